// The per-pixel colour and tone-mapping filters (normalisation, gamma, colour
// space, hue/saturation, filmic, exponential, linear, Drago, photo-linear,
// photo, format conversion and BGRA/RGBA swap): their declared parameters,
// and their results against host references computed here from the filters'
// formulas, over the image formats whose access paths differ.
#include "Filter.h"
#include "FilterRunTest.h"
#include "HostImage.h"
#include "InternalParameter.h"
#include "Pixels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

using namespace kelvio_test;

namespace {

// The image size is shared with the fixture; the photo reference takes its vignette centre from
// it.
constexpr uint32_t W = FilterRunTest::kWidth, H = FilterRunTest::kHeight;
constexpr double kPi = 3.14159265358979323846;

// Host reference of a filter: the written RGBA of the RGBA read at (x, y).
using Reference = std::function<Rgba(const Rgba& pixel, int x, int y)>;
using Matrix = std::array<double, 9>;

// RGB clamped to [0, 10000] and raised to 1 / gamma; gamma exactly 1 changes nothing.
Rgba gammaCorrected(double gamma, Rgba p)
{
    // Gamma 1 returns early, so values outside [0, 10000] pass through unchanged; the Gamma case's
    // third setting depends on this.
    if (gamma == 1.0)
        return p;
    // Only RGB is corrected and alpha keeps its value. Example with gamma 2.2: 20000 clamps to
    // 10000 and becomes 10000^(1/2.2) ≈ 65.8, while -5 clamps to 0 and stays 0.
    for (int c = 0; c < 3; ++c)
        p[c] = std::pow(std::min(std::max(p[c], 0.0), 10000.0), 1.0 / gamma);
    return p;
}

// Expected output components of a whole image.
std::vector<double> expectedImage(const std::vector<float>& input, uint32_t inCount, uint32_t outCount,
                                  kel_uint outType, const Reference& reference)
{
    std::vector<double> expected;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            // The pixel's inCount components are expanded to RGBA for the reference, and the
            // result is cut back to outCount components stored as outType. The expected vector
            // therefore has the same layout as the read-back output.
            const Rgba in = expandPixel(&input[(size_t(y) * W + x) * inCount], inCount);
            const std::vector<double> out = storedPixel(reference(in, int(x), int(y)), outCount, outType);
            expected.insert(expected.end(), out.begin(), out.end());
        }
    return expected;
}

// Expects the components within eps (relative above 1); an expected NaN marks
// a component where the formula itself is undefined and is not compared.
void expectImageNear(const std::vector<float>& actual, std::vector<double> expected, double eps, uint32_t count,
                     const std::string& what)
{
    // The actual values are copied because masking writes into them. Only indices present in both
    // vectors are masked, and a NaN slot becomes 0 on both sides so that it compares equal.
    std::vector<float> compared = actual;
    for (size_t i = 0; i < expected.size() && i < compared.size(); ++i)
        if (std::isnan(expected[i]))
            expected[i] = compared[i] = 0.0f;
    expectNear(compared, expected, eps, count, int(W), what);
}

// Row-major 3x3 products.
Matrix multiply(const Matrix& a, const Matrix& b)
{
    // Zero-initialised because each element is accumulated with +=. Element (i, j) is row i of a
    // times column j of b.
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return r;
}

// The adjugate divided by the determinant. It is only called on the published colour-space
// matrices, which are invertible.
Matrix inverse(const Matrix& m)
{
    // Cofactor expansion along the first row.
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    // The transposed cofactors, listed row by row.
    Matrix r = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    for (double& v : r)
        v /= det;
    return r;
}

// Published linear RGB to XYZ matrices of the four colour spaces with the D65
// white point, indexed by colour-space number - 1.
const Matrix kPublishedRgbToXyz[4] = {
    {0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522, 0.0721750, 0.0193339, 0.1191920, 0.9503041}, // sRGB
    {0.5767309, 0.1855540, 0.1881852, 0.2973769, 0.6273491, 0.0752741, 0.0270343, 0.0706872, 0.9911085}, // Adobe
    {0.6369580, 0.1446169, 0.1688810, 0.2627002, 0.6779981, 0.0593017, 0.0000000, 0.0280727, 1.0609851}, // 2020
    {0.4865709, 0.2656677, 0.1982173, 0.2289746, 0.6917385, 0.0792869, 0.0000000, 0.0451134, 1.0439444}, // P3 D65
};

// ---------------------------------------------------------------------------
// Host references of the filters
// ---------------------------------------------------------------------------

Rgba normalized(Rgba p)
{
    // The threshold test is done in float, so an alpha of exactly 0.0001f equals the limit and
    // keeps the colour, while 0.00011f divides. The division also runs over alpha itself, which is
    // then overwritten.
    if (std::fabs(float(p[3])) > 0.0001f)
        for (double& c : p)
            c /= p[3];
    // Alpha is 1 afterwards whether or not the colour was divided. Example: (0.3, 0.6, 1.5, -2)
    // becomes (-0.15, -0.3, -0.75, 1).
    p[3] = 1.0;
    return p;
}

Rgba hueSaturation(double saturation, double hue, double value, const Rgba& p)
{
    // Hue is in degrees, and u and w are the cosine and sine scaled by saturation. Hue 0 with
    // saturation 1 gives u = 1 and w = 0. With value 1 the first two rows then keep red and green,
    // and the third row keeps blue apart from -0.001 on red and green. Alpha is always set to 1.
    const double u = std::cos(hue * kPi / 180.0) * saturation, w = std::sin(hue * kPi / 180.0) * saturation;
    const double r = p[0], g = p[1], b = p[2];
    return {((0.299 + 0.701 * u + 0.168 * w) * r + (0.587 - 0.587 * u + 0.330 * w) * g +
             (0.114 - 0.114 * u - 0.497 * w) * b) * value,
            ((0.299 - 0.299 * u - 0.328 * w) * r + (0.587 + 0.413 * u + 0.035 * w) * g +
             (0.114 - 0.114 * u + 0.292 * w) * b) * value,
            ((0.299 - 0.3 * u + 1.25 * w) * r + (0.587 - 0.588 * u - 1.05 * w) * g +
             (0.114 + 0.886 * u - 0.203 * w) * b) * value,
            1.0};
}

