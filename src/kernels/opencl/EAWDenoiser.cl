// Kernels of the "EAWDenoiser" program.
//
// Edge-avoiding a-trous wavelet denoiser, run as five passes of one kernel
// with step sizes OFFSET = 1 ... 5. Each pass filters the pixels of the source
// rectangle with the 5 x 5 B3-spline taps spaced OFFSET apart, every tap
// weighted down by its colour distance (scaled by the estimated colour
// variance) and, where the auxiliary images are bound, by normal, depth and
// transition-colour distances; the colour variance is propagated from pass to
// pass.
//
// Pass defines: FIRST_PASS (reads the input image), LAST_PASS (writes the
// output image), ODD_PASS / EVEN_PASS (which scratch regions it uses).
// The passes share one scratch buffer, bound as the intermediate source, the
// intermediate destination and the variance buffer. With `area` the pixel
// count of the source rectangle (clipped to the image), it holds in floats:
//   region A  [0, 4 area)          one RGBA value per rectangle pixel
//   region B  [4 area, 8 area)     the same
//   variance  [8 area, 10 area)    two values per rectangle pixel
// Odd passes read region B (the first pass reads the input) and write region
// A; even passes read A and write B. Odd passes read variance component 0
// and write component 1, even passes the other way round.
#ifndef OFFSET
#define OFFSET 1
#endif

