// The image effect filters (Gaussian blur, Sobel, Laplace, sharpen,
// dilate/erode, posterize, spread, RGB noise, motion blur, emboss, bloom):
// their declared parameters and passes, and their results against host
// references computed here from the filters' formulas, on an image size that
// is not a multiple of the work-group sizes (partial groups at the borders)
// and on a smaller image in other component types and counts.
#include "Filter.h"
#include "FilterRunTest.h"
#include "HostImage.h"
#include "Pixels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using namespace kelvio_test;

namespace {

// Adds a scaled copy of b to a in every channel, alpha included. Every host reference builds its
// weighted sums through this function.
Rgba add(Rgba a, const Rgba& b, double scale = 1.0)
{
    for (int c = 0; c < 4; ++c)
        a[size_t(c)] += scale * b[size_t(c)];
    return a;
}

// ---------------------------------------------------------------------------
// Host references
// ---------------------------------------------------------------------------

// The COEFFS the generator writes: float weights exp(-i^2 / (2 sigma^2))
// normalised, printed with six decimals and read back as float literals.
std::vector<double> gaussCoefficients(int radius, float sigma)
{
    // d is the Gaussian denominator 2σ²; for σ = 1.5 it is 4.5.
    const float d = 2.0f * sigma * sigma;
    std::vector<float> w;
    float sum = 0.0f;
    for (int i = -radius; i <= radius; ++i) {
        // The centre tap is exactly 1 because exp(0) = 1, and the other taps fall off
        // symmetrically.
        w.push_back(i == 0 ? 1.0f : std::exp(-float(i * i) / d));
        sum += w.back();
    }
    std::vector<double> c;
    for (float v : w) {
        char text[32];
        // Each weight is rounded through six decimals and parsed back as a float. The reference
        // therefore uses the same slightly rounded coefficients as the kernel, rather than exact
        // doubles.
        std::snprintf(text, sizeof text, "%.6f", double(v / sum));
        c.push_back(double(std::strtof(text, nullptr)));
    }
    return c;
}

// Mirrored border index, clamped for images narrower than the radius.
int mirror(int v, int n)
{
    // Mirrors the index across the edge without repeating the edge pixel: -1 maps to 0 and n maps
    // to n-1. The final clamp handles radii wider than the image: for v = -3 and n = 2 the mirror
    // gives 2, which is clamped to 1.
    v = v < 0 ? -v - 1 : v >= n ? 2 * n - v - 1 : v;
    return std::min(std::max(v, 0), n - 1);
}

// A separable blur: the horizontal pass mirrors x into tmp, then the vertical pass mirrors y from
// tmp, with the same coefficients indexed t + radius.
HostImage gaussBlur(const HostImage& in, int radius, float sigma)
{
    const std::vector<double> c = gaussCoefficients(radius, sigma);
    HostImage tmp(in.w, in.h), out(in.w, in.h);
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x)
            for (int t = -radius; t <= radius; ++t)
                tmp.at(x, y) = add(tmp.at(x, y), in.at(mirror(x + t, in.w), y), c[size_t(t + radius)]);
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x)
            for (int t = -radius; t <= radius; ++t)
                out.at(x, y) = add(out.at(x, y), tmp.at(x, mirror(y + t, in.h)), c[size_t(t + radius)]);
    return out;
}

// Row-major clamped 3 x 3 neighbourhood, centre at n[4].
std::array<Rgba, 9> neighbours(const HostImage& in, int x, int y)
{
    // k % 3 - 1 is the x offset and k / 3 - 1 is the y offset. So k = 0 is (-1, -1), k = 4 is the
    // centre and k = 8 is (+1, +1).
    std::array<Rgba, 9> n;
    for (int k = 0; k < 9; ++k)
        n[size_t(k)] = in.clamped(x + k % 3 - 1, y + k / 3 - 1);
    return n;
}

// Uses the 8-neighbour Laplacian, the sum of the eight neighbours minus eight times the centre. A
// constant neighbourhood gives 0 in every channel.
Rgba laplacian(const HostImage& in, int x, int y)
{
    const std::array<Rgba, 9> n = neighbours(in, x, y);
    Rgba d = {};
    for (int k = 0; k < 9; ++k)
        d = add(d, n[size_t(k)], k == 4 ? -8.0 : 1.0);
    return d;
}

