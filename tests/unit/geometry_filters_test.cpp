// Filters that change the size or the geometry of an image: resampling (3)
// with nearest, bilinear, bicubic and multi-pass Lanczos operators, flips (33,
// 34), the quarter turn (35) and world positions to NDC depth (52). Results
// are compared with host references computed from the formulas, for all
// component types; the output sizing, the attach rules and the rebuilding of
// the resampling passes are checked on the filter objects.
#include "Filter.h"
#include "FilterRunTest.h"
#include "HostImage.h"
#include "Pixels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

using namespace kelvio_test;

namespace {

constexpr kel_uint DYNAMIC = 36;
constexpr kel_uint RESAMPLE = 3, FLIP_VERTICAL = 33, FLIP_HORIZONTAL = 34, ROTATE = 35, NDC_DEPTH = 52;
constexpr kel_uint NEAREST = 0, BILINEAR = 1, BICUBIC = 2, LANCZOS = 3;
constexpr kel_uint U8 = KEL_COMPONENT_TYPE_UINT8, F16 = KEL_COMPONENT_TYPE_FLOAT16, F32 = KEL_COMPONENT_TYPE_FLOAT32;

// A host image as the kernels see it: RGBA pixels, row by row.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<Rgba> pixels;
    const Rgba& at(int64_t x, int64_t y) const
    {
        x = std::max<int64_t>(0, std::min<int64_t>(x, width - 1));
        y = std::max<int64_t>(0, std::min<int64_t>(y, height - 1));
        return pixels[size_t(y * width + x)];
    }
};

// Stored components as the kernels read them.
Picture expand(const std::vector<float>& values, uint32_t width, uint32_t height, uint32_t components)
{
    return Picture{width, height, expandPixels(values, components)};
}

// Relative tolerance of float results: a few ulp of the taps' sums.
constexpr double kFloatEps = 2e-5;

Rgba mix(const Rgba& a, const Rgba& b, double t)
{
    Rgba r;
    for (int c = 0; c < 4; ++c)
        r[c] = a[c] + (b[c] - a[c]) * t;
    return r;
}

Rgba cubic(const Rgba& p0, const Rgba& p1, const Rgba& p2, const Rgba& p3, double t)
{
    Rgba r;
    for (int c = 0; c < 4; ++c) {
        double a = 1.5 * (p1[c] - p2[c]) + 0.5 * (p3[c] - p0[c]);
        double b = p0[c] - 2.5 * p1[c] + 2 * p2[c] - 0.5 * p3[c];
        double d = 0.5 * (p2[c] - p0[c]);
        r[c] = ((a * t + b) * t + d) * t + p1[c];
    }
    return r;
}

// Operators 0 to 2: output (x, y) samples the source at (x, y) * (S - 1) /
// (D - 1); a one-pixel destination axis samples position 0.
std::vector<Rgba> resampleReference(const Picture& src, uint32_t width, uint32_t height, kel_uint op)
{
    std::vector<Rgba> out;
    auto split = [](uint32_t x, uint32_t s, uint32_t d, int64_t& i, double& f) {
        int64_t num = int64_t(x) * (s - 1), den = std::max<int64_t>(int64_t(d) - 1, 1);
        i = num / den;
        f = double(num % den) / double(den);
    };
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            int64_t ix, iy;
            double fx, fy;
            split(x, src.width, width, ix, fx);
            split(y, src.height, height, iy, fy);
            if (op == NEAREST) {
                out.push_back(src.at(ix, iy));
            } else if (op == BILINEAR) {
                out.push_back(mix(mix(src.at(ix, iy), src.at(ix + 1, iy), fx),
                                  mix(src.at(ix, iy + 1), src.at(ix + 1, iy + 1), fx), fy));
            } else {
                Rgba rows[4];
                for (int r = 0; r < 4; ++r)
                    rows[r] = cubic(src.at(ix - 1, iy + r - 1), src.at(ix, iy + r - 1), src.at(ix + 1, iy + r - 1),
                                    src.at(ix + 2, iy + r - 1), fx);
                out.push_back(cubic(rows[0], rows[1], rows[2], rows[3], fy));
            }
        }
    return out;
}

// Lanczos tables: phases 0 and 16 of the five tables (the host checks use
// scale ratios whose sample positions fall on those two phases only).
const std::array<double, 4> kPhase0[5] = {{0, 1, 0, 0},
                                          {0.1400637348, 0.7198725305, 0.1400637348, 0},
                                          {0.1700119259, 0.6599761482, 0.1700119259, 0},
                                          {0.2503159845, 0.4993680310, 0.2503159845, 0},
                                          {0.2800293113, 0.4399413774, 0.2800293113, 0}};
