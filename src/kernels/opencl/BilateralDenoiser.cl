// Kernels of the "BilateralDenoiser" program.
//
// Bilateral filter guided by up to six auxiliary images (input0 ...) with one
// sigma each (sigma0 ...): every neighbour of the (2 radius + 1)^2 window
// (coordinates clamped into the image) is weighted by the product over the
// auxiliary images of exp(-0.5 |aux(neighbour) - aux(centre)|^2 / sigma),
// colours and auxiliary values taken as RGB / alpha. Without auxiliary images
// it is a box filter. Alpha of the result is 1.
// `radius` (the window half size) and INPUTS_NUM are defines.
#ifndef INPUTS_NUM
#define INPUTS_NUM 0
#endif
#ifndef radius
#define radius 5
#endif

#if INPUTS_NUM > 6
#error "Internal error: too lot of inputs!"
#endif

// The kernels keep their helper macros inside their bodies: a fused program
// carries a kernel's body, not the rest of this file.
#if INPUTS_NUM > 0

__kernel void BilateralFilterKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), IMAGE_ARRAY(input, INPUTS_NUM),
                                    FLOAT_ARRAY(sigma, INPUTS_NUM))
{
    const int2 size = GET_BUFFER_SIZE(dstBuffer);
    int2 coord;
    GET_COORD(coord, size);
    FILL_LOCAL_BUFFER(srcBuffer, GET_BUFFER_SIZE(srcBuffer), coord, window, radius, localStart);
    RETURN_IF_EXCEEDS_LIMITS(coord, size);
// RGB over alpha; a pixel with alpha 0 keeps its RGB instead of becoming
// inf or NaN (which would poison every neighbour's sum).
#define BILATERAL_UNPREMULTIPLY(p) ((p).w != 0.0f ? (p).xyz / (p).w : (p).xyz)
#define BILATERAL_CENTRE(k)                                                                                      \
    const float4 centre##k = convert_float4(ReadPixelTypedClamped(CONCAT(input, k), coord.x, coord.y));         \
    const float3 v##k = BILATERAL_UNPREMULTIPLY(centre##k);
#define BILATERAL_WEIGHT(k)                                                                                      \
    {                                                                                                            \
        const float4 a = convert_float4(ReadPixelTypedClamped(CONCAT(input, k), coord.x + i, coord.y + j));       \
        const float3 d = BILATERAL_UNPREMULTIPLY(a) - v##k;                                                      \
        coeff *= exp(-0.5f * dot(d, d) / sigma##k);                                                              \
    }
    REPEAT(INPUTS_NUM, BILATERAL_CENTRE)
    float3 sum = (float3)(0.0f);
    float weight = 0.0f;
    for (int j = -radius; j <= radius; ++j) {
        for (int i = -radius; i <= radius; ++i) {
            const float4 p = convert_float4(LOCAL_PIXEL(window, radius, localStart, coord.x + i, coord.y + j));
            float coeff = 1.0f;
            REPEAT(INPUTS_NUM, BILATERAL_WEIGHT)
            sum += BILATERAL_UNPREMULTIPLY(p) * coeff;
            weight += coeff;
        }
    }
    const float3 result = weight > 0.0f ? sum / weight : (float3)(0.0f);
    WritePixelTyped(dstBuffer, coord.x, coord.y, convert_vec4((float4)(result, 1.0f)));
}

#else

// Without auxiliary images every coefficient is 1: the box average.
__kernel void BilateralFilterKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    const int2 size = GET_BUFFER_SIZE(dstBuffer);
    int2 coord;
    GET_COORD(coord, size);
    FILL_LOCAL_BUFFER(srcBuffer, GET_BUFFER_SIZE(srcBuffer), coord, window, radius, localStart);
    RETURN_IF_EXCEEDS_LIMITS(coord, size);
#define BILATERAL_BOX_UNPREMULTIPLY(p) ((p).w != 0.0f ? (p).xyz / (p).w : (p).xyz)
    float3 sum = (float3)(0.0f);
    for (int j = -radius; j <= radius; ++j)
        for (int i = -radius; i <= radius; ++i)
            sum += BILATERAL_BOX_UNPREMULTIPLY(
                convert_float4(LOCAL_PIXEL(window, radius, localStart, coord.x + i, coord.y + j)));
    const float3 result = sum / (float)((2 * radius + 1) * (2 * radius + 1));
    WritePixelTyped(dstBuffer, coord.x, coord.y, convert_vec4((float4)(result, 1.0f)));
}

#endif
