// The tool's library session: objects, parameters and image transfer.
#include "LibrarySession.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

namespace kelvio {

namespace {

// Maps a numeric kind code to its component count by the code modulo 6, so codes 0–5, 6–11 and
// 12–17 each run through 1, 2, 3, 4, 8 and 16; e.g. code 8 gives 8 % 6 = 2, so 3 components.
uint32_t componentCount(uint32_t type)
{
    static const uint32_t counts[] = {1, 2, 3, 4, 8, 16};
    return counts[type % 6];
}

// Splits on commas and keeps empty items, so "1,,2" gives three items, "" gives none and "," gives
// two empty ones.
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::string item;
    std::istringstream stream(text);
    while (std::getline(stream, item, ','))
        items.push_back(item);
    // std::getline does not report an empty field after a final comma, so it is added here; "1,2,"
    // thus gives three items and fails a count check instead of passing as two.
    if (!text.empty() && text.back() == ',')
        items.push_back("");
    return items;
}

// Accepts only text that parses completely and fits T, and throws ToolError naming the parameter
// otherwise. Leading whitespace passes, because strtof, strtoull and strtoll skip it, but trailing
// characters such as "1.5" for an integer leave *end non-zero and are rejected.
template <typename T>
T parseNumber(const std::string& text, const std::string& parameter)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    T value{};
    bool ok;
    if constexpr (std::is_same_v<T, float>) {
        value = std::strtof(begin, &end);
        // Text like "inf" or "nan" parses but fails std::isfinite, and out-of-range text sets
        // errno to ERANGE, so both are refused.
        ok = end != begin && *end == 0 && errno == 0 && std::isfinite(value);
    } else if constexpr (std::is_same_v<T, kel_uint>) {
        unsigned long long v = std::strtoull(begin, &end, 10);
        // strtoull takes "-1" and wraps it to a huge value rather than failing, so any minus sign
        // is rejected explicitly; the UINT_MAX bound keeps the cast to kel_uint lossless.
        ok = end != begin && *end == 0 && errno == 0 && text.find('-') == std::string::npos && v <= UINT_MAX;
        value = kel_uint(v);
    } else {
        long long v = std::strtoll(begin, &end, 10);
        ok = end != begin && *end == 0 && errno == 0 && v >= INT_MIN && v <= INT_MAX;
        value = kel_int(v);
    }
    if (!ok)
        throw ToolError("parameter '" + parameter + "': '" + text + "' is not a valid " +
                        (std::is_same_v<T, float> ? "number" : std::is_same_v<T, kel_uint> ? "unsigned integer"
                                                                                             : "integer"));
    return value;
}

// An expected count of 0 means any number of items. Otherwise the count must match exactly, so an
// empty text for a one-value parameter fails with "got 0".
template <typename T>
std::vector<T> parseList(const std::string& text, const ParameterInfo& parameter, size_t expected)
{
    std::vector<std::string> items = splitList(text);
    if (expected && items.size() != expected)
        throw ToolError("parameter '" + parameter.name + "' takes " + std::to_string(expected) + " comma-separated " +
                        (expected == 1 ? "value" : "values") + ", got " + std::to_string(items.size()));
    std::vector<T> values;
    for (const std::string& item : items)
        values.push_back(parseNumber<T>(item, parameter.name));
    return values;
}

// Writes the values comma-separated in the same form parseList reads, so a value shown by
// parameters() can be passed back to setParameter. The stream's default precision of 6 significant
// digits applies.
template <typename T>
std::string joinValues(const T* values, size_t count)
{
    std::ostringstream text;
    for (size_t i = 0; i < count; ++i)
        text << (i ? "," : "") << values[i];
    return text.str();
}

// Exponent 0 is subnormal (mantissa * 2^-24), exponent 31 is infinity or NaN, and any other
// exponent adds the implicit bit: 0x3C00 has exponent 15 and mantissa 0, so 1024 * 2^(15-25) =
// 1.0.
float halfToFloat(uint16_t half)
{
    uint32_t sign = uint32_t(half & 0x8000u) << 16, exponent = (half >> 10) & 0x1F, mantissa = half & 0x3FFu;
    float magnitude = exponent == 0    ? std::ldexp(float(mantissa), -24)
                      : exponent == 31 ? (mantissa ? NAN : INFINITY)
                                       : std::ldexp(float(mantissa | 0x400u), int(exponent) - 25);
    return sign ? -magnitude : magnitude;
}