const std::array<double, 4> kPhase16[5] = {{-0.0625, 0.5625, 0.5625, -0.0625},
                                           {-0.0230034613, 0.5230034613, 0.5230034613, -0.0230034613},
                                           {-0.0019496785, 0.5019496785, 0.5019496785, -0.0019496785},
                                           {0.0826602833, 0.4173397167, 0.4173397167, 0.0826602833},
                                           {0.1249691575, 0.3750308425, 0.3750308425, 0.1249691575}};

// Table of an in/out ratio: the first bound num/8 of 9, 11, 14, 20, 32 that
// the ratio does not exceed (code 4 beyond).
uint32_t lanczosCode(uint32_t in, uint32_t out)
{
    const uint32_t bounds[] = {9, 11, 14, 20, 32};
    for (uint32_t code = 0; code < 5; ++code)
        if (uint64_t(in) * 8 <= uint64_t(out) * bounds[code])
            return code;
    return 4;
}

// Sample position along one axis (float, as the device computes it), its tap
// start (integer part - 1) and phase; only phases 0 and 16 are expected.
void lanczosTap(uint32_t g, uint32_t s, uint32_t d, int64_t& start, const std::array<double, 4>*& weights,
                uint32_t code)
{
    const float ratio = float(s) / float(d) + 0.00001f;
    const float position = float(g) * ratio;
    const int phase = int((position - std::floor(position)) * 32.0f);
    ASSERT_TRUE(phase == 0 || phase == 16) << "position " << position;
    start = int64_t(position) - 1;
    weights = phase == 0 ? &kPhase0[code] : &kPhase16[code];
}

