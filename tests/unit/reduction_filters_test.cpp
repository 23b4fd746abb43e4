// Filters that measure their whole input (Reinhard02, auto-linear and
// max-white tone mapping, range remapping): parameters, the lazily built chain
// of reduce passes at several image sizes, rebuilding when sizes or the mode
// change, chaining with other filters, and every formula against host
// references for all component types.
#include "Filter.h"
#include "FilterRunTest.h"
#include "Pixels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

using namespace kelvio_test;

namespace {

using Rgba = std::array<double, 4>;

// Filter type codes passed to filter creation in this file.
constexpr kel_uint REINHARD = 8, AUTO_LINEAR = 37, MAX_WHITE = 38, REMAP = 40;

// Parameter values of the formula tests; not the defaults, so a wrongly bound
// argument shows.
struct Settings {
    float gamma = 1.8f, preScale = 1.5f, postScale = 0.9f, burn = 2.5f;
    // srcLo and srcHi are used only when automatic is false; the destination range applies in both
    // modes.
    float srcLo = 0.2f, srcHi = 1.4f, dstLo = 0.1f, dstHi = 0.9f;
    bool automatic = true; // range remapping only
};

double luminance(const Rgba& c)
{
    // Weighted sum of RGB with alpha ignored; because it is linear, applying it to the channel
    // sums gives the summed luminance of all pixels.
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

// Pixels as the kernels read them: gray -> (g, g, g, 1), gray and alpha ->
// (g, g, g, a), RGB -> (r, g, b, 1).
std::vector<Rgba> expand(const std::vector<float>& values, uint32_t components)
{
    // values.size() must be a multiple of components; a trailing partial pixel is dropped.
    std::vector<Rgba> pixels(values.size() / components);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const float* v = &values[i * components];
        switch (components) {
        case 1: pixels[i] = {v[0], v[0], v[0], 1.0}; break;
        case 2: pixels[i] = {v[0], v[0], v[0], v[1]}; break;
        case 3: pixels[i] = {v[0], v[1], v[2], 1.0}; break;
        // Four components, and any other count, are taken as RGBA.
        default: pixels[i] = {v[0], v[1], v[2], v[3]}; break;
        }
    }
    return pixels;
}

// What an image of `components` components of `type` holds after RGBA results
// are written: gray is the mean of RGB; 8-bit values are clamped to [0, 1].
std::vector<float> store(const std::vector<Rgba>& pixels, uint32_t components, kel_uint type)
{
    // For example RGB (0.3, 0.6, 0.9) stores gray 0.6.
    std::vector<float> values;
    for (const Rgba& p : pixels) {
        double gray = (p[0] + p[1] + p[2]) / 3.0;
        switch (components) {
        case 1: values.insert(values.end(), {float(gray)}); break;
        case 2: values.insert(values.end(), {float(gray), float(p[3])}); break;
        case 3: values.insert(values.end(), {float(p[0]), float(p[1]), float(p[2])}); break;
        default: values.insert(values.end(), {float(p[0]), float(p[1]), float(p[2]), float(p[3])}); break;
        }
    }
    // Only 8-bit stores clamp; half and float keep values outside [0, 1], and half rounding is
    // left to the tolerance.
    if (type == KEL_COMPONENT_TYPE_UINT8)
        for (float& v : values)
            v = std::min(1.0f, std::max(0.0f, v));
    return values;
}

struct Statistics {
    // Sum, minimum and maximum are kept per channel, alpha included.
    Rgba sum{}, min{}, max{};
};

Statistics measure(const std::vector<Rgba>& pixels)
{
    Statistics s;
    // The extreme start values make the first pixel replace both bounds; with no pixels they stay
    // as set.
    s.min.fill(std::numeric_limits<double>::max());
    s.max.fill(-std::numeric_limits<double>::max());
    for (const Rgba& p : pixels)
        for (int c = 0; c < 4; ++c) {
            s.sum[c] += p[c];
            s.min[c] = std::min(s.min[c], p[c]);
            s.max[c] = std::max(s.max[c], p[c]);
        }
    return s;
}

Rgba gammaCorrected(Rgba p, double gamma)
{
    // Only RGB changes; each is clamped to [0, 10000] and raised to 1/gamma, e.g. 0.5 at gamma 1.8
    // gives about 0.680.
    if (gamma == 1.0)
        return p;
    for (int c = 0; c < 3; ++c)
        p[c] = std::pow(std::min(10000.0, std::max(0.0, p[c])), 1.0 / gamma);
    return p;
}

// Host reference of a filter over `source` (the whole input, which the
// statistic covers); the output covers its first `outputs` pixels.
std::vector<Rgba> reference(kel_uint type, const std::vector<Rgba>& source, const Settings& s, size_t outputs)
{
    const Statistics stats = measure(source);
    // The average divides by the output count, not the source size; only the max-white check runs
    // with a source larger than its output, and that formula ignores the average.
    const double average = luminance(stats.sum) / double(outputs);
    // outputs must not exceed source.size().
    std::vector<Rgba> result(source.begin(), source.begin() + std::ptrdiff_t(outputs));
    for (Rgba& p : result) {
        switch (type) {
        case AUTO_LINEAR: {
            // With gamma 1.8, (118/255)^1.8 is about 0.250, so an average of 0.5 gives a scale
            // near 2.5 * 0.250 = 0.62; a non-positive average leaves the pixel unchanged.
            double scale = average > 0 ? 1.25 / average * std::pow(118.0 / 255.0, double(s.gamma)) : 1.0;
            for (int c = 0; c < 3; ++c)
                p[c] *= scale;
            break;
        }
        case MAX_WHITE: {
            // Alpha's maximum is excluded; with chainInput's planted R of 6, every RGB value is
            // divided by 6, and a largest maximum of 0 or below leaves the pixel unchanged.
            double m = std::max({stats.max[0], stats.max[1], stats.max[2]});
            for (int c = 0; c < 3; ++c)
                p[c] *= m > 0 ? 1.0 / m : 1.0;
            break;
        }
        case REINHARD: {
            if (average > 0) {
                // With the test settings yw = 1.5 * 0.1 * 2.5 = 0.375 and pScale = 0.9 * 1.5 * 0.1
                // / average = 0.135 / average.
                const double alpha = 0.1, yw = s.preScale * alpha * s.burn;
                const double pScale = s.postScale * s.preScale * alpha / average;
                const double lum = luminance(p);
                const double scale = pScale * (1 + lum / (yw * yw)) / (1 + lum);
                for (int c = 0; c < 3; ++c)
                    p[c] *= scale;
            }
            p = gammaCorrected(p, s.gamma);
            break;
        }
        case REMAP:
            for (int c = 0; c < 3; ++c) {
                // Automatic mode takes each channel's own minimum and maximum over the whole
                // source; manual mode uses one range for all three channels, and alpha is never
                // remapped.
                double lo = s.automatic ? stats.min[c] : s.srcLo, hi = s.automatic ? stats.max[c] : s.srcHi;
                // A constant channel of the automatic range maps to dstLo.
                double factor = s.automatic && hi == lo ? 0.0 : (s.dstHi - s.dstLo) / (hi - lo);
                // Manual example: factor (0.9 - 0.1) / (1.4 - 0.2) = 0.667, so 0.8 becomes 0.1 +
                // 0.6 * 0.667 = 0.5; no clamping follows.
                p[c] = s.dstLo + (p[c] - lo) * factor;
            }
            break;
        }
    }
    return result;
}

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float eps)
{
    ASSERT_EQ(actual.size(), expected.size());
    // The bound is absolute below magnitude 1 and relative above it; the assertion stops at the
    // first mismatch and reports its index.
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], eps * std::max(1.0f, std::fabs(expected[i]))) << "component " << i;
}

