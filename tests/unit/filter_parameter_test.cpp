// Filter parameters: kind checks, the change test, range clamping, change
// callbacks, the exported setters, chaining with its cycle check, and the
// compute type.
#include "Filter.h"
#include "FilterParameter.h"
#include "Context.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using kelvio_test::ContextTest;

namespace {

// Casts a C handle to the internal Filter to reach members the C API does not expose; valid only
// for handles made by kelContextCreateImageFilter.
kel::Filter* object(kel_image_filter filter)
{
    return reinterpret_cast<kel::Filter*>(filter);
}

} // namespace

TEST(FilterParameterValue, ChangeTestRunsCallbacksOnlyForEffectiveChanges)
{
    kel::FilterParameter parameter("gain", 1.0f, "");
    int calls = 0;
    parameter.addChangeCallback([&] { ++calls; });
    parameter.setValue(1.0f);
    EXPECT_EQ(calls, 0) << "same value";
    parameter.setValue(2.0f);
    EXPECT_EQ(calls, 1);
    // Each NaN set fires because NaN never compares equal, taking the count from 1 to 3. Then 0
    // fires (count 4), and -0 compares equal to 0, so the count stays at 4.
    parameter.setValue(std::numeric_limits<float>::quiet_NaN());
    parameter.setValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(calls, 3) << "NaN never equals anything, itself included";
    parameter.setValue(0.0f);
    parameter.setValue(-0.0f);
    EXPECT_EQ(calls, 4) << "0 and -0 are equal";
}

TEST(FilterParameterValue, RangesClampSilentlyAndDefaultsAreNotClamped)
{
    // Values outside [0, 1] are clamped without an error: 5 becomes 1 and -3 becomes 0.
    kel::FilterParameter unit("unit", 0.5f, 0.0f, 1.0f, "");
    unit.setValue(5.0f);
    EXPECT_EQ(unit.getFloat(), 1.0f);
    unit.setValue(-3.0f);
    EXPECT_EQ(unit.getFloat(), 0.0f);

    // The default 0 lies below the minimum 1 and is kept as is. Setting 0 again is skipped as no
    // change, but after 5 the same 0 is clamped to 1, and 100000 to 65536.
    kel::FilterParameter levels("levels", 0u, 1u, 65536u, "");
    EXPECT_EQ(levels.getUint(), 0u) << "the default stays outside its range";
    levels.setValue(0u);
    EXPECT_EQ(levels.getUint(), 0u) << "equal to the current value: nothing happens";
    levels.setValue(5u);
    levels.setValue(0u);
    EXPECT_EQ(levels.getUint(), 1u);
    levels.setValue(100000u);
    EXPECT_EQ(levels.getUint(), 65536u);

    // With minimum 2 above maximum 1, 1.5 ends up as 2.
    kel::FilterParameter inverted("inverted", 0.0f, 2.0f, 1.0f, "");
    inverted.setValue(1.5f);
    EXPECT_EQ(inverted.getFloat(), 2.0f) << "with min above max the minimum wins";
}

TEST(FilterParameterValue, KindMismatchesAreRejectedWithoutChange)
{
    kel::FilterParameter parameter("gain", 1.0f, "");
    int calls = 0;
    parameter.addChangeCallback([&] { ++calls; });
    // Setting a uint on a float parameter throws with expected kind 0 and actual kind 6 and leaves
    // both the value and the callback count untouched. Reading the wrong kind throws a different
    // code, INVALID_PARAMETER.
    kelvio_test::expectThrow([&] { parameter.setValue(6u); }, KEL_ERROR_INVALID_PARAMETER_TYPE,
                             "Parameter type mismatch (expected 0, actual 6)");
    EXPECT_EQ(parameter.getFloat(), 1.0f);
    EXPECT_EQ(calls, 0);
    kelvio_test::expectThrow([&] { parameter.getUint(); }, KEL_ERROR_INVALID_PARAMETER,
                             "Parameter was not set, or type mismatch");
}

TEST(FilterParameterValue, RemovedCallbacksAreSkippedAndIndicesStay)
{
    kel::FilterParameter parameter("n", 0u, "");
    std::string order;
    // Indices are handed out in order from 0. Removing b leaves its slot taken, so the next index
    // is 3, and the remaining callbacks run in the order they were added.
    size_t a = parameter.addChangeCallback([&] { order += "a"; });
    size_t b = parameter.addChangeCallback([&] { order += "b"; });
    parameter.addChangeCallback([&] { order += "c"; });
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    parameter.removeChangeCallback(b);
    EXPECT_EQ(parameter.addChangeCallback([&] { order += "d"; }), 3u);
    parameter.setValue(1u);
    EXPECT_EQ(order, "acd");
}

