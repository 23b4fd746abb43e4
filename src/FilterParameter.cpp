// Parameter values: kind checks, the change test, range clamping and callbacks.
#include "FilterParameter.h"

#include "Exception.h"
#include "Filter.h"
#include "Image.h"

#include <algorithm>

namespace kel {

namespace {

// Bytes held by an array value, for example 3 floats give 12 and 5 uint32_t give 20.
template <typename T>
uint64_t elementBytes(const std::vector<T>& values)
{
    return uint64_t(values.size()) * sizeof(T);
}

} // namespace

void throwParameterMismatch()
{
    KEL_THROW(KEL_ERROR_INVALID_PARAMETER, "Parameter was not set, or type mismatch");
}

// Object* and string values are reported as 8 bytes each, and an image array as 8 bytes per
// object. Fixed kinds report their sizeof, so Float16 gives 64 and Uint2 gives 8.
uint64_t valueByteSize(const FilterParameterValue& value)
{
    return std::visit(
        [](const auto& v) -> uint64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Object*> || std::is_same_v<T, std::string>)
                return 8;
            else if constexpr (std::is_same_v<T, FloatArray> || std::is_same_v<T, UintArray> ||
                               std::is_same_v<T, IntArray>)
                return elementBytes(v.values);
            else if constexpr (std::is_same_v<T, ImageArray>)
                return uint64_t(v.objects.size()) * 8;
            else
                return sizeof(T);
        },
        value);
}

// The kind is compared first, so the std::get<T>(b) below cannot throw bad_variant_access.
bool valuesEqual(const FilterParameterValue& a, const FilterParameterValue& b)
{
    if (a.index() != b.index())
        return false;
    return std::visit(
        [&](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            const T& right = std::get<T>(b);
            if constexpr (std::is_same_v<T, FloatArray> || std::is_same_v<T, UintArray> ||
                          std::is_same_v<T, IntArray>)
                return left.values == right.values; // element-wise ==: numeric for floats
            else if constexpr (std::is_same_v<T, ImageArray>)
                return left.objects == right.objects;
            else
                return left == right; // float: numeric; std::array: element-wise
        },
        a);
}

// The type code and byte size come from the initial value. setValue later rejects values of any
// other kind and never recomputes m_size.
FilterParameter::FilterParameter(std::string name, FilterParameterValue value, const char* description)
    : m_type(typeOf(value)),
      m_size(valueByteSize(value)),
      m_name(std::move(name)),
      m_description(description ? description : ""),
      m_hasRange(false),
      m_value(std::move(value))
{
}

// The initial value is stored as given and is not clamped into the range.
FilterParameter::FilterParameter(std::string name, FilterParameterValue value, FilterParameterValue minValue,
                                 FilterParameterValue maxValue, const char* description)
    : FilterParameter(std::move(name), std::move(value), description)
{
    m_hasRange = true;
    m_minValue = std::move(minValue);
    m_maxValue = std::move(maxValue);
}

void FilterParameter::setValue(const FilterParameterValue& value)
{
    uint32_t actual = typeOf(value);
    if (actual != m_type)
        KEL_THROW(KEL_ERROR_INVALID_PARAMETER_TYPE, "Parameter type mismatch (expected %u, actual %u)", m_type,
                  actual);
    // Image values skip the change test, so setting the same image again still runs the callbacks.
    // Subscribers such as rebuild flags therefore fire on every attach.
    if (m_type == TYPE_IMAGE || m_type == TYPE_IMAGE_ARRAY) {
        m_value = value;
        runCallbacks();
        return;
    }
    // An equal value returns without running callbacks. A NaN float never compares equal, so it
    // always passes on to the clamp and the callbacks.
    if (valuesEqual(value, m_value))
        return;
    // The change test runs before the clamp: with range 0..5 and a stored 5, setValue(7.5f) still
    // stores 5 and runs the callbacks. Only float and uint kinds are clamped; ranged values of
    // other kinds are stored as given.
    if (m_hasRange && m_type == TYPE_FLOAT) {
        float v = std::get<float>(value);
        m_value = std::max(std::get<float>(m_minValue), std::min(v, std::get<float>(m_maxValue)));
    } else if (m_hasRange && m_type == TYPE_UINT) {
        uint32_t v = std::get<uint32_t>(value);
        m_value = std::max(std::get<uint32_t>(m_minValue), std::min(v, std::get<uint32_t>(m_maxValue)));
    } else {
        m_value = value;
    }
    runCallbacks();
}

// The returned index stays valid for removeChangeCallback because removal clears a slot instead of
// erasing it.
size_t FilterParameter::addChangeCallback(Callback callback)
{
    m_callbacks.push_back(std::move(callback));
    return m_callbacks.size() - 1;
}

// An out-of-range index is ignored. A cleared slot is skipped by runCallbacks.
void FilterParameter::removeChangeCallback(size_t index)
{
    if (index < m_callbacks.size())
        m_callbacks[index] = nullptr;
}

void FilterParameter::runCallbacks()
{
    // Indexed loop: a callback may register further callbacks.
    for (size_t i = 0; i < m_callbacks.size(); ++i)
        if (m_callbacks[i])
            m_callbacks[i]();
}

// getObject throws for a parameter that does not hold an Object*, whereas getFilter below returns
// null in that case.
Image* FilterParameter::getImage() const
{
    Object* object = getObject();
    return object && object->kind() == KIND_IMAGE ? static_cast<Image*>(object) : nullptr;
}

Filter* FilterParameter::getFilter() const
{
    Object* const* object = std::get_if<Object*>(&m_value);
    return object && *object && (*object)->kind() == KIND_FILTER ? static_cast<Filter*>(*object) : nullptr;
}

// Strings give their characters and arrays their element storage, which may be null when the array
// is empty. Fixed kinds give the address of the value itself, which is valid only until the value
// is next changed.
const void* FilterParameter::valuePointer() const
{
    if (!holdsOwnType())
        return nullptr;
    return std::visit(
        [](const auto& v) -> const void* {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                return v.c_str();
            else if constexpr (std::is_same_v<T, FloatArray> || std::is_same_v<T, UintArray> ||
                               std::is_same_v<T, IntArray>)
                return v.values.data();
            else if constexpr (std::is_same_v<T, ImageArray>)
                return v.objects.data();
            else
                return &v;
        },
        m_value);
}

} // namespace kel
