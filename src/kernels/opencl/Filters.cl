// Per-pixel filters of the catalogue that share one program.

// Device arithmetic check: reads five values s[0..4] from the first row of the
// input and writes 1/s0, s1*s1, s2^2.5, ln(s3), exp(s4) to the output.
__kernel void MathTestKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    if (get_global_id(0) != 0 || get_global_id(1) != 0)
        return;
    float s[5];
    for (int i = 0; i < 5; ++i)
        s[i] = ReadPixel(srcBuffer, i, 0).x;
    float r[5] = {1.0f / s[0], s[1] * s[1], pow(s[2], 2.5f), log(s[3]), exp(s[4])};
    for (int i = 0; i < 5; ++i)
        WritePixel(dstBuffer, i, 0, (float4)(r[i]));
}

// Divides the whole pixel by its alpha (unless alpha is about zero), then
// makes it opaque.
__kernel void NormalizationKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    if (fabs(pixel.w) > (real)0.0001f)
        pixel /= pixel.w;
    pixel.w = (real)1;
    WritePixelTyped(dstBuffer, coord.x, coord.y, pixel);
}

// RGB raised to 1 / cGamma (an exact 1 leaves the pixel untouched).
__kernel void GammaCorrectionKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float cGamma)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    WritePixelTyped(dstBuffer, coord.x, coord.y, ApplyGammaCorrection((real)cGamma, pixel));
}

// RGB of the source colour space to XYZ and on to RGB of the destination
// colour space; alpha is copied.
__kernel void ColorSpaceKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), Mat4n3 cRgb2Xyz, Mat4n3 cXyz2Rgb)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    const vec3 rgb = pixel.xyz;
    const vec3 xyz = (vec3)(dot(convert_vec3(cRgb2Xyz.row0.xyz), rgb), dot(convert_vec3(cRgb2Xyz.row1.xyz), rgb),
                            dot(convert_vec3(cRgb2Xyz.row2.xyz), rgb));
    const vec3 converted = (vec3)(dot(convert_vec3(cXyz2Rgb.row0.xyz), xyz), dot(convert_vec3(cXyz2Rgb.row1.xyz), xyz),
                                  dot(convert_vec3(cXyz2Rgb.row2.xyz), xyz));
    WritePixelTyped(dstBuffer, coord.x, coord.y, (vec4)(converted, pixel.w));
}

// Filmic curve: contrast around mid-gray and exposure, then (when
// cApplyToneMap is set) the rational fit of the film response; the result is
// opaque.
__kernel void SimpleToneMappingKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float cExposure,
                                      float cContrast, int cApplyToneMap)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    const vec4 gray = (vec4)((real)0.5f, (real)0.5f, (real)0.5f, (real)0);
    vec4 p = mix(gray, pixel, (real)cContrast) * (real)exp2(cExposure);
    if (cApplyToneMap != 0) {
        p.xyz = max(p.xyz, (real)0);
        p = p * ((real)2.51f * p + (real)0.03f) / (((real)2.43f * p + (real)0.59f) * p + (real)0.14f);
        p = clamp(p, (vec4)((real)0), (vec4)((real)1, (real)1, (real)1, (real)0));
    }
    p.w = (real)1;
    WritePixelTyped(dstBuffer, coord.x, coord.y, p);
}

// Logarithmic mapping of luminance with an adaptive base; the average and
// maximum luminance come from the caller. Alpha is kept.
__kernel void DragoToneMappingKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float cBias, float avLum,
                                     float maxLum)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    const real lum = dot(pixel.xyz, LUMAWHITEPOINT);
    const real nMax = (real)(maxLum / avLum);
    // Base-2 logarithms throughout (cheaper than ln, log10 and pow on CPU back
    // ends): the two natural logarithms only appear as a ratio, log10(v) is
    // log2(v) * log10(2) and ln(cBias) / ln(0.5) is -log2(cBias).
    const real divider = log2(nMax + (real)1) * (real)0.30102999566f;
    const real biasP = (real)(-log2(cBias));
    const real scaledLum = lum / (real)avLum;
    const real ratio = scaledLum / nMax;
    // ratio^biasP; pow keeps its results for zero and negative ratios.
    real biased;
    if (ratio > (real)0)
        biased = exp2(biasP * log2(ratio));
    else
        biased = pow(ratio, biasP);
    const real interpol = log2((real)2 + biased * (real)8);
    const real mapped = (log2((real)1 + scaledLum) / interpol) / divider;
    // Black stays black: the ratio mapped / lum would be 0 / 0 there.
    const real scale = lum != (real)0 ? mapped / lum : (real)0;
    WritePixelTyped(dstBuffer, coord.x, coord.y, (vec4)(pixel.xyz * scale, pixel.w));
}