// One Lanczos pass from `src` to width x height with the tables of the ratio.
Picture lanczosReference(const Picture& src, uint32_t width, uint32_t height)
{
    const uint32_t codeH = lanczosCode(src.width, width), codeV = lanczosCode(src.height, height);
    Picture out{width, height, {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            int64_t sx = 0, sy = 0;
            const std::array<double, 4>*wx = nullptr, *wy = nullptr;
            lanczosTap(x, src.width, width, sx, wx, codeH);
            lanczosTap(y, src.height, height, sy, wy, codeV);
            if (!wx || !wy)
                return out;
            Rgba sum{};
            for (int r = 0; r < 4; ++r)
                for (int t = 0; t < 4; ++t)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += (*wy)[size_t(r)] * (*wx)[size_t(t)] * src.at(sx + t, sy + r)[c];
            out.pixels.push_back(sum);
        }
    return out;
}

// Dynamic resampling: filter functions by operator (4 to 19) and their support.
double supportOf(kel_uint op)
{
    switch (op) {
    case 5: return 6;
    case 6: return 12;
    case 7: case 8: case 9: return 3;
    case 10: return 1.25;
    case 11: return 0.5;
    case 12: return 1;
    case 13: case 15: case 16: case 17: return 1.5;
    case 14: case 18: case 19: return 2;
    default: return 4;
    }
}

double sinc(double x)
{
    const double px = M_PI * x;
    return std::fabs(px) < 0.01 ? 1 + px * px * (-1.0 / 6 + px * px / 120) : std::sin(px) / px;
}

double clean(double v)
{
    return std::fabs(v) < 0.0000125 ? 0.0 : v;
}

double blackmanWindow(double u)
{
    return 0.42659071 + 0.49656062 * std::cos(M_PI * u) + 0.07684867 * std::cos(2 * M_PI * u);
}

double besselI0(double x)
{
    double sum = 1, term = 1;
    for (int n = 1; term >= sum * 1e-16; ++n) {
        term *= (x / 2 / n) * (x / 2 / n);
        sum += term;
    }
    return sum;
}

double filterValue(kel_uint op, double t)
{
    const double support = supportOf(op), a = std::fabs(t);
    if (op == 11)
        return t >= -support && t < support ? 1 : 0;
    if (a > support)
        return 0;
    switch (op) {
    case 8: {
        const double alpha = std::exp(std::log(0.58417 * (40 - 20.96)) * 0.4) + 0.07886 * (40 - 20.96);
        const double u = t / support;
        return clean(sinc(t) * besselI0(alpha * std::sqrt(1 - u * u)) / besselI0(alpha));
    }
    case 9: return clean(sinc(t) * blackmanWindow(t / support));
    case 10: return clean(std::exp(-2 * t * t) * std::sqrt(2 / M_PI) * blackmanWindow(t / support));
    case 12: return support - a;
    case 13: return a < 0.5 ? 0.75 - t * t : 0.5 * (a - 1.5) * (a - 1.5);
    case 14: return a < 1 ? 0.5 * a * a * a - t * t + 2.0 / 3 : (2 - a) * (2 - a) * (2 - a) / 6;
    case 15: case 16: case 17: {
        const double r = op == 15 ? 1 : op == 16 ? 0.5 : 0.8;
        return a <= 0.5 ? -2 * r * t * t + 0.5 * (r + 1) : r * t * t + (-2 * r - 0.5) * a + 0.75 * (r + 1);
    }
    case 18: case 19: {
        const double b = op == 18 ? 1.0 / 3 : 0, c = op == 18 ? 1.0 / 3 : 0.5;
        if (a < 1)
            return ((12 - 9 * b - 6 * c) * a * a * a + (-18 + 12 * b + 6 * c) * a * a + (6 - 2 * b)) / 6;
        return a < support ? ((-b - 6 * c) * a * a * a + (6 * b + 30 * c) * a * a + (-12 * b - 48 * c) * a +
                              (8 * b + 24 * c)) / 6
                           : 0;
    }
    default: return clean(sinc(t) * sinc(t / support));
    }
}

// Weights of destination index p along an axis: (source index, weight) pairs.
std::vector<std::pair<int64_t, double>> dynamicWeights(kel_uint op, double sharpness, uint32_t s, uint32_t d,
                                                       uint32_t p)
{
    const double scale = double(d) / s, halfWindow = supportOf(op) / scale / sharpness;
    const double centre = (p + 0.5) / scale - 0.5;
    if (halfWindow <= 0.5)
        return {{std::min<int64_t>(std::max<int64_t>(int64_t(std::floor(centre + 0.5)), 0), s - 1), 1.0}};
    const int64_t left = std::max<int64_t>(0, std::min<int64_t>(int64_t(std::floor(centre - halfWindow)), s - 1));
    const int64_t right = std::max<int64_t>(0, std::min<int64_t>(int64_t(std::ceil(centre + halfWindow)), s - 1));
    std::vector<std::pair<int64_t, double>> weights;
    double sum = 0;
    for (int64_t j = left; j <= right; ++j) {
        weights.emplace_back(j, filterValue(op, (centre - j) * scale * sharpness));
        sum += weights.back().second;
    }
    for (auto& w : weights)
        w.second /= sum;
    return weights;
}

std::vector<Rgba> dynamicReference(const Picture& src, uint32_t width, uint32_t height, kel_uint op, double sharpness)
{
    Picture filtered{width, src.height, std::vector<Rgba>(size_t(width) * src.height)};
    for (uint32_t x = 0; x < width; ++x) {
        const auto weights = dynamicWeights(op, sharpness, src.width, width, x);
        for (uint32_t y = 0; y < src.height; ++y)
            for (const auto& w : weights)
                for (int c = 0; c < 4; ++c)
                    filtered.pixels[y * width + x][size_t(c)] += w.second * src.at(w.first, y)[size_t(c)];
    }
    std::vector<Rgba> out(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        const auto weights = dynamicWeights(op, sharpness, src.height, height, y);
        for (uint32_t x = 0; x < width; ++x)
            for (const auto& w : weights)
                for (int c = 0; c < 4; ++c)
                    out[y * width + x][size_t(c)] += w.second * filtered.at(x, w.first)[size_t(c)];
    }
    return out;
}

class Geometry : public FilterRunTest {
protected:
    static kel::Filter& object(kel_image_filter f) { return *reinterpret_cast<kel::Filter*>(f); }

    // An input image with deterministic content and the values it really holds.
    kel_image input(uint32_t width, uint32_t height, uint32_t components, kel_uint type, Picture& picture,
                    uint32_t seed = 7)
    {
        kel_image in = image(width, height, components, type,
                             randomValues(size_t(width) * height * components, seed, 0.05f, 0.95f));
        picture = expand(readImage(in), width, height, components);
        return in;
    }

    kel_image_filter resampler(kel_uint op, uint32_t width, uint32_t height)
    {
        kel_image_filter f = filter(RESAMPLE);
        EXPECT_EQ(kelImageFilterSetParameter1u(f, "interpOperator", op), KEL_SUCCESS);
        EXPECT_EQ(kelImageFilterSetParameter2u(f, "outSize", width, height), KEL_SUCCESS);
        return f;
    }

    static std::pair<uint32_t, uint32_t> sizeOf(kel_image image)
    {
        kel_image_desc desc = {};
        size_t size = 0;
        EXPECT_EQ(kelImageGetInfo(image, KEL_IMAGE_INFO_DESC, sizeof(desc), &desc, &size), KEL_SUCCESS);
        return {desc.image_width, desc.image_height};
    }

    // Passes of the current build with their (horizontal, vertical) Lanczos codes.
    static std::vector<std::pair<uint32_t, uint32_t>> lanczosPasses(kel_image_filter f)
    {
        std::vector<std::pair<uint32_t, uint32_t>> codes;
        kel::Filter& filter = object(f);
        for (size_t k = 0; k < filter.passes().size(); ++k) {
            kel::FilterParameter* h = filter.parameter("LANCZOS_FILTER_COEFFICIENTS_HORIZONTAL" + std::to_string(k));
            kel::FilterParameter* v = filter.parameter("LANCZOS_FILTER_COEFFICIENTS_VERTICAL" + std::to_string(k));
            EXPECT_TRUE(h && v);
            if (h && v)
                codes.emplace_back(h->getUint(), v->getUint());
        }
        return codes;
    }
};

TEST_F(Geometry, ParametersAndAttachRules)
{
    kel_image_filter resample = filter(RESAMPLE);
    kel::FilterParameter* op = object(resample).parameter("interpOperator");
    kel::FilterParameter* outSize = object(resample).parameter("outSize");
    ASSERT_TRUE(op && outSize);
    EXPECT_EQ(op->getUint(), 1u);
    EXPECT_TRUE(op->hasRange());
    EXPECT_EQ(std::get<uint32_t>(op->minValue()), 0u);
    EXPECT_EQ(std::get<uint32_t>(op->maxValue()), 3u);
    EXPECT_EQ((outSize->getUint2()), (kel::Uint2{100u, 100u}));
    EXPECT_STREQ(op->description(), "");
    EXPECT_STREQ(object(resample).description(), "Image resampling.");
    // Passes exist only once an execution needs them.
    EXPECT_TRUE(object(resample).passes().empty());
    // Out of range operators are clamped.
    EXPECT_EQ(kelImageFilterSetParameter1u(resample, "interpOperator", 9), KEL_SUCCESS);
    EXPECT_EQ(op->getUint(), 3u);

    kel_image_filter ndc = filter(NDC_DEPTH);
    kel::FilterParameter* matrix = object(ndc).parameter("viewProjMatrix");
    ASSERT_TRUE(matrix);
    const kel::Float16& m = matrix->get<kel::Float16>();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[size_t(i)], i % 5 == 0 ? 1.0f : 0.0f) << i;

    kel_image a = image(4, F32), b = image(4, F32), small = image(5, 3, 4, F32);
    kel_image_filter rotate = filter(ROTATE), flip = filter(FLIP_VERTICAL);
    kel_image_filter dynamic = filter(DYNAMIC);
    kel::FilterParameter* dynamicOp = object(dynamic).parameter("interpOperator");
    kel::FilterParameter* sharpness = object(dynamic).parameter("sharpness");
    ASSERT_TRUE(dynamicOp && sharpness && object(dynamic).parameter("outSize"));
    EXPECT_EQ(dynamicOp->getUint(), 4u);
    EXPECT_EQ(std::get<uint32_t>(dynamicOp->minValue()), 4u);
    EXPECT_EQ(std::get<uint32_t>(dynamicOp->maxValue()), 19u);
    EXPECT_EQ(sharpness->getFloat(), 1.0f);
    EXPECT_EQ(std::get<float>(sharpness->minValue()), 0.2f);
    EXPECT_EQ(std::get<float>(sharpness->maxValue()), 5.0f);

    // Resampling and rotation take any output size but never their input as output.
    for (kel_image_filter f : {resample, dynamic, rotate}) {
        EXPECT_EQ(kelCommandQueueAttachImageFilter(queue, f, a, a), KEL_ERROR_INVALID_IMAGE);
        EXPECT_EQ(kelCommandQueueAttachImageFilter(queue, f, a, small), KEL_SUCCESS);
        EXPECT_EQ(kelCommandQueueDetachImageFilter(queue, f), KEL_SUCCESS);
    }
    // Flips keep the size and cannot work in place either.
    EXPECT_EQ(kelCommandQueueAttachImageFilter(queue, flip, a, a), KEL_ERROR_INVALID_IMAGE);
    EXPECT_EQ(kelCommandQueueAttachImageFilter(queue, flip, a, small), KEL_ERROR_INVALID_IMAGE);
    EXPECT_EQ(kelCommandQueueAttachImageFilter(queue, flip, a, b), KEL_SUCCESS);
    EXPECT_EQ(kelCommandQueueDetachImageFilter(queue, flip), KEL_SUCCESS);
}