// Tolerance of a stored value; formulas with powers get more room in float.
float tolerance(kel_uint type, kel_uint filterType)
{
    if (type == KEL_COMPONENT_TYPE_UINT8)
        return 1.0f / 255 + 1e-5f;
    if (type == KEL_COMPONENT_TYPE_FLOAT16)
        return 2e-3f;
    return filterType == REINHARD ? 1e-4f : 1e-5f;
}

// Adds filters set from Settings, access to the library object behind a handle, and a float RGBA
// run checked against the host reference.
class Reduction : public FilterRunTest {
protected:
    // A filter of `type` with the parameters of `s`.
    kel_image_filter filter(kel_uint type, const Settings& s = Settings())
    {
        kel_image_filter f = FilterRunTest::filter(type);
        // Only the parameters a type declares are set, as listed in kDeclared; max-white gets
        // none, and remapping gets srcLo and srcHi even in automatic mode.
        if (type == REINHARD || type == AUTO_LINEAR) {
            EXPECT_EQ(kelImageFilterSetParameter1f(f, "gamma", s.gamma), KEL_SUCCESS);
        }
        if (type == REINHARD) {
            EXPECT_EQ(kelImageFilterSetParameter1f(f, "preScale", s.preScale), KEL_SUCCESS);
            EXPECT_EQ(kelImageFilterSetParameter1f(f, "postScale", s.postScale), KEL_SUCCESS);
            EXPECT_EQ(kelImageFilterSetParameter1f(f, "burn", s.burn), KEL_SUCCESS);
        }
        if (type == REMAP) {
            EXPECT_EQ(kelImageFilterSetParameter1u(f, "srcRangeAuto", s.automatic ? 1 : 0), KEL_SUCCESS);
            EXPECT_EQ(kelImageFilterSetParameter1f(f, "srcLo", s.srcLo), KEL_SUCCESS);
            EXPECT_EQ(kelImageFilterSetParameter1f(f, "srcHi", s.srcHi), KEL_SUCCESS);
            EXPECT_EQ(kelImageFilterSetParameter1f(f, "dstLo", s.dstLo), KEL_SUCCESS);
            EXPECT_EQ(kelImageFilterSetParameter1f(f, "dstHi", s.dstHi), KEL_SUCCESS);
        }
        return f;
    }
    // The handle is cast straight to the library's Filter object so its passes and parameters can
    // be inspected.
    static kel::Filter& object(kel_image_filter f) { return *reinterpret_cast<kel::Filter*>(f); }
    // Passes running ReduceKernel; the filter's own kernel must come after them.
    static size_t reducePasses(kel_image_filter f)
    {
        // The count is returned even when the checks below fail, so a wrong pass layout reports
        // both problems.
        const auto& passes = object(f).passes();
        size_t count = 0;
        for (const auto& pass : passes)
            count += std::string(pass->kernelName()) == "ReduceKernel";
        EXPECT_FALSE(passes.empty());
        if (!passes.empty()) {
            EXPECT_STRNE(passes.back()->kernelName(), "ReduceKernel");
        }
        return count;
    }
    // Runs `type` over a float RGBA input and checks the result against the host reference.
    void expectFloatResult(kel_image_filter f, kel_uint type, kel_image in, kel_image out, uint32_t width,
                           uint32_t height, const std::vector<float>& values, const Settings& s = Settings())
    {
        run(f, in, out);
        // The reference covers width * height pixels of the RGBA values and is stored as float
        // RGBA for the comparison.
        std::vector<Rgba> expected = reference(type, expand(values, 4), s, size_t(width) * height);
        expectNear(readImage(out), store(expected, 4, KEL_COMPONENT_TYPE_FLOAT32),
                   tolerance(KEL_COMPONENT_TYPE_FLOAT32, type));
    }
};

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