// Builds an output of the same size by calling f once per pixel, row by row.
HostImage perPixel(const HostImage& in, const std::function<Rgba(int, int)>& f)
{
    HostImage out(in.w, in.h);
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x)
            out.at(x, y) = f(x, y);
    return out;
}

HostImage sobel(const HostImage& in)
{
    return perPixel(in, [&](int x, int y) {
        const std::array<Rgba, 9> n = neighbours(in, x, y);
        Rgba dx = {}, dy = {};
        // wx weights the left column positive and the right column negative, with the middle row
        // doubled. wy does the same for the top and bottom rows.
        const double wx[9] = {1, 0, -1, 2, 0, -2, 1, 0, -1}, wy[9] = {1, 2, 1, 0, 0, 0, -1, -2, -1};
        for (int k = 0; k < 9; ++k)
            dx = add(dx, n[size_t(k)], wx[k]), dy = add(dy, n[size_t(k)], wy[k]);
        // The gradient magnitude is taken over the luma of each directional sum. It is written to
        // all colour channels, and alpha is forced to 1.
        const double g = std::sqrt(luma(dx) * luma(dx) + luma(dy) * luma(dy));
        return Rgba{g, g, g, 1.0};
    });
}

HostImage laplace(const HostImage& in)
{
    return perPixel(in, [&](int x, int y) {
        const Rgba d = laplacian(in, x, y);
        // Colour channels take the luma of the Laplacian, while alpha keeps the raw Laplacian of
        // alpha. So a constant alpha comes out as 0.
        return Rgba{luma(d), luma(d), luma(d), d[3]};
    });
}

HostImage sharpen(const HostImage& in, double sharpness)
{
    // Subtracts sharpness times the Laplacian from each pixel. A flat region is unchanged because
    // its Laplacian is 0.
    return perPixel(in, [&](int x, int y) { return add(in.at(x, y), laplacian(in, x, y), -sharpness); });
}

HostImage dilateErode(const HostImage& in, bool erode)
{
    return perPixel(in, [&](int x, int y) {
        Rgba r = in.at(x, y);
        // Covers a diamond of Manhattan radius 2, which is 13 taps. Each channel, alpha included,
        // takes its own min or max independently, and borders are clamped.
        for (int j = -2; j <= 2; ++j)
            for (int i = -2; i <= 2; ++i)
                if (std::abs(i) + std::abs(j) <= 2)
                    for (int c = 0; c < 4; ++c)
                        r[size_t(c)] = erode ? std::min(r[size_t(c)], in.clamped(x + i, y + j)[size_t(c)])
                                             : std::max(r[size_t(c)], in.clamped(x + i, y + j)[size_t(c)]);
        return r;
    });
}

HostImage posterize(const HostImage& in, uint32_t levels)
{
    // Levels below 1 are treated as 1. The maths runs in float to match the device: with 5 levels,
    // 0.33 becomes round(1.65)/5 = 0.4. Alpha is left as is, and inputs outside [0, 1] are not
    // clamped.
    const float n = float(std::max(levels, 1u));
    return perPixel(in, [&](int x, int y) {
        Rgba p = in.at(x, y);
        for (int c = 0; c < 3; ++c)
            p[size_t(c)] = double(std::round(float(p[size_t(c)]) * n) / n);
        return p;
    });
}

HostImage motionBlur(const HostImage& in, int radius, float dx, float dy)
{
    return perPixel(in, [&](int x, int y) {
        Rgba sum = {};
        double weights = 0.0;
        for (int j = -radius; j <= radius; ++j)
            for (int i = -radius; i <= radius; ++i) {
                // d is the cross product of the tap offset (i, j) with the direction (dx, dy).
                // Taps on the line through the pixel along the direction have d = 0 and weight 1,
                // and the weight decays with distance from that line.
                const double d = i * double(dy) - j * double(dx);
                const double w = std::exp(-d * d);
                sum = add(sum, in.clamped(x + i, y + j), w);
                weights += w;
            }
        // Normalises by the weight sum, which is at least 1 because the centre tap always has d =
        // 0.
        for (double& c : sum)
            c /= weights;
        return sum;
    });
}

