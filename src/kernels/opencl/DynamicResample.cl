// Kernels of the "DynamicResample" program: separable resampling with a
// windowed reconstruction filter chosen by INTERPOLATION_OPERATOR.
//
// The weights buffer holds, for every destination column, a record of
// srcW + 2 floats (left, right, then the weights of source columns left ..
// right); the records of the destination rows (srcH + 2 floats each) follow
// after dstW * (srcW + 2) floats, and the image filtered along x (dstW x srcH
// float RGBA pixels) after dstW * (srcW + 2) + dstH * (srcH + 2) floats.

// One weight record per destination index p along x (CALCULATE_X) or y.
// With scale = d / s, the window reaches (support / scale) / sharpness source
// pixels around centre = (p + 0.5) / scale - 0.5; a window of at most half a
// pixel takes the centre alone. Weights are the filter at
// (centre - j) * scale * sharpness, normalised to sum 1.
__kernel void CalculateWeights(__global float* weights, uint2 srcSize, uint2 outSize, float sharpness)
{
#define LANCZOS4 4
#define LANCZOS6 5
#define LANCZOS12 6
#define LANCZOS3 7
#define KAISER 8
#define BLACKMAN 9
#define GAUSS 10
#define BOX 11
#define TENT 12
#define BELL 13
#define BSPLINE 14
#define QUADRATIC_INTERP 15
#define QUADRATIC_APPROX 16
#define QUADRATIC_MIX 17
#define MITCHELL 18
#define CATMULL 19
#if INTERPOLATION_OPERATOR == LANCZOS6
#define KEL_SUPPORT 6.0f
#elif INTERPOLATION_OPERATOR == LANCZOS12
#define KEL_SUPPORT 12.0f
#elif INTERPOLATION_OPERATOR == LANCZOS3 || INTERPOLATION_OPERATOR == KAISER || INTERPOLATION_OPERATOR == BLACKMAN
#define KEL_SUPPORT 3.0f
#elif INTERPOLATION_OPERATOR == GAUSS
#define KEL_SUPPORT 1.25f
#elif INTERPOLATION_OPERATOR == BOX
#define KEL_SUPPORT 0.5f
#elif INTERPOLATION_OPERATOR == TENT
#define KEL_SUPPORT 1.0f
#elif INTERPOLATION_OPERATOR == BELL || (INTERPOLATION_OPERATOR >= QUADRATIC_INTERP && INTERPOLATION_OPERATOR <= QUADRATIC_MIX)
#define KEL_SUPPORT 1.5f
#elif INTERPOLATION_OPERATOR == BSPLINE || INTERPOLATION_OPERATOR == MITCHELL || INTERPOLATION_OPERATOR == CATMULL
#define KEL_SUPPORT 2.0f
#else
// LANCZOS4 and any other value.
#define KEL_SUPPORT 4.0f
#endif
// sin(pi x) / (pi x), by its series near 0.
#define KEL_SINC_OF(px) (fabs(px) < 0.01f ? 1.0f + (px) * (px) * (-1.0f / 6.0f + (px) * (px) / 120.0f) : sin(px) / (px))
#define KEL_SINC(x) KEL_SINC_OF(M_PI * (x))
#define KEL_BLACKMAN_WINDOW(u) (0.42659071f + 0.49656062f * cos(M_PI * (u)) + 0.07684867f * cos(2.0f * M_PI * (u)))
#define KEL_CLEAN(v) (fabs(v) < 0.0000125f ? 0.0f : (v))

    const int p = (int)get_global_id(0);
#ifdef CALCULATE_X
    const int s = (int)srcSize.x, d = (int)outSize.x;
    __global float* record = weights + (size_t)p * (size_t)(s + 2);
#else
    const int s = (int)srcSize.y, d = (int)outSize.y;
    __global float* record =
        weights + (size_t)outSize.x * (size_t)(srcSize.x + 2) + (size_t)p * (size_t)(s + 2);
#endif
    if (p >= d || s <= 0)
        return;
    const float scale = (float)d / (float)s;
    const float halfWindow = (KEL_SUPPORT / scale) / sharpness;
    const float centre = ((float)p + 0.5f) / scale - 0.5f;
    if (halfWindow <= 0.5f) {
        record[0] = centre;
        record[1] = centre;
        record[2] = 1.0f;
        return;
    }
    const int left = clamp((int)floor(centre - halfWindow), 0, s - 1);
    const int right = clamp((int)ceil(centre + halfWindow), 0, s - 1);
    float sum = 0.0f;
    for (int j = left; j <= right; ++j) {
        const float t = (centre - (float)j) * scale * sharpness;
        const float a = fabs(t);
        float value = 0.0f;
#if INTERPOLATION_OPERATOR == BOX
        value = (t >= -KEL_SUPPORT && t < KEL_SUPPORT) ? 1.0f : 0.0f;
#else
        if (a <= KEL_SUPPORT) {
#if INTERPOLATION_OPERATOR == KAISER
            // Kaiser window of attenuation 40; I0 by its power series.
            const float alpha = exp(log(0.58417f * (40.0f - 20.96f)) * 0.4f) + 0.07886f * (40.0f - 20.96f);
            const float u = t / KEL_SUPPORT;
            float i0[2];
            const float arguments[2] = {alpha * sqrt(max(1.0f - u * u, 0.0f)), alpha};
            for (int k = 0; k < 2; ++k) {
                const float halfArgument = arguments[k] * 0.5f;
                float term = 1.0f, series = 1.0f;
                for (int n = 1; n < 64; ++n) {
                    term *= (halfArgument / (float)n) * (halfArgument / (float)n);
                    series += term;
                    if (term < series * 1e-16f)
                        break;
                }
                i0[k] = series;
            }
            value = KEL_CLEAN(KEL_SINC(t) * i0[0] / i0[1]);
#elif INTERPOLATION_OPERATOR == BLACKMAN
            value = KEL_CLEAN(KEL_SINC(t) * KEL_BLACKMAN_WINDOW(t / KEL_SUPPORT));
#elif INTERPOLATION_OPERATOR == GAUSS
            value = KEL_CLEAN(exp(-2.0f * t * t) * sqrt(2.0f / M_PI) * KEL_BLACKMAN_WINDOW(t / KEL_SUPPORT));
#elif INTERPOLATION_OPERATOR == TENT
            value = KEL_SUPPORT - a;
#elif INTERPOLATION_OPERATOR == BELL
            value = a < 0.5f ? 0.75f - t * t : 0.5f * (a - 1.5f) * (a - 1.5f);
#elif INTERPOLATION_OPERATOR == BSPLINE
            value = a < 1.0f ? 0.5f * a * a * a - t * t + 2.0f / 3.0f : (2.0f - a) * (2.0f - a) * (2.0f - a) / 6.0f;
#elif INTERPOLATION_OPERATOR >= QUADRATIC_INTERP && INTERPOLATION_OPERATOR <= QUADRATIC_MIX
#if INTERPOLATION_OPERATOR == QUADRATIC_INTERP
            const float r = 1.0f;
#elif INTERPOLATION_OPERATOR == QUADRATIC_APPROX
            const float r = 0.5f;
#else
            const float r = 0.8f;
#endif
            value = a <= 0.5f ? -2.0f * r * t * t + 0.5f * (r + 1.0f)
                              : r * t * t + (-2.0f * r - 0.5f) * a + 0.75f * (r + 1.0f);
#elif INTERPOLATION_OPERATOR == MITCHELL || INTERPOLATION_OPERATOR == CATMULL
#if INTERPOLATION_OPERATOR == MITCHELL
            const float b = 1.0f / 3.0f, c = 1.0f / 3.0f;
#else
            const float b = 0.0f, c = 0.5f;
#endif
            if (a < 1.0f)
                value = ((12.0f - 9.0f * b - 6.0f * c) * a * a * a + (-18.0f + 12.0f * b + 6.0f * c) * a * a +
                         (6.0f - 2.0f * b)) / 6.0f;
            else if (a < KEL_SUPPORT)
                value = ((-b - 6.0f * c) * a * a * a + (6.0f * b + 30.0f * c) * a * a + (-12.0f * b - 48.0f * c) * a +
                         (8.0f * b + 24.0f * c)) / 6.0f;
#else
            // Lanczos of the support radius.
            value = KEL_CLEAN(KEL_SINC(t) * KEL_SINC(t / KEL_SUPPORT));
#endif
        }
#endif
        record[2 + j - left] = value;
        sum += value;
    }
    if (sum != 0.0f) {
        for (int j = left; j <= right; ++j)
            record[2 + j - left] /= sum;
        record[0] = (float)left;
        record[1] = (float)right;
    } else {
        // No weight in the window: the centre pixel alone, not a division by zero.
        record[0] = centre;
        record[1] = centre;
        record[2] = 1.0f;
    }
}

