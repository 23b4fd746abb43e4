// Kernels of the "DepthOfField" program, five passes over the output pixels.
//
// Intermediates (float, input size): dstCoCBuffer / srcCoCBuffer the circle of
// confusion in [-1, 1] (negative in front of the focus plane), srcDoFBuffer /
// dstDoFBuffer colour with the circle of confusion or the foreground alpha in w.
// Circles of confusion are fractions of the image height.
// Defines: DOF_KERNEL_SIZE (0 to 3: 16, 22, 43 or 71 bokeh samples).

#ifdef DOF_CALC_COC_KERNEL
__kernel void CalcCoC(srcBufferType(depthImg), dstBufferType(dstCoCBuffer), float focusPlane, float lensCoefficient,
                      float maxCoCRadiusRCP)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstCoCBuffer));
    const float depth = convert_float4(ReadPixelTypedClamped(depthImg, coord.x, coord.y)).x;
    const float relative = (depth - focusPlane) / max(depth, FLT_MIN);
    // On the focus plane the circle stays 0 even with an unbounded lens coefficient.
    const float coc = relative == 0.0f ? 0.0f : clamp(relative * lensCoefficient * maxCoCRadiusRCP, -1.0f, 1.0f);
    WritePixelTyped(dstCoCBuffer, coord.x, coord.y, (vec4)((real)coc));
}
#endif

#ifdef DOF_PRE_FILTER_KERNEL
__kernel void PreFilter(srcBufferType(srcBuffer), srcBufferType(srcCoCBuffer), dstBufferType(dstDoFBuffer),
                        float maxCoCRadius)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstDoFBuffer));
    const float2 size = convert_float2((int2)(GET_BUFFER_SIZE(dstDoFBuffer)));
    const float2 centre = convert_float2(coord) + 0.5f;
    const float2 offsets[4] = {(float2)(0.5f, 0.5f), (float2)(-0.5f, -0.5f), (float2)(-0.5f, 0.5f),
                               (float2)(0.5f, -0.5f)};
    float3 sum = (float3)(0.0f);
    float weightSum = 0.0f;
    float cocMin = FLT_MAX, cocMax = -FLT_MAX;
    for (int k = 0; k < 4; ++k) {
        const float2 uv = (centre + offsets[k]) / size;
        const float3 color = convert_float4(SampleBilinear(srcBuffer, uv)).xyz;
        const float coc = convert_float4(SampleBilinear(srcCoCBuffer, uv)).x;
        // Bright taps weigh less, which keeps single bright pixels from
        // flickering; negative colours count as black.
        const float weight = fabs(coc) / (max(max(max(color.x, color.y), color.z), 0.0f) + 1.0f);
        sum += color * weight;
        weightSum += weight;
        cocMin = min(cocMin, coc);
        cocMax = max(cocMax, coc);
    }
    float3 average = sum / max(weightSum, FLT_MIN);
    const float coc = (-cocMin > cocMax ? cocMin : cocMax) * maxCoCRadius;
    average *= smoothstep(0.0f, 2.0f / size.y, fabs(coc));
    WritePixelTyped(dstDoFBuffer, coord.x, coord.y, convert_vec4((float4)(average, coc)));
}
#endif

