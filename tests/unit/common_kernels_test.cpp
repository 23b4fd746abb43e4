// The common kernel library compiled with engine-style options and exercised
// by small test kernels on the OpenCL device: pixel access for every
// component type and count, absent buffers and image objects, coordinates,
// the fusion override of reads, neighbourhood helpers, sampling, maths,
// random numbers, image arrays, REPEAT and the reduction constants.
#include "kernel_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using kernel_test::download;
using kernel_test::engineOptions;
using kernel_test::floatToHalf;
using kernel_test::halfToFloat;
using kernel_test::imageDefines;
using kernel_test::Launch;
using kernel_test::Program;
using kernel_test::upload;

using Float4 = std::array<float, 4>;

// Replaces every occurrence of `from` and returns the edited copy, so the caller's string stays as
// it was; for example, replacing "TAG" with "u1" turns "Read_TAG" into "Read_u1".
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // Each search starts just past the text that was inserted, so a `to` that itself contains
    // `from` is not scanned again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Reduction constants as the program sees them: start value, op(a, b),
// operation code, work-group size.
const char* const kReduceConstantsKernel = R"CL(
__kernel void ReduceConstants(__global float* out, float a, float b)
{
    out[0] = REDUCE_START_VALUE;
    out[1] = REDUCE_OP(a, b);
    out[2] = REDUCE_OPERATION;
    out[3] = REDUCE_WORKGROUP_SIZE;
}
)CL";

// ---------------------------------------------------------------------------
// Pixel formats
// ---------------------------------------------------------------------------

struct Format {
    // Suffix that names the images in_TAG and out_TAG and the kernels Read_TAG, Write_TAG and
    // Copy_TAG.
    const char* tag;
    // Component type name as imageDefines receives it for this format.
    const char* type;
    // Components per pixel, 1 to 4; expectedRead and storedByWrite branch on this count.
    int count;
    // Bytes per stored component (1, 2 or 4); isUint and isHalf tell the kinds apart by this value
    // alone.
    int componentBytes;
};

// gtest prints the parameter through this in test output, so the half, two-component format shows
// as "half_2".
void PrintTo(const Format& f, std::ostream* os)
{
    *os << f.type << "_" << f.count;
}

// Ordered by type, then by count; later code picks entries by index, so 3 is uint 4, 4 is half 1,
// 7 is half 4, 10 is float 3 and 11 is float 4.
const Format kFormats[] = {
    {"u1", "uint", 1, 1},  {"u2", "uint", 2, 1},  {"u3", "uint", 3, 1},  {"u4", "uint", 4, 1},
    {"h1", "half", 1, 2},  {"h2", "half", 2, 2},  {"h3", "half", 3, 2},  {"h4", "half", 4, 2},
    {"f1", "float", 1, 4}, {"f2", "float", 2, 4}, {"f3", "float", 3, 4}, {"f4", "float", 4, 4},
};

// The 5x3 test image is smaller than one 8x8 work group, so some items of every launch fall
// outside it.
constexpr int kWidth = 5;
constexpr int kHeight = 3;
constexpr int kPixels = kWidth * kHeight;
// Output buffers carry this many extra bytes set to kGuardByte; the tests check afterwards that
// none of them changed.
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xAB;

bool isUint(const Format& f)
{
    return f.componentBytes == 1;
}
bool isHalf(const Format& f)
{
    return f.componentBytes == 2;
}

// Stored component k of raw pixel data, as the value it stands for.
float componentValue(const Format& f, const std::vector<uint8_t>& raw, size_t k)
{
    // A byte is read as a normalised value, so 255 gives 1.0 and 51 gives 0.2.
    if (isUint(f))
        return raw[k] / 255.0f;
    // A half component k occupies bytes 2k and 2k+1.
    if (isHalf(f)) {
        uint16_t h;
        std::memcpy(&h, &raw[2 * k], 2);
        return halfToFloat(h);
    }
    // A float component k occupies the four bytes starting at 4k.
    float v;
    std::memcpy(&v, &raw[4 * k], 4);
    return v;
}

// Appends one stored component: a byte value (0..255) for uint, else the value.
void appendComponent(const Format& f, std::vector<uint8_t>& raw, float value)
{
    if (isUint(f)) {
        // The conversion truncates, so callers pass whole numbers from 0 to 255 rather than
        // normalised values.
        raw.push_back(uint8_t(value));
    } else if (isHalf(f)) {
        // The half's low byte is pushed first, then its high byte.
        const uint16_t h = floatToHalf(value);
        raw.push_back(uint8_t(h & 0xff));
        raw.push_back(uint8_t(h >> 8));
    } else {
        // The float's bytes are copied in host order.
        uint8_t bytes[4];
        std::memcpy(bytes, &value, 4);
        raw.insert(raw.end(), bytes, bytes + 4);
    }
}

// The stored components of a pixel, with a pixel that holds NaN or infinity
// anywhere zeroed as a whole.
std::vector<float> sanitisedComponents(const Format& f, const std::vector<uint8_t>& raw, int pixel)
{
    std::vector<float> c;
    bool bad = false;
    // The flag collects over all components, so one non-finite component marks the whole pixel.
    for (int k = 0; k < f.count; ++k) {
        c.push_back(componentValue(f, raw, size_t(pixel * f.count + k)));
        bad = bad || !std::isfinite(c.back());
    }
    // For example, pixel 5 of a three-component half image holds +Inf in its last component, so
    // all three of its components become 0.
    if (bad)
        std::fill(c.begin(), c.end(), 0.0f);
    return c;
}

// One component becomes gray with alpha 1, two become gray plus alpha, three keep RGB with alpha
// 1, and four pass through. For a one-component byte of 51 the result is {0.2, 0.2, 0.2, 1}.
Float4 expectedRead(const Format& f, const std::vector<uint8_t>& raw, int pixel)
{
    const std::vector<float> c = sanitisedComponents(f, raw, pixel);
    switch (f.count) {
    case 1: return {c[0], c[0], c[0], 1.0f};
    case 2: return {c[0], c[0], c[0], c[1]};
    case 3: return {c[0], c[1], c[2], 1.0f};
    default: return {c[0], c[1], c[2], c[3]};
    }
}

// Input pixels: bytes covering 0 and 255 for uint; quarter and eighth steps
// (exact in half) for half and float, with NaN, +Inf and -Inf in three pixels.
std::vector<uint8_t> inputPixels(const Format& f)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<uint8_t> raw;
    // Components are appended pixel by pixel and channel by channel, so component k of pixel i
    // sits at index i * count + k.
    for (int i = 0; i < kPixels; ++i)
        for (int c = 0; c < f.count; ++c) {
            float v;
            if (isUint(f)) {
                // Pixel 0 holds all zeros and pixel 14 all 255, which tests both ends of the byte
                // range. Other bytes vary, for example i = 1, c = 0 gives 42.
                v = i == 0 ? 0.0f : i == kPixels - 1 ? 255.0f : float((i * 37 + c * 101 + 5) & 255);
            } else {
                // The value (i*5 + c*3) % 17 - 4 lies in -4..12, so values run from -0.5 to 1.5 in
                // eighths. For example, i = 1, c = 1 gives 4 * 0.125 = 0.5.
                v = float((i * 5 + c * 3) % 17 - 4) * 0.125f;
                if (i == 2 && c == 0)
                    v = nan;
                // With one component, all three special values land in component 0, on pixels 2, 5
                // and 9 in turn.
                if (i == 5 && c == f.count - 1)
                    v = inf;
                if (i == 9 && c == f.count / 2)
                    v = -inf;
            }
            appendComponent(f, raw, v);
        }
    return raw;
}

// RGBA values to write: negatives, values above 1 and fractions.
std::vector<Float4> writeValues()
{
    std::vector<Float4> values;
    for (int i = 0; i < kPixels; ++i) {
        Float4 v;
        // The value (i*7 + c*3) % 13 - 2 lies in -2..10, so channels run from about -0.22 to 1.15.
        // For example, i = 0, c = 1 gives 1/9 + 0.013 ≈ 0.124.
        for (int c = 0; c < 4; ++c)
            v[c] = float((i * 7 + c * 3) % 13 - 2) / 9.0f + 0.013f * float(c);
        values.push_back(v);
    }
    return values;
}

// What a write of rgba stores: gray (r + g + b) / 3 (and alpha) for one and
// two components, RGB for three, RGBA for four.
std::vector<double> storedByWrite(const Format& f, const Float4& v)
{
    // Gray is computed in double from R, G and B only, so alpha matters only for two- and
    // four-component targets.
    const double gray = (double(v[0]) + v[1] + v[2]) / 3.0;
    switch (f.count) {
    case 1: return {gray};
    case 2: return {gray, v[3]};
    case 3: return {v[0], v[1], v[2]};
    default: return {v[0], v[1], v[2], v[3]};
    }
}

// Checks that stored component k holds `expected` as the format stores it:
// uint clamps to [0, 1] and rounds v * 255 to the nearest integer; half
// rounds to the nearest half; float keeps the value (up to float rounding).
void expectStored(const Format& f, const std::vector<uint8_t>& raw, size_t k, double expected, const std::string& where)
{
    if (isUint(f)) {
        // For example, an expected 0.5 scales to 127.5, so both 127 and 128 pass; 1.2 clamps to
        // 255.
        const double scaled = std::min(std::max(expected, 0.0), 1.0) * 255.0;
        // The 0.5 allowance accepts any round-to-nearest result; the extra 1e-4 absorbs float
        // error in `scaled`.
        EXPECT_LE(std::fabs(double(raw[k]) - scaled), 0.5 + 1e-4) << where << " expected " << scaled;
    } else if (isHalf(f)) {
        const double got = componentValue(f, raw, k);
        // Half keeps 11 significant bits, so rounding to the nearest half changes a value by at
        // most 2^-11 of its size; 1e-7 covers values near zero.
        EXPECT_LE(std::fabs(got - expected), std::fabs(expected) * (1.0 / 2048.0) + 1e-7) << where;
    } else {
        // The tolerance is relative for values above 1 and absolute below that.
        EXPECT_NEAR(componentValue(f, raw, k), expected, 1e-6 * std::max(1.0, std::fabs(expected))) << where;
    }
}