struct ResampleCase {
    kel_uint op;
    kel_uint type;
    uint32_t components;
    uint32_t width, height; // output; the input is 24 x 16
};

class Resampling : public Geometry, public ::testing::WithParamInterface<ResampleCase> {};

TEST_P(Resampling, MatchesHostReference)
{
    const ResampleCase c = GetParam();
    Picture src;
    kel_image in = input(kWidth, kHeight, c.components, c.type, src);
    // The output starts at another size; the filter gives it outSize.
    kel_image out = image(3, 5, c.components, c.type);
    kel_image_filter f = resampler(c.op, c.width, c.height);
    ASSERT_NO_FATAL_FAILURE(run(f, in, out));
    EXPECT_EQ(sizeOf(out), std::make_pair(c.width, c.height));
    std::vector<Rgba> expected = c.op == LANCZOS ? lanczosReference(src, c.width, c.height).pixels
                                                 : resampleReference(src, c.width, c.height, c.op);
    ASSERT_EQ(expected.size(), size_t(c.width) * c.height);
    expectNear(readImage(out), storedImage(expected, c.components, c.type), tolerance(c.type, kFloatEps));
}

INSTANTIATE_TEST_SUITE_P(
    Operators, Resampling,
    ::testing::Values(
        // Every operator up and down in float RGBA.
        ResampleCase{NEAREST, F32, 4, 13, 11}, ResampleCase{NEAREST, F32, 4, 37, 21},
        ResampleCase{BILINEAR, F32, 4, 13, 11}, ResampleCase{BILINEAR, F32, 4, 37, 21},
        ResampleCase{BICUBIC, F32, 4, 13, 11}, ResampleCase{BICUBIC, F32, 4, 37, 21},
        // The other component types and counts.
        ResampleCase{BILINEAR, U8, 1, 13, 11}, ResampleCase{BICUBIC, U8, 4, 37, 21},
        ResampleCase{BILINEAR, F16, 3, 13, 11}, ResampleCase{NEAREST, F16, 2, 37, 21},
        ResampleCase{BICUBIC, F32, 2, 13, 11}, ResampleCase{NEAREST, U8, 3, 13, 11},
        // A one-pixel destination axis samples the first source column.
        ResampleCase{NEAREST, F32, 4, 1, 7},
        // Lanczos: 2:1 (tables 3, 3), 3:2 and 2:1 (tables 2, 3), 1:2 upscale
        // (table 0), same size (table 0, phase 0: the identity).
        ResampleCase{LANCZOS, F32, 4, 12, 8}, ResampleCase{LANCZOS, F32, 4, 16, 8},
        ResampleCase{LANCZOS, F32, 4, 48, 32}, ResampleCase{LANCZOS, F32, 4, 24, 16},
        ResampleCase{LANCZOS, U8, 4, 12, 8}, ResampleCase{LANCZOS, F16, 3, 48, 32}));

