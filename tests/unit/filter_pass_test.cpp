// Passes and the filter object below the interface: work sizes, the rebuild
// rule, disabled passes, argument binding of arrays and matrices,
// pre-execution callbacks and the filter's scratch buffers.
#include "Callbacks.h"
#include "Context.h"
#include "Filter.h"
#include "Image.h"
#include "InternalParameter.h"
#include "KernelTexts.h"
#include "Pixels.h"
#include "TestSupport.h"
#include "device/Launcher.h"
#include "device/OpenCLLoader.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelvio_test;

namespace {

// Writes its two float16 arguments as eight float4 pixels of the output.
const char kMatrixProgram[] = R"(
__kernel void WriteMatrices(dstBufferType(dstBuffer), float16 previous, float16 current)
{
    if (get_global_id(0) != 0 || get_global_id(1) != 0)
        return;
    WritePixel(dstBuffer, 0, 0, previous.s0123); WritePixel(dstBuffer, 1, 0, previous.s4567);
    WritePixel(dstBuffer, 2, 0, previous.s89ab); WritePixel(dstBuffer, 3, 0, previous.scdef);
    WritePixel(dstBuffer, 4, 0, current.s0123);  WritePixel(dstBuffer, 5, 0, current.s4567);
    WritePixel(dstBuffer, 6, 0, current.s89ab);  WritePixel(dstBuffer, 7, 0, current.scdef);
}
)";

// Fixture for every test below: SetUp creates filter type 49 and a command queue on the context,
// then casts the handle to kel::Filter so tests can reach its passes, parameters and buffers
// directly.
class FilterPasses : public ContextTest {
protected:
    void SetUp() override
    {
        ContextTest::SetUp();
        ASSERT_EQ(kelContextCreateImageFilter(context, 49, &handle), KEL_SUCCESS);
        ASSERT_EQ(kelContextCreateCommandQueue(context, &queue), KEL_SUCCESS);
        filter = reinterpret_cast<kel::Filter*>(handle);
    }
    void TearDown() override
    {
        EXPECT_EQ(kelObjectDelete(queue), KEL_SUCCESS);
        EXPECT_EQ(kelObjectDelete(handle), KEL_SUCCESS);
        // Images made through image() are owned here and deleted after the queue and the filter.
        for (kel_image image : images)
            EXPECT_EQ(kelObjectDelete(image), KEL_SUCCESS);
        ContextTest::TearDown();
    }
    kel_image image(uint32_t width, uint32_t height)
    {
        // Every image is four-component float32, so one pixel takes 16 bytes in the size checks
        // below.
        images.push_back(makeImage(context, width, height, 4, KEL_COMPONENT_TYPE_FLOAT32));
        return images.back();
    }
    // Attach, run, wait and detach, each asserted. Detaching lets the next call attach another
    // pair of images to the same filter.
    void execute(kel_image in, kel_image out)
    {
        ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, handle, in, out), KEL_SUCCESS);
        ASSERT_EQ(kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr), KEL_SUCCESS);
        ASSERT_EQ(kelSyncronizeQueue(queue), KEL_SUCCESS);
        ASSERT_EQ(kelCommandQueueDetachImageFilter(queue, handle), KEL_SUCCESS);
    }
    // CL_TRUE makes the read blocking on the device's command queue, so the returned bytes hold
    // the finished kernels' writes. The cast assumes the buffer lives on an OpenCL device.
    std::vector<uint8_t> readBuffer(nexo::Buffer<char>* buffer)
    {
        std::vector<uint8_t> bytes(size_t(buffer->size));
        auto* device = static_cast<nexo::DeviceCL*>(buffer->device);
        EXPECT_EQ(nexo::cl().clEnqueueReadBuffer(device->m_commandQueue, buffer->clMem(), CL_TRUE, 0, bytes.size(),
                                                 bytes.data(), 0, nullptr, nullptr),
                  CL_SUCCESS);
        return bytes;
    }

    kel_image_filter handle = nullptr;
    kel::Filter* filter = nullptr;
    kel_command_queue queue = nullptr;
    std::vector<kel_image> images;
};

