// The catalogue frame: which type numbers exist, their names and
// descriptions, and the filter and parameter information queries.
#include "Filter.h"
#include "FilterBuilder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using kelvio_test::ContextTest;

// Each number in the list must be refused with KEL_ERROR_UNSUPPORTED and a message naming that
// number, and the output handle must stay null. The list includes 42, which FilterNames shows
// isCatalogueType rejects, and 1000, which lies far above the highest accepted number 78.
TEST_F(ContextTest, NumbersOutsideTheCatalogueAreRejected)
{
    for (kel_uint type : {25u, 42u, 47u, 55u, 61u, 64u, 77u, 79u, 1000u}) {
        kel_image_filter filter = nullptr;
        char message[96];
        // The message is rebuilt for each type with %u, so the exact text including the number is
        // compared. 96 bytes holds the longest case, type 1000.
        std::snprintf(message, sizeof(message), "Filter type %u is either invalid or not implemented", type);
        EXPECT_KEL_ERROR(kelContextCreateImageFilter(context, type, &filter), KEL_ERROR_UNSUPPORTED, message);
        EXPECT_EQ(filter, nullptr);
    }
    kel_image_filter filter = nullptr;
    // Type 49 is a valid type, so these two calls fail only on their arguments. A null out pointer
    // gives INVALID_PARAMETER naming out_effect, and a null context gives INVALID_CONTEXT.
    EXPECT_KEL_ERROR(kelContextCreateImageFilter(context, 49, nullptr), KEL_ERROR_INVALID_PARAMETER,
                     "Argument out_effect is null");
    EXPECT_KEL_ERROR(kelContextCreateImageFilter(nullptr, 49, &filter), KEL_ERROR_INVALID_CONTEXT,
                     "KEL_ERROR_INVALID_CONTEXT");
}

TEST(FilterNames, TableAndUndeclaredTypes)
{
    // Names are compared character for character, so any edit to the name table must be mirrored
    // here. Types 51 and 52 are expected to share one name.
    EXPECT_STREQ(kel::filterTypeName(49), "ScalaraMultiplyFilter");
    EXPECT_STREQ(kel::filterTypeName(4), "GaussianBlurnFilter");
    EXPECT_STREQ(kel::filterTypeName(51), "NDCDepthFilter");
    EXPECT_STREQ(kel::filterTypeName(52), "NDCDepthFilter");
    // The lookups for undeclared numbers run inside stdout capture so whatever they print stays
    // out of the test log; the captured text is discarded.
    testing::internal::CaptureStdout();
    EXPECT_STREQ(kel::filterTypeName(0), "UnknownFilter");
    EXPECT_STREQ(kel::filterTypeName(25), "UnknownFilter");
    testing::internal::GetCapturedStdout();
    // Membership is a range with gaps: the bounds 0 and 78 count but 42 does not. Type 0 is in the
    // catalogue even though its name lookup gives UnknownFilter.
    EXPECT_TRUE(kel::isCatalogueType(0));
    EXPECT_TRUE(kel::isCatalogueType(78));
    EXPECT_FALSE(kel::isCatalogueType(42));
}

// Creates one type 49 filter before each test and deletes it afterwards. The ASSERT in SetUp stops
// the test before its body if creation fails, so the body can rely on filter being valid.
class FilterInfo : public ContextTest {
protected:
    void SetUp() override
    {
        ContextTest::SetUp();
        ASSERT_EQ(kelContextCreateImageFilter(context, 49, &filter), KEL_SUCCESS);
    }
    void TearDown() override
    {
        // Deletion is checked here, so every test in this fixture also verifies that the filter
        // can still be released after its calls.
        EXPECT_EQ(kelObjectDelete(filter), KEL_SUCCESS);
        ContextTest::TearDown();
    }
    kel_image_filter filter = nullptr;
};