struct DynamicCase {
    kel_uint op;
    kel_uint type;
    uint32_t components;
    uint32_t width, height; // output; the input is 24 x 16
    float sharpness;
};

class DynamicResampling : public Geometry, public ::testing::WithParamInterface<DynamicCase> {};

TEST_P(DynamicResampling, MatchesHostReference)
{
    const DynamicCase c = GetParam();
    Picture src;
    kel_image in = input(kWidth, kHeight, c.components, c.type, src);
    kel_image out = image(5, 3, c.components, c.type);
    kel_image_filter f = filter(DYNAMIC);
    ASSERT_EQ(kelImageFilterSetParameter1u(f, "interpOperator", c.op), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameter2u(f, "outSize", c.width, c.height), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameter1f(f, "sharpness", c.sharpness), KEL_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(run(f, in, out));
    EXPECT_EQ(sizeOf(out), std::make_pair(c.width, c.height));
    EXPECT_EQ(object(f).passes().size(), 4u);
    const double eps = tolerance(c.type, 1e-4);
    expectNear(readImage(out), storedImage(dynamicReference(src, c.width, c.height, c.op, c.sharpness), c.components, c.type),
               eps);
}

// Every filter function down from 24 x 16 to 13 x 11 in float RGBA (the
// weights programs depend only on the operator); a few up, with other
// sharpness, and in the other component types. BOX at scale 1 copies.
INSTANTIATE_TEST_SUITE_P(
    Functions, DynamicResampling,
    ::testing::Values(DynamicCase{4, F32, 4, 13, 11, 1.0f}, DynamicCase{5, F32, 4, 13, 11, 1.0f},
                      DynamicCase{6, F32, 4, 13, 11, 1.0f}, DynamicCase{7, F32, 4, 13, 11, 1.0f},
                      DynamicCase{8, F32, 4, 13, 11, 1.0f}, DynamicCase{9, F32, 4, 13, 11, 1.0f},
                      DynamicCase{10, F32, 4, 13, 11, 1.0f}, DynamicCase{11, F32, 4, 13, 11, 1.0f},
                      DynamicCase{12, F32, 4, 13, 11, 1.0f}, DynamicCase{13, F32, 4, 13, 11, 1.0f},
                      DynamicCase{14, F32, 4, 13, 11, 1.0f}, DynamicCase{15, F32, 4, 13, 11, 1.0f},
                      DynamicCase{16, F32, 4, 13, 11, 1.0f}, DynamicCase{17, F32, 4, 13, 11, 1.0f},
                      DynamicCase{18, F32, 4, 13, 11, 1.0f}, DynamicCase{19, F32, 4, 13, 11, 1.0f},
                      DynamicCase{4, F32, 4, 37, 21, 1.0f}, DynamicCase{12, F32, 4, 37, 21, 1.0f},
                      DynamicCase{19, F32, 4, 13, 11, 2.0f}, DynamicCase{7, F32, 4, 37, 21, 0.5f},
                      DynamicCase{19, U8, 4, 13, 11, 1.0f}, DynamicCase{14, F16, 3, 37, 21, 1.0f},
                      DynamicCase{18, U8, 1, 13, 11, 1.0f}, DynamicCase{11, F32, 4, 24, 16, 1.0f}));

TEST_F(Geometry, ResamplingEdgeCases)
{
    // Nearest to the same size is the identity.
    {
        Picture src;
        kel_image in = input(kWidth, kHeight, 4, F32, src);
        kel_image out = image(4, F32);
        kel_image_filter f = resampler(NEAREST, kWidth, kHeight);
        ASSERT_NO_FATAL_FAILURE(run(f, in, out));
        expectNear(readImage(out), readImage(in), 0.0f);
    }
    // Bilinear from 2 x 2 to 3 x 3: the corners, their pairwise means on the
    // edges and the mean of all four in the middle.
    {
        const std::vector<float> values = {0.0f, 0.2f, 0.4f, 1.0f, 0.4f, 0.6f, 0.0f, 0.5f,
                                           0.8f, 0.0f, 1.0f, 0.25f, 1.0f, 1.0f, 0.2f, 0.75f};
        kel_image in = image(2, 2, 4, F32, values);
        kel_image out = image(3, 3, 4, F32);
        ASSERT_NO_FATAL_FAILURE(run(resampler(BILINEAR, 3, 3), in, out));
        const std::vector<float> result = readImage(out);
        auto corner = [&](int i, int c) { return values[size_t(i * 4 + c)]; };
        for (int c = 0; c < 4; ++c) {
            const float a = corner(0, c), b = corner(1, c), d = corner(2, c), e = corner(3, c);
            const float expected[9] = {a, (a + b) / 2, b, (a + d) / 2, (a + b + d + e) / 4, (b + e) / 2,
                                       d, (d + e) / 2, e};
            for (int p = 0; p < 9; ++p)
                EXPECT_NEAR(result[size_t(p * 4 + c)], expected[p], 1e-6f) << "pixel " << p << " channel " << c;
        }
    }
}

TEST_F(Geometry, ResamplingRefusesAnInputFedByAnotherFilter)
{
    // Resampling reads its input at other pixels than it writes, which a
    // fused producer cannot provide: execution fails instead of reading garbage.
    kel_image in = image(4, F32), out = image(4, F32);
    kel_image_filter producer = filter(FLIP_VERTICAL);
    ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, producer, in, out), KEL_SUCCESS);
    ASSERT_EQ(kelCommandQueueDetachImageFilter(queue, producer), KEL_SUCCESS);
    for (kel_uint type : {RESAMPLE, DYNAMIC}) {
        kel_image_filter f = filter(type);
        ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, f, reinterpret_cast<kel_image>(producer), out), KEL_SUCCESS);
        auto result = captureCall([&] { return kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr); });
        EXPECT_EQ(result.status, KEL_ERROR_INVALID_FILTER) << result.err;
        EXPECT_NE(errorMessage(result.err).find("cannot read it from another filter"), std::string::npos) << result.err;
        ASSERT_EQ(kelCommandQueueDetachImageFilter(queue, f), KEL_SUCCESS);
    }
}

