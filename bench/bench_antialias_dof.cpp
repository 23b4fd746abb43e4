// Throughput of morphological antialiasing (type 15) and depth of field
// (type 51) on a Full HD float RGBA image through a command queue, execution
// plus synchronisation per iteration. MLAA runs on three contents from no
// edges to an edge at nearly every pixel; depth of field runs at every bokeh
// kernel size with depths from 0 to 4 m around the focus at 1 m, so most of
// the frame is out of focus.
#include "BenchSupport.h"

#include <vector>

using namespace kelvio_bench;

namespace {

constexpr uint32_t W = 1920, H = 1080;

// Input content: 0 flat (no edges), 1 diagonal stripes of width 7 (staircase
// edges on every row), 2 the helper's ramp, whose components wrap every few
// pixels down a column (an edge at nearly every pixel, the longest searches).
void BM_MLAA(benchmark::State& state)
{
    FilterOnImage bench(15, W, H, state);
    const int content = int(state.range(0));
    if (content < 2) {
        std::vector<float> pixels(size_t(W) * H * 4, 0.5f);
        for (uint32_t y = 0; content == 1 && y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                for (uint32_t c = 0; c < 4; ++c)
                    pixels[(size_t(y) * W + x) * 4 + c] = ((x + y / 3) / 7) % 2 ? 1.0f : 0.0f;
        kelObjectDelete(bench.in);
        kel_image_desc desc = {W, H, 1, 0, 0, 4, KEL_COMPONENT_TYPE_FLOAT32};
        check(kelContextCreateImage(context(), &desc, pixels.data(), &bench.in), state, "kelContextCreateImage");
    }
    bench.time();
    const char* labels[] = {"MLAAFilter flat", "MLAAFilter stripes", "MLAAFilter dense edges"};
    state.SetLabel(labels[content]);
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 16 * 2);
}
BENCHMARK(BM_MLAA)->ArgName("content")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DepthOfField(benchmark::State& state)
{
    FilterOnImage bench(51, W, H, state);
    kel_image depth = makeImage(W, H, 1, KEL_COMPONENT_TYPE_FLOAT32, 4.0f);
    check(kelImageFilterSetParameterImage(bench.filter, "depthImg", depth), state, "depthImg");
    check(kelImageFilterSetParameter1f(bench.filter, "focalL", 50.0f), state, "focalL");
    check(kelImageFilterSetParameter1u(bench.filter, "kernelSize", kel_uint(state.range(0))), state, "kernelSize");
    bench.time();
    state.SetLabel("DepthOfField");
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 16 * 2);
    kelObjectDelete(depth);
}
BENCHMARK(BM_DepthOfField)
    ->ArgName("kernelSize")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
