// The OpenCL run-time loader: loading once, missing libraries and entry
// points, and the names of OpenCL status codes.
#include "device/Device.h"
#include "device/OpenCLLoader.h"

#include "Isolated.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(DeviceLoader, LoadsOnceAndResolvesTheEntryPointsTheLibraryCalls)
{
    // loadOpenCL returns 0 on success.
    ASSERT_EQ(nexo::loadOpenCL(), 0);
    EXPECT_TRUE(nexo::isOpenCLLoaded());
    // Already loaded: the list of names is not even tried again.
    const char* const nothing[] = {"libkelvio-no-such-opencl.so"};
    // Loading from a missing library fails with -1 (see the isolated test below), so a 0 here
    // shows that the loaded state short-circuits before any name is opened.
    EXPECT_EQ(nexo::loadOpenCLFrom(nothing, 1), 0);
    EXPECT_EQ(nexo::loadOpenCL(), 0);

    const nexo::OpenCLEntryTable& t = nexo::cl();
    // These 41 entry points are each checked to be resolved in the loaded run time.
    const void* used[] = {
        (void*)t.clGetPlatformIDs,        (void*)t.clGetPlatformInfo,      (void*)t.clGetDeviceIDs,
        (void*)t.clGetDeviceInfo,         (void*)t.clCreateContext,        (void*)t.clRetainContext,
        (void*)t.clReleaseContext,        (void*)t.clGetContextInfo,       (void*)t.clCreateCommandQueue,
        (void*)t.clRetainCommandQueue,    (void*)t.clReleaseCommandQueue,  (void*)t.clCreateBuffer,
        (void*)t.clCreateImage,           (void*)t.clRetainMemObject,      (void*)t.clReleaseMemObject,
        (void*)t.clGetMemObjectInfo,      (void*)t.clGetImageInfo,         (void*)t.clCreateProgramWithSource,
        (void*)t.clCreateProgramWithBinary, (void*)t.clReleaseProgram,     (void*)t.clBuildProgram,
        (void*)t.clGetProgramInfo,        (void*)t.clGetProgramBuildInfo,  (void*)t.clCreateKernel,
        (void*)t.clReleaseKernel,         (void*)t.clSetKernelArg,         (void*)t.clWaitForEvents,
        (void*)t.clGetEventInfo,          (void*)t.clReleaseEvent,         (void*)t.clGetEventProfilingInfo,
        (void*)t.clFlush,                 (void*)t.clFinish,               (void*)t.clEnqueueReadBuffer,
        (void*)t.clEnqueueReadImage,      (void*)t.clEnqueueMapBuffer,     (void*)t.clEnqueueMapImage,
        (void*)t.clEnqueueUnmapMemObject, (void*)t.clEnqueueNDRangeKernel, (void*)t.clCreateFromGLTexture,
        (void*)t.clEnqueueAcquireGLObjects, (void*)t.clEnqueueReleaseGLObjects,
    };
    // Keeps the array length and the loop bound of 41 in step if the list changes.
    ASSERT_EQ(sizeof(used) / sizeof(used[0]), 41u);
    for (size_t i = 0; i < 41; ++i)
        EXPECT_NE(used[i], nullptr) << "entry " << i;

    // The table is complete and in resolution order.
    ASSERT_EQ(nexo::openclEntryPointCount(), 90u);
    // The table is exactly 90 pointers and nothing else, so name index i describes the i-th
    // pointer; index 90 is past the end and has no name.
    ASSERT_EQ(sizeof(nexo::OpenCLEntryTable), 90 * sizeof(void*));
    EXPECT_STREQ(nexo::openclEntryPointName(0), "clGetPlatformIDs");
    EXPECT_STREQ(nexo::openclEntryPointName(41), "clGetKernelInfo");
    EXPECT_STREQ(nexo::openclEntryPointName(89), "clGetGLContextInfoKHR");
    EXPECT_EQ(nexo::openclEntryPointName(90), nullptr);
}

