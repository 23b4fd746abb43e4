// kel::FilterParameter: a named, typed filter parameter with an optional range
// and change callbacks. The value is a tagged union of 24 kinds whose index is
// the type code the information queries report.
#pragma once

#include "Kelvio.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace kel {

class Object;
class Image;
class Filter;

using Float2 = std::array<float, 2>;
using Float3 = std::array<float, 3>;
using Float4 = std::array<float, 4>;
using Float8 = std::array<float, 8>;
using Float16 = std::array<float, 16>;
using Uint2 = std::array<uint32_t, 2>;
using Uint3 = std::array<uint32_t, 3>;
using Uint4 = std::array<uint32_t, 4>;
using Uint8 = std::array<uint32_t, 8>;
using Uint16 = std::array<uint32_t, 16>;
using Int2 = std::array<int32_t, 2>;
using Int3 = std::array<int32_t, 3>;
using Int4 = std::array<int32_t, 4>;
using Int8 = std::array<int32_t, 8>;
using Int16 = std::array<int32_t, 16>;
struct FloatArray { std::vector<float> values; };
struct UintArray { std::vector<uint32_t> values; };
struct IntArray { std::vector<int32_t> values; };
struct ImageArray { std::vector<Object*> objects; };

// The alternatives' order is the type code (0..23).
using FilterParameterValue =
    std::variant<float, Float2, Float3, Float4, Float8, Float16, uint32_t, Uint2, Uint3, Uint4, Uint8, Uint16, int32_t,
                 Int2, Int3, Int4, Int8, Int16, Object*, std::string, FloatArray, UintArray, IntArray, ImageArray>;

enum ParameterType : uint32_t {
    TYPE_FLOAT = 0,
    TYPE_FLOAT2 = 1,
    TYPE_FLOAT3 = 2,
    TYPE_FLOAT4 = 3,
    TYPE_FLOAT8 = 4,
    TYPE_FLOAT16 = 5,
    TYPE_UINT = 6,
    TYPE_UINT2 = 7,
    TYPE_UINT3 = 8,
    TYPE_UINT4 = 9,
    TYPE_UINT8 = 10,
    TYPE_UINT16 = 11,
    TYPE_INT = 12,
    TYPE_INT2 = 13,
    TYPE_INT3 = 14,
    TYPE_INT4 = 15,
    TYPE_INT8 = 16,
    TYPE_INT16 = 17,
    TYPE_IMAGE = 18,
    TYPE_STRING = 19,
    TYPE_FLOAT_ARRAY = 20,
    TYPE_UINT_ARRAY = 21,
    TYPE_INT_ARRAY = 22,
    TYPE_IMAGE_ARRAY = 23,
};

inline uint32_t typeOf(const FilterParameterValue& value) { return uint32_t(value.index()); }
// Byte size of a value as reported for its kind (arrays: 4 or 8 bytes per element).
uint64_t valueByteSize(const FilterParameterValue& value);
// Equality used by the change test: numeric for floats (NaN never equal).
bool valuesEqual(const FilterParameterValue& a, const FilterParameterValue& b);

class FilterParameter {
public:
    using Callback = std::function<void()>;

    FilterParameter(std::string name, FilterParameterValue value, const char* description);
    FilterParameter(std::string name, FilterParameterValue value, FilterParameterValue minValue,
                    FilterParameterValue maxValue, const char* description);

    // Type check, change test, range clamp, then the change callbacks.
    void setValue(const FilterParameterValue& value);
    size_t addChangeCallback(Callback callback);
    void removeChangeCallback(size_t index);

    uint32_t type() const { return m_type; }
    uint64_t size() const { return m_size; }
    const std::string& name() const { return m_name; }
    const char* description() const { return m_description; }
    bool hasRange() const { return m_hasRange; }
    const FilterParameterValue& value() const { return m_value; }
    const FilterParameterValue& minValue() const { return m_minValue; }
    const FilterParameterValue& maxValue() const { return m_maxValue; }
    bool holdsOwnType() const { return typeOf(m_value) == m_type; }

    // Typed reads: the stored value of kind T, or KEL_ERROR_INVALID_PARAMETER
    // "Parameter was not set, or type mismatch".
    template <typename T>
    const T& get() const;
    float getFloat() const { return get<float>(); }
    uint32_t getUint() const { return get<uint32_t>(); }
    const Uint2& getUint2() const { return get<Uint2>(); }
    Object* getObject() const { return get<Object*>(); }
    // The image held by an image parameter; null when it holds nothing or a filter.
    Image* getImage() const;
    // The filter held by an image parameter, or null.
    Filter* getFilter() const;
    const std::string& getString() const { return get<std::string>(); }

    // Address of the stored value for the information query; null when the
    // stored value is not of the parameter's own kind.
    const void* valuePointer() const;

private:
    void runCallbacks();

    uint32_t m_type;
    uint64_t m_size;
    std::string m_name;
    const char* m_description;
    bool m_hasRange;
    FilterParameterValue m_value;
    FilterParameterValue m_minValue;
    FilterParameterValue m_maxValue;
    std::vector<Callback> m_callbacks;
};

[[noreturn]] void throwParameterMismatch();

template <typename T>
const T& FilterParameter::get() const
{
    const T* value = std::get_if<T>(&m_value);
    if (!value)
        throwParameterMismatch();
    return *value;
}

} // namespace kel
