// Morphological antialiasing (type 15) and depth of field (type 51): their
// declared parameters and passes; MLAA by its properties (images without
// edges and straight edges pass unchanged, a staircase edge is blended only
// along the edge, between the two sides and closer to the true coverage of
// the edge, the geometric stage reads the auxiliary images); depth of field
// against a host reference of its five passes computed here from the
// formulas, plus the in-focus identity and the aperture's effect.
#include "Filter.h"
#include "FilterRunTest.h"
#include "HostImage.h"
#include "Pixels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace kelvio_test;

namespace {

// Absolute error allowed for one stored value near `expected`.
double allowedError(kel_uint type, double expected)
{
    switch (type) {
    case KEL_COMPONENT_TYPE_UINT8: return 1.0 / 255.0 + 2e-3;
    case KEL_COMPONENT_TYPE_FLOAT16: return 2e-3 * std::max(1.0, std::fabs(expected)) + 1e-3;
    default: return 1e-3 * std::max(1.0, std::fabs(expected));
    }
}

const char* typeName(kel_uint type)
{
    return type == KEL_COMPONENT_TYPE_UINT8 ? "uint8" : type == KEL_COMPONENT_TYPE_FLOAT16 ? "half" : "float";
}

struct Format {
    uint32_t components;
    kel_uint type;
};

class AntialiasDof : public FilterRunTest {
protected:
    // Runs `f` on `values` and returns the output components.
    using FilterRunTest::runOn;
    std::vector<float> runOn(kel_image_filter f, int w, int h, Format format, const std::vector<float>& values)
    {
        return runOn(f, w, h, format.components, format.type, values);
    }
};

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

TEST_F(AntialiasDof, DeclareTheirParametersPassesAndDefines)
{
    kel::Object* none = nullptr;
    const struct {
        kel_uint type;
        const char* description;
        std::vector<std::string> kernels;
        std::vector<std::string> defines; // a text each pass's defines contain
        std::vector<Declared> parameters;
    } filters[] = {
        {15,
         "The filter perform Morphological Antialiasing(MLAA) for input image.MLAA is an image-based, post-process "
         "filtering technique which identifies discontinuity patterns and blends colors in the neighborhood of these "
         "patterns to perform effective anti-aliasing.",
         {"EdgeDetectionMLAA", "BlendingWeightCalculationMLAA", "NeighborhoodBlendingMLAA", "EdgeDetectionMLAA",
          "BlendingWeightCalculationMLAA", "NeighborhoodBlendingMLAA"},
         {"EDGE_DETECTION=14", "WEIGH_CALC -D SEARCH_OFFSET=89600", "BLENDING -D FIRST_PASS", "EDGE_DETECTION=1",
          "WEIGH_CALC -D SEARCH_OFFSET=89600", "BLENDING"},
         {{"meshIDImg", none, false, 0.0f, 0.0f,
           "The image which contains IDs of the meshes.This parameter can be ignored."},
          {"normalsImg", none, false, 0.0f, 0.0f,
           "The image which contain normal vectors in the -1..1 range.Used to find the boundaries of the objects. "
           "The parameter is optional, but if used can improve the finding of boundaries. Use "
           "normalTresholdparameter to adjust the sensitivity of the boundaries detector"},
          {"depthImg", none, false, 0.0f, 0.0f,
           "The image which contain depth value. Used to find the boundaries of the objects. The parameter is "
           "optional, but if used can improve the finding of boundaries. Use depthTresholdparameter to adjust the "
           "sensitivity of the boundaries detector"},
          {"colorTreshold", 0.05f, false, 0.0f, 0.0f,
           "The color threshold of the detector of boundaries.The color difference differing by more than the "
           "threshold will be recognized as the boundary and subjected to smoothingGreater value corresponds to a "
           "large color difference needed to trigger."},
          {"normalTreshold", 0.9238795f, false, 0.0f, 0.0f,
           "The normals threshold of the detector of boundaries.The scalar product of the normal vectors near the "
           "border is less than the threshold will be recognized as the boundary and subjected to smoothingSmallest "
           "value corresponds to a large normals difference needed to trigger."},
          {"depthTreshold", 0.1f, false, 0.0f, 0.0f,
           "The depth threshold of the detector of boundaries.The depth difference differing by more than the "
           "threshold will be recognized as the boundary and subjected to smoothingGreater value corresponds to a "
           "large depth difference needed to trigger."}}},
        {51,
         "Depth of field filter.",
         {"CalcCoC", "PreFilter", "Bokeh", "PostFilter", "Combine"},
         {"DOF_CALC_COC_KERNEL", "DOF_PRE_FILTER_KERNEL", "DOF_BOKEH_KERNEL", "DOF_POST_FILTER_KERNEL",
          "DOF_COMBINE_KERNEL"},
         {{"depthImg", none, false, 0.0f, 0.0f, "The image which contain depth buffer."},
          {"focalL", 10.0f, false, 0.0f, 0.0f, "Focal length [mm]"},
          {"focusD", 1.0f, false, 0.0f, 0.0f, "Focus distance [m]"},
          {"aperture", 1.0f, true, 0.0f, 1.0f, ""},
          {"kernelSize", 1u, true, 0u, 3u, ""}}},
    };
    for (const auto& expected : filters) {
        SCOPED_TRACE(expected.type);
        const auto* f = reinterpret_cast<const kel::Filter*>(filter(expected.type));
        ASSERT_NO_FATAL_FAILURE(expectDeclared(f, expected.description, expected.kernels, expected.parameters));
        for (size_t i = 0; i < expected.defines.size(); ++i)
            EXPECT_NE(f->passes()[i]->defineText().find(" -D " + expected.defines[i]), std::string::npos)
                << f->passes()[i]->defineText();
    }
    // The first stage's edge detection takes the three auxiliary images after the input.
    const auto* mlaa = reinterpret_cast<const kel::Filter*>(filter(15));
    EXPECT_NE(mlaa->passes()[0]->defineText().find("meshIDImg"), std::string::npos);
}

// ---------------------------------------------------------------------------
// MLAA
// ---------------------------------------------------------------------------

const Rgba kBright = {0.9, 0.8, 0.7, 1.0};
const Rgba kDark = {0.1, 0.2, 0.3, 1.0};

// Whether point (x, y) lies on the bright side of the line y = 0.25 x + 4,
// or of x = 0.25 y + 4 when steep (long vertical edges, searched along columns).
bool brightSide(double x, double y, bool steep = false)
{
    return steep ? x < 0.25 * y + 4.0 : y < 0.25 * x + 4.0;
}

// The staircase: each pixel takes the side of its centre.
HostImage staircase(int w, int h, bool steep = false)
{
    HostImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = brightSide(x + 0.5, y + 0.5, steep) ? kBright : kDark;
    return img;
}

// The fraction of each pixel on the bright side (16 x 16 samples).
std::vector<double> coverage(int w, int h, bool steep)
{
    std::vector<double> result;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int inside = 0;
            for (int sy = 0; sy < 16; ++sy)
                for (int sx = 0; sx < 16; ++sx)
                    inside += brightSide(x + (sx + 0.5) / 16.0, y + (sy + 0.5) / 16.0, steep);
            result.push_back(inside / 256.0);
        }
    return result;
}

