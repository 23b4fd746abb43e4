// A filter whose kernel body the caller supplies.
//
// DECLARATIONS (the `declarations` parameter) is placed at file level ahead of
// the kernel, DEFINED_FUNCTION (the `code` parameter) is the kernel body, and
// EXTRA_ARGUMENTS holds the parameters the caller added to the filter, each as
// one more kernel argument under its own name. The user code may call:
//   ReadPixelTyped(inputImage, x, y)        -> vec4
//   WritePixelTyped(outputImage, x, y, v)
//   GET_BUFFER_SIZE(image)                  -> int2 (width, height)
//   GET_COORD(coord, size)                  -> the work item's pixel
//   GET_COORD_OR_RETURN(coord, size)        -> the same, returning outside the image
#ifndef DECLARATIONS
#define DECLARATIONS
#endif
#ifndef DEFINED_FUNCTION
#define DEFINED_FUNCTION
#endif
#ifndef EXTRA_ARGUMENTS
#define EXTRA_ARGUMENTS
#endif

DECLARATIONS

__kernel void UserDefinedKernel(srcBufferType(inputImage), dstBufferType(outputImage) EXTRA_ARGUMENTS)
{
    DEFINED_FUNCTION
}
