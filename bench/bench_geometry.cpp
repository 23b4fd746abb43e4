// Geometry filters through the queue on a Full HD float RGBA input:
// resampling (3) with every operator and dynamic resampling (36) with a few
// filter functions, each down to 960 x 540 and up to 3840 x 2160; the flips
// (33, 34), the quarter turn (35) and NDC depth (52) at the input's size.
// Bytes processed count the input read once and the output written once.
#include "BenchSupport.h"

#include <string>

using namespace kelvio_bench;

namespace {

constexpr uint32_t W = 1920, H = 1080;
constexpr int64_t kTexel = 16;

void setBytes(benchmark::State& state, uint64_t outputPixels)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(W) * H + int64_t(outputPixels)) * kTexel);
}

const char* resampleName(int64_t op)
{
    static const char* names[] = {"nearest", "bilinear", "bicubic", "Lanczos"};
    return op >= 0 && op < 4 ? names[op] : "?";
}

const char* dynamicName(int64_t op)
{
    switch (op) {
    case 4: return "LANCZOS4";
    case 7: return "LANCZOS3";
    case 11: return "BOX";
    case 12: return "TENT";
    case 19: return "CATMULL";
    default: return "?";
    }
}

// Arguments: filter type, operator, output width, output height.
void BM_Resample(benchmark::State& state)
{
    const kel_uint type = kel_uint(state.range(0));
    const kel_uint op = kel_uint(state.range(1));
    const uint32_t width = uint32_t(state.range(2)), height = uint32_t(state.range(3));
    FilterOnImage bench(type, W, H, state);
    check(kelImageFilterSetParameter1u(bench.filter, "interpOperator", op), state, "interpOperator");
    check(kelImageFilterSetParameter2u(bench.filter, "outSize", width, height), state, "outSize");
    // The untimed first execution resizes the output and builds the passes.
    bench.time();
    setBytes(state, uint64_t(width) * height);
    state.SetLabel(std::string(type == 3 ? resampleName(op) : dynamicName(op)) + " to " + std::to_string(width) +
                   "x" + std::to_string(height));
}

void resampleArguments(benchmark::internal::Benchmark* b)
{
    for (int64_t op : {0, 1, 2, 3})
        for (auto size : {std::make_pair(960, 540), std::make_pair(3840, 2160)})
            b->Args({3, op, size.first, size.second});
    for (int64_t op : {4, 7, 11, 12, 19})
        for (auto size : {std::make_pair(960, 540), std::make_pair(3840, 2160)})
            b->Args({36, op, size.first, size.second});
}
BENCHMARK(BM_Resample)
    ->ArgNames({"type", "op", "w", "h"})
    ->Apply(resampleArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SameSize(benchmark::State& state)
{
    const kel_uint type = kel_uint(state.range(0));
    FilterOnImage bench(type, W, H, state);
    bench.time();
    setBytes(state, uint64_t(W) * H);
    state.SetLabel(type == 33 ? "flip vertical" : type == 34 ? "flip horizontal" : type == 35 ? "rotate" : "NDC depth");
}
BENCHMARK(BM_SameSize)->ArgName("type")->Arg(33)->Arg(34)->Arg(35)->Arg(52)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
