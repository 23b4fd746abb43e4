// Kernels of the "GaussBlur" program: a separable Gaussian blur in two 1D
// passes over the output pixels, horizontal into a compute-type RGBA
// intermediate, then vertical from it into the output.
//
// Defines: cRadius (taps -cRadius .. cRadius), COEFFS (the 2 * cRadius + 1
// normalised weights from -cRadius to +cRadius), TILED (stage a line segment
// in local memory first). Indices past an image border are mirrored
// (-1 -> 0, w -> w - 1) and then clamped, so images narrower than the radius
// stay inside their memory. The work group is 32 x 1; the launch is rounded up
// to whole groups, so items past the last pixel still load and meet at the
// barrier, then write nothing.

// Work-group size of both passes, and a coordinate mirrored at the image
// borders (the pixel at -1 is the pixel at 0) and clamped into it. The blur
// is never fused into a chain, so both kernels share these.
#define KEL_GAUSS_BLOCK 32
#define KEL_GAUSS_MIRROR(v, n) clamp((v) < 0 ? -(v) - 1 : (v) >= (n) ? 2 * (n) - (v) - 1 : (v), 0, (n) - 1)

// The intermediate `dstBuffer` has the size of the output image (its defines
// are those of the output image); reads of srcBuffer use its own layout.
__attribute__((reqd_work_group_size(32, 1, 1)))
__kernel void GaussBlurHorKernel(srcBufferType(srcBuffer), dstComputeType4 dstBuffer)
{
    const real coeffs[2 * cRadius + 1] = COEFFS;
    const int2 size = GET_BUFFER_SIZE(dstBuffer);
    const int count = size.x * size.y;
    const int index = (int)get_global_id(0);
    const int x = index % size.x;
    const int y = index / size.x;
    vec4 sum = (vec4)((real)0);
#if TILED
    // Pixels first - cRadius .. first + 32 + cRadius of the row-major order;
    // every neighbour of a pixel of the group lies in that segment.
    __local vec4 segment[KEL_GAUSS_BLOCK + 2 * cRadius];
    const int first = (int)(get_group_id(0) * KEL_GAUSS_BLOCK) - cRadius;
    for (int k = (int)get_local_id(0); k < KEL_GAUSS_BLOCK + 2 * cRadius; k += KEL_GAUSS_BLOCK) {
        const int i = clamp(first + k, 0, count - 1);
        segment[k] = ReadPixelTyped(srcBuffer, i % size.x, i / size.x);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (index >= count)
        return;
    for (int t = -cRadius; t <= cRadius; ++t)
        sum += coeffs[t + cRadius] * segment[y * size.x + KEL_GAUSS_MIRROR(x + t, size.x) - first];
#else
    if (index >= count)
        return;
    for (int t = -cRadius; t <= cRadius; ++t)
        sum += coeffs[t + cRadius] * ReadPixelTyped(srcBuffer, KEL_GAUSS_MIRROR(x + t, size.x), y);
#endif
    WritePixel_ComputeTyped_4(dstBuffer, size, x, y, sum);
}

// The intermediate `srcBuffer` is described like the output image. The tiled
// variant walks columns (x = index / height, y = index % height) so that a
// group's segment is a piece of one or two columns.
__attribute__((reqd_work_group_size(32, 1, 1)))
__kernel void GaussBlurVertKernel(srcComputeType4 srcBuffer, dstBufferType(dstBuffer))
{
    const real coeffs[2 * cRadius + 1] = COEFFS;
    const int2 size = GET_BUFFER_SIZE(dstBuffer);
    const int count = size.x * size.y;
    const int index = (int)get_global_id(0);
    vec4 sum = (vec4)((real)0);
#if TILED
    const int x = index / size.y;
    const int y = index % size.y;
    __local vec4 segment[KEL_GAUSS_BLOCK + 2 * cRadius];
    const int first = (int)(get_group_id(0) * KEL_GAUSS_BLOCK) - cRadius;
    for (int k = (int)get_local_id(0); k < KEL_GAUSS_BLOCK + 2 * cRadius; k += KEL_GAUSS_BLOCK) {
        const int i = clamp(first + k, 0, count - 1);
        segment[k] = ReadPixel_ComputeTyped_4(srcBuffer, size, i / size.y, i % size.y);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (index >= count)
        return;
    for (int t = -cRadius; t <= cRadius; ++t)
        sum += coeffs[t + cRadius] * segment[x * size.y + KEL_GAUSS_MIRROR(y + t, size.y) - first];
#else
    const int x = index % size.x;
    const int y = index / size.x;
    if (index >= count)
        return;
    for (int t = -cRadius; t <= cRadius; ++t)
        sum += coeffs[t + cRadius] * ReadPixel_ComputeTyped_4(srcBuffer, size, x, KEL_GAUSS_MIRROR(y + t, size.y));
#endif
    WritePixelTyped(dstBuffer, x, y, sum);
}
