// Device memory: the allocation budget (memory less a 256 MiB reserve), the
// largest-allocation rule with its host-backed exact case, accounting per
// device and category, wrapped memory, host-device buffers and textures.
#include "device/Buffer.h"
#include "device/Texture.h"

#include "device_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint64_t MiB = 1024 * 1024;

class DeviceMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = device_test::makeDeviceCL();
        ASSERT_TRUE(device && device->isValid());
    }
    // Shrinks the device as seen by the budget: total memory and largest allocation.
    void limit(uint64_t total, uint64_t maxAlloc)
    {
        // Only these two fields change, and the budget checks below depend on them; the OpenCL
        // device itself is untouched.
        device->totalMemory = total;
        device->maxAllocSize = maxAlloc;
    }
    // Reads the creation flags of the buffer's cl_mem, so tests can see how it was allocated.
    cl_mem_flags flags(const nexo::BufferBase& b)
    {
        cl_mem_flags f = 0;
        EXPECT_EQ(nexo::cl().clGetMemObjectInfo(b.clMem(), CL_MEM_FLAGS, sizeof(f), &f, nullptr), CL_SUCCESS);
        return f;
    }
    std::unique_ptr<nexo::DeviceCL, void (*)(nexo::Device*)> device{nullptr, nexo::deleteDevice};
};

struct BudgetCase {
    const char* name;
    uint64_t total;
    uint64_t maxAlloc;
    // 0 skips the first allocation.
    uint64_t alreadyUsed; // allocated first (must succeed)
    uint64_t request;
    bool granted;
};

class DeviceMemoryBudget : public DeviceMemory, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(DeviceMemoryBudget, GrantsOnlyWhatLeavesTheReserve)
{
    const BudgetCase& c = GetParam();
    limit(c.total, c.maxAlloc);
    nexo::Buffer<char> first;
    if (c.alreadyUsed) {
        ASSERT_TRUE(first.allocate(device.get(), c.alreadyUsed));
    }
    // The constructor allocates at once. A refused request leaves the buffer null and unowned and
    // adds nothing to used memory.
    nexo::Buffer<char> second(device.get(), c.request);
    EXPECT_EQ(!second.isNull(), c.granted);
    EXPECT_EQ(second.owned, c.granted);
    EXPECT_EQ(device->getUsedMemory(), c.alreadyUsed + (c.granted ? c.request : 0));
}

