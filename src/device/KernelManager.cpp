// The in-memory side of the kernel cache: keys, records, and the order in
// which a kernel is looked up, loaded from a cached binary or built.
#include "device/KernelManager.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace nexo {

namespace {

std::string sourcePath(const char* fileName)
{
    // A null fileName gives just ".cl".
    return std::string(fileName ? fileName : "") + ".cl";
}

void createCacheDir()
{
    // 0775 is the mode requested before the process umask applies; the result is not checked.
    mkdir(kernelCacheDir, 0775); // one level; an existing directory is fine
}

void releaseKernel(Kernel& record)
{
    // The entry point is checked as in DeviceCL::release; the record itself stays, holding a null
    // kernel.
    if (record.kernel && cl().clReleaseKernel)
        cl().clReleaseKernel(record.kernel);
    record.kernel = nullptr;
}

} // namespace

KernelManager::KernelManager(DeviceCL& device) : m_device(device) {}

KernelManager::~KernelManager()
{
    // Only the OpenCL kernels need releasing; the map's unique_ptrs free the records.
    for (auto& entry : m_records)
        releaseKernel(*entry.second);
}

std::string KernelManager::key(const char* fileName, const char* kernelName, const char* options) const
{
    // Contexts are told apart by the low 32 bits of the handle, printed as signed decimal.
    const int32_t context = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_device.m_context)));
    // The parts are joined without separators.
    std::string k = std::to_string(context) + sourcePath(fileName) + (kernelName ? kernelName : "");
    if (options) {
        char hex[16];
        // Null options add nothing, while "" adds its checksum, so the two give different keys.
        std::snprintf(hex, sizeof(hex), "%x", checksum(options));
        k += hex;
    }
    return k;
}

std::string KernelManager::finalOptions(const char* options) const
{
    // Given options replace the default include option entirely rather than adding to it.
    std::string o = options ? options : " -I ..\\..\\";
    if (m_device.vendor == VENDOR_NVIDIA)
        o += " -cl-nv-opt-level=2";
    return o;
}

void KernelManager::notify(int32_t state)
{
    // Called with 1 before a build and 0 after it.
    if (m_device.buildNotify)
        m_device.buildNotify(state, m_device.buildNotifyUser);
}

Kernel* KernelManager::getKernel(const char* fileName, const char* kernelName, const char* options,
                                 const char* const* sources, uint32_t sourceCount, const char* const* dependencies,
                                 uint32_t dependencyCount, bool cacheKernel)
{
    const std::string k = key(fileName, kernelName, options);
    auto found = m_records.find(k);
    // A hit with cacheKernel returns the stored record without looking at sources or dependencies;
    // with cacheKernel false the old record is freed and the kernel rebuilt under the same key.
    if (found != m_records.end()) {
        if (cacheKernel)
            return found->second.get();
        releaseKernel(*found->second);
        m_records.erase(found);
    }

    std::unique_ptr<Kernel> record(new Kernel());
    record->type = 0;
    const std::string opts = finalOptions(options);
    cl_program program = nullptr;

    // Without texts the program comes from fileName + ".cl" or its binary; when that file cannot
    // be read, null is returned and nothing is stored.
    if (!sources) {
        if (!buildFromFile(fileName, opts, dependencies, dependencyCount, cacheKernel, &program))
            return nullptr;
    } else {
        std::string path;
        bool upToDate = false;
        // With texts, the binary path includes their checksum, and isNewer counts a missing
        // fileName + ".cl" as older, so only the binary's existence decides.
        if (fileName) {
            path = cachedBinaryPath(fileName, opts, sources, sourceCount);
            upToDate = isNewer(path.c_str(), sourcePath(fileName).c_str());
            createCacheDir();
        }
        // With cacheKernel false the program is always rebuilt, but its binary is still written.
        if (cacheKernel && upToDate)
            program = loadBinary(path, opts);
        if (!program) {
            program = buildFromSource(sources, sourceCount, opts);
            // Without a non-empty fileName, path stays empty and no binary is written.
            if (fileName && *fileName)
                saveBinary(program, path);
        }
    }

    // A null program still yields a stored record with a null kernel, for which launch2D returns
    // CL_INVALID_KERNEL.
    if (program) {
        cl_int status = CL_SUCCESS;
        record->kernel = cl().clCreateKernel(program, kernelName ? kernelName : "", &status);
        cl().clReleaseProgram(program); // the kernel keeps what it needs
    }
    record->name = kernelName;
    Kernel* result = record.get();
    // The key is free here: a found record was either returned or erased above.
    m_records[k] = std::move(record);
    return result;
}

