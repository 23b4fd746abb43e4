// Define texts: every kind of source parameter, image defines of bound images,
// the user-defined filter's extra arguments, Gaussian coefficients and the
// image parameters of internal buffers.
#include "Context.h"
#include "Define.h"
#include "Exception.h"
#include "FilterParameter.h"
#include "FilterPass.h"
#include "Image.h"
#include "TestSupport.h"
#include "device/Device.h"
#include "device/OpenCLLoader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using kel::Define;
using kelvio_test::ContextTest;
using kel::FilterParameter;
using kel::FilterParameterValue;

using kelvio_test::expectThrow;

namespace {

// Builds a short-lived parameter named "p". The output uses the define's name, not the
// parameter's, which is why "GAIN" appears below. The parameter only lives for this call, so
// getOptions must run before it returns.
std::string optionsOf(const std::string& name, FilterParameterValue value)
{
    FilterParameter parameter("p", std::move(value), "");
    return Define(name, &parameter).getOptions();
}

// Stands in for a chained filter: define texts only look at the object's kind.
struct ChainedFilter : kel::Object {
    ChainedFilter() : kel::Object(kel::KIND_FILTER) {}
};

// Images are built on a host device and kept in the vector, so they outlive the FilterParameters
// that point at them and are freed together with the fixture.
class HostImages : public ::testing::Test {
protected:
    kel::Image* image(uint32_t width, uint32_t height, uint32_t components, uint32_t type)
    {
        // Only the width, height, component count and type vary; the other descriptor fields stay
        // fixed.
        kel_image_desc desc = {width, height, 1, 0, 0, components, type};
        images.emplace_back(new kel::Image(&host, desc));
        return images.back().get();
    }

    nexo::DeviceHost host;
    std::vector<std::unique_ptr<kel::Image>> images;
};

} // namespace

// --- plain defines -----------------------------------------------------------