// RGB multiplied by cKey; alpha is kept.
__kernel void LinearToneMappingKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float cKey)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    pixel.xyz *= (real)cKey;
    WritePixelTyped(dstBuffer, coord.x, coord.y, pixel);
}

// Exposure, then p / (p * cIntensity + 1) on all four channels, then gamma.
__kernel void ExponentialToneMappingKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float cGamma,
                                           float cExposure, float cIntensity)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    vec4 p = ReadPixelTyped(srcBuffer, coord.x, coord.y) * (real)exp2(cExposure);
    p = p / (p * (real)cIntensity + (real)1);
    WritePixelTyped(dstBuffer, coord.x, coord.y, ApplyGammaCorrection((real)cGamma, p));
}

// Camera exposure H = q * L * t / N^2 with lens transmission q = 0.65,
// normalised so that middle gray (118/255 after gamma) maps to 1/10.
// Alpha is kept.
__kernel void PhotoLinearToneMappingKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float gamma,
                                           float exposure, float sensitivity, float fstop)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    // 10 / (118/255)^gamma as 10 * 2^(-gamma * log2(118/255)): one exp2
    // instead of a pow per work item.
    const float scale = 0.65f * exposure * sensitivity / (fstop * fstop) * 10.0f * exp2(gamma * 1.11171039f);
    pixel.xyz *= (real)scale;
    WritePixelTyped(dstBuffer, coord.x, coord.y, pixel);
}

// Camera model: lens vignetting and cos^4 falloff, exposure by ISO (USE_ISO)
// or by gamma-normalised middle gray, white balance, saturation, then
// lighten / darken curves. Alpha is kept.
__kernel void PhotoToneMappingKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float gamma, float exposure,
                                     float sensitivity, float fstop, float focalL, float vignette, float saturation,
                                     float lighten, float darken, uint ISO, uint clampN, float4 whitepoint)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);

    // The geometry is in single precision whatever the compute type: squared
    // pixel distances overflow half. A chained input has no size of its own;
    // the output has the same size then.
    int2 size = (int2)(GET_BUFFER_SIZE(srcBuffer));
    if (size.x == 0)
        size = (int2)(GET_BUFFER_SIZE(dstBuffer));
    const float2 centre = convert_float2(size >> 1);
    const float2 offset = fabs(centre - convert_float2(coord));
    const float k = (fstop + 0.1f * (focalL - 1.0f)) / fstop;
    const float a2 = (centre.x * k) * (centre.x * k);
    const float b2 = (centre.y * k) * (centre.y * k);
    const float x2 = offset.x * offset.x;
    const float r2 = x2 + offset.y * offset.y;
    // The ellipse through the borders; at the centre itself there is no falloff.
    const float cos2Phi = r2 > 0.0f ? x2 / r2 : 0.0f;
    const float maxR2 = b2 / (1.0f - (1.0f - b2 / a2) * cos2Phi);
    const float falloff = 1.0f - clamp(vignette / maxR2 * r2, 0.0f, 1.0f);
    const float n2 = fstop * fstop;
    const float cos4Theta = n2 * n2 / ((1.0f + n2) * (1.0f + n2));
    const float q = falloff * falloff * M_PI_4 * 0.9f * cos4Theta;
    const float h = q * exposure * sensitivity / n2;
#if USE_ISO
    const float scale = h * (float)ISO / 100.0f;
#else
    const float scale = h * 10.0f * exp2(gamma * 1.11171039f); // 10 / (118/255)^gamma
