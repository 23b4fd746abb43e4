// The call tracer. Recording calls into a replay program is not built yet, so
// tracing is always disabled and the hooks are empty.
#include "TraceEx.h"

namespace kel {

TraceEx& TraceEx::instance()
{
    static TraceEx tracer;
    return tracer;
}

TraceEx::TraceEx() = default;

void TraceEx::lock() {}
void TraceEx::unlock() {}
void TraceEx::header(const char*) {}
void TraceEx::record(const char*, std::initializer_list<ApiArg>) {}
void TraceEx::footer() {}
void TraceEx::error(const char*, kel_int, const char*, int) {}

} // namespace kel
