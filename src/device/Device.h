// The compute device layer: one device with its native context, its in-order
// command queue, its memory accounting, its compiled-kernel cache and a 2D
// kernel launcher. DeviceCL is the OpenCL implementation; DeviceHost is a
// placeholder whose memory is plain host memory and which runs no kernels.
#pragma once

#include "device/DeviceSelection.h"
#include "device/OpenCLLoader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace nexo {

enum DeviceType : uint32_t { DEVICE_TYPE_OPENCL = 0, DEVICE_TYPE_HOST = 3 };

enum VendorCode : uint64_t {
    VENDOR_ORVEX = 1,
    VENDOR_INTEL = 2,
    VENDOR_NVIDIA = 4,
    VENDOR_APPLE = 8,
    VENDOR_OTHER = 0x80000000u,
};

enum Capability : uint32_t { CAP_FP16 = 0, CAP_FP64 = 1, CAP_MEDIA_OPS = 2, CAP_MEDIA_OPS2 = 3 };

constexpr uint64_t kMemoryReserve = 268435456ull; // never handed out: 256 MiB

struct DeviceConfig {
    // 0 GPU devices (every other device when no eligible platform has a GPU),
    // anything else CPU devices.
    uint32_t deviceKind = 0;
    int32_t deviceIndex = 0;         // clamped to the last eligible device
    uint64_t vendorMask = 0xFFFFFFFFull;
    const cl_context_properties* properties = nullptr; // zero-terminated pairs, or null
    void (*buildNotify)(int32_t state, void* user) = nullptr;
    void* buildNotifyUser = nullptr;
};

struct SyncObject {
    class Device* device = nullptr;
    cl_event* event = nullptr; // slot; *event == nullptr means no pending event
};

// A compiled kernel held by the device's kernel cache.
struct Kernel {
    uint32_t type = 0;           // 0 OpenCL
    cl_kernel kernel = nullptr;  // null when the build failed
    const char* name = nullptr;  // the caller's string, not copied
};

class KernelManager;

class Device {
public:
    virtual ~Device() = default;

    virtual bool isValid() const { return false; }
    virtual void* getNativeContext() const { return nullptr; }
    virtual void initialize(const DeviceConfig& config) = 0;
    virtual void release() = 0;
    virtual void waitForCompletion() = 0;
    virtual void waitForEvent(SyncObject* sync) = 0;
    virtual bool isEventComplete(SyncObject* sync) = 0;
    virtual void flush() = 0;
    virtual void getDeviceName(char name[128]) const { name[0] = 0; }
    virtual void getBoardName(char name[128]) const { name[0] = 0; }
    virtual void getVendorName(char name[128]) const { name[0] = 0; }
    virtual void getVersionString(char name[128]) const { name[0] = 0; }
    virtual bool isKernelCached(const char*, const char*, const char*) { return false; }
    // Returns the cached or newly built kernel (its handle is null when the
    // build failed), or null when a source file could not be read.
    virtual Kernel* getKernel(const char* fileName, const char* kernelName, const char* options,
                              const char* const* sources, uint32_t sourceCount, const char* const* dependencies,
                              uint32_t dependencyCount, bool cacheKernel)
    {
        (void)fileName, (void)kernelName, (void)options, (void)sources, (void)sourceCount;
        (void)dependencies, (void)dependencyCount, (void)cacheKernel;
        return nullptr;
    }
    virtual uint64_t getAllocatedMemory() const { return usedMemory; }
    virtual uint64_t getUsedMemory() const { return usedMemory; }
    virtual uint64_t getTotalMemory() const { return totalMemory; }
    virtual uint64_t getPeakMemory() const { return peakMemory; }
    virtual uint64_t queryGlobalMemorySize() const { return 0; }
    virtual uint64_t getMaxAllocationSize() const { return ~0ull; }
    virtual void emptyHook() {}
    // Device execution time of the sync object's event in nanoseconds.
    virtual uint64_t getEventDuration(SyncObject* sync) = 0;
    virtual bool hasCapability(uint32_t index) const = 0;

    // Accounting used by buffers and textures: an allocation raises used,
    // peak and category memory; a release lowers the category and, when
    // `counted` (the memory object existed), the used memory.
    void accountAllocation(uint64_t size, uint32_t category);
    void accountRelease(uint64_t size, uint32_t category, bool counted);
    // True when `size` more bytes fit the budget (total less the reserve) and
    // the device's largest allocation.
    bool fitsBudget(uint64_t size) const;

    uint32_t type = 0;
    uint32_t deviceKind = 0;
    uint64_t usedMemory = 0;
    uint64_t totalMemory = 0;
    uint64_t peakMemory = 0;
    bool sharedContext = false;
    uint64_t apiVersion = 0;
    void (*buildNotify)(int32_t, void*) = nullptr;
    void* buildNotifyUser = nullptr;
    uint64_t categoryUsage[32] = {};
};

class DeviceCL : public Device {
public:
    DeviceCL();
    ~DeviceCL() override;

    bool isValid() const override { return m_context != nullptr; }
    void* getNativeContext() const override { return m_context; }
    void initialize(const DeviceConfig& config) override;
    void release() override;
    void waitForCompletion() override;
    void waitForEvent(SyncObject* sync) override;
    bool isEventComplete(SyncObject* sync) override;
    void flush() override;
    void getDeviceName(char name[128]) const override;
    void getBoardName(char name[128]) const override;
    void getVendorName(char name[128]) const override;
    void getVersionString(char name[128]) const override;
    bool isKernelCached(const char* fileName, const char* kernelName, const char* options) override;
    Kernel* getKernel(const char* fileName, const char* kernelName, const char* options, const char* const* sources,
                      uint32_t sourceCount, const char* const* dependencies, uint32_t dependencyCount,
                      bool cacheKernel) override;
    uint64_t queryGlobalMemorySize() const override;
    uint64_t getMaxAllocationSize() const override { return maxAllocSize; }
    uint64_t getEventDuration(SyncObject* sync) override;
    bool hasCapability(uint32_t index) const override;

    cl_context m_context = nullptr;
    cl_command_queue m_commandQueue = nullptr;
    cl_device_id m_device = nullptr;
    cl_platform_id m_platform = nullptr;
    std::unique_ptr<KernelManager> m_kernels;
    char deviceName[256] = {};
    char driverVersion[256] = {};
    uint32_t maxWorkItemSizes[3] = {1, 1, 1};
    uint64_t vendor = VENDOR_OTHER;
    uint64_t maxAllocSize = 0;
    static const char* const capabilityNames[4];
};

class DeviceHost : public Device {
public:
    DeviceHost() { type = DEVICE_TYPE_HOST; }
    void initialize(const DeviceConfig&) override {}
    void release() override {}
    void waitForCompletion() override {}
    void waitForEvent(SyncObject*) override {}
    bool isEventComplete(SyncObject*) override { return true; }
    void flush() override {}
    uint64_t getEventDuration(SyncObject*) override { return ~0ull; }
    bool hasCapability(uint32_t index) const override { return index < 4 && capabilities[index]; }

    uint8_t capabilities[4] = {1, 1, 0, 0};
};

// Loads the run time for a device type; true when it can be used.
bool initDeviceType(uint32_t type);
// Number of eligible devices. OpenCL: GPU devices when deviceKind is 0; on a
// machine whose platforms offer no GPU at all, every other device counts instead.
int32_t getDeviceCount(uint32_t type, uint32_t deviceKind, uint64_t vendorMask);
Device* createDevice(uint32_t type, const DeviceConfig& config);
void deleteDevice(Device* device);

} // namespace nexo