// For every format, returns the defines for one 5x3 input image and one 5x3 output image, 24
// images in all.
std::string formatsTypeList()
{
    std::string defines;
    for (const Format& f : kFormats) {
        const std::string count = std::to_string(f.count);
        defines += imageDefines(std::string("in_") + f.tag, kWidth, kHeight, f.type, count);
        defines += imageDefines(std::string("out_") + f.tag, kWidth, kHeight, f.type, count);
    }
    return defines;
}

// Defines the engine puts ahead of the library in a fused program whose input
// `fused` is produced by FusedProducer10 (the inlined producer kernel).
const char* const kFusionPrelude = R"CL(
#define ReadPixel_fused_COMP_TYPE_fused_COMP_NUM(buffer, bufferSize, x, y) FusedProducer10(producerSrc10, producerScale10, x, y)
#define ReadPixelTyped_fused_COMP_TYPE_fused_COMP_NUM(buffer, bufferSize, x, y) FusedProducer10(producerSrc10, producerScale10, x, y)
#define fused_Res 0
)CL";

// The TAG template, copied once per format. Read_ writes ReadPixel results to the first n slots
// and converted ReadPixelTyped results to the next n. Write_ picks typed or plain writing from its
// int argument. Copy_ moves typed pixels from in_TAG to out_TAG unchanged.
const char* const kFormatKernels = R"CL(
__kernel void Read_TAG(srcBufferType(in_TAG), __global float4* out)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(in_TAG));
    const int2 size = GET_BUFFER_SIZE(in_TAG);
    const int i = coord.x + coord.y * size.x;
    out[i] = ReadPixel(in_TAG, coord.x, coord.y);
    out[size.x * size.y + i] = convert_float4(ReadPixelTyped(in_TAG, coord.x, coord.y));
}
__kernel void Write_TAG(__global const float4* values, dstBufferType(out_TAG), int typed)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(out_TAG));
    const float4 v = values[coord.x + coord.y * GET_BUFFER_SIZE(out_TAG).x];
    if (typed)
        WritePixelTyped(out_TAG, coord.x, coord.y, convert_vec4(v));
    else
        WritePixel(out_TAG, coord.x, coord.y, v);
}
__kernel void Copy_TAG(srcBufferType(in_TAG), dstBufferType(out_TAG))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(out_TAG));
    WritePixelTyped(out_TAG, coord.x, coord.y, ReadPixelTyped(in_TAG, coord.x, coord.y));
}
)CL";

// ReadClamped reads in_f4 at listed coordinates through the clamping reader. Absent uses the
// images defined with type "none", testing the IS_*_BUFFER checks both as values and in #if.
// ReadImage and WriteImage use the sampler images. FusedConsumer reads the undeclared `fused`,
// which the prelude's macros turn into FusedProducer10 calls that scale producerSrc10. Its
// ReadPixel reads row size.y-1-y, so only that path sees a flipped image.
const char* const kPixelKernels = R"CL(
__kernel void ReadClamped(srcBufferType(in_f4), __global const int2* coords, __global float4* out, int count)
{
    const int k = get_global_id(0);
    if (k >= count)
        return;
    out[k] = convert_float4(ReadPixelTypedClamped(in_f4, coords[k].x, coords[k].y));
}

__kernel void Absent(srcBufferType(absent), dstBufferType(absentOut), __global float4* out)
{
    if (get_global_id(0) != 0 || get_global_id(1) != 0)
        return;
    out[0] = ReadPixel(absent, 3, 1);
    out[1] = convert_float4(ReadPixelTyped(absent, 0, 0));
    WritePixel(absentOut, 0, 0, (float4)(1.0f));
    WritePixelTyped(absentOut, 0, 0, make_vec4(1, 2, 3, 4));
    out[2] = (float4)(IS_EMPTY_BUFFER(absent), IS_UINT_BUFFER(in_u1), IS_HALF_BUFFER(in_h2), IS_FLOAT_BUFFER(in_f3));
    out[3] = (float4)(IS_EMPTY_BUFFER(in_u1), IS_UINT_BUFFER(in_f1), IS_HALF_BUFFER(in_u3), IS_FLOAT_BUFFER(in_h4));
#if IS_EMPTY_BUFFER(absent) && IS_FLOAT_BUFFER(in_f2) && !IS_EMPTY_BUFFER(imgIn) && !IS_UINT_BUFFER(in_h1)
    out[4] = (float4)(1.0f);
#else
    out[4] = (float4)(0.0f);
#endif
}

__kernel void ReadImage(srcBufferType(imgIn), __global const int2* coords, __global float4* out, int count)
{
    const int k = get_global_id(0);
    if (k >= count)
        return;
    out[k] = ReadPixel(imgIn, coords[k].x, coords[k].y);
    out[count + k] = convert_float4(ReadPixelTyped(imgIn, coords[k].x, coords[k].y));
}
__kernel void WriteImage(__global const float4* values, dstBufferType(imgOut))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(imgOut));
    WritePixel(imgOut, coord.x, coord.y, values[coord.x + coord.y * GET_BUFFER_SIZE(imgOut).x]);
}

inline vec4 FusedProducer10(
   srcBufferType(producerSrc10),
   float producerScale10,
   int xidx, 
   int yidx)
{
    int2 coord;
    coord = make_int2(xidx, yidx);
    return ReadPixelTyped(producerSrc10, coord.x, coord.y) * producerScale10;
}
__kernel void FusedConsumer(srcBufferType(producerSrc10), float producerScale10, __global float4* out)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(producerSrc10));
    const int2 size = GET_BUFFER_SIZE(producerSrc10);
    const int i = coord.x + coord.y * size.x;
    // `fused` is no argument of this kernel: its reads must become producer calls.
    out[i] = ReadPixel(fused, coord.x, size.y - 1 - coord.y);
    out[size.x * size.y + i] = convert_float4(ReadPixelTyped(fused, coord.x, coord.y));
}
)CL";

// Image objects used by ReadImage and WriteImage.
constexpr int kImageWidth = 4; // image objects
constexpr int kImageHeight = 3;
constexpr int kNbWidth = 11; // two work groups of 8 across, partly outside the image
constexpr int kNbHeight = 9;
// Size shared by the image-array layers and the compute-typed buffers.
constexpr int kLayerWidth = 3;
constexpr int kLayerHeight = 2;

// Neighbourhood fills a window with an apron of 1 before out-of-range items return. It writes
// eight planes of n pixels: Gauss, Laplace and both derivatives from the window, then the same
// four from GATHER_3X3. WideWindow dumps all 25 taps of a window with an apron of 2. Maths,
// Random, ImageArray, Repeat and the Rect kernels store fixed slots that the matching tests check
// one by one.
const char* const kHelperKernels = R"CL(
__kernel void Neighbourhood(srcBufferType(img), __global float4* out)
{
    int2 coord;
    GET_COORD(coord, GET_BUFFER_SIZE(img));
    FILL_LOCAL_BUFFER(img, GET_BUFFER_SIZE(img), coord, window, 1, localStart);
    RETURN_IF_EXCEEDS_LIMITS(coord, GET_BUFFER_SIZE(img));
    const int2 size = GET_BUFFER_SIZE(img);
    const int n = size.x * size.y;
    const int i = coord.x + coord.y * size.x;
    vec4 dFdX, dFdY;
    DERIVATE(window, 1, localStart, coord, dFdX, dFdY);
    out[i] = convert_float4(SampleGauss3x3(window, 1, localStart, coord));
    out[n + i] = convert_float4(Laplace(window, 1, localStart, coord));
    out[2 * n + i] = convert_float4(dFdX);
    out[3 * n + i] = convert_float4(dFdY);
    vec4 taps[9];
    GATHER_3X3(img, coord, taps);
    vec4 gx, gy;
    Derivate3x3(taps, &gx, &gy);
    out[4 * n + i] = convert_float4(Gauss3x3(taps));
    out[5 * n + i] = convert_float4(Laplace3x3(taps));
    out[6 * n + i] = convert_float4(gx);
    out[7 * n + i] = convert_float4(gy);
}

__kernel void WideWindow(srcBufferType(img), __global float4* out)
{
    int2 coord;
    GET_COORD(coord, GET_BUFFER_SIZE(img));
    FILL_LOCAL_BUFFER(img, GET_BUFFER_SIZE(img), coord, window, 2, localStart);
    RETURN_IF_EXCEEDS_LIMITS(coord, GET_BUFFER_SIZE(img));
    const int i = coord.x + coord.y * GET_BUFFER_SIZE(img).x;
    for (int k = 0; k < 25; ++k)
        out[25 * i + k] = convert_float4(LOCAL_PIXEL(window, 2, localStart, coord.x + k % 5 - 2, coord.y + k / 5 - 2));
}

__kernel void Bilinear(srcBufferType(img), srcComputeType4 computeImg, __global const float2* uv,
                       __global float4* out, int count)
{
    const int k = get_global_id(0);
    if (k >= count)
        return;
    const float2 at = uv[k];
    out[k] = convert_float4(SampleBilinear(img, at));
    out[count + k] = convert_float4(SampleBilinear_ComputeTyped_4(computeImg, GET_BUFFER_SIZE(img), at));
}

