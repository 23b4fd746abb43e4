// Device counting, context creation in its variants, device information and
// the kernel directories.
#include "Context.h"
#include "Image.h"
#include "Isolated.h"
#include "Kelvio_cl.h"
#include "Kelvio_directx12.h"
#include "Kelvio_gl.h"
#include "Kelvio_metal.h"
#include "TestSupport.h"
#include "device/OpenCLLoader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using kelvio_test::ContextTest;

namespace {

// Returns the kernels source path as a string. EXPECT_EQ is used rather than ASSERT_EQ because
// gtest's ASSERT macros only work in functions returning void. A failed query is therefore
// recorded, and the buffer is still turned into a string.
std::string kernelsDir(kel_context context)
{
    char buffer[512];
    size_t size = 0;
    EXPECT_EQ(kelContextGetInfo(context, KEL_CONTEXT_INFO_KERNELS_SOURCE_PATH, sizeof(buffer), buffer, &size),
              KEL_SUCCESS);
    return std::string(buffer);
}

// mkdtemp rewrites the six trailing X characters in place, so the template must be a writable
// array. The resulting path is copied into the returned string before the array goes out of scope.
std::string makeTempDir()
{
    char path[] = "/tmp/kelvio-dir-XXXXXX";
    return ::mkdtemp(path);
}

} // namespace

TEST(DeviceCount, OpenClOffersDevicesOtherBackEndsNone)
{
    // The OpenCL back end must report at least one device. Every other back-end id, including the
    // out-of-range 77, must still succeed and report zero devices.
    kel_uint count = 0;
    EXPECT_EQ(kelGetDeviceCount(KEL_BACKEND_API_OPENCL, &count), KEL_SUCCESS);
    EXPECT_GE(count, 1u) << "this machine has an OpenCL run time with at least one device";
    for (kel_uint backend : {1u, 2u, 3u, 77u}) {
        // Presetting 99 proves that the call writes zero for an unknown back end, rather than
        // leaving the old value in place.
        count = 99;
        EXPECT_EQ(kelGetDeviceCount(backend, &count), KEL_SUCCESS);
        EXPECT_EQ(count, 0u) << backend;
    }
}

TEST(CreateContext, ChecksVersionOutputAndDeviceIndexInThatOrder)
{
    kel_context context = nullptr;
    // The version is checked before anything else, so a zero version fails even though out_context
    // is null.
    EXPECT_KEL_ERROR(kelCreateContext(0, 0, 0, nullptr, nullptr), KEL_ERROR_INVALID_API_VERSION,
                     "KEL_ERROR_INVALID_API_VERSION");
    EXPECT_KEL_ERROR(kelCreateContext(KEL_API_VERSION, 0, 0, nullptr, nullptr), KEL_ERROR_INVALID_PARAMETER,
                     "Argument out_context is null");
    // Back end 1 has no devices, so even index 0 fails, and the message reports a total of 0.
    EXPECT_KEL_ERROR(kelCreateContext(KEL_API_VERSION, 1, 0, nullptr, &context), KEL_ERROR_INVALID_CONTEXT,
                     "Device 0 not available (total number of devices 0)");
    kel_uint count = 0;
    // The device count of back end 0 is the first index that is out of range. Both -1 and an index
    // equal to the count must fail.
    ASSERT_EQ(kelGetDeviceCount(0, &count), KEL_SUCCESS);
    EXPECT_EQ(kelCreateContext(KEL_API_VERSION, 0, -1, nullptr, &context), KEL_ERROR_INVALID_CONTEXT);
    char expected[128];
    // The message names the rejected index and the total. With 2 devices, index 2 reads "Device 2
    // not available (total number of devices 2)".
    std::snprintf(expected, sizeof(expected), "Device %u not available (total number of devices %u)", count, count);
    EXPECT_KEL_ERROR(kelCreateContext(KEL_API_VERSION, 0, kel_int(count), nullptr, &context),
                     KEL_ERROR_INVALID_CONTEXT, expected);
    // None of the failed calls may write to the output handle.
    EXPECT_EQ(context, nullptr);
}

