// Kernels of the "Reinhard02Tonemap" program.

// Photographic tone reproduction with the key taken from the whole image:
// texel (0, 0) of sumBuffer holds the sum of all input pixels (a chain of
// reduce passes) and avg = L(sum) / (width x height). With alpha = 0.1,
// yw = preScale * alpha * burn and pScale = postScale * preScale * alpha / avg,
// RGB is scaled by pScale * (1 + L / yw^2) / (1 + L) for the pixel's
// luminance L, then gamma corrected; alpha is kept. When avg is not positive
// (a black image) there is no key to scale by: RGB is only gamma corrected.
__kernel void Reinhard02ToneMappingKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer),
                                          srcBufferType(sumBuffer), float gamma, float preScale,
                                          float postScale, float burn)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const int2 size = GET_BUFFER_SIZE(dstBuffer);
    const float4 sum = ReadPixel(sumBuffer, 0, 0);
    const float average = dot(sum.xyz, convert_float3(LUMAWHITEPOINT)) / (float)size.x / (float)size.y;
    const float alpha = 0.1f;
    const float yw = preScale * alpha * burn;
    vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    if (average > 0.0f) {
        const real pScale = (real)(postScale * preScale * alpha / average);
        const real lum = dot(pixel.xyz, LUMAWHITEPOINT);
        const real scale = pScale * ((real)1 + lum / (real)(yw * yw)) / ((real)1 + lum);
        pixel.xyz *= scale;
    }
    pixel = ApplyGammaCorrection((real)gamma, pixel);
    WritePixelTyped(dstBuffer, coord.x, coord.y, pixel);
}