uint16_t floatToHalf(float value)
{
    // Round to nearest even through the float's bits; enough for image data.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    uint32_t sign = (bits >> 16) & 0x8000u;
    float magnitude = std::fabs(value);
    if (std::isnan(value))
        return uint16_t(sign | 0x7E00u);
    // 65520 lies halfway between the largest half value, 65504, and 65536, so anything at or above
    // it would round past the largest finite half and becomes infinity.
    if (magnitude >= 65520.0f)
        return uint16_t(sign | 0x7C00u);
    // Below 2^-14, the smallest normal half, the value is stored as a subnormal count of 2^-24
    // steps. A result that rounds up to 1024 sets the exponent field to 1, which is the correct
    // smallest normal.
    if (magnitude < 6.103515625e-05f)
        return uint16_t(sign | uint32_t(std::nearbyint(magnitude * 16777216.0f)));
    int exponent;
    // frexp gives fraction in [0.5, 1), so fraction * 2048 lies in [1024, 2048) and carries the
    // implicit bit; e.g. 1.0 is 0.5 * 2^1, giving mantissa 1024.
    float fraction = std::frexp(magnitude, &exponent); // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
    uint32_t mantissa = uint32_t(std::nearbyint(fraction * 2048.0f)); // 11 significant bits
    // Rounding can reach 2048, for instance just below a power of two, so the mantissa is
    // renormalised to 1024 and the exponent moves up by one.
    if (mantissa == 2048) {
        mantissa = 1024;
        ++exponent;
    }
    // Because magnitude = (mantissa / 1024) * 2^(exponent - 1), the biased exponent is exponent -
    // 1 + 15. For 1.0 this gives 15 << 10 = 0x3C00, and subtracting 1024 drops the implicit bit.
    return uint16_t(sign | (uint32_t(exponent + 14) << 10) | (mantissa - 1024));
}

// Compiled kernels are kept per user ($XDG_CACHE_HOME/kelvio or ~/.cache/kelvio)
// rather than in the working directory; empty when neither can be made.
std::string cacheDirectory()
{
    std::string base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.cache";
    else
        return std::string();
    ::mkdir(base.c_str(), 0755);
    std::string dir = base + "/kelvio";
    ::mkdir(dir.c_str(), 0755);
    struct stat info;
    // The results of both mkdir calls are ignored, since the directories may already exist. The
    // final stat alone decides whether the directory can be used.
    return ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? dir : std::string();
}

} // namespace

// Codes 0–17 name a scalar kind and its width, e.g. 14 is "int" with 14 % 6 = 2, so 3 components,
// giving "int[3]". Codes 18–23 name the other kinds.
std::string kindName(uint32_t type)
{
    static const char* scalars[] = {"float", "uint", "int"};
    if (type < 18) {
        uint32_t count = componentCount(type);
        std::string name = scalars[type / 6];
        return count == 1 ? name : name + "[" + std::to_string(count) + "]";
    }
    switch (type) {
    case 18: return "image";
    case 19: return "string";
    case 20: return "float list";
    case 21: return "uint list";
    case 22: return "int list";
    case 23: return "image list";
    default: return "unknown";
    }
}

// Turns any status other than KEL_SUCCESS into a ToolError that names the step and gives the
// library's text for the code.
void LibrarySession::check(kel_int status, const std::string& what)
{
    if (status != KEL_SUCCESS)
        throw ToolError(what + " failed: " + kelGetErrorCodeString(status));
}

LibrarySession::LibrarySession(int device)
{
    kel_uint count = 0;
    check(kelGetDeviceCount(KEL_BACKEND_API_OPENCL, &count), "counting OpenCL devices");
    if (count == 0)
        throw ToolError("no OpenCL device found (is an OpenCL run time such as pocl-opencl-icd installed?)");
    // The device index is checked against the device count before any context is created, so a bad
    // index gives a message listing how many devices exist.
    if (device < 0 || kel_uint(device) >= count)
        throw ToolError("device " + std::to_string(device) + " does not exist (" + std::to_string(count) +
                        " OpenCL device" + (count == 1 ? "" : "s") + ")");
    std::string cache = cacheDirectory();
    // An empty cache path is passed as nullptr rather than "", so the library receives no
    // directory at all when none could be made.
    check(kelCreateContext(KEL_API_VERSION, KEL_BACKEND_API_OPENCL, device, cache.empty() ? nullptr : cache.c_str(),
                           &m_context),
          "creating a context on device " + std::to_string(device));
}