__kernel void ComputeTyped(srcComputeType3 rgb, srcComputeType4 rgba, dstComputeType3 rgbOut,
                           dstComputeType4 rgbaOut, int2 size)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, size);
    WritePixel_ComputeTyped_4(rgbaOut, size, coord.x, coord.y, ReadPixel_ComputeTyped_3(rgb, size, coord.x, coord.y));
    WritePixel_ComputeTyped_3(rgbOut, size, coord.x, coord.y, ReadPixel_ComputeTyped_4(rgba, size, coord.x, coord.y));
}

__kernel void Maths(__global const float* in, __global float* out)
{
    if (get_global_id(0) != 0 || get_global_id(1) != 0)
        return;
    out[0] = M_PI;
    out[1] = M_PI_2;
    out[2] = M_PI_4;
    out[3] = M_PI_9;
    out[4] = RAND_MAX;
    vstore3(convert_float3(LUMAWHITEPOINT), 0, out + 5);
    out[8] = sizeof(Mat4n3);
    const float4 a = vload4(0, in);
    const float4 b = vload4(1, in);
    out[9] = dot3F4(a, b);
    const vec4 m = matrix_mul_vector4(convert_vec16(vload16(0, in + 8)), convert_vec4(vload4(0, in + 24)));
    vstore4(convert_float4(m), 0, out + 10);
    const vec4 p0 = convert_vec4(vload4(0, in + 28));
    const vec4 p1 = convert_vec4(vload4(0, in + 32));
    const vec4 p2 = convert_vec4(vload4(0, in + 36));
    const vec4 p3 = convert_vec4(vload4(0, in + 40));
    for (int t = 0; t < 3; ++t)
        vstore4(convert_float4(CubicInterp(p0, p1, p2, p3, (real)in[44 + t])), 0, out + 14 + 4 * t);
    const vec4 pixel = convert_vec4(vload4(0, in + 48));
    vstore4(convert_float4(ApplyGammaCorrection((real)1, pixel)), 0, out + 26);
    vstore4(convert_float4(ApplyGammaCorrection((real)in[52], pixel)), 0, out + 30);
    vstore4(convert_float4(ApplyGammaCorrection((real)in[53], pixel)), 0, out + 34);
    Mat4n3 mat;
    mat.row0 = a;
    mat.row1 = b;
    mat.row2 = a + b;
    out[38] = dot3F4(mat.row2, mat.row0);
    const int2 i2 = make_int2(3, 4);
    const vec4 v4 = make_vec4(1, 2, 3, 4);
    out[39] = (float)(i2.x * 10 + i2.y) + convert_float4(v4).w;
}

__kernel void Random(__global uint* out)
{
    const uint i = get_global_id(0) + get_global_id(1) * get_global_size(0);
    uint seed = getSeed();
    out[6 * i] = i;
    out[6 * i + 1] = seed;
    out[6 * i + 2] = rand(seed);
    out[6 * i + 3] = rand(seed);
    out[6 * i + 4] = rand(seed);
    out[6 * i + 5] = seed;
}

#define READ_LAYER(k) out[(k) * n + i] = ReadImageArray(lay, k, coord.x, coord.y);
#define ADD_WEIGHTED_LAYER(k) sum += ReadImageArray(lay, k, coord.x, coord.y) * CONCAT(weight, k);
__kernel void ImageArray(IMAGE_ARRAY(lay, LAYER_COUNT), __global float4* out, FLOAT_ARRAY(weight, LAYER_COUNT))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(lay0));
    const int n = GET_BUFFER_SIZE(lay0).x * GET_BUFFER_SIZE(lay0).y;
    const int i = coord.x + coord.y * GET_BUFFER_SIZE(lay0).x;
    REPEAT(LAYER_COUNT, READ_LAYER)
    out[LAYER_COUNT * n + i] = convert_float4(ReadImageArrayTyped(lay, 1, coord.x, coord.y)) +
                               convert_float4(ReadPixelTyped(IMAGE_ARRAY_ELEMENT(lay, 2), coord.x, coord.y));
    float4 sum = (float4)(0.0f);
    REPEAT(LAYER_COUNT, ADD_WEIGHTED_LAYER)
    out[(LAYER_COUNT + 1) * n + i] = sum;
}

#define ADD_BIT(k) total |= 1 << (k);
#define REPEAT_CASE(N) { int total = 0; REPEAT(N, ADD_BIT) out[N] = total; }
__kernel void Repeat(__global int* out)
{
    if (get_global_id(0) != 0 || get_global_id(1) != 0)
        return;
    REPEAT_CASE(0) REPEAT_CASE(1) REPEAT_CASE(2) REPEAT_CASE(3) REPEAT_CASE(4) REPEAT_CASE(5) REPEAT_CASE(6)
    out[7] = CONCAT(12, 34);
    out[8] = EXPAND(CONCAT(LAYER_, COUNT));
}

__kernel void Rect_int4(__global int* out, int4 rect)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, make_int2(6, 5));
    out[coord.x + coord.y * 6] = 1;
    RETURN_IF_OUTSIDE_RECT(coord, rect);
    out[coord.x + coord.y * 6] = 2;
}
__kernel void Rect_uint4(__global int* out, uint4 rect)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, make_int2(6, 5));
    out[coord.x + coord.y * 6] = 1;
    RETURN_IF_OUTSIDE_RECT(coord, rect);
    out[coord.x + coord.y * 6] = 2;
}
)CL";

// Records each item's coordinate at its linear index; oneDimensional() builds this kernel for a
// one-dimensional pass.
const char* const kCoordKernels = R"CL(
__kernel void Coords(dstBufferType(grid), __global int2* out)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(grid));
    out[coord.x + coord.y * GET_BUFFER_SIZE(grid).x] = coord;
}
)CL";

// Stores the operation code, the work-group size, and 1 or 0 for whether REDUCE_START_VALUE is
// defined, so this kernel can build even when no start value exists.
const char* const kMinMaxKernel = R"CL(
__kernel void MinMaxSettings(__global float* out)
{
    out[0] = REDUCE_OPERATION;
    out[1] = REDUCE_WORKGROUP_SIZE;
#ifdef REDUCE_START_VALUE
    out[2] = 1.0f;
#else
    out[2] = 0.0f;
#endif
}
)CL";

// Every program of this test, built once per suite, and shared helpers.
class CommonKernels : public kernel_test::KernelSuite {
protected:
    // Pixel access for every format, image objects, absent buffers, fusion.
    static Program& pixels()
    {
        // Sources are the pixel kernels, one copy of the format kernels per tag (12 copies), and
        // the reduction kernel.
        return program("pixels", [] {
            std::string kernels = kPixelKernels;
            for (const Format& f : kFormats)
                kernels += replaceAll(kFormatKernels, "TAG", f.tag);
            kernels += kReduceConstantsKernel;
            // Besides the 24 format images, the defines declare the 4x3 sampler images imgIn and
            // imgOut, the 1x1 images absent and absentOut with type "none", and the float RGBA
            // producer source. REDUCE_OPERATION_MIN gives this program the start value FLT_MAX
            // that CommonReduce expects.
            const std::string defines = formatsTypeList() +
                                        imageDefines("imgIn", kImageWidth, kImageHeight, "sampler", "4") +
                                        imageDefines("imgOut", kImageWidth, kImageHeight, "sampler", "4") +
                                        imageDefines("absent", 1, 1, "none", "none") +
                                        imageDefines("absentOut", 1, 1, "none", "none") +
                                        imageDefines("producerSrc10", kWidth, kHeight, "float", "4") +
                                        " -D REDUCE_OPERATION=REDUCE_OPERATION_MIN";
            // The prelude is the first source, so its ReadPixel_fused_* macros are defined before
            // the library and kernels are read.
            return Program(device(), "common_kernels_test_pixels",
                           {kFusionPrelude, kernel_test::commonLibrary(), kernels}, engineOptions(true, defines));
        });
    }
    // Neighbourhoods, sampling, maths, random numbers, image arrays, REPEAT.
    static Program& helpers()
    {
        // No REDUCE_OPERATION is defined here; CommonReduce expects code 0, start 0 and op(3, -5)
        // = -2 for this program. The three layers mix uint 4, half 1 and float 3, so each
        // image-array element has its own format.
        return program("helpers", [] {
            const std::string defines = imageDefines("img", kNbWidth, kNbHeight, "float", "4") +
                                        imageDefines("lay0", kLayerWidth, kLayerHeight, "uint", "4") +
                                        imageDefines("lay1", kLayerWidth, kLayerHeight, "half", "1") +
                                        imageDefines("lay2", kLayerWidth, kLayerHeight, "float", "3") +
                                        " -D LAYER_COUNT=3";
            return Program(device(), "common_kernels_test_helpers",
                           {kernel_test::commonLibrary(), std::string(kHelperKernels) + kReduceConstantsKernel},
                           engineOptions(true, defines));
        });
    }
    // A one-dimensional pass.
    static Program& oneDimensional()
    {
        // The false first argument to engineOptions sets up the one-dimensional pass. Under
        // REDUCE_OPERATION_MAX, CommonReduce expects start -FLT_MAX, op(3, -5) = 3 and code 1.
        return program("coords1d", [] {
            return Program(device(), "common_kernels_test_coords1d",
                           {kernel_test::commonLibrary(), std::string(kCoordKernels) + kReduceConstantsKernel},
                           engineOptions(false, imageDefines("grid", kWidth, kHeight, "float", "1") +
                                                    " -D REDUCE_OPERATION=REDUCE_OPERATION_MAX"));
        });
    }
    // Under REDUCE_OPERATION_MINMAX, MinMaxSettings is expected to report code 3, size 256 and no
    // start value.
    static Program& minMax()
    {
        return program("minmax", [] {
            return Program(device(), "common_kernels_test_minmax", {kernel_test::commonLibrary(), kMinMaxKernel},
                           engineOptions(true, " -D REDUCE_OPERATION=REDUCE_OPERATION_MINMAX"));
        });
    }
    // Maps CommonReduce's program names to builders; any name other than "pixels" or "coords1d"
    // selects helpers().
    static Program& byName(const std::string& name)
    {
        if (name == "pixels")
            return pixels();
        if (name == "coords1d")
            return oneDimensional();
        return helpers();
    }

