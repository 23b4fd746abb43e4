// Running filters through command queues: per-pixel results against host
// references for every component type, fused chains, image arrays, the
// user-defined filter, queue entries and rectangles, and timing.
#include "Filter.h"
#include "FilterRunTest.h"
#include "HostImage.h"
#include "Queue.h"
#include "Isolated.h"
#include "Kelvio_cl.h"
#include "Pixels.h"
#include "TestSupport.h"
#include "device/OpenCLLoader.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvio_test;

namespace {

// Fixture image size; every image made through the fixture's image() helper has these dimensions,
// while makeImage takes explicit sizes.
constexpr uint32_t W = FilterRunTest::kWidth, H = FilterRunTest::kHeight;

using FilterRun = FilterRunTest;

// Scalar multiplication over every component type and the counts whose
// access paths differ (1, 3 and 4 components).
class ScalarMultiply : public FilterRun, public ::testing::WithParamInterface<std::tuple<kel_uint, kel_uint>> {};

// Parameterised over component type and component count, nine combinations in all.
TEST_P(ScalarMultiply, MatchesTheHostReference)
{
    kel_uint type = std::get<0>(GetParam());
    kel_uint components = std::get<1>(GetParam());
    // Inputs are drawn from [0, 0.45] with seed 7, so the doubled results stay under 0.9.
    std::vector<float> values = randomValues(size_t(W) * H * components, 7, 0.0f, 0.45f);
    // Without this round trip, uint8 and float16 quantisation of the inputs would show up as
    // filter error against an unquantised reference.
    values = decode(encode(values, type), type); // what the image really holds
    kel_image in = image(components, type, values);
    kel_image out = image(components, type);
    kel_image_filter f = filter(49);
    ASSERT_EQ(kelImageFilterSetParameter1f(f, "scalar", 2.0f), KEL_SUCCESS);
    run(f, in, out);
    std::vector<float> expected = values;
    for (float& v : expected)
        v *= 2.0f;
    // tolerance widens the 1e-5 float bound according to what each component type can represent.
    expectNear(readImage(out), expected, tolerance(type, 1e-5));
}

INSTANTIATE_TEST_SUITE_P(Formats, ScalarMultiply,
                         ::testing::Combine(::testing::Values(KEL_COMPONENT_TYPE_UINT8, KEL_COMPONENT_TYPE_FLOAT16,
                                                              KEL_COMPONENT_TYPE_FLOAT32),
                                            ::testing::Values(1u, 3u, 4u)));

TEST_F(FilterRun, ChainRunsFusedAndMatchesRunningTheFiltersOneByOne)
{
    std::vector<float> values = randomValues(size_t(W) * H * 4, 3, -1.0f, 1.0f);
    kel_image in = image(4, KEL_COMPONENT_TYPE_FLOAT32, values);
    kel_image middle = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image separate = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image fused = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter first = filter(49), second = filter(49);
    ASSERT_EQ(kelImageFilterSetParameter1f(first, "scalar", 3.0f), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameter1f(second, "scalar", -0.5f), KEL_SUCCESS);
    // Reference path: the two filters run one after the other through the middle image. 3 then
    // -0.5 gives a factor of -1.5.
    run(first, in, middle);
    run(second, middle, separate);

    // second reads from first: one fused program, the first filter's own pass never runs.
    ASSERT_EQ(kelImageFilterSetParameterImage(first, "srcBuffer", in), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameterImage(first, "dstBuffer", fused), KEL_SUCCESS);
    ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, second, (kel_image)first, fused), KEL_SUCCESS);
    ASSERT_EQ(kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr), KEL_SUCCESS);
    ASSERT_EQ(kelSyncronizeQueue(queue), KEL_SUCCESS);
    // The fused result must match both the step-by-step result and the analytic value * -1.5.
    expectNear(readImage(fused), readImage(separate), 1e-5f);
    std::vector<float> expected = values;
    for (float& v : expected)
        v *= -1.5f;
    expectNear(readImage(fused), expected, 1e-5f);
    // Internal check that the consumer's first pass uses the scalar kernel and that it knows it
    // reads from a filter.
    auto* consumer = reinterpret_cast<kel::Filter*>(second);
    EXPECT_STREQ(consumer->firstPass()->kernel()->name, "ScalarMultiplicationKernel");
    EXPECT_TRUE(consumer->hasFilterInputs());

    // A parameter change of the producer reaches the fused program.
    ASSERT_EQ(kelImageFilterSetParameter1f(first, "scalar", 1.0f), KEL_SUCCESS);
    ASSERT_EQ(kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr), KEL_SUCCESS);
    for (float& v : values)
        v *= -0.5f;
    expectNear(readImage(fused), values, 1e-5f);
}

