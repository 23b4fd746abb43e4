// Status-code names and the raising helpers.
#include "Exception.h"

#include <cstdarg>
#include <cstdio>
#include <map>

namespace kel {

namespace {

struct StatusRow {
    kel_int code;
    const char* name;
};

// Each KEL_STATUS(name, value) line of StatusCodes.def expands to one row {value, "name"}.
const StatusRow kStatusTable[] = {
#define KEL_STATUS(name, value) {value, #name},
#include "StatusCodes.def"
#undef KEL_STATUS
};

} // namespace

const char* statusName(kel_int code)
{
    // Built once, on the first call. If two rows share a code, emplace keeps the first name.
    static const std::map<kel_int, const char*> names = [] {
        std::map<kel_int, const char*> m;
        for (const StatusRow& row : kStatusTable)
            m.emplace(row.code, row.name);
        return m;
    }();
    auto it = names.find(code);
    return it == names.end() ? "UNKNOWN_ERROR" : it->second;
}

void raise(kel_int code, const char* file, int line, const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the text to fit the 256-byte buffer, with the terminator always written.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    throw Exception(code, file, line, buffer);
}

void raiseCode(kel_int code, const char* file, int line)
{
    throw Exception(code, file, line, statusName(code));
}

} // namespace kel
