// Throughput of the per-pixel colour and tone-mapping filters: each runs on a
// Full HD float RGBA image through a command queue, execution plus
// synchronisation per iteration. The argument is the filter type; the label
// is its catalogue name.
#include "BenchSupport.h"
#include "Filter.h"

using namespace kelvio_bench;

namespace {

constexpr uint32_t W = 1920, H = 1080;

// Parameters away from the defaults where a default would take a degenerate
// path (Drago divides by the average luminance, 0 by default).
void configure(kel_image_filter filter, kel_uint type)
{
    switch (type) {
    case 2: kelImageFilterSetParameter1f(filter, "cGamma", 2.2f); break;
    case 5: kelImageFilterSetParameter1u(filter, "dstColorSpace", KEL_COLOR_SPACE_REC2020); break;
    case 6: kelImageFilterSetParameter1f(filter, "hue", 30.0f); break;
    case 7: kelImageFilterSetParameter1u(filter, "cApplyToneMap", 1); break;
    case 11: kelImageFilterSetParameter1f(filter, "avLum", 0.25f); break;
    case 41: kelImageFilterSetParameter1f(filter, "vignette", 0.5f); break;
    default: break;
    }
}

void BM_ColorFilter(benchmark::State& state)
{
    const kel_uint type = kel_uint(state.range(0));
    state.SetLabel(kel::filterTypeName(type));
    FilterOnImage bench(type, W, H, state);
    configure(bench.filter, type);
    bench.time();
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 16 * 2);
}
BENCHMARK(BM_ColorFilter)
    ->ArgName("type")
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(6)
    ->Arg(7)
    ->Arg(9)
    ->Arg(10)
    ->Arg(11)
    ->Arg(39)
    ->Arg(41)
    ->Arg(53)
    ->Arg(54)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