TEST_F(FilterRun, WeightedSumAndProductOverImageArrays)
{
    std::vector<float> a = randomValues(size_t(W) * H * 4, 11), b = randomValues(size_t(W) * H * 4, 12);
    kel_image src = image(4, KEL_COMPONENT_TYPE_FLOAT32, a);
    kel_image ia = image(4, KEL_COMPONENT_TYPE_FLOAT32, a), ib = image(4, KEL_COMPONENT_TYPE_FLOAT32, b);
    kel_image out = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image inputs[] = {ia, ib};
    float weights[] = {2.0f, 0.5f};

    // Type 18 needs the image array, the matching weights and inputsNum. src only supplies the
    // size and the destination binding for run.
    kel_image_filter sum = filter(18);
    ASSERT_EQ(kelImageFilterSetParameterImageArray(sum, "inputs", inputs, 2), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameterFloatArray(sum, "weights", weights, 2), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameter1u(sum, "inputsNum", 2), KEL_SUCCESS);
    run(sum, src, out);
    // Reference: 2a + 0.5b element by element.
    std::vector<float> expected(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        expected[i] = 2.0f * a[i] + 0.5f * b[i];
    expectNear(readImage(out), expected, 1e-5f);

    kel_image_filter product = filter(19);
    // With no inputs bound, type 19 writes exact ones (tolerance 0): the empty product.
    run(product, src, out);
    expectNear(readImage(out), std::vector<float>(a.size(), 1.0f), 0.0f); // no inputs: (1, 1, 1, 1)
    ASSERT_EQ(kelImageFilterSetParameterImageArray(product, "inputs", inputs, 2), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameter1u(product, "inputsNum", 2), KEL_SUCCESS);
    // After two inputs are bound the result is the element-wise a * b.
    run(product, src, out);
    for (size_t i = 0; i < a.size(); ++i)
        expected[i] = a[i] * b[i];
    expectNear(readImage(out), expected, 1e-5f);
}

TEST_F(FilterRun, ImageArrayOfFiltersIsFused)
{
    std::vector<float> a = randomValues(size_t(W) * H * 4, 21);
    kel_image src = image(4, KEL_COMPONENT_TYPE_FLOAT32, a);
    kel_image out = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter doubled = filter(49), tripled = filter(49);
    ASSERT_EQ(kelImageFilterSetParameter1f(doubled, "scalar", 2.0f), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameter1f(tripled, "scalar", 3.0f), KEL_SUCCESS);
    // Each producer reads src and names out as its destination, the same image the sum writes.
    for (kel_image_filter producer : {doubled, tripled}) {
        ASSERT_EQ(kelImageFilterSetParameterImage(producer, "srcBuffer", src), KEL_SUCCESS);
        ASSERT_EQ(kelImageFilterSetParameterImage(producer, "dstBuffer", out), KEL_SUCCESS);
    }
    kel_image inputs[] = {(kel_image)doubled, (kel_image)tripled};
    // With weights 1 and -1 the sum gives 2a - 3a = -a, which is checked below.
    float weights[] = {1.0f, -1.0f};
    kel_image_filter sum = filter(18);
    ASSERT_EQ(kelImageFilterSetParameterImageArray(sum, "inputs", inputs, 2), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameterFloatArray(sum, "weights", weights, 2), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameter1u(sum, "inputsNum", 2), KEL_SUCCESS);
    run(sum, src, out);
    std::vector<float> expected = a;
    for (float& v : expected)
        v = -v;
    expectNear(readImage(out), expected, 1e-5f);
}

TEST_F(FilterRun, UserDefinedFilterCompilesCallerCodeAndRecoversFromErrors)
{
    std::vector<float> a = randomValues(size_t(W) * H * 4, 31);
    kel_image in = image(4, KEL_COMPONENT_TYPE_FLOAT32, a);
    kel_image out = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter user = filter(24);
    // Invalid code is accepted at set and at attach; it fails only when the queue executes and the
    // kernel is compiled.
    ASSERT_EQ(kelImageFilterSetParameterString(user, "code", "this is not OpenCL;"), KEL_SUCCESS);
    ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, user, in, out), KEL_SUCCESS);
    testing::internal::CaptureStdout(); // the build log goes to standard output
    // A failed compile returns INTERNAL_ERROR with "Kernel compilation failed" and prints a
    // non-empty build log to standard output.
    auto failed = captureCall([&] { return kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr); });
    std::string buildLog = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed.status, KEL_ERROR_INTERNAL_ERROR);
    EXPECT_EQ(errorMessage(failed.err), "Kernel compilation failed");
    EXPECT_FALSE(buildLog.empty());

    // gain does not exist yet on a type 24 filter and is created by this first set. The
    // declarations and code then reference it by name.
    ASSERT_EQ(kelImageFilterSetParameter1f(user, "gain", 0.25f), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameterString(user, "declarations", "inline vec4 scaled(vec4 p, float g) { return p * g; }"),
              KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameterString(user, "code",
                                               "int2 coord;\n"
                                               "GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(outputImage));\n"
                                               "vec4 p = ReadPixelTyped(inputImage, coord.x, coord.y);\n"
                                               "WritePixelTyped(outputImage, coord.x, coord.y, scaled(p, gain));"),
              KEL_SUCCESS);
    // The same queue entry runs again with the new code and now compiles, so one failed build does
    // not block later executions. The expected output is input * 0.25.
    ASSERT_EQ(kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr), KEL_SUCCESS);
    std::vector<float> expected = a;
    for (float& v : expected)
        v *= 0.25f;
    expectNear(readImage(out), expected, 1e-5f);
}

