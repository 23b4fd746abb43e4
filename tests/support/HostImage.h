// Host references of the filter tests: RGBA images as the kernels read them,
// what a kernel's writes store in each component count and type, and
// comparisons of device results with a tolerance suited to the type.
#pragma once

#include "Kelvio.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvio_test {

using Rgba = std::array<double, 4>;

// Luma of linear RGB with the Rec. 709 weights.
double luma(const Rgba& c);

// An RGBA image as the kernels see it, row by row.
struct HostImage {
    int w = 0, h = 0;
    std::vector<Rgba> px;

    HostImage(int width, int height);
    Rgba& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
    const Rgba& at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
    // The pixel at (x, y) with the coordinates clamped to the image.
    const Rgba& clamped(int x, int y) const;
    // Bilinear sample at normalised uv with clamped taps, as the kernels sample.
    Rgba bilinear(double u, double v) const;
};

// What a kernel reads from the stored components of one pixel: gray -> (g, g,
// g, 1), gray and alpha -> (g, g, g, a), RGB -> (r, g, b, 1).
Rgba expandPixel(const float* components, uint32_t count);
std::vector<Rgba> expandPixels(const std::vector<float>& values, uint32_t count);
HostImage expandImage(const std::vector<float>& values, int w, int h, uint32_t count);

// The stored components of a written RGBA value, as the host decodes them:
// gray is the mean of RGB; uint8 clamps to [0, 1] and rounds to its step,
// the other types keep the value.
std::vector<double> storedPixel(const Rgba& v, uint32_t count, kel_uint type = KEL_COMPONENT_TYPE_FLOAT32);
std::vector<double> storedImage(const std::vector<Rgba>& pixels, uint32_t count,
                                kel_uint type = KEL_COMPONENT_TYPE_FLOAT32);
std::vector<double> storedImage(const HostImage& img, uint32_t count, kel_uint type = KEL_COMPONENT_TYPE_FLOAT32);

// Values as an image of `type` really holds them.
std::vector<float> quantized(const std::vector<float>& values, kel_uint type);

// Relative tolerance of one stored value: uint8 one step, half its rounding,
// float `floatRelative` (a few ulp of the relaxed functions over the taps).
double tolerance(kel_uint type, double floatRelative = 1e-4);

// Expects every component within eps * max(1, |expected|), stopping at the
// first difference.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, double eps);
void expectNear(const std::vector<float>& actual, const std::vector<double>& expected, double eps);
// The same over a whole image of `count` components per pixel and `width`
// pixels per row, reporting up to eight differing components by position.
void expectNear(const std::vector<float>& actual, const std::vector<double>& expected, double eps, uint32_t count,
                int width, const std::string& what);

} // namespace kelvio_test
