// Multiplies every pixel (all four channels) by a scalar.
__kernel void ScalarMultiplicationKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float scalar)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    WritePixelTyped(dstBuffer, coord.x, coord.y, pixel * (real)scalar);
}
