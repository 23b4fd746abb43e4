// Engine overhead: one per-pixel filter through the queue against the same
// work as a hand-written OpenCL kernel, and a fused chain of four filters
// against the same four run one by one. Full HD float RGBA throughout.
#include "BenchSupport.h"
#include "Context.h"
#include "Image.h"
#include "device/Launcher.h"
#include "device/OpenCLLoader.h"

#include <string>

using namespace kelvio_bench;

namespace {

constexpr uint32_t W = 1920, H = 1080;

void BM_ScalarMultiplyFilter(benchmark::State& state)
{
    FilterOnImage bench(49, W, H, state);
    kelImageFilterSetParameter1f(bench.filter, "scalar", 2.0f);
    bench.time();
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 16 * 2);
}
BENCHMARK(BM_ScalarMultiplyFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same multiplication as the shortest OpenCL program that does it,
// launched directly on the same device and queue.
// state.range(0) == 1 adds the library's read rule (a pixel with a NaN or
// infinite component reads as 0), so both sides compute the same output.
void BM_HandWrittenKernel(benchmark::State& state)
{
    bool sameReadRule = state.range(0) != 0;
    kel_image in = makeImage(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image out = makeImage(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32);
    auto* device = static_cast<nexo::DeviceCL*>(reinterpret_cast<kel::Context*>(context())->device());
    const auto& cl = nexo::cl();
    const char* source = sameReadRule
        ? "__kernel void scale(__global const float4* src, __global float4* dst, int width, int height, float s)\n"
          "{ int x = get_global_id(0), y = get_global_id(1);\n"
          "  if (x >= width || y >= height) return;\n"
          "  float4 v = src[x + y * width];\n"
          "  int4 bad = (as_int4(v) & 0x7f800000) == 0x7f800000;\n"
          "  int2 b2 = bad.xy | bad.zw;\n"
          "  v = as_float4(as_uint4(v) & (uint4)(~(uint)(b2.x | b2.y)));\n"
          "  dst[x + y * width] = v * s; }\n"
        : "__kernel void scale(__global const float4* src, __global float4* dst, int width, int height, float s)\n"
          "{ int x = get_global_id(0), y = get_global_id(1);\n"
          "  if (x >= width || y >= height) return;\n"
          "  dst[x + y * width] = src[x + y * width] * s; }\n";
    cl_int status = 0;
    cl_program program = cl.clCreateProgramWithSource(device->m_context, 1, &source, nullptr, &status);
    cl.clBuildProgram(program, 1, &device->m_device, "-cl-fast-relaxed-math -cl-mad-enable", nullptr, nullptr);
    cl_kernel kernel = cl.clCreateKernel(program, "scale", &status);
    if (status != CL_SUCCESS) {
        state.SkipWithError("build failed");
        return;
    }
    cl_mem src = reinterpret_cast<kel::Image*>(in)->clMem(), dst = reinterpret_cast<kel::Image*>(out)->clMem();
    int width = W, height = H;
    float s = 2.0f;
    cl.clSetKernelArg(kernel, 0, sizeof(cl_mem), &src);
    cl.clSetKernelArg(kernel, 1, sizeof(cl_mem), &dst);
    cl.clSetKernelArg(kernel, 2, sizeof(int), &width);
    cl.clSetKernelArg(kernel, 3, sizeof(int), &height);
    cl.clSetKernelArg(kernel, 4, sizeof(float), &s);
    size_t global[2] = {W, H}, local[2] = {8, 8};
    for (auto _ : state) {
        cl.clEnqueueNDRangeKernel(device->m_commandQueue, kernel, 2, nullptr, global, local, 0, nullptr, nullptr);
        cl.clFinish(device->m_commandQueue);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H * 16 * 2);
    cl.clReleaseKernel(kernel);
    cl.clReleaseProgram(program);
    kelObjectDelete(in);
    kelObjectDelete(out);
}
BENCHMARK(BM_HandWrittenKernel)->ArgName("sameReadRule")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four scalar multiplications: state.range(0) == 1 chains them into one fused
// kernel, 0 runs them as four filters through three intermediate images.
void BM_FourFilters(benchmark::State& state)
{
    bool fused = state.range(0) != 0;
    kel_image images[5];
    for (kel_image& image : images)
        image = makeImage(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter filters[4];
    kel_command_queue queue = nullptr;
    kelContextCreateCommandQueue(context(), &queue);
    for (int i = 0; i < 4; ++i) {
        filters[i] = makeFilter(49);
        kelImageFilterSetParameter1f(filters[i], "scalar", 1.0f + 0.25f * float(i));
    }
    if (fused) {
        kelImageFilterSetParameterImage(filters[0], "srcBuffer", images[0]);
        kelImageFilterSetParameterImage(filters[0], "dstBuffer", images[4]);
        for (int i = 1; i < 3; ++i) {
            kelImageFilterSetParameterImage(filters[i], "srcBuffer", (kel_image)filters[i - 1]);
            kelImageFilterSetParameterImage(filters[i], "dstBuffer", images[4]);
        }
        kelCommandQueueAttachImageFilter(queue, filters[3], (kel_image)filters[2], images[4]);
    } else {
        for (int i = 0; i < 4; ++i)
            kelCommandQueueAttachImageFilter(queue, filters[i], images[i], images[i + 1]);
    }
    timeQueue(queue, state);
    kelObjectDelete(queue);
    for (int i = 3; i >= 0; --i)
        kelObjectDelete(filters[i]);
    for (kel_image image : images)
        kelObjectDelete(image);
}
BENCHMARK(BM_FourFilters)->ArgName("fused")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
