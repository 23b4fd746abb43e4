// Kernels of the "MLAA" program: morphological antialiasing in three passes
// over the output pixels.
//
// `scratch` (and `weightScratch`, the same buffer) holds three float RGBA
// planes of the input's size: plane 0 the colour of the first stage, plane 1
// the edges, plane 2 the blending weights. Edges are (west, north) flags of
// each pixel; weights are (taken from above, taken from below by the pixel
// above, taken from the left, taken from the right by the pixel to the left).
//
// Defines: EDGE_DETECTION (bit mask: 1 colour, 2 mesh id, 4 normals, 8 depth),
// SEARCH_OFFSET (texel start of the 165 x 165 orthogonal area table in
// `areaTable`).

#ifdef EDGE_DETECTION
__kernel void EdgeDetectionMLAA(srcBufferType(srcBuffer), srcBufferType(meshIDImg), srcBufferType(normalsImg),
                                srcBufferType(depthImg), dstBufferType(scratch), float colorTreshold,
                                float normalTreshold, float depthTreshold)
{
#ifndef EDGE_DETECTION
#define EDGE_DETECTION 1
#endif
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(scratch));
    const int2 size = GET_BUFFER_SIZE(scratch);
    const int left = max(coord.x - 1, 0);
    const int top = max(coord.y - 1, 0);
    float2 edges = (float2)(0.0f);
#if (EDGE_DETECTION) & 1
    {
        const float3 luma = convert_float3(LUMAWHITEPOINT);
        const float p = dot(convert_float4(ReadPixelTypedClamped(srcBuffer, coord.x, coord.y)).xyz, luma);
        const float l = dot(convert_float4(ReadPixelTypedClamped(srcBuffer, left, coord.y)).xyz, luma);
        const float t = dot(convert_float4(ReadPixelTypedClamped(srcBuffer, coord.x, top)).xyz, luma);
        edges = max(edges, (float2)(fabs(p - l) > colorTreshold ? 1.0f : 0.0f, fabs(p - t) > colorTreshold ? 1.0f : 0.0f));
    }
#endif
#if (EDGE_DETECTION) & 2
    {
        const float p = convert_float4(ReadPixelTypedClamped(meshIDImg, coord.x, coord.y)).x;
        const float l = convert_float4(ReadPixelTypedClamped(meshIDImg, left, coord.y)).x;
        const float t = convert_float4(ReadPixelTypedClamped(meshIDImg, coord.x, top)).x;
        edges = max(edges, (float2)(p != l ? 1.0f : 0.0f, p != t ? 1.0f : 0.0f));
    }
#endif
#if (EDGE_DETECTION) & 4
    {
        // Zero normals stay zero instead of dividing by a zero length.
#define MLAA_UNIT(v) (length(v) > 0.0f ? (v) / length(v) : (float3)(0.0f))
        const float3 p = convert_float4(ReadPixelTypedClamped(normalsImg, coord.x, coord.y)).xyz;
        const float3 l = convert_float4(ReadPixelTypedClamped(normalsImg, left, coord.y)).xyz;
        const float3 t = convert_float4(ReadPixelTypedClamped(normalsImg, coord.x, top)).xyz;
        const float3 np = MLAA_UNIT(p);
        if (length(np) > 0.0f)
            edges = max(edges, (float2)(dot(np, MLAA_UNIT(l)) < normalTreshold ? 1.0f : 0.0f,
                                        dot(np, MLAA_UNIT(t)) < normalTreshold ? 1.0f : 0.0f));
#undef MLAA_UNIT
    }
#endif
#if (EDGE_DETECTION) & 8
    {
        const float p = convert_float4(ReadPixelTypedClamped(depthImg, coord.x, coord.y)).z;
        const float l = convert_float4(ReadPixelTypedClamped(depthImg, left, coord.y)).z;
        const float t = convert_float4(ReadPixelTypedClamped(depthImg, coord.x, top)).z;
        edges = max(edges, (float2)(fabs(p - l) > depthTreshold ? 1.0f : 0.0f, fabs(p - t) > depthTreshold ? 1.0f : 0.0f));
    }
#endif
    scratch[size.x * size.y + KelIndex(size, coord.x, coord.y)] = (float4)(edges, 0.0f, 0.0f);
}
#endif

#ifdef WEIGH_CALC
#ifndef SEARCH_OFFSET
#define SEARCH_OFFSET 89600
#endif
// Search steps of two pixels each and the longest distance they give.
#define MLAA_MAX_SEARCH_STEPS 15
#define MLAA_MAX_DISTANCE 33
// Edge texel with clamped coordinates, and bilinear edges at a position where
// pixel centres are whole numbers.
#define MLAA_TEXEL(px, py) edgePlane[KelIndex(size, clamp((px), 0, size.x - 1), clamp((py), 0, size.y - 1))]
#define MLAA_EDGES(gx, gy)                                                                                 \
    mix(mix(MLAA_TEXEL((int)floor(gx), (int)floor(gy)), MLAA_TEXEL((int)floor(gx) + 1, (int)floor(gy)),    \
            (gx) - floor(gx)),                                                                             \
        mix(MLAA_TEXEL((int)floor(gx), (int)floor(gy) + 1), MLAA_TEXEL((int)floor(gx) + 1, (int)floor(gy) + 1), \
            (gx) - floor(gx)),                                                                             \
        (gy) - floor(gy))