struct Declared {
    // value holds the default (cast to an integer when isUint); min and max matter only when
    // ranged is true.
    kel_uint type;
    const char* name;
    bool isUint;
    float value;
    bool ranged;
    float min, max;
    const char* description;
};

// Entries of each type must follow the filter's declaration order, since the test walks the
// parameters by index.
const Declared kDeclared[] = {
    {REINHARD, "gamma", false, 2.2f, true, 0.0f, 5.0f, "Gamma correction coefficient"},
    {REINHARD, "preScale", false, 1.0f, true, 0.0f, 10.0f, ""},
    {REINHARD, "postScale", false, 1.2f, true, 0.0f, 10.0f, ""},
    {REINHARD, "burn", false, 3.75f, true, 0.0f, 10.0f, ""},
    {AUTO_LINEAR, "gamma", false, 2.2f, true, 0.0f, 5.0f, "Gamma correction coefficient"},
    {REMAP, "srcRangeAuto", true, 1.0f, true, 0.0f, 1.0f, "Find input range automatically"},
    {REMAP, "srcLo", false, 0.0f, false, 0, 0, "Input range minimum value"},
    {REMAP, "srcHi", false, 1.0f, false, 0, 0, "Input range maximum value"},
    {REMAP, "dstLo", false, 0.0f, false, 0, 0, "Output range minimum value"},
    {REMAP, "dstHi", false, 1.0f, false, 0, 0, "Output range maximum value"},
};