// Worked budgets: 260 MiB total less the 256 MiB reserve leaves 4 MiB, so 4 MiB is granted and one
// byte more is refused. With 3 MiB already used, 1 MiB still fits but 1 MiB + 1 does not. A 128
// MiB device is below the reserve and refuses even 1 byte. A 2 MiB largest allocation refuses 2
// MiB + 1 even on 1 GiB. Zero bytes yields a null buffer.
INSTANTIATE_TEST_SUITE_P(
    Requests, DeviceMemoryBudget,
    ::testing::Values(
        BudgetCase{"FitsBelowTheReserve", 256 * MiB + 4 * MiB, 64 * MiB, 0, 4 * MiB, true},
        BudgetCase{"OneByteIntoTheReserve", 256 * MiB + 4 * MiB, 64 * MiB, 0, 4 * MiB + 1, false},
        BudgetCase{"UsedMemoryCounts", 256 * MiB + 4 * MiB, 64 * MiB, 3 * MiB, MiB, true},
        BudgetCase{"UsedMemoryCountsOneByteOver", 256 * MiB + 4 * MiB, 64 * MiB, 3 * MiB, MiB + 1, false},
        BudgetCase{"DeviceSmallerThanTheReserve", 128 * MiB, 64 * MiB, 0, 1, false},
        BudgetCase{"OverTheLargestAllocation", 1024 * MiB, 2 * MiB, 0, 2 * MiB + 1, false},
        BudgetCase{"ZeroBytesAllocateNothing", 1024 * MiB, 2 * MiB, 0, 0, false}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceMemory, ExactlyTheLargestAllocationIsBackedByAHostBlock)
{
    // Keeps the real total and lowers only the largest allocation, to 2 MiB.
    limit(device->totalMemory, 2 * MiB);

    // A request of exactly the largest allocation gets a host block in hostCopy. The cl_mem is
    // created over that block with CL_MEM_USE_HOST_PTR, and the CL_MEM_HOST_PTR query confirms it.
    nexo::Buffer<char> exact(device.get(), 2 * MiB);
    ASSERT_FALSE(exact.isNull());
    ASSERT_NE(exact.hostCopy, nullptr);
    EXPECT_TRUE(flags(exact) & CL_MEM_USE_HOST_PTR);
    void* hostPtr = nullptr;
    ASSERT_EQ(nexo::cl().clGetMemObjectInfo(exact.clMem(), CL_MEM_HOST_PTR, sizeof(hostPtr), &hostPtr, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(hostPtr, exact.hostCopy);

    // One byte less is an ordinary device allocation with no host block.
    nexo::Buffer<char> below(device.get(), 2 * MiB - 1);
    ASSERT_FALSE(below.isNull());
    EXPECT_EQ(below.hostCopy, nullptr);
    EXPECT_FALSE(flags(below) & CL_MEM_USE_HOST_PTR);

    nexo::Buffer<char> above(device.get(), 2 * MiB + 1);
    EXPECT_TRUE(above.isNull());
    EXPECT_EQ(above.hostCopy, nullptr);
    // 2 MiB + (2 MiB - 1): the refused buffer adds nothing.
    EXPECT_EQ(device->getUsedMemory(), 4 * MiB - 1);
}

TEST_F(DeviceMemory, AccountsUsedPeakAndCategoryUntilRelease)
{
    {
        // The third argument is the category: a is counted under 0 and b under 7.
        nexo::Buffer<char> a(device.get(), 3 * MiB, 0);
        nexo::Buffer<char> b(device.get(), 5 * MiB, 7);
        ASSERT_FALSE(a.isNull() || b.isNull());
        EXPECT_EQ(device->getUsedMemory(), 8 * MiB);
        EXPECT_EQ(device->getAllocatedMemory(), 8 * MiB);
        EXPECT_EQ(device->getPeakMemory(), 8 * MiB);
        EXPECT_EQ(device->categoryUsage[0], 3 * MiB);
        EXPECT_EQ(device->categoryUsage[7], 5 * MiB);

        // Release returns the bytes to both the total and the category, while the peak keeps its
        // high mark.
        b.release();
        EXPECT_TRUE(b.isNull());
        EXPECT_FALSE(b.owned);
        EXPECT_EQ(device->getUsedMemory(), 3 * MiB);
        EXPECT_EQ(device->categoryUsage[7], 0u);
        EXPECT_EQ(device->getPeakMemory(), 8 * MiB);
        // The buffer is already null, so nothing is subtracted twice.
        b.release(); // a second release counts nothing

        // Growing a buffer frees what it held first.
        ASSERT_TRUE(a.allocate(4 * MiB));
        EXPECT_EQ(device->getUsedMemory(), 4 * MiB);
        EXPECT_EQ(device->getPeakMemory(), 8 * MiB);
    }
    // The buffers' destructors at the end of the scope released everything, and only the peak
    // remains.
    EXPECT_EQ(device->getUsedMemory(), 0u);
    EXPECT_EQ(device->categoryUsage[0], 0u);
    EXPECT_EQ(device->getPeakMemory(), 8 * MiB);
}

TEST_F(DeviceMemory, BuffersHoldDataOnTheDevice)
{
    nexo::Buffer<char> buffer(device.get(), 4096);
    ASSERT_FALSE(buffer.isNull());
    std::vector<char> in(4096), out(4096, 0);
    // char(i * 7) gives a varying pattern, so a wrong offset or a partial copy would show up.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = char(i * 7);
    // Blocking write then blocking read: a round trip through the device memory.
    ASSERT_EQ(nexo::cl().clEnqueueWriteBuffer(device->m_commandQueue, buffer.clMem(), CL_TRUE, 0, in.size(),
                                              in.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    ASSERT_EQ(nexo::cl().clEnqueueReadBuffer(device->m_commandQueue, buffer.clMem(), CL_TRUE, 0, out.size(),
                                             out.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(in, out);
}

TEST_F(DeviceMemory, WrappedMemoryIsNeitherCountedNorReleased)
{
    cl_int status = CL_SUCCESS;
    // Created directly through OpenCL, so the test holds the only reference.
    cl_mem mem = nexo::cl().clCreateBuffer(device->m_context, CL_MEM_READ_WRITE, 1000, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    {
        nexo::Buffer<char> wrapped(device.get());
        // wrap takes the cl_mem and its size without owning it, so none of it is counted.
        wrapped.wrap(mem, 1000);
        EXPECT_EQ(wrapped.clMem(), mem);
        EXPECT_EQ(wrapped.size, 1000u);
        EXPECT_FALSE(wrapped.owned);
        EXPECT_EQ(device->getUsedMemory(), 0u);
    }
    cl_uint references = 0;
    ASSERT_EQ(nexo::cl().clGetMemObjectInfo(mem, CL_MEM_REFERENCE_COUNT, sizeof(references), &references, nullptr),
              CL_SUCCESS);
    // Still one reference after the wrapper is destroyed, so its destructor did not release the
    // memory; the test releases it itself.
    EXPECT_EQ(references, 1u);
    EXPECT_EQ(device->getUsedMemory(), 0u);
    nexo::cl().clReleaseMemObject(mem);
}

TEST(DeviceHostMemory, BuffersAreHostBlocksCountedUntilFreed)
{
    auto host = device_test::makeDevice(nexo::DEVICE_TYPE_HOST);
    {
        // On the host device a buffer is a plain host block, reachable through hostData and
        // counted under category 2.
        nexo::Buffer<char> buffer(host.get(), 1000, 2);
        ASSERT_FALSE(buffer.isNull());
        EXPECT_TRUE(buffer.owned);
        std::memset(buffer.hostData(), 0x5a, 1000);
        EXPECT_EQ(buffer.hostData()[999], 0x5a);
        EXPECT_EQ(host->getUsedMemory(), 1000u);
        EXPECT_EQ(host->categoryUsage[2], 1000u);
    }
    EXPECT_EQ(host->getUsedMemory(), 0u);
    EXPECT_EQ(host->categoryUsage[2], 0u);
    // The peak keeps the 1000 bytes after the buffer is freed.
    EXPECT_EQ(host->getPeakMemory(), 1000u);
}

struct FormatCase {
    uint32_t code;
    bool supported;
    cl_channel_order order;
    cl_channel_type type;
    uint32_t pixelBytes;
};

class DeviceTextureFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DeviceTextureFormat, MapsToTheOpenCLImageFormat)
{
    const FormatCase& c = GetParam();
    cl_image_format f{};
    // textureImageFormat reports whether a code maps to an OpenCL format. texturePixelBytes is
    // defined even for unmapped codes (6 gives 6, 10 gives 12) and gives 0 past the table (12).
    ASSERT_EQ(nexo::textureImageFormat(c.code, &f), c.supported);
    if (c.supported) {
        EXPECT_EQ(f.image_channel_order, c.order);
        EXPECT_EQ(f.image_channel_data_type, c.type);
    }
    EXPECT_EQ(nexo::texturePixelBytes(c.code), c.pixelBytes);
}

// Codes 0-3, 4-7 and 8-11 are 1, 2, 3 and 4 channels of 8-bit, half and float data. Pixel bytes
// are channels times channel size, for example 10: 3 × 4 = 12. Only the 8-bit three-channel code
// maps to CL_RGB.
INSTANTIATE_TEST_SUITE_P(
    Codes, DeviceTextureFormat,
    ::testing::Values(FormatCase{0, true, CL_R, CL_UNSIGNED_INT8, 1}, FormatCase{1, true, CL_RA, CL_UNSIGNED_INT8, 2},
                      FormatCase{2, true, CL_RGB, CL_UNSIGNED_INT8, 3}, FormatCase{3, true, CL_RGBA, CL_UNSIGNED_INT8, 4},
                      FormatCase{4, true, CL_R, CL_HALF_FLOAT, 2}, FormatCase{5, true, CL_RA, CL_HALF_FLOAT, 4},
                      FormatCase{6, false, 0, 0, 6}, FormatCase{7, true, CL_RGBA, CL_HALF_FLOAT, 8},
                      FormatCase{8, true, CL_R, CL_FLOAT, 4}, FormatCase{9, true, CL_RA, CL_FLOAT, 8},
                      FormatCase{10, false, 0, 0, 12}, FormatCase{11, true, CL_RGBA, CL_FLOAT, 16},
                      FormatCase{12, false, 0, 0, 0}));

// Standard two-call query, count first and then the list, for 2D images with these flags; it
// reports whether the run time offers the wanted order and type.
bool runTimeSupports(nexo::DeviceCL& device, const cl_image_format& wanted)
{
    cl_uint n = 0;
    nexo::cl().clGetSupportedImageFormats(device.m_context, CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR,
                                          CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &n);
    std::vector<cl_image_format> formats(n);
    nexo::cl().clGetSupportedImageFormats(device.m_context, CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR,
                                          CL_MEM_OBJECT_IMAGE2D, n, formats.data(), nullptr);
    for (const cl_image_format& f : formats)
        if (f.image_channel_order == wanted.image_channel_order &&
            f.image_channel_data_type == wanted.image_channel_data_type)
            return true;
    return false;
}

TEST_F(DeviceMemory, TexturesAreCreatedInTheirFormatAndCounted)
{
    int created = 0;
    for (uint32_t code = 0; code < nexo::kTextureFormatCount; ++code) {
        SCOPED_TRACE(code);
        nexo::Texture texture(device.get());
        // Every format code is tried on 8x4 textures; this texture's bytes are expected under
        // category 1.
        const bool ok = texture.create(8, 4, code, 1);
        cl_image_format wanted{};
        // An unmapped format, or one the run time lacks, must make create fail without counting
        // anything.
        if (!nexo::textureImageFormat(code, &wanted) || !runTimeSupports(*device, wanted)) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(texture.isNull());
            EXPECT_EQ(device->getUsedMemory(), 0u);
            continue;
        }
        ASSERT_TRUE(ok);
        ++created;
        // For example, code 3: 8 × 4 × 4 = 128 bytes.
        const uint64_t bytes = 8 * 4 * uint64_t(nexo::texturePixelBytes(code));
        EXPECT_EQ(texture.size, bytes);
        EXPECT_EQ(texture.width, 8u);
        EXPECT_EQ(texture.height, 4u);
        EXPECT_EQ(texture.format, code);
        EXPECT_EQ(device->getUsedMemory(), bytes);
        EXPECT_EQ(device->categoryUsage[1], bytes);
        // The image really has the mapped order and data type.
        cl_image_format actual{};
        ASSERT_EQ(nexo::cl().clGetImageInfo(texture.clMem(), CL_IMAGE_FORMAT, sizeof(actual), &actual, nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(actual.image_channel_order, wanted.image_channel_order);
        EXPECT_EQ(actual.image_channel_data_type, wanted.image_channel_data_type);
        texture.release();
        EXPECT_EQ(device->getUsedMemory(), 0u);
        EXPECT_EQ(device->categoryUsage[1], 0u);
    }
    // PoCL takes at least the one- and four-channel 8-bit and float images.
    EXPECT_GE(created, 4);
}

TEST_F(DeviceMemory, TexturesObeyTheBudget)
{
    // Leaves a budget of exactly 1024 bytes above the reserve.
    limit(256 * MiB + 1024, device->maxAllocSize);
    nexo::Texture fits(device.get());
    // 16 × 16 × 4 = 1024 bytes uses the whole budget, so even the 1-byte texture after it is
    // refused.
    EXPECT_TRUE(fits.create(16, 16, 3)); // 1024 bytes
    nexo::Texture over(device.get());
    EXPECT_FALSE(over.create(1, 1, 0));
    EXPECT_TRUE(over.isNull());
    EXPECT_EQ(device->getUsedMemory(), 1024u);
}

TEST(DeviceHostMemory, TexturesNeedAnOpenCLDevice)
{
    auto host = device_test::makeDevice(nexo::DEVICE_TYPE_HOST);
    nexo::Texture texture(host.get());
    // On the host device texture creation always fails and leaves the texture null.
    EXPECT_FALSE(texture.create(4, 4, 3));
    EXPECT_TRUE(texture.isNull());
}

} // namespace
