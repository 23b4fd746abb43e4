// Host-side pixel helpers for the tests: half-float conversion, images with
// known content and reading an image back as floats.
#pragma once

#include "Kelvio.h"

#include <cstdint>
#include <vector>

namespace kelvio_test {

uint16_t floatToHalf(float value);
float halfToFloat(uint16_t half);

// Encodes float components into the bytes of a component type (uint8 rounds
// to nearest after clamping to [0, 1]).
std::vector<uint8_t> encode(const std::vector<float>& values, kel_uint type);
std::vector<float> decode(const std::vector<uint8_t>& bytes, kel_uint type);

// Creates an image whose components are `values` (width x height x components).
kel_image makeImage(kel_context context, uint32_t width, uint32_t height, uint32_t components, kel_uint type,
                    const std::vector<float>& values);
kel_image makeImage(kel_context context, uint32_t width, uint32_t height, uint32_t components, kel_uint type);
// Waits for the device and returns the image's components as floats.
std::vector<float> readImage(kel_image image);

// Deterministic pseudo-random components in [lo, hi).
std::vector<float> randomValues(size_t count, uint32_t seed, float lo = 0.0f, float hi = 1.0f);

} // namespace kelvio_test
