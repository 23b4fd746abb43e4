// The on-disk side of the kernel cache: checksums, binary file names, the
// freshness test, and reading and writing binaries with their check files.
#include "device/KernelManager.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace nexo {

char kernelCacheDir[256] = "cache";

void setKernelCacheDir(const char* dir)
{
    std::snprintf(kernelCacheDir, sizeof(kernelCacheDir), "%s", dir ? dir : "");
}

void Checksum::update(const void* data, size_t size)
{
    const auto* bytes = static_cast<const signed char*>(data);
    uint32_t h = m_hash;
    for (size_t i = 0; i < size; ++i) {
        h += static_cast<uint32_t>(static_cast<int32_t>(bytes[i]));
        h += h << 10;
        h ^= h >> 6;
    }
    m_hash = h;
}

void Checksum::update(const char* text)
{
    if (text)
        update(text, std::strlen(text));
}

uint32_t Checksum::value() const
{
    uint32_t h = m_hash;
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

uint32_t checksum(const void* data, size_t size)
{
    Checksum c;
    c.update(data, size);
    return c.value();
}

uint32_t checksum(const char* text)
{
    Checksum c;
    c.update(text);
    return c.value();
}

bool isNewer(const char* binaryPath, const char* sourcePath)
{
    struct stat binary {};
    struct stat source {};
    if (stat(binaryPath, &binary) != 0)
        return false;
    if (stat(sourcePath, &source) != 0)
        return true;
    return binary.st_mtime > source.st_mtime;
}

namespace {

// Device and driver names go into a file name: a path separator there must
// not lead out of the cache directory.
std::string fileNameSafe(const char* text)
{
    std::string s = text;
    for (char& c : s)
        if (c == '/' || c == '\\')
            c = '_';
    return s;
}

const char* baseName(const char* fileName)
{
    const char* base = fileName;
    if (const char* p = std::strrchr(base, '\\'))
        base = p + 1;
    if (const char* p = std::strrchr(base, '/'))
        base = p + 1;
    return base;
}

bool readFile(const std::string& path, std::vector<unsigned char>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bytes.clear();
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Writes a file under a temporary name in the same directory and renames it
// into place, so that a reader sees either the old file or the whole new one.
bool writeFileAtomically(const std::string& path, const void* data, size_t size)
{
    static std::atomic<unsigned> serial{0};
    const std::string temp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(serial++);
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    ok = (std::fclose(f) == 0) && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temp.c_str());
    return false;
}

} // namespace

std::string KernelManager::cachedBinaryPath(const char* fileName, const std::string& finalOptions,
                                            const char* const* sources, uint32_t sourceCount) const
{
    char identity[16] = "0x0";
    if (fileName) {
        Checksum c;
        c.update(fileName);
        c.update(finalOptions.c_str());
        for (uint32_t i = 0; sources && i < sourceCount; ++i)
            c.update(sources[i]);
        std::snprintf(identity, sizeof(identity), "%08x", c.value());
    }
    char version[32];
    std::snprintf(version, sizeof(version), "%llx", static_cast<unsigned long long>(m_device.apiVersion));
    return std::string(kernelCacheDir) + "/" + baseName(fileName ? fileName : "") + "-" + identity + ".v." + version +
           "." + fileNameSafe(m_device.deviceName) + "." + fileNameSafe(m_device.driverVersion) + "_64.bin";
}

cl_program KernelManager::loadBinary(const std::string& path, const std::string& options)
{
    std::vector<unsigned char> check;
    if (!readFile(path + ".check", check) || check.size() < 8)
        return nullptr;
    uint64_t stored = 0;
    for (int i = 7; i >= 0; --i)
        stored = (stored << 8) | check[i];
    if (stored == 0)
        return nullptr;

    std::vector<unsigned char> binary;
    if (!readFile(path, binary))
        return nullptr;
    const uint32_t computed = checksum(binary.data(), binary.size());
    if (computed != stored) {
        std::printf("nexo::checksum doesn't match %x : %x\n", computed, static_cast<uint32_t>(stored));
        return nullptr;
    }

    const unsigned char* bytes = binary.data();
    const size_t length = binary.size();
    cl_int binaryStatus = CL_SUCCESS;
    cl_int status = CL_SUCCESS;
    cl_program program = cl().clCreateProgramWithBinary(m_device.m_context, 1, &m_device.m_device, &length, &bytes,
                                                        &binaryStatus, &status);
    if (!program || status != CL_SUCCESS) {
        printBuildLog(program);
        if (program)
            cl().clReleaseProgram(program);
        return nullptr;
    }
    if (cl().clBuildProgram(program, 1, &m_device.m_device, options.c_str(), nullptr, nullptr) != CL_SUCCESS) {
        // A binary the run time cannot build is rebuilt from source (and
        // overwritten) rather than leaving the kernel null for good.
        printBuildLog(program);
        cl().clReleaseProgram(program);
        return nullptr;
    }
    return program;
}

void KernelManager::saveBinary(cl_program program, const std::string& path)
{
    if (!program)
        return;
    size_t size = 0;
    if (cl().clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr) != CL_SUCCESS)
        size = 0;
    std::vector<unsigned char> binary(size);
    if (size) {
        unsigned char* target = binary.data();
        if (cl().clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(target), &target, nullptr) != CL_SUCCESS)
            binary.clear();
    }
    // Binary first, check file last: until the new check file is in place a
    // reader finds a mismatch and rebuilds instead of loading a wrong pair.
    if (!writeFileAtomically(path, binary.data(), binary.size()))
        return;
    const uint64_t sum = checksum(binary.data(), binary.size());
    unsigned char check[8];
    for (int i = 0; i < 8; ++i)
        check[i] = static_cast<unsigned char>(sum >> (8 * i));
    writeFileAtomically(path + ".check", check, sizeof(check));
}

} // namespace nexo