TEST(DefineText, FollowsTheKindOfTheSourceParameter)
{
    struct Case {
        const char* name;
        FilterParameterValue value;
        const char* text;
    } cases[] = {
        {"GAIN", 0.5f, " -D GAIN=0.5"},
        {"GAIN", 1.0f / 3.0f, " -D GAIN=0.333333"},
        {"GAIN", -2.0f, " -D GAIN=-2"},
        {"GAIN", 1234567.0f, " -D GAIN=1.23457e+06"},
        {"RADIUS", uint32_t(42), " -D RADIUS=42"},
        {"RADIUS", uint32_t(4294967295u), " -D RADIUS=4294967295"},
        {"CODE", std::string("a b\nc"), " -D CODE=a/**/b/**/c"},
        {"CODE", std::string("x \\\ny"), " -D CODE=x/**//**/y"},
        {"CODE", std::string("a\tb\r\nc\\\r\nd"), " -D CODE=a/**/b/**/c/**/d"},
        {"CODE", std::string("return a-b;"), " -D CODE=return/**/a-b;"},
        {"CODE", std::string(), " -D CODE="},
        {"mask", static_cast<kel::Object*>(nullptr),
         " -D mask_COMP_NUM=none -D mask_COMP_TYPE=none -D mask_Res=make_int2(1,1)"},
        {"layers", kel::ImageArray{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(optionsOf(c.name, c.value), c.text) << c.text;
}

TEST(DefineText, IsEmptyWithoutASource)
{
    // A define with no source gives empty text, even though it has a name.
    EXPECT_EQ(Define("FLAG").getOptions(), "");
}

TEST(DefineText, RejectsKindsWithoutADefineText)
{
    struct Case {
        FilterParameterValue value;
        const char* message;
    } cases[] = {
        {kel::Float2{1, 2}, "Unexpected define source parameter type: 1"},
        {kel::Uint2{1, 2}, "Unexpected define source parameter type: 7"},
        {int32_t(-1), "Unexpected define source parameter type: 12"},
        {kel::FloatArray{{1.0f}}, "Unexpected define source parameter type: 20"},
    };
    for (const Case& c : cases)
        expectThrow([&] { optionsOf("X", c.value); }, KEL_ERROR_INVALID_PARAMETER, c.message);
}

TEST(DefineText, FollowsChangesOfTheSourceParameter)
{
    FilterParameter radius("radius", uint32_t(3), "");
    // The define keeps a pointer to the parameter and rereads its value on every getOptions call,
    // so the parameter must outlive the define.
    Define define("RADIUS", &radius);
    EXPECT_EQ(define.getOptions(), " -D RADIUS=3");
    radius.setValue(uint32_t(7));
    EXPECT_EQ(define.getOptions(), " -D RADIUS=7");
}

// --- image defines -------------------------------------------------------------

TEST_F(HostImages, DescribeSizeComponentCountAndType)
{
    struct Case {
        uint32_t components, type;
        const char* text;
    } cases[] = {
        {3, KEL_COMPONENT_TYPE_UINT8,
         " -D srcBuffer_Res=make_int2(640,480) -D srcBuffer_COMP_NUM=3 -D srcBuffer_COMP_TYPE=uint"},
        {1, KEL_COMPONENT_TYPE_FLOAT16,
         " -D srcBuffer_Res=make_int2(640,480) -D srcBuffer_COMP_NUM=1 -D srcBuffer_COMP_TYPE=half"},
        {4, KEL_COMPONENT_TYPE_FLOAT32,
         " -D srcBuffer_Res=make_int2(640,480) -D srcBuffer_COMP_NUM=4 -D srcBuffer_COMP_TYPE=float"},
    };
    for (const Case& c : cases) {
        FilterParameter parameter("srcBuffer", static_cast<kel::Object*>(image(640, 480, c.components, c.type)), "");
        EXPECT_EQ(Define("srcBuffer", &parameter).getOptions(), c.text);
        // imageDefines must produce the same text as a Define over the same parameter.
        EXPECT_EQ(kel::imageDefines("srcBuffer", parameter), c.text);
    }
}

TEST_F(HostImages, ChainedFilterInputsHaveNoDefines)
{
    // Any object whose kind is KIND_FILTER gives no defines, because a chained input has no image
    // of its own.
    ChainedFilter filter;
    FilterParameter parameter("srcBuffer", static_cast<kel::Object*>(&filter), "");
    EXPECT_EQ(Define("srcBuffer", &parameter).getOptions(), "");
    EXPECT_EQ(kel::imageDefines("srcBuffer", parameter), "");
}

TEST_F(HostImages, ImageArrayElementsAreNumbered)
{
    ChainedFilter filter;
    // Elements keep their array index as a suffix. The null at index 1 gets placeholders in the
    // null-image order (count, type, size). The filter at index 2 adds nothing, yet the last
    // element is still numbered 3.
    kel::ImageArray array{{image(2, 3, 4, KEL_COMPONENT_TYPE_FLOAT32), nullptr, &filter,
                           image(5, 6, 2, KEL_COMPONENT_TYPE_UINT8)}};
    EXPECT_EQ(optionsOf("layers", array), " -D layers0_Res=make_int2(2,3) -D layers0_COMP_NUM=4 "
                                          "-D layers0_COMP_TYPE=float"
                                          " -D layers1_COMP_NUM=none -D layers1_COMP_TYPE=none "
                                          "-D layers1_Res=make_int2(1,1)"
                                          " -D layers3_Res=make_int2(5,6) -D layers3_COMP_NUM=2 "
                                          "-D layers3_COMP_TYPE=uint");
}

TEST_F(HostImages, UnknownComponentTypeIsAnInternalError)
{
    // 9 and 0 are not component types the define text knows. Both raise an internal error, whether
    // the image stands alone or sits in an array.
    FilterParameter parameter("mask", static_cast<kel::Object*>(image(4, 4, 4, 9)), "");
    expectThrow([&] { Define("mask", &parameter).getOptions(); }, KEL_ERROR_INTERNAL_ERROR,
                "Unexpected component type: 9");
    kel::ImageArray array{{image(4, 4, 1, 0)}};
    expectThrow([&] { optionsOf("layers", array); }, KEL_ERROR_INTERNAL_ERROR, "Unexpected component type: 0");
}

using OpenCLImageDefines = ContextTest;

// The caller's OpenCL memory declared as an image is read through samplers,
// whatever its descriptor says.
TEST_F(OpenCLImageDefines, AreThoseOfAFourComponentSampler)
{
    nexo::Device* device = reinterpret_cast<kel::Context*>(context)->device();
    cl_int status = CL_SUCCESS;
    // 8 × 6 × 4 bytes is one four-byte float per pixel, matching the single-component FLOAT32
    // descriptor below.
    cl_mem memory = nexo::cl().clCreateBuffer(static_cast<cl_context>(device->getNativeContext()),
                                              CL_MEM_READ_WRITE, 8 * 6 * 4, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    {
        kel_image_desc desc = {8, 6, 1, 0, 0, 1, KEL_COMPONENT_TYPE_FLOAT32};
        kel::Image image(device, desc);
        image.wrapOpenCLMemory(memory, true);
        ASSERT_EQ(image.storageKind(), uint32_t(kel::STORAGE_CL_IMAGE));
        FilterParameter parameter("srcBuffer", static_cast<kel::Object*>(&image), "");
        // The descriptor says one float component, but the wrapped memory is described as four
        // components of type sampler.
        EXPECT_EQ(Define("srcBuffer", &parameter).getOptions(),
                  " -D srcBuffer_Res=make_int2(8,6) -D srcBuffer_COMP_NUM=4 -D srcBuffer_COMP_TYPE=sampler");
    }
    nexo::cl().clReleaseMemObject(memory);
}

// --- user-defined filter arguments -------------------------------------------------

TEST_F(HostImages, UserDefinedArgumentsDeclareTheAddedParameters)
{
    kel::UserDefinedFilterArgumentsDefine define;
    // With no sources, the text is the name followed by an empty value and a trailing space.
    EXPECT_EQ(define.name(), "EXTRA_ARGUMENTS");
    EXPECT_EQ(define.getOptions(), " -D EXTRA_ARGUMENTS= ");

    FilterParameter mask("mask", static_cast<kel::Object*>(image(4, 4, 4, KEL_COMPONENT_TYPE_FLOAT32)), "");
    FilterParameter gain("gain", 2.0f, "");
    FilterParameter tint("tint", kel::Uint4{1, 2, 3, 4}, "");
    FilterParameter offset("offset", kel::Int16{}, "");
    define.setSource(&mask);
    define.setSource(&gain);
    define.setSource(&tint);
    define.setSource(&offset);
    EXPECT_EQ(define.getOptions(), " -D EXTRA_ARGUMENTS=,/**/srcBufferType(mask),/**/const/**/float/**/gain"
                                   ",/**/const/**/uint4/**/tint,/**/const/**/int16/**/offset ");
}

TEST(UserDefinedArguments, RejectStringsAndArrays)
{
    FilterParameter text("text", std::string("x"), "");
    FilterParameter images("images", kel::ImageArray{}, "");
    // A fresh define is used for each parameter, so each unsupported kind throws on its own.
    for (FilterParameter* parameter : {&text, &images}) {
        kel::UserDefinedFilterArgumentsDefine define;
        define.setSource(parameter);
        expectThrow([&] { define.getOptions(); }, KEL_ERROR_INTERNAL_ERROR, "KEL_ERROR_INTERNAL_ERROR");
    }
}

// --- Gaussian coefficients ---------------------------------------------------------

TEST(GaussianCoefficients, AreNormalisedWeightsInFixedNotation)
{
    struct Case {
        float sigma;
        uint32_t radius;
        const char* text;
    } cases[] = {
        {1.0f, 0, " -D COEFFS={1.000000f}"},
        {1.0f, 1, " -D COEFFS={0.274069f,0.451863f,0.274069f}"},
        {0.0f, 2, " -D COEFFS={0.000000f,0.000000f,1.000000f,0.000000f,0.000000f}"}, // a single tap
    };
    for (const Case& c : cases) {
        FilterParameter sigma("sigma", c.sigma, "");
        FilterParameter radius("radius", c.radius, "");
        kel::GaussianCoeffsGenerator generator(&sigma, &radius);
        EXPECT_EQ(generator.name(), "COEFFS");
        // Only sigma is reported as the source, even though the radius also shapes the text.
        EXPECT_EQ(generator.source(), &sigma);
        EXPECT_EQ(generator.getOptions(), c.text);
    }
}

TEST(GaussianCoefficients, SumToOneForWideKernels)
{
    FilterParameter sigma("sigma", 3.5f, "");
    FilterParameter radius("radius", uint32_t(10), "");
    std::string text = kel::GaussianCoeffsGenerator(&sigma, &radius).getOptions();
    const std::string prefix = " -D COEFFS={";
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    ASSERT_EQ(text.substr(text.size() - 2), "f}");
    // The text after the prefix is read as repeated triples of weight, 'f' and separator. The last
    // separator is the closing brace, after which the stream fails and the loop ends.
    std::istringstream list(text.substr(prefix.size()));
    std::vector<double> weights;
    double w = 0;
    char f = 0, separator = 0;
    while (list >> w >> f >> separator) {
        ASSERT_EQ(f, 'f');
        weights.push_back(w);
    }
    // Radius 10 gives 2 × 10 + 1 = 21 taps.
    ASSERT_EQ(weights.size(), 21u);
    double sum = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
        sum += weights[i];
        EXPECT_DOUBLE_EQ(weights[i], weights[weights.size() - 1 - i]) << i;
    }
    // Rounding each of the 21 weights to six decimals can shift the sum by up to 21 × 5e-7 ≈
    // 1.05e-5, which the 2e-5 tolerance covers.
    EXPECT_NEAR(sum, 1.0, 2e-5);
    EXPECT_GT(weights[10], weights[9]);
}

TEST(GaussianCoefficients, NeedAFloatSigmaAndAUintRadius)
{
    FilterParameter floatSigma("sigma", 1.0f, "");
    FilterParameter uintRadius("radius", uint32_t(1), "");
    FilterParameter floatRadius("radius", 1.0f, "");
    FilterParameter uintSigma("sigma", uint32_t(1), "");
    struct Case {
        FilterParameter* sigma;
        FilterParameter* radius;
    } cases[] = {{&floatSigma, &floatRadius}, {&uintSigma, &uintRadius}, {nullptr, &uintRadius}, {&floatSigma, nullptr}};
    for (const Case& c : cases)
        expectThrow([&] { kel::GaussianCoeffsGenerator(c.sigma, c.radius).getOptions(); },
                    KEL_ERROR_INVALID_PARAMETER_TYPE, "KEL_ERROR_INVALID_PARAMETER_TYPE");
}

// --- image parameters of internal buffers ------------------------------------------

TEST(ImageParameters, DescribeAnInternalBufferFromItsFunctions)
{
    FilterParameter size("size", kel::Uint2{320, 200}, "");
    // The three functions supply the size parameter, the component count and the component type
    // name. They are called again on every getOptions.
    kel::ImageParametersGenerator generator(
        "tmpBuffer", [&] { return &size; }, [] { return 3; }, [] { return std::string("float"); });
    EXPECT_EQ(generator.getOptions(),
              " -D tmpBuffer_Res=make_int2(320,200) -D tmpBuffer_COMP_NUM=3 -D tmpBuffer_COMP_TYPE=float");
}

TEST(ImageParameters, FollowTheSizeAndComputeTypeOfThePass)
{
    FilterParameter size("dstBufferSize", kel::Uint2{16, 9}, "");
    // forPass fixes the component count at 4, reads the size from the given parameter, and takes
    // the type from the pass's compute type.
    kel::FilterPass pass(nullptr, "Program", "Kernel", {}, nullptr, nullptr, true);
    std::unique_ptr<kel::ImageParametersGenerator> generator(
        kel::ImageParametersGenerator::forPass(&size, 4, &pass, "dstBuffer"));
    EXPECT_EQ(generator->name(), "dstBuffer");
    EXPECT_EQ(generator->source(), &size) << "a size change must rebuild the pass";
    EXPECT_EQ(generator->getOptions(),
              " -D dstBuffer_Res=make_int2(16,9) -D dstBuffer_COMP_NUM=4 -D dstBuffer_COMP_TYPE=float");
    // After switching to half and changing the size, the same generator reports both new values
    // without being rebuilt.
    pass.setComputeType(KEL_COMPUTE_TYPE_HALF);
    size.setValue(kel::Uint2{32, 18});
    EXPECT_EQ(generator->getOptions(),
              " -D dstBuffer_Res=make_int2(32,18) -D dstBuffer_COMP_NUM=4 -D dstBuffer_COMP_TYPE=half");
}

TEST(ImageParameters, MissingFunctionsAndSizesAreInternalErrors)
{
    FilterParameter size("size", kel::Uint2{1, 1}, "");
    FilterParameter wrongSize("size", 1.0f, "");
    auto sized = [&] { return &size; };
    auto count = [] { return 1; };
    auto type = [] { return std::string("half"); };
    struct Case {
        kel::ImageParametersGenerator generator;
        kel_int code;
        const char* message;
    };
    std::vector<std::unique_ptr<Case>> cases;
    // Each missing function is named in an internal error together with the generator's name. A
    // size function that returns null is also an internal error.
    cases.emplace_back(new Case{{"buf", nullptr, count, type}, KEL_ERROR_INTERNAL_ERROR,
                                "Image parameters generator buf is missing its size function"});
    cases.emplace_back(new Case{{"buf", sized, nullptr, type}, KEL_ERROR_INTERNAL_ERROR,
                                "Image parameters generator buf is missing its component count function"});
    cases.emplace_back(new Case{{"buf", sized, count, nullptr}, KEL_ERROR_INTERNAL_ERROR,
                                "Image parameters generator buf is missing its component type function"});
    cases.emplace_back(new Case{{"buf", [] { return static_cast<FilterParameter*>(nullptr); }, count, type},
                                KEL_ERROR_INTERNAL_ERROR, "Image parameters generator buf has no size parameter"});
    // A size parameter that is not a Uint2 fails with INVALID_PARAMETER when its value is read.
    cases.emplace_back(new Case{{"buf", [&] { return &wrongSize; }, count, type}, KEL_ERROR_INVALID_PARAMETER,
                                "Parameter was not set, or type mismatch"});
    for (const auto& c : cases)
        expectThrow([&] { c->generator.getOptions(); }, c->code, c->message);
}
