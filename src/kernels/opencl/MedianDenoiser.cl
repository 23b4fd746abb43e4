// Kernels of the "MedianDenoiser" program.
//
// Per-channel median of R, G and B over the (2 RADIUS + 1)^2 window
// (coordinates clamped into the image); alpha of the result is 1. RADIUS is
// a define.
#ifndef RADIUS
#define RADIUS 1
#endif

__kernel void MedianDenoiserKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    const int2 size = GET_BUFFER_SIZE(dstBuffer);
    int2 coord;
    GET_COORD(coord, size);
    FILL_LOCAL_BUFFER(srcBuffer, GET_BUFFER_SIZE(srcBuffer), coord, window, RADIUS, localStart);
    RETURN_IF_EXCEEDS_LIMITS(coord, size);
#define MEDIAN_SIDE (2 * RADIUS + 1)
#define MEDIAN_COUNT (MEDIAN_SIDE * MEDIAN_SIDE)
#define MEDIAN_MIDDLE (RADIUS + RADIUS * MEDIAN_SIDE)
    float values[MEDIAN_COUNT];
    float medians[3];
    for (int channel = 0; channel < 3; ++channel) {
        for (int k = 0; k < MEDIAN_COUNT; ++k) {
            const vec4 p = LOCAL_PIXEL(window, RADIUS, localStart, coord.x + k % MEDIAN_SIDE - RADIUS,
                                       coord.y + k / MEDIAN_SIDE - RADIUS);
            values[k] = (float)(channel == 0 ? p.x : channel == 1 ? p.y : p.z);
        }
        // Selection sort up to the middle index: values[MEDIAN_MIDDLE] is then
        // the middle value of the window.
        for (int k = 0; k <= MEDIAN_MIDDLE; ++k) {
            int smallest = k;
            for (int m = k + 1; m < MEDIAN_COUNT; ++m)
                smallest = values[m] < values[smallest] ? m : smallest;
            const float t = values[k];
            values[k] = values[smallest];
            values[smallest] = t;
        }
        medians[channel] = values[MEDIAN_MIDDLE];
    }
    WritePixelTyped(dstBuffer, coord.x, coord.y, make_vec4(medians[0], medians[1], medians[2], 1.0f));
}
