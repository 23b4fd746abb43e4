// Common kernel library shared by every program: pixel access by component
// type and count, coordinates and small helpers.
//
// For every image argument X the engine defines X_COMP_TYPE (none, uint,
// half, float or sampler), X_COMP_NUM (1 to 4, or none) and X_Res (an int2
// with width and height). Kernels declare image arguments with
// srcBufferType(X) / dstBufferType(X) and touch pixels only through
// ReadPixel / ReadPixelTyped / WritePixel / WritePixelTyped, which dispatch on
// those defines to the functions below named <Access>_<type>_<count>.
//
// Fused programs rely on the dispatch being done by token pasting: when the
// engine inlines a producer filter for input X it leaves X_COMP_TYPE and
// X_COMP_NUM undefined, defines X_Res as 0 and defines the function-like
// macros ReadPixel_X_COMP_TYPE_X_COMP_NUM(buffer, bufferSize, x, y) and
// ReadPixelTyped_X_COMP_TYPE_X_COMP_NUM(...); every read of X then becomes a
// call of the producer at the same pixel.

// ---------------------------------------------------------------------------
// Preprocessor helpers
// ---------------------------------------------------------------------------

#define EXPAND(x) x
#define KEL_CONCAT_TOKENS(a, b) a##b
// Pastes a and b after expanding both.
#define CONCAT(a, b) KEL_CONCAT_TOKENS(a, b)
#define KEL_PASTE4_TOKENS(a, b, c, d) a##b##c##d
// Pastes four pieces after expanding each of them once.
#define KEL_PASTE4(a, b, c, d) KEL_PASTE4_TOKENS(a, b, c, d)

// KEL_REPEAT_N(M, a) expands M(a, 0) ... M(a, N-1).
#define KEL_REPEAT_0(M, a)
#define KEL_REPEAT_1(M, a) M(a, 0)
#define KEL_REPEAT_2(M, a) KEL_REPEAT_1(M, a) M(a, 1)
#define KEL_REPEAT_3(M, a) KEL_REPEAT_2(M, a) M(a, 2)
#define KEL_REPEAT_4(M, a) KEL_REPEAT_3(M, a) M(a, 3)
#define KEL_REPEAT_5(M, a) KEL_REPEAT_4(M, a) M(a, 4)
#define KEL_REPEAT_6(M, a) KEL_REPEAT_5(M, a) M(a, 5)
#define KEL_APPLY_INDEX(X, k) X(k)
// REPEAT(N, X) expands X(0) X(1) ... X(N-1); N (0 to 6) may be a macro.
#define REPEAT(N, X) CONCAT(KEL_REPEAT_, N)(KEL_APPLY_INDEX, X)

// ---------------------------------------------------------------------------
// Compute type
// ---------------------------------------------------------------------------

#if defined(FP16_DISABLED) && (FP16_DISABLED + 0)
// No 16-bit arithmetic on this device: half is storage only (vload_half /
// vstore_half) and everything computes in float.
#define KEL_FP16_ENABLED 0
#undef COMPUTE_TYPE
#define COMPUTE_TYPE float
#else
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
#define KEL_FP16_ENABLED 1
#ifndef COMPUTE_TYPE
#define COMPUTE_TYPE float
#endif
#endif

#define KEL_TYPE_ID_half 2
#define KEL_TYPE_ID_float 3
#if CONCAT(KEL_TYPE_ID_, COMPUTE_TYPE) == KEL_TYPE_ID_half
#define KEL_COMPUTE_IS_HALF 1
// The native variant has no half overload.
#define native_powr powr
#else
#define KEL_COMPUTE_IS_HALF 0
#endif

typedef COMPUTE_TYPE real;
typedef CONCAT(COMPUTE_TYPE, 2) vec2;
typedef CONCAT(COMPUTE_TYPE, 3) vec3;
typedef CONCAT(COMPUTE_TYPE, 4) vec4;
typedef CONCAT(COMPUTE_TYPE, 8) vec8;
typedef CONCAT(COMPUTE_TYPE, 16) vec16;

#define convert_real CONCAT(convert_, COMPUTE_TYPE)
#define convert_vec2 CONCAT(convert_, CONCAT(COMPUTE_TYPE, 2))
#define convert_vec3 CONCAT(convert_, CONCAT(COMPUTE_TYPE, 3))
#define convert_vec4 CONCAT(convert_, CONCAT(COMPUTE_TYPE, 4))
#define convert_vec8 CONCAT(convert_, CONCAT(COMPUTE_TYPE, 8))
#define convert_vec16 CONCAT(convert_, CONCAT(COMPUTE_TYPE, 16))