#endif

    // White balance that keeps the luminance of white.
    const vec3 wb = (vec3)((real)1) / convert_vec3(whitepoint.xyz);
    vec3 rgb = pixel.xyz * (wb / dot(wb, LUMAWHITEPOINT));

    const real s = (real)(2.0f * saturation);
    rgb = (vec3)(dot((vec3)((real)0.299f + (real)0.701f * s, (real)0.587f - (real)0.587f * s,
                            (real)0.114f - (real)0.114f * s), rgb),
                 dot((vec3)((real)0.299f - (real)0.299f * s, (real)0.587f + (real)0.413f * s,
                            (real)0.114f - (real)0.114f * s), rgb),
                 dot((vec3)((real)0.299f - (real)0.3f * s, (real)0.587f - (real)0.588f * s,
                            (real)0.114f + (real)0.886f * s), rgb));
#if USE_ISO
    rgb = ApplyGammaCorrection((real)gamma, (vec4)(rgb, pixel.w)).xyz;
#endif
    rgb *= (real)scale;

    rgb = rgb * ((real)1 + rgb * (real)lighten) / ((real)1 + rgb);
    // Darken below unit intensity I = sqrt(L). The test is on L itself: with
    // relaxed maths a negative L (I not a number) could pass "I < 1".
    const real l = dot(rgb, LUMAWHITEPOINT);
    if (l >= (real)0 && l < (real)1) {
        const real intensity = sqrt(l);
        const real e = (real)(2.0f * darken + 1.0f);
        // v^e: positive channels through exp2 / log2 (far cheaper than pow on
        // CPU back ends); pow keeps its results for the others.
#define KEL_PHOTO_DARKEN_POWER(v) ((v) > (real)0 ? exp2(e * log2(v)) : pow((v), e))
        const vec3 curve = (vec3)(KEL_PHOTO_DARKEN_POWER(rgb.x), KEL_PHOTO_DARKEN_POWER(rgb.y),
                                  KEL_PHOTO_DARKEN_POWER(rgb.z));
#undef KEL_PHOTO_DARKEN_POWER
        rgb = rgb * intensity + curve * ((real)1 - intensity);
    }
    if (clampN != 0)
        rgb = max(rgb, (real)0);
    WritePixelTyped(dstBuffer, coord.x, coord.y, (vec4)(rgb, pixel.w));
}

// Hue rotation and saturation in the YIQ-like luma/chroma plane, then RGB
// scaled by value; the result is opaque.
__kernel void HueSaturationKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float saturation, float hue,
                                  float value)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    // The rotation weights stay in single precision whatever the compute type.
    // cospi / sinpi of hue / 180 are cos / sin of the angle in radians, with
    // exact reduction of whole turns and far cheaper than cos / sin on CPUs.
    const float turns = hue / 180.0f;
    const float u = cospi(turns) * saturation;
    const float w = sinpi(turns) * saturation;
    const float3 toR = (float3)(0.299f + 0.701f * u + 0.168f * w, 0.587f - 0.587f * u + 0.330f * w,
                                0.114f - 0.114f * u - 0.497f * w);
    const float3 toG = (float3)(0.299f - 0.299f * u - 0.328f * w, 0.587f + 0.413f * u + 0.035f * w,
                                0.114f - 0.114f * u + 0.292f * w);
    const float3 toB = (float3)(0.299f - 0.3f * u + 1.25f * w, 0.587f - 0.588f * u - 1.05f * w,
                                0.114f + 0.886f * u - 0.203f * w);
    const vec3 rgb = pixel.xyz;
    const vec3 adjusted = (vec3)(dot(convert_vec3(toR), rgb), dot(convert_vec3(toG), rgb), dot(convert_vec3(toB), rgb));
    WritePixelTyped(dstBuffer, coord.x, coord.y, (vec4)(adjusted * (real)value, (real)1));
}

// ---------------------------------------------------------------------------
// Neighbourhood effects. Each work group loads its window (clamped into the
// input) into local memory; every item takes part in the load and the
// barrier, and items past the image border return only after it.
// ---------------------------------------------------------------------------