    // A device buffer of `bytes` followed by guard bytes.
    std::unique_ptr<nexo::Buffer<char>> guardedBuffer(size_t bytes)
    {
        // The whole buffer, image area included, starts as kGuardByte, so only bytes the kernel
        // writes differ from it.
        return upload(device(), std::vector<uint8_t>(bytes + kGuardBytes, kGuardByte));
    }
    // An ASSERT here leaves only this helper, so the calling test still runs its own checks after
    // a failure.
    static void expectGuardIntact(const std::vector<uint8_t>& raw, size_t bytes)
    {
        ASSERT_EQ(raw.size(), bytes + kGuardBytes);
        for (size_t k = bytes; k < raw.size(); ++k)
            ASSERT_EQ(raw[k], kGuardByte) << "byte " << k << " past the image was written";
    }

    // The neighbourhood test image: quarter steps, different per channel.
    static std::vector<Float4> neighbourhoodImage()
    {
        // Channel value (x*3 + y*5 + c*7 + x*y) % 17 in quarter steps, offset by -1, gives the
        // range -1..3. For example, (0,0) channel 0 is -1 and (1,0) channel 0 is -0.25. Quarter
        // steps keep sums and host references exact in float.
        std::vector<Float4> image;
        for (int y = 0; y < kNbHeight; ++y)
            for (int x = 0; x < kNbWidth; ++x) {
                Float4 p;
                for (int c = 0; c < 4; ++c)
                    p[c] = float((x * 3 + y * 5 + c * 7 + x * y) % 17) * 0.25f - 1.0f;
                image.push_back(p);
            }
        return image;
    }
    // Each axis is clamped separately to the edge, so (-1, 9) reads pixel (0, 8); this is the
    // border rule the host references use.
    static const Float4& clampedPixel(const std::vector<Float4>& image, int x, int y)
    {
        x = std::min(std::max(x, 0), kNbWidth - 1);
        y = std::min(std::max(y, 0), kNbHeight - 1);
        return image[size_t(y * kNbWidth + x)];
    }
};

// Empty fixtures that only give the tests separate suite names; all of them share the programs
// built in CommonKernels.
class CommonPixels : public CommonKernels {};
class CommonHelpers : public CommonKernels {};
class CommonPrograms : public CommonKernels {};

// Parameterised over the twelve entries of kFormats.
class CommonPixelFormat : public CommonKernels, public ::testing::WithParamInterface<Format> {};

TEST_P(CommonPixelFormat, ReadsExpandToRgbaAndZeroBadPixels)
{
    const Format& f = GetParam();
    const std::vector<uint8_t> raw = inputPixels(f);
    auto in = upload(device(), raw);
    // Every slot starts at -7, which no read can produce. The two planes of 15 pixels are followed
    // by four spare slots.
    auto out = upload(device(), std::vector<Float4>(2 * kPixels + 4, Float4{-7, -7, -7, -7}));
    nexo::Kernel* k = pixels().kernel(std::string("Read_") + f.tag);
    ASSERT_TRUE(k);
    // Arguments bind in kernel order (input image, then output), and the 5x3 range runs in 8x8
    // groups.
    Launch(device(), k).buffer(*in).buffer(*out).run(kWidth, kHeight, 8, 8);

    const std::vector<Float4> seen = download<Float4>(device(), *out);
    for (int i = 0; i < kPixels; ++i) {
        // The same expectation covers both planes, so plain and typed reads must agree in
        // expansion and in zeroing NaN or infinite pixels.
        const Float4 expected = expectedRead(f, raw, i);
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(seen[i][c], expected[c], 1e-6f) << "ReadPixel pixel " << i << " channel " << c;
            EXPECT_NEAR(seen[kPixels + i][c], expected[c], 1e-6f) << "ReadPixelTyped pixel " << i << " channel " << c;
        }
    }
    // Work items past the image returned before writing.
    for (int i = 2 * kPixels; i < 2 * kPixels + 4; ++i)
        EXPECT_EQ(seen[i][0], -7.0f);
}

// Copy_ reads typed and writes typed, so stored components must come back intact, except that
// pixels holding NaN or infinity come back as zeros.
TEST_P(CommonPixelFormat, CopyRoundTripsStoredValues)
{
    const Format& f = GetParam();
    const std::vector<uint8_t> raw = inputPixels(f);
    const size_t bytes = raw.size();
    auto in = upload(device(), raw);
    // Output goes to a guarded buffer of exactly the image size, so any write past the image shows
    // up in the guard.
    auto out = guardedBuffer(bytes);
    nexo::Kernel* k = pixels().kernel(std::string("Copy_") + f.tag);
    ASSERT_TRUE(k);
    Launch(device(), k).buffer(*in).buffer(*out).run(kWidth, kHeight, 8, 8);

    const std::vector<uint8_t> copied = download<uint8_t>(device(), *out);
    expectGuardIntact(copied, bytes);
    for (int i = 0; i < kPixels; ++i) {
        const std::vector<float> stored = sanitisedComponents(f, raw, i);
        for (int c = 0; c < f.count; ++c) {
            const size_t k2 = size_t(i * f.count + c);
            if (isUint(f)) {
                // uint bytes must match exactly; the copy path cannot change them.
                EXPECT_EQ(copied[k2], raw[k2]) << "pixel " << i << " component " << c;
            } else if (isHalf(f)) {
                // Bit-exact: gray survives (g + g + g) / 3 and half storage is exact.
                uint16_t got;
                std::memcpy(&got, &copied[2 * k2], 2);
                EXPECT_EQ(got, floatToHalf(stored[c])) << "pixel " << i << " component " << c;
            } else {
                // Float compares against the sanitised value, so NaN and infinite pixels must come
                // back as 0.
                EXPECT_NEAR(componentValue(f, copied, k2), stored[c], 1e-6f) << "pixel " << i << " component " << c;
            }
        }
    }
}

// Cases are named by tag, for example AllFormats/CommonPixelFormat.CopyRoundTripsStoredValues/h3.
INSTANTIATE_TEST_SUITE_P(AllFormats, CommonPixelFormat, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.tag); });

// Parameters are a format and whether Write_ uses WritePixelTyped, 24 cases in all.
class CommonPixelWrite : public CommonKernels, public ::testing::WithParamInterface<std::tuple<Format, bool>> {};

TEST_P(CommonPixelWrite, WritesStoreGrayRgbOrRgbaInTheTargetFormat)
{
    const Format& f = std::get<0>(GetParam());
    const int typed = std::get<1>(GetParam()) ? 1 : 0;
    // Image bytes without the guard, for example 15 * 3 * 2 = 90 for h3.
    const size_t bytes = size_t(kPixels * f.count * f.componentBytes);
    const std::vector<Float4> values = writeValues();
    auto in = upload(device(), values);
    auto out = guardedBuffer(bytes);
    nexo::Kernel* k = pixels().kernel(std::string("Write_") + f.tag);
    ASSERT_TRUE(k);
    // The typed flag goes in as the kernel's third argument, an int.
    Launch(device(), k).buffer(*in).buffer(*out).value(cl_int(typed)).run(kWidth, kHeight, 8, 8);

    const std::vector<uint8_t> raw = download<uint8_t>(device(), *out);
    expectGuardIntact(raw, bytes);
    for (int i = 0; i < kPixels; ++i) {
        // The expectation uses the RGBA value before conversion; expectStored then applies the
        // target format's clamping or rounding.
        const std::vector<double> expected = storedByWrite(f, values[i]);
        for (int c = 0; c < f.count; ++c)
            expectStored(f, raw, size_t(i * f.count + c), expected[c],
                         "pixel " + std::to_string(i) + " component " + std::to_string(c));
    }
}

// Names join tag and mode, for example "f2_typed" or "u1_plain".
INSTANTIATE_TEST_SUITE_P(AllFormats, CommonPixelWrite, ::testing::Combine(::testing::ValuesIn(kFormats), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Format, bool>>& info) {
                             return std::string(std::get<0>(info.param).tag) +
                                    (std::get<1>(info.param) ? "_typed" : "_plain");
                         });