TEST_F(Geometry, ResamplingRebuildsForNewSizesAndOperators)
{
    Picture src;
    kel_image in = input(kWidth, kHeight, 4, F32, src);
    kel_image out = image(4, F32);
    kel_image_filter f = resampler(BILINEAR, 13, 11);
    ASSERT_NO_FATAL_FAILURE(run(f, in, out));
    ASSERT_EQ(object(f).passes().size(), 1u);

    // A new outSize discards the passes and resizes the output on the next run.
    ASSERT_EQ(kelImageFilterSetParameter2u(f, "outSize", 37, 21), KEL_SUCCESS);
    EXPECT_TRUE(object(f).passes().empty());
    ASSERT_NO_FATAL_FAILURE(run(f, in, out));
    EXPECT_EQ(sizeOf(out), std::make_pair(37u, 21u));
    expectNear(readImage(out), storedImage(resampleReference(src, 37, 21, BILINEAR), 4, F32), tolerance(F32, kFloatEps));

    // So does a new operator; Lanczos then builds its own chain.
    ASSERT_EQ(kelImageFilterSetParameter1u(f, "interpOperator", LANCZOS), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameter2u(f, "outSize", 12, 8), KEL_SUCCESS);
    EXPECT_TRUE(object(f).passes().empty());
    ASSERT_NO_FATAL_FAILURE(run(f, in, out));
    EXPECT_EQ(object(f).passes().size(), 1u);
    expectNear(readImage(out), storedImage(lanczosReference(src, 12, 8).pixels, 4, F32), tolerance(F32, kFloatEps));

    // An input of another size rebuilds the chain without a parameter change.
    Picture smaller;
    kel_image in2 = input(kWidth, 8, 4, F32, smaller, 11);
    ASSERT_NO_FATAL_FAILURE(run(f, in2, out));
    expectNear(readImage(out), storedImage(lanczosReference(smaller, 12, 8).pixels, 4, F32), tolerance(F32, kFloatEps));
}