// Contrast scales each component's distance from 0.5 (alpha's distance from 0), then 2^exposure
// multiplies the result. Example: component 1.0 with contrast 1.4 and exposure 0.5 gives (0.5 +
// 0.5 × 1.4) × 1.414 ≈ 1.70.
Rgba filmic(double exposure, double contrast, bool apply, const Rgba& s)
{
    const Rgba gray = {0.5, 0.5, 0.5, 0.0};
    Rgba p;
    for (int c = 0; c < 4; ++c)
        p[c] = (gray[c] + (s[c] - gray[c]) * contrast) * std::exp2(exposure);
    // Only when apply is set are negative RGB values cut off, the rational curve applied and RGB
    // clamped to [0, 1]. Alpha's upper bound of 0 has no lasting effect, because alpha is set to 1
    // below.
    if (apply) {
        for (int c = 0; c < 3; ++c)
            p[c] = std::max(p[c], 0.0);
        for (int c = 0; c < 4; ++c)
            p[c] = p[c] * (2.51 * p[c] + 0.03) / ((2.43 * p[c] + 0.59) * p[c] + 0.14);
        for (int c = 0; c < 4; ++c)
            p[c] = std::min(std::max(p[c], 0.0), c < 3 ? 1.0 : 0.0);
    }
    // Alpha ends at 1 whatever contrast and exposure did to it.
    p[3] = 1.0;
    return p;
}

Rgba exponential(double gamma, double exposure, double intensity, Rgba p)
{
    // Every component, alpha included, is scaled by 2^exposure and compressed as c / (c ×
    // intensity + 1), and gamma then applies to RGB only. Example: 1.0 with exposure 1.5 and
    // intensity 0.7 becomes 2.83 / 2.98 ≈ 0.949 before gamma.
    for (double& c : p) {
        c *= std::exp2(exposure);
        c = c / (c * intensity + 1.0);
    }
    return gammaCorrected(gamma, p);
}

// Luminance relative to avLum goes through a log curve normalised by log10(maxLum / avLum + 1).
// RGB is then rescaled by mapped / lum, which keeps the colour ratios; alpha is untouched.
Rgba drago(double bias, double avLum, double maxLum, Rgba p)
{
    const double lum = luma(p);
    const double nMax = maxLum / avLum;
    const double divider = std::log10(nMax + 1.0);
    // Bias 0.5 gives a power of 1 and bias 1 a power of 0, both defined for any ratio. Bias 0.85
    // gives about 0.234, a fractional power that is NaN for a negative luminance ratio, so that
    // pixel is masked in the comparison.
    const double biasP = std::log(bias) / std::log(0.5);
    const double y = lum / avLum;
    const double interpol = std::log(2.0 + std::pow(y / nMax, biasP) * 8.0);
    const double mapped = (std::log(1.0 + y) / interpol) / divider;
    for (int c = 0; c < 3; ++c)
        p[c] = lum == 0.0 ? 0.0 : p[c] / lum * mapped; // black stays black
    return p;
}

// Scales RGB and leaves alpha alone. It serves as the linear tone-mapping reference and, with the
// photo-linear factor, as the photo-linear reference.
Rgba scaledRgb(double scale, Rgba p)
{
    for (int c = 0; c < 3; ++c)
        p[c] *= scale;
    return p;
}

double photoLinearScale(double gamma, double exposure, double sensitivity, double fstop)
{
    // Example: gamma 2.2, exposure 0.3, sensitivity 2 and fstop 2.8 give 0.65 × 0.3 × 2 / 7.84 ×
    // 10 ≈ 0.497, divided by (118/255)^2.2 ≈ 0.184, for a scale of about 2.71.
    return 0.65 * exposure * sensitivity / (fstop * fstop) * 10.0 / std::pow(118.0 / 255.0, gamma);
}

// Holds every photo tone-mapping parameter, starting at the filter's declared defaults. One object
// both configures a filter through apply and, through operator(), serves as the per-pixel
// reference for the same values.
struct Photo {
    double gamma = 1.0, exposure = 0.125, sensitivity = 1.0, fstop = 1.0, focalL = 1.0, vignette = 0.0,
           saturation = 0.5, lighten = 0.5, darken = 0.5;
    // clampN and useIso are 0/1 switches, matching the declared ranges of useclampN and useISO.
    uint32_t iso = 100, clampN = 1, useIso = 0;
    std::array<float, 4> white = {1, 1, 1, 1};

    // Sets all thirteen parameters, so a filter reused across settings keeps nothing from an
    // earlier one. The floats are narrowed to float as the API takes them, and a failed ASSERT_EQ
    // ends only this function.
    void apply(kel_image_filter f) const
    {
        const std::pair<const char*, double> floats[] = {
            {"gamma", gamma},         {"exposure", exposure}, {"sensitivity", sensitivity},
            {"fstop", fstop},         {"focalL", focalL},     {"vignette", vignette},
            {"saturation", saturation}, {"lighten", lighten}, {"darken", darken}};
        for (const auto& parameter : floats)
            ASSERT_EQ(kelImageFilterSetParameter1f(f, parameter.first, float(parameter.second)), KEL_SUCCESS);
        ASSERT_EQ(kelImageFilterSetParameter1u(f, "ISO", iso), KEL_SUCCESS);
        ASSERT_EQ(kelImageFilterSetParameter1u(f, "useclampN", clampN), KEL_SUCCESS);
        ASSERT_EQ(kelImageFilterSetParameter4f(f, "whitepoint", white[0], white[1], white[2], white[3]), KEL_SUCCESS);
        ASSERT_EQ(kelImageFilterSetParameter1u(f, "useISO", useIso), KEL_SUCCESS);
    }