#ifdef DOF_BOKEH_KERNEL
__kernel void Bokeh(srcBufferType(srcDoFBuffer), dstBufferType(dstDoFBuffer), float maxCoCRadius, float aspectRCP)
{
#ifndef DOF_KERNEL_SIZE
#define DOF_KERNEL_SIZE 1
#endif
// Points per ring step and rings counting the centre.
#if DOF_KERNEL_SIZE == 0
#define DOF_RING_STEP 5
#define DOF_RINGS 3
#elif DOF_KERNEL_SIZE == 1
#define DOF_RING_STEP 7
#define DOF_RINGS 3
#elif DOF_KERNEL_SIZE == 2
#define DOF_RING_STEP 7
#define DOF_RINGS 4
#elif DOF_KERNEL_SIZE == 3
#define DOF_RING_STEP 7
#define DOF_RINGS 5
#else
#define DOF_RING_STEP 1
#define DOF_RINGS 1
#endif
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstDoFBuffer));
    const float2 size = convert_float2((int2)(GET_BUFFER_SIZE(dstDoFBuffer)));
    const float height = size.y;
    const float2 uvCentre = (convert_float2(coord) + 0.5f) / size;
    const float4 s0 = convert_float4(SampleBilinear(srcDoFBuffer, uvCentre));
    const float margin = 2.0f;
    float4 background = (float4)(0.0f), foreground = (float4)(0.0f);
    int count = 0;
    for (int ring = 0; ring < DOF_RINGS; ++ring) {
        const int points = ring == 0 ? 1 : DOF_RING_STEP * ring;
        const float radius = ring == 0 ? 0.0f
                                       : (float)(DOF_RING_STEP * ring + 1) / (float)(DOF_RING_STEP * (DOF_RINGS - 1) + 1);
        // Points at angles 2 pi j / points from angle 0: one rotation per step.
        const float2 rotation = (float2)(cos(2.0f * M_PI / (float)points), sin(2.0f * M_PI / (float)points));
        float2 point = (float2)(radius, 0.0f);
        for (int j = 0; j < points; ++j) {
            const float2 displacement = point * maxCoCRadius;
            point = (float2)(point.x * rotation.x - point.y * rotation.y, point.x * rotation.y + point.y * rotation.x);
            const float distance = length(displacement);
            const float2 uv = uvCentre + (float2)(displacement.x * aspectRCP, displacement.y);
            const float4 s = convert_float4(SampleBilinear(srcDoFBuffer, uv));
            const float bgWeight = clamp(((max(min(s0.w, s.w), 0.0f) - distance) * height + margin) / margin, 0.0f, 1.0f);
            float fgWeight = clamp(((-s.w - distance) * height + margin) / margin, 0.0f, 1.0f);
            fgWeight *= step(1.0f / height, -s.w);
            background += (float4)(s.xyz, 1.0f) * bgWeight;
            foreground += (float4)(s.xyz, 1.0f) * fgWeight;
            ++count;
        }
    }
    const float3 bg = background.w > 0.0f ? background.xyz / background.w : (float3)(0.0f);
    const float3 fg = foreground.w > 0.0f ? foreground.xyz / foreground.w : (float3)(0.0f);
    const float fgAlpha = clamp(foreground.w * M_PI / (float)count, 0.0f, 1.0f);
    WritePixelTyped(dstDoFBuffer, coord.x, coord.y, convert_vec4((float4)(mix(bg, fg, fgAlpha), fgAlpha)));
#undef DOF_RING_STEP
#undef DOF_RINGS
}
#endif

#ifdef DOF_POST_FILTER_KERNEL
__kernel void PostFilter(srcBufferType(srcDoFBuffer), dstBufferType(dstDoFBuffer))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstDoFBuffer));
    const float2 size = convert_float2((int2)(GET_BUFFER_SIZE(dstDoFBuffer)));
    const float2 centre = convert_float2(coord) + 0.5f;
    const float2 uv0 = (centre + (float2)(0.5f, 0.5f)) / size;
    const float2 uv1 = (centre + (float2)(-0.5f, -0.5f)) / size;
    const float2 uv2 = (centre + (float2)(-0.5f, 0.5f)) / size;
    const float2 uv3 = (centre + (float2)(0.5f, -0.5f)) / size;
    const float4 sum = convert_float4(SampleBilinear(srcDoFBuffer, uv0)) + convert_float4(SampleBilinear(srcDoFBuffer, uv1)) +
                       convert_float4(SampleBilinear(srcDoFBuffer, uv2)) + convert_float4(SampleBilinear(srcDoFBuffer, uv3));
    WritePixelTyped(dstDoFBuffer, coord.x, coord.y, convert_vec4(sum * 0.25f));
}
#endif

#ifdef DOF_COMBINE_KERNEL
__kernel void Combine(srcBufferType(srcBuffer), srcBufferType(srcDoFBuffer), srcBufferType(srcCoCBuffer),
                      dstBufferType(dstBuffer), float maxCoCRadius)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const float height = (float)((int2)(GET_BUFFER_SIZE(srcCoCBuffer))).y;
    const float4 input = convert_float4(ReadPixelTypedClamped(srcBuffer, coord.x, coord.y));
    const float coc = convert_float4(ReadPixelTypedClamped(srcCoCBuffer, coord.x, coord.y)).x * maxCoCRadius * height;
    // Background farther than a few pixels of blur takes the blurred colour.
    const float ffa = smoothstep(2.0f, 4.0f, coc);
    const float4 dof = convert_float4(ReadPixelTypedClamped(srcDoFBuffer, coord.x, coord.y));
    const float alpha = max(max(dof.x, dof.y), dof.z);
    const float amount = ffa + dof.w - ffa * dof.w;
    WritePixelTyped(dstBuffer, coord.x, coord.y, convert_vec4(mix(input, (float4)(dof.xyz, alpha), amount)));
}
#endif
