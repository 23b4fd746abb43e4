// Diagnostic lines on standard output and standard error. The level comes from
// KEL_LOG_LEVEL once per process; callers compare it before building a line.
// A line is "[LEVEL@KEL]:" followed by its pieces, separated by single spaces
// except around brackets and "=", and is written with one write call.
#pragma once

#include "Kelvio.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace kel {
namespace log {

enum Level : int { NONE = 0, ERROR = 1, WARN = 2, INFO = 3, DEBUG = 4 };

// The configured level (0 to 4).
int level();
// KEL_LOG_LEVEL text to level: base-10 leading digits, clamped to 0..4; null gives ERROR.
int parseLevel(const char* text);

// Accumulates the pieces of one line with the spacing rule.
class LineBuilder {
public:
    explicit LineBuilder(int level);
    void piece(const char* text);
    void piece(const std::string& text) { piece(text.c_str()); }
    void piece(char* text) { piece(static_cast<const char*>(text)); }
    void piece(bool value) { piece(static_cast<int64_t>(value)); }
    void piece(int64_t value);
    void piece(uint64_t value);
    void piece(double value);
    void piece(const void* pointer);
    void piece(const kel_image_desc* desc);
    void piece(kel_image_desc* desc) { piece(static_cast<const kel_image_desc*>(desc)); }
    template <typename T, typename std::enable_if<std::is_integral<T>::value && std::is_signed<T>::value, int>::type = 0>
    void piece(T value) { piece(static_cast<int64_t>(value)); }
    template <typename T, typename std::enable_if<std::is_integral<T>::value && !std::is_signed<T>::value, int>::type = 0>
    void piece(T value) { piece(static_cast<uint64_t>(value)); }
    void piece(float value) { piece(static_cast<double>(value)); }
    template <typename T>
    void piece(T* pointer) { piece(static_cast<const void*>(pointer)); }

    const std::string& text() const { return m_text; }
    // Writes the finished line to its stream (stderr for ERROR, else stdout).
    void write();

private:
    int m_level;
    bool m_needSpace = true;
    std::string m_text;
};

template <typename... Pieces>
void write(int lineLevel, const Pieces&... pieces)
{
    LineBuilder line(lineLevel);
    (line.piece(pieces), ...);
    line.write();
}

} // namespace log
} // namespace kel

#define KEL_LOG(lvl, ...)                                                                                  \
    do {                                                                                                   \
        if (::kel::log::level() >= (lvl))                                                                  \
            ::kel::log::write((lvl), __VA_ARGS__);                                                         \
    } while (0)
#define KEL_LOG_ERROR(...) KEL_LOG(::kel::log::ERROR, __VA_ARGS__)
#define KEL_LOG_WARN(...) KEL_LOG(::kel::log::WARN, __VA_ARGS__)
#define KEL_LOG_INFO(...) KEL_LOG(::kel::log::INFO, __VA_ARGS__)
#define KEL_LOG_DEBUG(...) KEL_LOG(::kel::log::DEBUG, __VA_ARGS__)