#define make_vec2(x, y) ((vec2)((real)(x), (real)(y)))
#define make_vec3(x, y, z) ((vec3)((real)(x), (real)(y), (real)(z)))
#define make_vec4(x, y, z, w) ((vec4)((real)(x), (real)(y), (real)(z), (real)(w)))
#define make_float2(x, y) ((float2)((x), (y)))
#define make_float3(x, y, z) ((float3)((x), (y), (z)))
#define make_float4(x, y, z, w) ((float4)((x), (y), (z), (w)))
#define make_int2(x, y) ((int2)((x), (y)))
#define make_int3(x, y, z) ((int3)((x), (y), (z)))
#define make_int4(x, y, z, w) ((int4)((x), (y), (z), (w)))

// ---------------------------------------------------------------------------
// Buffer types: src_<type>_<count> for reading, dst_<type>_<count> for writing
// ---------------------------------------------------------------------------

#define src_none_none int
#define dst_none_none int

#define src_uint_1 __global const uchar*
#define src_uint_2 __global const uchar2*
#define src_uint_3 __global const uchar* // three bytes per pixel
#define src_uint_4 __global const uchar4*
#define dst_uint_1 __global uchar*
#define dst_uint_2 __global uchar2*
#define dst_uint_3 __global uchar*
#define dst_uint_4 __global uchar4*

#if KEL_FP16_ENABLED
#define src_half_2 __global const half2*
#define src_half_4 __global const half4*
#else
#define src_half_2 __global const half*
#define src_half_4 __global const half*
#endif
#define src_half_1 __global const half*
#define src_half_3 __global const half* // three halves per pixel
#define dst_half_1 __global half*
#define dst_half_2 __global half*
#define dst_half_3 __global half*
#define dst_half_4 __global half*

#define src_float_1 __global const float*
#define src_float_2 __global const float2*
#define src_float_3 __global const float* // three floats per pixel
#define src_float_4 __global const float4*
#define dst_float_1 __global float*
#define dst_float_2 __global float2*
#define dst_float_3 __global float*
#define dst_float_4 __global float4*

#define src_sampler_4 __read_only image2d_t
#define dst_sampler_4 __write_only image2d_t

// Buffers in the compute type (intermediate results of multi-pass filters).
#define src_real_1 __global const real*
#define src_vec_2 __global const vec2*
#define src_vec_3 __global const real* // three values per pixel
#define src_vec_4 __global const vec4*
#define dst_real_1 __global real*
#define dst_vec_2 __global vec2*
#define dst_vec_3 __global real*
#define dst_vec_4 __global vec4*
#define srcComputeType3 src_vec_3
#define srcComputeType4 src_vec_4
#define dstComputeType3 dst_vec_3
#define dstComputeType4 dst_vec_4

// The access function (or buffer type) of X: prefix, X_COMP_TYPE, "_",
// X_COMP_NUM. Left undefined, X_COMP_TYPE and X_COMP_NUM stay literal tokens,
// which is what the fused programs' overrides are named after.
#define KEL_ACCESSOR(prefix, X) KEL_PASTE4(prefix, X##_COMP_TYPE, _, X##_COMP_NUM)
#define KEL_BUFFER_SIZE(X) X##_Res

// The outer macros take X without pasting, so X may itself be a macro such as
// CONCAT(input, 2); the inner ones paste the expanded name.
#define srcBufferType(X) KEL_DECLARE(src_, X)
#define dstBufferType(X) KEL_DECLARE(dst_, X)
#define KEL_DECLARE(prefix, X) KEL_ACCESSOR(prefix, X) X

#define type_none 0
#define type_uint 1
#define type_half 2
#define type_float 3
#define type_sampler 4
#define KEL_TYPE_CODE(X) KEL_TYPE_CODE_OF(X)
#define KEL_TYPE_CODE_OF(X) CONCAT(type_, X##_COMP_TYPE)
// Usable in code and in #if.
#define IS_EMPTY_BUFFER(X) (KEL_TYPE_CODE(X) == type_none)
#define IS_UINT_BUFFER(X) (KEL_TYPE_CODE(X) == type_uint)
#define IS_HALF_BUFFER(X) (KEL_TYPE_CODE(X) == type_half)
#define IS_FLOAT_BUFFER(X) (KEL_TYPE_CODE(X) == type_float)

// ---------------------------------------------------------------------------
// Pixel access
// ---------------------------------------------------------------------------

#define GET_BUFFER_SIZE(X) KEL_BUFFER_SIZE(X)

