// Shared helpers of the test programs: a context on the first device with the
// shared test cache, and the status and error line of a call.
#pragma once

#include "Kelvio.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kelvio_test {

// Status of a call and the text it wrote to standard error.
struct CallResult {
    kel_int status;
    std::string err;
};
CallResult captureCall(const std::function<kel_int()>& call);

// The message of the ERROR line a failing call wrote: the text between the
// line prefix and " at file".
std::string errorMessage(const std::string& errText);

// Runs `call`, expecting a kel::Exception with `code` and `message`.
void expectThrow(const std::function<void()>& call, kel_int code, const std::string& message);

// The caller's own OpenCL objects on the first device: a context and a queue
// (with profiling when asked), released on destruction.
struct CallerOpenCL {
    explicit CallerOpenCL(bool profiling = false);
    ~CallerOpenCL();
    void* context = nullptr; // cl_context
    void* device = nullptr;  // cl_device_id
    void* queue = nullptr;   // cl_command_queue
};

// Expects `call` to fail with `status` and the error message `message`.
#define EXPECT_KEL_ERROR(call, expectedStatus, expectedMessage)                                            \
    do {                                                                                                   \
        auto kelResult_ = ::kelvio_test::captureCall([&] { return (call); });                              \
        EXPECT_EQ(kelResult_.status, (expectedStatus)) << kelResult_.err;                                  \
        EXPECT_EQ(::kelvio_test::errorMessage(kelResult_.err), std::string(expectedMessage))               \
            << kelResult_.err;                                                                             \
    } while (0)

// A context on device 0 whose kernels cache is the test run's shared cache.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    kel_context context = nullptr;
};

} // namespace kelvio_test
