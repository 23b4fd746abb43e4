// The OpenCL device on the machine's run time (PoCL on the CPU here), the
// device count, the host placeholder device and the device factory.
#include "device/Device.h"
#include "device/PlatformQuery.h"

#include "device_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using device_test::makeDevice;
using device_test::makeDeviceCL;

// Reads one cl_ulong device parameter; it is 0 if the query fails, because value starts at 0.
cl_ulong deviceULong(cl_device_id device, cl_device_info param)
{
    cl_ulong value = 0;
    EXPECT_EQ(nexo::cl().clGetDeviceInfo(device, param, sizeof(value), &value, nullptr), CL_SUCCESS);
    return value;
}

std::string deviceString(cl_device_id device, cl_device_info param)
{
    // Zero-filled, so the string is terminated even if nothing is written.
    char text[1024] = {};
    nexo::deviceInfoString(device, param, text, sizeof(text));
    return text;
}

class DeviceOpenCL : public ::testing::Test {
protected:
    void SetUp() override
    {
        // initDeviceType accepts OpenCL; the factory test shows it refuses the host type.
        ASSERT_TRUE(nexo::initDeviceType(nexo::DEVICE_TYPE_OPENCL));
        device = makeDeviceCL();
        ASSERT_TRUE(device && device->isValid());
    }
    std::unique_ptr<nexo::DeviceCL, void (*)(nexo::Device*)> device{nullptr, nexo::deleteDevice};
};

TEST_F(DeviceOpenCL, WithoutAGpuTheDeviceCountFallsBackToOtherDevices)
{
    // This machine has no OpenCL GPU: the GPU count uses the other devices.
    const int32_t count = nexo::getDeviceCount(nexo::DEVICE_TYPE_OPENCL, 0, 0xFFFFFFFFull);
    // A vendor mask of all bits accepts every platform.
    EXPECT_GE(count, 1);
    EXPECT_EQ(count, nexo::getDeviceCount(nexo::DEVICE_TYPE_OPENCL, 1, 0xFFFFFFFFull));
    // No platform of a listed vendor here: masking them out leaves nothing.
    EXPECT_EQ(nexo::getDeviceCount(nexo::DEVICE_TYPE_OPENCL, 0, 1 | 2 | 4 | 8), 0);
    // The host device always counts as one.
    EXPECT_EQ(nexo::getDeviceCount(nexo::DEVICE_TYPE_HOST, 0, 0), 1);
}

TEST_F(DeviceOpenCL, ReadsItsNamesLimitsAndVendor)
{
    EXPECT_EQ(device->type, uint32_t(nexo::DEVICE_TYPE_OPENCL));
    EXPECT_EQ(device->getNativeContext(), static_cast<void*>(device->m_context));
    EXPECT_NE(device->m_commandQueue, nullptr);
    EXPECT_NE(device->m_platform, nullptr);
    EXPECT_FALSE(device->sharedContext);

    char name[128];
    device->getDeviceName(name);
    EXPECT_GT(std::strlen(name), 0u);
    // The name reported has no leading space, and it matches the deviceName the device keeps.
    EXPECT_NE(name[0], ' ');
    EXPECT_STREQ(device->deviceName, name);
    EXPECT_EQ(std::string(device->driverVersion), deviceString(device->m_device, CL_DRIVER_VERSION));
    EXPECT_FALSE(std::string(device->driverVersion).empty());

    device->getVendorName(name);
    EXPECT_EQ(std::string(name), deviceString(device->m_device, CL_DEVICE_VENDOR));
    // The vendor code is derived from the vendor string.
    EXPECT_EQ(device->vendor, nexo::vendorCode(name));
    device->getVersionString(name);
    EXPECT_EQ(std::string(name).rfind("OpenCL ", 0), 0u) << name;
    device->getBoardName(name); // PoCL has no board-name query: empty
    EXPECT_STREQ(name, "");

    EXPECT_EQ(device->maxAllocSize, deviceULong(device->m_device, CL_DEVICE_MAX_MEM_ALLOC_SIZE));
    EXPECT_EQ(device->getMaxAllocationSize(), device->maxAllocSize);
    EXPECT_EQ(device->totalMemory, deviceULong(device->m_device, CL_DEVICE_GLOBAL_MEM_SIZE));
    EXPECT_EQ(device->getTotalMemory(), device->totalMemory);
    // The total must exceed the reserve, or the budget would grant nothing (see the memory budget
    // cases).
    EXPECT_GT(device->totalMemory, nexo::kMemoryReserve);

    size_t sizes[3] = {};
    ASSERT_EQ(nexo::cl().clGetDeviceInfo(device->m_device, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(sizes), sizes,
                                         nullptr),
              CL_SUCCESS);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(device->maxWorkItemSizes[i], sizes[i]);
}

