// The OpenCL device's kernel cache: kernels kept in memory per (context,
// program, kernel, options) and program binaries kept on disk per program,
// options, device, driver and library version, each binary with a ".check"
// file holding its checksum.
#pragma once

#include "device/Device.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace nexo {

// Jenkins' one-at-a-time hash over bytes taken as signed 8-bit values; the
// empty input gives 0. Checksum lets a hash run over several pieces as if
// they were one concatenated string.
class Checksum {
public:
    void update(const void* data, size_t size);
    void update(const char* text); // zero-terminated; null adds nothing
    uint32_t value() const;

private:
    uint32_t m_hash = 0;
};
uint32_t checksum(const void* data, size_t size);
uint32_t checksum(const char* text);

// Process-wide directory of cached binaries (initially "cache"). The filter
// engine sets it before it asks for a kernel; all devices share it.
extern char kernelCacheDir[256];
void setKernelCacheDir(const char* dir);

// False if the binary does not exist; true if the source does not exist;
// otherwise whether the binary was modified in a later second than the source.
bool isNewer(const char* binaryPath, const char* sourcePath);

class KernelManager {
public:
    explicit KernelManager(DeviceCL& device);
    ~KernelManager();
    KernelManager(const KernelManager&) = delete;
    KernelManager& operator=(const KernelManager&) = delete;

    // See Device::getKernel. The record stays valid until the device is
    // released, except when the same key is asked for again with
    // cacheKernel false: that replaces (and frees) the old record.
    Kernel* getKernel(const char* fileName, const char* kernelName, const char* options, const char* const* sources,
                      uint32_t sourceCount, const char* const* dependencies, uint32_t dependencyCount,
                      bool cacheKernel);
    // True if the kernel is in memory, or if the binary of a program built
    // from the file fileName + ".cl" with these options is on disk and up to
    // date. (Binaries of programs generated in memory are named after their
    // texts too, so only the in-memory lookup answers for them.)
    bool isKernelCached(const char* fileName, const char* kernelName, const char* options) const;

    // In-memory key: context, source path, kernel name and the checksum of
    // the caller's options (absent when there are none).
    std::string key(const char* fileName, const char* kernelName, const char* options) const;
    // The caller's options (a default include option when null), plus the
    // vendor's optimisation option on NVIDIA devices.
    std::string finalOptions(const char* options) const;
    // The cached binary's path. When program texts are given their checksum
    // is part of the name, so a changed text never meets a stale binary.
    std::string cachedBinaryPath(const char* fileName, const std::string& finalOptions,
                                 const char* const* sources = nullptr, uint32_t sourceCount = 0) const;

    // Builds from texts (the build log is printed on failure). Returns the
    // program, built or not; null only when no program object was created.
    cl_program buildFromSource(const char* const* texts, uint32_t count, const std::string& options);
    // Builds the program of fileName + ".cl", from its cached binary when that
    // is newer than the source and every dependency. False when the source
    // file is needed but cannot be read.
    bool buildFromFile(const char* fileName, const std::string& options, const char* const* dependencies,
                       uint32_t dependencyCount, bool cacheKernel, cl_program* program);
    // A program from a cached binary whose check file matches; null otherwise.
    cl_program loadBinary(const std::string& path, const std::string& options);
    // Writes the program's binary and then its check file, each through a
    // temporary file renamed into place.
    void saveBinary(cl_program program, const std::string& path);
    void printBuildLog(cl_program program);

    size_t size() const { return m_records.size(); }

private:
    void notify(int32_t state);

    DeviceCL& m_device;
    std::map<std::string, std::unique_ptr<Kernel>> m_records;
};

} // namespace nexo