// Walks along an edge line from `start` in steps of `step` (two pixels per
// bilinear fetch) while the edge stays on (component x of the edges for a
// vertical line, y for a horizontal one); a fetch below 0.95 ends the line.
// Returns the distance walked in pixels.
float MlaaSearch(__global const float4* edgePlane, int2 size, float2 start, float2 step, int vertical)
{
    float edge = 0.0f;
    int i = 0;
    for (float2 g = start; i < MLAA_MAX_SEARCH_STEPS; ++i, g += step) {
        const float4 e = MLAA_EDGES(g.x, g.y);
        edge = vertical ? e.x : e.y;
        if (edge < 0.95f)
            break;
    }
    return 2.0f * (float)i + 2.0f * edge;
}

__kernel void BlendingWeightCalculationMLAA(dstBufferType(scratch), __global const uchar2* areaTable, uint2 imageSize,
                                            dstBufferType(weightScratch))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(scratch));
    const int2 size = GET_BUFFER_SIZE(scratch);
    (void)imageSize;
    __global const float4* edgePlane = scratch + size.x * size.y;
    const float x = (float)coord.x, y = (float)coord.y;
    const float longest = 2.0f * MLAA_MAX_SEARCH_STEPS;

// Area of a pixel at distances d1, d2 from the two ends of its edge line, with
// the crossing edges e1, e2 fetched a quarter pixel across the line.
#define MLAA_AREA(d1, d2, e1, e2)                                                                          \
    (convert_float2(areaTable[SEARCH_OFFSET +                                                              \
                              ((int)(MLAA_MAX_DISTANCE * round(4.0f * (e2))) + (int)(d2)) * 5 * MLAA_MAX_DISTANCE + \
                              (int)(MLAA_MAX_DISTANCE * round(4.0f * (e1))) + (int)(d1)]) /                \
     255.0f)

    const float2 e = edgePlane[KelIndex(size, coord.x, coord.y)].xy;
    float4 weights = (float4)(0.0f);
    if (e.y > 0.0f) {
        // North edge: search left and right along the row.
        const float dLeft = -min(MlaaSearch(edgePlane, size, (float2)(x - 1.5f, y), (float2)(-2.0f, 0.0f), 0), longest);
        const float dRight = min(MlaaSearch(edgePlane, size, (float2)(x + 1.5f, y), (float2)(2.0f, 0.0f), 0), longest);
        const float e1 = MLAA_EDGES(x + dLeft, y - 0.25f).x;
        const float e2 = MLAA_EDGES(x + dRight + 1.0f, y - 0.25f).x;
        weights.xy = MLAA_AREA(fabs(dLeft), fabs(dRight), e1, e2);
    }
    if (e.x > 0.0f) {
        // West edge: the same up and down the column.
        const float dUp = -min(MlaaSearch(edgePlane, size, (float2)(x, y - 1.5f), (float2)(0.0f, -2.0f), 1), longest);
        const float dDown = min(MlaaSearch(edgePlane, size, (float2)(x, y + 1.5f), (float2)(0.0f, 2.0f), 1), longest);
        const float e1 = MLAA_EDGES(x - 0.25f, y + dUp).y;
        const float e2 = MLAA_EDGES(x - 0.25f, y + dDown + 1.0f).y;
        weights.zw = MLAA_AREA(fabs(dUp), fabs(dDown), e1, e2);
    }
    weightScratch[2 * size.x * size.y + KelIndex(size, coord.x, coord.y)] = weights;
#undef MLAA_AREA
}
#undef MLAA_TEXEL
#undef MLAA_EDGES
#endif

#ifdef BLENDING
__kernel void NeighborhoodBlendingMLAA(srcBufferType(srcBuffer), dstBufferType(dstBuffer), dstBufferType(weightScratch))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, min((int2)(GET_BUFFER_SIZE(dstBuffer)), (int2)(GET_BUFFER_SIZE(weightScratch))));
    const int2 size = GET_BUFFER_SIZE(weightScratch);
    __global const float4* weightPlane = weightScratch + 2 * size.x * size.y;
    const float4 own = weightPlane[KelIndex(size, coord.x, coord.y)];
    const float below = weightPlane[KelIndex(size, coord.x, min(coord.y + 1, size.y - 1))].y;
    const float right = weightPlane[KelIndex(size, min(coord.x + 1, size.x - 1), coord.y)].w;
    const float4 a = (float4)(own.x, below, own.z, right);
    const float4 c = a * a * a;
    const float sum = c.x + c.y + c.z + c.w;
    vec4 color;
    if (sum < 0.00001f) {
        color = ReadPixelTypedClamped(srcBuffer, coord.x, coord.y);
    } else {
        const float2 inverse = 1.0f / convert_float2((int2)(GET_BUFFER_SIZE(srcBuffer)));
        const float2 centre = convert_float2(coord) + 0.5f;
        const float2 uvTop = (centre + (float2)(0.0f, -a.x)) * inverse;
        const float2 uvBottom = (centre + (float2)(0.0f, a.y)) * inverse;
        const float2 uvLeft = (centre + (float2)(-a.z, 0.0f)) * inverse;
        const float2 uvRight = (centre + (float2)(a.w, 0.0f)) * inverse;
        const float4 sumColor = convert_float4(SampleBilinear(srcBuffer, uvTop)) * c.x +
                                convert_float4(SampleBilinear(srcBuffer, uvBottom)) * c.y +
                                convert_float4(SampleBilinear(srcBuffer, uvLeft)) * c.z +
                                convert_float4(SampleBilinear(srcBuffer, uvRight)) * c.w;
        color = convert_vec4(sumColor / sum);
    }
    WritePixelTyped(dstBuffer, coord.x, coord.y, color);
}
#endif
