// The OpenCL device: selection of the device, its context and in-order queue,
// its limits and names, events, and the entry to its kernel cache.
#include "device/Device.h"

#include "device/KernelManager.h"
#include "device/PlatformQuery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace nexo {

// hasCapability indexes this table directly, so an entry's position is the capability number
// callers pass, and reordering entries changes what each index asks for.
const char* const DeviceCL::capabilityNames[4] = {"cl_khr_fp16", "cl_khr_fp64", "cl_orvex_media_ops",
                                                  "cl_orvex_media_ops2"};

namespace {
// Device-info query used only by getBoardName, which passes it to deviceInfoString like the
// standard queries.
constexpr cl_device_info kDeviceBoardName = 0x4038;
}

DeviceCL::DeviceCL()
{
    // Launcher::launch2D checks this tag before it casts a Device to DeviceCL, and rejects any
    // other type with CL_INVALID_DEVICE.
    type = DEVICE_TYPE_OPENCL;
}

DeviceCL::~DeviceCL()
{
    // release skips null handles, so a device whose initialize returned early can still be
    // destroyed.
    release();
}

// Each early return comes before m_device is set and before the kernel manager exists, so
// getKernel on such a device returns null and isKernelCached returns false.
void DeviceCL::initialize(const DeviceConfig& config)
{
    // Stored before any check, so it holds the requested kind even when no device is found.
    deviceKind = config.deviceKind;

    PlatformList platforms = queryPlatforms();
    if (platforms.ids.empty())
        return;
    // Selection reads only the platform summaries, and its counts and slots use the same platform
    // indexing as platforms.ids, so slot.platform can index ids directly.
    DeviceSelection selection = selectDevices(platforms.summaries, config.deviceKind, config.vendorMask);
    if (selection.count() == 0)
        return;
    // pick clamps the index: with 3 eligible devices, 7 picks the third and -1 the first. The
    // count check above is needed because pick requires at least one device.
    const DeviceSlot& slot = selection.pick(config.deviceIndex);
    cl_platform_id platform = platforms.ids[slot.platform];
    // The array is sized to this platform's eligible count, not to all of its devices; slot.index
    // is always below that count.
    std::vector<cl_device_id> devices(selection.counts[slot.platform]);
    if (cl().clGetDeviceIDs(platform, static_cast<cl_device_type>(selection.deviceType),
                            static_cast<cl_uint>(devices.size()), devices.data(), nullptr) != CL_SUCCESS)
        return;
    m_device = devices[slot.index];
    m_platform = platform;

    cl_int status = CL_SUCCESS;
    // Caller properties are zero-terminated key/value pairs; they are copied with the platform
    // pair appended. If this context cannot be created, the plain context below is made instead
    // and sharedContext stays false.
    if (config.properties) {
        std::vector<cl_context_properties> props;
        // Steps two entries at a time and stops at a zero key: {A, a, B, b, 0} copies the pairs
        // (A, a) and (B, b).
        for (const cl_context_properties* p = config.properties; *p; p += 2) {
            props.push_back(p[0]);
            props.push_back(p[1]);
        }
        props.push_back(CL_CONTEXT_PLATFORM);
        props.push_back(reinterpret_cast<cl_context_properties>(platform));
        props.push_back(0);
        m_context = cl().clCreateContext(props.data(), 1, &m_device, nullptr, nullptr, &status);
        if (m_context)
            sharedContext = true;
    }
    // Also the only path when the config gives no properties.
    if (!m_context)
        m_context = cl().clCreateContext(nullptr, 1, &m_device, nullptr, nullptr, &status);
    // Properties 0 give a queue that runs commands in enqueue order; waitForCompletion and flush
    // act on this one queue.
    m_commandQueue = cl().clCreateCommandQueue(m_context, m_device, 0, &status);
    // The manager keeps a reference to this device and reads its context, device handle, vendor
    // and notify callback when kernels are requested.
    m_kernels.reset(new KernelManager(*this));

    // The buffer is reused below for the vendor name.
    char name[128];
    getDeviceName(name);
    // The "%s" copy truncates to deviceName's size and keeps it terminated.
    std::snprintf(deviceName, sizeof(deviceName), "%s", name);
    deviceInfoString(m_device, CL_DRIVER_VERSION, driverVersion, sizeof(driverVersion));

    // The first query returns only the byte size of the array, one size_t per work-item dimension;
    // at least one entry is required before it is read.
    size_t sizesBytes = 0;
    if (cl().clGetDeviceInfo(m_device, CL_DEVICE_MAX_WORK_ITEM_SIZES, 0, nullptr, &sizesBytes) == CL_SUCCESS &&
        sizesBytes >= sizeof(size_t)) {
        std::vector<size_t> sizes(sizesBytes / sizeof(size_t));
        if (cl().clGetDeviceInfo(m_device, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizesBytes, sizes.data(), nullptr) ==
            CL_SUCCESS)
            for (size_t i = 0; i < 3 && i < sizes.size(); ++i)
                maxWorkItemSizes[i] = static_cast<uint32_t>(std::min<size_t>(sizes[i], UINT32_MAX));
    }

    getVendorName(name);
    // An unknown vendor string yields 0x80000000.
    vendor = vendorCode(name);
    cl_ulong maxAlloc = 0;
    // On failure maxAllocSize keeps its previous value.
    if (cl().clGetDeviceInfo(m_device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof(maxAlloc), &maxAlloc, nullptr) ==
        CL_SUCCESS)
        maxAllocSize = maxAlloc;
    // 0 when the query fails.
    totalMemory = queryGlobalMemorySize();
}