// The filtering passes. With CALCULATE_X, pixel (x, y) of the dstW x srcH
// work sums source pixels (i, y) of the record of column x into the
// x-filtered image; otherwise pixel (x, y) of the output sums rows of the
// x-filtered image with the record of row y and writes the output. Records of
// a lone centre hold a fractional position, taken as its nearest pixel.
// The weights passes bind no images, so their programs leave this kernel out.
#if defined(srcBuffer_Res) && defined(dstBuffer_Res)
__kernel void ResampleKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), __global float* weights)
{
    const int2 srcSize = (int2)(GET_BUFFER_SIZE(srcBuffer));
    const int2 dstSize = (int2)(GET_BUFFER_SIZE(dstBuffer));
    __global float* filtered = weights + (size_t)dstSize.x * (size_t)(srcSize.x + 2) +
                               (size_t)dstSize.y * (size_t)(srcSize.y + 2);
    int2 coord;
#ifdef CALCULATE_X
    GET_COORD_OR_RETURN(coord, make_int2(dstSize.x, srcSize.y));
    __global const float* record = weights + (size_t)coord.x * (size_t)(srcSize.x + 2);
    const int last = srcSize.x - 1;
#else
    GET_COORD_OR_RETURN(coord, dstSize);
    __global const float* record =
        weights + (size_t)dstSize.x * (size_t)(srcSize.x + 2) + (size_t)coord.y * (size_t)(srcSize.y + 2);
    const int last = srcSize.y - 1;
#endif
    int left = clamp((int)floor(record[0] + 0.5f), 0, last);
    int right = clamp((int)floor(record[1] + 0.5f), left, last);
    float4 sum = (float4)(0.0f);
    for (int k = left; k <= right; ++k) {
        const float w = record[2 + k - left];
        if (w == 0.0f)
            continue;
#ifdef CALCULATE_X
        sum += w * ReadPixel(srcBuffer, k, coord.y);
#else
        sum += w * vload4((size_t)k * (size_t)dstSize.x + (size_t)coord.x, filtered);
#endif
    }
#ifdef CALCULATE_X
    vstore4(sum, (size_t)coord.y * (size_t)dstSize.x + (size_t)coord.x, filtered);
#else
    WritePixelTyped(dstBuffer, coord.x, coord.y, convert_vec4(sum));
#endif
}
#endif
