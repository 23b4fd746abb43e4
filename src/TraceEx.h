// Hooks of the API call tracer. Every exported call passes through them; while
// tracing is disabled they do nothing beyond one flag test.
#pragma once

#include "Kelvio.h"

#include <initializer_list>

namespace kel {

struct ApiArg;

class TraceEx {
public:
    static TraceEx& instance();

    bool enabled() const { return m_enabled; }
    void lock();
    void unlock();
    void header(const char* function);
    void record(const char* function, std::initializer_list<ApiArg> args);
    void footer();
    void error(const char* message, kel_int code, const char* file, int line);

private:
    TraceEx();
    bool m_enabled = false;
};

} // namespace kel
