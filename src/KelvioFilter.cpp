// Exported functions for filters: creation, parameter setters, compute type and
// the filter and parameter information keys.
#include "ApiFrame.h"
#include "Context.h"
#include "Filter.h"
#include "Image.h"
#include "InfoQuery.h"

#include <memory>

using namespace kel;

namespace {

// The filter of a setter call and its non-null parameter name.
Filter* checkFilterAndName(kel_image_filter image_filter, const char* name)
{
    // The handle is checked before the name, so an invalid handle is reported even when the name
    // is also null. A null name throws INVALID_FILTER_ARGUMENT_NAME, while an empty string passes
    // this check.
    Filter* filter = checkHandle<Filter>(image_filter);
    if (!name)
        KEL_THROW_CODE(KEL_ERROR_INVALID_FILTER_ARGUMENT_NAME);
    return filter;
}

// The lambda picks at compile time how each variant alternative is printed. Scalars, strings and
// Object pointers are written as one piece. The three numeric array wrappers write each element of
// their values member. An image array writes each object's address. Every remaining alternative is
// iterated directly, so a new alternative that fits none of these branches must be iterable, or
// this chain must be extended.
void logValue(log::LineBuilder& line, const FilterParameterValue& value)
{
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || std::is_same_v<T, Object*>)
                line.piece(v);
            else if constexpr (std::is_same_v<T, FloatArray> || std::is_same_v<T, UintArray> ||
                               std::is_same_v<T, IntArray>)
                for (auto element : v.values)
                    line.piece(element);
            else if constexpr (std::is_same_v<T, ImageArray>)
                for (Object* element : v.objects)
                    line.piece(static_cast<const void*>(element));
            else
                for (auto element : v)
                    line.piece(element);
        },
        value);
}

// Returns before any formatting when the log level is below DEBUG, so large arrays cost nothing at
// lower levels. A line reads as: the action, the parameter name, the value pieces, then "for
// filter" and the filter's address.
void logChange(const char* what, const char* name, const FilterParameterValue& value, const Filter* filter)
{
    if (log::level() < log::DEBUG)
        return;
    log::LineBuilder line(log::DEBUG);
    line.piece(what);
    line.piece(name);
    logValue(line, value);
    line.piece("for filter");
    line.piece(static_cast<const void*>(filter));
    line.write();
}

// The frame of every value setter: checks, then the value made by `make`
// (which may check its own pointer), stored by the filter's rules.
template <typename Make>
kel_int setValue(const char* function, std::initializer_list<ApiArg> args, kel_image_filter image_filter,
                 const char* name, Make make, const char* what = "Set parameter")
{
    // The handle and name are checked before make() runs, so a null value pointer is reported only
    // when both are valid. The value is fully built before setParameter is called, so a failing
    // make leaves the stored parameter untouched. A change is logged only after setParameter
    // returns without throwing.
    return apiCall(function, args, [&] {
        Filter* filter = checkFilterAndName(image_filter, name);
        FilterParameterValue value = make();
        filter->setParameter(name, value);
        logChange(what, name, value, filter);
    });
}

// A fixed-size value read from the caller's pointer (which must not be null).
template <typename Array, typename T>
Array fromPointer(const T* values)
{
    // The number of elements read is array.size() of the requested Array type, and no count comes
    // from the caller. The caller's buffer must therefore hold at least that many elements. A null
    // pointer is reported under the name "value".
    checkNotNull(values, "value");
    Array array;
    std::copy(values, values + array.size(), array.begin());
    return array;
}

} // namespace

// Expands to two initializer entries without outer braces, so each setter can append its own
// arguments after it in one ApiArg list.
#define KEL_FILTER_ARGS {"image_filter", image_filter}, {"name", name}

