// The shared steps of the exported-function frame.
#include "ApiFrame.h"

#include <exception>

namespace kel {
namespace frame {

namespace {

// Builds one DEBUG line piece by piece and writes it once, so all the arguments of a call stay
// together; VERSION prints the fixed kApiVersionText instead of the stored number, and RECT prints
// its four fields inside braces.
void logArguments(const char* function, std::initializer_list<ApiArg> args)
{
    log::LineBuilder line(log::DEBUG);
    line.piece(function);
    line.piece("called");
    line.piece("(with args:");
    for (const ApiArg& arg : args) {
        line.piece(arg.name);
        line.piece("=");
        switch (arg.kind) {
        case ApiArg::INT: line.piece(arg.i); break;
        case ApiArg::UINT: line.piece(arg.u); break;
        case ApiArg::FLOAT: line.piece(arg.f); break;
        case ApiArg::STRING: line.piece(arg.s); break;
        case ApiArg::POINTER: line.piece(arg.p); break;
        case ApiArg::DESC: line.piece(arg.d); break;
        case ApiArg::VERSION: line.piece(kApiVersionText); break;
        case ApiArg::RECT:
            line.piece("{");
            line.piece(arg.r.x), line.piece(arg.r.y), line.piece(arg.r.width), line.piece(arg.r.height);
            line.piece("}");
            break;
        }
    }
    line.piece(")");
    line.write();
}

} // namespace

// Takes the tracer lock and holds it while the operation runs; only succeed or fail releases it,
// so each begin must be followed by exactly one of them, as apiCall does. Arguments are formatted
// only when the log level reaches DEBUG.
void begin(const char* function, std::initializer_list<ApiArg> args)
{
    TraceEx& tracer = TraceEx::instance();
    if (tracer.enabled()) {
        tracer.lock();
        tracer.header(function);
    }
    if (log::level() >= log::DEBUG)
        logArguments(function, args);
}

// Arguments are recorded in the trace only after the body has finished without throwing.
void succeed(const char* function, std::initializer_list<ApiArg> args)
{
    TraceEx& tracer = TraceEx::instance();
    if (tracer.enabled()) {
        tracer.record(function, args);
        tracer.footer();
        tracer.unlock();
    }
}

// Must run inside a catch block: the bare throw rethrows the exception in flight so it can be
// sorted by type. An Exception keeps its own code, file and line; a std::exception or anything
// else becomes KEL_ERROR_INTERNAL_ERROR with apiCall's call site, and an unknown object is traced
// but not logged.
kel_int fail(const char* file, int line)
{
    TraceEx& tracer = TraceEx::instance();
    kel_int code = KEL_ERROR_INTERNAL_ERROR;
    try {
        throw;
    } catch (const Exception& e) {
        code = e.code;
        KEL_LOG_ERROR(e.message, "at file", e.file, "line", e.line);
        if (tracer.enabled())
            tracer.error(e.message.c_str(), e.code, e.file, e.line);
    } catch (const std::exception& e) {
        KEL_LOG_ERROR(e.what(), "at file", file, "line", line);
        if (tracer.enabled())
            tracer.error(e.what(), code, file, line);
    } catch (...) {
        if (tracer.enabled())
            tracer.error(statusName(code), code, file, line);
    }
    if (tracer.enabled())
        tracer.unlock();
    return code;
}

} // namespace frame
} // namespace kel
