// Kernels of the "Reduce" program.

// One step of a whole-image reduction. Each work group of
// REDUCE_WORKGROUP_SIZE items folds its slice of srcBuffer (item i of the
// launch takes element i) in local memory and writes one result at
// x = group index of dstBuffer; passes chained until one result is left
// reduce the whole image.
//
// REDUCE_OPERATION_ADD, _MAX and _MIN fold every channel with REDUCE_OP from
// REDUCE_START_VALUE, which is also what elements past the end contribute.
// REDUCE_OPERATION_MINMAX keeps the per-channel minimum and maximum and writes
// them as two texels, 2 * group and 2 * group + 1. Its first pass (FIRST_PASS)
// starts both from the pixel; later passes read the (minimum, maximum) pairs
// of the previous pass, texels 2 * i and 2 * i + 1 for item i.
//
// Statistics are folded and stored in float whatever the compute type, so the
// sum of a large image does not overflow half precision. The work-group size
// is fixed: a launch with another local size fails instead of folding the
// wrong slices. The kernel writes from inside a branch and synchronises on
// local barriers, so it cannot be inlined into another filter's program.
__attribute__((reqd_work_group_size(REDUCE_WORKGROUP_SIZE, 1, 1)))
__kernel void ReduceKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    const int2 srcSize = GET_BUFFER_SIZE(srcBuffer);
    const int dstCount = GET_BUFFER_SIZE(dstBuffer).x * GET_BUFFER_SIZE(dstBuffer).y;
    const int item = (int)get_global_id(0);
    const int lane = (int)get_local_id(0);
    const int group = (int)get_group_id(0);
    const int width = max(srcSize.x, 1);

#if REDUCE_OPERATION == REDUCE_OPERATION_MINMAX
    __local float4 lowest[REDUCE_WORKGROUP_SIZE];
    __local float4 highest[REDUCE_WORKGROUP_SIZE];
    float4 lo = (float4)(FLT_MAX);
    float4 hi = (float4)(-FLT_MAX);
#ifdef FIRST_PASS
    if (item < srcSize.x * srcSize.y) {
        lo = ReadPixel(srcBuffer, item % width, item / width);
        hi = lo;
    }
#else
    if (item < srcSize.x * srcSize.y / 2) {
        lo = ReadPixel(srcBuffer, (2 * item) % width, (2 * item) / width);
        hi = ReadPixel(srcBuffer, (2 * item + 1) % width, (2 * item + 1) / width);
    }
#endif
    lowest[lane] = lo;
    highest[lane] = hi;
    for (int stride = REDUCE_WORKGROUP_SIZE / 2; stride > 0; stride >>= 1) {
        barrier(CLK_LOCAL_MEM_FENCE);
        if (lane < stride) {
            lowest[lane] = min(lowest[lane], lowest[lane + stride]);
            highest[lane] = max(highest[lane], highest[lane + stride]);
        }
    }
    if (lane == 0 && 2 * group + 1 < dstCount) {
        WritePixel(dstBuffer, 2 * group, 0, lowest[0]);
        WritePixel(dstBuffer, 2 * group + 1, 0, highest[0]);
    }
#else
    __local float4 partial[REDUCE_WORKGROUP_SIZE];
    float4 value = (float4)(REDUCE_START_VALUE);
    if (item < srcSize.x * srcSize.y)
        value = ReadPixel(srcBuffer, item % width, item / width);
    partial[lane] = value;
    for (int stride = REDUCE_WORKGROUP_SIZE / 2; stride > 0; stride >>= 1) {
        barrier(CLK_LOCAL_MEM_FENCE);
        if (lane < stride)
            partial[lane] = REDUCE_OP(partial[lane], partial[lane + stride]);
    }
    if (lane == 0 && group < dstCount)
        WritePixel(dstBuffer, group, 0, partial[0]);
#endif
}