// Objects are deleted newest first and the context last, because every object in m_objects was
// created from that context.
LibrarySession::~LibrarySession()
{
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it)
        kelObjectDelete(*it);
    if (m_context)
        kelObjectDelete(m_context);
}

std::string LibrarySession::deviceName() const
{
    // The buffers are zero-filled, so a field that the library leaves unwritten comes out as an
    // empty string.
    char name[128] = {}, vendor[128] = {};
    kelContextGetDeviceInfo(m_context, name, vendor);
    return std::string(name) + " (" + vendor + ")";
}

kel_image_filter LibrarySession::createFilter(uint32_t type, const std::string& label)
{
    kel_image_filter filter = nullptr;
    kel_int status = kelContextCreateImageFilter(m_context, type, &filter);
    // These two statuses get their own message because the filter type is known but cannot be
    // built, which is a different failure from a broken call.
    if (status == KEL_ERROR_UNIMPLEMENTED || status == KEL_ERROR_UNSUPPORTED)
        throw ToolError("filter '" + label + "' is not available in this build of the library");
    check(status, "creating filter '" + label + "'");
    // A handle is registered only after creation succeeds, so the destructor never deletes a null
    // or failed handle.
    m_objects.push_back(filter);
    return filter;
}

// The image is copied in the requested component type. Float32 is copied as is and Float16 goes
// through floatToHalf. Any other type is treated as 8-bit: values are clamped to [0, 1], scaled
// and rounded, so 0.5 gives 127.5 and then 128. NaN gives 0, because std::max(0.0f, NaN) returns
// its first argument.
kel_image LibrarySession::createImage(const Image& image, kel_uint componentType)
{
    kel_image handle = createImage(image.width, image.height, image.channels, componentType);
    void* mapped = nullptr;
    check(kelImageMap(handle, KEL_MAP_WRITE, &mapped), "mapping an image");
    size_t count = image.pixels.size();
    if (componentType == KEL_COMPONENT_TYPE_FLOAT32) {
        std::memcpy(mapped, image.pixels.data(), count * sizeof(float));
    } else if (componentType == KEL_COMPONENT_TYPE_FLOAT16) {
        auto* out = static_cast<uint16_t*>(mapped);
        for (size_t i = 0; i < count; ++i)
            out[i] = floatToHalf(image.pixels[i]);
    } else {
        auto* out = static_cast<uint8_t*>(mapped);
        for (size_t i = 0; i < count; ++i)
            out[i] = uint8_t(std::nearbyint(std::min(1.0f, std::max(0.0f, image.pixels[i])) * 255.0f));
    }
    check(kelImageUnmap(handle, mapped), "unmapping an image");
    return handle;
}

kel_image LibrarySession::createImage(int width, int height, int channels, kel_uint componentType)
{
    kel_image_desc desc = {kel_uint(width), kel_uint(height), 1, 0, 0, kel_uint(channels), componentType};
    kel_image handle = nullptr;
    check(kelContextCreateImage(m_context, &desc, nullptr, &handle), "creating an image");
    m_objects.push_back(handle);
    return handle;
}

// Sizes come from the image's own description, and the components are read as float32, float16 or,
// for any other type, 8-bit / 255.
Image LibrarySession::readImage(kel_image handle)
{
    kel_image_desc desc = {};
    size_t size = 0;
    check(kelImageGetInfo(handle, KEL_IMAGE_INFO_DESC, sizeof(desc), &desc, &size), "querying an image");
    // The Image constructor throws std::invalid_argument, not ToolError, when the description has
    // a size below 1 or a channel count outside 1..4.
    Image image(int(desc.image_width), int(desc.image_height), int(desc.num_components));
    void* mapped = nullptr;
    check(kelImageMap(handle, KEL_MAP_READ, &mapped), "mapping an image");
    size_t count = image.pixels.size();
    for (size_t i = 0; i < count; ++i) {
        if (desc.type == KEL_COMPONENT_TYPE_FLOAT32)
            image.pixels[i] = static_cast<const float*>(mapped)[i];
        else if (desc.type == KEL_COMPONENT_TYPE_FLOAT16)
            image.pixels[i] = halfToFloat(static_cast<const uint16_t*>(mapped)[i]);
        else
            image.pixels[i] = static_cast<const uint8_t*>(mapped)[i] / 255.0f;
    }
    check(kelImageUnmap(handle, mapped), "unmapping an image");
    // Only an 8-bit image is reported as UNorm8; both float types report Float32.
    image.sourceType = desc.type == KEL_COMPONENT_TYPE_UINT8 ? ComponentType::UNorm8 : ComponentType::Float32;
    return image;
}