#define ReadPixel(X, x, y) KEL_READ(ReadPixel_, X, x, y)
#define ReadPixelTyped(X, x, y) KEL_READ(ReadPixelTyped_, X, x, y)
#define WritePixel(X, x, y, value) KEL_WRITE(WritePixel_, X, x, y, value)
#define WritePixelTyped(X, x, y, value) KEL_WRITE(WritePixelTyped_, X, x, y, value)
#define KEL_READ(prefix, X, x, y) KEL_ACCESSOR(prefix, X)(X, X##_Res, x, y)
#define KEL_WRITE(prefix, X, x, y, value) KEL_ACCESSOR(prefix, X)(X, X##_Res, x, y, value)

// (x, y) clamped into an image of the given size. The cast keeps this valid
// for fused inputs, whose size is the scalar 0; they read pixel (0, 0).
int2 KelClampCoord(int2 size, int x, int y)
{
    return (int2)(max(min(x, size.x - 1), 0), max(min(y, size.y - 1), 0));
}
#define ReadPixelTypedClamped(X, x, y) \
    KEL_READ_AT(X, KelClampCoord((int2)(GET_BUFFER_SIZE(X)), (x), (y)))
#define KEL_READ_AT(X, c) ReadPixelTyped(X, (c).x, (c).y)

int KelIndex(int2 size, int x, int y)
{
    return x + y * size.x;
}

