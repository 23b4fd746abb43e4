// Filters that measure their whole input: Reinhard02 (8), auto-linear (37),
// max-white (38) and automatic range remapping (40) through the queue on a
// Full HD float RGBA image (reduce passes plus the per-pixel pass), against a
// host loop that computes the same statistic (sum, maximum, minimum and
// maximum of every channel) over the same number of floats.
#include "BenchSupport.h"

#include <algorithm>
#include <cfloat>
#include <vector>

using namespace kelvio_bench;

namespace {

constexpr uint32_t W = 1920, H = 1080;
constexpr size_t kFloats = size_t(W) * H * 4;

void BM_MeasuringFilter(benchmark::State& state)
{
    const kel_uint type = kel_uint(state.range(0));
    FilterOnImage bench(type, W, H, state);
    // The untimed first execution builds the reduce chain and compiles its programs.
    bench.time();
    // The statistic reads the input once, the per-pixel pass reads it again and writes the output.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFloats) * 4 * 3);
    state.SetLabel(type == 8 ? "Reinhard02 (sum)" : type == 37 ? "auto-linear (sum)"
                   : type == 38 ? "max-white (max)" : "remap auto (min-max)");
}
BENCHMARK(BM_MeasuringFilter)
    ->ArgName("type")
    ->Arg(8)
    ->Arg(37)
    ->Arg(38)
    ->Arg(40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The statistic alone on the host, one thread, four running values per
// channel set: 0 sum, 1 maximum, 2 minimum and maximum.
template <typename Step>
void hostLoop(const std::vector<float>& data, float* a, float* b, Step step)
{
    for (size_t i = 0; i < data.size(); i += 4)
        for (size_t c = 0; c < 4; ++c)
            step(a[c], b[c], data[i + c]);
}

void BM_HostStatistic(benchmark::State& state)
{
    const int statistic = int(state.range(0));
    std::vector<float> data(kFloats);
    for (size_t i = 0; i < kFloats; ++i)
        data[i] = 0.5f * float(i % 97) / 97.0f;
    for (auto _ : state) {
        float a[4], b[4];
        std::fill(a, a + 4, statistic == 0 ? 0.0f : statistic == 1 ? -FLT_MAX : FLT_MAX);
        std::fill(b, b + 4, -FLT_MAX);
        if (statistic == 0)
            hostLoop(data, a, b, [](float& sum, float&, float v) { sum += v; });
        else if (statistic == 1)
            hostLoop(data, a, b, [](float& hi, float&, float v) { hi = std::max(hi, v); });
        else
            hostLoop(data, a, b, [](float& lo, float& hi, float v) { lo = std::min(lo, v), hi = std::max(hi, v); });
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFloats) * 4);
    state.SetLabel(statistic == 0 ? "sum" : statistic == 1 ? "max" : "min-max");
}
BENCHMARK(BM_HostStatistic)->ArgName("statistic")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