TEST_F(CommonPixels, UintWritesRoundHalfwayToEvenAndClamp)
{
    // Components whose value * 255 is exactly k + 0.5 in float, then clamping cases.
    std::vector<float> components;
    std::vector<int> expected;
    // Only values where v * 255 comes out exactly k + 0.5 in float are kept, so each is a true
    // halfway case on the device. Even k stays as it is and odd k goes up: 2 stays 2 and 3 becomes
    // 4.
    for (int k = 0; k < 255 && components.size() < 40; ++k) {
        const float v = (float(k) + 0.5f) / 255.0f;
        if (v * 255.0f != float(k) + 0.5f)
            continue;
        components.push_back(v);
        expected.push_back(k % 2 == 0 ? k : k + 1);
    }
    // At least 16 halfway cases must be found for the rounding check to mean anything.
    ASSERT_GE(components.size(), 16u);
    // Out-of-range values clamp to 0 or 255, and 0.999 scales to 254.745, which rounds to 255.
    const float clampCases[] = {-1.0f, -0.001f, 0.0f, 1.0f, 1.001f, 2.0f, 1000.0f, 0.999f};
    const int clampExpected[] = {0, 0, 0, 255, 255, 255, 255, 255};
    for (size_t c = 0; c < 8; ++c) {
        components.push_back(clampCases[c]);
        expected.push_back(clampExpected[c]);
    }
    // Pads to 15 pixels times 4 channels, 60 components; the zero padding must store 0.
    components.resize(size_t(kPixels) * 4, 0.0f);
    expected.resize(size_t(kPixels) * 4, 0);

    std::vector<Float4> values(kPixels);
    // The flat list fills R, G, B and A of pixel 0, then pixel 1 and so on, so byte c of the u4
    // output matches component c.
    std::memcpy(values.data(), components.data(), components.size() * sizeof(float));
    auto in = upload(device(), values);
    auto out = guardedBuffer(kPixels * 4);
    nexo::Kernel* k = pixels().kernel("Write_u4");
    ASSERT_TRUE(k);
    // A plain write (typed = 0) to the four-component uint image stores channels in order with no
    // gray conversion.
    Launch(device(), k).buffer(*in).buffer(*out).value(cl_int(0)).run(kWidth, kHeight, 8, 8);

    const std::vector<uint8_t> raw = download<uint8_t>(device(), *out);
    for (size_t c = 0; c < components.size(); ++c)
        EXPECT_EQ(int(raw[c]), expected[c]) << "value " << components[c];
}

TEST_F(CommonPixels, ClampedReadsStayInsideTheImage)
{
    std::vector<Float4> image;
    // Each pixel holds {index, x, y, 1}, so the value read shows which source pixel was fetched.
    for (int i = 0; i < kPixels; ++i)
        image.push_back({float(i), float(i % kWidth), float(i / kWidth), 1.0f});
    // Coordinates go past each edge and corner, both negative and beyond the size; for example,
    // (9, 9) must read pixel (4, 2), index 14.
    const std::vector<cl_int2> coords = {{{2, 1}}, {{-1, 0}}, {{-5, -5}}, {{kWidth, 1}}, {{9, 9}},
                                         {{0, kHeight}}, {{4, -1}}, {{kWidth - 1, kHeight - 1}}};
    const int count = int(coords.size());
    auto in = upload(device(), image);
    auto at = upload(device(), coords);
    auto out = upload(device(), std::vector<Float4>(coords.size()));
    nexo::Kernel* k = pixels().kernel("ReadClamped");
    ASSERT_TRUE(k);
    // Eight coordinates fill exactly one 8x1 group.
    Launch(device(), k).buffer(*in).buffer(*at).buffer(*out).value(cl_int(count)).run(count, 1, 8, 1);

    const std::vector<Float4> seen = download<Float4>(device(), *out);
    for (int i = 0; i < count; ++i) {
        const int x = std::min(std::max(coords[i].s[0], 0), kWidth - 1);
        const int y = std::min(std::max(coords[i].s[1], 0), kHeight - 1);
        // Array equality compares all four channels exactly; clamped reads must copy the pixel,
        // not blend it.
        EXPECT_EQ(seen[i], image[y * kWidth + x]) << "at (" << coords[i].s[0] << ", " << coords[i].s[1] << ")";
    }
}

TEST_F(CommonPixels, AbsentBufferReadsItsValueAndIgnoresWrites)
{
    auto out = upload(device(), std::vector<Float4>(5));
    nexo::Kernel* k = pixels().kernel("Absent");
    ASSERT_TRUE(k);
    // absent and absentOut receive the ints 7 and 3 in place of buffers; no buffer backs either
    // image.
    Launch(device(), k).value(cl_int(7)).value(cl_int(3)).buffer(*out).run(1, 1, 1, 1);

    const std::vector<Float4> seen = download<Float4>(device(), *out);
    // Plain and typed reads of the absent image both give the passed value 7 in every channel,
    // whatever the coordinates.
    EXPECT_EQ(seen[0], (Float4{7, 7, 7, 7}));
    EXPECT_EQ(seen[1], (Float4{7, 7, 7, 7}));
    // Type tests that hold, then ones that do not, then the same in #if.
    EXPECT_EQ(seen[2], (Float4{1, 1, 1, 1}));
    EXPECT_EQ(seen[3], (Float4{0, 0, 0, 0}));
    EXPECT_EQ(seen[4], (Float4{1, 1, 1, 1}));
}

TEST_F(CommonPixels, FusedInputReadsCallTheProducer)
{
    std::vector<Float4> image;
    for (int i = 0; i < kPixels; ++i)
        image.push_back({float(i), 0.5f * float(i % kWidth), float(i / kWidth), 0.25f});
    auto in = upload(device(), image);
    auto out = upload(device(), std::vector<Float4>(2 * kPixels));
    nexo::Kernel* k = pixels().kernel("FusedConsumer");
    ASSERT_TRUE(k);
    // in binds to producerSrc10 and 2.0 to producerScale10; no argument stands for `fused`.
    Launch(device(), k).buffer(*in).value(2.0f).buffer(*out).run(kWidth, kHeight, 8, 8);

    const std::vector<Float4> seen = download<Float4>(device(), *out);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int i = y * kWidth + x;
            // For example, (1, 0) reads row 2 for ReadPixel: image[11] = {11, 0.5, 2, 0.25},
            // scaled to {22, 1, 4, 0.5}.
            const Float4& flipped = image[(kHeight - 1 - y) * kWidth + x];
            const Float4& same = image[i];
            for (int c = 0; c < 4; ++c) {
                EXPECT_FLOAT_EQ(seen[i][c], 2.0f * flipped[c]) << "ReadPixel at " << x << ", " << y;
                EXPECT_FLOAT_EQ(seen[kPixels + i][c], 2.0f * same[c]) << "ReadPixelTyped at " << x << ", " << y;
            }
        }
}

// ---------------------------------------------------------------------------
// Image objects
// ---------------------------------------------------------------------------

struct ImageFormat {
    const char* name;
    // By that code, the values used (3, 7 and 11) are all four-channel; kind() recovers 0, 1 or 2,
    // which the instantiation names uint8, half and float.
    uint32_t textureFormat; // nexo texture code: channels - 1 + 4 * kind
};

void PrintTo(const ImageFormat& f, std::ostream* os)
{
    *os << f.name;
}

class CommonImageAccess : public CommonKernels, public ::testing::WithParamInterface<ImageFormat> {
protected:
    // Integer division drops the channel part of the code, so 7 / 4 gives kind 1.
    uint32_t kind() const { return GetParam().textureFormat / 4; }

    // Host pixel bytes of RGBA values in the texture's format (uint8 values are 0..255).
    std::vector<uint8_t> encode(const std::vector<float>& values) const
    {
        // Picks the four-component Format of the same kind (uint 4, half 4 or float 4) and lays
        // out bytes the way the texture stores them.
        const Format f = kind() == 0 ? kFormats[3] : kind() == 1 ? kFormats[7] : kFormats[11];
        std::vector<uint8_t> raw;
        for (float v : values)
            appendComponent(f, raw, v);
        return raw;
    }
    float decode(const std::vector<uint8_t>& raw, size_t k) const
    {
        // Uses the same mapping as encode, so component k is read back from the same byte offsets
        // it was written to.
        const Format f = kind() == 0 ? kFormats[3] : kind() == 1 ? kFormats[7] : kFormats[11];
        return componentValue(f, raw, k);
    }
};

TEST_P(CommonImageAccess, ReadsAreUnnormalisedNearestWithBorderOutside)
{
    std::vector<float> stored;
    // Bytes (i*29 + 3) & 255 for uint8; for the other kinds, (i % 9 - 2) * 0.375, from -0.75 to
    // 2.25, exact in half.
    for (int i = 0; i < kImageWidth * kImageHeight * 4; ++i)
        stored.push_back(kind() == 0 ? float((i * 29 + 3) & 255) : float(i % 9 - 2) * 0.375f);
    const std::vector<uint8_t> raw = encode(stored);
    nexo::Texture image(device());
    ASSERT_TRUE(image.create(kImageWidth, kImageHeight, GetParam().textureFormat));
    kernel_test::writeTexture(device(), image, raw.data());

    // Integer pixel coordinates inside the image plus (-1, 1) and (4, 0) just outside it.
    const std::vector<cl_int2> coords = {{{0, 0}}, {{3, 2}}, {{1, 2}}, {{2, 1}}, {{-1, 1}}, {{kImageWidth, 0}}};
    const int count = int(coords.size());
    auto at = upload(device(), coords);
    auto out = upload(device(), std::vector<Float4>(2 * coords.size()));
    nexo::Kernel* k = pixels().kernel("ReadImage");
    ASSERT_TRUE(k);
    // The texture binds as imgIn, the first argument.
    Launch(device(), k).texture(image).buffer(*at).buffer(*out).value(cl_int(count)).run(count, 1, 8, 1);

    const std::vector<Float4> seen = download<Float4>(device(), *out);
    for (int i = 0; i < count; ++i) {
        const int x = coords[i].s[0], y = coords[i].s[1];
        const bool inside = x >= 0 && y >= 0 && x < kImageWidth && y < kImageHeight;
        for (int c = 0; c < 4; ++c) {
            // Outside the image, all four channels, alpha included, must read 0; inside, the
            // stored texel is returned without filtering.
            const float expected = inside ? decode(raw, size_t((y * kImageWidth + x) * 4 + c)) : 0.0f;
            EXPECT_NEAR(seen[i][c], expected, 1e-6f) << "at (" << x << ", " << y << ") channel " << c;
            EXPECT_NEAR(seen[count + i][c], expected, 1e-6f) << "typed at (" << x << ", " << y << ")";
        }
    }
}