TEST_F(FilterRun, TestFilterMeasuresDeviceArithmetic)
{
    std::vector<float> values(size_t(W) * H, 1.0f);
    // Only the first five pixels carry these inputs; the rest are 1.0. The expected outputs pair
    // up as 4 to 0.25, 3 to 9, 2 to 2^2.5 (about 5.657), e to 1 and 1 to e, each within 1e-4.
    float inputs[5] = {4.0f, 3.0f, 2.0f, 2.718281828f, 1.0f};
    std::copy(inputs, inputs + 5, values.begin());
    kel_image in = image(1, KEL_COMPONENT_TYPE_FLOAT32, values);
    kel_image out = image(1, KEL_COMPONENT_TYPE_FLOAT32);
    run(filter(0), in, out);
    std::vector<float> result = readImage(out);
    float expected[5] = {0.25f, 9.0f, std::pow(2.0f, 2.5f), 1.0f, std::exp(1.0f)};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(result[size_t(i)], expected[i], 1e-4f) << i;
}

TEST_F(FilterRun, QueueEntriesRectanglesAndAttachChecks)
{
    kel_image in = image(4, KEL_COMPONENT_TYPE_FLOAT32), out = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    // narrow is 8 columns narrower than in and is added to the fixture's owned list so it is
    // released with the rest.
    kel_image narrow = makeImage(context, W - 8, H, 4, KEL_COMPONENT_TYPE_FLOAT32);
    owned.insert(owned.begin(), narrow);
    kel_image_filter f = filter(49);
    // 8,16,64,8 passes the alignment rule, while changing 64 to 60 breaks it. 3,5,0,7 is accepted
    // because the 0 makes the rectangle empty, so its unaligned 3, 5 and 7 are not checked.
    EXPECT_EQ(kelCommandQueueAttachImageFilterRect(queue, f, in, out, 8, 16, 64, 8), KEL_SUCCESS);
    EXPECT_KEL_ERROR(kelCommandQueueAttachImageFilterRect(queue, f, in, out, 8, 16, 60, 8), KEL_ERROR_INVALID_PARAMETER,
                     "Rectangle must be either empty, or aligned by 8");
    EXPECT_EQ(kelCommandQueueAttachImageFilterRect(queue, f, in, out, 3, 5, 0, 7), KEL_SUCCESS);
    // Only the two accepted attaches add entries; a single detach then removes both.
    EXPECT_EQ(reinterpret_cast<kel::Queue*>(queue)->entries().size(), 2u);
    EXPECT_EQ(kelCommandQueueDetachImageFilter(queue, f), KEL_SUCCESS);
    EXPECT_TRUE(reinterpret_cast<kel::Queue*>(queue)->entries().empty()) << "detach removes every entry of the filter";
    char message[128];
    // The expected message prints both handles in hex through kel::address. A second detach must
    // fail because nothing of f is left in the queue.
    std::snprintf(message, sizeof(message), "Filter 0x%llx was not attached to queue 0x%llx", kel::address(f),
                  kel::address(queue));
    EXPECT_KEL_ERROR(kelCommandQueueDetachImageFilter(queue, f), KEL_ERROR_INVALID_PARAMETER, message);
    // A mismatched output width of W - 8 against W is caught at attach time.
    EXPECT_KEL_ERROR(kelCommandQueueAttachImageFilter(queue, f, in, narrow), KEL_ERROR_INVALID_IMAGE,
                     "KEL_ERROR_INVALID_IMAGE");
    EXPECT_KEL_ERROR(kelCommandQueueAttachImageFilter(nullptr, f, in, out), KEL_ERROR_INVALID_QUEUE,
                     "KEL_ERROR_INVALID_QUEUE");
    EXPECT_KEL_ERROR(kelCommandQueueAttachImageFilter(queue, nullptr, in, out), KEL_ERROR_INVALID_FILTER,
                     "KEL_ERROR_INVALID_FILTER");

    // A filter without rectangle support refuses a non-empty rectangle when it runs.
    ASSERT_EQ(kelCommandQueueAttachImageFilterRect(queue, f, in, out, 0, 0, 8, 8), KEL_SUCCESS);
    std::snprintf(message, sizeof(message), "Rectangle processing not supported by filter 0x%llx", kel::address(f));
    EXPECT_KEL_ERROR(kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr), KEL_ERROR_UNIMPLEMENTED,
                     message);
    ASSERT_EQ(kelCommandQueueDetachImageFilter(queue, f), KEL_SUCCESS);
}

