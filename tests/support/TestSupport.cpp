// Shared test helpers.
#include "TestSupport.h"

#include "Exception.h"
#include "device/OpenCLLoader.h"

namespace kelvio_test {

CallResult captureCall(const std::function<kel_int()>& call)
{
    testing::internal::CaptureStderr();
    kel_int status = call();
    // The stderr text is captured only around `call`, and is returned with its status.
    return {status, testing::internal::GetCapturedStderr()};
}

std::string errorMessage(const std::string& errText)
{
    const std::string prefix = "[ERROR@KEL]: ";
    size_t start = errText.find(prefix);
    // With no ERROR line the result is empty, so an expected message of "" matches a call that
    // wrote nothing.
    if (start == std::string::npos)
        return std::string();
    start += prefix.size();
    size_t end = errText.find(" at file", start);
    // Without " at file", everything after the prefix is returned, including any trailing newline.
    return errText.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void expectThrow(const std::function<void()>& call, kel_int code, const std::string& message)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const kel::Exception& e) {
        EXPECT_EQ(e.code, code) << e.message;
        EXPECT_EQ(e.message, message);
    }
}

CallerOpenCL::CallerOpenCL(bool profiling)
{
    EXPECT_EQ(nexo::loadOpenCL(), 0);
    const auto& cl = nexo::cl();
    cl_platform_id platform = nullptr;
    // Takes the first platform, and then the first device of any type on it.
    EXPECT_EQ(cl.clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    cl_device_id clDevice = nullptr;
    EXPECT_EQ(cl.clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &clDevice, nullptr), CL_SUCCESS);
    cl_int status = 0;
    cl_context clContext = cl.clCreateContext(nullptr, 1, &clDevice, nullptr, nullptr, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    cl_command_queue clQueue =
        cl.clCreateCommandQueue(clContext, clDevice, profiling ? CL_QUEUE_PROFILING_ENABLE : 0, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    // The objects are stored as void*, and the destructor casts them back.
    context = clContext, device = clDevice, queue = clQueue;
}

CallerOpenCL::~CallerOpenCL()
{
    // Each object is released only if it was created, the queue before its context.
    if (queue)
        nexo::cl().clReleaseCommandQueue(static_cast<cl_command_queue>(queue));
    if (context)
        nexo::cl().clReleaseContext(static_cast<cl_context>(context));
}

void ContextTest::SetUp()
{
    ASSERT_EQ(kelCreateContext(KEL_API_VERSION, KEL_BACKEND_API_OPENCL, 0, KELVIO_TEST_CACHE, &context),
              KEL_SUCCESS);
}

void ContextTest::TearDown()
{
    // Stays null when SetUp failed, so there is nothing to delete.
    if (context) {
        EXPECT_EQ(kelObjectDelete(context), KEL_SUCCESS);
    }
}

} // namespace kelvio_test