TEST_F(Reduction, DeclaresItsParametersAndBuildsNoPassBeforeTheFirstRun)
{
    for (kel_uint type : {REINHARD, AUTO_LINEAR, MAX_WHITE, REMAP}) {
        SCOPED_TRACE("type " + std::to_string(type));
        kel_image_filter f = nullptr;
        ASSERT_EQ(kelContextCreateImageFilter(context, type, &f), KEL_SUCCESS);
        owned.push_back(f);
        const kel::Filter& o = object(f);
        // index advances once per declared entry, so the final count check catches parameters
        // missing from this table.
        size_t index = 0;
        for (const Declared& d : kDeclared) {
            if (d.type != type)
                continue;
            ASSERT_LT(index, o.parameterCount());
            const kel::FilterParameter& p = *o.parameterAt(index++);
            EXPECT_EQ(p.name(), d.name);
            EXPECT_STREQ(p.description(), d.description);
            EXPECT_EQ(p.hasRange(), d.ranged) << d.name;
            if (d.isUint) {
                EXPECT_EQ(p.getUint(), uint32_t(d.value)) << d.name;
                if (d.ranged) {
                    // std::get throws when the stored range is of the other type, failing the test
                    // there.
                    EXPECT_EQ(std::get<uint32_t>(p.minValue()), uint32_t(d.min));
                    EXPECT_EQ(std::get<uint32_t>(p.maxValue()), uint32_t(d.max));
                }
            } else {
                EXPECT_EQ(p.getFloat(), d.value) << d.name;
                if (d.ranged) {
                    EXPECT_EQ(std::get<float>(p.minValue()), d.min) << d.name;
                    EXPECT_EQ(std::get<float>(p.maxValue()), d.max) << d.name;
                }
            }
        }
        EXPECT_EQ(o.parameterCount(), index);
        // No pass exists before the first run: the chain is built lazily when sizes are known.
        EXPECT_TRUE(o.passes().empty());
    }
}

// ---------------------------------------------------------------------------
// Formulas for every component type (300 x 7: two reduce passes)
// ---------------------------------------------------------------------------

struct Format {
    kel_uint type;
    uint32_t components;
};

// Each parameter is one image format: a component type with a component count.
class ReductionFormats : public Reduction, public ::testing::WithParamInterface<Format> {};