HostImage emboss(const HostImage& in, int radius)
{
    return perPixel(in, [&](int x, int y) {
        Rgba s = {};
        for (int j = -radius; j <= radius; ++j)
            for (int i = -radius; i <= radius; ++i)
                s = add(s, in.clamped(x + i, y + j), -i > j ? -1.0 : -i == j ? 0.0 : 1.0);
        // Luma is scaled by radius² and offset to mid-gray. With radius 0 the divisor becomes 1
        // and the single tap has weight 0, so the output is 0.5 with alpha 0.
        const double l = luma(s) / std::max(radius * radius, 1) + 0.5;
        return Rgba{l, l, l, s[3]};
    });
}

HostImage bloom(const HostImage& in, float radius, float threshold, float weight)
{
    // The radius is a fraction of the image width. For width 37 and radius 0.15, r = 5.55, reach =
    // 5 and the Gaussian σ is r/3 = 1.85.
    const float r = float(in.w) * radius;
    const double rr = double(r) / 3.0;
    const double norm = 1.0 / (std::sqrt(2.0 * 3.14159265358979323846) * rr);
    const int reach = int(r);
    // A tap is used only while k² < r². Integer radii therefore exclude their outermost tap: for r
    // = 5, k = 5 is dropped.
    auto taps = [&](int k) { return float(k * k) < r * r; };
    HostImage tmp = perPixel(in, [&](int x, int y) {
        Rgba sum = {};
        for (int j = -reach; j <= reach; ++j)
            if (taps(j) && y + j >= 0 && y + j < in.h) {
                const Rgba& p = in.at(x, y + j);
                // Only pixels whose brightest colour channel reaches the threshold feed the
                // vertical sum. The whole pixel, alpha included, is then added.
                if (std::max(std::max(p[0], p[1]), p[2]) >= threshold)
                    sum = add(sum, p, std::exp(-double(j * j) / (2.0 * rr * rr)) * norm);
            }
        return sum;
    });
    // The horizontal pass adds the weighted vertical sums to the original pixel and then sets
    // alpha to 1.
    return perPixel(in, [&](int x, int y) {
        Rgba sum = in.at(x, y);
        for (int i = -reach; i <= reach; ++i)
            if (taps(i) && x + i >= 0 && x + i < in.w)
                sum = add(sum, tmp.at(x + i, y), std::exp(-double(i * i) / (2.0 * rr * rr)) * norm * weight);
        sum[3] = 1.0;
        return sum;
    });
}

// The device generator: per work item, seeded from the linear global id
// x + y * (global width), where the launch width is the image width rounded up
// to whole 8-wide work groups.
struct Random {
    // A linear congruential step masked to 31 bits.
    static uint32_t step(uint32_t s) { return (s * 1103515245u + 12345u) & 0x7fffffffu; }
    Random(int x, int y, int width)
    {
        // The launch width is rounded up to whole groups of 8. For width 37 the row stride is 40,
        // so pixel (0, 1) gets index 40.
        const uint32_t i = uint32_t(x) + uint32_t(y) * uint32_t((width + 7) / 8 * 8);
        // Four chained steps, each multiplied again by the index, so neighbouring pixels start far
        // apart in the sequence.
        seed = step(step(step(step(i) * i) * i) * i);
    }
    int next()
    {
        seed = step(seed);
        // Returns the low 15 bits, a value in 0..32767.
        return int(seed & 32767u);
    }
    uint32_t seed;
};

HostImage spread(const HostImage& in, uint32_t ox, uint32_t oy)
{
    return perPixel(in, [&](int x, int y) {
        Random random(x, y, in.w);
        // The first draw gives the x offset in [-ox, ox]: for ox = 3 it is next() % 7 - 3. The
        // second draw gives the y offset, and the source pixel is read with clamping.
        const int dx = int(uint32_t(random.next()) % (2 * ox + 1)) - int(ox);
        const int dy = int(uint32_t(random.next()) % (2 * oy + 1)) - int(oy);
        return in.clamped(x + dx, y + dy);
    });
}