extern "C" {

// The handle and out_effect are checked, and requireDevice is called, before the Filter is
// constructed. Its return value is not used here. The type is passed to the Filter constructor as
// given, with no check in this function.
KEL_API kel_int kelContextCreateImageFilter(kel_context context, kel_uint type, kel_image_filter* out_effect)
{
    return apiCall("kelContextCreateImageFilter", {{"context", context}, {"type", type}, {"out_effect", out_effect}},
                   [&] {
                       Context* owner = checkHandle<Context>(context);
                       checkNotNull(out_effect, "out_effect");
                       owner->requireDevice();
                       auto filter = std::make_unique<Filter>(owner, type);
                       Filter* created = publish(filter.release(), out_effect);
                       KEL_LOG_INFO("Filter created", created, "type", "=", type);
                   });
}

// The argument's C++ type selects the variant alternative: float here, kel_uint in the 1u setter
// and kel_int in the 1i setter. The same name set through different setters therefore reaches
// setParameter as different alternatives.
KEL_API kel_int kelImageFilterSetParameter1f(kel_image_filter image_filter, const char* name, float x)
{
    return setValue("kelImageFilterSetParameter1f", {KEL_FILTER_ARGS, {"x", x}}, image_filter, name,
                    [&] { return FilterParameterValue(x); });
}

// The vector setters take their components by value, so there is no pointer to check; only the
// handle and name can fail before setParameter.
KEL_API kel_int kelImageFilterSetParameter2f(kel_image_filter image_filter, const char* name, float x, float y)
{
    return setValue("kelImageFilterSetParameter2f", {KEL_FILTER_ARGS, {"x", x}, {"y", y}}, image_filter, name,
                    [&] { return FilterParameterValue(Float2{x, y}); });
}

KEL_API kel_int kelImageFilterSetParameter3f(kel_image_filter image_filter, const char* name, float x, float y, float z)
{
    return setValue("kelImageFilterSetParameter3f", {KEL_FILTER_ARGS, {"x", x}, {"y", y}, {"z", z}}, image_filter, name,
                    [&] { return FilterParameterValue(Float3{x, y, z}); });
}

KEL_API kel_int kelImageFilterSetParameter4f(kel_image_filter image_filter, const char* name, float x, float y, float z, float w)
{
    return setValue("kelImageFilterSetParameter4f", {KEL_FILTER_ARGS, {"x", x}, {"y", y}, {"z", z}, {"w", w}}, image_filter, name,
                    [&] { return FilterParameterValue(Float4{x, y, z, w}); });
}

// Pointer-based setter: the element count is fixed by the array type, and a null pointer fails
// inside make(), after the handle and name checks.
KEL_API kel_int kelImageFilterSetParameter8f(kel_image_filter image_filter, const char* name, const float* value)
{
    return setValue("kelImageFilterSetParameter8f", {KEL_FILTER_ARGS, {"value", value}}, image_filter, name,
                    [&] { return FilterParameterValue(fromPointer<Float8>(value)); });
}

KEL_API kel_int kelImageFilterSetParameter16f(kel_image_filter image_filter, const char* name, const float* value)
{
    return setValue("kelImageFilterSetParameter16f", {KEL_FILTER_ARGS, {"value", value}}, image_filter, name,
                    [&] { return FilterParameterValue(fromPointer<Float16>(value)); });
}

// Same path as the 1f setter, but the value is stored as the unsigned alternative.
KEL_API kel_int kelImageFilterSetParameter1u(kel_image_filter image_filter, const char* name, kel_uint x)
{
    return setValue("kelImageFilterSetParameter1u", {KEL_FILTER_ARGS, {"x", x}}, image_filter, name,
                    [&] { return FilterParameterValue(x); });
}

KEL_API kel_int kelImageFilterSetParameter2u(kel_image_filter image_filter, const char* name, kel_uint x, kel_uint y)
{
    return setValue("kelImageFilterSetParameter2u", {KEL_FILTER_ARGS, {"x", x}, {"y", y}}, image_filter, name,
                    [&] { return FilterParameterValue(Uint2{x, y}); });
}

KEL_API kel_int kelImageFilterSetParameter3u(kel_image_filter image_filter, const char* name, kel_uint x, kel_uint y, kel_uint z)
{
    return setValue("kelImageFilterSetParameter3u", {KEL_FILTER_ARGS, {"x", x}, {"y", y}, {"z", z}}, image_filter, name,
                    [&] { return FilterParameterValue(Uint3{x, y, z}); });
}

KEL_API kel_int kelImageFilterSetParameter4u(kel_image_filter image_filter, const char* name, kel_uint x, kel_uint y, kel_uint z, kel_uint w)
{
    return setValue("kelImageFilterSetParameter4u", {KEL_FILTER_ARGS, {"x", x}, {"y", y}, {"z", z}, {"w", w}}, image_filter, name,
                    [&] { return FilterParameterValue(Uint4{x, y, z, w}); });
}

// Reads a fixed number of unsigned values from the pointer; the caller passes no length.
KEL_API kel_int kelImageFilterSetParameter8u(kel_image_filter image_filter, const char* name, const kel_uint* value)
{
    return setValue("kelImageFilterSetParameter8u", {KEL_FILTER_ARGS, {"value", value}}, image_filter, name,
                    [&] { return FilterParameterValue(fromPointer<Uint8>(value)); });
}

KEL_API kel_int kelImageFilterSetParameter16u(kel_image_filter image_filter, const char* name, const kel_uint* value)
{
    return setValue("kelImageFilterSetParameter16u", {KEL_FILTER_ARGS, {"value", value}}, image_filter, name,
                    [&] { return FilterParameterValue(fromPointer<Uint16>(value)); });
}

// Stored as the signed integer alternative, which is distinct from the unsigned one used by the 1u
// setter.
KEL_API kel_int kelImageFilterSetParameter1i(kel_image_filter image_filter, const char* name, kel_int x)
{
    return setValue("kelImageFilterSetParameter1i", {KEL_FILTER_ARGS, {"x", x}}, image_filter, name,
                    [&] { return FilterParameterValue(x); });
}

KEL_API kel_int kelImageFilterSetParameter2i(kel_image_filter image_filter, const char* name, kel_int x, kel_int y)
{
    return setValue("kelImageFilterSetParameter2i", {KEL_FILTER_ARGS, {"x", x}, {"y", y}}, image_filter, name,
                    [&] { return FilterParameterValue(Int2{x, y}); });
}

KEL_API kel_int kelImageFilterSetParameter3i(kel_image_filter image_filter, const char* name, kel_int x, kel_int y, kel_int z)
{
    return setValue("kelImageFilterSetParameter3i", {KEL_FILTER_ARGS, {"x", x}, {"y", y}, {"z", z}}, image_filter, name,
                    [&] { return FilterParameterValue(Int3{x, y, z}); });
}

KEL_API kel_int kelImageFilterSetParameter4i(kel_image_filter image_filter, const char* name, kel_int x, kel_int y, kel_int z, kel_int w)
{
    return setValue("kelImageFilterSetParameter4i", {KEL_FILTER_ARGS, {"x", x}, {"y", y}, {"z", z}, {"w", w}}, image_filter, name,
                    [&] { return FilterParameterValue(Int4{x, y, z, w}); });
}

KEL_API kel_int kelImageFilterSetParameter8i(kel_image_filter image_filter, const char* name, const kel_int* value)
{
    return setValue("kelImageFilterSetParameter8i", {KEL_FILTER_ARGS, {"value", value}}, image_filter, name,
                    [&] { return FilterParameterValue(fromPointer<Int8>(value)); });
}

KEL_API kel_int kelImageFilterSetParameter16i(kel_image_filter image_filter, const char* name, const kel_int* value)
{
    return setValue("kelImageFilterSetParameter16i", {KEL_FILTER_ARGS, {"value", value}}, image_filter, name,
                    [&] { return FilterParameterValue(fromPointer<Int16>(value)); });
}

// The null check sits inside make(), so it runs only after the handle and name checks. The text is
// copied into a std::string, so the caller's buffer is not referenced after the call returns.
KEL_API kel_int kelImageFilterSetParameterString(kel_image_filter image_filter, const char* name, const char* value)
{
    return setValue("kelImageFilterSetParameterString", {KEL_FILTER_ARGS, {"value", value}}, image_filter, name, [&] {
        checkNotNull(value, "value");
        return FilterParameterValue(std::string(value));
    });
}

// A count of 0 accepts a null values pointer and builds an empty array, because the copied range
// is empty. With a count of 3, values[0] through values[2] are copied. The change is logged as
// "Set array" rather than "Set parameter".
KEL_API kel_int kelImageFilterSetParameterFloatArray(kel_image_filter image_filter, const char* name,
                                                     const float* values, size_t count)
{
    return setValue(
        "kelImageFilterSetParameterFloatArray", {KEL_FILTER_ARGS, {"values", values}, {"count", count}}, image_filter,
        name,
        [&] {
            if (count)
                checkNotNull(values, "values");
            return FilterParameterValue(FloatArray{std::vector<float>(values, values + count)});
        },
        "Set array");
}

// An unknown handle, or an object that is neither an image nor a filter, throws INVALID_IMAGE. A
// valid object is routed to the image setter or the filter setter according to its kind, so a
// filter given as an image parameter becomes an input source.
KEL_API kel_int kelImageFilterSetParameterImage(kel_image_filter image_filter, const char* name, kel_image image)
{
    return apiCall("kelImageFilterSetParameterImage", {KEL_FILTER_ARGS, {"image", image}}, [&] {
        Filter* filter = checkFilterAndName(image_filter, name);
        Object* object = registry::find(image);
        if (!object || (object->kind() != KIND_IMAGE && object->kind() != KIND_FILTER))
            KEL_THROW_CODE(KEL_ERROR_INVALID_IMAGE);
        if (object->kind() == KIND_IMAGE)
            filter->setParameterImage(name, static_cast<Image*>(object));
        else
            filter->setParameterFilter(name, static_cast<Filter*>(object));
        KEL_LOG_DEBUG("Set image", name, (const void*)object, "for filter", filter);
    });
}

// Elements are validated in order, and the first bad one throws before setParameterImageArray is
// called, so the stored array is unchanged on any error. Two extra checks apply to filter
// elements: the filter itself is rejected, and so is any filter that already depends on this one.
// For example, if filter B already takes A as input, setting A's array to [B] throws. A count of 0
// with null images sets an empty array.
KEL_API kel_int kelImageFilterSetParameterImageArray(kel_image_filter image_filter, const char* name,
                                                     const kel_image* images, size_t count)
{
    return apiCall("kelImageFilterSetParameterImageArray", {KEL_FILTER_ARGS, {"images", images}, {"count", count}},
                   [&] {
                       Filter* filter = checkFilterAndName(image_filter, name);
                       if (count)
                           checkNotNull(images, "images");
                       std::vector<Object*> objects;
                       for (size_t i = 0; i < count; ++i) {
                           Object* object = registry::find(images[i]);
                           if (!object || (object->kind() != KIND_IMAGE && object->kind() != KIND_FILTER))
                               KEL_THROW_CODE(KEL_ERROR_INVALID_IMAGE);
                           if (object == filter)
                               KEL_THROW(KEL_ERROR_INVALID_FILTER, "Cannot combine filter 0x%llx with itself",
                                         address(filter));
                           if (object->kind() == KIND_FILTER && static_cast<Filter*>(object)->dependsOn(filter))
                               KEL_THROW(KEL_ERROR_INVALID_FILTER,
                                         "Circullar dependency detected (filters 0x%llx and 0x%llx already connected)",
                                         address(filter), address(object));
                           objects.push_back(object);
                       }
                       filter->setParameterImageArray(name, objects.data(), objects.size());
                       // The objects are wrapped as an ImageArray so that logValue prints each
                       // element's address.
                       logChange("Set images", name, ImageArray{objects}, filter);
                   });
}

// The names "srcBuffer" and "dstBuffer" are skipped without an error, though the clear is still
// logged. Any other name has its image set to null.
KEL_API kel_int kelImageFilterClearParameterImage(kel_image_filter image_filter, const char* name)
{
    return apiCall("kelImageFilterClearParameterImage", {KEL_FILTER_ARGS}, [&] {
        Filter* filter = checkFilterAndName(image_filter, name);
        std::string parameter = name;
        if (parameter != "srcBuffer" && parameter != "dstBuffer")
            filter->setParameterImage(parameter, nullptr);
        KEL_LOG_DEBUG("Clear image", name, "for filter", filter);
    });
}

// No name is involved, so only the handle is checked before the compute type is handed to the
// filter unchanged.
KEL_API kel_int kelImageFilterSetComputeType(kel_image_filter image_filter, kel_uint compute_type)
{
    return apiCall("kelImageFilterSetComputeType", {{"image_filter", image_filter}, {"compute_type", compute_type}},
                   [&] {
                       Filter* filter = checkHandle<Filter>(image_filter);
                       filter->setComputeType(compute_type);
                       KEL_LOG_DEBUG("Set", "compute_type", "=", compute_type, "for filter", filter);
                   });
}

// Handle, data, size_ret and size are all checked before the key is examined. Each case picks a
// writeInfo overload by value type: a kel_uint for the type and the parameter count, and the
// description for the description key. Any other key throws INVALID_PARAMETER_TYPE.
KEL_API kel_int kelImageFilterGetInfo(kel_image_filter image_filter, kel_uint filter_info, size_t size, void* data,
                                      size_t* size_ret)
{
    return apiCall("kelImageFilterGetInfo",
                   {{"image_filter", image_filter}, {"filter_info", filter_info}, {"size", size}, {"data", data},
                    {"size_ret", size_ret}},
                   [&] {
                       Filter* filter = checkHandle<Filter>(image_filter);
                       checkNotNull(data, "data");
                       checkNotNull(size_ret, "size_ret");
                       checkInfoSize(size);
                       switch (filter_info) {
                       case KEL_FILTER_INFO_TYPE:
                           writeInfo(kel_uint(filter->type()), size, data, size_ret);
                           KEL_LOG_DEBUG("kelImageFilterGetInfo", "returned", "*data", "=", filter->type(),
                                         "*size_ret", "=", *size_ret);
                           break;
                       case KEL_FILTER_INFO_PARAMETER_COUNT:
                           writeInfo(kel_uint(filter->parameterCount()), size, data, size_ret);
                           KEL_LOG_DEBUG("kelImageFilterGetInfo", "returned", "*data", "=", filter->parameterCount(),
                                         "*size_ret", "=", *size_ret);
                           break;
                       case KEL_FILTER_INFO_DESCRIPTION:
                           writeInfo(filter->description(), size, data, size_ret);
                           KEL_LOG_DEBUG("kelImageFilterGetInfo", "returned", "*data", "=", filter->description(),
                                         "*size_ret", "=", *size_ret);
                           break;
                       default:
                           KEL_THROW(KEL_ERROR_INVALID_PARAMETER_TYPE, "Unexpected value of filter_info: %d",
                                     int(filter_info));
                       }
                   });
}

KEL_API kel_int kelParameterGetInfo(kel_image_filter image_filter, kel_uint paramIdx, kel_uint param_info, size_t size,
                                    void* data, size_t* size_ret)
{
    return apiCall("kelParameterGetInfo",
                   {{"image_filter", image_filter}, {"paramIdx", paramIdx}, {"param_info", param_info},
                    {"size", size}, {"data", data}, {"size_ret", size_ret}},
                   [&] {
                       Filter* filter = checkHandle<Filter>(image_filter);
                       checkNotNull(data, "data");
                       checkNotNull(size_ret, "size_ret");
                       checkInfoSize(size);
                       // The index must be below the parameter count. With 3 parameters, indices 0
                       // to 2 pass and 3 throws INVALID_PARAMETER, before any lookup takes place.
                       if (paramIdx >= filter->parameterCount())
                           KEL_THROW_CODE(KEL_ERROR_INVALID_PARAMETER);
                       const FilterParameter& parameter = *filter->parameterAt(paramIdx);
                       switch (param_info) {
                       // The name is written as a C string through writeInfo.
                       case KEL_PARAMETER_INFO_NAME:
                           writeInfo(parameter.name().c_str(), size, data, size_ret);
                           KEL_LOG_DEBUG("kelParameterGetInfo", "returned", "*data", "=", parameter.name(),
                                         "*size_ret", "=", *size_ret);
                           break;
                       case KEL_PARAMETER_INFO_TYPE:
                           writeInfo(kel_uint(parameter.type()), size, data, size_ret);
                           KEL_LOG_DEBUG("kelParameterGetInfo", "returned", "*data", "=", parameter.type(),
                                         "*size_ret", "=", *size_ret);
                           break;
                       case KEL_PARAMETER_INFO_DESCRIPTION:
                           writeInfo(parameter.description(), size, data, size_ret);
                           KEL_LOG_DEBUG("kelParameterGetInfo", "returned", "*data", "=", parameter.description(),
                                         "*size_ret", "=", *size_ret);
                           break;
                       case KEL_PARAMETER_INFO_VALUE:
                           // The value is written through whatever writeInfo overload matches the
                           // type returned by valuePointer.
                           writeInfo(parameter.valuePointer(), size, data, size_ret);
                           KEL_LOG_DEBUG("kelParameterGetInfo", "returned", "*data", "=", parameter.valuePointer(),
                                         "*size_ret", "=", *size_ret);
                           break;
                       default:
                           KEL_THROW(KEL_ERROR_INVALID_PARAMETER_TYPE, "Unexpected value of param_info: %d",
                                     int(param_info));
                       }
                   });
}

} // extern "C"
