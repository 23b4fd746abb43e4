// Temporal filters through the queue on Full HD float RGBA images: motion
// vectors (21) from a positions image, and temporal accumulation (22) either
// with positions, normals, mesh ids and a variance output (a static scene:
// after the first executions every pixel accumulates and reports the temporal
// variance) or with the colour input alone (every pixel starts afresh and
// estimates the variance spatially every execution). Bytes processed count
// the input read once and the output written once.
#include "BenchSupport.h"

#include <array>

using namespace kelvio_bench;

namespace {

constexpr uint32_t W = 1920, H = 1080;
constexpr int64_t kTexel = 16;

const std::array<float, 16> kCamera = {1.2f, 0, 0.1f, 0, 0, 1.5f, -0.05f, 0, 0, 0, 1.01f, -0.1f, 0, 0, 1, 0};

void setBytes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(W) * H * kTexel);
}

void BM_MotionBuffer(benchmark::State& state)
{
    FilterOnImage bench(21, W, H, state);
    check(kelImageFilterSetParameter16f(bench.filter, "viewProjMatrix", kCamera.data()), state, "viewProjMatrix");
    bench.time();
    setBytes(state);
    state.SetLabel("motion vectors");
}
BENCHMARK(BM_MotionBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: 1 with the auxiliary images, 0 with the colour input alone.
void BM_TemporalAccumulation(benchmark::State& state)
{
    const bool auxiliary = state.range(0) != 0;
    kel_image images[4] = {};
    {
        FilterOnImage bench(22, W, H, state);
        check(kelImageFilterSetParameter16f(bench.filter, "viewProjMatrix", kCamera.data()), state, "viewProjMatrix");
        if (auxiliary) {
            const char* names[] = {"positionsImg", "normalsImg", "meshIdsImg", "outVarianceImg"};
            const uint32_t components[] = {4, 4, 1, 4};
            for (int i = 0; i < 4; ++i) {
                images[i] = makeImage(W, H, components[i], KEL_COMPONENT_TYPE_FLOAT32, i == 0 ? 4.0f : 1.0f);
                check(kelImageFilterSetParameterImage(bench.filter, names[i], images[i]), state, names[i]);
            }
        }
        bench.time();
    }
    setBytes(state);
    state.SetLabel(auxiliary ? "accumulating, positions+normals+ids+variance" : "colour only, restarts");
    // After the filter and its queue are gone.
    for (kel_image image : images)
        if (image)
            kelObjectDelete(image);
}
BENCHMARK(BM_TemporalAccumulation)->ArgName("auxiliary")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