TEST_P(ReductionFormats, EveryFilterMatchesItsHostReference)
{
    // 300 x 7 is 2100 pixels, reduced as 2100 -> 9 -> 1.
    const uint32_t W = 300, H = 7;
    const Format format = GetParam();
    // 8-bit inputs stay in [0, 1]; the others go up to 2 so float paths see values above 1.
    const float hi = format.type == KEL_COMPONENT_TYPE_UINT8 ? 1.0f : 2.0f;
    // The seed depends only on the component count, so the two four-component formats start from
    // the same draw.
    std::vector<float> values = randomValues(size_t(W) * H * format.components, 41 + format.components, 0.0f, hi);
    // Round-tripping through the format makes the reference start from values the image can hold,
    // e.g. 8-bit quantized ones.
    values = decode(encode(values, format.type), format.type); // what the image really holds
    kel_image in = image(W, H, format.components, format.type, values);
    kel_image out = image(W, H, format.components, format.type);
    const std::vector<Rgba> pixels = expand(values, format.components);

    Settings manual;
    manual.automatic = false;
    // Range remapping runs twice, once with the automatic range and once with the manual one.
    const std::pair<kel_uint, Settings> cases[] = {
        {REINHARD, Settings()}, {AUTO_LINEAR, Settings()}, {MAX_WHITE, Settings()}, {REMAP, Settings()}, {REMAP, manual}};
    for (const auto& c : cases) {
        SCOPED_TRACE("filter type " + std::to_string(c.first) + (c.second.automatic ? "" : " manual"));
        kel_image_filter f = filter(c.first, c.second);
        // The same images serve every case, each with a fresh filter.
        run(f, in, out);
        std::vector<float> expected =
            store(reference(c.first, pixels, c.second, pixels.size()), format.components, format.type);
        expectNear(readImage(out), expected, tolerance(format.type, c.first));
    }
}

// Every component count appears, and four components in both 8-bit and half.
INSTANTIATE_TEST_SUITE_P(Formats, ReductionFormats,
                         ::testing::Values(Format{KEL_COMPONENT_TYPE_UINT8, 1}, Format{KEL_COMPONENT_TYPE_FLOAT16, 2},
                                           Format{KEL_COMPONENT_TYPE_FLOAT32, 3}, Format{KEL_COMPONENT_TYPE_UINT8, 4},
                                           Format{KEL_COMPONENT_TYPE_FLOAT16, 4}));

// ---------------------------------------------------------------------------
// Reduction chains at the sizes where the number of passes changes
// ---------------------------------------------------------------------------

// Float RGBA in [0, 2) with the extremes at the ends, where a pass that
// dropped the last (partial) work group or the first one would miss them.
std::vector<float> chainInput(uint32_t width, uint32_t height, uint32_t seed)
{
    std::vector<float> values = randomValues(size_t(width) * height * 4, seed, 0.0f, 2.0f);
    // A 1 x 1 input has no separate first and last pixel and keeps its random values.
    if (values.size() > 4) {
        size_t last = values.size() - 4;
        // The last pixel holds R 6 and G -1, outside the [0, 2) draw, so only a chain that reached
        // it gets the host result.
        values[last + 0] = 6.0f;  // maximum of R
        values[last + 1] = -1.0f; // minimum of G
        values[2] = 5.0f;         // maximum of B in the first pixel
    }
    return values;
}

struct ChainSize {
    uint32_t width, height;
    size_t reducePasses;
};

class ReductionChain : public Reduction, public ::testing::WithParamInterface<ChainSize> {};

