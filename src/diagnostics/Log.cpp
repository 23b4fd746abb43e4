// Line building and writing for the diagnostic log.
#include "diagnostics/Log.h"

#include "tools/Environment.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kel {
namespace log {

namespace {

// WARN and INFO are padded to the five characters of ERROR and DEBUG so the text after the header
// lines up; any other value, NONE included, prints DEBUG.
const char* levelName(int level)
{
    switch (level) {
    case ERROR: return "ERROR";
    case WARN: return "WARN ";
    case INFO: return "INFO ";
    default: return "DEBUG";
    }
}

const char kTag[] = "KEL";

} // namespace

// Worked values: "3" gives INFO, "2x" gives WARN, "9" gives DEBUG, "-1" gives NONE, and "abc"
// parses as 0 and gives NONE.
int parseLevel(const char* text)
{
    if (!text)
        return ERROR;
    long value = std::strtol(text, nullptr, 10);
    if (value < NONE)
        return NONE;
    if (value > DEBUG)
        return DEBUG;
    return static_cast<int>(value);
}

int level()
{
    // Read once per process; later changes to the variable are ignored, and an unset variable
    // gives ERROR.
    static const int configured = [] {
        bool set = false;
        const std::string& value = environmentValue("KEL_LOG_LEVEL", &set);
        return parseLevel(set ? value.c_str() : nullptr);
    }();
    return configured;
}

LineBuilder::LineBuilder(int level) : m_level(level)
{
    m_text = "[";
    m_text += levelName(level);
    if (kTag[0]) {
        m_text += '@';
        m_text += kTag;
    }
    m_text += "]:";
}

void LineBuilder::piece(const char* text)
{
    if (!text)
        text = "";
    // An empty piece is tested as 'x', because strchr with '\0' would match the terminator and
    // suppress the space.
    if (m_needSpace && !std::strchr("]}>) =", text[0] ? text[0] : 'x'))
        m_text += ' ';
    m_text += text;
    size_t length = std::strlen(text);
    char last = length ? text[length - 1] : 0;
    // After "width=" the next piece follows with no space, so pieces "width=" and 5 give
    // "width=5".
    m_needSpace = !(last && std::strchr("[{<( =\t\n", last));
}

void LineBuilder::piece(int64_t value)
{
    piece(std::to_string(value));
}

void LineBuilder::piece(uint64_t value)
{
    piece(std::to_string(value));
}

void LineBuilder::piece(double value)
{
    // Default stream formatting with six significant digits: 3.14159265 prints as 3.14159.
    std::ostringstream stream;
    stream << value;
    piece(stream.str());
}

void LineBuilder::piece(const void* pointer)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(pointer));
    piece(static_cast<const char*>(buffer));
}

// A descriptor prints as "{width=… height=… … type=…}", with no space after "{" or before "}".
void LineBuilder::piece(const kel_image_desc* desc)
{
    if (!desc) {
        piece("null");
        return;
    }
    piece("{");
    piece("width="), piece(desc->image_width);
    piece("height="), piece(desc->image_height);
    piece("depth="), piece(desc->image_depth);
    piece("row_pitch="), piece(desc->image_row_pitch);
    piece("slice_pitch="), piece(desc->image_slice_pitch);
    piece("num_components="), piece(desc->num_components);
    piece("type="), piece(desc->type);
    piece("}");
}

void LineBuilder::write()
{
    // The newline becomes part of m_text, so text() includes it after write.
    m_text += '\n';
    // One fwrite per line: stderr is unbuffered, so an error line is one write;
    // stdout keeps the host's buffering and is not flushed here.
    std::fwrite(m_text.data(), 1, m_text.size(), m_level == ERROR ? stderr : stdout);
}

} // namespace log
} // namespace kel