// Gradient magnitude of the luminance from the 3 x 3 Sobel derivatives; opaque gray result.
__kernel void SobelOperatorKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    const int2 size = GET_BUFFER_SIZE(dstBuffer);
    int2 coord;
    GET_COORD(coord, size);
    FILL_LOCAL_BUFFER(srcBuffer, GET_BUFFER_SIZE(srcBuffer), coord, window, 1, localStart);
    RETURN_IF_EXCEEDS_LIMITS(coord, size);
    vec4 dFdX, dFdY;
    DERIVATE(window, 1, localStart, coord, dFdX, dFdY);
    const real gx = dot(dFdX.xyz, LUMAWHITEPOINT);
    const real gy = dot(dFdY.xyz, LUMAWHITEPOINT);
    const real g = sqrt(gx * gx + gy * gy);
    WritePixelTyped(dstBuffer, coord.x, coord.y, (vec4)(g, g, g, (real)1));
}

// Luminance of the 3 x 3 Laplacian in RGB, the alpha Laplacian in alpha.
__kernel void LaplaceKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    const int2 size = GET_BUFFER_SIZE(dstBuffer);
    int2 coord;
    GET_COORD(coord, size);
    FILL_LOCAL_BUFFER(srcBuffer, GET_BUFFER_SIZE(srcBuffer), coord, window, 1, localStart);
    RETURN_IF_EXCEEDS_LIMITS(coord, size);
    const vec4 d = Laplace(window, 1, localStart, coord);
    const real l = dot(d.xyz, LUMAWHITEPOINT);
    WritePixelTyped(dstBuffer, coord.x, coord.y, (vec4)(l, l, l, d.w));
}

// pixel - sharpness * Laplacian, all four channels.
__kernel void SharpenKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float sharpness)
{
    const int2 size = GET_BUFFER_SIZE(dstBuffer);
    int2 coord;
    GET_COORD(coord, size);
    FILL_LOCAL_BUFFER(srcBuffer, GET_BUFFER_SIZE(srcBuffer), coord, window, 1, localStart);
    RETURN_IF_EXCEEDS_LIMITS(coord, size);
    const vec4 pixel = LOCAL_PIXEL(window, 1, localStart, coord.x, coord.y);
    const vec4 d = Laplace(window, 1, localStart, coord);
    WritePixelTyped(dstBuffer, coord.x, coord.y, pixel - d * (real)sharpness);
}

// Per-channel maximum (DILATE_ERODE 0, dilate) or minimum (erode) over the
// 5 x 5 diamond |i| + |j| <= 2.
#ifdef DILATE_ERODE
__kernel void DilateErodeKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    const int2 size = GET_BUFFER_SIZE(dstBuffer);
    int2 coord;
    GET_COORD(coord, size);
    FILL_LOCAL_BUFFER(srcBuffer, GET_BUFFER_SIZE(srcBuffer), coord, window, 2, localStart);
    RETURN_IF_EXCEEDS_LIMITS(coord, size);
    vec4 result = LOCAL_PIXEL(window, 2, localStart, coord.x, coord.y);
    for (int j = -2; j <= 2; ++j) {
        // abs of an int is unsigned in OpenCL C: convert before mixing it with signed bounds.
        const int reach = 2 - (int)abs(j);
        for (int i = -reach; i <= reach; ++i) {
            const vec4 p = LOCAL_PIXEL(window, 2, localStart, coord.x + i, coord.y + j);
#if DILATE_ERODE
            result = min(result, p);
#else
            result = max(result, p);
#endif
        }
    }
    WritePixelTyped(dstBuffer, coord.x, coord.y, result);
}
#endif

// RGB rounded to multiples of 1 / levels; alpha kept. Levels 0 (the declared
// default) counts as 1 instead of dividing by zero.
__kernel void PosterizeKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), uint levels)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    const float n = (float)max(levels, 1u);
    pixel.xyz = convert_vec3(round(convert_float3(pixel.xyz) * n) / n);
    WritePixelTyped(dstBuffer, coord.x, coord.y, pixel);
}