HostImage rgbNoise(const HostImage& in, float level)
{
    return perPixel(in, [&](int x, int y) {
        Random random(x, y, in.w);
        Rgba p = in.at(x, y);
        // The first draw decides whether the pixel is replaced, with probability close to level.
        // If it is, the next three draws become R, G and B, and alpha is kept.
        if (float(random.next()) / 32767.0f < level)
            for (int c = 0; c < 3; ++c)
                p[size_t(c)] = double(float(random.next()) / 32767.0f);
        return p;
    });
}

// ---------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------

class EffectFilters : public FilterRunTest {
protected:
    // Runs `f` on an image of `values` and returns what the output holds.
};

// An odd size: partial 8 x 8 groups on two borders, 703 pixels (not a
// multiple of the 32-item groups of the blur).
constexpr int kOddW = 37, kOddH = 19;

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

TEST_F(EffectFilters, DeclareTheirParametersPassesAndDescriptions)
{
    // One row per filter type: the expected description, kernel names in pass order, and declared
    // parameters with their defaults, ranges and help text.
    const struct {
        kel_uint type;
        const char* description;
        std::vector<std::string> kernels;
        std::vector<Declared> parameters;
    } filters[] = {
        {4, "Gaussian blur (also known as Gaussian smoothing) is the result of blurring an image by a Gaussian function.",
         {"GaussBlurHorKernel", "GaussBlurVertKernel"},
         {ranged("radius", 1u, 1u, 50u,
                 "The radius of the region that is used for blur. The larger the radius, the more blur can be "
                 "obtained."),
          unranged("sigma", 1.0f, "Blur parameter."),
          ranged("tiling", 0u, 0u, 1u, "Using local video memory can increase performance for large radii.")}},
        {16,
         "Sobel filter, is used in image processing and computer vision, particularly within edge detection "
         "algorithms where it creates an image emphasising edges.",
         {"SobelOperatorKernel"},
         {}},
        {17, "Laplace operator based edge detection.", {"LaplaceKernel"}, {}},
        {20, "Makes the image more sharp.", {"SharpenKernel"}, {unranged("sharpness", 0.5f, "Sharpness level.")}},
        {26, "", {"DilateErodeKernel"}, {ranged("mode", 0u, 0u, 1u, "0 - dilate, other value - erode")}},
        {27, "", {"PosterizeKernel"},
         {ranged("levels", 0u, 1u, 65536u, "The number of colors which will remain in the output image")}},
        {28, "Move pixels around randomly.", {"SpreadKernel"},
         {unranged("offsets", kel::Uint2{2, 2}, "Maximum pixel offset in x and y dirrection")}},
        {29, "Randomize a fraction of pixel", {"RGBNoiseKernel"},
         {ranged("level", 0.5f, 0.0f, 1.0f,
                 "The percentage of pixels that will be randomly replaced by a random color.")}},
        {31, "Motion bluring filter", {"MotionBlurKernel"},
         {ranged("radius", 5u, 0u, 50u, "The radius of the region that is used for bluring."),
          unranged("dirrection", kel::Float2{1.0f, 1.0f}, "The motion dirrection.")}},
        {32, "An emboss filter gives a 3D bumpmap effect to the image.", {"EmbosKernel"},
         {ranged("radius", 1u, 0u, 50u, "The radius of the region that is used for embossing.")}},
        {48, "Bloom filter.", {"BloomCalcSum", "BloomWriteSum"},
         {ranged("radius", 0.1f, 0.00000001f, 1.0f, "Filter radius"), unranged("threshold", 0.0f, "Color threshold"),
          unranged("weight", 0.1f, "Area sums weight")}},
    };
    for (const auto& expected : filters) {
        SCOPED_TRACE(expected.type);
        // The filter handle is read as a kel::Filter to inspect its declarations. A fatal failure
        // for one type stops the loop.
        ASSERT_NO_FATAL_FAILURE(expectDeclared(reinterpret_cast<const kel::Filter*>(filter(expected.type)),
                                               expected.description, expected.kernels, expected.parameters));
    }
}