TEST(CreateContext, OtherPlatformsAreRejectedWithoutLookingAtArguments)
{
    struct Case {
        kel_int status;
        const char* message;
    };
    kel_image_desc desc = {};
    // Every interop entry point returns KEL_ERROR_UNSUPPORTED on this OS, even with null or zero
    // arguments, so the platform check comes before any argument check. The calls run while the
    // array is built; each message only labels a failing status.
    std::pair<kel_int, const char*> results[] = {
        {kelCreateContextFromMetalContext(0, nullptr, nullptr, nullptr, nullptr),
         "Metal interop not supported under current OS"},
        {kelCreateContextFromDirectX12Context(0, nullptr, nullptr, nullptr, nullptr),
         "DirectX12 interop not supported under current OS"},
        {kelCreateOpenCLContextSharedWithDirectX11(0, nullptr, nullptr, nullptr),
         "DirectX11/OpenCL interop requires DirectX12 enabled"},
        {kelContextCreateImageFromMetalMemory(nullptr, &desc, nullptr, 0, nullptr),
         "Metal interop not supported under current OS"},
        {kelContextCreateImageFromDirectX12Memory(nullptr, nullptr, nullptr, 0, nullptr),
         "DirectX12 interop not supported under current OS"},
        {kelContextCreateImageFromDirectX11Buffer(nullptr, nullptr, nullptr, 0, nullptr),
         "DirectX11/DirectX12 interop not supported under current OS"},
        {kelContextCreateImageFromDirectX11Texture(nullptr, nullptr, nullptr, 0, nullptr),
         "DirectX11/DirectX12 interop not supported under current OS"},
    };
    for (const auto& result : results)
        EXPECT_EQ(result.first, KEL_ERROR_UNSUPPORTED) << result.second;
    // Two of the calls are repeated through EXPECT_KEL_ERROR so that their message text is also
    // checked, which the loop above does not do.
    EXPECT_KEL_ERROR(kelCreateContextFromMetalContext(0, nullptr, nullptr, nullptr, nullptr), KEL_ERROR_UNSUPPORTED,
                     "Metal interop not supported under current OS");
    EXPECT_KEL_ERROR(kelContextCreateImageFromDirectX11Texture(nullptr, nullptr, nullptr, 0, nullptr),
                     KEL_ERROR_UNSUPPORTED, "DirectX11/DirectX12 interop not supported under current OS");
}

TEST_F(ContextTest, DeviceInfoGivesNameAndVendor)
{
    char name[128], vendor[128];
    // The name pointer is checked before the vendor pointer, and each null pointer is reported by
    // its argument name.
    EXPECT_KEL_ERROR(kelContextGetDeviceInfo(context, nullptr, vendor), KEL_ERROR_INVALID_PARAMETER,
                     "Argument name is null");
    EXPECT_KEL_ERROR(kelContextGetDeviceInfo(context, name, nullptr), KEL_ERROR_INVALID_PARAMETER,
                     "Argument vendor is null");
    ASSERT_EQ(kelContextGetDeviceInfo(context, name, vendor), KEL_SUCCESS);
    // A successful query must give a non-empty name with no leading space, and a non-empty vendor.
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_NE(name[0], ' ');
    EXPECT_GT(std::strlen(vendor), 0u);
}

