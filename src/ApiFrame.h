// The frame around every exported function: tracer lock and hooks, the DEBUG
// line with the arguments, the operation, and the conversion of every failure
// into a status code. An exported function is one apiCall with its own logic:
//
//   return apiCall("kelImageMap", {{"image", image}, {"map_type", map_type}, {"data", data}}, [&] {
//       Image* object = checkHandle<Image>(image);
//       ...
//   });
#pragma once

#include "Exception.h"
#include "Object.h"
#include "TraceEx.h"
#include "diagnostics/Log.h"

#include <cstdint>
#include <initializer_list>

namespace kel {

// The library's interface version and its text form.
constexpr uint64_t kApiVersion = KEL_API_VERSION;
constexpr const char* kApiVersionText = "1.4.4.0x778df02";

// One argument of an exported call, kept raw and formatted only when logged or traced.
struct ApiArg {
    enum Kind { INT, UINT, FLOAT, STRING, POINTER, DESC, VERSION, RECT };
    struct Version { uint64_t value; };
    struct Rect { uint32_t x, y, width, height; };

    ApiArg(const char* n, int32_t v) : name(n), kind(INT) { i = v; }
    ApiArg(const char* n, uint32_t v) : name(n), kind(UINT) { u = v; }
    ApiArg(const char* n, uint64_t v) : name(n), kind(UINT) { u = v; }
    ApiArg(const char* n, unsigned long long v) : name(n), kind(UINT) { u = v; }
    ApiArg(const char* n, bool v) : name(n), kind(INT) { i = v; }
    ApiArg(const char* n, float v) : name(n), kind(FLOAT) { f = v; }
    ApiArg(const char* n, const char* v) : name(n), kind(STRING) { s = v; }
    ApiArg(const char* n, char* v) : name(n), kind(STRING) { s = v; }
    ApiArg(const char* n, const kel_image_desc* v) : name(n), kind(DESC) { d = v; }
    ApiArg(const char* n, Version v) : name(n), kind(VERSION) { u = v.value; }
    ApiArg(const char* n, Rect v) : name(n), kind(RECT) { r = v; }
    template <typename T>
    ApiArg(const char* n, T* v) : name(n), kind(POINTER) { p = reinterpret_cast<const void*>(v); }
    template <typename R, typename... A>
    ApiArg(const char* n, R (*v)(A...)) : name(n), kind(POINTER) { p = reinterpret_cast<const void*>(v); }

    const char* name;
    Kind kind;
    union {
        int64_t i;
        uint64_t u;
        double f;
        const char* s;
        const void* p;
        const kel_image_desc* d;
        Rect r;
    };
};

namespace frame {
void begin(const char* function, std::initializer_list<ApiArg> args);
void succeed(const char* function, std::initializer_list<ApiArg> args);
// Converts the exception in flight into its status, logging and tracing it.
kel_int fail(const char* file, int line);
} // namespace frame

template <typename Body>
kel_int apiCall(const char* function, std::initializer_list<ApiArg> args, Body&& body,
                const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    try {
        frame::begin(function, args);
        body();
        frame::succeed(function, args);
        return KEL_SUCCESS;
    } catch (...) {
        return frame::fail(file, line);
    }
}

// Registers a newly built object as the last step of its creation and hands
// it to the caller through `out`.
template <typename T, typename Handle>
T* publish(T* object, Handle* out)
{
    registry::add(object);
    *out = reinterpret_cast<Handle>(object);
    return object;
}

} // namespace kel
