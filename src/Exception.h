// kel::Exception, the one failure type inside the library, and the macros
// that raise it. The exported functions turn it into a status code.
#pragma once

#include "Kelvio.h"

#include <cstdint>
#include <string>

namespace kel {

class Exception {
public:
    Exception(kel_int code, const char* file, int line, std::string message)
        : code(code), file(file), line(line), message(std::move(message))
    {
    }

    kel_int code;
    const char* file;
    int32_t line;
    std::string message;
};

// An address as printed in messages ("0x%llx").
inline unsigned long long address(const void* pointer)
{
    return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer));
}

// Name of a status code, "UNKNOWN_ERROR" for codes that do not exist.
const char* statusName(kel_int code);

// Raises with a printf-style message cut to 255 characters.
[[noreturn]] void raise(kel_int code, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Raises with the status code's name as the message.
[[noreturn]] void raiseCode(kel_int code, const char* file, int line);

} // namespace kel

#define KEL_THROW(code, ...) ::kel::raise((code), __FILE__, __LINE__, __VA_ARGS__)
#define KEL_THROW_CODE(code) ::kel::raiseCode((code), __FILE__, __LINE__)
