// Kernels of the "Noise" program. Both draw from the per-work-item generator
// of the common library, seeded from the global id only, so the same input
// gives the same output on every execution.

// Copies the input pixel at a random offset of at most `offsets` (x, y) in
// each direction, clamped into the image.
__kernel void SpreadKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), uint2 offsets)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    uint seed = getSeed();
    // Bounded so that 2 * reach + 1 cannot wrap to 0 and coord + offset cannot overflow.
    const uint2 reach = min(offsets, (uint2)(0x3fffffffu));
    const int dx = (int)((uint)rand(seed) % (2u * reach.x + 1u)) - (int)reach.x;
    const int dy = (int)((uint)rand(seed) % (2u * reach.y + 1u)) - (int)reach.y;
    const int2 from = KelClampCoord((int2)(GET_BUFFER_SIZE(dstBuffer)), coord.x + dx, coord.y + dy);
    WritePixelTyped(dstBuffer, coord.x, coord.y, ReadPixelTyped(srcBuffer, from.x, from.y));
}

// With probability `level` the RGB of the pixel is replaced by three random
// values in [0, 1]; alpha is kept.
__kernel void RGBNoiseKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float level)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    uint seed = getSeed();
    vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    if ((float)rand(seed) / (float)RAND_MAX < level) {
        const float r = (float)rand(seed) / (float)RAND_MAX;
        const float g = (float)rand(seed) / (float)RAND_MAX;
        const float b = (float)rand(seed) / (float)RAND_MAX;
        pixel.xyz = (vec3)((real)r, (real)g, (real)b);
    }
    WritePixelTyped(dstBuffer, coord.x, coord.y, pixel);
}