TEST_P(ReductionChain, CoversEveryPixelWithTheExpectedPasses)
{
    const ChainSize size = GetParam();
    std::vector<float> values = chainInput(size.width, size.height, 5);
    kel_image in = image(size.width, size.height, 4, KEL_COMPONENT_TYPE_FLOAT32, values);
    kel_image out = image(size.width, size.height, 4, KEL_COMPONENT_TYPE_FLOAT32);
    // Reinhard02 is left out; its formula is covered by the format tests.
    for (kel_uint type : {AUTO_LINEAR, MAX_WHITE, REMAP}) {
        SCOPED_TRACE("filter type " + std::to_string(type));
        kel_image_filter f = filter(type);
        expectFloatResult(f, type, in, out, size.width, size.height, values);
        EXPECT_EQ(reducePasses(f), size.reducePasses);
        // Besides the reduce passes there is exactly one per-pixel pass.
        EXPECT_EQ(object(f).passes().size(), size.reducePasses + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReductionChain,
                         ::testing::Values(ChainSize{1, 1, 1}, ChainSize{256, 1, 1}, ChainSize{257, 1, 2},
                                           ChainSize{300, 7, 2}),
                         [](const ::testing::TestParamInfo<ChainSize>& info) {
                             // Test names read like "257x1".
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST_F(Reduction, ChainIsRebuiltForImagesOfAnotherSize)
{
    // 257 x 256 pixels need three reduce passes (65792 -> 257 -> 2 -> 1).
    const ChainSize sizes[] = {{300, 7, 2}, {257, 256, 3}, {257, 1, 2}};
    for (kel_uint type : {AUTO_LINEAR, REMAP}) {
        // One filter serves all three sizes, so the pass count must follow each new size, growing
        // to three and shrinking back to two.
        kel_image_filter f = filter(type);
        for (const ChainSize& size : sizes) {
            SCOPED_TRACE("filter type " + std::to_string(type) + " at " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            // The seed varies with width so the sizes get different draws.
            std::vector<float> values = chainInput(size.width, size.height, 9 + size.width);
            kel_image in = image(size.width, size.height, 4, KEL_COMPONENT_TYPE_FLOAT32, values);
            kel_image out = image(size.width, size.height, 4, KEL_COMPONENT_TYPE_FLOAT32);
            expectFloatResult(f, type, in, out, size.width, size.height, values);
            EXPECT_EQ(reducePasses(f), size.reducePasses);
        }
    }
}

TEST_F(Reduction, ChainIsRebuiltWhenOnlyTheInputSizeChanges)
{
    // The output keeps its size, so no output-size listener fires; the larger
    // input holds its maximum in a row the output does not cover.
    const uint32_t W = 257;
    std::vector<float> small = chainInput(W, 1, 61), large = chainInput(W, 256, 62);
    // Pixel 3 of row 200 gets green 9, the largest value of the large input, outside the single
    // row the output covers; the host result divides by 9 only if the rebuilt chain measured the
    // whole new input.
    large[(size_t(W) * 200 + 3) * 4 + 1] = 9.0f;
    kel_image smallIn = image(W, 1, 4, KEL_COMPONENT_TYPE_FLOAT32, small);
    kel_image largeIn = image(W, 256, 4, KEL_COMPONENT_TYPE_FLOAT32, large);
    kel_image out = image(W, 1, 4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter f = filter(MAX_WHITE);
    // The filter is attached to the queue directly so its source can be replaced before the second
    // execution.
    ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, f, smallIn, out), KEL_SUCCESS);
    execute();
    EXPECT_EQ(reducePasses(f), 2u);
    expectNear(readImage(out), store(reference(MAX_WHITE, expand(small, 4), Settings(), W), 4, KEL_COMPONENT_TYPE_FLOAT32),
               1e-5f);

    // Only the source changes: 257 x 256 pixels need three reduce passes.
    ASSERT_EQ(kelImageFilterSetParameterImage(f, "srcBuffer", largeIn), KEL_SUCCESS);
    execute();
    EXPECT_EQ(reducePasses(f), 3u);
    expectNear(readImage(out), store(reference(MAX_WHITE, expand(large, 4), Settings(), W), 4, KEL_COMPONENT_TYPE_FLOAT32),
               1e-5f);
    ASSERT_EQ(kelCommandQueueDetachImageFilter(queue, f), KEL_SUCCESS);
}

TEST_F(Reduction, RunsInPlace)
{
    // The statistic is complete before the per-pixel pass overwrites the image.
    const uint32_t W = 300, H = 7;
    // Each filter gets its own image, holding the original values, which also feed the reference.
    std::vector<float> values = chainInput(W, H, 65);
    for (kel_uint type : {AUTO_LINEAR, REMAP}) {
        SCOPED_TRACE("filter type " + std::to_string(type));
        kel_image both = image(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32, values);
        expectFloatResult(filter(type), type, both, both, W, H, values);
    }
}

// ---------------------------------------------------------------------------
// Statistics without a usable value, and the mode switch of range remapping
// ---------------------------------------------------------------------------

TEST_F(Reduction, DegenerateStatisticsKeepThePixelsFinite)
{
    const uint32_t W = 300, H = 7;
    const size_t count = size_t(W) * H * 4;
    // These random values become the alpha of the first three inputs below.
    std::vector<float> alphas = randomValues(count, 71);

    // Auto-linear with a negative average luminance copies the input.
    std::vector<float> negative = randomValues(count, 72, -1.0f, 0.0f);
    // Max-white whose largest channel is exactly 0 copies the input.
    std::vector<float> nonPositive = negative;
    // count / 2 = 4200 is the R of pixel 1050, so the largest RGB maximum is exactly 0 while every
    // other colour value stays negative.
    nonPositive[count / 2] = 0.0f;
    // Reinhard02 on a black image (average 0) stays black.
    std::vector<float> black(count, 0.0f);
    // Range remapping with a constant green channel maps it to dstLo.
    std::vector<float> flatGreen = randomValues(count, 73);
    for (size_t i = 0; i < count; i += 4) {
        // The negative and zero inputs are never used for alpha.
        negative[i + 3] = nonPositive[i + 3] = black[i + 3] = alphas[i];
        // A constant green gives hi == lo in the automatic range, so the factor is 0.
        flatGreen[i + 1] = 0.3f;
    }
    const std::pair<kel_uint, const std::vector<float>*> cases[] = {
        {AUTO_LINEAR, &negative}, {MAX_WHITE, &nonPositive}, {REINHARD, &black}, {REMAP, &flatGreen}};
    kel_image out = image(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32);
    for (const auto& c : cases) {
        SCOPED_TRACE("filter type " + std::to_string(c.first));
        kel_image in = image(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32, *c.second);
        expectFloatResult(filter(c.first), c.first, in, out, W, H, *c.second);
        std::vector<float> result = readImage(out);
        for (float v : result)
            ASSERT_TRUE(std::isfinite(v));
        if (c.first == AUTO_LINEAR || c.first == MAX_WHITE) {
            // Exact equality: a copied input must come back unchanged, bit for bit.
            EXPECT_EQ(result, *c.second);
        }
        if (c.first == REMAP) {
            for (size_t i = 0; i < count; i += 4)
                ASSERT_FLOAT_EQ(result[i + 1], Settings().dstLo);
        }
    }
}

TEST_F(Reduction, SwitchingTheAutomaticRangeRebuildsThePasses)
{
    const uint32_t W = 300, H = 7;
    std::vector<float> values = chainInput(W, H, 81);
    kel_image in = image(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32, values);
    kel_image out = image(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32);
    Settings automatic, manual;
    manual.automatic = false;
    kel_image_filter f = filter(REMAP, automatic);
    expectFloatResult(f, REMAP, in, out, W, H, values, automatic);
    EXPECT_EQ(reducePasses(f), 2u);

    // The manual remap needs no size and is built at once.
    ASSERT_EQ(kelImageFilterSetParameter1u(f, "srcRangeAuto", 0), KEL_SUCCESS);
    // Switching to the manual range rebuilds at once with a single RemapRangeKernel pass, since no
    // size is needed.
    ASSERT_EQ(object(f).passes().size(), 1u);
    EXPECT_STREQ(object(f).passes()[0]->kernelName(), "RemapRangeKernel");
    // Five parameters remain: the ones declared for range remapping in kDeclared.
    EXPECT_EQ(object(f).parameterCount(), 5u); // the internal sizes of the chain are gone
    expectFloatResult(f, REMAP, in, out, W, H, values, manual);
    // Running in manual mode adds no reduce pass.
    EXPECT_EQ(object(f).passes().size(), 1u);

    // Back in automatic mode, the reduce chain reappears on the next run.
    ASSERT_EQ(kelImageFilterSetParameter1u(f, "srcRangeAuto", 1), KEL_SUCCESS);
    expectFloatResult(f, REMAP, in, out, W, H, values, automatic);
    EXPECT_EQ(reducePasses(f), 2u);
}

// ---------------------------------------------------------------------------
// Chaining with other filters
// ---------------------------------------------------------------------------

std::string hexAddress(const void* pointer)
{
    char text[32];
    // Lower-case hex with a 0x prefix, as the error messages print filter addresses.
    std::snprintf(text, sizeof(text), "0x%llx", (unsigned long long)(uintptr_t)pointer);
    return text;
}

TEST_F(Reduction, MeasuringFilterRefusesAnotherFilterAsItsInput)
{
    const uint32_t W = 300, H = 7;
    kel_image in = image(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32, randomValues(size_t(W) * H * 4, 91));
    kel_image out = image(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32);
    // Type 49 is the filter whose "scalar" parameter the last test sets; here it is given its own
    // source and destination.
    kel_image_filter scale = filter(49);
    ASSERT_EQ(kelImageFilterSetParameterImage(scale, "srcBuffer", in), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameterImage(scale, "dstBuffer", out), KEL_SUCCESS);
    kel_image_filter maxWhite = filter(MAX_WHITE);
    // A filter handle cast to an image makes that filter the input; attaching succeeds and the
    // refusal comes at execution.
    ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, maxWhite, (kel_image)scale, out), KEL_SUCCESS);
    EXPECT_KEL_ERROR(kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr), KEL_ERROR_INVALID_FILTER,
                     "Filter " + hexAddress(maxWhite) +
                         " (MaxWhiteTonemap) measures its whole input and cannot read it from another filter");
    ASSERT_EQ(kelCommandQueueDetachImageFilter(queue, maxWhite), KEL_SUCCESS);
}

TEST_F(Reduction, FilterWithoutPassesCannotFeedAnotherFilter)
{
    const uint32_t W = 300, H = 7;
    kel_image in = image(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32, randomValues(size_t(W) * H * 4, 92));
    kel_image out = image(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32);
    // This filter never runs on the queue, so it has no pass when it is asked to feed another
    // filter.
    kel_image_filter maxWhite = filter(MAX_WHITE);
    ASSERT_EQ(kelImageFilterSetParameterImage(maxWhite, "srcBuffer", in), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameterImage(maxWhite, "dstBuffer", out), KEL_SUCCESS);
    kel_image_filter scale = filter(49);
    ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, scale, (kel_image)maxWhite, out), KEL_SUCCESS);
    EXPECT_KEL_ERROR(kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr), KEL_ERROR_INVALID_FILTER,
                     "Filter " + hexAddress(maxWhite) + " has no pass to feed another filter");
    ASSERT_EQ(kelCommandQueueDetachImageFilter(queue, scale), KEL_SUCCESS);
}