// ---------------------------------------------------------------------------
// Bloom: a Gaussian of standard deviation r / 3 (r = input width * radius)
// over the pixels brighter than the threshold, vertical into the compute-type
// RGBA intermediate `tmp_buffer` (output size), then horizontal and added to
// the input. Sums are kept in float whatever the compute type.
// ---------------------------------------------------------------------------

// The bloom never runs inside a fused chain, so its kernels may share this
// file-level helper.
typedef struct {
    float r;     // radius in pixels
    float rr;    // standard deviation, r / 3
    float norm;  // 1 / (sqrt(2 pi) rr)
    int reach;   // whole pixels the taps reach
} BloomShape;

// The Gaussian for an input `inputWidth` pixels wide; a chained input has no
// size of its own, and the output (`outputWidth`) has the same size then.
BloomShape bloomShape(int inputWidth, int outputWidth, float radius)
{
    BloomShape b;
    b.r = (float)(inputWidth > 0 ? inputWidth : outputWidth) * radius;
    b.rr = b.r / 3.0f;
    b.norm = 1.0f / (sqrt(2.0f * M_PI) * b.rr);
    b.reach = (int)b.r;
    return b;
}

__kernel void BloomCalcSum(srcBufferType(srcBuffer), dstComputeType4 tmp_buffer, float radius, float threshold)
{
    const int2 size = GET_BUFFER_SIZE(dstBuffer);
    int2 coord;
    GET_COORD_OR_RETURN(coord, size);
    const BloomShape b = bloomShape(GET_BUFFER_SIZE(srcBuffer).x, size.x, radius);
    const float r = b.r, rr = b.rr, norm = b.norm;
    float4 sum = (float4)(0.0f);
    for (int j = max(-b.reach, -coord.y); j <= min(b.reach, size.y - 1 - coord.y); ++j) {
        if ((float)(j * j) >= r * r)
            continue;
        float4 p = convert_float4(ReadPixelTyped(srcBuffer, coord.x, coord.y + j));
        if (max(max(p.x, p.y), p.z) < threshold)
            p = (float4)(0.0f);
        sum += p * exp(-(float)(j * j) / (2.0f * rr * rr));
    }
    WritePixel_ComputeTyped_4(tmp_buffer, size, coord.x, coord.y, convert_vec4(sum * norm));
}

__kernel void BloomWriteSum(srcComputeType4 tmp_buffer, srcBufferType(srcBuffer), dstBufferType(dstBuffer),
                            float radius, float threshold, float weight)
{
    (void)threshold; // applied by BloomCalcSum
    const int2 size = GET_BUFFER_SIZE(dstBuffer);
    int2 coord;
    GET_COORD_OR_RETURN(coord, size);
    const BloomShape b = bloomShape(GET_BUFFER_SIZE(srcBuffer).x, size.x, radius);
    const float r = b.r, rr = b.rr, norm = b.norm;
    float4 sum = (float4)(0.0f);
    for (int i = max(-b.reach, -coord.x); i <= min(b.reach, size.x - 1 - coord.x); ++i) {
        if ((float)(i * i) >= r * r)
            continue;
        sum += convert_float4(ReadPixel_ComputeTyped_4(tmp_buffer, size, coord.x + i, coord.y)) *
               exp(-(float)(i * i) / (2.0f * rr * rr));
    }
    float4 result = sum * (norm * weight) + convert_float4(ReadPixelTyped(srcBuffer, coord.x, coord.y));
    result.w = 1.0f;
    WritePixelTyped(dstBuffer, coord.x, coord.y, convert_vec4(result));
}

// Shadow catcher composition: with the input channels (x, y, z, w) and y, w
// raised to at least 1e-6, a = x / y and c = z / w; the result is c (1 - a)
// in RGB with alpha 1.
__kernel void ShadowCatcherKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const float4 p = convert_float4(ReadPixelTyped(srcBuffer, coord.x, coord.y));
    const float a = p.x / max(p.y, 1e-6f);
    const float c = p.z / max(p.w, 1e-6f);
    const float v = c * (1.0f - a);
    WritePixelTyped(dstBuffer, coord.x, coord.y, make_vec4(v, v, v, 1.0f));
}
