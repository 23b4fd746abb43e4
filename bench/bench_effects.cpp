// Throughput of the image effect filters: each runs on a Full HD float RGBA
// image through a command queue, execution plus synchronisation per
// iteration. The argument is the filter type; the label is its catalogue name
// The Gaussian blur runs plain and tiled at two radii.
#include "BenchSupport.h"
#include "Filter.h"

using namespace kelvio_bench;

namespace {

constexpr uint32_t W = 1920, H = 1080;

void BM_Effect(benchmark::State& state)
{
    const kel_uint type = kel_uint(state.range(0));
    FilterOnImage bench(type, W, H, state);
    switch (type) {
    case 27: kelImageFilterSetParameter1u(bench.filter, "levels", 8); break; // the default 0 counts as 1
    case 48: kelImageFilterSetParameter1f(bench.filter, "threshold", 0.4f); break;
    default: break;
    }
    bench.time();
    state.SetLabel(kel::filterTypeName(type));
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 16 * 2);
}
BENCHMARK(BM_Effect)
    ->ArgName("type")
    ->Arg(16)
    ->Arg(17)
    ->Arg(20)
    ->Arg(26)
    ->Arg(27)
    ->Arg(28)
    ->Arg(29)
    ->Arg(31)
    ->Arg(32)
    ->Arg(48)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Gaussian blur: radius and tiling.
void BM_GaussianBlur(benchmark::State& state)
{
    FilterOnImage bench(4, W, H, state);
    const kel_uint radius = kel_uint(state.range(0));
    kelImageFilterSetParameter1u(bench.filter, "radius", radius);
    kelImageFilterSetParameter1f(bench.filter, "sigma", float(radius) / 2.0f);
    kelImageFilterSetParameter1u(bench.filter, "tiling", kel_uint(state.range(1)));
    bench.time();
    state.SetLabel(kel::filterTypeName(4));
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 16 * 2);
}
BENCHMARK(BM_GaussianBlur)
    ->ArgNames({"radius", "tiling"})
    ->Args({3, 0})
    ->Args({3, 1})
    ->Args({20, 0})
    ->Args({20, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