std::vector<float> toValues(const HostImage& img, uint32_t count)
{
    std::vector<double> stored = storedImage(img, count);
    return std::vector<float>(stored.begin(), stored.end());
}

// The checks on an MLAA result of the staircase: only pixels next to a colour
// edge change, every value lies between the two sides, and the result is
// closer to the true coverage of the edge than the staircase.
void expectSmoothedStaircase(const std::vector<float>& input, const std::vector<float>& output, int w, int h,
                             Format format, bool steep = false)
{
    const HostImage in = expandImage(input, w, h, format.components);
    const HostImage out = expandImage(output, w, h, format.components);
    const std::vector<double> cover = coverage(w, h, steep);
    const double tol = allowedError(format.type, 1.0);
    auto luma = [](const Rgba& v) { return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]; };
    // The two sides as stored: per-channel bounds and their lumas.
    Rgba lo = in.px[0], hi = in.px[0];
    double lumaDark = DBL_MAX, lumaBright = -DBL_MAX;
    for (const Rgba& v : in.px) {
        for (size_t c = 0; c < 4; ++c)
            lo[c] = std::min(lo[c], v[c]), hi[c] = std::max(hi[c], v[c]);
        lumaDark = std::min(lumaDark, luma(v));
        lumaBright = std::max(lumaBright, luma(v));
    }
    int changed = 0;
    double errorIn = 0.0, errorOut = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba& a = in.at(x, y);
            const Rgba& b = out.at(x, y);
            bool differs = false;
            for (size_t c = 0; c < 3; ++c) {
                differs = differs || std::fabs(a[c] - b[c]) > tol;
                EXPECT_GE(b[c], lo[c] - tol) << x << "," << y;
                EXPECT_LE(b[c], hi[c] + tol) << x << "," << y;
            }
            EXPECT_NEAR(b[3], a[3], tol) << x << "," << y;
            if (differs) {
                ++changed;
                const bool nearEdge = in.clamped(x - 1, y) != a || in.clamped(x + 1, y) != a ||
                                      in.clamped(x, y - 1) != a || in.clamped(x, y + 1) != a;
                EXPECT_TRUE(nearEdge) << "pixel " << x << "," << y << " changed away from the edge";
            }
            // Luma of the result as a fraction between the dark and the bright side.
            auto fraction = [&](const Rgba& v) { return (luma(v) - lumaDark) / (lumaBright - lumaDark); };
            const double truth = cover[size_t(y) * size_t(w) + size_t(x)];
            errorIn += std::fabs(fraction(a) - truth);
            errorOut += std::fabs(fraction(b) - truth);
        }
    EXPECT_GT(changed, w / 2) << "the staircase was not blended";
    EXPECT_LT(errorOut, 0.8 * errorIn) << "blending did not approach the edge's coverage";
}