TEST_F(FilterPasses, WorkSizesFollowScaleRectangleAndDimension)
{
    kel::FilterPass& pass = *filter->firstPass();
    filter->dstBufferSize().setValue(kel::Uint2{1920, 1080});
    // A scale of 0.5 on 1920 x 1080 gives 960 x 540.
    pass.setWorkSize(&filter->dstBufferSize(), 0.5f);
    EXPECT_EQ(pass.workSize(kel::Rect()), std::make_pair(uint64_t(960), uint64_t(540)));
    kel::Rect rect;
    // Rect bounds are inclusive: x 8..15 is 8 wide and y 8..23 is 16 high. A non-empty rect
    // replaces the scaled size.
    rect.x0 = 8, rect.y0 = 8, rect.x1 = 15, rect.y1 = 23;
    EXPECT_EQ(pass.workSize(rect), std::make_pair(uint64_t(8), uint64_t(16)));
    pass.setWorkSize(&filter->dstBufferSize(), 0.0625f);
    EXPECT_EQ(pass.workSize(kel::Rect()), std::make_pair(uint64_t(120), uint64_t(68))) << "1080 / 16 rounds up";

    // This pass's work size is one-dimensional: width * height * scale by 1, here 1920 * 1080 / 4
    // = 518400.
    kel::FilterPass* linear = filter->addPass("ScalarMath", "ScalarMultiplicationKernel", kel::kernelText("ScalarMath"), nullptr, false);
    linear->setWorkSize(&filter->dstBufferSize(), 0.25f);
    EXPECT_EQ(linear->workSize(kel::Rect()), std::make_pair(uint64_t(1920 * 1080 / 4), uint64_t(1)));
    kel::FilterParameter* count = filter->addParameter(new kel::FilterParameter("count", 1000u, ""));
    // A scalar uint parameter also works as the size source, giving count * scale by 1.
    linear->setWorkSize(count, 1.0f);
    EXPECT_EQ(linear->workSize(kel::Rect()), std::make_pair(uint64_t(1000), uint64_t(1)));
}

TEST_F(FilterPasses, DefinesRebuildArgumentsDoNotAndDisabledPassesDoNothing)
{
    kel_image in = image(16, 16), out = image(16, 16);
    kel::FilterPass& pass = *filter->firstPass();
    kel::FilterParameter* define = filter->addParameter(new kel::FilterParameter("unusedDefine", 1u, ""));
    // The define's value comes from the parameter, so changing it changes the compiled program.
    pass.addDefine("UNUSED_DEFINE", define);
    execute(in, out);
    EXPECT_FALSE(pass.needsRebuild());
    ASSERT_EQ(kelImageFilterSetParameter1f(handle, "scalar", 3.0f), KEL_SUCCESS);
    EXPECT_FALSE(pass.needsRebuild()) << "a kernel argument changes without a rebuild";
    define->setValue(2u);
    EXPECT_TRUE(pass.needsRebuild()) << "a define's parameter changes the program";
    // The kernel pointer is kept to prove that the next execution really rebuilt it.
    nexo::Kernel* before = pass.kernel();
    execute(in, out);
    EXPECT_NE(pass.kernel(), before);
    EXPECT_FALSE(pass.needsRebuild());

    // The kernel name does not exist in the program text, so this pass must never be compiled.
    kel::FilterPass* disabled = filter->addPass("ScalarMath", "NoSuchKernel", kel::kernelText("ScalarMath"));
    disabled->setEnabled(false);
    execute(in, out); // would fail with "Kernel compilation failed" if the pass were built
    EXPECT_EQ(disabled->kernel(), nullptr);
}

TEST_F(FilterPasses, ArraysBindOneArgumentPerElement)
{
    // Neither parameter is added to the filter; InternalParameter wraps each one only to bind it.
    kel::FilterParameter weights("weights", kel::FloatArray{{1, 2, 3, 4, 5}}, "");
    kel::FilterParameter gains("gains", kel::UintArray{{7, 8}}, "");
    kel::FilterPass& pass = *filter->firstPass();
    // The launcher needs a built kernel, so one execution has to come first.
    execute(image(8, 8), image(8, 8)); // builds the kernel the launcher binds against
    nexo::Launcher launcher(filter->context()->device(), pass.kernel());
    kel::InternalParameter(&weights).bind(launcher);
    kel::InternalParameter(&gains).bind(launcher);
    // Five floats plus two uints give seven arguments of four bytes each, bound in order.
    ASSERT_EQ(launcher.arguments.size(), 7u);
    EXPECT_EQ(launcher.nextArgument, 7u);
    float second;
    // The argument stores raw bits; memcpy reinterprets them as the second weight, 2.0.
    uint32_t bits = launcher.arguments[1].value;
    std::memcpy(&second, &bits, 4);
    EXPECT_EQ(second, 2.0f);
    EXPECT_EQ(launcher.arguments[6].value, 8u);
    for (const auto& argument : launcher.arguments)
        EXPECT_EQ(argument.size, 4u);
}

TEST_F(FilterPasses, ViewProjectionSwapperBindsThePreviousThenTheCurrentMatrix)
{
    // Without the default passes, WriteMatrices is the only kernel run.
    filter->clearPasses();
    kel::Float16 first, second;
    for (int i = 0; i < 16; ++i)
        first[size_t(i)] = float(i), second[size_t(i)] = float(100 + i);
    kel::FilterParameter* matrix = filter->addParameter(new kel::FilterParameter("viewProjection", first, ""));
    kel::FilterPass* pass = filter->addPass("MatrixTest", "WriteMatrices", kMatrixProgram);
    pass->addArgument(&filter->dstBuffer());
    pass->addBinding(new kel::ViewProjectionSwapper(matrix));
    // An 8 x 1 float RGBA image holds exactly the 32 floats: 16 of the previous matrix, then 16 of
    // the current one.
    kel_image in = image(8, 1), out = image(8, 1);

    auto matrices = [&] {
        std::vector<float> pixels = readImage(out);
        return std::make_pair(std::vector<float>(pixels.begin(), pixels.begin() + 16),
                              std::vector<float>(pixels.begin() + 16, pixels.end()));
    };
    execute(in, out);
    auto run1 = matrices();
    EXPECT_EQ(run1.first, std::vector<float>(first.begin(), first.end())) << "the first run binds the current matrix twice";
    EXPECT_EQ(run1.second, std::vector<float>(first.begin(), first.end()));
    matrix->setValue(second);
    execute(in, out);
    auto run2 = matrices();
    // After the value changes, the previous slot carries the old matrix and the current slot the
    // new one.
    EXPECT_EQ(run2.first, std::vector<float>(first.begin(), first.end()));
    EXPECT_EQ(run2.second, std::vector<float>(second.begin(), second.end()));
}

