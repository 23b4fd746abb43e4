// Kernels of the "TemporalAccumulation" program: motion vectors from world
// positions (GenerateMotionBuffer, MOTION_BUFFER), temporal accumulation with
// reprojection and consistency tests (TemporalAccumulation,
// TEMPORAL_ACCUMULATION) and the history update (SwapOutToIn, COPY). Each pass
// compiles only its own kernel, whose image arguments are the ones defined.
//
// The history buffer holds seven planes of history_Res (the output size)
// compute-type RGBA values: 0 previous positions, 1 previous normals,
// 2 previous mesh ids, 3 moments in, 4 colours in, 5 moments out, 6 colours
// out. Moments are (mean luminance, luminance variance, 0, frame count).

#ifdef MOTION_BUFFER
// Screen-space motion: p = position.xyz / max(position.w, 1) goes through the
// previous and the current view-projection matrix (four quarters as rows) to
// screen coordinates clip.xy / clip.w * (0.5, -0.5) + 0.5; the output is
// (previous - current, 0, 1). A zero position (no geometry) and a point on
// either camera plane (clip.w = 0, no screen position) give zero motion.
// Positions and matrices are used in float whatever the compute type.
__kernel void GenerateMotionBuffer(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float16 prev_view_projection,
                                   float16 view_projection)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const float4 position = ReadPixel(srcBuffer, coord.x, coord.y);
    const float4 p = (float4)(position.xyz / max(position.w, 1.0f), 1.0f);
    const float4 current = (float4)(dot(view_projection.s0123, p), dot(view_projection.s4567, p),
                                    dot(view_projection.s89ab, p), dot(view_projection.scdef, p));
    const float4 previous = (float4)(dot(prev_view_projection.s0123, p), dot(prev_view_projection.s4567, p),
                                     dot(prev_view_projection.s89ab, p), dot(prev_view_projection.scdef, p));
    float2 motion = (float2)(0.0f, 0.0f);
    if (any(p.xyz != 0.0f) && current.w != 0.0f && previous.w != 0.0f) {
        const float2 screen = current.xy / current.w * (float2)(0.5f, -0.5f) + 0.5f;
        const float2 prevScreen = previous.xy / previous.w * (float2)(0.5f, -0.5f) + 0.5f;
        motion = prevScreen - screen;
    }
    WritePixelTyped(dstBuffer, coord.x, coord.y, make_vec4(motion.x, motion.y, 0.0f, 1.0f));
}
#endif