TEST_F(Reduction, ManualRemapFeedsAnotherFilterWithoutRunningItself)
{
    const uint32_t W = 300, H = 7;
    // Values reach below srcLo and above srcHi, and the remap does not clamp them.
    std::vector<float> values = randomValues(size_t(W) * H * 4, 93, -1.0f, 2.0f);
    kel_image in = image(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32, values);
    kel_image out = image(W, H, 4, KEL_COMPONENT_TYPE_FLOAT32);
    Settings manual;
    manual.automatic = false;
    // The manual remap is built at once, so it can feed the scaling filter without being attached
    // to the queue.
    kel_image_filter remap = filter(REMAP, manual);
    ASSERT_EQ(kelImageFilterSetParameterImage(remap, "srcBuffer", in), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameterImage(remap, "dstBuffer", out), KEL_SUCCESS);
    kel_image_filter scale = filter(49);
    ASSERT_EQ(kelImageFilterSetParameter1f(scale, "scalar", 2.0f), KEL_SUCCESS);
    // Only the scaling filter runs, reading the remap's result through the handle.
    run(scale, (kel_image)remap, out);
    std::vector<Rgba> expected = reference(REMAP, expand(values, 4), manual, size_t(W) * H);
    // The host scale doubles all four channels, alpha included, matching scalar 2.
    for (Rgba& p : expected)
        for (double& v : p)
            v *= 2.0;
    expectNear(readImage(out), store(expected, 4, KEL_COMPONENT_TYPE_FLOAT32), 1e-5f);
}

} // namespace