const Format kMlaaFormats[] = {{4, KEL_COMPONENT_TYPE_FLOAT32},
                               {3, KEL_COMPONENT_TYPE_UINT8},
                               {2, KEL_COMPONENT_TYPE_FLOAT16},
                               {1, KEL_COMPONENT_TYPE_FLOAT32}};

TEST_F(AntialiasDof, MlaaKeepsImagesWithoutEdgesAndSmoothsAStaircase)
{
    const int w = int(kWidth), h = int(kHeight);
    for (const Format& format : kMlaaFormats) {
        SCOPED_TRACE(std::string(typeName(format.type)) + " x" + std::to_string(format.components));
        kel_image_filter f = filter(15);
        // Flat, and a ramp whose luma steps stay under the colour threshold.
        HostImage flat(w, h), ramp(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                flat.at(x, y) = {0.4, 0.5, 0.6, 0.75};
                ramp.at(x, y) = {0.02 * x, 0.01 * x + 0.02 * y, 0.3 + 0.01 * y, 1.0 - 0.02 * x};
            }
        for (const HostImage* smooth : {&flat, &ramp}) {
            const std::vector<float> values = quantized(toValues(*smooth, format.components), format.type);
            const std::vector<float> out = runOn(f, w, h, format, values);
            ASSERT_EQ(out.size(), values.size());
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], values[i], 1e-6) << "component " << i;
        }
        for (bool steep : {false, true}) {
            SCOPED_TRACE(steep ? "steep staircase" : "shallow staircase");
            const std::vector<float> stairs =
                quantized(toValues(staircase(w, h, steep), format.components), format.type);
            expectSmoothedStaircase(stairs, runOn(f, w, h, format, stairs), w, h, format, steep);
        }
    }
}

