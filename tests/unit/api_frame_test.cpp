// The exported-function frame: status names, handle validation across the
// object kinds, object deletion, and the conversion of failures to statuses.
#include "ApiFrame.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

using kelvio_test::captureCall;
using kelvio_test::errorMessage;

// Each known code maps to its own name through both lookups; the gaps in the range (-4, -5, -7,
// -14), the value one below the lowest code (-25) and a positive value all come back as
// "UNKNOWN_ERROR". The description lookup must return exactly the same text as the name.
TEST(StatusCodes, NamesEveryCodeAndRejectsTheRest)
{
    struct Case {
        kel_int code;
        const char* name;
    } cases[] = {
        {0, "KEL_SUCCESS"}, {-1, "KEL_ERROR_COMPUTE_API_NOT_SUPPORTED"}, {-2, "KEL_ERROR_OUT_OF_SYSTEM_MEMORY"},
        {-3, "KEL_ERROR_OUT_OF_VIDEO_MEMORY"}, {-6, "KEL_ERROR_INVALID_IMAGE"},
        {-8, "KEL_ERROR_UNSUPPORTED_IMAGE_FORMAT"}, {-9, "KEL_ERROR_INVALID_GL_TEXTURE"},
        {-10, "KEL_ERROR_INVALID_CL_IMAGE"}, {-11, "KEL_ERROR_INVALID_OBJECT"}, {-12, "KEL_ERROR_INVALID_PARAMETER"},
        {-13, "KEL_ERROR_INVALID_TAG"}, {-15, "KEL_ERROR_INVALID_CONTEXT"}, {-16, "KEL_ERROR_INVALID_QUEUE"},
        {-17, "KEL_ERROR_INVALID_FILTER"}, {-18, "KEL_ERROR_INVALID_FILTER_ARGUMENT_NAME"},
        {-19, "KEL_ERROR_UNIMPLEMENTED"}, {-20, "KEL_ERROR_INVALID_API_VERSION"}, {-21, "KEL_ERROR_INTERNAL_ERROR"},
        {-22, "KEL_ERROR_IO_ERROR"}, {-23, "KEL_ERROR_INVALID_PARAMETER_TYPE"}, {-24, "KEL_ERROR_UNSUPPORTED"},
        {-4, "UNKNOWN_ERROR"}, {-5, "UNKNOWN_ERROR"}, {-7, "UNKNOWN_ERROR"}, {-14, "UNKNOWN_ERROR"},
        {-25, "UNKNOWN_ERROR"}, {1, "UNKNOWN_ERROR"},
    };
    for (const Case& c : cases) {
        // The code is streamed into the failure output so that a mismatch names the case that
        // failed.
        EXPECT_STREQ(kelGetErrorCodeString(c.code), c.name) << c.code;
        EXPECT_STREQ(kelGetErrorCodeDescription(c.code), c.name) << c.code;
    }
}

TEST(ObjectDelete, RejectsNullAndUnknownObjects)
{
    // A null handle is rejected before any lookup, with a message naming the argument. A non-null
    // pointer that was never registered fails with a different message.
    EXPECT_KEL_ERROR(kelObjectDelete(nullptr), KEL_ERROR_INVALID_PARAMETER, "Argument obj is null");
    int notAnObject = 0;
    EXPECT_KEL_ERROR(kelObjectDelete(&notAnObject), KEL_ERROR_INVALID_PARAMETER, "Object not found");
}

TEST(ObjectDelete, SecondDeleteOfTheSameHandleFails)
{
    kel_context context = nullptr;
    ASSERT_EQ(kelCreateContext(KEL_API_VERSION, 0, 0, KELVIO_TEST_CACHE, &context), KEL_SUCCESS);
    // The count is read after the context is created, so the expected drop of one does not depend
    // on objects left by other tests.
    size_t before = kel::registry::size();
    EXPECT_EQ(kelObjectDelete(context), KEL_SUCCESS);
    EXPECT_EQ(kel::registry::size(), before - 1);
    // The first delete removed the handle from the registry, so the second call finds nothing and
    // reports an invalid parameter instead of releasing the object again.
    EXPECT_KEL_ERROR(kelObjectDelete(context), KEL_ERROR_INVALID_PARAMETER, "Object not found");
}

TEST(ApiFrame, ConvertsStandardExceptionsToInternalError)
{
    // captureCall returns the status together with the logged error text. A std::exception
    // escaping the body becomes an internal error whose logged message is the exception's what()
    // text, followed by " at file " and " line " markers.
    auto result = captureCall([] { return kel::apiCall("test", {}, [] { throw std::bad_alloc(); }); });
    EXPECT_EQ(result.status, KEL_ERROR_INTERNAL_ERROR);
    EXPECT_EQ(errorMessage(result.err), std::bad_alloc().what());
    EXPECT_NE(result.err.find(" at file "), std::string::npos);
    EXPECT_NE(result.err.find(" line "), std::string::npos);

    result = captureCall([] { return kel::apiCall("test", {}, [] { throw 42; }); });
    EXPECT_EQ(result.status, KEL_ERROR_INTERNAL_ERROR);
    EXPECT_EQ(result.err, ""); // anything that is not an exception class is not logged
}

TEST(ApiFrame, ReportsTheRaisingSiteAndCutsLongMessages)
{
    // The formatted message is 21 + 400 = 421 characters, so the logged text must be cut to its
    // first 255.
    std::string longName(400, 'x');
    auto result = captureCall([&] {
        return kel::apiCall("test", {}, [&] { KEL_THROW(KEL_ERROR_IO_ERROR, "Directory not found: %s", longName.c_str()); });
    });
    EXPECT_EQ(result.status, KEL_ERROR_IO_ERROR);
    std::string message = errorMessage(result.err);
    EXPECT_EQ(message.size(), 255u);
    EXPECT_EQ(message, ("Directory not found: " + longName).substr(0, 255));
    // The reported location is this test file, where KEL_THROW expanded, and not the frame that
    // caught the failure.
    EXPECT_NE(result.err.find("api_frame_test.cpp line "), std::string::npos) << result.err;
}

TEST(ApiFrame, NullPointerArgumentsAreNamed)
{
    // The message names the null output argument, deviceCount, so the caller can tell which
    // pointer was missing.
    EXPECT_KEL_ERROR(kelGetDeviceCount(0, nullptr), KEL_ERROR_INVALID_PARAMETER, "Argument deviceCount is null");
}
