// Host-side pixel helpers for the tests.
#include "Pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace kelvio_test {

// Rounds to nearest with ties to even in every finite case below.
uint16_t floatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    uint32_t sign = (bits >> 16) & 0x8000u;
    // The exponent is rebiased from float's 127 to half's 15; for example 1.0f has raw exponent
    // 127, which becomes 15.
    int32_t exponent = int32_t((bits >> 23) & 0xFF) - 127 + 15;
    uint32_t mantissa = bits & 0x7FFFFFu;
    // Infinity keeps a zero mantissa; a NaN gets bit 0x200 set so it stays NaN after the low
    // mantissa bits are dropped.
    if (((bits >> 23) & 0xFF) == 0xFF)
        return uint16_t(sign | 0x7C00u | (mantissa ? 0x200u : 0));
    // Exponents too large for half become infinity of the same sign.
    if (exponent >= 31)
        return uint16_t(sign | 0x7C00u);
    if (exponent <= 0) {
        // Below half the smallest half subnormal (2^-25), the value becomes a signed zero.
        if (exponent < -10)
            return uint16_t(sign);
        // A subnormal result needs the implicit leading one made explicit before shifting.
        mantissa |= 0x800000u;
        // shift = 14 - exponent: float 2^-15 has exponent 0, so shift 14 turns 0x800000 into
        // 0x200, the half subnormal 2^-15.
        uint32_t shift = uint32_t(14 - exponent);
        uint32_t half = mantissa >> shift;
        uint32_t rest = mantissa & ((1u << shift) - 1);
        uint32_t halfway = 1u << (shift - 1);
        // A carry from 0x3FF to 0x400 gives the smallest normal half, which is the correct result.
        if (rest > halfway || (rest == halfway && (half & 1)))
            ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = sign | (uint32_t(exponent) << 10) | (mantissa >> 13);
    uint32_t rest = mantissa & 0x1FFFu;
    // A carry out of the mantissa bumps the exponent; at exponent 30 it reaches 0x7C00, infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1)))
        ++half;
    return uint16_t(half);
}

float halfToFloat(uint16_t half)
{
    uint32_t sign = uint32_t(half & 0x8000u) << 16;
    uint32_t exponent = (half >> 10) & 0x1F;
    uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Normalises a half subnormal: start at 113 and drop one per shift until bit 10 is
            // set. For example, mantissa 1 needs 10 shifts, giving exponent 103, which is 2^-24.
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400u)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
        }
    } else if (exponent == 31) {
        // Infinity and NaN keep their mantissa, widened to float's position.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

std::vector<uint8_t> encode(const std::vector<float>& values, kel_uint type)
{
    std::vector<uint8_t> bytes;
    for (float v : values) {
        if (type == KEL_COMPONENT_TYPE_UINT8) {
            // With std::max and std::min in this order, a NaN input becomes 0.
            bytes.push_back(uint8_t(std::nearbyint(std::min(1.0f, std::max(0.0f, v)) * 255.0f)));
        } else if (type == KEL_COMPONENT_TYPE_FLOAT16) {
            uint16_t h = floatToHalf(v);
            // Half and float bytes are written in host byte order, which decode expects.
            bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + 2);
        } else {
            bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
        }
    }
    return bytes;
}

std::vector<float> decode(const std::vector<uint8_t>& bytes, kel_uint type)
{
    std::vector<float> values;
    if (type == KEL_COMPONENT_TYPE_UINT8) {
        for (uint8_t b : bytes)
            values.push_back(b / 255.0f);
    } else if (type == KEL_COMPONENT_TYPE_FLOAT16) {
        // A trailing odd byte is ignored.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            uint16_t h;
            std::memcpy(&h, &bytes[i], 2);
            values.push_back(halfToFloat(h));
        }
    } else {
        // Trailing bytes short of a whole float are dropped.
        values.resize(bytes.size() / 4);
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
    }
    return values;
}

kel_image makeImage(kel_context context, uint32_t width, uint32_t height, uint32_t components, kel_uint type,
                    const std::vector<float>& values)
{
    kel_image_desc desc = {width, height, 1, 0, 0, components, type};
    std::vector<uint8_t> bytes = encode(values, type);
    kel_image image = nullptr;
    // Empty `values` pass a null pointer rather than a pointer into an empty vector.
    EXPECT_EQ(kelContextCreateImage(context, &desc, bytes.empty() ? nullptr : bytes.data(), &image), KEL_SUCCESS);
    return image;
}

kel_image makeImage(kel_context context, uint32_t width, uint32_t height, uint32_t components, kel_uint type)
{
    return makeImage(context, width, height, components, type, std::vector<float>(size_t(width) * height * components));
}

std::vector<float> readImage(kel_image image)
{
    kel_image_desc desc = {};
    size_t size = 0;
    EXPECT_EQ(kelImageGetInfo(image, KEL_IMAGE_INFO_DESC, sizeof(desc), &desc, &size), KEL_SUCCESS);
    uint64_t bytes = 0;
    EXPECT_EQ(kelImageGetInfo(image, KEL_IMAGE_INFO_DATA_SIZE, sizeof(bytes), &bytes, &size), KEL_SUCCESS);
    void* mapped = nullptr;
    EXPECT_EQ(kelImageMap(image, KEL_MAP_READ, &mapped), KEL_SUCCESS);
    // Exactly the reported data size is copied before unmapping, so nothing reads the mapping
    // after kelImageUnmap.
    std::vector<uint8_t> data(static_cast<uint8_t*>(mapped), static_cast<uint8_t*>(mapped) + bytes);
    EXPECT_EQ(kelImageUnmap(image, mapped), KEL_SUCCESS);
    // Decoded with the image's own component type, read back from its descriptor.
    return decode(data, desc.type);
}

std::vector<float> randomValues(size_t count, uint32_t seed, float lo, float hi)
{
    std::vector<float> values(count);
    // The seed is mixed first; the same seed always gives the same sequence.
    uint32_t state = seed * 747796405u + 2891336453u;
    for (float& v : values) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits of the state convert to float exactly, so the ratio lies in [0, 1)
        // before scaling.
        v = lo + (hi - lo) * float(state >> 8) / float(1u << 24);
    }
    return values;
}

} // namespace kelvio_test