// An edge line without crossing edges at its ends (a straight step across the
// whole image) has no silhouette to reconstruct and stays as it is.
TEST_F(AntialiasDof, MlaaKeepsStraightEdges)
{
    const int w = int(kWidth), h = int(kHeight);
    const Format format = {4, KEL_COMPONENT_TYPE_FLOAT32};
    kel_image_filter f = filter(15);
    for (bool horizontal : {true, false}) {
        SCOPED_TRACE(horizontal ? "horizontal" : "vertical");
        HostImage img(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.at(x, y) = (horizontal ? y < 7 : x < 9) ? kBright : kDark;
        const std::vector<float> values = toValues(img, 4);
        const std::vector<float> out = runOn(f, w, h, format, values);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], values[i], 1e-6) << "component " << i;
    }
}

// The first stage finds edges in the auxiliary images. With the colour
// threshold out of reach, the staircase is blended only when an auxiliary
// image has the same staircase and its threshold lets the step through.
TEST_F(AntialiasDof, MlaaGeometricStageReadsTheAuxiliaryImages)
{
    const int w = int(kWidth), h = int(kHeight);
    const Format format = {4, KEL_COMPONENT_TYPE_FLOAT32};
    const std::vector<float> stairs = toValues(staircase(w, h), 4);
    auto auxiliary = [&](uint32_t components, std::function<std::vector<float>(bool)> value) {
        std::vector<float> values;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::vector<float> v = value(brightSide(x + 0.5, y + 0.5));
                values.insert(values.end(), v.begin(), v.begin() + components);
            }
        return image(uint32_t(w), uint32_t(h), components, KEL_COMPONENT_TYPE_FLOAT32, values);
    };
    const struct {
        const char* name;
        kel_image image;
        const char* threshold;
        float findsStep, missesStep;
    } cases[] = {
        {"depthImg", auxiliary(1, [](bool b) { return std::vector<float>{b ? 2.0f : 1.0f}; }), "depthTreshold", 0.5f,
         1.5f},
        {"meshIDImg", auxiliary(1, [](bool b) { return std::vector<float>{b ? 3.0f : 7.0f}; }), nullptr, 0, 0},
        {"normalsImg", auxiliary(3, [](bool b) { return b ? std::vector<float>{0, 0, 1} : std::vector<float>{0, 0.6f, 0.8f}; }),
         "normalTreshold", 0.9f, 0.7f},
    };
    {
        kel_image_filter f = filter(15);
        set1f(f, "colorTreshold", 1e6f);
        const std::vector<float> out = runOn(f, w, h, format, stairs);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], stairs[i], 1e-6) << "no auxiliary image, component " << i;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kel_image_filter f = filter(15);
        set1f(f, "colorTreshold", 1e6f);
        setImage(f, c.name, c.image);
        if (c.threshold)
            set1f(f, c.threshold, c.findsStep);
        expectSmoothedStaircase(stairs, runOn(f, w, h, format, stairs), w, h, format);
        if (c.threshold) {
            set1f(f, c.threshold, c.missesStep);
            const std::vector<float> out = runOn(f, w, h, format, stairs);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], stairs[i], 1e-6) << "threshold " << c.missesStep << ", component " << i;
        }
    }
}

// A new input size reaches every pass: the result at the new size is the one
// a fresh filter gives.
TEST_F(AntialiasDof, MlaaFollowsTheInputSize)
{
    const Format format = {4, KEL_COMPONENT_TYPE_FLOAT32};
    kel_image_filter reused = filter(15);
    const std::vector<float> small = toValues(staircase(int(kWidth), int(kHeight)), 4);
    runOn(reused, int(kWidth), int(kHeight), format, small);
    const int w = 40, h = 20;
    const std::vector<float> stairs = toValues(staircase(w, h), 4);
    const std::vector<float> again = runOn(reused, w, h, format, stairs);
    const std::vector<float> fresh = runOn(filter(15), w, h, format, stairs);
    ASSERT_EQ(again.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i)
        ASSERT_EQ(again[i], fresh[i]) << "component " << i;
    expectSmoothedStaircase(stairs, again, w, h, format);
}