TEST(ContextPaths, NullCachePathMeansKernelsCacheAndSmallBuffersGetOnlyTheSize)
{
    kel_context context = nullptr;
    // The context is created with a null cache path, which makes the cache path read back as
    // "kernelsCache".
    ASSERT_EQ(kelCreateContext(KEL_API_VERSION, 0, 0, nullptr, &context), KEL_SUCCESS);
    char data[64] = "untouched";
    size_t size = 0;
    // A capacity of 1 is too small, so only the needed size is reported and the buffer is left
    // unchanged. The size is 13: the 12 characters of "kernelsCache" plus the terminator.
    EXPECT_EQ(kelContextGetInfo(context, KEL_CONTEXT_INFO_KERNELS_CACHE_PATH, 1, data, &size), KEL_SUCCESS);
    EXPECT_EQ(size, 13u);
    EXPECT_STREQ(data, "untouched");
    // A capacity of zero also succeeds.
    EXPECT_EQ(kelContextGetInfo(context, KEL_CONTEXT_INFO_KERNELS_CACHE_PATH, 0, data, &size), KEL_SUCCESS);
    EXPECT_EQ(kelContextGetInfo(context, KEL_CONTEXT_INFO_KERNELS_CACHE_PATH, sizeof(data), data, &size),
              KEL_SUCCESS);
    EXPECT_STREQ(data, "kernelsCache");
    EXPECT_EQ(kelObjectDelete(context), KEL_SUCCESS);
}

TEST_F(ContextTest, InfoKeysAndPointerChecks)
{
    char data[64];
    size_t size = 0;
    // Info key 1 passes the key check, so only the pointer checks fail here. data is checked
    // before size_ret.
    EXPECT_KEL_ERROR(kelContextGetInfo(context, 1, sizeof(data), nullptr, &size), KEL_ERROR_INVALID_PARAMETER,
                     "Argument data is null");
    EXPECT_KEL_ERROR(kelContextGetInfo(context, 1, sizeof(data), data, nullptr), KEL_ERROR_INVALID_PARAMETER,
                     "Argument size_ret is null");
    // Key 3 is rejected by both get and set, and the message carries the rejected value.
    EXPECT_KEL_ERROR(kelContextGetInfo(context, 3, sizeof(data), data, &size), KEL_ERROR_INVALID_PARAMETER_TYPE,
                     "Unexpected value of context_info: 3");
    EXPECT_KEL_ERROR(kelContextSetInfo(context, 3, nullptr), KEL_ERROR_INVALID_PARAMETER_TYPE,
                     "Unexpected value of context_info: 3");
    // A null context is reported before the key or the value is looked at.
    EXPECT_KEL_ERROR(kelContextSetInfo(nullptr, 1, nullptr), KEL_ERROR_INVALID_CONTEXT, "KEL_ERROR_INVALID_CONTEXT");
}

TEST_F(ContextTest, KernelDirectoriesAreCheckedAndNormalised)
{
    // The default source directory is the relative path "../src/kernels/opencl/".
    ASSERT_EQ(kernelsDir(context), "../src/kernels/opencl/");
    std::string dir = makeTempDir();
    // A directory is stored with exactly one trailing slash, whether or not the caller gave one.
    EXPECT_EQ(kelSetKernelsDir(context, dir.c_str()), KEL_SUCCESS);
    EXPECT_EQ(kernelsDir(context), dir + "/");
    EXPECT_EQ(kelSetKernelsDir(context, (dir + "/").c_str()), KEL_SUCCESS);
    EXPECT_EQ(kernelsDir(context), dir + "/");

    std::string file = dir + "/plain";
    // Opening with "w" creates an empty regular file, which is then passed where a directory is
    // expected.
    std::fclose(std::fopen(file.c_str(), "w"));
    // An existing path that is not a directory gives INVALID_PARAMETER. A path that does not exist
    // gives IO_ERROR, with the path in the message.
    EXPECT_KEL_ERROR(kelSetKernelsDir(context, file.c_str()), KEL_ERROR_INVALID_PARAMETER,
                     "KEL_ERROR_INVALID_PARAMETER");
    EXPECT_KEL_ERROR(kelSetKernelsDir(context, (dir + "/missing").c_str()), KEL_ERROR_IO_ERROR,
                     "Directory not found: " + dir + "/missing");
    EXPECT_EQ(kernelsDir(context), dir + "/") << "a failed set keeps the previous directory";

    // The cache path set through kelContextSetInfo is normalised the same way, gaining a trailing
    // slash.
    EXPECT_EQ(kelContextSetInfo(context, KEL_CONTEXT_INFO_KERNELS_CACHE_PATH, dir.c_str()), KEL_SUCCESS);
    char data[512];
    size_t size = 0;
    ASSERT_EQ(kelContextGetInfo(context, KEL_CONTEXT_INFO_KERNELS_CACHE_PATH, sizeof(data), data, &size), KEL_SUCCESS);
    EXPECT_EQ(std::string(data), dir + "/");

    // Passing null restores the default source directory.
    EXPECT_EQ(kelSetKernelsDir(context, nullptr), KEL_SUCCESS);
    EXPECT_EQ(kernelsDir(context), "../src/kernels/opencl/");
    // The file is removed first, because rmdir only removes an empty directory.
    std::remove(file.c_str());
    ::rmdir(dir.c_str());
}