    // The reference for one pixel at (x, y). It applies, in order, the vignette-dependent exposure
    // scale, white balance, saturation, the optional gamma, the lighten curve, the darkening blend
    // and the optional clamp.
    Rgba operator()(const Rgba& in, int x, int y) const
    {
        // The vignette is an ellipse centred on (W >> 1, H >> 1) with semi-axes cx × k and cy × k.
        // k grows with focalL relative to fstop; with the defaults fstop 1 and focalL 1 it is
        // exactly 1.
        const double cx = double(W >> 1), cy = double(H >> 1);
        const double dx = std::fabs(cx - x), dy = std::fabs(cy - y);
        const double k = (fstop + 0.1 * (focalL - 1.0)) / fstop;
        const double a2 = (cx * k) * (cx * k), b2 = (cy * k) * (cy * k);
        const double r2 = dx * dx + dy * dy;
        const double cos2Phi = r2 > 0.0 ? dx * dx / r2 : 0.0; // no falloff at the centre itself
        // The squared radius of the ellipse in the pixel's direction: a2 along the x axis (cos2Phi
        // = 1) and b2 along the y axis (cos2Phi = 0).
        const double maxR2 = b2 / (1.0 - (1.0 - b2 / a2) * cos2Phi);
        // The falloff is 1 at the centre and reaches 0 where vignette × r2 / maxR2 reaches 1.
        // Example: with vignette 1 and k = 1, the corner (0, 0) has r2 / maxR2 = 2, which clamps
        // to 1 and gives falloff 0.
        const double falloff = 1.0 - std::min(std::max(vignette / maxR2 * r2, 0.0), 1.0);
        const double n2 = fstop * fstop;
        // With fstop 1, n2 is 1 and the aperture term n2² / (1 + n2)² is 0.25.
        const double q = falloff * falloff * (kPi / 4.0) * 0.9 * (n2 * n2 / ((1.0 + n2) * (1.0 + n2)));
        const double h = q * exposure * sensitivity / n2;
        // useIso chooses between an ISO / 100 factor and the photo-linear factor 10 /
        // (118/255)^gamma.
        const double scale = useIso ? h * iso / 100.0 : h * 10.0 / std::pow(118.0 / 255.0, gamma);

        // The white-balance gains are the reciprocals of the white point, each divided by the luma
        // of all three gains.
        double wb[3], wbLuma = 0.0;
        for (int c = 0; c < 3; ++c)
            wb[c] = 1.0 / white[c];
        wbLuma = luma({wb[0], wb[1], wb[2], 0.0});
        Rgba p = in;
        for (int c = 0; c < 3; ++c)
            p[c] *= wb[c] / wbLuma;
        // s = 2 × saturation, so the default 0.5 gives s = 1 and a matrix equal to the identity
        // apart from -0.001 in the third row. Saturation 1 gives s = 2, where red gains -0.587 ×
        // g, so strongly green pixels go negative.
        const double s = 2.0 * saturation, r = p[0], g = p[1], b = p[2];
        p[0] = (0.299 + 0.701 * s) * r + (0.587 - 0.587 * s) * g + (0.114 - 0.114 * s) * b;
        p[1] = (0.299 - 0.299 * s) * r + (0.587 + 0.413 * s) * g + (0.114 - 0.114 * s) * b;
        p[2] = (0.299 - 0.3 * s) * r + (0.587 - 0.588 * s) * g + (0.114 + 0.886 * s) * b;
        // Only the ISO path applies gamma to the colour; the other path uses gamma only inside the
        // exposure scale.
        if (useIso)
            p = gammaCorrected(gamma, p);
        for (int c = 0; c < 3; ++c) {
            p[c] *= scale;
            // The curve is p(1 + p × lighten) / (1 + p). With lighten 0 it maps 1 to 0.5, with
            // lighten 1 it leaves p unchanged, and the default 0.5 maps 1 to 0.75.
            p[c] = p[c] * (1.0 + p[c] * lighten) / (1.0 + p[c]);
        }
        // Darkening blends each channel towards p^e by a weight of 1 - sqrt(luma). darken 0 makes
        // e = 1 and leaves p unchanged, while the default 0.5 gives e = 2. An intensity of 1 or
        // more, or a NaN from a negative luma, skips the blend.
        const double e = 2.0 * darken + 1.0;
        const double intensity = std::sqrt(luma(p));
        if (intensity < 1.0)
            for (int c = 0; c < 3; ++c)
                p[c] = p[c] * intensity + std::pow(p[c], e) * (1.0 - intensity);
        // Without clampN the negatives from the saturation step reach the output; the "negatives
        // kept" setting checks exactly that.
        if (clampN)
            for (int c = 0; c < 3; ++c)
                p[c] = std::fmax(p[c], 0.0);
        // Alpha is taken from the input unchanged.
        p[3] = in[3];
        return p;
    }
};

// ---------------------------------------------------------------------------
// Fixture: filters run through a command queue on W x H images
// ---------------------------------------------------------------------------

using ColorFilters = FilterRunTest;

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

const char* const kSpaceTail =
    " image. By default KEL_COLOR_SPACE_SRGB used.Currently supported: KEL_COLOR_SPACE_SRGB, "
    "KEL_COLOR_SPACE_ADOBE_RGB, KEL_COLOR_SPACE_REC2020 and KEL_COLOR_SPACE_DCIP3";

