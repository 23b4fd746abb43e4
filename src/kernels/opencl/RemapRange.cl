// Kernels of the "RemapRange" program.
//
// Maps every colour channel linearly from [lo, hi] to [dstLo, dstHi]:
// out = dstLo + (in - lo) * (dstHi - dstLo) / (hi - lo); alpha is copied from
// the input. Two variants share the kernel name: the manual one takes lo and
// hi from srcLo and srcHi for all channels; with AUTO they are the per-channel
// minimum and maximum of the whole input, texels 0 and 1 of srcRangeBuffer (a
// chain of min-max reduce passes). The manual variant comes first in this text
// because it is the one another filter's program can inline.

#ifndef AUTO

__kernel void RemapRangeKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), float srcLo, float srcHi,
                               float dstLo, float dstHi)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    const vec3 rgb = (real)dstLo + (pixel.xyz - (real)srcLo) * (real)(dstHi - dstLo) / (real)(srcHi - srcLo);
    WritePixelTyped(dstBuffer, coord.x, coord.y, (vec4)(rgb, pixel.w));
}

#else

// A channel that is constant over the image (hi equal to lo) has no range to
// stretch and maps to dstLo instead of dividing zero by zero.
__kernel void RemapRangeKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), srcBufferType(srcRangeBuffer),
                               float dstLo, float dstHi)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const float3 lo = ReadPixel(srcRangeBuffer, 0, 0).xyz;
    const float3 hi = ReadPixel(srcRangeBuffer, 1, 0).xyz;
    const float3 range = hi - lo;
    const float3 factor = select((float3)(0.0f), (dstHi - dstLo) / range, range != (float3)(0.0f));
    const vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    const vec3 rgb = (real)dstLo + (pixel.xyz - convert_vec3(lo)) * convert_vec3(factor);
    WritePixelTyped(dstBuffer, coord.x, coord.y, (vec4)(rgb, pixel.w));
}

#endif