kel_command_queue LibrarySession::createQueue()
{
    kel_command_queue queue = nullptr;
    check(kelContextCreateCommandQueue(m_context, &queue), "creating a command queue");
    m_objects.push_back(queue);
    return queue;
}

// For each parameter index the name, kind, description and current value are read; the strings and
// value come back as pointers owned by the library.
std::vector<ParameterInfo> LibrarySession::parameters(kel_image_filter filter)
{
    kel_uint count = 0;
    size_t size = 0;
    check(kelImageFilterGetInfo(filter, KEL_FILTER_INFO_PARAMETER_COUNT, sizeof(count), &count, &size),
          "querying a filter");
    std::vector<ParameterInfo> result;
    for (kel_uint i = 0; i < count; ++i) {
        ParameterInfo info;
        const char* text = nullptr;
        const void* value = nullptr;
        check(kelParameterGetInfo(filter, i, KEL_PARAMETER_INFO_NAME, sizeof(text), &text, &size), "querying a parameter");
        info.name = text ? text : "";
        check(kelParameterGetInfo(filter, i, KEL_PARAMETER_INFO_TYPE, sizeof(info.type), &info.type, &size),
              "querying a parameter");
        check(kelParameterGetInfo(filter, i, KEL_PARAMETER_INFO_DESCRIPTION, sizeof(text), &text, &size),
              "querying a parameter");
        info.description = text ? text : "";
        check(kelParameterGetInfo(filter, i, KEL_PARAMETER_INFO_VALUE, sizeof(value), &value, &size),
              "querying a parameter");
        // Numeric values are joined with one entry per component, e.g. kind 2 gives three floats
        // such as "0.5,0.5,0.5". Strings are quoted, and image kinds always show "none". Other
        // kinds, and numeric kinds with no value pointer, keep an empty value.
        if (value && info.type < 18) {
            uint32_t n = componentCount(info.type);
            if (info.type < 6)
                info.value = joinValues(static_cast<const float*>(value), n);
            else if (info.type < 12)
                info.value = joinValues(static_cast<const kel_uint*>(value), n);
            else
                info.value = joinValues(static_cast<const kel_int*>(value), n);
        } else if (value && info.type == 19) {
            info.value = "\"" + std::string(static_cast<const char*>(value)) + "\"";
        } else if (info.type == 18 || info.type == 23) {
            info.value = "none";
        }
        result.push_back(info);
    }
    return result;
}