// The blur's two passes are 1D with 32-item groups and carry the radius,
// coefficient and tiling defines; a sigma change recompiles them.
TEST_F(EffectFilters, GaussianBlurPassesCarryTheirDefines)
{
    kel_image_filter f = filter(4);
    // Radius 2, sigma 0.5 and tiling 1 must each appear in both passes' define text, along with an
    // inline coefficient list.
    set1u(f, "radius", 2);
    set1f(f, "sigma", 0.5f);
    set1u(f, "tiling", 1);
    const auto* object = reinterpret_cast<const kel::Filter*>(f);
    for (const auto& pass : object->passes()) {
        SCOPED_TRACE(pass->kernelName());
        const std::string defines = pass->defineText();
        EXPECT_NE(defines.find(" -D cRadius=2"), std::string::npos) << defines;
        EXPECT_NE(defines.find(" -D TILED=1"), std::string::npos) << defines;
        EXPECT_NE(defines.find(" -D COEFFS={"), std::string::npos) << defines;
        EXPECT_NE(pass->getCompileOptions().find("GROUP_DIM_1D"), std::string::npos);
        // After the sigma change, each pass must report that it needs recompiling.
        EXPECT_TRUE(pass->needsRebuild());
    }
}

// ---------------------------------------------------------------------------
// Formulas
// ---------------------------------------------------------------------------

// One filter with one setting: the parameters it sets and its host reference.
struct EffectCase {
    const char* name;
    kel_uint type;
    float lo, hi; // range of the random input components
    // Sets the case's parameters on the filter before any run.
    std::function<void(kel_image_filter)> apply;
    // Computes the expected image on the host from the same input values.
    std::function<HostImage(const HostImage&)> reference;
    // The format of the second, smaller run.
    kel_uint otherType;
    // The channel count of the second run.
    uint32_t otherCount;
};

// Lets gtest print a case by its name instead of dumping the std::function members.
void PrintTo(const EffectCase& c, std::ostream* os)
{
    *os << c.name;
}

const EffectCase kEffectCases[] = {
    {"BlurPlain", 4, 0.0f, 1.0f,
     [](kel_image_filter f) { set1u(f, "radius", 3), set1f(f, "sigma", 1.5f), set1u(f, "tiling", 0); },
     [](const HostImage& in) { return gaussBlur(in, 3, 1.5f); }, KEL_COMPONENT_TYPE_UINT8, 4},
    {"BlurTiled", 4, 0.0f, 1.0f,
     [](kel_image_filter f) { set1u(f, "radius", 3), set1f(f, "sigma", 1.5f), set1u(f, "tiling", 1); },
     [](const HostImage& in) { return gaussBlur(in, 3, 1.5f); }, KEL_COMPONENT_TYPE_FLOAT16, 3},
    // The radius exceeds the image height: mirrored indices are clamped.
    {"BlurTiledWideRadius", 4, 0.0f, 1.0f,
     [](kel_image_filter f) { set1u(f, "radius", 25), set1f(f, "sigma", 9.0f), set1u(f, "tiling", 1); },
     [](const HostImage& in) { return gaussBlur(in, 25, 9.0f); }, KEL_COMPONENT_TYPE_FLOAT32, 2},
    {"Sobel", 16, 0.0f, 1.0f, [](kel_image_filter) {}, sobel, KEL_COMPONENT_TYPE_FLOAT16, 4},
    {"Laplace", 17, 0.0f, 1.0f, [](kel_image_filter) {}, laplace, KEL_COMPONENT_TYPE_FLOAT16, 2},
    {"Sharpen", 20, 0.0f, 1.0f, [](kel_image_filter f) { set1f(f, "sharpness", 0.3f); },
     [](const HostImage& in) { return sharpen(in, 0.3f); }, KEL_COMPONENT_TYPE_UINT8, 3},
    {"Dilate", 26, 0.0f, 1.0f, [](kel_image_filter f) { set1u(f, "mode", 0); },
     [](const HostImage& in) { return dilateErode(in, false); }, KEL_COMPONENT_TYPE_UINT8, 1},
    {"Erode", 26, 0.0f, 1.0f, [](kel_image_filter f) { set1u(f, "mode", 1); },
     [](const HostImage& in) { return dilateErode(in, true); }, KEL_COMPONENT_TYPE_FLOAT16, 4},
    {"Posterize", 27, -0.2f, 1.2f, [](kel_image_filter f) { set1u(f, "levels", 5); },
     [](const HostImage& in) { return posterize(in, 5); }, KEL_COMPONENT_TYPE_UINT8, 4},
    {"Spread", 28, 0.0f, 1.0f, [](kel_image_filter f) { set2u(f, "offsets", 3, 1); },
     [](const HostImage& in) { return spread(in, 3, 1); }, KEL_COMPONENT_TYPE_UINT8, 2},
    {"RGBNoise", 29, 0.0f, 1.0f, [](kel_image_filter f) { set1f(f, "level", 0.5f); },
     [](const HostImage& in) { return rgbNoise(in, 0.5f); }, KEL_COMPONENT_TYPE_FLOAT16, 4},
    {"MotionBlur", 31, 0.0f, 1.0f, [](kel_image_filter f) { set1u(f, "radius", 3), set2f(f, "dirrection", 0.8f, -0.3f); },
     [](const HostImage& in) { return motionBlur(in, 3, 0.8f, -0.3f); }, KEL_COMPONENT_TYPE_UINT8, 4},
    {"Emboss", 32, 0.0f, 1.0f, [](kel_image_filter f) { set1u(f, "radius", 2); },
     [](const HostImage& in) { return emboss(in, 2); }, KEL_COMPONENT_TYPE_FLOAT16, 4},
    {"Bloom", 48, 0.0f, 1.5f,
     [](kel_image_filter f) { set1f(f, "radius", 0.15f), set1f(f, "threshold", 0.9f), set1f(f, "weight", 0.4f); },
     [](const HostImage& in) { return bloom(in, 0.15f, 0.9f, 0.4f); }, KEL_COMPONENT_TYPE_FLOAT16, 4},
};