TEST(FilterParameterValue, SizesAndValuePointers)
{
    // Byte sizes follow element counts: 16 floats make 64 bytes, 3 uints 12, 3 array floats 12 and
    // 2 image pointers 16. A string counts as 8 whatever its length.
    EXPECT_EQ(kel::valueByteSize(kel::Float16{}), 64u);
    EXPECT_EQ(kel::valueByteSize(kel::Uint3{}), 12u);
    EXPECT_EQ(kel::valueByteSize(kel::FloatArray{{1, 2, 3}}), 12u);
    EXPECT_EQ(kel::valueByteSize(kel::ImageArray{{nullptr, nullptr}}), 16u);
    EXPECT_EQ(kel::valueByteSize(std::string("long text")), 8u);
    kel::FilterParameter text("code", std::string("abc"), "");
    // For a string the value pointer gives its characters; for a float array it gives the element
    // storage.
    EXPECT_STREQ(static_cast<const char*>(text.valuePointer()), "abc");
    kel::FilterParameter array("w", kel::FloatArray{{4.0f, 5.0f}}, "");
    EXPECT_EQ(static_cast<const float*>(array.valuePointer())[1], 5.0f);
}

class FilterSetters : public ContextTest {
protected:
    void SetUp() override
    {
        ContextTest::SetUp();
        // scalar is type 49 and user is type 24, whose parameters are created as they are first
        // set.
        ASSERT_EQ(kelContextCreateImageFilter(context, 49, &scalar), KEL_SUCCESS);
        ASSERT_EQ(kelContextCreateImageFilter(context, 24, &user), KEL_SUCCESS);
    }
    void TearDown() override
    {
        EXPECT_EQ(kelObjectDelete(scalar), KEL_SUCCESS);
        EXPECT_EQ(kelObjectDelete(user), KEL_SUCCESS);
        ContextTest::TearDown();
    }
    kel_image_filter scalar = nullptr;
    kel_image_filter user = nullptr;
};

TEST_F(FilterSetters, CheckFilterThenNameThenKind)
{
    // Checks run in this order: null filter, null name, a kind mismatch on an existing name, and
    // then an unknown name, whose message carries the filter address. A null pointer passed to the
    // 8-float setter is rejected.
    EXPECT_KEL_ERROR(kelImageFilterSetParameter1f(nullptr, "scalar", 2.0f), KEL_ERROR_INVALID_FILTER,
                     "KEL_ERROR_INVALID_FILTER");
    EXPECT_KEL_ERROR(kelImageFilterSetParameter1f(scalar, nullptr, 2.0f), KEL_ERROR_INVALID_FILTER_ARGUMENT_NAME,
                     "KEL_ERROR_INVALID_FILTER_ARGUMENT_NAME");
    EXPECT_KEL_ERROR(kelImageFilterSetParameter1u(scalar, "scalar", 2), KEL_ERROR_INVALID_PARAMETER_TYPE,
                     "Parameter type mismatch (expected 0, actual 6)");
    char expected[128];
    std::snprintf(expected, sizeof(expected), "Filter parameter missing not found for filter 0x%llx", kel::address(scalar));
    EXPECT_KEL_ERROR(kelImageFilterSetParameter1f(scalar, "missing", 2.0f), KEL_ERROR_INVALID_FILTER_ARGUMENT_NAME,
                     expected);
    EXPECT_KEL_ERROR(kelImageFilterSetParameter8f(scalar, "scalar", nullptr), KEL_ERROR_INVALID_PARAMETER,
                     "Argument value is null");
    EXPECT_EQ(kelImageFilterSetParameter1f(scalar, "scalar", 2.5f), KEL_SUCCESS);
    EXPECT_EQ(object(scalar)->parameter("scalar")->getFloat(), 2.5f);
}

TEST_F(FilterSetters, BufferSizesAreSettableOnEveryFilter)
{
    // srcBufferSize is a two-uint parameter. Setting it with a single uint is rejected with
    // INVALID_FILTER_ARGUMENT_NAME rather than a type error.
    EXPECT_EQ(kelImageFilterSetParameter2u(scalar, "srcBufferSize", 640, 480), KEL_SUCCESS);
    EXPECT_EQ(object(scalar)->srcBufferSize().getUint2(), (kel::Uint2{640, 480}));
    EXPECT_EQ(kelImageFilterSetParameter1u(scalar, "srcBufferSize", 640), KEL_ERROR_INVALID_FILTER_ARGUMENT_NAME);
}

