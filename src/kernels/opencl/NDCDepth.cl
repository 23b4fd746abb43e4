// Kernels of the "NDCDepth" program.

// World positions to normalised-device depth: the position is divided by
// max(w, 1) and made a point (w = 1), transformed by viewProjMatrix (its four
// quarters are the rows), and q.z / q.w is written to RGB with alpha 1.
// Positions are read and transformed in float whatever the compute type:
// world coordinates and depth need the precision.
__kernel void NDCDepth(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float16 viewProjMatrix)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    float4 p = ReadPixel(srcBuffer, coord.x, coord.y);
    p /= max(p.w, 1.0f);
    p.w = 1.0f;
    const float4 q = (float4)(dot(viewProjMatrix.s0123, p), dot(viewProjMatrix.s4567, p),
                              dot(viewProjMatrix.s89ab, p), dot(viewProjMatrix.scdef, p));
    const float depth = q.z / q.w;
    WritePixelTyped(dstBuffer, coord.x, coord.y, (vec4)((real)depth, (real)depth, (real)depth, (real)1));
}
