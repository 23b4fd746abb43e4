// The kernel launcher: argument binding, two-dimensional launches rounded up
// to whole work groups, and launch events.
#include "device/KernelManager.h"
#include "device/Launcher.h"

#include "device_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const char* const kProgram = R"CL(
__kernel void sizes(__global uint* out, uint tag)
{
    if (get_global_id(0) == 0 && get_global_id(1) == 0) {
        out[0] = get_global_size(0);
        out[1] = get_global_size(1);
        out[2] = get_local_size(0);
        out[3] = get_local_size(1);
        out[4] = tag;
    }
}
__kernel void fill(__write_only image2d_t image, uint value)
{
    int2 p = (int2)(get_global_id(0), get_global_id(1));
    if (p.x < get_image_width(image) && p.y < get_image_height(image))
        write_imageui(image, p, (uint4)(value, p.x, p.y, 255));
}
)CL";

class DeviceLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        nexo::setKernelCacheDir(KELVIO_TEST_CACHE);
        device = device_test::makeDeviceCL();
        ASSERT_TRUE(device && device->isValid());
        // The buffer holds exactly the five cl_uint values that "sizes" writes.
        out.allocate(device.get(), 5 * sizeof(cl_uint));
        ASSERT_FALSE(out.isNull());
    }

    nexo::Kernel* kernel(const char* name)
    {
        // Both kernels come from the one source in kProgram, requested under the same program name
        // and options, so "sizes" and "fill" are built together.
        nexo::Kernel* k = device->getKernel("device_launch_test", name, "-D LAUNCH_TEST", &kProgram, 1, nullptr, 0, true);
        EXPECT_TRUE(k && k->kernel);
        return k;
    }

    // Launches "sizes" and returns what it saw: global x, y, local x, y, tag.
    std::vector<cl_uint> launchSizes(uint64_t width, uint64_t height, uint32_t lx, uint32_t ly)
    {
        // Arguments are bound in kernel order: setBuffers takes index 0 (out) and setArg takes the
        // next one (tag), which matches sizes(out, tag).
        nexo::Launcher launcher(device.get(), kernel("sizes"));
        nexo::BufferArgument arg{&out, 0};
        EXPECT_EQ(launcher.setBuffers(&arg, 1), CL_SUCCESS);
        // A recognisable tag shows that the value argument reached the kernel, not just the
        // buffer.
        const cl_uint tag = 0xC0FFEE;
        EXPECT_EQ(launcher.setArg(&tag, sizeof(tag)), CL_SUCCESS);
        EXPECT_EQ(launcher.launch2D(width, height, lx, ly), CL_SUCCESS);
        std::vector<cl_uint> seen(5, 0);
        // CL_TRUE makes the read blocking, so seen holds the kernel's values when the call
        // returns.
        EXPECT_EQ(nexo::cl().clEnqueueReadBuffer(device->m_commandQueue, out.clMem(), CL_TRUE, 0,
                                                 seen.size() * sizeof(cl_uint), seen.data(), 0, nullptr, nullptr),
                  CL_SUCCESS);
        return seen;
    }

    // Starts empty; SetUp fills it, and deleteDevice destroys the device when the fixture ends.
    std::unique_ptr<nexo::DeviceCL, void (*)(nexo::Device*)> device{nullptr, nexo::deleteDevice};
    nexo::Buffer<char> out;
};

// The requested range and local size, followed by the global and local sizes the kernel is
// expected to report.
struct LaunchCase {
    uint64_t width, height;
    uint32_t localX, localY;
    cl_uint globalX, globalY, usedLocalX, usedLocalY;
};

class DeviceLaunchSizes : public DeviceLaunch, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(DeviceLaunchSizes, RoundsTheRangeUpToWholeGroups)
{
    const LaunchCase& c = GetParam();
    std::vector<cl_uint> seen = launchSizes(c.width, c.height, c.localX, c.localY);
    EXPECT_EQ(seen[0], c.globalX);
    EXPECT_EQ(seen[1], c.globalY);
    EXPECT_EQ(seen[2], c.usedLocalX);
    EXPECT_EQ(seen[3], c.usedLocalY);
    EXPECT_EQ(seen[4], 0xC0FFEEu);
}