#ifdef TEMPORAL_ACCUMULATION
// One output pixel: reprojects the history with the motion vector that the
// previous pass wrote to dstBuffer, tests whether it still shows the same
// surface, blends the current colour into it (or restarts from the current
// colour) and estimates the luminance variance. The work group loads windows
// of normals, colours and positions (its block plus three pixels on every
// side) into local memory; items outside the image load but write nothing.
__kernel void TemporalAccumulation(srcBufferType(srcBuffer), srcBufferType(positionsImg), srcBufferType(normalsImg),
                                   srcBufferType(meshIdsImg), srcBufferType(motionBuffer),
                                   dstBufferType(outVarianceImg), dstBufferType(dstBuffer), __global vec4* history)
{
#define TA_HALF_WINDOW 3
#define TA_DENOM_EPS 1e-5f
#define TA_FRAME_BLEND_ALPHA 0.2f
#define TA_SIGMA 0.1f
// Any component NaN or infinite (bit test: fast relaxed maths may fold isnan).
#define TA_NOT_FINITE(v) any((as_uint4(convert_float4(v)) & 0x7f800000u) == 0x7f800000u)
// Normals count as consistent without a normals image.
#define TA_NORMAL_OK(prev, n) (IS_EMPTY_BUFFER(normalsImg) || dot((prev).xyz, (n)) > (real)0.70710678f)
    int2 coord;
    GET_COORD(coord, GET_BUFFER_SIZE(dstBuffer));
    const int2 size = GET_BUFFER_SIZE(dstBuffer);
    FILL_LOCAL_BUFFER(normalsImg, size, coord, normalWindow, TA_HALF_WINDOW, normalStart);
    FILL_LOCAL_BUFFER(srcBuffer, size, coord, colourWindow, TA_HALF_WINDOW, colourStart);
    FILL_LOCAL_BUFFER(positionsImg, size, coord, positionWindow, TA_HALF_WINDOW, positionStart);
    if (coord.x >= size.x || coord.y >= size.y)
        return;

    const int plane = size.x * size.y;
    const int index = coord.x + coord.y * size.x;
    const vec4 colour = LOCAL_PIXEL(colourWindow, TA_HALF_WINDOW, colourStart, coord.x, coord.y);
    const vec4 position = LOCAL_PIXEL(positionWindow, TA_HALF_WINDOW, positionStart, coord.x, coord.y);
    const vec4 normalIn = LOCAL_PIXEL(normalWindow, TA_HALF_WINDOW, normalStart, coord.x, coord.y);
    const real normalLength = length(normalIn.xyz);
    const vec3 normal = normalLength > (real)0 ? normalIn.xyz / normalLength : (vec3)((real)0);
    const vec4 meshId = ReadPixelTyped(meshIdsImg, coord.x, coord.y);
    const vec4 motion = ReadPixelTyped(motionBuffer, coord.x, coord.y);

    // 1. Where this pixel was in the previous frame.
    const float2 uv = (convert_float2(coord) + 0.5f) / convert_float2(size);
    const float2 prevUv = clamp(uv + convert_float2(motion.xy), 0.0f, 1.0f);

    // 2. The history there.
    const vec4 prevPosition = SampleBilinear_ComputeTyped_4(history, size, prevUv);
    const vec4 prevNormal = SampleBilinear_ComputeTyped_4(history + plane, size, prevUv);
    const vec4 prevMeshId = SampleBilinear_ComputeTyped_4(history + 2 * plane, size, prevUv);
    const vec4 prevMoments = SampleBilinear_ComputeTyped_4(history + 3 * plane, size, prevUv);
    // Colour: bilinear over the four taps when all show this surface, their
    // mean when only some do, the current colour when none does.
    const float2 tapPosition = prevUv * convert_float2(size) - 0.5f;
    const int2 tapBase = convert_int2(floor(tapPosition));
    vec4 taps[4];
    vec4 keptSum = (vec4)((real)0);
    int kept = 0;
    for (int k = 0; k < 4; ++k) {
        const int2 tap = KelClampCoord(size, tapBase.x + (k & 1), tapBase.y + (k >> 1));
        const int tapIndex = tap.x + tap.y * size.x;
        taps[k] = history[4 * plane + tapIndex];
        if (TA_NORMAL_OK(history[plane + tapIndex], normal) && all(history[2 * plane + tapIndex] == meshId)) {
            keptSum += taps[k];
            ++kept;
        }
    }
    const vec4 prevColour = kept == 4 ? KelBilinearBlend(taps[0], taps[1], taps[2], taps[3], tapPosition)
                            : kept == 0 ? colour
                                        : keptSum / (real)kept;

    // 3. Consistency: the position moved less than the local position
    // gradient, same mesh, normals within 45 degrees.
    vec4 dFdX, dFdY;
    DERIVATE(positionWindow, TA_HALF_WINDOW, positionStart, coord, dFdX, dFdY);
    const vec4 gradient = fabs(dFdX) + fabs(dFdY);
    const bool positionOk = length(position.xyz - prevPosition.xyz) < length(gradient.xyz) &&
                            !TA_NOT_FINITE(position) && !TA_NOT_FINITE(prevPosition) &&
                            any(position.xyz != (real)0) && any(prevPosition.xyz != (real)0);
    const bool consistent = positionOk && all(prevMeshId == meshId) && TA_NORMAL_OK(prevNormal, normal);
    const bool historyOk = !TA_NOT_FINITE(prevMoments) && !TA_NOT_FINITE(prevColour);

    // 4. Accumulate or restart.
    const real lum = dot(colour.xyz, LUMAWHITEPOINT);
    vec4 moments;
    vec4 result;
    if (consistent && historyOk) {
        const real deviation = lum - prevMoments.x;
        moments = prevMoments;
        moments.xy = mix(prevMoments.xy, (vec2)(lum, deviation * deviation), (real)TA_FRAME_BLEND_ALPHA);
        moments.w = prevMoments.w + (real)1;
        result = mix(prevColour, colour, (real)TA_FRAME_BLEND_ALPHA);
    } else {
        moments = (vec4)(lum, (real)0, (real)0, (real)1);
        result = colour;
    }

    // 5. Variance: temporal after more than four frames, else spatial over
    // the 7 x 7 window weighted by position and normal similarity.
    real variance;
    if (moments.w > (real)4) {
        variance = moments.y;
    } else {
        const vec4 p0 = position / max((real)1, position.w);
        const vec4 n0 = normalIn / max((real)1, normalIn.w);
        // C(p, p0) * C(n, n0) as one exponential of the summed squared distances.
        float weights[(2 * TA_HALF_WINDOW + 1) * (2 * TA_HALF_WINDOW + 1)];
        float weightSum = 0.0f;
        vec4 colourSum = (vec4)((real)0);
        for (int j = -TA_HALF_WINDOW, k = 0; j <= TA_HALF_WINDOW; ++j)
            for (int i = -TA_HALF_WINDOW; i <= TA_HALF_WINDOW; ++i, ++k) {
                const int px = coord.x + i, py = coord.y + j;
                const vec4 c = LOCAL_PIXEL(colourWindow, TA_HALF_WINDOW, colourStart, px, py);
                const vec4 p = LOCAL_PIXEL(positionWindow, TA_HALF_WINDOW, positionStart, px, py);
                const vec4 n = LOCAL_PIXEL(normalWindow, TA_HALF_WINDOW, normalStart, px, py);
                const float3 dp = convert_float3(p.xyz / max((real)1, p.w) - p0.xyz);
                const float3 dn = convert_float3(n.xyz / max((real)1, n.w) - n0.xyz);
                // Weights below exp(-30) (1e-13 of the centre's) are dropped:
                // they change no float result, and exponentials of larger
                // arguments are subnormal, which is very slow on some devices.
                const float e = 0.5f * (dot(dp, dp) + dot(dn, dn)) / (TA_SIGMA * TA_SIGMA);
                const float w = e < 30.0f ? exp(-min(e, 30.0f)) : 0.0f;
                weights[k] = w;
                weightSum += w;
                colourSum += (real)w * (c / max((real)1, c.w));
            }
        const vec4 mean = colourSum / (real)(weightSum + TA_DENOM_EPS);
        vec4 deviationSum = (vec4)((real)0);
        for (int j = -TA_HALF_WINDOW, k = 0; j <= TA_HALF_WINDOW; ++j)
            for (int i = -TA_HALF_WINDOW; i <= TA_HALF_WINDOW; ++i, ++k) {
                const vec4 c = LOCAL_PIXEL(colourWindow, TA_HALF_WINDOW, colourStart, coord.x + i, coord.y + j);
                const vec4 d = c / max((real)1, c.w) - mean;
                deviationSum += (real)weights[k] * d * d;
            }
        const vec4 spatial = deviationSum / (real)(weightSum + TA_DENOM_EPS);
        variance = dot(spatial.xyz, LUMAWHITEPOINT);
    }
    variance = clamp(variance, (real)0, (real)1000);

    // 6. History out, variance, colour.
    history[5 * plane + index] = moments;
    history[6 * plane + index] = result;
    WritePixelTyped(outVarianceImg, coord.x, coord.y, (vec4)(variance));
    WritePixelTyped(dstBuffer, coord.x, coord.y, result);
#undef TA_HALF_WINDOW
#undef TA_DENOM_EPS
#undef TA_FRAME_BLEND_ALPHA
#undef TA_SIGMA
#undef TA_NOT_FINITE
#undef TA_NORMAL_OK
}
#endif

#ifdef COPY
// The current frame becomes the history of the next one: positions, normals
// (normalised; a zero normal stays zero), mesh ids, and the moments and
// colours that TemporalAccumulation wrote to the "out" planes.
__kernel void SwapOutToIn(srcBufferType(positionsImg), srcBufferType(normalsImg), srcBufferType(meshIdsImg),
                          __global vec4* history)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(history));
    const int2 size = GET_BUFFER_SIZE(history);
    const int plane = size.x * size.y;
    const int index = coord.x + coord.y * size.x;
    const vec4 normal = ReadPixelTyped(normalsImg, coord.x, coord.y);
    const real normalLength = length(normal.xyz);
    history[index] = ReadPixelTyped(positionsImg, coord.x, coord.y);
    history[plane + index] =
        normalLength > (real)0 ? (vec4)(normal.xyz / normalLength, normal.w) : (vec4)((real)0, (real)0, (real)0, normal.w);
    history[2 * plane + index] = ReadPixelTyped(meshIdsImg, coord.x, coord.y);
    history[3 * plane + index] = history[5 * plane + index];
    history[4 * plane + index] = history[6 * plane + index];
}
#endif
