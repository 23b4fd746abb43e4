// Device memory accounting and the device factory: run-time loading per
// device type, device counting, creation and deletion.
#include "device/Device.h"

#include "device/PlatformQuery.h"

#include <algorithm>

namespace nexo {

void Device::accountAllocation(uint64_t size, uint32_t category)
{
    usedMemory += size;
    peakMemory = std::max(peakMemory, usedMemory);
    if (category < 32)
        categoryUsage[category] += size;
}

void Device::accountRelease(uint64_t size, uint32_t category, bool counted)
{
    if (category < 32)
        categoryUsage[category] -= size;
    if (counted)
        usedMemory -= size;
}

bool Device::fitsBudget(uint64_t size) const
{
    if (size > getMaxAllocationSize())
        return false;
    // The reserve is never handed out; a device smaller than the reserve has
    // no budget at all (rather than a wrapped-around huge one).
    const uint64_t total = totalMemory;
    if (total < kMemoryReserve)
        return false;
    const uint64_t budget = total - kMemoryReserve;
    const uint64_t used = getUsedMemory();
    return used <= budget && size <= budget - used;
}

bool initDeviceType(uint32_t type)
{
    return type == DEVICE_TYPE_OPENCL && loadOpenCL() == 0;
}

int32_t getDeviceCount(uint32_t type, uint32_t deviceKind, uint64_t vendorMask)
{
    if (type != DEVICE_TYPE_OPENCL)
        return 1;
    PlatformList platforms = queryPlatforms();
    DeviceSelection selection = selectDevices(platforms.summaries, deviceKind, vendorMask);
    return static_cast<int32_t>(selection.count());
}

Device* createDevice(uint32_t type, const DeviceConfig& config)
{
    Device* device = nullptr;
    if (type == DEVICE_TYPE_OPENCL)
        device = new DeviceCL();
    else if (type == DEVICE_TYPE_HOST)
        device = new DeviceHost();
    else
        return nullptr;
    device->sharedContext = false;
    device->initialize(config);
    if (config.buildNotify) {
        device->buildNotify = config.buildNotify;
        device->buildNotifyUser = config.buildNotifyUser;
    }
    return device;
}

void deleteDevice(Device* device)
{
    if (!device)
        return;
    device->release();
    delete device;
}

} // namespace nexo
