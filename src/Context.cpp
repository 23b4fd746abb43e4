// Contexts: device counting, directories and their validation.
#include "Context.h"

#include "diagnostics/Log.h"
#include "tools/Environment.h"
#include "tools/Helper.h"

#include <sys/stat.h>

namespace kel {

namespace {

// The static is set on the first call only, which the load-time read below forces, so every later
// call returns that same normalised value whatever the environment holds by then.
const std::string& processKernelsDirectory()
{
    static const std::string directory = normalizeDirectory(environmentValue("KEL_KERNELS_PATH"));
    return directory;
}

// Reads the variable while the library loads, so later changes to it are not seen.
[[maybe_unused]] const bool kKernelsDirectoryRead = (processKernelsDirectory(), true);

// A null path returns an empty string, which kernelsDirectory reads as "not set" and falls through
// to the next choice. Otherwise stat must succeed and the path must be a directory; the normalised
// form is what gets kept.
std::string checkedDirectory(const char* path)
{
    if (!path)
        return std::string();
    struct stat info;
    if (::stat(path, &info) != 0)
        KEL_THROW(KEL_ERROR_IO_ERROR, "Directory not found: %s", path);
    if (!S_ISDIR(info.st_mode))
        KEL_THROW_CODE(KEL_ERROR_INVALID_PARAMETER);
    return normalizeDirectory(path);
}

} // namespace

Context::Context(nexo::Device* device, const char* cachePath, int32_t deviceId)
    : Object(KIND_CONTEXT),
      m_scratch(device),
      m_device(device),
      m_cachePath(cachePath ? cachePath : "kernelsCache"),
      m_defaultDirectory(normalizeDirectory("../src/kernels/opencl/")),
      m_deviceId(deviceId)
{
}

Context::~Context()
{
    // The scratch buffer was made on m_device, so it is released before the device is deleted.
    m_scratch.reset();
    if (m_device)
        nexo::deleteDevice(m_device);
}

nexo::Device* Context::requireDevice() const
{
    if (!m_device)
        KEL_THROW(KEL_ERROR_INVALID_CONTEXT, "Device object is null");
    return m_device;
}

std::string Context::kernelsDirectory() const
{
    // Precedence is fixed: the process-wide variable beats a per-context source path, which beats
    // the built-in relative default.
    if (!processKernelsDirectory().empty())
        return processKernelsDirectory();
    if (!m_sourcePath.empty())
        return m_sourcePath;
    return m_defaultDirectory;
}

void Context::setSourcePath(const char* path)
{
    m_sourcePath = checkedDirectory(path);
    KEL_LOG_DEBUG("Kernels source path set to", m_sourcePath);
}

void Context::setCachePath(const char* path)
{
    m_cachePath = checkedDirectory(path);
    KEL_LOG_DEBUG("Kernels cache path set to", m_cachePath);
}

uint32_t Context::deviceCount(kel_uint backend)
{
    // Any back end but OpenCL, or an OpenCL layer that fails to initialise, reports zero devices
    // instead of throwing.
    if (backend != KEL_BACKEND_API_OPENCL || !nexo::initDeviceType(nexo::DEVICE_TYPE_OPENCL))
        return 0;
    int32_t count = nexo::getDeviceCount(nexo::DEVICE_TYPE_OPENCL, 0, 0xFFFFFFFFull);
    // A negative count from the device layer becomes 0.
    return count > 0 ? uint32_t(count) : 0;
}

} // namespace kel