TEST_F(FilterRun, EmptyQueueExecutesAndCallsTheCallback)
{
    int calls = 0;
    // The callback receives the user data pointer and must run exactly once even when the queue
    // holds no entries.
    auto callback = [](void* data) -> void* {
        ++*static_cast<int*>(data);
        return nullptr;
    };
    EXPECT_EQ(kelContextExecuteCommandQueue(context, queue, callback, &calls, nullptr), KEL_SUCCESS);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(kelFlushQueue(queue), KEL_SUCCESS);
    EXPECT_KEL_ERROR(kelContextExecuteCommandQueue(nullptr, queue, nullptr, nullptr, nullptr), KEL_ERROR_INVALID_CONTEXT,
                     "KEL_ERROR_INVALID_CONTEXT");
    EXPECT_KEL_ERROR(kelSyncronizeQueue(nullptr), KEL_ERROR_INVALID_QUEUE, "KEL_ERROR_INVALID_QUEUE");
}

TEST_F(FilterRun, TimingStaysZeroOnTheLibrarysOwnQueue)
{
    kel_image in = image(4, KEL_COMPONENT_TYPE_FLOAT32), out = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter f = filter(49);
    ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, f, in, out), KEL_SUCCESS);
    float time = 0.0f;
    // On the library's own queue no device time is gathered, so time stays 0.
    ASSERT_EQ(kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, &time), KEL_SUCCESS);
    EXPECT_EQ(time, 0.0f);
}

// On a context over the caller's profiling queue every launch adds its device time.
TEST(FilterTiming, CallersProfilingQueueGivesPositiveTimes)
{
    // CallerOpenCL is built with true, giving the caller's profiling queue, and the context is
    // created over that caller's context, device and queue.
    CallerOpenCL caller(true);
    cl_context clContext = static_cast<cl_context>(caller.context);
    cl_device_id device = static_cast<cl_device_id>(caller.device);
    cl_command_queue clQueue = static_cast<cl_command_queue>(caller.queue);
    kel_context context = nullptr;
    ASSERT_EQ(kelCreateContextFromOpenClContext(KEL_API_VERSION, clContext, device, clQueue, KELVIO_TEST_CACHE, &context),
              KEL_SUCCESS);
    kel_image in = makeImage(context, 256, 256, 4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image out = makeImage(context, 256, 256, 4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter a = nullptr, b = nullptr;
    ASSERT_EQ(kelContextCreateImageFilter(context, 49, &a), KEL_SUCCESS);
    ASSERT_EQ(kelContextCreateImageFilter(context, 49, &b), KEL_SUCCESS);
    kel_command_queue queue = nullptr;
    ASSERT_EQ(kelContextCreateCommandQueue(context, &queue), KEL_SUCCESS);
    ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, a, in, out), KEL_SUCCESS);
    // a writes out from in and b writes back into in, giving two separate launches per execution.
    ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, b, out, in), KEL_SUCCESS);
    float time = 0.0f;
    ASSERT_EQ(kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, &time), KEL_SUCCESS);
    EXPECT_GT(time, 0.0f);
    float afterOne = time;
    // time is not zeroed by the call. The second execution adds to the first total, so callers
    // must reset it themselves between executions.
    ASSERT_EQ(kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, &time), KEL_SUCCESS);
    EXPECT_GT(time, afterOne) << "the value accumulates and is never reset";
    // The context is deleted last, after every object created from it.
    for (void* object : {(void*)queue, (void*)a, (void*)b, (void*)in, (void*)out, (void*)context})
        EXPECT_EQ(kelObjectDelete(object), KEL_SUCCESS);
}