// NaN and infinity share the all-ones exponent. The test works on the bits:
// -cl-fast-relaxed-math implies finite-math-only, under which a compiler may
// fold isnan/isfinite to constants.
#define KEL_NOT_FINITE(bits) (((bits) & 0x7f800000u) == 0x7f800000u)
float KelFinite1(float v)
{
    return KEL_NOT_FINITE(as_uint(v)) ? 0.0f : v;
}
// A vector pixel with any bad component reads as zero in every component.
// Branch-free: a mask of all ones, or of zeros when any component is bad, so
// the compiler keeps the reads vectorised across work items.
#define KEL_DEFINE_FINITE(N)                                                                   \
    float##N KelFinite##N(float##N v)                                                          \
    {                                                                                          \
        uint##N bits = as_uint##N(v);                                                          \
        int##N bad = KEL_NOT_FINITE(bits);                                                     \
        uint keep = ~(uint)(KEL_ANY##N(bad));                                                  \
        return as_float##N(bits & (uint##N)(keep));                                            \
    }
#define KEL_ANY2(b) ((b).x | (b).y)
#define KEL_ANY3(b) ((b).x | (b).y | (b).z)
#define KEL_ANY4(b) KEL_ANY2((b).xy | (b).zw)
KEL_DEFINE_FINITE(2)
KEL_DEFINE_FINITE(3)
KEL_DEFINE_FINITE(4)

// Stored components to RGBA: gray -> (g, g, g, 1), gray + alpha ->
// (g, g, g, a), RGB -> (r, g, b, 1).
float4 KelExpand1(float g)
{
    return (float4)(g, g, g, 1.0f);
}
float4 KelExpand2(float2 ga)
{
    return (float4)(ga.x, ga.x, ga.x, ga.y);
}
float4 KelExpand3(float3 rgb)
{
    return (float4)(rgb, 1.0f);
}

// RGBA to stored components: (r + g + b) / 3 for gray targets.
float KelGray1(float4 c)
{
    return (c.x + c.y + c.z) / 3.0f;
}
float2 KelGray2(float4 c)
{
    return (float2)(KelGray1(c), c.w);
}

// Unsigned normalised 8-bit: clamp to [0, 1], scale by 255, round to nearest
// even.
uchar KelToUnorm1(float v)
{
    return convert_uchar_sat_rte(clamp(v, 0.0f, 1.0f) * 255.0f);
}
#define KEL_DEFINE_TO_UNORM(N)                                                                 \
    uchar##N KelToUnorm##N(float##N v)                                                         \
    {                                                                                          \
        return convert_uchar##N##_sat_rte(clamp(v, 0.0f, 1.0f) * 255.0f);                      \
    }
KEL_DEFINE_TO_UNORM(2)
KEL_DEFINE_TO_UNORM(3)
KEL_DEFINE_TO_UNORM(4)

// Absent buffer: reads its int value in every channel, ignores writes.
float4 ReadPixel_none_none(int buffer, int2 size, int x, int y)
{
    (void)size, (void)x, (void)y;
    return (float4)((float)buffer);
}
void WritePixel_none_none(int buffer, int2 size, int x, int y, float4 value)
{
    (void)buffer, (void)size, (void)x, (void)y, (void)value;
}

float4 ReadPixel_uint_1(src_uint_1 buffer, int2 size, int x, int y)
{
    return KelExpand1(convert_float(buffer[KelIndex(size, x, y)]) / 255.0f);
}
float4 ReadPixel_uint_2(src_uint_2 buffer, int2 size, int x, int y)
{
    return KelExpand2(convert_float2(buffer[KelIndex(size, x, y)]) / 255.0f);
}
float4 ReadPixel_uint_3(src_uint_3 buffer, int2 size, int x, int y)
{
    return KelExpand3(convert_float3(vload3(KelIndex(size, x, y), buffer)) / 255.0f);
}
float4 ReadPixel_uint_4(src_uint_4 buffer, int2 size, int x, int y)
{
    return convert_float4(buffer[KelIndex(size, x, y)]) / 255.0f;
}
void WritePixel_uint_1(dst_uint_1 buffer, int2 size, int x, int y, float4 value)
{
    buffer[KelIndex(size, x, y)] = KelToUnorm1(KelGray1(value));
}
void WritePixel_uint_2(dst_uint_2 buffer, int2 size, int x, int y, float4 value)
{
    buffer[KelIndex(size, x, y)] = KelToUnorm2(KelGray2(value));
}
void WritePixel_uint_3(dst_uint_3 buffer, int2 size, int x, int y, float4 value)
{
    vstore3(KelToUnorm3(value.xyz), KelIndex(size, x, y), buffer);
}
void WritePixel_uint_4(dst_uint_4 buffer, int2 size, int x, int y, float4 value)
{
    buffer[KelIndex(size, x, y)] = KelToUnorm4(value);
}

// Half buffers go through vload_half / vstore_half, which need no 16-bit
// arithmetic; the vector source types are read through the same layout.
float4 ReadPixel_half_1(src_half_1 buffer, int2 size, int x, int y)
{
    return KelExpand1(KelFinite1(vload_half(KelIndex(size, x, y), buffer)));
}
float4 ReadPixel_half_2(src_half_2 buffer, int2 size, int x, int y)
{
    return KelExpand2(KelFinite2(vload_half2(KelIndex(size, x, y), (__global const half*)buffer)));
}
float4 ReadPixel_half_3(src_half_3 buffer, int2 size, int x, int y)
{
    return KelExpand3(KelFinite3(vload_half3(KelIndex(size, x, y), buffer)));
}
float4 ReadPixel_half_4(src_half_4 buffer, int2 size, int x, int y)
{
    return KelFinite4(vload_half4(KelIndex(size, x, y), (__global const half*)buffer));
}
void WritePixel_half_1(dst_half_1 buffer, int2 size, int x, int y, float4 value)
{
    vstore_half_rte(KelGray1(value), KelIndex(size, x, y), buffer);
}
void WritePixel_half_2(dst_half_2 buffer, int2 size, int x, int y, float4 value)
{
    vstore_half2_rte(KelGray2(value), KelIndex(size, x, y), buffer);
}
void WritePixel_half_3(dst_half_3 buffer, int2 size, int x, int y, float4 value)
{
    vstore_half3_rte(value.xyz, KelIndex(size, x, y), buffer);
}
void WritePixel_half_4(dst_half_4 buffer, int2 size, int x, int y, float4 value)
{
    vstore_half4_rte(value, KelIndex(size, x, y), buffer);
}

float4 ReadPixel_float_1(src_float_1 buffer, int2 size, int x, int y)
{
    return KelExpand1(KelFinite1(buffer[KelIndex(size, x, y)]));
}
float4 ReadPixel_float_2(src_float_2 buffer, int2 size, int x, int y)
{
    return KelExpand2(KelFinite2(buffer[KelIndex(size, x, y)]));
}
float4 ReadPixel_float_3(src_float_3 buffer, int2 size, int x, int y)
{
    return KelExpand3(KelFinite3(vload3(KelIndex(size, x, y), buffer)));
}
float4 ReadPixel_float_4(src_float_4 buffer, int2 size, int x, int y)
{
    return KelFinite4(buffer[KelIndex(size, x, y)]);
}
void WritePixel_float_1(dst_float_1 buffer, int2 size, int x, int y, float4 value)
{
    buffer[KelIndex(size, x, y)] = KelGray1(value);
}
void WritePixel_float_2(dst_float_2 buffer, int2 size, int x, int y, float4 value)
{
    buffer[KelIndex(size, x, y)] = KelGray2(value);
}
void WritePixel_float_3(dst_float_3 buffer, int2 size, int x, int y, float4 value)
{
    vstore3(value.xyz, KelIndex(size, x, y), buffer);
}
void WritePixel_float_4(dst_float_4 buffer, int2 size, int x, int y, float4 value)
{
    buffer[KelIndex(size, x, y)] = value;
}

// Image objects: unnormalised coordinates, clamp addressing, nearest
// filtering. 8-bit unsigned integer images hold unorm values and go through
// the integer read and write functions, where the float ones are undefined.
__constant sampler_t kelPixelSampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;
float4 ReadPixel_sampler_4(src_sampler_4 buffer, int2 size, int x, int y)
{
    (void)size;
    if (get_image_channel_data_type(buffer) == CLK_UNSIGNED_INT8)
        return convert_float4(read_imageui(buffer, kelPixelSampler, (int2)(x, y))) / 255.0f;
    return read_imagef(buffer, kelPixelSampler, (int2)(x, y));
}
void WritePixel_sampler_4(dst_sampler_4 buffer, int2 size, int x, int y, float4 value)
{
    (void)size;
    if (get_image_channel_data_type(buffer) == CLK_UNSIGNED_INT8)
        write_imageui(buffer, (int2)(x, y), convert_uint4(KelToUnorm4(value)));
    else
        write_imagef(buffer, (int2)(x, y), value);
}

// The same access in the compute type.
#define KEL_DEFINE_TYPED_ACCESS(T, N)                                                          \
    vec4 ReadPixelTyped_##T##_##N(src_##T##_##N buffer, int2 size, int x, int y)               \
    {                                                                                          \
        return convert_vec4(ReadPixel_##T##_##N(buffer, size, x, y));                          \
    }                                                                                          \
    void WritePixelTyped_##T##_##N(dst_##T##_##N buffer, int2 size, int x, int y, vec4 value)  \
    {                                                                                          \
        WritePixel_##T##_##N(buffer, size, x, y, convert_float4(value));                       \
    }
KEL_DEFINE_TYPED_ACCESS(none, none)
KEL_DEFINE_TYPED_ACCESS(uint, 1)
KEL_DEFINE_TYPED_ACCESS(uint, 2)
KEL_DEFINE_TYPED_ACCESS(uint, 3)
KEL_DEFINE_TYPED_ACCESS(uint, 4)
KEL_DEFINE_TYPED_ACCESS(half, 1)
KEL_DEFINE_TYPED_ACCESS(half, 2)
KEL_DEFINE_TYPED_ACCESS(half, 3)
KEL_DEFINE_TYPED_ACCESS(half, 4)
KEL_DEFINE_TYPED_ACCESS(float, 1)
KEL_DEFINE_TYPED_ACCESS(float, 2)
KEL_DEFINE_TYPED_ACCESS(float, 3)
KEL_DEFINE_TYPED_ACCESS(float, 4)
KEL_DEFINE_TYPED_ACCESS(sampler, 4)

// Compute-type buffers: RGBA, or RGB packed three values per pixel (alpha 1).
vec4 ReadPixel_ComputeTyped_4(srcComputeType4 buffer, int2 size, int x, int y)
{
    return buffer[KelIndex(size, x, y)];
}
vec4 ReadPixel_ComputeTyped_3(srcComputeType3 buffer, int2 size, int x, int y)
{
    return (vec4)(vload3(KelIndex(size, x, y), buffer), (real)1);
}
void WritePixel_ComputeTyped_4(dstComputeType4 buffer, int2 size, int x, int y, vec4 value)
{
    buffer[KelIndex(size, x, y)] = value;
}
void WritePixel_ComputeTyped_3(dstComputeType3 buffer, int2 size, int x, int y, vec4 value)
{
    vstore3(value.xyz, KelIndex(size, x, y), buffer);
}

// ---------------------------------------------------------------------------
// Array arguments: IMAGE_ARRAY(X, count) declares the image arguments X0 ...
// X(count-1) and FLOAT_ARRAY(X, count) the float arguments X0 ... X(count-1)
// (count 1 to 6, may be a macro; 0 declares nothing, so a kernel that may get
// no elements must leave out the separating comma itself). Element k is
// CONCAT(X, k).
// ---------------------------------------------------------------------------

#define KEL_ARRAY_SEPARATOR_0
#define KEL_ARRAY_SEPARATOR_1 ,
#define KEL_ARRAY_SEPARATOR_2 ,
#define KEL_ARRAY_SEPARATOR_3 ,
#define KEL_ARRAY_SEPARATOR_4 ,
#define KEL_ARRAY_SEPARATOR_5 ,
#define KEL_IMAGE_ARRAY_ITEM(X, k) KEL_ARRAY_SEPARATOR_##k srcBufferType(X##k)
#define IMAGE_ARRAY(X, count) CONCAT(KEL_REPEAT_, count)(KEL_IMAGE_ARRAY_ITEM, X)
#define KEL_FLOAT_ARRAY_ITEM(X, k) KEL_ARRAY_SEPARATOR_##k float X##k
#define FLOAT_ARRAY(X, count) CONCAT(KEL_REPEAT_, count)(KEL_FLOAT_ARRAY_ITEM, X)
#define IMAGE_ARRAY_ELEMENT(X, k) CONCAT(X, k)
#define ReadImageArray(X, k, x, y) ReadPixel(CONCAT(X, k), x, y)
#define ReadImageArrayTyped(X, k, x, y) ReadPixelTyped(CONCAT(X, k), x, y)

// ---------------------------------------------------------------------------
// Coordinates
// ---------------------------------------------------------------------------

// The work item's pixel: global ids 0 and 1, or with GROUP_DIM_1D the linear
// global id 0 split by the width.
int2 KelGlobalCoord(int2 size)
{
#ifdef GROUP_DIM_1D
    const int id = (int)get_global_id(0);
    const int width = max(size.x, 1);
    return (int2)(id % width, id / width);
#else
    (void)size;
    return (int2)((int)get_global_id(0), (int)get_global_id(1));
#endif
}

// Assign the coordinate to an int2 the kernel has declared (fused programs
// rewrite GET_COORD_OR_RETURN into such an assignment):
//     int2 coord;
//     GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
#define GET_COORD(coord, size) ((coord) = KelGlobalCoord(size))
#define RETURN_IF_EXCEEDS_LIMITS(coord, size)                                                  \
    do {                                                                                       \
        if ((coord).x >= (size).x || (coord).y >= (size).y)                                    \
            return;                                                                            \
    } while (0)
#define GET_COORD_OR_RETURN(coord, size)                                                       \
    do {                                                                                       \
        GET_COORD(coord, size);                                                                \
        RETURN_IF_EXCEEDS_LIMITS(coord, size);                                                 \
    } while (0)
// rect = (x0, y0, x1, y1) with inclusive corners, int4 or uint4.
#define RETURN_IF_OUTSIDE_RECT(coord, rect)                                                    \
    do {                                                                                       \
        const int4 kelRect = convert_int4(rect);                                               \
        if ((coord).x < kelRect.x || (coord).y < kelRect.y || (coord).x > kelRect.z ||         \
            (coord).y > kelRect.w)                                                             \
            return;                                                                            \
    } while (0)

// ---------------------------------------------------------------------------
// Constants and small maths
// ---------------------------------------------------------------------------

// Luminance weights: L(c) = dot(c.xyz, LUMAWHITEPOINT).
#define LUMAWHITEPOINT ((vec3)((real)0.2126f, (real)0.7152f, (real)0.0722f))

// Single precision, so kernels do not fall into double arithmetic.
#undef M_PI
#undef M_PI_2
#undef M_PI_4
#define M_PI 3.14159265358979323846f
#define M_PI_2 (M_PI / 2.0f)
#define M_PI_4 (M_PI / 4.0f)
#define M_PI_9 (M_PI / 9.0f)

typedef struct Mat4n3 {
    float4 row0;
    float4 row1;
    float4 row2;
} Mat4n3;

#define dot3F4(a, b) dot((a).xyz, (b).xyz)

vec4 matrix_mul_vector4(vec16 m, vec4 v)
{
    return (vec4)(dot(m.s0123, v), dot(m.s4567, v), dot(m.s89ab, v), dot(m.scdef, v));
}

// Catmull-Rom style cubic through p1 (t = 0) and p2 (t = 1).
vec4 CubicInterp(vec4 p0, vec4 p1, vec4 p2, vec4 p3, real t)
{
    const vec4 a = (real)1.5 * (p1 - p2) + (real)0.5 * (p3 - p0);
    const vec4 b = p0 - (real)2.5 * p1 + (real)2 * p2 - (real)0.5 * p3;
    const vec4 c = (real)0.5 * (p2 - p0);
    return ((a * t + b) * t + c) * t + p1;
}

// RGB clamped to [0, 10000] and raised to 1 / gamma; gamma exactly 1 leaves
// the pixel untouched. Alpha is kept.
vec4 ApplyGammaCorrection(real gamma, vec4 pixel)
{
    if (gamma == (real)1)
        return pixel;
    const vec3 rgb = clamp(pixel.xyz, (real)0, (real)10000);
    // x^(1/gamma) as exp2(log2(x) / gamma): the same for x >= 0 (0 gives 0) and
    // several times faster than powr on some devices.
    return (vec4)(exp2(log2(rgb) / gamma), pixel.w);
}

// ---------------------------------------------------------------------------
// Random numbers: a linear congruential generator per work item
// ---------------------------------------------------------------------------

#define RAND_MAX 32767

uint KelRandStep(uint s)
{
    return (s * 1103515245u + 12345u) & 0x7fffffffu;
}

// Seed of linear global index i: four generator steps from i, multiplied by
// i between the steps. Depends only on the work item, so patterns repeat
// from one execution to the next.
uint KelSeed(uint i)
{
    uint s = KelRandStep(i);
    s = KelRandStep(s * i);
    s = KelRandStep(s * i);
    return KelRandStep(s * i);
}
uint getSeed(void)
{
    return KelSeed((uint)(get_global_id(0) + get_global_id(1) * get_global_size(0)));
}

// Advances the seed (a uint variable) and returns a value in [0, RAND_MAX].
int KelRand(uint* seed)
{
    *seed = KelRandStep(*seed);
    return (int)(*seed & RAND_MAX);
}
#define rand(seed) KelRand(&(seed))

// ---------------------------------------------------------------------------
// Neighbourhoods
// ---------------------------------------------------------------------------

#ifndef BLOCK_SIZE
#define BLOCK_SIZE 8
#endif

// Local window of a work group: its BLOCK_SIZE x BLOCK_SIZE block widened by
// halfWindow on every side.
#define LOCAL_WINDOW_WIDTH(halfWindow) (BLOCK_SIZE + 2 * (halfWindow))
#define LOCAL_WINDOW_AREA(halfWindow) (LOCAL_WINDOW_WIDTH(halfWindow) * LOCAL_WINDOW_WIDTH(halfWindow))
// The window entry of image pixel (px, py), which must lie in the window.
#define LOCAL_PIXEL(window, halfWindow, localStart, px, py)                                    \
    (window)[((py) - (localStart).y) * LOCAL_WINDOW_WIDTH(halfWindow) + (px) - (localStart).x]

// Declares `__local vec4 window[]` and `const int2 localStart` (the image
// pixel of the window's first entry) and has the work group load the window
// from image `source` of the given size, coordinates clamped into the image,
// then waits at a local barrier. Use it at the kernel's top level, before any
// work item returns, with a compile-time halfWindow and a 2D work group of at
// most BLOCK_SIZE x BLOCK_SIZE items; coord is the work item's pixel.
#define FILL_LOCAL_BUFFER(source, size, coord, window, halfWindow, localStart)                   \
    __local vec4 window[LOCAL_WINDOW_AREA(halfWindow)];                                          \
    const int2 localStart = (coord) - (int2)((int)get_local_id(0), (int)get_local_id(1)) -       \
                            (int2)(halfWindow);                                                  \
    for (int kelEntry = (int)(get_local_id(0) + get_local_id(1) * get_local_size(0));            \
         kelEntry < LOCAL_WINDOW_AREA(halfWindow);                                               \
         kelEntry += (int)(get_local_size(0) * get_local_size(1))) {                             \
        const int2 kelPixel = KelClampCoord((size), localStart.x + kelEntry % LOCAL_WINDOW_WIDTH(halfWindow), \
                                            localStart.y + kelEntry / LOCAL_WINDOW_WIDTH(halfWindow)); \
        window[kelEntry] = ReadPixelTyped(source, kelPixel.x, kelPixel.y);                       \
    }                                                                                            \
    barrier(CLK_LOCAL_MEM_FENCE)

// 3 x 3 neighbourhoods, row-major with the centre at n[4], from a local
// window or (clamped) straight from an image.
void GatherLocal3x3(__local const vec4* window, int halfWindow, int2 localStart, int2 coord, vec4* n)
{
    for (int k = 0; k < 9; ++k)
        n[k] = LOCAL_PIXEL(window, halfWindow, localStart, coord.x + k % 3 - 1, coord.y + k / 3 - 1);
}
#define GATHER_3X3(X, coord, n)                                                                \
    for (int kelTap = 0; kelTap < 9; ++kelTap)                                                 \
    (n)[kelTap] = ReadPixelTypedClamped(X, (coord).x + kelTap % 3 - 1, (coord).y + kelTap / 3 - 1)

vec4 Gauss3x3(const vec4* n)
{
    return (real)0.077847f * (n[0] + n[2] + n[6] + n[8]) + (real)0.123317f * (n[1] + n[3] + n[5] + n[7]) +
           (real)0.195346f * n[4];
}
// Sobel gradients: left column minus right column, top row minus bottom row.
void Derivate3x3(const vec4* n, vec4* dFdX, vec4* dFdY)
{
    *dFdX = (n[0] + (real)2 * n[3] + n[6]) - (n[2] + (real)2 * n[5] + n[8]);
    *dFdY = (n[0] + (real)2 * n[1] + n[2]) - (n[6] + (real)2 * n[7] + n[8]);
}
// Sum of the eight neighbours minus eight times the centre.
vec4 Laplace3x3(const vec4* n)
{
    return n[0] + n[1] + n[2] + n[3] + n[5] + n[6] + n[7] + n[8] - (real)8 * n[4];
}

vec4 SampleGauss3x3(__local const vec4* window, int halfWindow, int2 localStart, int2 coord)
{
    vec4 n[9];
    GatherLocal3x3(window, halfWindow, localStart, coord, n);
    return Gauss3x3(n);
}
vec4 Laplace(__local const vec4* window, int halfWindow, int2 localStart, int2 coord)
{
    vec4 n[9];
    GatherLocal3x3(window, halfWindow, localStart, coord, n);
    return Laplace3x3(n);
}
void Derivate(__local const vec4* window, int halfWindow, int2 localStart, int2 coord, vec4* dFdX, vec4* dFdY)
{
    vec4 n[9];
    GatherLocal3x3(window, halfWindow, localStart, coord, n);
    Derivate3x3(n, dFdX, dFdY);
}
// Assigns the gradients to the vec4 variables dFdX and dFdY.
#define DERIVATE(window, halfWindow, localStart, coord, dFdX, dFdY)                            \
    Derivate(window, halfWindow, localStart, coord, &(dFdX), &(dFdY))

// Bilinear sampling at normalised uv: the pixel grid position uv * size - 0.5
// blends its four neighbours, each clamped into the image.
float2 KelBilinearPosition(float2 uv, int2 size)
{
    return uv * convert_float2(size) - 0.5f;
}
vec4 KelBilinearBlend(vec4 p00, vec4 p10, vec4 p01, vec4 p11, float2 position)
{
    const float2 f = position - floor(position);
    return mix(mix(p00, p10, (real)f.x), mix(p01, p11, (real)f.x), (real)f.y);
}
#define KEL_BILINEAR_AT(X, p)                                                                  \
    KelBilinearBlend(ReadPixelTypedClamped(X, (int)floor((p).x), (int)floor((p).y)),           \
                     ReadPixelTypedClamped(X, (int)floor((p).x) + 1, (int)floor((p).y)),       \
                     ReadPixelTypedClamped(X, (int)floor((p).x), (int)floor((p).y) + 1),       \
                     ReadPixelTypedClamped(X, (int)floor((p).x) + 1, (int)floor((p).y) + 1), (p))
// uv is evaluated several times: pass a plain value.
#define SampleBilinear(X, uv) KEL_BILINEAR_AT(X, KelBilinearPosition((uv), (int2)(GET_BUFFER_SIZE(X))))

vec4 SampleBilinear_ComputeTyped_4(srcComputeType4 buffer, int2 size, float2 uv)
{
    const float2 p = KelBilinearPosition(uv, size);
    const int2 c = convert_int2(floor(p));
    const int2 lo = KelClampCoord(size, c.x, c.y);
    const int2 hi = KelClampCoord(size, c.x + 1, c.y + 1);
    return KelBilinearBlend(ReadPixel_ComputeTyped_4(buffer, size, lo.x, lo.y),
                            ReadPixel_ComputeTyped_4(buffer, size, hi.x, lo.y),
                            ReadPixel_ComputeTyped_4(buffer, size, lo.x, hi.y),
                            ReadPixel_ComputeTyped_4(buffer, size, hi.x, hi.y), p);
}

// ---------------------------------------------------------------------------
// Reductions: REDUCE_START_VALUE and REDUCE_OP(a, b) of REDUCE_OPERATION
// (default ADD); the MINMAX kernel keeps both halves itself.
// ---------------------------------------------------------------------------

#define REDUCE_OPERATION_ADD 0
#define REDUCE_OPERATION_MAX 1
#define REDUCE_OPERATION_MIN 2
#define REDUCE_OPERATION_MINMAX 3
#define REDUCE_WORKGROUP_SIZE 256

#ifndef REDUCE_OPERATION
#define REDUCE_OPERATION REDUCE_OPERATION_ADD
#endif

#if REDUCE_OPERATION == REDUCE_OPERATION_ADD
#define REDUCE_START_VALUE 0.0f
#define REDUCE_OP(a, b) ((a) + (b))
#elif REDUCE_OPERATION == REDUCE_OPERATION_MAX
#define REDUCE_START_VALUE (-FLT_MAX)
#define REDUCE_OP(a, b) max((a), (b))
#elif REDUCE_OPERATION == REDUCE_OPERATION_MIN
#define REDUCE_START_VALUE FLT_MAX
#define REDUCE_OP(a, b) min((a), (b))
#elif REDUCE_OPERATION == REDUCE_OPERATION_MINMAX
#else
#error "Reduce operation not implemented"
#endif
