// Host references of the filter tests.
#include "HostImage.h"

#include "Pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kelvio_test {

double luma(const Rgba& c)
{
    // The weights sum to 1, so (1, 1, 1) gives 1; alpha is ignored.
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

// Every pixel starts as all zeros, alpha included.
HostImage::HostImage(int width, int height) : w(width), h(height), px(size_t(width) * size_t(height), Rgba{}) {}

const Rgba& HostImage::clamped(int x, int y) const
{
    // Needs w and h of at least 1; otherwise w - 1 is -1 and at() indexes outside px.
    return at(std::min(std::max(x, 0), w - 1), std::min(std::max(y, 0), h - 1));
}

Rgba HostImage::bilinear(double u, double v) const
{
    // Pixel centres lie at (i + 0.5) / w. For example, w = 24 and u = 0.5 give sx = 11.5, so x0 =
    // 11 and fx = 0.5, and pixels 11 and 12 are mixed equally.
    const double sx = u * w - 0.5, sy = v * h - 0.5;
    // floor, not truncation, handles samples left of the first centre: u = 0 gives sx = -0.5, x0 =
    // -1 and fx = 0.5, and both taps clamp to pixel 0.
    const double fx = sx - std::floor(sx), fy = sy - std::floor(sy);
    const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
    Rgba r{};
    for (size_t c = 0; c < 4; ++c) {
        const double top = clamped(x0, y0)[c] * (1 - fx) + clamped(x0 + 1, y0)[c] * fx;
        const double bottom = clamped(x0, y0 + 1)[c] * (1 - fx) + clamped(x0 + 1, y0 + 1)[c] * fx;
        r[c] = top * (1 - fy) + bottom * fy;
    }
    return r;
}

Rgba expandPixel(const float* c, uint32_t count)
{
    switch (count) {
    case 1: return {c[0], c[0], c[0], 1.0};
    case 2: return {c[0], c[0], c[0], c[1]};
    case 3: return {c[0], c[1], c[2], 1.0};
    // Any count other than 1, 2 or 3 reads four components.
    default: return {c[0], c[1], c[2], c[3]};
    }
}

std::vector<Rgba> expandPixels(const std::vector<float>& values, uint32_t count)
{
    // count must be at least 1; trailing values that do not fill a whole pixel are dropped.
    std::vector<Rgba> pixels(values.size() / count);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = expandPixel(&values[i * count], count);
    return pixels;
}

HostImage expandImage(const std::vector<float>& values, int w, int h, uint32_t count)
{
    HostImage img(w, h);
    // Unlike expandPixels, the pixel count comes from w * h, so `values` must hold at least w * h
    // * count floats.
    for (size_t i = 0; i < img.px.size(); ++i)
        img.px[i] = expandPixel(&values[i * count], count);
    return img;
}

std::vector<double> storedPixel(const Rgba& v, uint32_t count, kel_uint type)
{
    // Gray is the plain mean of RGB, not luma.
    const double gray = (v[0] + v[1] + v[2]) / 3.0;
    std::vector<double> s;
    switch (count) {
    case 1: s = {gray}; break;
    case 2: s = {gray, v[3]}; break;
    case 3: s = {v[0], v[1], v[2]}; break;
    default: s = {v[0], v[1], v[2], v[3]};
    }
    if (type == KEL_COMPONENT_TYPE_UINT8)
        for (double& c : s)
            c = std::nearbyint(std::min(std::max(c, 0.0), 1.0) * 255.0) / 255.0;
    return s;
}

std::vector<double> storedImage(const std::vector<Rgba>& pixels, uint32_t count, kel_uint type)
{
    std::vector<double> out;
    out.reserve(pixels.size() * count);
    for (const Rgba& v : pixels) {
        const std::vector<double> s = storedPixel(v, count, type);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

std::vector<double> storedImage(const HostImage& img, uint32_t count, kel_uint type)
{
    return storedImage(img.px, count, type);
}

std::vector<float> quantized(const std::vector<float>& values, kel_uint type)
{
    // The round trip through the device byte format applies half and uint8 rounding; float32
    // values pass through unchanged.
    return decode(encode(values, type), type);
}

double tolerance(kel_uint type, double floatRelative)
{
    // The uint8 tolerance is one step plus 1e-4 slack, so a value exactly one step off still
    // passes despite float error in the scaling.
    return type == KEL_COMPONENT_TYPE_UINT8 ? 1.0 / 255 + 1e-4 : type == KEL_COMPONENT_TYPE_FLOAT16 ? 2e-3
                                                                                                    : floatRelative;
}

namespace {

template <typename T>
void expectAllNear(const std::vector<float>& actual, const std::vector<T>& expected, double eps)
{
    // These are fatal checks inside the helper: a size mismatch or the first component out of
    // tolerance ends the comparison.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(double(actual[i]), double(expected[i]), eps * std::max(1.0, std::fabs(double(expected[i]))))
            << "component " << i;
}

} // namespace

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, double eps)
{
    expectAllNear(actual, expected, eps);
}

void expectNear(const std::vector<float>& actual, const std::vector<double>& expected, double eps)
{
    expectAllNear(actual, expected, eps);
}

void expectNear(const std::vector<float>& actual, const std::vector<double>& expected, double eps, uint32_t count,
                int width, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    // Differences are non-fatal and capped at eight, so a wholly wrong image reports a few
    // positions instead of every component.
    size_t failures = 0;
    for (size_t i = 0; i < actual.size() && failures < 8; ++i) {
        const double allowed = eps * std::max(1.0, std::fabs(expected[i]));
        // Written as a negated <= so that a NaN result counts as a difference.
        if (!(std::fabs(double(actual[i]) - expected[i]) <= allowed)) {
            ++failures;
            // The position comes from the flat index: with count 4 and width 24, i = 103 is pixel
            // 25, so (1, 1), component 3.
            ADD_FAILURE() << what << ": pixel (" << (i / count) % size_t(width) << ", " << (i / count) / size_t(width)
                          << ") component " << i % count << " is " << actual[i] << ", expected " << expected[i];
        }
    }
}

} // namespace kelvio_test