TEST_P(CommonImageAccess, WritesStoreRgbaInTheImageFormat)
{
    const Format f = kind() == 0 ? kFormats[3] : kind() == 1 ? kFormats[7] : kFormats[11];
    std::vector<Float4> values;
    for (int i = 0; i < kImageWidth * kImageHeight; ++i)
        values.push_back({float(i) / 7.0f - 0.2f, 1.5f - float(i) * 0.1f, 0.3f, float(i % 3) * 0.5f});
    nexo::Texture image(device());
    ASSERT_TRUE(image.create(kImageWidth, kImageHeight, GetParam().textureFormat));
    auto in = upload(device(), values);
    nexo::Kernel* k = pixels().kernel("WriteImage");
    ASSERT_TRUE(k);
    Launch(device(), k).buffer(*in).texture(image).run(kImageWidth, kImageHeight, 8, 8);

    // Buffer for 12 texels of four components at the kind's byte width.
    std::vector<uint8_t> raw(size_t(kImageWidth * kImageHeight * 4 * f.componentBytes));
    kernel_test::readTexture(device(), image, raw.data());
    for (size_t i = 0; i < values.size(); ++i)
        for (int c = 0; c < 4; ++c)
            expectStored(f, raw, i * 4 + size_t(c), values[i][c],
                         "pixel " + std::to_string(i) + " channel " + std::to_string(c));
}

INSTANTIATE_TEST_SUITE_P(Textures, CommonImageAccess,
                         ::testing::Values(ImageFormat{"uint8", 3}, ImageFormat{"half", 7}, ImageFormat{"float", 11}),
                         [](const ::testing::TestParamInfo<ImageFormat>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Helpers: neighbourhoods, sampling, maths, random numbers, image arrays
// ---------------------------------------------------------------------------

TEST_F(CommonHelpers, NeighbourhoodStencilsMatchTheHostWithClampedBorders)
{
    const std::vector<Float4> image = neighbourhoodImage();
    const int n = kNbWidth * kNbHeight;
    auto in = upload(device(), image);
    // Eight planes: four from the local-window helpers, then four from GATHER_3X3.
    auto out = upload(device(), std::vector<Float4>(size_t(8 * n)));
    nexo::Kernel* k = helpers().kernel("Neighbourhood");
    ASSERT_TRUE(k);
    // The 11x9 image spans two 8x8 groups in each direction, so windows cross group edges and
    // image borders.
    Launch(device(), k).buffer(*in).buffer(*out).run(kNbWidth, kNbHeight, 8, 8);

    const std::vector<Float4> seen = download<Float4>(device(), *out);
    for (int y = 0; y < kNbHeight; ++y)
        for (int x = 0; x < kNbWidth; ++x)
            for (int c = 0; c < 4; ++c) {
                // Neighbours are clamped at the edges, so at (0, 0) the taps to the left and above
                // repeat pixel (0, 0).
                auto p = [&](int dx, int dy) { return double(clampedPixel(image, x + dx, y + dy)[c]); };
                // Weights of 0.077847 for corners, 0.123317 for edges and 0.195346 for the centre
                // add up to 1.000002.
                const double gauss = 0.077847 * (p(-1, -1) + p(1, -1) + p(-1, 1) + p(1, 1)) +
                                     0.123317 * (p(0, -1) + p(-1, 0) + p(1, 0) + p(0, 1)) + 0.195346 * p(0, 0);
                const double laplace = p(-1, -1) + p(0, -1) + p(1, -1) + p(-1, 0) + p(1, 0) + p(-1, 1) + p(0, 1) +
                                       p(1, 1) - 8 * p(0, 0);
                // dFdX is the left column minus the right column with weights 1, 2 and 1; dFdY is
                // the top row minus the bottom row in the same way.
                const double dFdX = (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1)) - (p(1, -1) + 2 * p(1, 0) + p(1, 1));
                const double dFdY = (p(-1, -1) + 2 * p(0, -1) + p(1, -1)) - (p(-1, 1) + 2 * p(0, 1) + p(1, 1));
                const double expected[4] = {gauss, laplace, dFdX, dFdY};
                const char* names[4] = {"SampleGauss3x3", "Laplace", "dFdX", "dFdY"};
                const int i = y * kNbWidth + x;
                for (int h = 0; h < 4; ++h) {
                    // Both the window-based and the GATHER_3X3 results must match the same host
                    // reference.
                    EXPECT_NEAR(seen[h * n + i][c], expected[h], 1e-5)
                        << names[h] << " of the local window at (" << x << ", " << y << ") channel " << c;
                    EXPECT_NEAR(seen[(h + 4) * n + i][c], expected[h], 1e-5)
                        << names[h] << " of GATHER_3X3 at (" << x << ", " << y << ") channel " << c;
                }
            }
}

TEST_F(CommonHelpers, LocalWindowHoldsTheClampedApron)
{
    const std::vector<Float4> image = neighbourhoodImage();
    auto in = upload(device(), image);
    // 25 float4 per pixel: the taps of a 5x5 window in row-major order.
    auto out = upload(device(), std::vector<Float4>(size_t(25 * kNbWidth * kNbHeight)));
    nexo::Kernel* k = helpers().kernel("WideWindow");
    ASSERT_TRUE(k);
    Launch(device(), k).buffer(*in).buffer(*out).run(kNbWidth, kNbHeight, 8, 8);

    const std::vector<Float4> seen = download<Float4>(device(), *out);
    for (int y = 0; y < kNbHeight; ++y)
        for (int x = 0; x < kNbWidth; ++x)
            for (int t = 0; t < 25; ++t) {
                // For example, t = 0 gives offset (-2, -2), t = 12 the centre and t = 24 (2, 2).
                const int dx = t % 5 - 2, dy = t / 5 - 2;
                // Exact equality, since the window holds copied pixels, and clamped copies at the
                // image border.
                EXPECT_EQ(seen[size_t(25 * (y * kNbWidth + x) + t)], clampedPixel(image, x + dx, y + dy))
                    << "pixel (" << x << ", " << y << ") offset (" << dx << ", " << dy << ")";
            }
}

TEST_F(CommonHelpers, BilinearSamplingBlendsClampedNeighbours)
{
    const std::vector<Float4> image = neighbourhoodImage();
    // uv coordinates are normalised, with pixel x's centre at (x + 0.5) / width; the list includes
    // both corners, an exact pixel centre and points outside [0, 1].
    const std::vector<cl_float2> uvs = {{{0.0f, 0.0f}},  {{1.0f, 1.0f}},   {{0.5f, 0.5f}},   {{0.03f, 0.97f}},
                                        {{0.5f / kNbWidth, 0.5f / kNbHeight}}, {{-0.2f, 1.3f}}, {{0.77f, 0.21f}}};
    const int count = int(uvs.size());
    auto in = upload(device(), image);
    auto uv = upload(device(), uvs);
    auto out = upload(device(), std::vector<Float4>(2 * uvs.size()));
    nexo::Kernel* k = helpers().kernel("Bilinear");
    ASSERT_TRUE(k);
    // The same buffer binds as img and as computeImg, so both samplers read identical data.
    Launch(device(), k).buffer(*in).buffer(*in).buffer(*uv).buffer(*out).value(cl_int(count)).run(count, 1, 8, 1);

    const std::vector<Float4> seen = download<Float4>(device(), *out);
    for (int i = 0; i < count; ++i) {
        // Shifting by half a pixel puts pixel centres on integers. For example, u = 0 gives px =
        // -0.5, so x0 = -1 and fx = 0.5, which blends two clamped copies of column 0.
        const double px = double(uvs[i].s[0]) * kNbWidth - 0.5, py = double(uvs[i].s[1]) * kNbHeight - 0.5;
        const int x0 = int(std::floor(px)), y0 = int(std::floor(py));
        const double fx = px - x0, fy = py - y0;
        for (int c = 0; c < 4; ++c) {
            auto p = [&](int dx, int dy) { return double(clampedPixel(image, x0 + dx, y0 + dy)[c]); };
            const double top = p(0, 0) + (p(1, 0) - p(0, 0)) * fx;
            const double bottom = p(0, 1) + (p(1, 1) - p(0, 1)) * fx;
            // Blends horizontally in each of the two rows, then blends the rows vertically.
            const double expected = top + (bottom - top) * fy;
            EXPECT_NEAR(seen[i][c], expected, 1e-5) << "SampleBilinear at uv " << i << " channel " << c;
            EXPECT_NEAR(seen[count + i][c], expected, 1e-5) << "SampleBilinear_ComputeTyped_4 at uv " << i;
        }
    }
}

TEST_F(CommonHelpers, ComputeTypedBuffersHoldPackedRgbOrRgba)
{
    const int n = kLayerWidth * kLayerHeight;
    // Input buffers are packed without padding: three floats per RGB pixel and four per RGBA
    // pixel.
    std::vector<float> rgb, rgba;
    for (int i = 0; i < 3 * n; ++i)
        rgb.push_back(float(i) * 0.5f - 2.0f);
    for (int i = 0; i < 4 * n; ++i)
        rgba.push_back(float(i) * 0.25f + 1.0f);
    auto rgbIn = upload(device(), rgb);
    auto rgbaIn = upload(device(), rgba);
    // Four -9 sentinels follow each output, to catch writes past six pixels.
    auto rgbOut = upload(device(), std::vector<float>(size_t(3 * n) + 4, -9.0f));
    auto rgbaOut = upload(device(), std::vector<float>(size_t(4 * n) + 4, -9.0f));
    nexo::Kernel* k = helpers().kernel("ComputeTyped");
    ASSERT_TRUE(k);
    const cl_int2 size = {{kLayerWidth, kLayerHeight}};
    // The size argument gives the 3x2 extent to the compute-typed accessors, which have no image
    // defines of their own.
    Launch(device(), k).buffer(*rgbIn).buffer(*rgbaIn).buffer(*rgbOut).buffer(*rgbaOut).value(size).run(
        kLayerWidth, kLayerHeight, 8, 8);

    const std::vector<float> seenRgb = download<float>(device(), *rgbOut);
    const std::vector<float> seenRgba = download<float>(device(), *rgbaOut);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) {
            // RGB read into RGBA gains alpha 1; RGBA written as RGB drops alpha.
            EXPECT_EQ(seenRgba[size_t(4 * i + c)], c < 3 ? rgb[size_t(3 * i + c)] : 1.0f) << "pixel " << i;
            if (c < 3) {
                EXPECT_EQ(seenRgb[size_t(3 * i + c)], rgba[size_t(4 * i + c)]) << "pixel " << i;
            }
        }
    EXPECT_EQ(seenRgb[size_t(3 * n)], -9.0f);
    EXPECT_EQ(seenRgba[size_t(4 * n)], -9.0f);
}