// The destructor calls this too; because the handles are nulled, a second call releases nothing.
// Resetting m_kernels releases every cached kernel.
void DeviceCL::release()
{
    // At process exit the run time may already be closed; then there is
    // nothing left to release.
    if (m_commandQueue && cl().clReleaseCommandQueue)
        cl().clReleaseCommandQueue(m_commandQueue);
    if (m_context && cl().clReleaseContext)
        cl().clReleaseContext(m_context);
    m_commandQueue = nullptr;
    m_context = nullptr;
    m_kernels.reset();
}

void DeviceCL::waitForCompletion()
{
    // clFinish blocks until every command enqueued on this queue has finished.
    if (m_commandQueue)
        cl().clFinish(m_commandQueue);
}

// After the wait the event is released and its slot cleared, so a second call, or a later
// isEventComplete, returns at once.
void DeviceCL::waitForEvent(SyncObject* sync)
{
    // A null sync, a null slot pointer and an empty slot all mean there is nothing to wait for.
    if (!sync || !sync->event || !*sync->event)
        return;
    cl().clWaitForEvents(1, sync->event);
    cl().clReleaseEvent(*sync->event);
    *sync->event = nullptr;
}

bool DeviceCL::isEventComplete(SyncObject* sync)
{
    // No event counts as complete.
    if (!sync || !sync->event || !*sync->event)
        return true;
    // Starts as CL_QUEUED, so a failed query reads as not complete.
    cl_int status = CL_QUEUED;
    cl().clGetEventInfo(*sync->event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr);
    if (status != CL_COMPLETE)
        return false;
    // A completed event is released once and its slot cleared; later calls return true without a
    // query.
    cl().clReleaseEvent(*sync->event);
    *sync->event = nullptr;
    return true;
}

void DeviceCL::flush()
{
    // clFlush submits the queued commands without waiting for them.
    if (m_commandQueue)
        cl().clFlush(m_commandQueue);
}

void DeviceCL::getDeviceName(char name[128]) const
{
    deviceInfoString(m_device, CL_DEVICE_NAME, name, 128);
    removeLeadingBlanks(name);
}

void DeviceCL::getBoardName(char name[128]) const
{
    deviceInfoString(m_device, kDeviceBoardName, name, 128);
    removeLeadingBlanks(name);
}

void DeviceCL::getVendorName(char name[128]) const
{
    // Leading blanks are left in place here because vendorCode matches the exact string.
    deviceInfoString(m_device, CL_DEVICE_VENDOR, name, 128);
}

void DeviceCL::getVersionString(char name[128]) const
{
    deviceInfoString(m_device, CL_DEVICE_VERSION, name, 128);
    removeLeadingBlanks(name);
}

// Without a kernel manager (initialize stopped early), nothing counts as cached.
bool DeviceCL::isKernelCached(const char* fileName, const char* kernelName, const char* options)
{
    return m_kernels && m_kernels->isKernelCached(fileName, kernelName, options);
}

Kernel* DeviceCL::getKernel(const char* fileName, const char* kernelName, const char* options,
                            const char* const* sources, uint32_t sourceCount, const char* const* dependencies,
                            uint32_t dependencyCount, bool cacheKernel)
{
    // Same case: without a manager no kernel can be made.
    if (!m_kernels)
        return nullptr;
    return m_kernels->getKernel(fileName, kernelName, options, sources, sourceCount, dependencies, dependencyCount,
                                cacheKernel);
}

uint64_t DeviceCL::queryGlobalMemorySize() const
{
    cl_ulong size = 0;
    // No device or a failed query gives 0.
    if (!m_device ||
        cl().clGetDeviceInfo(m_device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(size), &size, nullptr) != CL_SUCCESS)
        return 0;
    return size;
}

uint64_t DeviceCL::getEventDuration(SyncObject* sync)
{
    // No event gives 0; unlike the wait functions, the event is neither released nor cleared here.
    if (!sync || !sync->event || !*sync->event)
        return 0;
    cl_ulong start = 0, end = 0;
    if (cl().clGetEventProfilingInfo(*sync->event, CL_PROFILING_COMMAND_START, sizeof(start), &start, nullptr) !=
            CL_SUCCESS ||
        cl().clGetEventProfilingInfo(*sync->event, CL_PROFILING_COMMAND_END, sizeof(end), &end, nullptr) !=
            CL_SUCCESS)
        return 0;
    // End minus start of the command's profiling timestamps; e.g. start 1000 and end 4500 give
    // 3500. Either query failing gives 0 instead.
    return end - start;
}

bool DeviceCL::hasCapability(uint32_t index) const
{
    // The extension string is queried on every call, not cached.
    if (index >= 4 || !m_device)
        return false;
    size_t size = 0;
    // The first query returns only the string's byte size.
    if (cl().clGetDeviceInfo(m_device, CL_DEVICE_EXTENSIONS, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return false;
    // One spare zero byte keeps the text terminated even if the driver writes no terminator.
    std::vector<char> extensions(size + 1, 0);
    if (cl().clGetDeviceInfo(m_device, CL_DEVICE_EXTENSIONS, size, extensions.data(), nullptr) != CL_SUCCESS)
        return false;
    // A plain substring search in the device's space-separated extension list.
    return std::strstr(extensions.data(), capabilityNames[index]) != nullptr;
}

} // namespace nexo
