// Arithmetic over a list of input images: a weighted sum and a product, both
// over all four channels. INPUTS_NUM is the number of images in `inputs`.
#ifndef INPUTS_NUM
#define INPUTS_NUM 0
#endif

#if INPUTS_NUM > 6
#error "Internal error: too lot of inputs!"
#endif

// The kernels keep their helper macros inside their bodies: a fused program
// carries a kernel's body, not the rest of this file.
#if INPUTS_NUM > 0

__kernel void WeightedSumKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), IMAGE_ARRAY(inputs, INPUTS_NUM),
                                FLOAT_ARRAY(weight, INPUTS_NUM))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
#define ADD_WEIGHTED_INPUT(i) sum += ReadPixelTyped(inputs##i, coord.x, coord.y) * (real)weight##i;
    vec4 sum = (vec4)(0);
    REPEAT(INPUTS_NUM, ADD_WEIGHTED_INPUT)
    WritePixelTyped(dstBuffer, coord.x, coord.y, sum);
}

__kernel void MultiplicationKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), IMAGE_ARRAY(inputs, INPUTS_NUM))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
#define MULTIPLY_INPUT(i) product *= ReadPixelTyped(inputs##i, coord.x, coord.y);
    vec4 product = (vec4)(1);
    REPEAT(INPUTS_NUM, MULTIPLY_INPUT)
    WritePixelTyped(dstBuffer, coord.x, coord.y, product);
}

#else

// Without inputs the sum is 0 and the product 1.
__kernel void WeightedSumKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    WritePixelTyped(dstBuffer, coord.x, coord.y, (vec4)(0));
}

__kernel void MultiplicationKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    WritePixelTyped(dstBuffer, coord.x, coord.y, (vec4)(1));
}

#endif
