// Shared set-up of the benchmarks.
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>

namespace kelvio_bench {

// Built on the first call by a function-local static, so every benchmark in the process shares one
// context, which is never deleted; a creation failure ends the process with status 1.
kel_context context()
{
    static kel_context shared = [] {
        kel_context c = nullptr;
        if (kelCreateContext(KEL_API_VERSION, 0, 0, nullptr, &c) != KEL_SUCCESS) {
            std::fprintf(stderr, "no OpenCL device\n");
            std::exit(1);
        }
        return c;
    }();
    return shared;
}

kel_image makeImage(uint32_t width, uint32_t height, uint32_t components, kel_uint type, float fill)
{
    kel_image_desc desc = {width, height, 1, 0, 0, components, type};
    // Counted as components, not pixels: 1920 × 1080 × 4 gives 8294400 values.
    size_t count = size_t(width) * height * components;
    std::vector<float> values(count, fill);
    // A ramp that repeats every 97 components, e.g. fill 0.5 at i = 98 gives 0.5 × 1 / 97 ≈
    // 0.0052, so neighbouring pixels differ.
    for (size_t i = 0; i < count; ++i)
        values[i] = fill * float(i % 97) / 97.0f;
    kel_image image = nullptr;
    // Only float images receive the ramp; other component types are created with no initial data.
    const void* data = type == KEL_COMPONENT_TYPE_FLOAT32 ? values.data() : nullptr;
    if (kelContextCreateImage(context(), &desc, data, &image) != KEL_SUCCESS)
        std::exit(1);
    return image;
}

kel_image_filter makeFilter(kel_uint type)
{
    kel_image_filter filter = nullptr;
    if (kelContextCreateImageFilter(context(), type, &filter) != KEL_SUCCESS)
        std::exit(1);
    return filter;
}

void check(kel_int status, benchmark::State& state, const char* what)
{
    // Marks the run as skipped but does not return, so the caller carries on.
    if (status != KEL_SUCCESS)
        state.SkipWithError(what);
}

void timeQueue(kel_command_queue queue, benchmark::State& state)
{
    // Only this untimed run's status is checked; the timed runs ignore theirs.
    check(kelContextExecuteCommandQueue(context(), queue, nullptr, nullptr, nullptr), state, "execute");
    kelSyncronizeQueue(queue);
    for (auto _ : state) {
        kelContextExecuteCommandQueue(context(), queue, nullptr, nullptr, nullptr);
        kelSyncronizeQueue(queue);
    }
}

FilterOnImage::FilterOnImage(kel_uint type, uint32_t width, uint32_t height, benchmark::State& runState)
    : state(runState)
{
    in = makeImage(width, height, 4, KEL_COMPONENT_TYPE_FLOAT32);
    out = makeImage(width, height, 4, KEL_COMPONENT_TYPE_FLOAT32);
    filter = makeFilter(type);
    check(kelContextCreateCommandQueue(context(), &queue), state, "queue");
}

FilterOnImage::~FilterOnImage()
{
    // The queue goes first, then the filter, then both images.
    for (void* object : {(void*)queue, (void*)filter, (void*)in, (void*)out})
        kelObjectDelete(object);
}

void FilterOnImage::time()
{
    check(kelCommandQueueAttachImageFilter(queue, filter, in, out), state, "attach");
    timeQueue(queue, state);
}

} // namespace kelvio_bench