TEST_F(FilterInfo, TypeCountAndDescription)
{
    uint8_t data[16] = {};
    size_t size = 0;
    // 3 bytes cannot hold the 4-byte type value, so the call fails. size stays 0, which shows that
    // size_ret is written only on success.
    EXPECT_KEL_ERROR(kelImageFilterGetInfo(filter, KEL_FILTER_INFO_TYPE, 3, data, &size), KEL_ERROR_INVALID_PARAMETER,
                     "Argument size must be at least 4");
    EXPECT_EQ(size, 0u);
    // size reports the 4 bytes actually written, not the 16 offered. The value is copied out with
    // memcpy because data is a byte array.
    ASSERT_EQ(kelImageFilterGetInfo(filter, KEL_FILTER_INFO_TYPE, sizeof(data), data, &size), KEL_SUCCESS);
    EXPECT_EQ(size, 4u);
    kel_uint value = 0;
    std::memcpy(&value, data, 4);
    EXPECT_EQ(value, 49u);
    ASSERT_EQ(kelImageFilterGetInfo(filter, KEL_FILTER_INFO_PARAMETER_COUNT, 4, &value, &size), KEL_SUCCESS);
    EXPECT_EQ(value, 1u);
    const char* description = nullptr;
    // The description comes back as a pointer to the text, not the characters themselves. size is
    // therefore the size of a const char*, 8 on the 64-bit targets this expects.
    ASSERT_EQ(kelImageFilterGetInfo(filter, KEL_FILTER_INFO_DESCRIPTION, sizeof(description), &description, &size),
              KEL_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_STREQ(description, "Calculates multiplation of an image per a scalar.");
    // Info 3 with a large enough buffer gives INVALID_PARAMETER_TYPE, while the same info with
    // size 0 gives "size is zero". So the size is checked before the info value, and null data and
    // null size_ret are each rejected as well.
    EXPECT_KEL_ERROR(kelImageFilterGetInfo(filter, 3, sizeof(data), data, &size), KEL_ERROR_INVALID_PARAMETER_TYPE,
                     "Unexpected value of filter_info: 3");
    EXPECT_KEL_ERROR(kelImageFilterGetInfo(filter, 3, 0, data, &size), KEL_ERROR_INVALID_PARAMETER,
                     "Argument size is zero");
    EXPECT_KEL_ERROR(kelImageFilterGetInfo(filter, 0, 4, nullptr, &size), KEL_ERROR_INVALID_PARAMETER,
                     "Argument data is null");
    EXPECT_KEL_ERROR(kelImageFilterGetInfo(filter, 0, 4, data, nullptr), KEL_ERROR_INVALID_PARAMETER,
                     "Argument size_ret is null");
}

TEST_F(FilterInfo, ParametersByIndex)
{
    const char* text = nullptr;
    size_t size = 0;
    // Text fields of a parameter are returned as pointers, so every request passes 8 bytes.
    ASSERT_EQ(kelParameterGetInfo(filter, 0, KEL_PARAMETER_INFO_NAME, 8, &text, &size), KEL_SUCCESS);
    EXPECT_STREQ(text, "scalar");
    ASSERT_EQ(kelParameterGetInfo(filter, 0, KEL_PARAMETER_INFO_DESCRIPTION, 8, &text, &size), KEL_SUCCESS);
    EXPECT_STREQ(text, "multiplicator parameter");
    // type starts at 99 so that reading 0 proves the call wrote it. 0 is the float kind, the one
    // the parameter tests report as "expected 0" for this scalar.
    kel_uint type = 99;
    ASSERT_EQ(kelParameterGetInfo(filter, 0, KEL_PARAMETER_INFO_TYPE, 4, &type, &size), KEL_SUCCESS);
    EXPECT_EQ(type, 0u);
    ASSERT_EQ(kelImageFilterSetParameter1f(filter, "scalar", 2.5f), KEL_SUCCESS);
    const float* value = nullptr;
    // VALUE yields a pointer to the stored value, so it shows the 2.5 set just before.
    ASSERT_EQ(kelParameterGetInfo(filter, 0, KEL_PARAMETER_INFO_VALUE, 8, &value, &size), KEL_SUCCESS);
    EXPECT_EQ(*value, 2.5f);
    // The index is checked before the info kind: index 1 fails with INVALID_PARAMETER even when
    // the info is the unknown 0x9999. Index 0 with 0x9999 reaches the kind check, whose message
    // prints the value in decimal, 39321.
    EXPECT_KEL_ERROR(kelParameterGetInfo(filter, 1, KEL_PARAMETER_INFO_NAME, 8, &text, &size),
                     KEL_ERROR_INVALID_PARAMETER, "KEL_ERROR_INVALID_PARAMETER");
    EXPECT_KEL_ERROR(kelParameterGetInfo(filter, 1, 0x9999, 8, &text, &size), KEL_ERROR_INVALID_PARAMETER,
                     "KEL_ERROR_INVALID_PARAMETER");
    EXPECT_KEL_ERROR(kelParameterGetInfo(filter, 0, 0x9999, 8, &text, &size), KEL_ERROR_INVALID_PARAMETER_TYPE,
                     "Unexpected value of param_info: 39321");
    // A size of 7 is one byte short of the pointer size 8.
    EXPECT_KEL_ERROR(kelParameterGetInfo(filter, 0, KEL_PARAMETER_INFO_NAME, 7, &text, &size),
                     KEL_ERROR_INVALID_PARAMETER, "Argument size must be at least 8");
}

TEST_F(ContextTest, FilterTypesOfOtherFamiliesSayTheyAreNotAvailableYet)
{
    kel_image_filter filter = nullptr;
    // captureCall keeps both the status and the error text. Type 13 may or may not be built: if it
    // is, the filter is deleted and the test skipped; otherwise it must fail with UNIMPLEMENTED
    // and name LWRDenoiseFilter.
    auto result = kelvio_test::captureCall([&] { return kelContextCreateImageFilter(context, 13, &filter); });
    if (result.status == KEL_SUCCESS) {
        EXPECT_EQ(kelObjectDelete(filter), KEL_SUCCESS);
        GTEST_SKIP() << "type 13 is built";
    }
    EXPECT_EQ(result.status, KEL_ERROR_UNIMPLEMENTED);
    EXPECT_NE(kelvio_test::errorMessage(result.err).find("LWRDenoiseFilter"), std::string::npos);
}
