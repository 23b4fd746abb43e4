// The edge-preserving denoisers (bilateral, edge-avoiding a-trous wavelet,
// median) and the shadow catcher: their declared parameters and passes, and
// their results against host references computed here from the filters'
// formulas, on an image size that is not a multiple of the 8 x 8 work groups
// and on a 24 x 16 image in other component types and counts; the wavelet
// denoiser also on rectangles.
#include "Context.h"
#include "Filter.h"
#include "FilterRunTest.h"
#include "HostImage.h"
#include "Pixels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>

using namespace kelvio_test;

namespace {

using Rgb = std::array<double, 3>;

double length(const Rgb& v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}
Rgb minus(const Rgb& a, const Rgb& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// Values the device passes through unchanged, compared as floats against
// doubles: the float rounding of the expected value.
constexpr double kExact = 1e-7;

HostImage perPixel(int w, int h, const std::function<Rgba(int, int)>& f)
{
    HostImage out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.at(x, y) = f(x, y);
    return out;
}

// ---------------------------------------------------------------------------
// Host references
// ---------------------------------------------------------------------------

// RGB over alpha; alpha 0 keeps RGB.
Rgb unpremultiplied(const Rgba& p)
{
    const double a = p[3] != 0.0 ? p[3] : 1.0;
    return {p[0] / a, p[1] / a, p[2] / a};
}

struct Guide {
    HostImage image;
    float sigma;
};

// Weighted average over the clamped (2 radius + 1)^2 window, the weight the
// product over the guides of exp(-0.5 |g(neighbour) - g(centre)|^2 / sigma).
HostImage bilateral(const HostImage& in, int radius, const std::vector<Guide>& guides)
{
    return perPixel(in.w, in.h, [&](int x, int y) {
        Rgb sum = {};
        double weight = 0.0;
        for (int j = -radius; j <= radius; ++j)
            for (int i = -radius; i <= radius; ++i) {
                double coeff = 1.0;
                for (const Guide& g : guides) {
                    const Rgb d =
                        minus(unpremultiplied(g.image.clamped(x + i, y + j)), unpremultiplied(g.image.clamped(x, y)));
                    coeff *= std::exp(-0.5 * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / g.sigma);
                }
                const Rgb c = unpremultiplied(in.clamped(x + i, y + j));
                for (int k = 0; k < 3; ++k)
                    sum[size_t(k)] += c[size_t(k)] * coeff;
                weight += coeff;
            }
        if (weight <= 0.0)
            return Rgba{0.0, 0.0, 0.0, 1.0};
        return Rgba{sum[0] / weight, sum[1] / weight, sum[2] / weight, 1.0};
    });
}

// Per-channel middle value of the clamped (2 radius + 1)^2 window.
HostImage median(const HostImage& in, int radius)
{
    return perPixel(in.w, in.h, [&](int x, int y) {
        Rgba out = {0.0, 0.0, 0.0, 1.0};
        for (size_t c = 0; c < 3; ++c) {
            std::vector<double> v;
            for (int j = -radius; j <= radius; ++j)
                for (int i = -radius; i <= radius; ++i)
                    v.push_back(in.clamped(x + i, y + j)[c]);
            std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
            out[c] = v[v.size() / 2];
        }
        return out;
    });
}

HostImage shadowCatcher(const HostImage& in)
{
    return perPixel(in.w, in.h, [&](int x, int y) {
        const Rgba& p = in.at(x, y);
        const double a = double(float(p[0]) / std::max(float(p[1]), 1e-6f));
        const double c = double(float(p[2]) / std::max(float(p[3]), 1e-6f));
        const double v = c * (1.0 - a);
        return Rgba{v, v, v, 1.0};
    });
}

// Inclusive rectangle x0, y0, x1, y1.
using Rect = std::array<int, 4>;

bool inside(const Rect& r, int x, int y)
{
    return x >= r[0] && y >= r[1] && x <= r[2] && y <= r[3];
}

struct EawSettings {
    const HostImage* normals = nullptr;
    const HostImage* depth = nullptr;
    const HostImage* trans = nullptr;
    const HostImage* colorVar = nullptr;
    float colorSigma = 0.1f, normalSigma = 0.1f, depthSigma = 0.1f, transSigma = 0.1f;
};

// The five a-trous passes with steps 1 ... 5 over rectangle `src` (inside
// the image); the last pass writes the pixels of `src` inside `dst` into
// `out`, which keeps its other pixels.
void eaw(const HostImage& in, const EawSettings& s, const Rect& src, const Rect& dst, HostImage& out)
{
    const double h[5] = {1.0 / 16, 1.0 / 4, 3.0 / 8, 1.0 / 4, 1.0 / 16};
    const HostImage& varSource = s.colorVar ? *s.colorVar : in;
    std::vector<Rgb> colour(in.px.size());
    std::vector<double> variance(in.px.size());
    auto index = [&](int x, int y) { return size_t(y) * size_t(in.w) + size_t(x); };
    auto unit = [](const Rgba& n) {
        Rgb v = {n[0] + 0.01, n[1] + 0.01, n[2] + 0.01};
        const double l = length(v);
        return Rgb{v[0] / l, v[1] / l, v[2] / l};
    };
    auto over = [](const Rgba& p) {
        const double a = std::max(0.001, p[3]);
        return Rgb{p[0] / a, p[1] / a, p[2] / a};
    };
    auto mirror = [](int v, int n) { return v < 0 ? -v - 1 : v >= n ? 2 * n - v - 1 : v; };
    for (int y = src[1]; y <= src[3]; ++y)
        for (int x = src[0]; x <= src[2]; ++x) {
            colour[index(x, y)] = over(in.at(x, y));
            const Rgba& v = varSource.clamped(x, y);
            variance[index(x, y)] = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
        }
    for (int pass = 0; pass < 5; ++pass) {
        const int step = pass + 1;
        std::vector<Rgb> nextColour = colour;
        std::vector<double> nextVariance = variance;
        for (int y = src[1]; y <= src[3]; ++y)
            for (int x = src[0]; x <= src[2]; ++x) {
                double colVar = variance[index(x, y)];
                if (pass == 0) {
                    Rgba g = {};
                    for (int k = 0; k < 9; ++k) {
                        const int dx = k % 3 - 1, dy = k / 3 - 1;
                        const double w = dx && dy ? 0.077847 : dx || dy ? 0.123317 : 0.195346;
                        for (size_t c = 0; c < 4; ++c)
                            g[c] += w * varSource.clamped(x + dx, y + dy)[c];
                    }
                    colVar = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
                }
                double gx = 0.0, gy = 0.0;
                if (s.depth)
                    for (int k = 0; k < 9; ++k) {
                        const int dx = k % 3 - 1, dy = k / 3 - 1;
                        const double d = s.depth->clamped(x + dx, y + dy)[0];
                        gx += -dx * (dy ? 1.0 : 2.0) * d; // left column minus right column
                        gy += -dy * (dx ? 1.0 : 2.0) * d; // top row minus bottom row
                    }
                const Rgb q = colour[index(x, y)];
                Rgb sum = {};
                double weight = 0.0, varianceSum = 0.0;
                for (int j = -2; j <= 2; ++j)
                    for (int i = -2; i <= 2; ++i) {
                        const int tx = std::min(std::max(mirror(x + i * step, in.w), src[0]), src[2]);
                        const int ty = std::min(std::max(mirror(y + j * step, in.h), src[1]), src[3]);
                        const Rgb c = colour[index(tx, ty)];
                        double coeff = h[i + 2] * h[j + 2] *
                                       std::exp(-length(minus(c, q)) / (s.colorSigma * std::sqrt(colVar) + 1e-5));
                        if (s.normals) {
                            const Rgb a = unit(s.normals->clamped(x, y)), b = unit(s.normals->clamped(tx, ty));
                            const double d = std::max(0.0, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
                            coeff *= std::pow(d, 1.0 / s.normalSigma);
                        }
                        if (s.depth) {
                            const double dd = s.depth->clamped(tx, ty)[0] - s.depth->clamped(x, y)[0];
                            coeff *= std::exp(-std::fabs(dd) /
                                              (s.depthSigma * std::fabs(gx * i * step + gy * j * step) + 0.001));
                        }
                        if (s.trans)
                            coeff *=
                                std::exp(-length(minus(over(s.trans->clamped(tx, ty)), over(s.trans->clamped(x, y)))) /
                                         s.transSigma);
                        coeff = std::max(coeff, 0.0);
                        for (size_t k = 0; k < 3; ++k)
                            sum[k] += c[k] * coeff;
                        weight += coeff;
                        varianceSum += variance[index(tx, ty)] * coeff * coeff;
                    }
                nextColour[index(x, y)] = weight > 0.0 ? Rgb{sum[0] / weight, sum[1] / weight, sum[2] / weight} : Rgb{};
                nextVariance[index(x, y)] = weight > 0.0 ? varianceSum / (weight * weight) : 0.0;
            }
        colour.swap(nextColour);
        variance.swap(nextVariance);
    }
    for (int y = src[1]; y <= src[3]; ++y)
        for (int x = src[0]; x <= src[2]; ++x)
            if (inside(dst, x, y)) {
                const Rgb& c = colour[index(x, y)];
                out.at(x, y) = {c[0], c[1], c[2], 1.0};
            }
}

// ---------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------

class DenoiseFilters : public FilterRunTest {
  protected:
    // Runs `f` on an image of `values` and returns what the output holds.
};

// An odd size: partial 8 x 8 groups on two borders.
constexpr int kOddW = 37, kOddH = 19;

// Noisy content with a vertical and a horizontal edge, so that the
// edge-preserving weights matter.
std::vector<float> edgedNoise(int w, int h, uint32_t count, uint32_t seed, kel_uint type)
{
    std::vector<float> values = randomValues(size_t(w) * size_t(h) * count, seed, 0.0f, 0.3f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (uint32_t c = 0; c < count; ++c) {
                float& v = values[(size_t(y) * size_t(w) + size_t(x)) * count + c];
                if (c == 3 || (count == 2 && c == 1))
                    v = 0.5f + v; // alpha in [0.5, 0.8)
                else
                    v += (x > w / 2 ? 0.5f : 0.0f) + (y > h / 3 ? 0.2f : 0.0f);
            }
    return quantized(values, type);
}

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

const char* const kAuxDescription =
    "The image which contain normal vectors.Used to find the boundaries of the objects, that allows to avoid "
    "blurring of borders The parameter is optional, but if used can improve borders preservation.";

TEST_F(DenoiseFilters, DeclareTheirParametersPassesAndDescriptions)
{
    kel::Object* const none = nullptr;
    const struct {
        kel_uint type;
        const char* description;
        std::vector<std::string> kernels;
        std::vector<Declared> parameters;
    } filters[] = {
        {12,
         "A bilateral filter is a non-linear, edge-preserving, and noise-reducing smoothing filter for images. It "
         "replaces the intensity of each pixel with a weighted average of intensity values from nearby pixels. ",
         {"BilateralFilterKernel"},
         {unranged("inputs", kel::ImageArray{}, ""), unranged("sigmas", kel::FloatArray{}, ""),
          ranged("radius", 5u, 1u, 10u, ""), unranged("inputsNum", 0u, nullptr)}},
        {14,
         "Edge avoided `A-Trous wavelet denoiser.",
         std::vector<std::string>(5, "EAWDenoiserKernel"),
         {unranged("normalsImg", none, kAuxDescription), unranged("depthImg", none, kAuxDescription),
          unranged("transImg", none,
                   "Transition color image. Corresponds to the color of the objects without the use of the shading "
                   "algorithms or the color of primary rays when tracing. The parameter is optional, but if used "
                   "can improve borders preservation."),
          unranged("colorVar", none, kAuxDescription),
          unranged("colorSigma", 0.1f, "Detection Threshold for color values"),
          unranged("normalSigma", 0.1f, "Detection Threshold for normal vectors values"),
          unranged("depthSigma", 0.1f, "Detection Threshold for depth"),
          unranged("transSigma", 0.1f, "Detection Threshold for transition color values"),
          unranged("rectSrc", kel::Uint4{1, 1, 0, 0}, "Source rectangle of input image to be processed"),
          unranged("rectDst", kel::Uint4{1, 1, 0, 0}, "Destination rectangle of output image to be processed")}},
        {23, "", {"ShadowCatcherKernel"}, {}},
        {30,
         "Replace the pixel by the median value from the window",
         {"MedianDenoiserKernel"},
         {ranged("radius", 1u, 0u, 50u,
                 "The radius of the region that is used for median value finding. The larger the radius, the more "
                 "denoising can be obtained.")}},
    };
    for (const auto& expected : filters) {
        SCOPED_TRACE(expected.type);
        ASSERT_NO_FATAL_FAILURE(expectDeclared(reinterpret_cast<const kel::Filter*>(filter(expected.type)),
                                               expected.description, expected.kernels, expected.parameters));
    }
}

// The wavelet passes step 1, 2, 3, 4, 5 and use the scratch regions in turn;
// the bilateral and median windows follow their parameters.
TEST_F(DenoiseFilters, PassesCarryTheirDefines)
{
    const auto* eawFilter = reinterpret_cast<const kel::Filter*>(filter(14));
    const char* const roles[5][2] = {{"FIRST_PASS", "ODD_PASS"},
                                     {"EVEN_PASS", nullptr},
                                     {"ODD_PASS", nullptr},
                                     {"EVEN_PASS", nullptr},
                                     {"LAST_PASS", "ODD_PASS"}};
    const char* const all[] = {"FIRST_PASS", "LAST_PASS", "ODD_PASS", "EVEN_PASS"};
    for (size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        const std::string defines = eawFilter->passes()[k]->defineText() + " ";
        EXPECT_NE(defines.find(" -D OFFSET=" + std::to_string(k + 1) + " "), std::string::npos) << defines;
        for (const char* role : all) {
            const bool wanted =
                (roles[k][0] && std::string(roles[k][0]) == role) || (roles[k][1] && std::string(roles[k][1]) == role);
            EXPECT_EQ(defines.find(std::string(" -D ") + role + " ") != std::string::npos, wanted)
                << role << " in " << defines;
        }
    }

    kel_image_filter bilateralFilter = filter(12);
    set1u(bilateralFilter, "radius", 3);
    set1u(bilateralFilter, "inputsNum", 2);
    const std::string bilateralDefines =
        reinterpret_cast<const kel::Filter*>(bilateralFilter)->passes()[0]->defineText() + " ";
    EXPECT_NE(bilateralDefines.find(" -D radius=3 "), std::string::npos) << bilateralDefines;
    EXPECT_NE(bilateralDefines.find(" -D INPUTS_NUM=2 "), std::string::npos) << bilateralDefines;

    kel_image_filter medianFilter = filter(30);
    set1u(medianFilter, "radius", 4);
    const std::string medianDefines =
        reinterpret_cast<const kel::Filter*>(medianFilter)->passes()[0]->defineText() + " ";
    EXPECT_NE(medianDefines.find(" -D RADIUS=4 "), std::string::npos) << medianDefines;
}

// ---------------------------------------------------------------------------
// Formulas
// ---------------------------------------------------------------------------

class DenoiseFormula;

// One filter with one setting: what it sets on the filter (given the image
// size, so auxiliary images can be made) and its host reference.
struct DenoiseCase {
    const char* name;
    kel_uint type;
    std::function<void(DenoiseFormula&, kel_image_filter, int w, int h)> apply;
    std::function<HostImage(const HostImage&)> reference;
    // The format of the second, 24 x 16 run.
    kel_uint otherType;
    uint32_t otherCount;
};

void PrintTo(const DenoiseCase& c, std::ostream* os)
{
    *os << c.name;
}

// Auxiliary images of the formula cases, made from seeds and sizes so the
// references can rebuild them: normals in [-1, 1), depth a ramp with a step
// plus noise, colours in [0, 1) with alpha in [0.5, 1).
std::vector<float> normalsValues(int w, int h)
{
    return randomValues(size_t(w) * size_t(h) * 4, 101, -1.0f, 1.0f);
}
std::vector<float> depthValues(int w, int h)
{
    std::vector<float> v = randomValues(size_t(w) * size_t(h), 102, 0.0f, 0.05f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[size_t(y) * size_t(w) + size_t(x)] += 0.02f * float(x) + (x > w / 3 ? 0.5f : 0.0f);
    return v;
}
std::vector<float> colourValues(int w, int h, uint32_t seed)
{
    std::vector<float> v = randomValues(size_t(w) * size_t(h) * 4, seed, 0.0f, 1.0f);
    for (size_t i = 3; i < v.size(); i += 4)
        v[i] = 0.5f + 0.5f * v[i];
    return v;
}

class DenoiseFormula : public DenoiseFilters, public ::testing::WithParamInterface<DenoiseCase> {
  public:
    // A float auxiliary image of the run's size, deleted at tear-down.
    kel_image auxImage(int w, int h, uint32_t count, const std::vector<float>& values)
    {
        return image(uint32_t(w), uint32_t(h), count, KEL_COMPONENT_TYPE_FLOAT32, values);
    }
};

// The guide images of the bilateral case with two guides.
std::vector<Guide> bilateralGuides(int w, int h)
{
    return {{expandImage(colourValues(w, h, 103), w, h, 4), 0.05f}, {expandImage(depthValues(w, h), w, h, 1), 0.02f}};
}

EawSettings eawAllInputs(const HostImage& normals, const HostImage& depth, const HostImage& trans, const HostImage& colorVar)
{
    EawSettings s;
    s.normals = &normals, s.depth = &depth, s.trans = &trans, s.colorVar = &colorVar;
    s.colorSigma = 0.6f, s.normalSigma = 0.5f, s.depthSigma = 0.8f, s.transSigma = 0.7f;
    return s;
}

Rect whole(const HostImage& in)
{
    return {0, 0, in.w - 1, in.h - 1};
}

const DenoiseCase kDenoiseCases[] = {
    // Without guides: the box average with clamped borders.
    {"BilateralBox", 12, [](DenoiseFormula&, kel_image_filter f, int, int) { set1u(f, "radius", 2); },
     [](const HostImage& in) { return bilateral(in, 2, {}); }, KEL_COMPONENT_TYPE_UINT8, 3},
    {"BilateralTwoGuides", 12,
     [](DenoiseFormula& t, kel_image_filter f, int w, int h) {
         const kel_image guides[2] = {t.auxImage(w, h, 4, colourValues(w, h, 103)),
                                      t.auxImage(w, h, 1, depthValues(w, h))};
         const float sigmas[2] = {0.05f, 0.02f};
         ASSERT_EQ(kelImageFilterSetParameterImageArray(f, "inputs", guides, 2), KEL_SUCCESS);
         ASSERT_EQ(kelImageFilterSetParameterFloatArray(f, "sigmas", sigmas, 2), KEL_SUCCESS);
         set1u(f, "inputsNum", 2);
         set1u(f, "radius", 3);
     },
     [](const HostImage& in) { return bilateral(in, 3, bilateralGuides(in.w, in.h)); }, KEL_COMPONENT_TYPE_FLOAT16, 4},
    {"Median1", 30, [](DenoiseFormula&, kel_image_filter, int, int) {}, [](const HostImage& in) { return median(in, 1); },
     KEL_COMPONENT_TYPE_FLOAT16, 3},
    {"Median3", 30, [](DenoiseFormula&, kel_image_filter f, int, int) { set1u(f, "radius", 3); },
     [](const HostImage& in) { return median(in, 3); }, KEL_COMPONENT_TYPE_UINT8, 4},
    {"ShadowCatcher", 23, [](DenoiseFormula&, kel_image_filter, int, int) {}, shadowCatcher, KEL_COMPONENT_TYPE_UINT8,
     4},
    // The whole image as source and destination rectangle, no auxiliary images.
    {"EAWColourOnly", 14,
     [](DenoiseFormula&, kel_image_filter f, int w, int h) {
         set4u(f, "rectSrc", 0, 0, kel_uint(w - 1), kel_uint(h - 1));
         set4u(f, "rectDst", 0, 0, kel_uint(w - 1), kel_uint(h - 1));
         set1f(f, "colorSigma", 0.8f);
     },
     [](const HostImage& in) {
         EawSettings s;
         s.colorSigma = 0.8f;
         HostImage out(in.w, in.h);
         eaw(in, s, whole(in), whole(in), out);
         return out;
     },
     KEL_COMPONENT_TYPE_FLOAT16, 4},
    // Every auxiliary image bound (depth as one float component).
    {"EAWAllInputs", 14,
     [](DenoiseFormula& t, kel_image_filter f, int w, int h) {
         setImage(f, "normalsImg", t.auxImage(w, h, 4, normalsValues(w, h)));
         setImage(f, "depthImg", t.auxImage(w, h, 1, depthValues(w, h)));
         setImage(f, "transImg", t.auxImage(w, h, 4, colourValues(w, h, 104)));
         setImage(f, "colorVar", t.auxImage(w, h, 4, colourValues(w, h, 105)));
         set1f(f, "colorSigma", 0.6f), set1f(f, "normalSigma", 0.5f), set1f(f, "depthSigma", 0.8f),
             set1f(f, "transSigma", 0.7f);
         set4u(f, "rectSrc", 0, 0, kel_uint(w - 1), kel_uint(h - 1));
         set4u(f, "rectDst", 0, 0, kel_uint(w - 1), kel_uint(h - 1));
     },
     [](const HostImage& in) {
         const HostImage normals = expandImage(normalsValues(in.w, in.h), in.w, in.h, 4);
         const HostImage depth = expandImage(depthValues(in.w, in.h), in.w, in.h, 1);
         const HostImage trans = expandImage(colourValues(in.w, in.h, 104), in.w, in.h, 4);
         const HostImage colorVar = expandImage(colourValues(in.w, in.h, 105), in.w, in.h, 4);
         HostImage out(in.w, in.h);
         eaw(in, eawAllInputs(normals, depth, trans, colorVar), whole(in), whole(in), out);
         return out;
     },
     KEL_COMPONENT_TYPE_UINT8, 3},
};

TEST_P(DenoiseFormula, MatchesTheHostReference)
{
    const DenoiseCase& c = GetParam();
    const struct {
        int w, h;
        kel_uint type;
        uint32_t count;
    } runs[] = {{kOddW, kOddH, KEL_COMPONENT_TYPE_FLOAT32, 4}, {int(kWidth), int(kHeight), c.otherType, c.otherCount}};
    for (const auto& r : runs) {
        const std::string what = std::to_string(r.w) + "x" + std::to_string(r.h) + " type " + std::to_string(r.type) +
                                 " x " + std::to_string(r.count);
        SCOPED_TRACE(what);
        kel_image_filter f = filter(c.type);
        c.apply(*this, f, r.w, r.h);
        std::vector<float> values = edgedNoise(r.w, r.h, r.count, c.type * 7 + r.count, r.type);
        if (c.type == 23) // the shadow catcher's edge case: y or w zero reads as 1e-6
            for (size_t i = 0; i < values.size(); i += 7)
                values[i] = 0.0f;
        const std::vector<float> result = runOn(f, r.w, r.h, r.count, r.type, values);
        expectNear(result, storedImage(c.reference(expandImage(values, r.w, r.h, r.count)), r.count, r.type),
                   tolerance(r.type), r.count, r.w, what);
    }
}

INSTANTIATE_TEST_SUITE_P(Denoisers, DenoiseFormula, ::testing::ValuesIn(kDenoiseCases),
                         [](const ::testing::TestParamInfo<DenoiseCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Edge cases
// ---------------------------------------------------------------------------

// Radius 0 copies RGB and makes alpha 1; radius 1 removes single bright and
// dark pixels from a flat image, on the border and at group corners too.
TEST_F(DenoiseFilters, MedianRadiusZeroCopiesAndRadiusOneRemovesImpulses)
{
    const std::vector<float> values = edgedNoise(kOddW, kOddH, 4, 21, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter f = filter(30);
    set1u(f, "radius", 0);
    std::vector<double> copied(values.begin(), values.end());
    for (size_t i = 3; i < copied.size(); i += 4)
        copied[i] = 1.0;
    expectNear(runOn(f, kOddW, kOddH, 4, KEL_COMPONENT_TYPE_FLOAT32, values), copied, kExact, 4, kOddW, "radius 0");

    std::vector<float> flat(size_t(kOddW) * kOddH * 4, 0.4f);
    const int impulses[][3] = {{5, 5, 1}, {7, 7, 0}, {8, 8, 1}, {0, 0, 1}, {36, 18, 0}, {20, 0, 1}, {0, 10, 0}};
    for (const auto& p : impulses)
        for (int c = 0; c < 3; ++c)
            flat[(size_t(p[1]) * kOddW + size_t(p[0])) * 4 + size_t(c)] = p[2] ? 1.0f : 0.0f;
    set1u(f, "radius", 1);
    std::vector<double> clean(flat.size(), 0.4);
    for (size_t i = 3; i < clean.size(); i += 4)
        clean[i] = 1.0;
    expectNear(runOn(f, kOddW, kOddH, 4, KEL_COMPONENT_TYPE_FLOAT32, flat), clean, kExact, 4, kOddW, "impulses");
}

// Alpha 0 in premultiplied input and guide pixels: the colour and guide
// values keep their RGB instead of turning the window's result into NaN.
TEST_F(DenoiseFilters, BilateralStaysFiniteWithTransparentPixels)
{
    std::vector<float> values = edgedNoise(kOddW, kOddH, 4, 23, KEL_COMPONENT_TYPE_FLOAT32);
    std::vector<float> guide = colourValues(kOddW, kOddH, 103);
    for (size_t p = 0; p < values.size() / 4; p += 5) {
        values[p * 4 + 3] = 0.0f;
        guide[p * 4 + 3] = 0.0f;
    }
    kel_image_filter f = filter(12);
    const kel_image guides[1] = {image(kOddW, kOddH, 4, KEL_COMPONENT_TYPE_FLOAT32, guide)};
    const float sigmas[1] = {0.05f};
    ASSERT_EQ(kelImageFilterSetParameterImageArray(f, "inputs", guides, 1), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameterFloatArray(f, "sigmas", sigmas, 1), KEL_SUCCESS);
    set1u(f, "inputsNum", 1);
    set1u(f, "radius", 3);
    const std::vector<float> out = runOn(f, kOddW, kOddH, 4, KEL_COMPONENT_TYPE_FLOAT32, values);
    const HostImage reference =
        bilateral(expandImage(values, kOddW, kOddH, 4), 3, {{expandImage(guide, kOddW, kOddH, 4), 0.05f}});
    expectNear(out, storedImage(reference, 4, KEL_COMPONENT_TYPE_FLOAT32), tolerance(KEL_COMPONENT_TYPE_FLOAT32), 4,
               kOddW, "transparent pixels");
}

// More than six guides stops the compilation with the library's message, and
// the execution reports the failure.
TEST_F(DenoiseFilters, BilateralRefusesMoreThanSixGuides)
{
    kel_image_filter f = filter(12);
    std::vector<kel_image> guides;
    for (int k = 0; k < 7; ++k)
        guides.push_back(image(4, KEL_COMPONENT_TYPE_FLOAT32));
    const std::vector<float> sigmas(7, 1.0f);
    ASSERT_EQ(kelImageFilterSetParameterImageArray(f, "inputs", guides.data(), guides.size()), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameterFloatArray(f, "sigmas", sigmas.data(), sigmas.size()), KEL_SUCCESS);
    set1u(f, "inputsNum", 7);
    kel_image in = image(4, KEL_COMPONENT_TYPE_FLOAT32), out = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, f, in, out), KEL_SUCCESS);
    // The build log goes to standard output, the error line to standard error.
    testing::internal::CaptureStdout();
    const CallResult result =
        captureCall([&] { return kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr); });
    const std::string buildLog = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.status, KEL_ERROR_INTERNAL_ERROR);
    EXPECT_EQ(errorMessage(result.err), "Kernel compilation failed") << result.err;
    EXPECT_NE(buildLog.find("\"Internal error: too lot of inputs!\""), std::string::npos) << buildLog;
    EXPECT_EQ(kelCommandQueueDetachImageFilter(queue, f), KEL_SUCCESS);
}

// With the half compute type the intermediates are described as half
// buffers; the passes still place their regions in the scratch area and give
// the same result within half precision.
TEST_F(DenoiseFilters, WaveletWithTheHalfComputeType)
{
    const int w = int(kWidth), h = int(kHeight);
    const std::vector<float> values = edgedNoise(w, h, 4, 41, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter f = filter(14);
    ASSERT_EQ(kelImageFilterSetComputeType(f, KEL_COMPUTE_TYPE_HALF), KEL_SUCCESS);
    set4u(f, "rectSrc", 0, 0, kel_uint(w - 1), kel_uint(h - 1));
    set4u(f, "rectDst", 0, 0, kel_uint(w - 1), kel_uint(h - 1));
    const HostImage in = expandImage(values, w, h, 4);
    HostImage reference(w, h);
    eaw(in, EawSettings(), whole(in), whole(in), reference);
    expectNear(runOn(f, w, h, 4, KEL_COMPONENT_TYPE_FLOAT32, values),
               storedImage(reference, 4, KEL_COMPONENT_TYPE_FLOAT32), tolerance(KEL_COMPONENT_TYPE_FLOAT16), 4, w,
               "half compute type");
}

// The wavelet denoiser processes the source rectangle and writes only the
// destination rectangle: the rest of the output keeps what it held (the
// intermediate passes never write to it). Its rectangles default to empty,
// which writes nothing. The first run of the context has a one-component
// uint8 input, the smallest pixel, and a queue rectangle smaller than the
// image: the scratch area the kernel addresses must still be there.
TEST_F(DenoiseFilters, WaveletWritesOnlyItsRectangles)
{
    const int w = int(kWidth), h = int(kHeight);
    const kel_uint type = KEL_COMPONENT_TYPE_UINT8;
    const std::vector<float> values = edgedNoise(w, h, 1, 31, type);
    const std::vector<float> sentinel = quantized(std::vector<float>(size_t(w) * size_t(h), 0.123f), type);
    const HostImage in = expandImage(values, w, h, 1);
    kel_image input = image(uint32_t(w), uint32_t(h), 1, type, values);
    kel_image output = image(uint32_t(w), uint32_t(h), 1, type, sentinel);
    kel_image_filter f = filter(14);
    set1f(f, "colorSigma", 0.8f);
    EawSettings settings;
    settings.colorSigma = 0.8f;

    auto expected = [&](const Rect& src, const Rect& dst) {
        HostImage out = expandImage(sentinel, w, h, 1);
        if (src[0] <= src[2] && src[1] <= src[3])
            eaw(in, settings, src, dst, out);
        return storedImage(out, 1, type);
    };

    // The queue rectangle is the source rectangle; the destination rectangle lies inside it.
    set4u(f, "rectSrc", 8, 0, 15, 15);
    set4u(f, "rectDst", 9, 4, 13, 11);
    ASSERT_EQ(kelCommandQueueAttachImageFilterRect(queue, f, input, output, 8, 0, 8, 16), KEL_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(execute());
    ASSERT_EQ(kelCommandQueueDetachImageFilter(queue, f), KEL_SUCCESS);
    expectNear(readImage(output), expected({8, 0, 15, 15}, {9, 4, 13, 11}), tolerance(type), 1, w, "queue rectangle");
    // The context's scratch buffer holds the kernel's regions for the 8 x 16
    // source rectangle: two RGBA regions and two variance values per pixel,
    // in floats (the sizing by input bytes alone gives less for this input).
    EXPECT_GE(reinterpret_cast<kel::Context*>(context)->scratchBuffer().size, uint64_t(8 * 16 * 10 * sizeof(float)));

    // No queue rectangle, an unaligned source rectangle: the launch covers the
    // image from the rectangle's corner and items past it return.
    kel_image output2 = image(uint32_t(w), uint32_t(h), 1, type, sentinel);
    set4u(f, "rectSrc", 3, 2, 17, 12);
    set4u(f, "rectDst", 3, 2, 17, 12);
    ASSERT_NO_FATAL_FAILURE(run(f, input, output2));
    expectNear(readImage(output2), expected({3, 2, 17, 12}, {3, 2, 17, 12}), tolerance(type), 1, w,
               "unaligned rectangle");

    // A new filter, its rectangles left at the empty default: nothing written.
    kel_image output3 = image(uint32_t(w), uint32_t(h), 1, type, sentinel);
    ASSERT_NO_FATAL_FAILURE(run(filter(14), input, output3));
    expectNear(readImage(output3), expected({1, 1, 0, 0}, {1, 1, 0, 0}), kExact, 1, w, "default rectangles");
}

} // namespace