bool KernelManager::isKernelCached(const char* fileName, const char* kernelName, const char* options) const
{
    // The memory check uses the caller's options; the disk check uses finalOptions and no texts,
    // matching the path buildFromFile writes.
    if (m_records.count(key(fileName, kernelName, options)))
        return true;
    const std::string path = cachedBinaryPath(fileName, finalOptions(options));
    return isNewer(path.c_str(), sourcePath(fileName).c_str());
}

cl_program KernelManager::buildFromSource(const char* const* texts, uint32_t count, const std::string& options)
{
    // Paired with notify(0) below; inside buildFromFile this nests in its own pair, so the
    // callback sees 1, 1, 0, 0.
    notify(1);
    std::vector<size_t> lengths;
    for (uint32_t i = 0; i < count; ++i)
        lengths.push_back(texts[i] ? std::strlen(texts[i]) : 0);
    cl_int status = CL_SUCCESS;
    cl_program program =
        cl().clCreateProgramWithSource(m_device.m_context, count, const_cast<const char**>(texts), lengths.data(), &status);
    // If no program object was created, the creation status becomes the build result, and
    // printBuildLog then returns at once.
    cl_int built = program ? cl().clBuildProgram(program, 1, &m_device.m_device, options.c_str(), nullptr, nullptr)
                           : status;
    notify(0);
    if (built != CL_SUCCESS)
        printBuildLog(program);
    return program;
}

bool KernelManager::buildFromFile(const char* fileName, const std::string& options, const char* const* dependencies,
                                  uint32_t dependencyCount, bool cacheKernel, cl_program* program)
{
    *program = nullptr;
    const std::string source = sourcePath(fileName);
    notify(1);
    const std::string path = cachedBinaryPath(fileName, options);
    bool upToDate = isNewer(path.c_str(), source.c_str());
    // Every dependency must also be older than the binary; the loop stops at the first that is
    // not.
    for (uint32_t i = 0; upToDate && dependencies && i < dependencyCount; ++i)
        upToDate = isNewer(path.c_str(), dependencies[i]);
    createCacheDir();
    if (cacheKernel && upToDate)
        *program = loadBinary(path, options);
    if (!*program) {
        FILE* f = std::fopen(source.c_str(), "rb");
        if (!f) {
            std::fflush(stdout);
            notify(0); // keep the notifications paired
            return false;
        }
        std::string text;
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
            text.append(chunk, n);
        std::fclose(f);
        text.resize(std::strlen(text.c_str())); // the text ends at the first zero byte
        const char* texts[] = {text.c_str()};
        *program = buildFromSource(texts, 1, options);
        saveBinary(*program, path);
    }
    notify(0);
    return true;
}

void KernelManager::printBuildLog(cl_program program)
{
    size_t size = 0;
    if (!program ||
        cl().clGetProgramBuildInfo(program, m_device.m_device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS)
        return;
    // One extra byte keeps the log terminated even if the reported size omits the terminator.
    std::vector<char> log(size + 1, 0);
    if (cl().clGetProgramBuildInfo(program, m_device.m_device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) !=
        CL_SUCCESS)
        return;
    log[size] = 0;
    std::printf("%s\n", log.data());
    std::fflush(stdout);
}

} // namespace nexo