TEST_F(DeviceOpenCL, CapabilitiesFollowTheExtensionString)
{
    const std::string extensions = deviceString(device->m_device, CL_DEVICE_EXTENSIONS);
    EXPECT_FALSE(device->hasCapability(nexo::CAP_FP16)); // PoCL on the CPU has no cl_khr_fp16
    EXPECT_EQ(device->hasCapability(nexo::CAP_FP64), extensions.find("cl_khr_fp64") != std::string::npos);
    EXPECT_FALSE(device->hasCapability(nexo::CAP_MEDIA_OPS));
    EXPECT_FALSE(device->hasCapability(nexo::CAP_MEDIA_OPS2));
    // An unlisted capability value reports false.
    EXPECT_FALSE(device->hasCapability(4));
}

TEST_F(DeviceOpenCL, AnIndexPastTheListSelectsTheLastDevice)
{
    const int32_t count = nexo::getDeviceCount(nexo::DEVICE_TYPE_OPENCL, 0, 0xFFFFFFFFull);
    nexo::DeviceConfig last;
    // count - 1 is the last device; count + 7 is past the list.
    last.deviceIndex = count - 1;
    nexo::DeviceConfig past;
    past.deviceIndex = count + 7;
    auto a = makeDeviceCL(last);
    auto b = makeDeviceCL(past);
    ASSERT_TRUE(a->isValid() && b->isValid());
    EXPECT_EQ(a->m_device, b->m_device);
    // Both indices reach the same cl_device_id, but each device object builds its own context.
    EXPECT_NE(a->m_context, b->m_context); // every device has its own context
}

TEST_F(DeviceOpenCL, NoEligibleVendorLeavesADeviceWithoutContext)
{
    nexo::DeviceConfig config;
    // The mask rules out the platform present here. The device object exists but is invalid, has
    // no queue, and returns no kernel; waiting and flushing without a queue do nothing.
    config.vendorMask = 8; // Apple only
    auto other = makeDeviceCL(config);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->isValid());
    EXPECT_EQ(other->m_commandQueue, nullptr);
    EXPECT_EQ(other->getKernel("p", "k", nullptr, nullptr, 0, nullptr, 0, true), nullptr);
    other->waitForCompletion(); // harmless without a queue
    other->flush();
}

TEST_F(DeviceOpenCL, CallerPropertiesMakeASharedContextAndBadOnesFallBack)
{
    // Caller properties end with 0.
    const cl_context_properties good[] = {CL_CONTEXT_INTEROP_USER_SYNC, CL_FALSE, 0};
    nexo::DeviceConfig config;
    config.properties = good;
    // A list OpenCL accepts produces a context marked as shared.
    auto shared = makeDeviceCL(config);
    ASSERT_TRUE(shared->isValid());
    EXPECT_TRUE(shared->sharedContext);
    // The platform was appended to the caller's list.
    cl_context_properties props[8] = {};
    size_t size = 0;
    ASSERT_EQ(nexo::cl().clGetContextInfo(shared->m_context, CL_CONTEXT_PROPERTIES, sizeof(props), props, &size),
              CL_SUCCESS);
    // Five entries: the caller's pair, the appended CL_CONTEXT_PLATFORM pair and the terminating
    // 0.
    ASSERT_EQ(size, 5 * sizeof(cl_context_properties));
    EXPECT_EQ(props[0], cl_context_properties(CL_CONTEXT_INTEROP_USER_SYNC));
    EXPECT_EQ(props[2], cl_context_properties(CL_CONTEXT_PLATFORM));
    EXPECT_EQ(props[3], reinterpret_cast<cl_context_properties>(shared->m_platform));

    // An unrecognised property makes the caller's list unusable. The device still ends up valid,
    // with a context of its own that is not marked shared.
    const cl_context_properties bad[] = {0x7fff, 1, 0};
    config.properties = bad;
    auto fallback = makeDeviceCL(config);
    EXPECT_TRUE(fallback->isValid());
    EXPECT_FALSE(fallback->sharedContext);
}