// Each filter type must report its description, its single kernel name and every parameter, with
// its default, its range where it has one, and its description.
TEST_F(ColorFilters, DeclareTheirParametersWithDefaultsRangesAndDescriptions)
{
    // The source and destination descriptions share the same tail text, which must match character
    // for character.
    const std::string sourceSpace = std::string("The color space of the source") + kSpaceTail;
    const std::string destinationSpace = std::string("The color space of the destination") + kSpaceTail;
    const struct {
        kel_uint type;
        const char* description;
        const char* kernel;
        std::vector<Declared> parameters;
    } filters[] = {
        {1, "Divide all color component by alpha value", "NormalizationKernel", {}},
        {2, "Performs gamma correction for input image.", "GammaCorrectionKernel",
         {ranged("cGamma", 1.0f, 0.0f, 100.0f, "gamma correction coefficient")}},
        {5, "Image color space changing.", "ColorSpaceKernel",
         {ranged("srcColorSpace", 1u, 1u, 4u, sourceSpace.c_str()),
          ranged("dstColorSpace", 1u, 1u, 4u, destinationSpace.c_str())}},
        {6, "Hue-saturation tool. Adjust hue, saturation", "HueSaturationKernel",
         {unranged("saturation", 1.0f,
               "Saturation is the \"colorfulness of an area judged in proportion to its brightness\"which in effect "
               "is the perceived freedom from whitishness of the light coming from the area"),
          unranged("hue", 0.0f,
               "the degree to which a stimulus can be described as similar to or different from stimuli thatare "
               "described as red, green, blue, and yellow"),
          unranged("value", 1.0f, "Value of color")}},
        {7, "Filmic tone mapping", "SimpleToneMappingKernel",
         {ranged("cExposure", 0.0f, 0.0f, 100.0f, "exposure adjustment"),
          ranged("cContrast", 1.0f, 0.0f, 10.0f, "contrast adjustment"),
          ranged("cApplyToneMap", 0u, 0u, 1u, "Apply tone map if set to 1")}},
        {9, "Exponential tone mapping", "ExponentialToneMappingKernel",
         {ranged("cGamma", 2.2f, 0.0f, 5.0f, "Gamma correction coefficient"),
          ranged("cExposure", 1.0f, 0.0f, 100.0f, ""), ranged("cIntensity", 1.0f, 0.0f, 100.0f, "")}},
        {10, "Linear tone mapping", "LinearToneMappingKernel",
         {ranged("cKey", 1.0f, 0.0f, 10000.0f,
                 "Linear coefficient by which the brightness of the image is multiplied. out = cKey * in")}},
        {11, "Drago tone mapping", "DragoToneMappingKernel",
         {unranged("cBias", 1.0f, ""), unranged("avLum", 0.0f, "Average image luminance."),
          unranged("maxLum", 0.1f, "Maximum image luminance.")}},
        {39, "Photo-linear tone mapping", "PhotoLinearToneMappingKernel",
         {ranged("gamma", 2.2f, 0.0f, 5.0f, "Gamma correction coefficient"),
          ranged("exposure", 0.125f, 0.0f, 100.0f, ""), ranged("sensitivity", 1.0f, 0.0f, 100.0f, ""),
          ranged("fstop", 1.0f, 0.0f, 100.0f, "")}},
        {41, "Photo tone mapping", "PhotoToneMappingKernel",
         {ranged("gamma", 1.0f, 0.0f, 5.0f, "Gamma correction coefficient"),
          ranged("exposure", 0.125f, 0.0f, 100.0f, ""), ranged("sensitivity", 1.0f, 0.0f, 100.0f, ""),
          ranged("fstop", 1.0f, 0.00001f, 100.0f, ""), ranged("focalL", 1.0f, 0.1f, 10.0f, ""),
          ranged("vignette", 0.0f, 0.0f, 1.0f, ""), ranged("saturation", 0.5f, 0.0f, 1.0f, ""),
          ranged("lighten", 0.5f, 0.0f, 10.0f, ""), ranged("darken", 0.5f, 0.0f, 10.0f, ""),
          ranged("ISO", 100u, 100u, 2000u, ""), ranged("useclampN", 1u, 0u, 1u, ""),
          unranged("whitepoint", kel::Float4{1.0f, 1.0f, 1.0f, 1.0f}, ""), ranged("useISO", 0u, 0u, 1u, "")}},
        {53, "Convert image from one format to another.", "ConversionKernel", {}},
        {54, "Convert BGRA to RGBA and vice versa.", "BGRAtoRGBAKernel", {}},
    };
    for (const auto& expected : filters) {
        SCOPED_TRACE(expected.type);
        // The public handle is reinterpreted as the library's Filter object so that its declared
        // metadata can be read directly. A fatal failure inside the helper stops the loop.
        ASSERT_NO_FATAL_FAILURE(expectDeclared(reinterpret_cast<const kel::Filter*>(filter(expected.type)),
                                               expected.description, {expected.kernel}, expected.parameters));
    }
}

// ---------------------------------------------------------------------------
// Formulas on float RGBA images
// ---------------------------------------------------------------------------

// One filter type with several parameter settings; every setting runs the
// same compiled kernel with other argument values.
struct Setting {
    // Printed with each comparison so that failures from settings of one case can be told apart.
    const char* label;
    // Sets this setting's parameter values on the filter; it runs before every comparison.
    std::function<void(kel_image_filter)> apply;
    // The per-pixel reference for the same parameter values.
    Reference reference;
};
struct FormulaCase {
    const char* name;
    // The filter type passed to filter() to create the filter under test.
    kel_uint type;
    float lo, hi; // range of the random input components
    std::function<void(std::vector<float>&)> special; // edge-case pixels written over the random ones
    std::vector<Setting> settings;
};

// Writes RGBA pixels from index `first` on.
void putPixels(std::vector<float>& values, size_t first, std::initializer_list<std::array<float, 4>> pixels)
{
    // No bounds check is made, so values must hold at least (first + number of pixels) × 4 floats.
    for (const auto& p : pixels) {
        std::copy(p.begin(), p.end(), values.begin() + std::ptrdiff_t(first * 4));
        ++first;
    }
}

// A photo tone-mapping setting: the defaults changed by `change`, set on the
// filter and used as the reference.
Setting photoSetting(const char* label, void (*change)(Photo&))
{
    // The change runs on a copy of the defaults. The copy is then captured by value twice: once
    // for apply, and once as the reference, which operator() makes callable as a Reference.
    Photo photo;
    change(photo);
    return {label, [photo](kel_image_filter f) { photo.apply(f); }, photo};
}