// ---------------------------------------------------------------------------
// Depth of field
// ---------------------------------------------------------------------------

struct DofSettings {
    float focalL = 10.0f, focusD = 1.0f, aperture = 1.0f;
    uint32_t kernelSize = 1;
};

// The values the kernels get, in float as they get them.
struct DofValues {
    float focusPlane, lensCoefficient, maxCoC, maxCoCRcp, aspectRcp;

    DofValues(const DofSettings& s, int w, int h)
    {
        const double f = s.focalL / 1000.0;
        focusPlane = float(std::max(double(s.focusD), f));
        const double lens = f * f / (2.0 * s.aperture * (focusPlane - f) * 0.024 * h / 1080.0);
        lensCoefficient = float(std::min(lens, double(FLT_MAX)));
        maxCoC = float(std::min((4.0 * s.kernelSize + 6.0) / h, 0.05));
        maxCoCRcp = 1.0f / maxCoC;
        aspectRcp = float(double(h) / w);
    }
};

double saturate(double v)
{
    return std::min(std::max(v, 0.0), 1.0);
}

double smoothstep(double e0, double e1, double x)
{
    const double t = saturate((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// The five passes on the host; `depth` is the x channel the kernels read.
HostImage dofReference(const HostImage& input, const std::vector<double>& depth, const DofSettings& s)
{
    const int w = input.w, h = input.h;
    const DofValues v(s, w, h);
    const double H = h;
    HostImage coc(w, h);
    for (int i = 0; i < w * h; ++i) {
        const double relative = (depth[size_t(i)] - v.focusPlane) / std::max(depth[size_t(i)], double(FLT_MIN));
        const double c = relative == 0.0 ? 0.0 : std::min(std::max(relative * v.lensCoefficient * v.maxCoCRcp, -1.0), 1.0);
        coc.px[size_t(i)] = {c, c, c, 1.0};
    }
    auto uvAt = [&](int x, int y, double dx, double dy) {
        return std::array<double, 2>{(x + 0.5 + dx) / w, (y + 0.5 + dy) / h};
    };
    const double taps[4][2] = {{0.5, 0.5}, {-0.5, -0.5}, {-0.5, 0.5}, {0.5, -0.5}};
    HostImage pre(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum[3] = {0, 0, 0}, weights = 0, lo = DBL_MAX, hi = -DBL_MAX;
            for (const auto& t : taps) {
                const auto uv = uvAt(x, y, t[0], t[1]);
                const Rgba color = input.bilinear(uv[0], uv[1]);
                const double c = coc.bilinear(uv[0], uv[1])[0];
                const double weight = std::fabs(c) / (std::max({color[0], color[1], color[2], 0.0}) + 1.0);
                for (int k = 0; k < 3; ++k)
                    sum[k] += color[size_t(k)] * weight;
                weights += weight;
                lo = std::min(lo, c);
                hi = std::max(hi, c);
            }
            const double c = (-lo > hi ? lo : hi) * v.maxCoC;
            const double mask = smoothstep(0.0, 2.0 / H, std::fabs(c));
            Rgba& p = pre.at(x, y);
            for (int k = 0; k < 3; ++k)
                p[size_t(k)] = sum[k] / std::max(weights, double(FLT_MIN)) * mask;
            p[3] = c;
        }
    // The sample disc: the centre, then rings of m * k points.
    const int step = s.kernelSize == 0 ? 5 : 7;
    const int rings = s.kernelSize == 0 ? 3 : s.kernelSize == 1 ? 3 : s.kernelSize == 2 ? 4 : 5;
    std::vector<std::array<double, 2>> disc = {{0.0, 0.0}};
    for (int k = 1; k < rings; ++k)
        for (int j = 0; j < step * k; ++j) {
            const double radius = double(step * k + 1) / double(step * (rings - 1) + 1);
            const double angle = 2.0 * M_PI * j / (step * k);
            disc.push_back({radius * std::cos(angle), radius * std::sin(angle)});
        }
    HostImage bokeh(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto centre = uvAt(x, y, 0, 0);
            const Rgba s0 = pre.bilinear(centre[0], centre[1]);
            Rgba bg{}, fg{};
            for (const auto& o : disc) {
                const double dx = o[0] * v.maxCoC, dy = o[1] * v.maxCoC;
                const double dist = std::sqrt(dx * dx + dy * dy);
                const Rgba sample = pre.bilinear(centre[0] + dx * v.aspectRcp, centre[1] + dy);
                const double bw = saturate(((std::max(std::min(s0[3], sample[3]), 0.0) - dist) * H + 2.0) / 2.0);
                const double fw = saturate(((-sample[3] - dist) * H + 2.0) / 2.0) * (-sample[3] >= 1.0 / H ? 1.0 : 0.0);
                for (int k = 0; k < 3; ++k) {
                    bg[size_t(k)] += sample[size_t(k)] * bw;
                    fg[size_t(k)] += sample[size_t(k)] * fw;
                }
                bg[3] += bw;
                fg[3] += fw;
            }
            const double alpha = saturate(fg[3] * M_PI / double(disc.size()));
            Rgba& p = bokeh.at(x, y);
            for (int k = 0; k < 3; ++k) {
                const double b = bg[3] > 0 ? bg[size_t(k)] / bg[3] : 0.0;
                const double f = fg[3] > 0 ? fg[size_t(k)] / fg[3] : 0.0;
                p[size_t(k)] = b + (f - b) * alpha;
            }
            p[3] = alpha;
        }
    HostImage out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgba dof{};
            for (const auto& t : taps) {
                const auto uv = uvAt(x, y, t[0], t[1]);
                const Rgba sample = bokeh.bilinear(uv[0], uv[1]);
                for (size_t k = 0; k < 4; ++k)
                    dof[k] += sample[k] / 4.0;
            }
            const double c = coc.at(x, y)[0] * v.maxCoC * H;
            const double ffa = smoothstep(2.0, 4.0, c);
            const Rgba target = {dof[0], dof[1], dof[2], std::max({dof[0], dof[1], dof[2]})};
            const double amount = ffa + dof[3] - ffa * dof[3];
            const Rgba& in = input.at(x, y);
            for (size_t k = 0; k < 4; ++k)
                out.at(x, y)[k] = in[k] + (target[k] - in[k]) * amount;
        }
    return out;
}

constexpr int kDofWidth = 64, kDofHeight = 48;

// Far background on the left, the focus plane in the middle, near foreground
// on the right, and a depth ramp through the focus plane in the bottom rows.
std::vector<double> bandedDepth(int w, int h, double focus)
{
    std::vector<double> depth;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (y >= 3 * h / 4)
                depth.push_back(focus * (0.7 + 0.6 * x / w));
            else
                depth.push_back(x < w / 3 ? 50.0 : x < 2 * w / 3 ? focus : 0.5 * focus);
        }
    return depth;
}

std::vector<float> dofInput(int w, int h, uint32_t components)
{
    std::vector<float> values = randomValues(size_t(w) * size_t(h) * components, 51u, 0.0f, 1.0f);
    return values;
}

class DofRun : public AntialiasDof {
protected:
    // Runs depth of field on `values` with `depth` as a one-channel float
    // image and compares with the host reference. A handful of pixels may
    // differ where a sample's circle of confusion lies within rounding of the
    // foreground threshold (a step function); any real fault moves many.
    void expectReference(kel_image_filter f, int w, int h, Format format, const std::vector<float>& values,
                         const std::vector<double>& depth, const DofSettings& s)
    {
        const std::vector<float> stored32(depth.begin(), depth.end());
        kel_image depthImage = image(uint32_t(w), uint32_t(h), 1, KEL_COMPONENT_TYPE_FLOAT32, stored32);
        setImage(f, "depthImg", depthImage);
        set1f(f, "focalL", s.focalL);
        set1f(f, "focusD", s.focusD);
        set1f(f, "aperture", s.aperture);
        set1u(f, "kernelSize", s.kernelSize);
        const std::vector<float> out = runOn(f, w, h, format, values);
        const HostImage expected = dofReference(expandImage(values, w, h, format.components),
                                          std::vector<double>(stored32.begin(), stored32.end()), s);
        const std::vector<double> stored = storedImage(expected, format.components);
        ASSERT_EQ(out.size(), stored.size());
        int outliers = 0;
        double worst = 0.0;
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out[i])) << "component " << i;
            const double error = std::fabs(out[i] - stored[i]);
            if (error > allowedError(format.type, stored[i])) {
                ++outliers;
                worst = std::max(worst, error);
            }
        }
        EXPECT_LE(outliers, 3) << "worst error " << worst;
    }
};