// Parses the command-line text according to the parameter's kind and sets it on the filter. Each
// failure throws ToolError.
void LibrarySession::setParameter(kel_image_filter filter, const ParameterInfo& parameter, const std::string& text)
{
    const char* name = parameter.name.c_str();
    uint32_t type = parameter.type;
    std::string what = "setting parameter '" + parameter.name + "'";
    if (type < 6) {
        std::vector<float> v = parseList<float>(text, parameter, componentCount(type));
        // parseList has already forced the size to componentCount, which can only be 1, 2, 3, 4, 8
        // or 16, so the default case handles 16.
        switch (v.size()) {
        case 1: check(kelImageFilterSetParameter1f(filter, name, v[0]), what); break;
        case 2: check(kelImageFilterSetParameter2f(filter, name, v[0], v[1]), what); break;
        case 3: check(kelImageFilterSetParameter3f(filter, name, v[0], v[1], v[2]), what); break;
        case 4: check(kelImageFilterSetParameter4f(filter, name, v[0], v[1], v[2], v[3]), what); break;
        case 8: check(kelImageFilterSetParameter8f(filter, name, v.data()), what); break;
        default: check(kelImageFilterSetParameter16f(filter, name, v.data()), what); break;
        }
    } else if (type < 12) {
        std::vector<kel_uint> v = parseList<kel_uint>(text, parameter, componentCount(type));
        switch (v.size()) {
        case 1: check(kelImageFilterSetParameter1u(filter, name, v[0]), what); break;
        case 2: check(kelImageFilterSetParameter2u(filter, name, v[0], v[1]), what); break;
        case 3: check(kelImageFilterSetParameter3u(filter, name, v[0], v[1], v[2]), what); break;
        case 4: check(kelImageFilterSetParameter4u(filter, name, v[0], v[1], v[2], v[3]), what); break;
        case 8: check(kelImageFilterSetParameter8u(filter, name, v.data()), what); break;
        default: check(kelImageFilterSetParameter16u(filter, name, v.data()), what); break;
        }
    } else if (type < 18) {
        std::vector<kel_int> v = parseList<kel_int>(text, parameter, componentCount(type));
        switch (v.size()) {
        case 1: check(kelImageFilterSetParameter1i(filter, name, v[0]), what); break;
        case 2: check(kelImageFilterSetParameter2i(filter, name, v[0], v[1]), what); break;
        case 3: check(kelImageFilterSetParameter3i(filter, name, v[0], v[1], v[2]), what); break;
        case 4: check(kelImageFilterSetParameter4i(filter, name, v[0], v[1], v[2], v[3]), what); break;
        case 8: check(kelImageFilterSetParameter8i(filter, name, v.data()), what); break;
        default: check(kelImageFilterSetParameter16i(filter, name, v.data()), what); break;
        }
    } else if (type == 18 || type == 23) {
        // Each path is read and uploaded as float32. The uploads join m_objects, so they stay
        // alive as long as the session, after the filter takes them.
        std::vector<kel_image> images;
        for (const std::string& path : splitList(text))
            images.push_back(createImage(kelvio::readImage(path), KEL_COMPONENT_TYPE_FLOAT32));
        // The count is checked after every listed file has been read, so "a.png,b.png" reads and
        // uploads both files before failing.
        if (type == 18 && images.size() != 1)
            throw ToolError("parameter '" + parameter.name + "' takes one image file");
        if (type == 18)
            check(kelImageFilterSetParameterImage(filter, name, images[0]), what);
        else
            check(kelImageFilterSetParameterImageArray(filter, name, images.data(), images.size()), what);
    } else if (type == 19) {
        check(kelImageFilterSetParameterString(filter, name, text.c_str()), what);
    } else if (type == 20) {
        // An empty text sets an empty float array.
        std::vector<float> v = text.empty() ? std::vector<float>() : parseList<float>(text, parameter, 0);
        check(kelImageFilterSetParameterFloatArray(filter, name, v.data(), v.size()), what);
    } else {
        throw ToolError("parameter '" + parameter.name + "' of kind " + kindName(type) +
                        " cannot be set from the command line");
    }
}

// Finds the range that a filter of this type clamps a single float (kind 0) or single uint (kind
// 6) parameter to. Every other kind gives an empty string.
std::string LibrarySession::probeRange(uint32_t type, const ParameterInfo& parameter)
{
    if (parameter.type != 0 && parameter.type != 6)
        return std::string();
    // A separate probe filter is created so the caller's filter keeps its values. It is registered
    // like any other filter and lives until the session ends.
    kel_image_filter probe = createFilter(type, parameter.name);
    const char* name = parameter.name.c_str();
    size_t size = 0;
    const void* value = nullptr;
    kel_uint index = 0;
    // The parameter's index is its position in the probe's list of parameters, which is what
    // kelParameterGetInfo needs to read the value back.
    for (const ParameterInfo& info : parameters(probe)) {
        if (info.name == parameter.name)
            break;
        ++index;
    }
    auto read = [&] {
        check(kelParameterGetInfo(probe, index, KEL_PARAMETER_INFO_VALUE, sizeof(value), &value, &size), "probing");
    };
    std::ostringstream text;
    // The setter statuses are ignored; only the value read back counts. If the filter clamps to
    // [0, 1], setting FLT_MAX reads back 1 and setting -FLT_MAX reads back 0, which gives "0 ..
    // 1".
    if (parameter.type == 0) {
        kelImageFilterSetParameter1f(probe, name, FLT_MAX);
        read();
        float high = *static_cast<const float*>(value);
        kelImageFilterSetParameter1f(probe, name, -FLT_MAX);
        read();
        float low = *static_cast<const float*>(value);
        // When both extremes come back unchanged the filter does not clamp, so no range is
        // reported.
        if (high == FLT_MAX && low == -FLT_MAX)
            return std::string();
        text << low << " .. " << high;
    } else {
        kelImageFilterSetParameter1u(probe, name, UINT_MAX);
        read();
        kel_uint high = *static_cast<const kel_uint*>(value);
        kelImageFilterSetParameter1u(probe, name, 0);
        read();
        kel_uint low = *static_cast<const kel_uint*>(value);
        if (high == UINT_MAX && low == 0)
            return std::string();
        text << low << " .. " << high;
    }
    return text.str();
}

} // namespace kelvio