TEST_F(CommonHelpers, ConstantsAndSmallMaths)
{
    // Input layout: a at 0, b at 4, a row-major 4x4 matrix at 8, its vector at 24, four cubic
    // points at 28 to 43, three t values at 44, a pixel at 48, and two gammas at 52 and 53.
    std::vector<float> in(54, 0.0f);
    const float a[4] = {1.5f, -2.0f, 0.25f, 100.0f}, b[4] = {2.0f, 0.5f, 4.0f, 100.0f};
    std::copy(a, a + 4, in.begin());
    std::copy(b, b + 4, in.begin() + 4);
    for (int i = 0; i < 16; ++i)
        in[size_t(8 + i)] = float(i % 5) - 1.5f; // matrix rows
    const float v[4] = {0.5f, -1.0f, 2.0f, 3.0f};
    std::copy(v, v + 4, in.begin() + 24);
    const float p[4][4] = {{0.0f, 1.0f, -2.0f, 4.0f}, {1.0f, 3.0f, 0.5f, 4.0f}, {2.0f, -1.0f, 1.5f, 4.0f},
                           {5.0f, 0.0f, 2.0f, 4.0f}};
    for (int k = 0; k < 4; ++k)
        std::copy(p[k], p[k] + 4, in.begin() + 28 + 4 * k);
    const float t[3] = {0.0f, 0.3f, 1.0f};
    std::copy(t, t + 3, in.begin() + 44);
    // The pixel includes a negative value and 20000, beyond the 10000 upper clamp, to test
    // clamping before the power.
    const float pixel[4] = {-3.0f, 20000.0f, 0.5f, 7.0f};
    std::copy(pixel, pixel + 4, in.begin() + 48);
    in[52] = 2.2f;
    in[53] = 0.5f;
    auto input = upload(device(), in);
    auto out = upload(device(), std::vector<float>(40, -1.0f));
    nexo::Kernel* k = helpers().kernel("Maths");
    ASSERT_TRUE(k);
    Launch(device(), k).buffer(*input).buffer(*out).run(1, 1, 1, 1);
    const std::vector<float> seen = download<float>(device(), *out);

    const double pi = 3.14159265358979323846;
    EXPECT_FLOAT_EQ(seen[0], float(pi));
    EXPECT_FLOAT_EQ(seen[1], float(pi / 2));
    EXPECT_FLOAT_EQ(seen[2], float(pi / 4));
    EXPECT_FLOAT_EQ(seen[3], float(pi / 9));
    // RAND_MAX is 32767, matching the 15-bit mask in the random-number test.
    EXPECT_EQ(seen[4], 32767.0f);
    // The luma white point holds the Rec. 709 weights 0.2126, 0.7152 and 0.0722.
    EXPECT_FLOAT_EQ(seen[5], 0.2126f);
    EXPECT_FLOAT_EQ(seen[6], 0.7152f);
    EXPECT_FLOAT_EQ(seen[7], 0.0722f);
    // Mat4n3 holds three float4 rows of 16 bytes each, 48 bytes in all.
    EXPECT_EQ(seen[8], 48.0f);
    EXPECT_FLOAT_EQ(seen[9], a[0] * b[0] + a[1] * b[1] + a[2] * b[2]); // w ignored
    // matrix_mul_vector4 gives each output channel as one matrix row dotted with the vector.
    for (int r = 0; r < 4; ++r) {
        double expected = 0;
        for (int c = 0; c < 4; ++c)
            expected += double(in[size_t(8 + 4 * r + c)]) * v[c];
        EXPECT_NEAR(seen[size_t(10 + r)], expected, 1e-5) << "matrix row " << r;
    }
    for (int s = 0; s < 3; ++s)
        for (int c = 0; c < 4; ++c) {
            const double p0 = p[0][c], p1 = p[1][c], p2 = p[2][c], p3 = p[3][c], x = t[s];
            // Catmull-Rom coefficients: x = 0 leaves p1, and x = 1 sums to p2 because the p0, p1
            // and p3 terms cancel.
            const double ca = 1.5 * (p1 - p2) + 0.5 * (p3 - p0), cb = p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3;
            const double cc = 0.5 * (p2 - p0), cd = p1;
            EXPECT_NEAR(seen[size_t(14 + 4 * s + c)], ((ca * x + cb) * x + cc) * x + cd, 1e-5)
                << "CubicInterp t=" << x << " channel " << c;
        }
    EXPECT_FLOAT_EQ(seen[14 + 1], p[1][1]); // t = 0 gives p1
    EXPECT_FLOAT_EQ(seen[22 + 2], p[2][2]); // t = 1 gives p2
    // Gamma exactly 1: untouched, out-of-range values included.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(seen[size_t(26 + c)], pixel[c]);
    const double gammas[2] = {2.2, 0.5};
    for (int g = 0; g < 2; ++g) {
        for (int c = 0; c < 3; ++c) {
            // RGB is clamped to [0, 10000] and raised to 1/gamma, so -3 becomes 0 and 20000
            // becomes 10000^(1/2.2).
            const double expected = std::pow(std::min(std::max(double(pixel[c]), 0.0), 10000.0), 1.0 / gammas[g]);
            EXPECT_NEAR(seen[size_t(30 + 4 * g + c)], expected, 1e-5 * std::max(1.0, expected))
                << "gamma " << gammas[g] << " channel " << c;
        }
        EXPECT_EQ(seen[size_t(33 + 4 * g)], pixel[3]) << "alpha is kept";
    }
    // With a + b = (3.5, -1.5, 4.25), the dot product with a is 5.25 + 3 + 1.0625 = 9.3125.
    EXPECT_FLOAT_EQ(seen[38], (a[0] + b[0]) * a[0] + (a[1] + b[1]) * a[1] + (a[2] + b[2]) * a[2]);
    // 3 * 10 + 4 from the int2, plus w = 4 from the vec4, gives 38.
    EXPECT_EQ(seen[39], 38.0f);
}

// One step of the generator: a 32-bit unsigned multiply-add that wraps, masked to 31 bits. For
// example, randStep(0) = 12345.
uint32_t randStep(uint32_t s)
{
    return (s * 1103515245u + 12345u) & 0x7fffffffu;
}

TEST_F(CommonHelpers, SeedsAndRandomNumbersFollowTheGenerator)
{
    // 16x4 in 8x4 groups leaves no partial group, so i = x + y * 16 matches the linear index
    // stored in r[0].
    const int width = 16, height = 4; // whole work groups: the global size is the range
    auto out = upload(device(), std::vector<uint32_t>(size_t(6 * width * height), 0));
    nexo::Kernel* k = helpers().kernel("Random");
    ASSERT_TRUE(k);
    Launch(device(), k).buffer(*out).run(width, height, 8, 4);

    const std::vector<uint32_t> seen = download<uint32_t>(device(), *out);
    for (uint32_t i = 0; i < uint32_t(width * height); ++i) {
        const uint32_t* r = &seen[6 * i];
        ASSERT_EQ(r[0], i);
        // The seed of item i is one step from i, then three steps from the state times i. For item
        // 0 every step starts from 0, giving 12345.
        uint32_t s = randStep(i);
        s = randStep(s * i);
        s = randStep(s * i);
        s = randStep(s * i);
        EXPECT_EQ(r[1], s) << "seed of item " << i;
        for (int n = 0; n < 3; ++n) {
            s = randStep(s);
            // Each rand yields the low 15 bits of the next state and keeps the full state in
            // `seed`.
            EXPECT_EQ(r[2 + n], s & 32767u) << "rand " << n << " of item " << i;
        }
        EXPECT_EQ(r[5], s) << "rand advances the seed";
    }
}