TEST_F(DofRun, MatchesTheHostReferenceForEveryKernelSize)
{
    const Format format = {4, KEL_COMPONENT_TYPE_FLOAT32};
    const int w = kDofWidth, h = kDofHeight;
    const std::vector<float> values = dofInput(w, h, 4);
    kel_image_filter f = filter(51);
    for (uint32_t kernelSize = 0; kernelSize < 4; ++kernelSize) {
        SCOPED_TRACE("kernelSize " + std::to_string(kernelSize));
        DofSettings s;
        s.focalL = 50.0f;
        s.kernelSize = kernelSize;
        expectReference(f, w, h, format, values, bandedDepth(w, h, 1.0), s);
    }
}

TEST_F(DofRun, MatchesTheHostReferenceForOtherFormatsAndSettings)
{
    const int w = kDofWidth, h = kDofHeight;
    const struct {
        Format format;
        DofSettings settings;
    } cases[] = {
        {{3, KEL_COMPONENT_TYPE_UINT8}, {50.0f, 2.0f, 0.5f, 1}},
        {{4, KEL_COMPONENT_TYPE_FLOAT16}, {30.0f, 1.0f, 1.0f, 1}},
        {{2, KEL_COMPONENT_TYPE_FLOAT32}, {10.0f, 1.0f, 0.2f, 1}},
        // A zero aperture: an unbounded lens coefficient saturates every
        // circle off the focus plane and leaves those on it at 0.
        {{4, KEL_COMPONENT_TYPE_FLOAT32}, {50.0f, 1.0f, 0.0f, 1}},
        // The focus distance below the focal length puts the focus plane at it.
        {{4, KEL_COMPONENT_TYPE_FLOAT32}, {50.0f, 0.01f, 1.0f, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(typeName(c.format.type)) + " x" + std::to_string(c.format.components) +
                     " focalL " + std::to_string(c.settings.focalL) + " focusD " +
                     std::to_string(c.settings.focusD) + " aperture " + std::to_string(c.settings.aperture));
        const std::vector<float> values =
            quantized(dofInput(w, h, c.format.components), c.format.type);
        const double focus = std::max(double(c.settings.focusD), c.settings.focalL / 1000.0);
        expectReference(filter(51), w, h, c.format, values, bandedDepth(w, h, focus), c.settings);
    }
}

// The derived values and the intermediates follow the input size, growing
// and shrinking.
TEST_F(DofRun, FollowsTheInputSize)
{
    const Format format = {4, KEL_COMPONENT_TYPE_FLOAT32};
    kel_image_filter f = filter(51);
    DofSettings s;
    s.focalL = 50.0f;
    // The smallest disc, so that the largest circle (6 / H) drops below its
    // cap of 0.05 at the tallest size.
    s.kernelSize = 0;
    for (const auto& size : {std::array<int, 2>{kDofWidth, kDofHeight}, std::array<int, 2>{160, 130},
                             std::array<int, 2>{40, 30}}) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        expectReference(f, size[0], size[1], format, dofInput(size[0], size[1], 4),
                        bandedDepth(size[0], size[1], 1.0), s);
    }
}