TEST(DeviceLoader, WithoutARunTimeLoadingFailsAndNoDeviceIsOffered)
{
    // The lambda runs isolated from this process, whose run time is already loaded. Each failing
    // step returns its own nonzero code, which appears in exitCode next to the captured output.
    auto result = kelvio_test::runIsolated({}, [] {
        const char* const names[] = {"libkelvio-no-such-opencl.so", "libkelvio-no-such-opencl.so.1"};
        // When none of the names opens, loading returns -1, and the table and loaded flag stay
        // empty.
        if (nexo::loadOpenCLFrom(names, 2) != -1)
            return 1;
        if (nexo::isOpenCLLoaded() || nexo::cl().clGetPlatformIDs)
            return 2;
        if (nexo::getDeviceCount(nexo::DEVICE_TYPE_OPENCL, 0, 0xFFFFFFFFull) != 0)
            return 3;
        // createDevice may still return an object, but it must not be valid; deleteDevice is
        // called either way.
        nexo::Device* device = nexo::createDevice(nexo::DEVICE_TYPE_OPENCL, nexo::DeviceConfig{});
        const bool usable = device && device->isValid();
        nexo::deleteDevice(device);
        return usable ? 4 : 0;
    });
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

TEST(DeviceLoader, AMissingEntryPointStaysNullAndLoadingSucceeds)
{
    // Any shared library opens; none of the OpenCL names resolve in libm.
    auto result = kelvio_test::runIsolated({}, [] {
        // The first name fails to open and the second opens, so loading reports success even
        // though no OpenCL symbol resolves.
        const char* const names[] = {"libkelvio-no-such-opencl.so", "libm.so.6"};
        if (nexo::loadOpenCLFrom(names, 2) != 0)
            return 1;
        if (nexo::cl().clGetPlatformIDs || nexo::cl().clCreateBuffer || nexo::cl().clGetGLContextInfoKHR)
            return 2;
        // With every entry point null, no OpenCL device is counted.
        return nexo::getDeviceCount(nexo::DEVICE_TYPE_OPENCL, 0, 0xFFFFFFFFull) == 0 ? 0 : 3;
    });
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

TEST(DeviceLoader, UnloadClearsTheTableAndALaterLoadOpensAgain)
{
    auto result = kelvio_test::runIsolated({}, [] {
        if (nexo::loadOpenCL() != 0 || !nexo::cl().clGetPlatformIDs)
            return 1;
        // Unloading clears both the loaded flag and the table's pointers.
        nexo::unloadOpenCL();
        if (nexo::isOpenCLLoaded() || nexo::cl().clGetPlatformIDs)
            return 2;
        nexo::unloadOpenCL(); // closing twice is harmless
        // A fresh load fills the table again, and a positive device count shows that the run time
        // works after the reload.
        if (nexo::loadOpenCL() != 0 || !nexo::cl().clGetPlatformIDs)
            return 3;
        return nexo::getDeviceCount(nexo::DEVICE_TYPE_OPENCL, 0, 0xFFFFFFFFull) > 0 ? 0 : 4;
    });
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

struct ErrorNameCase {
    int32_t code;
    const char* name;
};

class DeviceLoaderErrorName : public ::testing::TestWithParam<ErrorNameCase> {};

TEST_P(DeviceLoaderErrorName, NamesTheCode)
{
    EXPECT_STREQ(nexo::openclErrorName(GetParam().code), GetParam().name);
}

// Worked cases: -20 to -29 give an empty string rather than "Unknown OpenCL error". Positive
// codes, codes below -68 and -1000 and -1002 are unknown. -1001 is an extension code with its own
// name.
INSTANTIATE_TEST_SUITE_P(
    Codes, DeviceLoaderErrorName,
    ::testing::Values(ErrorNameCase{0, "CL_SUCCESS"}, ErrorNameCase{-1, "CL_DEVICE_NOT_FOUND"},
                      ErrorNameCase{-11, "CL_BUILD_PROGRAM_FAILURE"},
                      ErrorNameCase{-19, "CL_KERNEL_ARG_INFO_NOT_AVAILABLE"}, ErrorNameCase{-20, ""},
                      ErrorNameCase{-25, ""}, ErrorNameCase{-29, ""}, ErrorNameCase{-30, "CL_INVALID_VALUE"},
                      ErrorNameCase{-48, "CL_INVALID_KERNEL"}, ErrorNameCase{-68, "CL_INVALID_DEVICE_PARTITION_COUNT"},
                      ErrorNameCase{-69, "Unknown OpenCL error"}, ErrorNameCase{1, "Unknown OpenCL error"},
                      ErrorNameCase{-1000, "Unknown OpenCL error"}, ErrorNameCase{-1001, "CL_PLATFORM_NOT_FOUND_KHR"},
                      ErrorNameCase{-1002, "Unknown OpenCL error"}));

TEST(DeviceLoader, EveryDefinedCodeHasItsOwnName)
{
    // 0 to -19 and -30 to -68 are defined: 59 distinct non-empty names.
    std::set<std::string> names;
    // The loop visits 69 codes, 0 down to -68. Removing the 10 undefined ones leaves 59, and the
    // set catches any two codes that share a name.
    for (int32_t code = 0; code >= -68; --code) {
        std::string name = nexo::openclErrorName(code);
        const bool undefined = code <= -20 && code >= -29;
        EXPECT_EQ(name.empty(), undefined) << code;
        // rfind with position 0 tests only whether the name starts with "CL_".
        EXPECT_EQ(name.rfind("CL_", 0) == 0, !undefined) << code;
        if (!undefined)
            names.insert(name);
    }
    EXPECT_EQ(names.size(), 59u);
}

} // namespace
