// Shared set-up of the benchmarks.
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>

namespace kelvio_bench {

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
    size_t count = size_t(width) * height * components;
    std::vector<float> values(count, fill);
    for (size_t i = 0; i < count; ++i)
        values[i] = fill * float(i % 97) / 97.0f;
    kel_image image = nullptr;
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
    if (status != KEL_SUCCESS)
        state.SkipWithError(what);
}

} // namespace kelvio_bench
