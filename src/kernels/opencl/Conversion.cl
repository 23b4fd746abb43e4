// Kernels of the "Conversion" program: format and channel-order changes. The
// pixel access helpers read with the input's format and write with the
// output's, so a copy through them converts between any two formats.

// Copies every pixel from the input format to the output format.
__kernel void ConversionKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    WritePixelTyped(dstBuffer, coord.x, coord.y, pixel);
}

// Swaps the first and third channels (BGRA <-> RGBA).
__kernel void BGRAtoRGBAKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    WritePixelTyped(dstBuffer, coord.x, coord.y, pixel.zyxw);
}
