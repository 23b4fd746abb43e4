// kel::Context: binds the library to one compute device and holds the
// directories where kernel sources are looked up and compiled binaries cached.
#pragma once

#include "Object.h"
#include "device/Buffer.h"

#include <memory>
#include <string>

namespace kel {

class Context : public Object {
public:
    static constexpr int32_t kKind = KIND_CONTEXT;

    // Takes ownership of `device`. A null cache path means "kernelsCache".
    Context(nexo::Device* device, const char* cachePath, int32_t deviceId);
    ~Context() override;

    nexo::Device* device() const { return m_device; }
    // The device, or KEL_ERROR_INVALID_CONTEXT "Device object is null".
    nexo::Device* requireDevice() const;
    nexo::Buffer<char>& scratchBuffer() { return m_scratch; }
    int32_t deviceId() const { return m_deviceId; }

    // KEL_KERNELS_PATH when set, else the source path when set, else the default directory.
    std::string kernelsDirectory() const;
    const std::string& cachePath() const { return m_cachePath; }
    const std::string& sourcePath() const { return m_sourcePath; }
    // Sets a directory; null clears it. Throws KEL_ERROR_IO_ERROR for a missing
    // path and KEL_ERROR_INVALID_PARAMETER for a path that is not a directory.
    void setSourcePath(const char* path);
    void setCachePath(const char* path);

    // Number of devices a back end offers (only OpenCL, 0, has any).
    static uint32_t deviceCount(kel_uint backend);

private:
    nexo::Buffer<char> m_scratch;
    nexo::Device* m_device;
    std::string m_cachePath;
    std::string m_sourcePath;
    std::string m_defaultDirectory;
    int32_t m_deviceId;
    uint32_t m_reserved = 0;
};

} // namespace kel