// Worked cases: 1000 in groups of 16 is 63 groups, so 1008. 1024 divides evenly and stays 1024. A
// 0x0 range still launches one 16x16 group. 17x5 with 8x4 rounds to 24x8. A local size of 0 is
// used as 1, so 3x3 stays 3x3.
INSTANTIATE_TEST_SUITE_P(Ranges, DeviceLaunchSizes,
                         ::testing::Values(LaunchCase{1000, 1, 16, 1, 1008, 1, 16, 1},
                                           LaunchCase{1024, 1, 16, 1, 1024, 1, 16, 1},
                                           LaunchCase{0, 0, 16, 16, 16, 16, 16, 16},
                                           LaunchCase{17, 5, 8, 4, 24, 8, 8, 4},
                                           LaunchCase{3, 3, 0, 0, 3, 3, 1, 1}));

TEST_F(DeviceLaunch, LocalSizeIsLimitedToTheDeviceWorkItemSizes)
{
    // Lowering the device's limits clamps the requested 16x16 groups to 8x2. The range then rounds
    // to those groups: 1000 is 125 groups of 8 and stays 1000, while 5 rounds up to 6 in groups of
    // 2.
    device->maxWorkItemSizes[0] = 8;
    device->maxWorkItemSizes[1] = 2;
    std::vector<cl_uint> seen = launchSizes(1000, 5, 16, 16);
    EXPECT_EQ(seen[0], 1000u);
    EXPECT_EQ(seen[1], 6u);
    EXPECT_EQ(seen[2], 8u);
    EXPECT_EQ(seen[3], 2u);
}

TEST_F(DeviceLaunch, RecordsEveryArgumentItBinds)
{
    nexo::Launcher launcher(device.get(), kernel("sizes"));
    nexo::BufferArgument arg{&out, 11};
    launcher.setBuffers(&arg, 1);
    const cl_uint tag = 42;
    launcher.setArg(&tag, sizeof(tag));
    // nextArgument counts the indices handed out so far, and arguments keeps one record per
    // binding, with its kind, object and value.
    EXPECT_EQ(launcher.nextArgument, 2u);
    ASSERT_EQ(launcher.arguments.size(), 2u);
    EXPECT_EQ(launcher.arguments[0].kind, nexo::LaunchArgument::BUFFER);
    EXPECT_EQ(launcher.arguments[0].object, &out);
    EXPECT_EQ(launcher.arguments[1].kind, nexo::LaunchArgument::VALUE);
    EXPECT_EQ(launcher.arguments[1].size, 4u);
    EXPECT_EQ(launcher.arguments[1].value, 42u);
    // An index past the kernel's arguments is reported, and still consumed.
    EXPECT_EQ(launcher.setArg(&tag, sizeof(tag)), CL_INVALID_ARG_INDEX);
    EXPECT_EQ(launcher.nextArgument, 3u);
}

