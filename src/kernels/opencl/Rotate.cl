// Kernels of the "Rotate" program.

// Flips and the quarter turn. Every output pixel gathers the input pixel that
// lands on it: FLIP_VERT sends input (x, y) of a w x h image to
// (x, h - 1 - y), FLIP_HOR to (w - 1 - x, y), FLIP_ROTATE to (h - 1 - y, x)
// (the output is h x w). Gathering covers every output pixel exactly once and
// keeps the kernel a per-pixel function that another filter's program can
// inline.
__kernel void FlipKernel(srcBufferType(inBuf), dstBufferType(outBuf))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(outBuf));
    const int2 size = (int2)(GET_BUFFER_SIZE(inBuf));
#if defined(FLIP_VERT)
    const int2 from = (int2)(coord.x, size.y - 1 - coord.y);
#elif defined(FLIP_HOR)
    const int2 from = (int2)(size.x - 1 - coord.x, coord.y);
#elif defined(FLIP_ROTATE)
    const int2 from = (int2)(coord.y, size.y - 1 - coord.x);
#else
#error FlipKernel needs FLIP_VERT, FLIP_HOR or FLIP_ROTATE
#endif
    const vec4 pixel = ReadPixelTyped(inBuf, from.x, from.y);
    WritePixelTyped(outBuf, coord.x, coord.y, pixel);
}