TEST_F(FilterSetters, SourceImageSetsTheSizeAndFilterSourcesDoNot)
{
    // A 32x16, 4-component float32 image.
    kel_image_desc desc = {32, 16, 1, 0, 0, 4, KEL_COMPONENT_TYPE_FLOAT32};
    kel_image image = nullptr;
    ASSERT_EQ(kelContextCreateImage(context, &desc, nullptr, &image), KEL_SUCCESS);
    EXPECT_EQ(kelImageFilterSetParameterImage(scalar, "srcBuffer", image), KEL_SUCCESS);
    EXPECT_EQ(object(scalar)->srcBufferSize().getUint2(), (kel::Uint2{32, 16}));
    // Binding a filter as the source leaves the size at 32x16 and marks the filter as having
    // filter inputs.
    EXPECT_EQ(kelImageFilterSetParameterImage(scalar, "srcBuffer", (kel_image)user), KEL_SUCCESS);
    EXPECT_EQ(object(scalar)->srcBufferSize().getUint2(), (kel::Uint2{32, 16}));
    EXPECT_TRUE(object(scalar)->hasFilterInputs());
    // Clearing srcBuffer succeeds but keeps the bound user filter in place.
    EXPECT_EQ(kelImageFilterClearParameterImage(scalar, "srcBuffer"), KEL_SUCCESS);
    EXPECT_EQ(object(scalar)->srcBuffer().getObject(), reinterpret_cast<kel::Object*>(user)) << "clearing srcBuffer keeps it";
    // A context handle and null are both refused as images.
    EXPECT_KEL_ERROR(kelImageFilterSetParameterImage(scalar, "srcBuffer", (kel_image)context), KEL_ERROR_INVALID_IMAGE,
                     "KEL_ERROR_INVALID_IMAGE");
    EXPECT_KEL_ERROR(kelImageFilterSetParameterImage(scalar, "srcBuffer", nullptr), KEL_ERROR_INVALID_IMAGE,
                     "KEL_ERROR_INVALID_IMAGE");
    EXPECT_EQ(kelObjectDelete(image), KEL_SUCCESS);
}

TEST_F(FilterSetters, ChainingRejectsSelfCyclesAndDestinations)
{
    char message[160];
    std::snprintf(message, sizeof(message), "Cannot combine filter 0x%llx with itself", kel::address(scalar));
    // Three chaining rules are checked: a filter cannot read from itself, a reverse link is
    // refused once user reads scalar, and dstBuffer never accepts a filter.
    EXPECT_KEL_ERROR(kelImageFilterSetParameterImage(scalar, "srcBuffer", (kel_image)scalar), KEL_ERROR_INVALID_FILTER, message);
    ASSERT_EQ(kelImageFilterSetParameterImage(user, "srcBuffer", (kel_image)scalar), KEL_SUCCESS);
    std::snprintf(message, sizeof(message),
                  "Circullar dependency detected (filters 0x%llx and 0x%llx already connected)", kel::address(scalar), kel::address(user));
    EXPECT_KEL_ERROR(kelImageFilterSetParameterImage(scalar, "srcBuffer", (kel_image)user), KEL_ERROR_INVALID_FILTER, message);
    std::snprintf(message, sizeof(message), "dstBuffer parameter cannot be set to filter 0x%llx", kel::address(scalar));
    EXPECT_KEL_ERROR(kelImageFilterSetParameterImage(user, "dstBuffer", (kel_image)scalar), KEL_ERROR_INVALID_PARAMETER, message);
}

TEST_F(FilterSetters, UserDefinedFilterCreatesParametersOnFirstSet)
{
    kel_uint count = 0;
    size_t size = 0;
    ASSERT_EQ(kelImageFilterGetInfo(user, KEL_FILTER_INFO_PARAMETER_COUNT, sizeof(count), &count, &size), KEL_SUCCESS);
    // A fresh type 24 filter starts with 2 parameters. Setting the unknown tint with four floats
    // creates it with kind 3, and afterwards a single float on tint is a mismatch of 3 against 0.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(kelImageFilterSetParameter4f(user, "tint", 1, 0.5f, 0.25f, 1), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterGetInfo(user, KEL_FILTER_INFO_PARAMETER_COUNT, sizeof(count), &count, &size), KEL_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_KEL_ERROR(kelImageFilterSetParameter1f(user, "tint", 1.0f), KEL_ERROR_INVALID_PARAMETER_TYPE,
                     "Parameter type mismatch (expected 3, actual 0)");
    EXPECT_EQ(kelImageFilterSetParameterString(user, "code", "int x = 1;"), KEL_SUCCESS);
    EXPECT_EQ(object(user)->parameter("code")->getString(), "int x = 1;");
}

TEST_F(FilterSetters, ComputeTypeFallsBackToFloatWithoutHalfSupport)
{
    // Compute type 2 is rejected. HALF is accepted, but the pass records 1 only when the device
    // reports CAP_FP16 and 0 otherwise, and in both cases it is marked for rebuild.
    EXPECT_KEL_ERROR(kelImageFilterSetComputeType(scalar, 2), KEL_ERROR_INVALID_PARAMETER,
                     "Unexpected compute type: 2");
    EXPECT_EQ(kelImageFilterSetComputeType(scalar, KEL_COMPUTE_TYPE_HALF), KEL_SUCCESS);
    auto* device = object(scalar)->context()->device();
    uint32_t expected = device->hasCapability(nexo::CAP_FP16) ? 1u : 0u;
    EXPECT_EQ(object(scalar)->firstPass()->computeType(), expected);
    EXPECT_TRUE(object(scalar)->firstPass()->needsRebuild());
}