// Every setting sets every parameter of its filter, so the settings can run one after another on a
// single filter without resets.
const FormulaCase kFormulaCases[] = {
    {"Normalization", 1, -1.0f, 2.0f,
     [](std::vector<float>& v) {
         // |alpha| <= 0.0001 keeps the colour; just above divides.
         putPixels(v, 0,
                   {{0.3f, -0.6f, 2.0f, 0.0f},
                    {0.3f, 0.6f, 1.5f, 0.0001f},
                    {0.3f, 0.6f, 1.5f, -0.0001f},
                    {0.3f, 0.6f, 1.5f, 0.00005f},
                    {0.3f, 0.6f, 1.5f, 0.00011f},
                    {0.3f, 0.6f, 1.5f, -0.00011f},
                    {0.3f, 0.6f, 1.5f, -2.0f}});
     },
     {{"divide", [](kel_image_filter) {}, [](const Rgba& p, int, int) { return normalized(p); }}}},
    {"Gamma", 2, -1.0f, 3.0f,
     [](std::vector<float>& v) { putPixels(v, 0, {{20000.0f, -5.0f, 10000.0f, -3.0f}}); },
     {{"2.2", [](kel_image_filter f) { set1f(f, "cGamma", 2.2f); },
       [](const Rgba& p, int, int) { return gammaCorrected(2.2f, p); }},
      {"0.45", [](kel_image_filter f) { set1f(f, "cGamma", 0.45f); },
       [](const Rgba& p, int, int) { return gammaCorrected(0.45f, p); }},
      {"1 leaves values outside [0, 10000]", [](kel_image_filter f) { set1f(f, "cGamma", 1.0f); },
       [](const Rgba& p, int, int) { return p; }}}},
    {"HueSaturation", 6, -0.2f, 1.5f, nullptr,
     {{"rotate 35",
       [](kel_image_filter f) { set1f(f, "saturation", 0.7f), set1f(f, "hue", 35.0f), set1f(f, "value", 1.3f); },
       [](const Rgba& p, int, int) { return hueSaturation(0.7f, 35.0f, 1.3f, p); }},
      {"rotate -120",
       [](kel_image_filter f) { set1f(f, "saturation", 1.2f), set1f(f, "hue", -120.0f), set1f(f, "value", 0.8f); },
       [](const Rgba& p, int, int) { return hueSaturation(1.2f, -120.0f, 0.8f, p); }}}},
    {"Filmic", 7, -0.5f, 3.0f, nullptr,
     {{"contrast and exposure only",
       [](kel_image_filter f) {
           // The comma operator evaluates the calls left to right within one statement.
           set1f(f, "cExposure", 0.5f), set1f(f, "cContrast", 1.4f), set1u(f, "cApplyToneMap", 0);
       },
       [](const Rgba& p, int, int) { return filmic(0.5f, 1.4f, false, p); }},
      {"tone mapped",
       [](kel_image_filter f) {
           set1f(f, "cExposure", 1.2f), set1f(f, "cContrast", 0.8f), set1u(f, "cApplyToneMap", 1);
       },
       [](const Rgba& p, int, int) { return filmic(1.2f, 0.8f, true, p); }}}},
    {"Exponential", 9, 0.0f, 4.0f, nullptr,
     {{"gamma 2.2",
       [](kel_image_filter f) { set1f(f, "cGamma", 2.2f), set1f(f, "cExposure", 1.5f), set1f(f, "cIntensity", 0.7f); },
       [](const Rgba& p, int, int) { return exponential(2.2f, 1.5f, 0.7f, p); }},
      {"gamma 1",
       [](kel_image_filter f) { set1f(f, "cGamma", 1.0f), set1f(f, "cExposure", 0.25f), set1f(f, "cIntensity", 2.0f); },
       [](const Rgba& p, int, int) { return exponential(1.0, 0.25, 2.0, p); }}}},
    {"Linear", 10, -1.0f, 5.0f, nullptr,
     {{"key 3.5", [](kel_image_filter f) { set1f(f, "cKey", 3.5f); },
       [](const Rgba& p, int, int) { return scaledRgb(3.5, p); }}}},
    {"Drago", 11, 0.0f, 4.0f,
     // Black pixels, and a slightly negative luminance, where only integral
     // powers of the luminance ratio are defined.
     [](std::vector<float>& v) {
         // Example: the two black pixels take the lum == 0 branch and stay (0, 0, 0), keeping
         // alpha 0.7 and 0.
         putPixels(v, 0, {{0.0f, 0.0f, 0.0f, 0.7f}, {0.0f, 0.0f, 0.0f, 0.0f}, {-0.1f, -0.05f, 0.02f, 1.0f}});
     },
     {{"bias 0.85",
       [](kel_image_filter f) { set1f(f, "cBias", 0.85f), set1f(f, "avLum", 0.6f), set1f(f, "maxLum", 4.0f); },
       [](const Rgba& p, int, int) { return drago(0.85f, 0.6f, 4.0f, p); }},
      {"bias 1",
       [](kel_image_filter f) { set1f(f, "cBias", 1.0f), set1f(f, "avLum", 0.3f), set1f(f, "maxLum", 2.5f); },
       [](const Rgba& p, int, int) { return drago(1.0, 0.3f, 2.5f, p); }},
      {"bias 0.5",
       [](kel_image_filter f) { set1f(f, "cBias", 0.5f), set1f(f, "avLum", 0.3f), set1f(f, "maxLum", 2.5f); },
       [](const Rgba& p, int, int) { return drago(0.5, 0.3f, 2.5f, p); }}}},
    {"PhotoLinear", 39, -0.5f, 3.0f, nullptr,
     {{"f/2.8",
       [](kel_image_filter f) {
           set1f(f, "gamma", 2.2f), set1f(f, "exposure", 0.3f);
           set1f(f, "sensitivity", 2.0f), set1f(f, "fstop", 2.8f);
       },
       [](const Rgba& p, int, int) { return scaledRgb(photoLinearScale(2.2f, 0.3f, 2.0f, 2.8f), p); }},
      {"f/1.4",
       [](kel_image_filter f) {
           set1f(f, "gamma", 1.6f), set1f(f, "exposure", 0.125f);
           set1f(f, "sensitivity", 1.0f), set1f(f, "fstop", 1.4f);
       },
       [](const Rgba& p, int, int) { return scaledRgb(photoLinearScale(1.6f, 0.125f, 1.0f, 1.4f), p); }}}},
    {"Photo", 41, 0.0f, 2.0f, nullptr,
     {photoSetting("vignette, white point, gamma exposure",
                   [](Photo& p) {
                       p.gamma = 1.8f, p.exposure = 0.4f, p.sensitivity = 1.5f, p.fstop = 2.0f, p.focalL = 2.5f;
                       p.vignette = 0.6f, p.saturation = 0.3f, p.lighten = 0.8f, p.darken = 1.2f, p.iso = 400;
                       p.white = {0.9f, 1.0f, 1.2f, 1.0f};
                   }),
      // Full saturation drives channels negative; clampN decides whether they stay.
      photoSetting("negatives kept", [](Photo& p) {
          p.saturation = 1.0f, p.lighten = 0.0f, p.darken = 0.0f, p.clampN = 0, p.exposure = 1.0f;
      }),
      photoSetting("negatives clamped", [](Photo& p) {
          p.saturation = 1.0f, p.lighten = 0.0f, p.darken = 0.0f, p.clampN = 1, p.exposure = 1.0f;
      })}},
};

// Makes test output show the case name instead of the raw bytes of the parameter.
void PrintTo(const FormulaCase& c, std::ostream* os)
{
    *os << c.name;
}