// A chain executes as exactly one kernel launch.
TEST(FusedChain, LaunchesOneKernelPerExecution)
{
    // runIsolated runs the lambda with KEL_LOG_LEVEL set to 4 so the launch log lines appear in
    // the captured output, then reports its exit code and output.
    auto result = runIsolated({{"KEL_LOG_LEVEL", "4"}}, [] {
        kel_context context = nullptr;
        if (kelCreateContext(KEL_API_VERSION, 0, 0, KELVIO_TEST_CACHE, &context) != KEL_SUCCESS)
            return 1;
        kel_image in = makeImage(context, 16, 16, 4, KEL_COMPONENT_TYPE_FLOAT32);
        kel_image out = makeImage(context, 16, 16, 4, KEL_COMPONENT_TYPE_FLOAT32);
        kel_image_filter a = nullptr, b = nullptr, c = nullptr;
        // Chain a → b → c: b reads a, and only c is queued, reading b. Return codes are ignored
        // here; a broken chain shows up in the launch counts.
        kelContextCreateImageFilter(context, 49, &a);
        kelContextCreateImageFilter(context, 49, &b);
        kelContextCreateImageFilter(context, 49, &c);
        kelImageFilterSetParameterImage(a, "srcBuffer", in);
        kelImageFilterSetParameterImage(a, "dstBuffer", out);
        kelImageFilterSetParameterImage(b, "srcBuffer", (kel_image)a);
        kelImageFilterSetParameterImage(b, "dstBuffer", out);
        kel_command_queue queue = nullptr;
        kelContextCreateCommandQueue(context, &queue);
        kelCommandQueueAttachImageFilter(queue, c, (kel_image)b, out);
        // Each marker separates the log of one execution, so launches are counted per run.
        std::printf("EXECUTE\n");
        if (kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr) != KEL_SUCCESS)
            return 2;
        std::printf("EXECUTE\n");
        return kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr) == KEL_SUCCESS ? 0 : 3;
    });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    size_t first = result.out.find("EXECUTE\n");
    // Starting at first + 1 finds the second marker rather than the first one again.
    size_t second = result.out.find("EXECUTE\n", first + 1);
    ASSERT_NE(second, std::string::npos);
    auto launches = [](const std::string& text) {
        size_t count = 0;
        for (size_t at = text.find("Launching kernel"); at != std::string::npos; at = text.find("Launching kernel", at + 1))
            ++count;
        return count;
    };
    // The three-filter chain must launch exactly once both on the execution that builds it and on
    // the repeat.
    EXPECT_EQ(launches(result.out.substr(first, second - first)), 1u);
    EXPECT_EQ(launches(result.out.substr(second)), 1u);
}

} // namespace

namespace {

// Images rebound after the attach check are checked again before the filter
// runs, so a smaller input is never read past its end.
TEST_F(FilterRun, ReboundImagesAreCheckedBeforeRunning)
{
    kel_image in = image(4, KEL_COMPONENT_TYPE_FLOAT32), out = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image small = makeImage(context, 8, 8, 4, KEL_COMPONENT_TYPE_FLOAT32);
    owned.insert(owned.begin(), small);
    kel_image_filter f = filter(49);
    ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, f, in, out), KEL_SUCCESS);
    // The attach check passed with full-size images; srcBuffer is then rebound to an 8x8 image, so
    // only the check made at execution time can catch the mismatch.
    ASSERT_EQ(kelImageFilterSetParameterImage(f, "srcBuffer", small), KEL_SUCCESS);
    char message[160];
    std::snprintf(message, sizeof(message),
                  "Images bound to filter 0x%llx do not fit it (input 8x8, output %ux%u)", kel::address(f), W, H);
    EXPECT_KEL_ERROR(kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr), KEL_ERROR_INVALID_IMAGE,
                     message);
}

} // namespace
