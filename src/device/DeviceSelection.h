// Which OpenCL devices are eligible for a context, decided from what each
// platform reports, without calling OpenCL (so the rules can be tested with
// made-up platforms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nexo {

// Vendor code of a vendor string (exact, case-sensitive match).
uint64_t vendorCode(const char* vendor);

// What one platform reports: its vendor string and how many devices it
// offers of each type that selection may ask for.
struct PlatformSummary {
    std::string vendor;       // CL_PLATFORM_VENDOR
    uint32_t gpuDevices = 0;  // CL_DEVICE_TYPE_GPU
    uint32_t cpuDevices = 0;  // CL_DEVICE_TYPE_CPU
    uint32_t allDevices = 0;  // CL_DEVICE_TYPE_ALL
};

// One eligible device: a platform (index into the caller's platform list) and
// the device's position in that platform's device list of the chosen type.
struct DeviceSlot {
    size_t platform = 0;
    uint32_t index = 0;
};

struct DeviceSelection {
    uint64_t deviceType = 0;          // the cl_device_type to enumerate
    std::vector<size_t> order;        // platforms in the order they are visited
    std::vector<uint32_t> counts;     // eligible devices per platform (caller's indexing)
    std::vector<DeviceSlot> devices;  // every eligible device in visiting order

    size_t count() const { return devices.size(); }
    // The device a context asks for: deviceIndex clamped to [0, count - 1].
    // Only valid when count() > 0.
    const DeviceSlot& pick(int32_t deviceIndex) const;
};

// Eligible devices for deviceKind (0 GPU, else CPU) and vendorMask:
// - the first platform of Orvex is swapped into the first position; later
//   Orvex platforms offer nothing;
// - a platform whose vendor code has no bit in vendorMask offers nothing;
// - deviceKind 0 asks for GPUs; when no eligible platform offers a GPU it
//   falls back to every device type (then only non-GPU devices exist there).
DeviceSelection selectDevices(const std::vector<PlatformSummary>& platforms, uint32_t deviceKind,
                              uint64_t vendorMask);

} // namespace nexo