// Reuses the image helpers of the fixture while taking each EffectCase as the parameter.
class EffectFormula : public EffectFilters, public ::testing::WithParamInterface<EffectCase> {};

TEST_P(EffectFormula, MatchesTheHostReference)
{
    const EffectCase& c = GetParam();
    kel_image_filter f = filter(c.type);
    c.apply(f);
    const struct {
        int w, h;
        kel_uint type;
        uint32_t count;
    } runs[] = {{kOddW, kOddH, KEL_COMPONENT_TYPE_FLOAT32, 4}, {int(kWidth), int(kHeight), c.otherType, c.otherCount}};
    for (const auto& r : runs) {
        const std::string what = std::to_string(r.w) + "x" + std::to_string(r.h) + " type " + std::to_string(r.type) +
                                 " x " + std::to_string(r.count);
        SCOPED_TRACE(what);
        const std::vector<float> values =
            quantized(randomValues(size_t(r.w) * size_t(r.h) * r.count, c.type * 7 + r.count, c.lo, c.hi), r.type);
        const std::vector<float> result = runOn(f, r.w, r.h, r.count, r.type, values);
        // The reference is converted to the stored format before comparison, within the type's
        // tolerance.
        expectNear(result, storedImage(c.reference(expandImage(values, r.w, r.h, r.count)), r.count, r.type),
                   tolerance(r.type), r.count, r.w, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, EffectFormula, ::testing::ValuesIn(kEffectCases),
                         [](const ::testing::TestParamInfo<EffectCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Edge cases
// ---------------------------------------------------------------------------

TEST_F(EffectFilters, BlurTilingOffAndOnAgreeAndRadiusOneKeepsAConstantImage)
{
    // The same random input and the same radius and sigma go through the plain path and then the
    // tiled path.
    const std::vector<float> values = randomValues(size_t(kOddW) * kOddH * 4, 5, 0.0f, 1.0f);
    kel_image_filter f = filter(4);
    set1u(f, "radius", 3), set1f(f, "sigma", 1.5f);
    const std::vector<float> plain = runOn(f, kOddW, kOddH, 4, KEL_COMPONENT_TYPE_FLOAT32, values);
    set1u(f, "tiling", 1);
    const std::vector<float> tiled = runOn(f, kOddW, kOddH, 4, KEL_COMPONENT_TYPE_FLOAT32, values);
    // The tiled result must match the plain one within 1e-6.
    expectNear(tiled, std::vector<double>(plain.begin(), plain.end()), 1e-6, 4, kOddW, "tiled against plain");

    // Defaults: radius 1, sigma 1, plain. The six-decimal coefficients sum to
    // 1 within 1e-6, so a uint8 image keeps its bytes and a float one its values.
    kel_image_filter defaults = filter(4);
    // A constant 0.6 image. Quantized to uint8 it must come back exact, and as float32 within
    // 2e-6.
    const std::vector<float> gray(size_t(kWidth) * kHeight * 4, 0.6f);
    for (kel_uint type : {KEL_COMPONENT_TYPE_UINT8, KEL_COMPONENT_TYPE_FLOAT32}) {
        const std::vector<float> input = quantized(gray, type);
        const std::vector<float> out = runOn(defaults, int(kWidth), int(kHeight), 4, type, input);
        expectNear(out, std::vector<double>(input.begin(), input.end()), type == KEL_COMPONENT_TYPE_UINT8 ? 0.0 : 2e-6,
                   4, int(kWidth), "constant image, type " + std::to_string(type));
    }
}

TEST_F(EffectFilters, SobelAndLaplaceOfAConstantImageAreZero)
{
    std::vector<float> values(size_t(kOddW) * kOddH * 4);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = i % 4 == 3 ? 0.7f : 0.25f + 0.1f * float(i % 4);
    const std::vector<float> sobelOut = runOn(filter(16), kOddW, kOddH, 4, KEL_COMPONENT_TYPE_FLOAT32, values);
    const std::vector<float> laplaceOut = runOn(filter(17), kOddW, kOddH, 4, KEL_COMPONENT_TYPE_FLOAT32, values);
    std::vector<double> sobelExpected, laplaceExpected;
    for (size_t i = 0; i < values.size(); ++i) {
        // Sobel forces alpha to 1, so only the colour channels are expected to be 0.
        sobelExpected.push_back(i % 4 == 3 ? 1.0 : 0.0);
        laplaceExpected.push_back(0.0); // alpha too: constant alpha has no Laplacian
    }
    expectNear(sobelOut, sobelExpected, 1e-6, 4, kOddW, "Sobel");
    expectNear(laplaceOut, laplaceExpected, 1e-6, 4, kOddW, "Laplace");
}

// Dilation spreads the surrounding brightness over a one-pixel dark hole,
// erosion then cannot bring it back: the result is the hole-free image. The
// holes sit in the interior, at a work-group corner and on the image border.
TEST_F(EffectFilters, DilateThenErodeRemovesOnePixelDarkHoles)
{
    const float bright = 0.8f;
    std::vector<float> values(size_t(kOddW) * kOddH * 4, bright);
    // Single dark pixels sit in the interior (5, 5), at a group corner (8, 8), on the left edge
    // (0, 12), in the bottom-right corner (36, 18) and on the top edge (20, 0). Alpha stays bright
    // at each.
    for (const std::array<int, 2>& hole : {std::array<int, 2>{5, 5}, {8, 8}, {0, 12}, {36, 18}, {20, 0}})
        for (int c = 0; c < 3; ++c)
            values[(size_t(hole[1]) * kOddW + size_t(hole[0])) * 4 + size_t(c)] = 0.1f;
    kel_image in = image(kOddW, kOddH, 4, KEL_COMPONENT_TYPE_FLOAT32, values);
    kel_image dilated = image(kOddW, kOddH, 4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image closed = image(kOddW, kOddH, 4, KEL_COMPONENT_TYPE_FLOAT32);
    // Two separate filter objects are used, so the erode mode does not change the dilate pass.
    kel_image_filter dilate = filter(26), erode = filter(26);
    set1u(erode, "mode", 1);
    run(dilate, in, dilated);
    run(erode, dilated, closed);
    // Dilation fills every hole with 0.8 from its diamond, so erosion sees only 0.8 and the match
    // must be exact.
    expectNear(readImage(closed), std::vector<double>(values.size(), double(bright)), 0.0, 4, kOddW, "closed");
}

TEST_F(EffectFilters, SpreadAndNoiseRepeatTheirPatternOnEveryExecution)
{
    const std::vector<float> values = randomValues(size_t(kOddW) * kOddH * 4, 9, 0.0f, 1.0f);
    for (kel_uint type : {28u, 29u}) {
        SCOPED_TRACE(type);
        kel_image_filter f = filter(type);
        // Runs twice with default parameters. The outputs must be bit-identical to each other yet
        // differ from the input.
        const std::vector<float> first = runOn(f, kOddW, kOddH, 4, KEL_COMPONENT_TYPE_FLOAT32, values);
        const std::vector<float> second = runOn(f, kOddW, kOddH, 4, KEL_COMPONENT_TYPE_FLOAT32, values);
        ASSERT_EQ(first.size(), second.size());
        EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
        EXPECT_NE(std::memcmp(first.data(), values.data(), first.size() * sizeof(float)), 0) << "nothing changed";
    }
}

TEST_F(EffectFilters, BloomAboveTheImageMaximumOnlySetsAlphaToOne)
{
    const std::vector<float> values = randomValues(size_t(kOddW) * kOddH * 4, 11, 0.0f, 1.0f);
    kel_image_filter f = filter(48);
    // Inputs lie in [0, 1], so a threshold of 1.5 lets no pixel feed the sum whatever the weight
    // and radius.
    set1f(f, "threshold", 1.5f), set1f(f, "weight", 2.0f), set1f(f, "radius", 0.3f);
    const std::vector<float> out = runOn(f, kOddW, kOddH, 4, KEL_COMPONENT_TYPE_FLOAT32, values);
    std::vector<double> expected(values.begin(), values.end());
    for (size_t i = 3; i < expected.size(); i += 4)
        expected[i] = 1.0;
    // The colour channels must come back bit-exact, and only alpha changes, to 1.
    expectNear(out, expected, 0.0, 4, kOddW, "bloom above the maximum");
}

// Degenerate settings: posterize levels 0 (the declared default, below its
// range) counts as 1 level, and setting 0 is clamped to 1; emboss radius 0 has
// a single tap of weight 0 and gives mid-gray instead of 0 / 0.
TEST_F(EffectFilters, PosterizeLevelsZeroAndEmbossRadiusZeroStayFinite)
{
    const std::vector<float> values = randomValues(size_t(kWidth) * kHeight * 4, 13, 0.0f, 1.0f);
    const HostImage in = expandImage(values, int(kWidth), int(kHeight), 4);
    kel_image_filter posterizer = filter(27);
    // The filter is left at its declared levels default of 0, which must behave like posterize
    // with 1 level: each colour channel rounds to 0 or 1.
    std::vector<float> out = runOn(posterizer, int(kWidth), int(kHeight), 4, KEL_COMPONENT_TYPE_FLOAT32, values);
    expectNear(out, storedImage(posterize(in, 1), 4, KEL_COMPONENT_TYPE_FLOAT32), 1e-6, 4, int(kWidth),
               "levels 0");
    // Setting 3 and then 0 must read back 1, so 0 is clamped to the declared minimum rather than
    // keeping the earlier value.
    set1u(posterizer, "levels", 3);
    set1u(posterizer, "levels", 0);
    EXPECT_EQ(reinterpret_cast<const kel::Filter*>(posterizer)->parameter("levels")->getUint(), 1u);

    kel_image_filter embosser = filter(32);
    set1u(embosser, "radius", 0);
    out = runOn(embosser, int(kWidth), int(kHeight), 4, KEL_COMPONENT_TYPE_FLOAT32, values);
    std::vector<double> expected;
    for (size_t i = 0; i < values.size(); ++i)
        expected.push_back(i % 4 == 3 ? 0.0 : 0.5);
    expectNear(out, expected, 0.0, 4, int(kWidth), "emboss radius 0");
}

} // namespace
