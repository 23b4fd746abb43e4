// Throughput of the edge-preserving denoisers and the shadow catcher: each
// runs on a Full HD float RGBA image through a command queue, execution plus
// synchronisation per iteration. The label is the filter's catalogue name.
#include "BenchSupport.h"
#include "Filter.h"

using namespace kelvio_bench;

namespace {

constexpr uint32_t W = 1920, H = 1080;

void finish(FilterOnImage& bench, benchmark::State& state, kel_uint type)
{
    bench.time();
    state.SetLabel(kel::filterTypeName(type));
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 16 * 2);
}

// Bilateral without guides (a box filter) at a radius.
void BM_Bilateral(benchmark::State& state)
{
    FilterOnImage bench(12, W, H, state);
    kelImageFilterSetParameter1u(bench.filter, "radius", kel_uint(state.range(0)));
    finish(bench, state, 12);
}
BENCHMARK(BM_Bilateral)->ArgName("radius")->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bilateral guided by two float RGBA images.
void BM_BilateralTwoGuides(benchmark::State& state)
{
    FilterOnImage bench(12, W, H, state);
    const kel_image guides[2] = {makeImage(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32, 0.3f),
                                 makeImage(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32, 0.7f)};
    const float sigmas[2] = {0.1f, 0.2f};
    check(kelImageFilterSetParameterImageArray(bench.filter, "inputs", guides, 2), state, "inputs");
    check(kelImageFilterSetParameterFloatArray(bench.filter, "sigmas", sigmas, 2), state, "sigmas");
    check(kelImageFilterSetParameter1u(bench.filter, "inputsNum", 2), state, "inputsNum");
    kelImageFilterSetParameter1u(bench.filter, "radius", kel_uint(state.range(0)));
    finish(bench, state, 12);
    for (kel_image guide : guides)
        kelObjectDelete(guide);
}
BENCHMARK(BM_BilateralTwoGuides)->ArgName("radius")->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The wavelet denoiser over the whole image, colour only or with every
// auxiliary image bound.
void BM_EAW(benchmark::State& state)
{
    FilterOnImage bench(14, W, H, state);
    check(kelImageFilterSetParameter4u(bench.filter, "rectSrc", 0, 0, W - 1, H - 1), state, "rectSrc");
    check(kelImageFilterSetParameter4u(bench.filter, "rectDst", 0, 0, W - 1, H - 1), state, "rectDst");
    std::vector<kel_image> aux;
    if (state.range(0)) {
        for (const char* name : {"normalsImg", "depthImg", "transImg", "colorVar"}) {
            aux.push_back(makeImage(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32, 0.5f));
            check(kelImageFilterSetParameterImage(bench.filter, name, aux.back()), state, name);
        }
    }
    finish(bench, state, 14);
    for (kel_image image : aux)
        kelObjectDelete(image);
}
BENCHMARK(BM_EAW)->ArgName("aux")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Median(benchmark::State& state)
{
    FilterOnImage bench(30, W, H, state);
    kelImageFilterSetParameter1u(bench.filter, "radius", kel_uint(state.range(0)));
    finish(bench, state, 30);
}
BENCHMARK(BM_Median)->ArgName("radius")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShadowCatcher(benchmark::State& state)
{
    FilterOnImage bench(23, W, H, state);
    finish(bench, state, 23);
}
BENCHMARK(BM_ShadowCatcher)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