class ColorFormula : public ColorFilters, public ::testing::WithParamInterface<FormulaCase> {};

TEST_P(ColorFormula, MatchesTheHostReference)
{
    const FormulaCase& c = GetParam();
    // Random components span the case's [lo, hi], and the edge-case pixels then overwrite the
    // first few.
    std::vector<float> values = randomValues(size_t(W) * H * 4, c.type, c.lo, c.hi);
    if (c.special)
        c.special(values);
    kel_image in = image(4, KEL_COMPONENT_TYPE_FLOAT32, values);
    kel_image out = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter f = filter(c.type);
    // The settings run in order on the same filter and images, each followed by its own run and
    // comparison.
    for (const Setting& setting : c.settings) {
        setting.apply(f);
        run(f, in, out);
        // 2e-4 is the float RGBA tolerance, taken as relative above 1.
        expectImageNear(readImage(out), expectedImage(values, 4, 4, KEL_COMPONENT_TYPE_FLOAT32, setting.reference),
                        2e-4, 4, setting.label);
    }
}

// Test names come from the case names, for example
// FloatRgba/ColorFormula.MatchesTheHostReference/Drago.
INSTANTIATE_TEST_SUITE_P(FloatRgba, ColorFormula, ::testing::ValuesIn(kFormulaCases),
                         [](const ::testing::TestParamInfo<FormulaCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Component types and counts
// ---------------------------------------------------------------------------

// Gamma and hue/saturation over uint8, half and float images with one, three
// and four components; gamma 1 copies the stored values bit for bit.
class ColorFormats : public ColorFilters, public ::testing::WithParamInterface<std::tuple<kel_uint, uint32_t>> {};

TEST_P(ColorFormats, GammaAndHueSaturationMatchTheHostReference)
{
    const kel_uint type = std::get<0>(GetParam());
    const uint32_t count = std::get<1>(GetParam());
    // Inputs are rounded to what the component type can hold, so the reference starts from the
    // values the image actually stores.
    const std::vector<float> values = quantized(randomValues(size_t(W) * H * count, 40 + count, 0.0f, 1.2f), type);
    kel_image in = image(count, type, values);
    kel_image out = image(count, type);

    kel_image_filter gamma = filter(2);
    set1f(gamma, "cGamma", 2.2f);
    run(gamma, in, out);
    expectImageNear(readImage(out),
                    expectedImage(values, count, count, type,
                                  [](const Rgba& p, int, int) { return gammaCorrected(2.2f, p); }),
                    tolerance(type), count, "gamma 2.2");

    // The same filter is reused with only cGamma changed, so the run takes the gamma-1 early
    // return.
    set1f(gamma, "cGamma", 1.0f);
    run(gamma, in, out);
    const std::vector<float> copied = readImage(out);
    ASSERT_EQ(copied.size(), values.size());
    // Gamma 1 returns the pixel untouched. A float gray target stores
    // (g + g + g) / 3, which relaxed maths may round one ulp away from g; every
    // other format holds the stored bits.
    const int32_t allowedUlps = type == KEL_COMPONENT_TYPE_FLOAT32 && count == 1 ? 1 : 0;
    for (size_t i = 0; i < values.size(); ++i) {
        int32_t got, want;
        // Reading the float bits as int32 makes the difference a count of ulps between two values
        // of the same sign.
        std::memcpy(&got, &copied[i], 4);
        std::memcpy(&want, &values[i], 4);
        ASSERT_LE(std::abs(got - want), allowedUlps) << "gamma 1, component " << i;
    }

    // A separate filter reads the same input and overwrites out.
    kel_image_filter hue = filter(6);
    set1f(hue, "saturation", 0.8f), set1f(hue, "hue", 50.0f), set1f(hue, "value", 1.1f);
    run(hue, in, out);
    expectImageNear(readImage(out),
                    expectedImage(values, count, count, type,
                                  [](const Rgba& p, int, int) { return hueSaturation(0.8f, 50.0f, 1.1f, p); }),
                    tolerance(type), count, "hue/saturation");
}

// Three component types times three counts give nine instances.
INSTANTIATE_TEST_SUITE_P(Formats, ColorFormats,
                         ::testing::Combine(::testing::Values(KEL_COMPONENT_TYPE_UINT8, KEL_COMPONENT_TYPE_FLOAT16,
                                                              KEL_COMPONENT_TYPE_FLOAT32),
                                            ::testing::Values(1u, 3u, 4u)));

// Format conversion between different component types and counts.
struct ConversionCase {
    uint32_t inCount;
    kel_uint inType;
    uint32_t outCount;
    kel_uint outType;
};

void PrintTo(const ConversionCase& c, std::ostream* os)
{
    *os << c.inCount << " x " << c.inType << " to " << c.outCount << " x " << c.outType;
}

std::string conversionName(const ::testing::TestParamInfo<ConversionCase>& info)
{
    // Indexed directly by the component-type code; the empty first entry fills index 0.
    static const char* const names[] = {"", "uint8", "half", "float"};
    const ConversionCase& c = info.param;
    return names[c.inType] + std::to_string(c.inCount) + "To" + names[c.outType] + std::to_string(c.outCount);
}

class Conversion : public ColorFilters, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, ReadsTheInputFormatAndWritesTheOutputFormat)
{
    const ConversionCase& c = GetParam();
    // Quantised to the input type so that the reference starts from the stored values.
    const std::vector<float> values =
        quantized(randomValues(size_t(W) * H * c.inCount, 50 + c.inCount, -0.25f, 1.5f), c.inType);
    kel_image in = image(c.inCount, c.inType, values);
    kel_image out = image(c.outCount, c.outType);
    // Conversion has no parameters; the formats of the two images alone decide what it reads and
    // writes.
    run(filter(53), in, out);
    // The reference is the identity, so storedPixel alone shapes the expected values for the
    // output count and type. The tolerance is never below 1e-6.
    expectImageNear(readImage(out),
                    expectedImage(values, c.inCount, c.outCount, c.outType, [](const Rgba& p, int, int) { return p; }),
                    std::max(tolerance(c.outType), 1e-6), c.outCount, "conversion");
}

// The pairs cover widening and narrowing in both component count and type, including a
// two-component input.
INSTANTIATE_TEST_SUITE_P(Pairs, Conversion,
                         ::testing::Values(ConversionCase{4, KEL_COMPONENT_TYPE_FLOAT32, 4, KEL_COMPONENT_TYPE_UINT8},
                                           ConversionCase{3, KEL_COMPONENT_TYPE_UINT8, 4, KEL_COMPONENT_TYPE_FLOAT16},
                                           ConversionCase{4, KEL_COMPONENT_TYPE_FLOAT16, 1, KEL_COMPONENT_TYPE_FLOAT32},
                                           ConversionCase{1, KEL_COMPONENT_TYPE_FLOAT32, 3, KEL_COMPONENT_TYPE_FLOAT16},
                                           ConversionCase{2, KEL_COMPONENT_TYPE_UINT8, 4, KEL_COMPONENT_TYPE_FLOAT32}),
                         conversionName);

TEST_F(ColorFilters, BgraToRgbaSwapsRedAndBlueAndTwiceGivesTheInput)
{
    const std::vector<float> values = randomValues(size_t(W) * H * 4, 61, -1.0f, 2.0f);
    kel_image in = image(4, KEL_COMPONENT_TYPE_FLOAT32, values);
    kel_image swapped = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image back = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter f = filter(54);
    // The swapped image is fed back in as input, so the second run undoes the first.
    run(f, in, swapped);
    run(f, swapped, back);
    // A tolerance of 0 demands exact values, because the swap only moves components.
    expectImageNear(readImage(swapped),
                    expectedImage(values, 4, 4, KEL_COMPONENT_TYPE_FLOAT32,
                                  [](const Rgba& p, int, int) { return Rgba{p[2], p[1], p[0], p[3]}; }),
                    0.0, 4, "swapped");
    const std::vector<float> twice = readImage(back);
    ASSERT_EQ(twice.size(), values.size());
    // memcmp requires a bit-exact round trip, including the negative inputs.
    EXPECT_EQ(std::memcmp(twice.data(), values.data(), values.size() * sizeof(float)), 0);
}

// ---------------------------------------------------------------------------
// Colour spaces
// ---------------------------------------------------------------------------

TEST(ColorSpaceMatrices, MatchThePublishedRgbToXyzMatricesAndInvert)
{
    // Indexed by code - 1, in the same order as kPublishedRgbToXyz.
    const char* names[] = {"sRGB", "Adobe RGB (1998)", "Rec. 2020", "DCI-P3 D65"};
    for (uint32_t code = 1; code <= 4; ++code) {
        SCOPED_TRACE(names[code - 1]);
        // true gives the RGB-to-XYZ direction and false the reverse, as the comparison below
        // against the published forward matrices confirms.
        const std::array<float, 9> toXyz = kel::ColorSpaceConvertor::matrix(code, true);
        const std::array<float, 9> toRgb = kel::ColorSpaceConvertor::matrix(code, false);
        Matrix forward{}, backward{};
        for (int i = 0; i < 9; ++i) {
            // Each element must be within 1e-3 of the published value.
            EXPECT_NEAR(toXyz[size_t(i)], kPublishedRgbToXyz[code - 1][size_t(i)], 1e-3) << "element " << i;
            forward[size_t(i)] = toXyz[size_t(i)], backward[size_t(i)] = toRgb[size_t(i)];
        }
        // White (1, 1, 1) maps to Y = 1, and the two directions are inverses.
        EXPECT_NEAR(forward[3] + forward[4] + forward[5], 1.0, 1e-5);
        // backward × forward must be the identity; indices 0, 4 and 8 are its diagonal.
        const Matrix identity = multiply(backward, forward);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(identity[size_t(i)], i % 4 == 0 ? 1.0 : 0.0, 1e-5) << "element " << i;
    }
    // Code 5 lies outside the four spaces and must throw, with the code in its message.
    expectThrow([] { kel::ColorSpaceConvertor::matrix(5, true); }, KEL_ERROR_INVALID_PARAMETER,
                "Unexpected color space: 5");
}

TEST_F(ColorFilters, ColorSpaceConvertsThroughXyzAndClampsSpaceNumbersOnSet)
{
    const std::vector<float> values = randomValues(size_t(W) * H * 4, 71, 0.0f, 1.0f);
    kel_image in = image(4, KEL_COMPONENT_TYPE_FLOAT32, values);
    kel_image out = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter f = filter(5);
    auto converted = [&](uint32_t from, uint32_t to) {
        // The expected conversion takes the source space's linear RGB to XYZ, then XYZ to the
        // destination through the inverse of its published matrix.
        const Matrix m = multiply(inverse(kPublishedRgbToXyz[to - 1]), kPublishedRgbToXyz[from - 1]);
        return expectedImage(values, 4, 4, KEL_COMPONENT_TYPE_FLOAT32, [m](const Rgba& p, int, int) {
            Rgba r = p; // alpha copied
            for (int i = 0; i < 3; ++i)
                r[size_t(i)] = m[size_t(i) * 3] * p[0] + m[size_t(i) * 3 + 1] * p[1] + m[size_t(i) * 3 + 2] * p[2];
            return r;
        });
    };

    // With nothing set, both spaces are 1, so the result must equal the input within 1e-5.
    run(f, in, out); // sRGB to sRGB by default
    expectImageNear(readImage(out), converted(1, 1), 1e-5, 4, "sRGB to sRGB");
    // The pairs are sRGB to Rec. 2020, Adobe RGB to DCI-P3 and Rec. 2020 back to sRGB.
    const std::pair<uint32_t, uint32_t> pairs[] = {{1, 3}, {2, 4}, {3, 1}};
    for (const auto& pair : pairs) {
        set1u(f, "srcColorSpace", pair.first);
        set1u(f, "dstColorSpace", pair.second);
        run(f, in, out);
        expectImageNear(readImage(out), converted(pair.first, pair.second), 1e-3, 4,
                        std::to_string(pair.first) + " to " + std::to_string(pair.second));
    }

    // Numbers outside 1 - 4 are clamped into the range when set.
    set1u(f, "srcColorSpace", 0);
    // 0 is raised to 1 and 9 lowered to 4 when set, which the stored values, read back through the
    // Filter object, confirm.
    set1u(f, "dstColorSpace", 9);
    const auto* object = reinterpret_cast<const kel::Filter*>(f);
    EXPECT_EQ(object->parameter("srcColorSpace")->getUint(), 1u);
    EXPECT_EQ(object->parameter("dstColorSpace")->getUint(), 4u);
    run(f, in, out);
    // The clamped values drive the run, so the result is the sRGB to DCI-P3 conversion.
    expectImageNear(readImage(out), converted(1, 4), 1e-3, 4, "clamped 0 to 9");
}

// ---------------------------------------------------------------------------
// Photo tone mapping: ISO exposure, the image centre, chains
// ---------------------------------------------------------------------------

TEST_F(ColorFilters, PhotoRecompilesWhenUseIsoChangesAndSwitchesTheExposureFormula)
{
    const std::vector<float> values = randomValues(size_t(W) * H * 4, 81, 0.0f, 2.0f);
    kel_image in = image(4, KEL_COMPONENT_TYPE_FLOAT32, values);
    kel_image out = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter f = filter(41);
    // The photo filter's first pass, whose rebuild flag and define text are inspected directly.
    kel::FilterPass* pass = reinterpret_cast<kel::Filter*>(f)->passes()[0].get();
    Photo photo;
    photo.gamma = 2.2f, photo.iso = 800, photo.vignette = 0.3f, photo.exposure = 0.25f;

    // The values go 1 then 0, so each apply changes USE_ISO from its previous value, starting from
    // the default of 0.
    for (uint32_t useIso : {1u, 0u}) {
        SCOPED_TRACE(useIso);
        photo.useIso = useIso;
        photo.apply(f);
        // useISO is compiled in as a define, so changing it marks the pass for rebuilding before
        // the next run.
        EXPECT_TRUE(pass->needsRebuild());
        EXPECT_NE(pass->defineText().find(" -D USE_ISO=" + std::to_string(useIso)), std::string::npos)
            << pass->defineText();
        run(f, in, out);
        // The run rebuilds the pass and clears the flag.
        EXPECT_FALSE(pass->needsRebuild());
        expectImageNear(readImage(out), expectedImage(values, 4, 4, KEL_COMPONENT_TYPE_FLOAT32, photo), 2e-4, 4,
                        useIso ? "ISO exposure" : "gamma exposure");
    }
    // Other parameters are kernel arguments: no rebuild.
    set1u(f, "ISO", 1600);
    set1f(f, "vignette", 0.9f);
    EXPECT_FALSE(pass->needsRebuild());
}

// The exact centre has no direction (0 / 0); it gets no falloff rather than NaN.
TEST_F(ColorFilters, PhotoCentrePixelIsFiniteAndUnvignetted)
{
    // A uniform 0.5 image makes the centre and the corner differ only through the vignette.
    const std::vector<float> values(size_t(W) * H * 4, 0.5f);
    kel_image in = image(4, KEL_COMPONENT_TYPE_FLOAT32, values);
    kel_image out = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter f = filter(41);
    Photo photo;
    photo.vignette = 1.0f;
    photo.apply(f);
    run(f, in, out);
    const std::vector<float> result = readImage(out);
    const size_t centre = (size_t(H >> 1) * W + (W >> 1)) * 4;
    Photo unvignetted = photo;
    unvignetted.vignette = 0.0f;
    // The reference with vignette 0 is what the centre must equal, since r2 = 0 there gives a
    // falloff of 1 in any case.
    const Rgba expected = unvignetted({0.5, 0.5, 0.5, 0.5}, int(W >> 1), int(H >> 1));
    for (int c = 0; c < 4; ++c) {
        EXPECT_TRUE(std::isfinite(result[centre + size_t(c)])) << c;
        EXPECT_NEAR(result[centre + size_t(c)], expected[size_t(c)], 1e-4) << c;
    }
    // result[0] is red at (0, 0). With vignette 1 and k = 1 that corner has falloff 0 and scale 0,
    // so its red stays 0, below the centre's.
    EXPECT_LT(result[0], result[centre]) << "the corner is darkened";
}

// Linear tone mapping feeds photo tone mapping (ISO exposure), which feeds
// gamma: one fused program whose result equals the host pipeline, so the
// photo kernel keeps its image centre and its USE_ISO define when its input
// is a filter and when it is itself renamed into a producer.
TEST_F(ColorFilters, PhotoRunsInsideAFusedChain)
{
    const std::vector<float> values = randomValues(size_t(W) * H * 4, 91, 0.0f, 1.0f);
    kel_image in = image(4, KEL_COMPONENT_TYPE_FLOAT32, values);
    kel_image out = image(4, KEL_COMPONENT_TYPE_FLOAT32);
    kel_image_filter linear = filter(10), photo = filter(41), gamma = filter(2);
    set1f(linear, "cKey", 1.5f);
    Photo settings;
    settings.useIso = 1, settings.iso = 400, settings.vignette = 0.7f, settings.gamma = 1.4f;
    settings.apply(photo);
    set1f(gamma, "cGamma", 2.0f);
    // Linear reads the input and writes out. Photo's srcBuffer is the linear filter handle, which
    // makes linear its producer.
    ASSERT_EQ(kelImageFilterSetParameterImage(linear, "srcBuffer", in), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameterImage(linear, "dstBuffer", out), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameterImage(photo, "srcBuffer", (kel_image)linear), KEL_SUCCESS);
    ASSERT_EQ(kelImageFilterSetParameterImage(photo, "dstBuffer", out), KEL_SUCCESS);
    // Gamma is the only filter attached to the queue, with the photo filter as its input, so
    // executing the queue runs all three filters.
    ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, gamma, (kel_image)photo, out), KEL_SUCCESS);
    ASSERT_EQ(kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr), KEL_SUCCESS);
    // Waits for the queue to finish before out is read.
    ASSERT_EQ(kelSyncronizeQueue(queue), KEL_SUCCESS);
    expectImageNear(readImage(out),
                    expectedImage(values, 4, 4, KEL_COMPONENT_TYPE_FLOAT32,
                                  [&](const Rgba& p, int x, int y) {
                                      // Applied innermost first: linear scaling by 1.5, then photo
                                      // at the same (x, y) so that vignetting uses the real pixel
                                      // position, then gamma 2.0.
                                      return gammaCorrected(2.0, settings(scaledRgb(1.5, p), x, y));
                                  }),
                    2e-4, 4, "fused chain");
}

} // namespace
