// Kernels of the "MotionBlur" program: weighted sums over the square window
// of RADIUS pixels around the pixel, neighbours clamped into the input. The
// window is read straight from the image: with RADIUS up to 50 a staged
// window would not fit the local memory of a work group.

// Gaussian weights across the motion direction `dir` (not normalised): the
// offset (i, j) has weight exp(-d * d) with d = i * dir.y - j * dir.x; the
// result is the weighted mean of all four channels.
__kernel void MotionBlurKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float2 dir)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    float4 sum = (float4)(0.0f);
    float weights = 0.0f;
    for (int j = -RADIUS; j <= RADIUS; ++j)
        for (int i = -RADIUS; i <= RADIUS; ++i) {
            const float d = (float)i * dir.y - (float)j * dir.x;
            const float w = exp(-d * d);
            sum += w * convert_float4(ReadPixelTypedClamped(srcBuffer, coord.x + i, coord.y + j));
            weights += w;
        }
    // The centre has weight 1, so the sum of weights is never 0.
    WritePixelTyped(dstBuffer, coord.x, coord.y, convert_vec4(sum / weights));
}

// Offsets (i, j) below the anti-diagonal (-i > j) count -1, on it 0, above
// it +1. RGB is the luminance of the sum over RADIUS^2 plus mid-gray, alpha
// the sum's alpha. RADIUS 0 has a single tap of weight 0: the result is
// mid-gray (the division uses at least 1).
__kernel void EmbosKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    float4 sum = (float4)(0.0f);
    for (int j = -RADIUS; j <= RADIUS; ++j)
        for (int i = -RADIUS; i <= RADIUS; ++i) {
            if (-i == j)
                continue;
            const float4 p = convert_float4(ReadPixelTypedClamped(srcBuffer, coord.x + i, coord.y + j));
            sum += -i > j ? -p : p;
        }
    const float l = dot(sum.xyz, convert_float3(LUMAWHITEPOINT)) / (float)max(RADIUS * RADIUS, 1) + 0.5f;
    WritePixelTyped(dstBuffer, coord.x, coord.y, make_vec4(l, l, l, sum.w));
}