TEST_F(ContextTest, GetKernelsDirTakesItsCapacityFromTheBuffersContents)
{
    // kelGetKernelsDir takes no capacity argument; it derives the capacity from the buffer's
    // current string length plus one. "abc" gives 4, which is below the 23 bytes needed for
    // "../src/kernels/opencl/" and its terminator, so only the size is written.
    char small[8] = "abc"; // capacity 4: too small, only the size is reported
    size_t size = 0;
    EXPECT_EQ(kelGetKernelsDir(context, small, &size), KEL_SUCCESS);
    EXPECT_EQ(size, std::strlen("../src/kernels/opencl/") + 1);
    EXPECT_STREQ(small, "abc");
    // 63 'x' characters plus the terminator copied by memcpy give a capacity of 64, which is
    // enough for the 23-byte path.
    std::string filled(63, 'x');
    char big[64];
    std::memcpy(big, filled.c_str(), 64);
    EXPECT_EQ(kelGetKernelsDir(context, big, &size), KEL_SUCCESS);
    EXPECT_STREQ(big, "../src/kernels/opencl/");
}

TEST(ContextPaths, EnvironmentKernelsPathWins)
{
    std::string dir = makeTempDir();
    // runIsolated runs the lambda with KEL_KERNELS_PATH set and captures its exit code, stdout and
    // stderr. The exit codes 1, 2 and 3 tell which step failed.
    auto result = kelvio_test::runIsolated({{"KEL_KERNELS_PATH", "/opt/kelvio-kernels"}}, [&] {
        kel_context context = nullptr;
        if (kelCreateContext(KEL_API_VERSION, 0, 0, KELVIO_TEST_CACHE, &context) != KEL_SUCCESS)
            return 1;
        // The directory set explicitly exists and is accepted, yet the path from the environment
        // is the one reported, with a trailing slash added.
        if (kelSetKernelsDir(context, dir.c_str()) != KEL_SUCCESS)
            return 2;
        std::printf("%s", kernelsDir(context).c_str());
        return kelObjectDelete(context) == KEL_SUCCESS ? 0 : 3;
    });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "/opt/kelvio-kernels/");
    ::rmdir(dir.c_str());
}