TEST_F(CommonHelpers, ArrayArgumentsDeclareAndReadEveryElement)
{
    const int n = kLayerWidth * kLayerHeight;
    // Each layer uses a different format, so the element reads must follow each element's own
    // defines.
    const Format formats[3] = {kFormats[3], kFormats[4], kFormats[10]}; // uint 4, half 1, float 3
    std::vector<std::vector<uint8_t>> raws(3);
    for (int layer = 0; layer < 3; ++layer)
        for (int i = 0; i < n * formats[layer].count; ++i)
            appendComponent(formats[layer], raws[layer],
                            layer == 0 ? float((i * 41 + 7) & 255) : float(i - 3 * layer) * 0.125f);
    auto l0 = upload(device(), raws[0]);
    auto l1 = upload(device(), raws[1]);
    auto l2 = upload(device(), raws[2]);
    // Five planes: three per-element reads, the sum of two typed reads, and the weighted sum.
    auto out = upload(device(), std::vector<Float4>(size_t(5 * n)));
    nexo::Kernel* k = helpers().kernel("ImageArray");
    ASSERT_TRUE(k);
    const float weights[3] = {2.0f, -0.5f, 0.25f};
    // IMAGE_ARRAY expands to three buffer arguments and FLOAT_ARRAY to three float arguments, so
    // they bind as lay0, lay1, lay2, out, then weight0 to weight2.
    Launch(device(), k)
        .buffer(*l0)
        .buffer(*l1)
        .buffer(*l2)
        .buffer(*out)
        .value(weights[0])
        .value(weights[1])
        .value(weights[2])
        .run(kLayerWidth, kLayerHeight, 8, 8);

    const std::vector<Float4> seen = download<Float4>(device(), *out);
    for (int i = 0; i < n; ++i) {
        for (int layer = 0; layer < 3; ++layer) {
            const Float4 expected = expectedRead(formats[layer], raws[layer], i);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(seen[size_t(layer * n + i)][c], expected[c], 1e-6f) << "element " << layer << " pixel " << i;
        }
        const Float4 e0 = expectedRead(formats[0], raws[0], i);
        const Float4 e1 = expectedRead(formats[1], raws[1], i), e2 = expectedRead(formats[2], raws[2], i);
        for (int c = 0; c < 4; ++c) {
            // Plane 3 adds element 1, read through ReadImageArrayTyped, to element 2, read through
            // IMAGE_ARRAY_ELEMENT, so both ways of naming an element are checked.
            EXPECT_NEAR(seen[size_t(3 * n + i)][c], e1[c] + e2[c], 1e-6f) << "typed element reads, pixel " << i;
            EXPECT_NEAR(seen[size_t(4 * n + i)][c], weights[0] * e0[c] + weights[1] * e1[c] + weights[2] * e2[c],
                        1e-5f)
                << "FLOAT_ARRAY weights, pixel " << i;
        }
    }
}

TEST_F(CommonHelpers, RepeatExpandsZeroToSixTimes)
{
    auto out = upload(device(), std::vector<cl_int>(9, -1));
    nexo::Kernel* k = helpers().kernel("Repeat");
    ASSERT_TRUE(k);
    Launch(device(), k).buffer(*out).run(1, 1, 1, 1);
    const std::vector<cl_int> seen = download<cl_int>(device(), *out);
    // REPEAT(N, ADD_BIT) sets bits 0 to N-1, so N = 3 gives 7 and N = 0 must expand to nothing and
    // leave 0.
    for (int count = 0; count <= 6; ++count)
        EXPECT_EQ(seen[size_t(count)], (1 << count) - 1) << "REPEAT(" << count << ", ...)";
    EXPECT_EQ(seen[7], 1234);
    // CONCAT forms LAYER_COUNT, and EXPAND rescans it to the -D value 3.
    EXPECT_EQ(seen[8], 3);
}

// The parameter is the suffix choosing Rect_int4 or Rect_uint4, so the rectangle macro is tried
// with signed and unsigned vectors.
class CommonRect : public CommonKernels, public ::testing::WithParamInterface<const char*> {};

TEST_P(CommonRect, ReturnsOutsideTheInclusiveRectangle)
{
    const int width = 6, height = 5;
    auto out = upload(device(), std::vector<cl_int>(size_t(width * height) + 4, 0));
    nexo::Kernel* k = helpers().kernel(std::string("Rect_") + GetParam());
    ASSERT_TRUE(k);
    // The expectation below treats the four values as x from 1 to 3 and y from 2 to 2, both ends
    // included.
    const cl_int4 rect = {{1, 2, 3, 2}};
    Launch(device(), k).buffer(*out).value(rect).run(width, height, 8, 8);

    const std::vector<cl_int> seen = download<cl_int>(device(), *out);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool inside = x >= 1 && x <= 3 && y == 2;
            // Every in-range item first writes 1; only those inside the rectangle go on to
            // overwrite it with 2.
            EXPECT_EQ(seen[size_t(y * width + x)], inside ? 2 : 1) << "at (" << x << ", " << y << ")";
        }
    for (int i = width * height; i < width * height + 4; ++i)
        EXPECT_EQ(seen[size_t(i)], 0) << "work item past the range wrote";
}

INSTANTIATE_TEST_SUITE_P(RectTypes, CommonRect, ::testing::Values("int4", "uint4"));

// ---------------------------------------------------------------------------
// One-dimensional passes and reduction settings
// ---------------------------------------------------------------------------

TEST_F(CommonPrograms, OneDimensionalCoordinatesSplitTheLinearId)
{
    auto grid = upload(device(), std::vector<float>(kPixels));
    auto out = upload(device(), std::vector<cl_int2>(size_t(kPixels) + 1, cl_int2{{-1, -1}}));
    nexo::Kernel* k = oneDimensional().kernel("Coords");
    ASSERT_TRUE(k);
    // Item i must land at (i % 5, i / 5); for example, item 7 maps to (2, 1).
    Launch(device(), k).buffer(*grid).buffer(*out).run(kPixels, 1, 8, 1); // 16 work items for 15 pixels

    const std::vector<cl_int2> seen = download<cl_int2>(device(), *out);
    for (int i = 0; i < kPixels; ++i) {
        EXPECT_EQ(seen[size_t(i)].s[0], i % kWidth) << "item " << i;
        EXPECT_EQ(seen[size_t(i)].s[1], i / kWidth) << "item " << i;
    }
    // Every slot starts at {-1, -1}; the extra one past the image must keep it.
    EXPECT_EQ(seen[size_t(kPixels)].s[0], -1) << "the item past the image returned";
}

struct ReduceCase {
    // Name that byName maps to a program.
    const char* program;
    // Expected REDUCE_START_VALUE, REDUCE_OP(3, -5) and REDUCE_OPERATION code for that program.
    float start, result, operation;
};

void PrintTo(const ReduceCase& c, std::ostream* os)
{
    *os << c.program;
}

class CommonReduce : public CommonKernels, public ::testing::WithParamInterface<ReduceCase> {};

TEST_P(CommonReduce, StartValueAndOperationFollowTheDefine)
{
    const ReduceCase& c = GetParam();
    auto out = upload(device(), std::vector<float>(4, 0.0f));
    nexo::Kernel* k = byName(c.program).kernel("ReduceConstants");
    ASSERT_TRUE(k);
    // a = 3 and b = -5 give different results for sum, max and min: -2, 3 and -5.
    Launch(device(), k).buffer(*out).value(3.0f).value(-5.0f).run(1, 1, 1, 1);
    const std::vector<float> seen = download<float>(device(), *out);
    EXPECT_EQ(seen[0], c.start);
    EXPECT_EQ(seen[1], c.result);
    EXPECT_EQ(seen[2], c.operation);
    // Work-group size is 256 in all three programs.
    EXPECT_EQ(seen[3], 256.0f);
}

// Without a define the operation is code 0, a sum starting from 0; MAX is code 1 starting from
// -FLT_MAX; MIN is code 2 starting from FLT_MAX.
INSTANTIATE_TEST_SUITE_P(Operations, CommonReduce,
                         ::testing::Values(ReduceCase{"helpers", 0.0f, -2.0f, 0.0f},
                                           ReduceCase{"coords1d", -std::numeric_limits<float>::max(), 3.0f, 1.0f},
                                           ReduceCase{"pixels", std::numeric_limits<float>::max(), -5.0f, 2.0f}),
                         [](const ::testing::TestParamInfo<ReduceCase>& info) {
                             return std::string(info.param.program);
                         });

TEST_F(CommonPrograms, MinMaxReductionCompilesWithoutAStartValue)
{
    auto out = upload(device(), std::vector<float>(3, -1.0f));
    nexo::Kernel* k = minMax().kernel("MinMaxSettings");
    ASSERT_TRUE(k);
    Launch(device(), k).buffer(*out).run(1, 1, 1, 1);
    // Operation code 3, work-group size 256, and 0 because REDUCE_START_VALUE is undefined under
    // MINMAX.
    EXPECT_EQ(download<float>(device(), *out), (std::vector<float>{3.0f, 256.0f, 0.0f}));
}

TEST_F(CommonPrograms, UnknownReductionStopsCompilation)
{
    // A private cache, so the failed build is attempted (and logged) here.
    device_test::TempDir cache;
    ASSERT_FALSE(cache.path().empty());
    // The cache directory is switched before the Program is created.
    nexo::setKernelCacheDir(cache.path().c_str());
    Program broken(device(), "common_kernels_test_bad_reduce", {kernel_test::commonLibrary(), kMinMaxKernel},
                   engineOptions(true, " -D REDUCE_OPERATION=7"));
    ::testing::internal::CaptureStdout();
    // Capture surrounds only the lookup, so the log holds what the failed build printed; the
    // lookup returns null when the build fails.
    nexo::Kernel* k = broken.kernel("MinMaxSettings");
    const std::string log = ::testing::internal::GetCapturedStdout();
    // The shared cache directory is restored before any check, so later tests use it even if the
    // checks below fail.
    nexo::setKernelCacheDir(KELVIO_TEST_CACHE);
    EXPECT_EQ(k, nullptr);
    EXPECT_NE(log.find("Reduce operation not implemented"), std::string::npos) << log;
}

} // namespace