TEST_F(Geometry, LanczosChainsFourToOneSteps)
{
    // 1000 x 8: one pass down to 250 (4:1, tables 4 and 0), two passes down to
    // 200 (4:1 to 250, then 5:4).
    Picture src;
    kel_image in = input(1000, 8, 4, F32, src);
    kel_image out = image(4, F32);
    kel_image_filter f = resampler(LANCZOS, 250, 8);
    ASSERT_NO_FATAL_FAILURE(run(f, in, out));
    EXPECT_EQ(lanczosPasses(f), (std::vector<std::pair<uint32_t, uint32_t>>{{4, 0}}));
    const Picture quarter = lanczosReference(src, 250, 8);
    expectNear(readImage(out), storedImage(quarter.pixels, 4, F32), tolerance(F32, kFloatEps));

    ASSERT_EQ(kelImageFilterSetParameter2u(f, "outSize", 200, 8), KEL_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(run(f, in, out));
    EXPECT_EQ(lanczosPasses(f), (std::vector<std::pair<uint32_t, uint32_t>>{{4, 0}, {1, 0}}));
    EXPECT_EQ(sizeOf(out), std::make_pair(200u, 8u));
    // The second pass samples 250 -> 200 at phases 0, 8, 16 and 24; the
    // columns on phases 0 and 16 (even x) are checked against the tables.
    const std::vector<float> result = readImage(out);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 200; x += 2) {
            int64_t sx = 0, sy = 0;
            const std::array<double, 4>*wx = nullptr, *wy = nullptr;
            ASSERT_NO_FATAL_FAILURE(lanczosTap(x, 250, 200, sx, wx, 1));
            ASSERT_NO_FATAL_FAILURE(lanczosTap(y, 8, 8, sy, wy, 0));
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int r = 0; r < 4; ++r)
                    for (int t = 0; t < 4; ++t)
                        sum += (*wy)[size_t(r)] * (*wx)[size_t(t)] * quarter.at(sx + t, sy + r)[size_t(c)];
                ASSERT_NEAR(result[(y * 200 + x) * 4 + uint32_t(c)], sum, 1e-5) << x << "," << y;
            }
        }
}

struct FlipCase {
    kel_uint filterType;
    kel_uint type;
    uint32_t components;
};

class Flipping : public Geometry, public ::testing::WithParamInterface<FlipCase> {};

// Where input pixel (x, y) of a w x h image goes.
std::pair<uint32_t, uint32_t> destination(kel_uint filterType, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    switch (filterType) {
    case FLIP_VERTICAL: return {x, h - 1 - y};
    case FLIP_HORIZONTAL: return {w - 1 - x, y};
    default: return {h - 1 - y, x};
    }
}