TEST_F(FilterPasses, ResizeAndRotateCallbacksSizeTheOutputImage)
{
    kel::FilterParameter* size = filter->addParameter(new kel::FilterParameter("outputSize", kel::Uint2{6, 4}, ""));
    kel_image out = image(3, 8);
    auto* outImage = reinterpret_cast<kel::Image*>(out);
    // The callbacks act on whatever object dstBuffer holds, so the output image is placed there by
    // hand.
    filter->dstBuffer().setValue(static_cast<kel::Object*>(outImage));
    kel::ResizeDesc(size, &filter->dstBuffer()).run();
    EXPECT_EQ(outImage->width(), 6u);
    EXPECT_EQ(outImage->height(), 4u);
    // Rotate swaps the parameter's components: 6 x 4 becomes 4 wide by 6 high.
    kel::RotateDesc(size, &filter->dstBuffer()).run();
    EXPECT_EQ(outImage->width(), 4u);
    EXPECT_EQ(outImage->height(), 6u);
    size->setValue(kel::Uint2{10, 10});
    kel::ResizeDesc(size, &filter->dstBuffer()).run();
    // 10 * 10 pixels * 16 bytes = 1600, larger than the 3 x 8 start.
    EXPECT_EQ(outImage->byteSize(), 10u * 10 * 16);
    EXPECT_EQ(outImage->buffer()->size, 10u * 10 * 16) << "a larger image gets new memory";
}

TEST_F(FilterPasses, PrivateBuffersGrowKeepTheirContentsAndAreSizedAfterCallbacks)
{
    kel::FilterParameter* pixels = filter->addParameter(new kel::FilterParameter("pixels", 0u, ""));
    // Buffer 0 is sized by the output pixels times 16: 16 * 16 * 16 = 4096 bytes. Buffer 1 is
    // sized by the pixels parameter times 4: 123 * 4 = 492.
    filter->setPrivateBufferSize(0, &filter->dstBufferSize(), 16.0f);
    filter->setPrivateBufferSize(1, pixels, 4.0f);
    // The callback runs before the buffers are sized, so its value counts in the same run.
    filter->addCallback(new kel::CustomCallback([&] { pixels->setValue(uint32_t(123)); }));

    execute(image(16, 16), image(16, 16));
    EXPECT_EQ(filter->privateBuffer(0)->size, 16u * 16 * 16);
    EXPECT_EQ(filter->privateBuffer(1)->size, 123u * 4);
    std::vector<uint8_t> zeros = readBuffer(filter->privateBuffer(0));
    EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0), long(zeros.size())) << "new buffers are zero-filled";

    uint32_t marker = 0xC0FFEE;
    // The marker goes into the first four bytes of buffer 0. It is read back after a run that does
    // not need a larger buffer.
    filter->setPrivateBufferData(0, sizeof(marker), &marker);
    execute(image(8, 8), image(8, 8));
    EXPECT_EQ(filter->privateBuffer(0)->size, 16u * 16 * 16) << "a smaller image keeps the buffer";
    std::vector<uint8_t> kept = readBuffer(filter->privateBuffer(0));
    uint32_t read;
    std::memcpy(&read, kept.data(), 4);
    EXPECT_EQ(read, marker);

    // 32 * 32 * 16 = 16384 bytes, more than 4096, so buffer 0 grows.
    execute(image(32, 32), image(32, 32));
    EXPECT_EQ(filter->privateBuffer(0)->size, 32u * 32 * 16);
}

TEST_F(FilterPasses, SharedScratchBufferGrowsAndNeverShrinks)
{
    auto* owner = reinterpret_cast<kel::Context*>(context);
    // The scratch buffer belongs to the context, not the filter. It is sized from the source image
    // at 2 bytes per source byte: 16 * 16 * 16 * 2 = 8192.
    filter->setSharedBufferSize(&filter->srcBuffer(), 2.0f);
    execute(image(16, 16), image(16, 16));
    EXPECT_EQ(owner->scratchBuffer().size, 16u * 16 * 16 * 2);
    // An 8 x 8 input needs only 2048 bytes, yet the 8192-byte buffer is kept.
    execute(image(8, 8), image(8, 8));
    EXPECT_EQ(owner->scratchBuffer().size, 16u * 16 * 16 * 2);
}

} // namespace