// A context over the caller's OpenCL objects holds one reference on the caller's
// context and queue for its lifetime.
TEST(ContextFromOpenCL, HoldsAndReleasesTheCallersReferences)
{
    // CallerOpenCL supplies untyped handles, which are cast to the OpenCL types the loader's
    // functions take.
    kelvio_test::CallerOpenCL caller;
    const auto& cl = nexo::cl();
    cl_context clContext = static_cast<cl_context>(caller.context);
    cl_device_id device = static_cast<cl_device_id>(caller.device);
    cl_command_queue queue = static_cast<cl_command_queue>(caller.queue);
    // Reads the current reference counts of the caller's context and queue. The query statuses are
    // ignored, so a failed query shows up as a count of 0.
    auto refs = [&] {
        cl_uint contextRefs = 0, queueRefs = 0;
        cl.clGetContextInfo(clContext, CL_CONTEXT_REFERENCE_COUNT, sizeof(contextRefs), &contextRefs, nullptr);
        cl.clGetCommandQueueInfo(queue, CL_QUEUE_REFERENCE_COUNT, sizeof(queueRefs), &queueRefs, nullptr);
        return std::make_pair(contextRefs, queueRefs);
    };
    auto before = refs();

    kel_context context = nullptr;
    // The null checks run in the order context, device, queue, out_context. API version 1 is
    // rejected with its own status.
    EXPECT_KEL_ERROR(kelCreateContextFromOpenClContext(KEL_API_VERSION, nullptr, device, queue, nullptr, &context),
                     KEL_ERROR_INVALID_PARAMETER, "Argument context is null");
    EXPECT_KEL_ERROR(kelCreateContextFromOpenClContext(KEL_API_VERSION, clContext, nullptr, queue, nullptr, &context),
                     KEL_ERROR_INVALID_PARAMETER, "Argument device is null");
    EXPECT_KEL_ERROR(kelCreateContextFromOpenClContext(KEL_API_VERSION, clContext, device, nullptr, nullptr, &context),
                     KEL_ERROR_INVALID_PARAMETER, "Argument queue is null");
    EXPECT_KEL_ERROR(kelCreateContextFromOpenClContext(KEL_API_VERSION, clContext, device, queue, nullptr, nullptr),
                     KEL_ERROR_INVALID_PARAMETER, "Argument out_context is null");
    EXPECT_EQ(kelCreateContextFromOpenClContext(1, clContext, device, queue, nullptr, &context),
              KEL_ERROR_INVALID_API_VERSION);

    // A successful creation must add exactly one reference to the context and one to the queue.
    ASSERT_EQ(kelCreateContextFromOpenClContext(KEL_API_VERSION, clContext, device, queue, KELVIO_TEST_CACHE, &context),
              KEL_SUCCESS);
    auto held = refs();
    EXPECT_EQ(held.first, before.first + 1);
    EXPECT_EQ(held.second, before.second + 1);
    auto* object = reinterpret_cast<kel::Context*>(context);
    // A context built from caller objects reports -1 as its device index, and its native context
    // is the caller's own.
    EXPECT_EQ(object->deviceId(), -1);
    EXPECT_EQ(object->device()->getNativeContext(), clContext);

    // An image made on this context lives in the caller's OpenCL context.
    kel_image_desc desc = {8, 8, 1, 0, 0, 1, KEL_COMPONENT_TYPE_FLOAT32};
    // 64 floats fill the 8 by 8 single-component FLOAT32 image.
    std::vector<float> pixels(64, 0.25f);
    kel_image image = nullptr;
    ASSERT_EQ(kelContextCreateImage(context, &desc, pixels.data(), &image), KEL_SUCCESS);
    cl_mem mem = reinterpret_cast<kel::Image*>(image)->clMem();
    cl_context memContext = nullptr;
    // The memory object is asked which OpenCL context owns it.
    cl.clGetMemObjectInfo(mem, CL_MEM_CONTEXT, sizeof(memContext), &memContext, nullptr);
    EXPECT_EQ(memContext, clContext);
    EXPECT_EQ(kelObjectDelete(image), KEL_SUCCESS);

    EXPECT_EQ(kelObjectDelete(context), KEL_SUCCESS);
    cl.clFinish(queue); // commands still in flight hold references of their own
    // After the delete and the finish, both counts must be back to their values from before
    // creation.
    auto after = refs();
    EXPECT_EQ(after.first, before.first);
    EXPECT_EQ(after.second, before.second);
}