TEST_P(Flipping, MovesEveryPixelAndTwiceIsIdentityForFlips)
{
    const FlipCase c = GetParam();
    Picture src;
    kel_image in = input(kWidth, kHeight, c.components, c.type, src);
    kel_image out = image(c.components, c.type);
    kel_image_filter f = filter(c.filterType);
    ASSERT_NO_FATAL_FAILURE(run(f, in, out));
    const bool rotation = c.filterType == ROTATE;
    const uint32_t ow = rotation ? kHeight : kWidth, oh = rotation ? kWidth : kHeight;
    EXPECT_EQ(sizeOf(out), std::make_pair(ow, oh));
    std::vector<Rgba> expected(size_t(ow) * oh);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            auto to = destination(c.filterType, x, y, kWidth, kHeight);
            expected[to.second * ow + to.first] = src.at(x, y);
        }
    expectNear(readImage(out), storedImage(expected, c.components, c.type), tolerance(c.type, kFloatEps));

    // A second application: flips restore the input; four quarter turns do.
    kel_image back = image(c.components, c.type);
    if (rotation) {
        kel_image turned = image(c.components, c.type);
        ASSERT_NO_FATAL_FAILURE(run(f, out, turned));
        kel_image thrice = image(c.components, c.type);
        ASSERT_NO_FATAL_FAILURE(run(f, turned, thrice));
        // The output was attached at the input's size and is reshaped every time.
        ASSERT_NO_FATAL_FAILURE(run(f, thrice, back));
    } else {
        ASSERT_NO_FATAL_FAILURE(run(f, out, back));
    }
    EXPECT_EQ(sizeOf(back), std::make_pair(kWidth, kHeight));
    expectNear(readImage(back), readImage(in), tolerance(c.type, kFloatEps));
}

INSTANTIATE_TEST_SUITE_P(Types, Flipping,
                         ::testing::Values(FlipCase{FLIP_VERTICAL, F32, 4}, FlipCase{FLIP_VERTICAL, U8, 1},
                                           FlipCase{FLIP_HORIZONTAL, F16, 3}, FlipCase{FLIP_HORIZONTAL, U8, 4},
                                           FlipCase{ROTATE, F32, 4}, FlipCase{ROTATE, F16, 2}));

TEST_F(Geometry, RotationOfThreeByTwo)
{
    // Input rows (1 2 3) and (4 5 6): the output is 2 x 3 with rows (4 1),
    // (5 2), (6 3); its first row is the first input column read bottom-up.
    const std::vector<float> values = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    kel_image in = image(3, 2, 1, F32, values);
    kel_image out = image(3, 2, 1, F32);
    kel_image_filter f = filter(ROTATE);
    ASSERT_NO_FATAL_FAILURE(run(f, in, out));
    EXPECT_EQ(sizeOf(out), std::make_pair(2u, 3u));
    expectNear(readImage(out), std::vector<float>{0.4f, 0.1f, 0.5f, 0.2f, 0.6f, 0.3f}, 1e-6f);
    // Executing again with the reshaped output attached works the same way.
    ASSERT_NO_FATAL_FAILURE(run(f, in, out));
    expectNear(readImage(out), std::vector<float>{0.4f, 0.1f, 0.5f, 0.2f, 0.6f, 0.3f}, 1e-6f);
}

TEST_F(Geometry, NdcDepthMatchesHostTransform)
{
    // A perspective-like matrix (rows): depth = q.z / q.w with q.w = -z + 3.
    const std::array<float, 16> m = {1.2f, 0.1f, 0.0f, 0.3f,  0.0f, 0.9f, 0.2f, -0.1f,
                                      0.1f, 0.0f, -1.1f, -0.4f, 0.0f, 0.0f, -1.0f, 3.0f};
    std::vector<float> positions = randomValues(size_t(kWidth) * kHeight * 4, 5, -1.0f, 1.0f);
    for (size_t i = 3; i < positions.size(); i += 4)
        positions[i] = 0.5f + 2.0f * std::fabs(positions[i]); // w in [0.5, 2.5]: some divide, some not
    kel_image in = image(4, F32, positions);
    kel_image_filter f = filter(NDC_DEPTH);
    ASSERT_EQ(kelImageFilterSetParameter16f(f, "viewProjMatrix", m.data()), KEL_SUCCESS);
    for (kel_uint type : {F32, F16}) {
        kel_image out = image(4, type);
        ASSERT_NO_FATAL_FAILURE(run(f, in, out));
        std::vector<Rgba> expected;
        for (size_t i = 0; i < positions.size(); i += 4) {
            double w = std::max<double>(positions[i + 3], 1.0);
            double p[4] = {positions[i] / w, positions[i + 1] / w, positions[i + 2] / w, 1.0};
            double q[4];
            for (int r = 0; r < 4; ++r)
                q[r] = m[size_t(r * 4)] * p[0] + m[size_t(r * 4 + 1)] * p[1] + m[size_t(r * 4 + 2)] * p[2] +
                       m[size_t(r * 4 + 3)] * p[3];
            double depth = q[2] / q[3];
            expected.push_back({depth, depth, depth, 1.0});
        }
        expectNear(readImage(out), storedImage(expected, 4, type), type == F32 ? 1e-4f : 2e-3f);
    }
}

} // namespace