__kernel void EAWDenoiserKernel(srcBufferType(srcBuffer), srcBufferType(normalsImg), srcBufferType(depthImg),
                                srcBufferType(transImg), srcBufferType(colorVar), float colorSigma,
                                float normalSigma, float depthSigma, float transSigma, dstBufferType(dstBuffer),
                                __global float* varBuffer, uint4 rectSrc, uint4 rectDst)
{
    // Intermediates are described at the source size: one image size for all passes.
    const int2 size = GET_BUFFER_SIZE(srcBuffer);
    // The source rectangle clipped to the image; an empty one covers nothing.
    const int4 rect = (int4)((int)min(rectSrc.x, (uint)size.x), (int)min(rectSrc.y, (uint)size.y),
                             (int)min(rectSrc.z, (uint)(size.x - 1)), (int)min(rectSrc.w, (uint)(size.y - 1)));
    const int rw = max(rect.z - rect.x + 1, 0);
    const int rh = max(rect.w - rect.y + 1, 0);
    const int area = rw * rh;
    const int2 coord = (int2)((int)get_global_id(0), (int)get_global_id(1)) + rect.xy;

    // Local windows: the depth image for its gradient, and in the first pass
    // the image the colour variance is estimated from.
#if !IS_EMPTY_BUFFER(depthImg)
    FILL_LOCAL_BUFFER(depthImg, GET_BUFFER_SIZE(depthImg), coord, depthWindow, 1, depthStart);
#endif
#ifdef FIRST_PASS
#if IS_EMPTY_BUFFER(colorVar)
    FILL_LOCAL_BUFFER(srcBuffer, GET_BUFFER_SIZE(srcBuffer), coord, varWindow, 1, varStart);
#else
    FILL_LOCAL_BUFFER(colorVar, GET_BUFFER_SIZE(colorVar), coord, varWindow, 1, varStart);
#endif
#endif

    if (coord.x > rect.z || coord.y > rect.w)
        return;
#ifdef LAST_PASS
    RETURN_IF_OUTSIDE_RECT(coord, rectDst);
    RETURN_IF_EXCEEDS_LIMITS(coord, GET_BUFFER_SIZE(dstBuffer));
#endif

#define EAW_INDEX(px, py) ((px) - rect.x + ((py) - rect.y) * rw)
#define EAW_UNPREMULTIPLY(p) ((p).xyz / max(0.001f, (p).w))
#ifdef EVEN_PASS
#define EAW_VAR_READ 1
#define EAW_VAR_WRITE 0
#define EAW_SOURCE_REGION 0
#define EAW_TARGET_REGION 4
#else
#define EAW_VAR_READ 0
#define EAW_VAR_WRITE 1
#define EAW_SOURCE_REGION 4
#define EAW_TARGET_REGION 0
#endif
    __global float* variance = varBuffer + 8 * area;
#ifdef FIRST_PASS
#if IS_EMPTY_BUFFER(colorVar)
#define EAW_TAP_VARIANCE(px, py) length(convert_float4(ReadPixelTyped(srcBuffer, px, py)))
#else
#define EAW_TAP_VARIANCE(px, py) length(convert_float4(ReadPixelTypedClamped(colorVar, px, py)))
#endif
#define EAW_COLOR(px, py) EAW_UNPREMULTIPLY(convert_float4(ReadPixelTyped(srcBuffer, px, py)))
    const float colVar = length(convert_float4(SampleGauss3x3(varWindow, 1, varStart, coord)).xyz);
#else
    __global const float* source = (__global const float*)srcBuffer + EAW_SOURCE_REGION * area;
#define EAW_TAP_VARIANCE(px, py) variance[2 * EAW_INDEX(px, py) + EAW_VAR_READ]
#define EAW_COLOR(px, py) vload4(EAW_INDEX(px, py), source).xyz
    const float colVar = EAW_TAP_VARIANCE(coord.x, coord.y);
#endif

    const float3 qcol = EAW_COLOR(coord.x, coord.y);
    const float colorScale = colorSigma * sqrt(colVar) + 1e-5f;
#if !IS_EMPTY_BUFFER(normalsImg)
    const float3 qn = normalize(convert_float4(ReadPixelTypedClamped(normalsImg, coord.x, coord.y)).xyz + 0.01f);
#endif
#if !IS_EMPTY_BUFFER(depthImg)
    vec4 dFdX, dFdY;
    DERIVATE(depthWindow, 1, depthStart, coord, dFdX, dFdY);
    const float2 gradient = (float2)((float)dFdX.x, (float)dFdY.x);
    const float qd = (float)ReadPixelTypedClamped(depthImg, coord.x, coord.y).x;
#endif
#if !IS_EMPTY_BUFFER(transImg)
    const float3 qt = EAW_UNPREMULTIPLY(convert_float4(ReadPixelTypedClamped(transImg, coord.x, coord.y)));
#endif

// B3-spline weight of tap offset t in -2 ... 2: 1/16, 1/4, 3/8, 1/4, 1/16.
#define EAW_B3(t) ((t) == 0 ? 0.375f : (t) == 1 || (t) == -1 ? 0.25f : 0.0625f)
    float3 sum = (float3)(0.0f);
    float weight = 0.0f;
    float varianceSum = 0.0f;
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            // Mirrored at the image border, then clamped into the rectangle.
            int tx = coord.x + i * OFFSET;
            int ty = coord.y + j * OFFSET;
            tx = tx < 0 ? -tx - 1 : tx >= size.x ? 2 * size.x - tx - 1 : tx;
            ty = ty < 0 ? -ty - 1 : ty >= size.y ? 2 * size.y - ty - 1 : ty;
            tx = clamp(tx, rect.x, rect.z);
            ty = clamp(ty, rect.y, rect.w);

            const float3 c = EAW_COLOR(tx, ty);
            float coeff = EAW_B3(i) * EAW_B3(j) * exp(-length(c - qcol) / colorScale);
#if !IS_EMPTY_BUFFER(normalsImg)
            const float3 n = normalize(convert_float4(ReadPixelTypedClamped(normalsImg, tx, ty)).xyz + 0.01f);
            coeff *= powr(max(0.0f, dot(qn, n)), 1.0f / normalSigma);
#endif
#if !IS_EMPTY_BUFFER(depthImg)
            const float d = (float)ReadPixelTypedClamped(depthImg, tx, ty).x;
            const float2 step = (float2)((float)i, (float)j) * (float)OFFSET;
            coeff *= exp(-fabs(d - qd) / (depthSigma * fabs(dot(gradient, step)) + 0.001f));
#endif
#if !IS_EMPTY_BUFFER(transImg)
            const float3 t = EAW_UNPREMULTIPLY(convert_float4(ReadPixelTypedClamped(transImg, tx, ty)));
            coeff *= exp(-length(t - qt) / transSigma);
#endif
            coeff = max(coeff, 0.0f);
            sum += c * coeff;
            weight += coeff;
            varianceSum += EAW_TAP_VARIANCE(tx, ty) * coeff * coeff;
        }
    }
    const float3 result = weight > 0.0f ? sum / weight : (float3)(0.0f);
#ifdef LAST_PASS
    WritePixelTyped(dstBuffer, coord.x, coord.y, convert_vec4((float4)(result, 1.0f)));
#else
    const int index = EAW_INDEX(coord.x, coord.y);
    variance[2 * index + EAW_VAR_WRITE] = weight > 0.0f ? varianceSum / (weight * weight) : 0.0f;
    vstore4((float4)(result, 1.0f), index, (__global float*)dstBuffer + EAW_TARGET_REGION * area);
#endif
}