TEST_F(DeviceOpenCL, BuildNotificationIsTakenFromTheConfiguration)
{
    device_test::BuildCounter counter;
    // The callback and its user pointer are copied from the configuration; the fixture's default
    // device has no callback.
    auto notified = makeDeviceCL(counter.config());
    EXPECT_EQ(notified->buildNotify, &device_test::BuildCounter::notify);
    EXPECT_EQ(notified->buildNotifyUser, &counter);
    EXPECT_EQ(device->buildNotify, nullptr);
}

TEST_F(DeviceOpenCL, ReleaseDropsTheContextAndIsSafeToRepeat)
{
    // Release drops the context, the queue and the kernel table; a second release finds nothing to
    // drop.
    device->release();
    EXPECT_FALSE(device->isValid());
    EXPECT_EQ(device->m_commandQueue, nullptr);
    EXPECT_EQ(device->m_kernels, nullptr);
    device->release();
}

TEST_F(DeviceOpenCL, EventsWithoutAPendingEventCountAsComplete)
{
    // A null SyncObject, a default one, or one whose slot is empty all count as complete. Waiting
    // on them returns at once, and their duration is 0.
    nexo::SyncObject none;
    EXPECT_TRUE(device->isEventComplete(nullptr));
    EXPECT_TRUE(device->isEventComplete(&none));
    cl_event slot = nullptr;
    nexo::SyncObject empty{device.get(), &slot};
    EXPECT_TRUE(device->isEventComplete(&empty));
    device->waitForEvent(&empty);
    EXPECT_EQ(device->getEventDuration(&empty), 0u);
}

TEST(DeviceHost, IsAPlaceholderWithFixedCapabilities)
{
    auto host = makeDevice(nexo::DEVICE_TYPE_HOST);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->type, uint32_t(nexo::DEVICE_TYPE_HOST));
    EXPECT_FALSE(host->isValid());
    EXPECT_EQ(host->getNativeContext(), nullptr);
    EXPECT_TRUE(host->hasCapability(nexo::CAP_FP16));
    EXPECT_TRUE(host->hasCapability(nexo::CAP_FP64));
    EXPECT_FALSE(host->hasCapability(nexo::CAP_MEDIA_OPS));
    EXPECT_FALSE(host->hasCapability(nexo::CAP_MEDIA_OPS2));
    EXPECT_FALSE(host->hasCapability(4));
    // The host device reports all bits set for both the largest allocation and event durations,
    // and no global memory.
    EXPECT_EQ(host->getMaxAllocationSize(), ~0ull);
    EXPECT_EQ(host->getEventDuration(nullptr), ~0ull);
    EXPECT_TRUE(host->isEventComplete(nullptr));
    EXPECT_EQ(host->queryGlobalMemorySize(), 0u);
    EXPECT_EQ(host->getKernel("p", "k", nullptr, nullptr, 0, nullptr, 0, true), nullptr);
    // The "x" shows that getDeviceName overwrites the buffer with an empty string.
    char name[128] = "x";
    host->getDeviceName(name);
    EXPECT_STREQ(name, "");
}

TEST(DeviceFactory, KnowsOnlyOpenCLAndHostDevices)
{
    // Only DEVICE_TYPE_OPENCL initialises. makeDevice gives null for 1, 2 and 4, and deleteDevice
    // accepts null.
    EXPECT_FALSE(nexo::initDeviceType(nexo::DEVICE_TYPE_HOST));
    EXPECT_FALSE(nexo::initDeviceType(2));
    EXPECT_EQ(makeDevice(2), nullptr);
    EXPECT_EQ(makeDevice(4), nullptr);
    EXPECT_EQ(makeDevice(1), nullptr);
    nexo::deleteDevice(nullptr);
}

} // namespace