// Everything on the focus plane: every circle of confusion is 0, so the
// blurred colour is masked out and the image (alpha included) passes unchanged.
TEST_F(AntialiasDof, DofKeepsAnImageInFocus)
{
    const int w = kDofWidth, h = kDofHeight;
    for (const Format format : {Format{4, KEL_COMPONENT_TYPE_FLOAT32}, Format{3, KEL_COMPONENT_TYPE_UINT8},
                                Format{4, KEL_COMPONENT_TYPE_FLOAT16}}) {
        SCOPED_TRACE(std::string(typeName(format.type)) + " x" + std::to_string(format.components));
        kel_image_filter f = filter(51);
        set1f(f, "focusD", 3.0f);
        set1f(f, "aperture", 0.1f);
        setImage(f, "depthImg",
                 image(uint32_t(w), uint32_t(h), 1, KEL_COMPONENT_TYPE_FLOAT32,
                       std::vector<float>(size_t(w) * size_t(h), 3.0f)));
        const std::vector<float> values = quantized(dofInput(w, h, format.components), format.type);
        const std::vector<float> out = runOn(f, w, h, format, values);
        ASSERT_EQ(out.size(), values.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], values[i]) << "component " << i;
    }
}

// lensCoefficient is inversely proportional to `aperture` (it acts as an
// f-number): a near object that stays sharp at aperture 1 blurs at 0.5 and
// more at 0.25, and where the blurred foreground covers the image its alpha is
// the largest colour component.
TEST_F(AntialiasDof, DofBlursANearObjectMoreAtASmallerAperture)
{
    const int w = kDofWidth, h = kDofHeight;
    const Format format = {4, KEL_COMPONENT_TYPE_FLOAT32};
    // A vertical step with alpha 0.5, everything at 0.8 m, focus at 1 m.
    std::vector<float> values;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = x < w / 2 ? 0.1f : 0.9f;
            values.insert(values.end(), {v, v, v, 0.5f});
        }
    kel_image depth = image(uint32_t(w), uint32_t(h), 1, KEL_COMPONENT_TYPE_FLOAT32,
                            std::vector<float>(size_t(w) * size_t(h), 0.8f));
    // The spread of the step: per row, the red channel rescaled so that the
    // two image borders are 0 and 1, summed distance from the sharp step. It
    // grows with the weight the bokeh gives to distant samples and does not
    // see the pre-filter's darkening of small circles.
    auto spread = [&](const std::vector<float>& v) {
        double sum = 0.0;
        for (int y = 0; y < h; ++y) {
            const double left = v[size_t(y) * w * 4], right = v[(size_t(y) * w + w - 1) * 4];
            for (int x = 0; x < w; ++x)
                sum += std::fabs((v[(size_t(y) * w + x) * 4] - left) / (right - left) - (x < w / 2 ? 0.0 : 1.0));
        }
        return sum;
    };
    std::vector<double> spreads;
    for (float aperture : {1.0f, 0.5f, 0.25f}) {
        SCOPED_TRACE(aperture);
        kel_image_filter f = filter(51);
        setImage(f, "depthImg", depth);
        set1f(f, "aperture", aperture);
        const std::vector<float> out = runOn(f, w, h, format, values);
        spreads.push_back(spread(out));
        if (aperture == 1.0f) {
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], values[i]) << "component " << i;
        } else {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const float* p = &out[(size_t(y) * w + x) * 4];
                    EXPECT_NEAR(p[3], std::max({p[0], p[1], p[2]}), 1e-4) << x << "," << y;
                }
        }
    }
    EXPECT_EQ(spreads[0], 0.0);
    EXPECT_GT(spreads[1], 0.0);
    EXPECT_GT(spreads[2], spreads[1] * 1.05);
}

} // namespace