TEST_F(DeviceLaunch, TexturesAreBoundAsImages)
{
    nexo::Texture texture(device.get());
    // Format code 3 is four-channel 8-bit, as the format table in the memory tests shows.
    ASSERT_TRUE(texture.create(5, 3, 3));
    nexo::Launcher launcher(device.get(), kernel("fill"));
    nexo::TextureArgument arg{&texture, 0};
    ASSERT_EQ(launcher.setTextures(&arg, 1), CL_SUCCESS);
    const cl_uint value = 77;
    ASSERT_EQ(launcher.setArg(&value, sizeof(value)), CL_SUCCESS);
    EXPECT_EQ(launcher.arguments[0].kind, nexo::LaunchArgument::TEXTURE);
    // The 5x3 range rounds up to 8x4 with 4x4 groups; the bounds check in "fill" keeps the extra
    // work items from writing outside the image.
    ASSERT_EQ(launcher.launch2D(5, 3, 4, 4), CL_SUCCESS);

    // Four bytes per pixel (RGBA, 8 bits each); a row pitch of 0 in the read below means the rows
    // are packed, 5 pixels each.
    std::vector<uint8_t> pixels(5 * 3 * 4, 0);
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {5, 3, 1};
    ASSERT_EQ(nexo::cl().clEnqueueReadImage(device->m_commandQueue, texture.clMem(), CL_TRUE, origin, region, 0, 0,
                                            pixels.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const uint8_t* p = &pixels[(y * 5 + x) * 4];
            EXPECT_EQ(p[0], 77);
            // Channels 1 and 2 carry each pixel's own x and y, which proves every pixel was
            // written by the right work item; the 255 in channel 3 is not checked.
            EXPECT_EQ(p[1], x);
            EXPECT_EQ(p[2], y);
        }
}

// Returns the event's current reference count, or 0 if the query fails, because count starts at 0.
cl_uint references(cl_event event)
{
    cl_uint count = 0;
    nexo::cl().clGetEventInfo(event, CL_EVENT_REFERENCE_COUNT, sizeof(count), &count, nullptr);
    return count;
}

TEST_F(DeviceLaunch, ALaunchEventIsStoredAndObserved)
{
    cl_event slot = nullptr;
    // The launch stores its event in slot through this SyncObject.
    nexo::SyncObject sync{device.get(), &slot};
    nexo::Launcher launcher(device.get(), kernel("sizes"));
    nexo::BufferArgument arg{&out, 0};
    launcher.setBuffers(&arg, 1);
    const cl_uint tag = 1;
    launcher.setArg(&tag, sizeof(tag));

    ASSERT_EQ(launcher.launch2D(64, 1, 16, 1, &sync), CL_SUCCESS);
    ASSERT_NE(slot, nullptr);
    // Waiting on the event also empties the slot.
    device->waitForEvent(&sync);
    EXPECT_EQ(slot, nullptr);

    // A pending event in the slot is released and replaced by the launch's.
    cl_int status = CL_SUCCESS;
    cl_event pending = nexo::cl().clCreateUserEvent(device->m_context, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    nexo::cl().clRetainEvent(pending); // the test's own reference
    slot = pending;
    // There are two references: one held through the slot and the test's own.
    ASSERT_EQ(references(pending), 2u);
    ASSERT_EQ(launcher.launch2D(64, 1, 16, 1, &sync), CL_SUCCESS);
    EXPECT_NE(slot, nullptr);
    EXPECT_NE(slot, pending);
    // The count dropping to 1 shows that the launch released the slot's reference before storing
    // its own event.
    EXPECT_EQ(references(pending), 1u);
    // Completes the user event and drops the test's reference, so the event can be freed.
    nexo::cl().clSetUserEventStatus(pending, CL_COMPLETE);
    nexo::cl().clReleaseEvent(pending);

    device->waitForCompletion();
    EXPECT_EQ(device->getEventDuration(&sync), 0u); // the queue does not profile
    EXPECT_TRUE(device->isEventComplete(&sync));
    EXPECT_EQ(slot, nullptr);
}

TEST_F(DeviceLaunch, NothingIsLaunchedWithoutAKernelOrOnTheHostDevice)
{
    // A default Kernel has no OpenCL kernel, so the launch is refused with CL_INVALID_KERNEL. On
    // the host device it is refused with CL_INVALID_DEVICE, even with a real kernel built on the
    // OpenCL device.
    nexo::Kernel empty;
    nexo::Launcher noKernel(device.get(), &empty);
    EXPECT_EQ(noKernel.launch2D(4, 4, 4, 4), CL_INVALID_KERNEL);
    auto host = device_test::makeDevice(nexo::DEVICE_TYPE_HOST);
    nexo::Launcher onHost(host.get(), kernel("sizes"));
    EXPECT_EQ(onHost.launch2D(4, 4, 4, 4), CL_INVALID_DEVICE);
}

} // namespace
