// The command-line tool's use of the library, through its public C interface
// only: one context, the images and filters made on it (deleted in reverse
// order), parameter discovery and parameter setting from text.
#pragma once

#include "ImageFile.h"
#include "Kelvio.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace kelvio {

// A failure the tool reports as one line and a non-zero exit status.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ParameterInfo {
    std::string name;
    uint32_t type = 0;     // parameter type code
    std::string description;
    std::string value;     // current value as text
};

// Name of a parameter type code ("float", "float[4]", "uint", "image", ...).
std::string kindName(uint32_t type);

class LibrarySession {
public:
    explicit LibrarySession(int device);
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    kel_context context() const { return m_context; }
    std::string deviceName() const;

    // Throws ToolError naming the filter when the library refuses the type.
    kel_image_filter createFilter(uint32_t type, const std::string& label);
    kel_image createImage(const Image& image, kel_uint componentType);
    kel_image createImage(int width, int height, int channels, kel_uint componentType);
    Image readImage(kel_image image);
    kel_command_queue createQueue();

    std::vector<ParameterInfo> parameters(kel_image_filter filter);
    // Parses `text` by the parameter's kind and sets it; image parameters take
    // file names (comma-separated for image arrays).
    void setParameter(kel_image_filter filter, const ParameterInfo& parameter, const std::string& text);
    // The (min, max) range of a float or uint parameter found by setting the
    // extremes on a fresh filter of `type`; empty when it has none.
    std::string probeRange(uint32_t type, const ParameterInfo& parameter);

    // Throws ToolError "<what> failed: <status name>" when status is not success.
    static void check(kel_int status, const std::string& what);

private:
    kel_context m_context = nullptr;
    std::vector<void*> m_objects;
};

} // namespace kelvio
