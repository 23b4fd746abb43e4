// Shared test helpers.
#include "TestSupport.h"

namespace kelvio_test {

CallResult captureCall(const std::function<kel_int()>& call)
{
    testing::internal::CaptureStderr();
    kel_int status = call();
    return {status, testing::internal::GetCapturedStderr()};
}

std::string errorMessage(const std::string& errText)
{
    const std::string prefix = "[ERROR@KEL]: ";
    size_t start = errText.find(prefix);
    if (start == std::string::npos)
        return std::string();
    start += prefix.size();
    size_t end = errText.find(" at file", start);
    return errText.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void ContextTest::SetUp()
{
    ASSERT_EQ(kelCreateContext(KEL_API_VERSION, KEL_BACKEND_API_OPENCL, 0, KELVIO_TEST_CACHE, &context),
              KEL_SUCCESS);
}

void ContextTest::TearDown()
{
    if (context) {
        EXPECT_EQ(kelObjectDelete(context), KEL_SUCCESS);
    }
}

} // namespace kelvio_test
