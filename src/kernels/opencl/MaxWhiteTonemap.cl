// Kernels of the "MaxWhiteTonemap" program.

// Scales RGB so that the brightest channel of the whole image becomes 1:
// texel (0, 0) of maxBuffer holds the per-channel maximum of all input pixels
// (a chain of reduce passes); m is the largest of its R, G and B. RGB is
// multiplied by 1 / m, or left as it is when m is not positive. Alpha is kept.
__kernel void MaxWhiteToneMappingKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer),
                                        srcBufferType(maxBuffer))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const float4 maximum = ReadPixel(maxBuffer, 0, 0);
    const float m = max(max(maximum.x, maximum.y), maximum.z);
    const float scale = m > 0.0f ? 1.0f / m : 1.0f;
    vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    pixel.xyz *= (real)scale;
    WritePixelTyped(dstBuffer, coord.x, coord.y, pixel);
}
