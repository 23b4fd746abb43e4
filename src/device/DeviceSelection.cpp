// Device eligibility rules: vendor codes, platform order, vendor mask, the
// single Orvex platform and the GPU-else-other-devices fallback.
#include "device/DeviceSelection.h"

#include "device/OpenCLLoader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace nexo {

// Each known vendor string gets its own bit (1, 2, 4 or 8) so it can be tested against a vendor
// mask; null and unknown strings share 0x80000000, so only a mask with that bit admits them.
uint64_t vendorCode(const char* vendor)
{
    if (!vendor)
        return 0x80000000ull;
    if (std::strcmp(vendor, "Orvex, Inc.") == 0)
        return 1;
    if (std::strcmp(vendor, "Intel(R) Corporation") == 0)
        return 2;
    if (std::strcmp(vendor, "NVIDIA Corporation") == 0)
        return 4;
    if (std::strcmp(vendor, "Apple") == 0)
        return 8;
    return 0x80000000ull;
}

// Negative indices pick the first device and too-large ones the last: with 4 devices, 9 picks
// index 3. With no devices, size() - 1 wraps, so callers check count() first.
const DeviceSlot& DeviceSelection::pick(int32_t deviceIndex) const
{
    size_t i = deviceIndex < 0 ? 0 : static_cast<size_t>(deviceIndex);
    return devices[std::min(i, devices.size() - 1)];
}

namespace {

// Per-platform eligible device counts for one device type, in the caller's
// platform indexing.
std::vector<uint32_t> eligibleCounts(const std::vector<PlatformSummary>& platforms, const std::vector<size_t>& order,
                                     uint32_t PlatformSummary::*devicesOfType, uint64_t vendorMask)
{
    std::vector<uint32_t> counts(platforms.size(), 0);
    bool orvexSeen = false;
    // The platforms are visited in order, so the code-1 platform swapped to the front is the one
    // kept, and any later code-1 platform gets 0.
    for (size_t p : order) {
        const uint64_t code = vendorCode(platforms[p].vendor.c_str());
        uint32_t n = platforms[p].*devicesOfType;
        // Masked-out platforms still count as seen in the code-1 check below.
        if ((vendorMask & code) == 0)
            n = 0;
        if (code == 1) {
            if (orvexSeen)
                n = 0; // only one Orvex platform is ever used
            orvexSeen = true;
        }
        counts[p] = n;
    }
    return counts;
}

} // namespace

DeviceSelection selectDevices(const std::vector<PlatformSummary>& platforms, uint32_t deviceKind, uint64_t vendorMask)
{
    DeviceSelection s;
    for (size_t p = 0; p < platforms.size(); ++p)
        s.order.push_back(p);
    // Only the first code-1 platform moves, swapping places with platform 0: for codes [x, y, 1]
    // the order becomes [2, 1, 0].
    for (size_t p = 0; p < platforms.size(); ++p) {
        if (vendorCode(platforms[p].vendor.c_str()) == 1) {
            std::swap(s.order[0], s.order[p]);
            break;
        }
    }

    if (deviceKind == 0) {
        s.deviceType = CL_DEVICE_TYPE_GPU;
        s.counts = eligibleCounts(platforms, s.order, &PlatformSummary::gpuDevices, vendorMask);
        bool anyGpu = std::any_of(s.counts.begin(), s.counts.end(), [](uint32_t n) { return n > 0; });
        if (!anyGpu) {
            // No GPU on any eligible platform: use whatever devices they have.
            s.deviceType = CL_DEVICE_TYPE_ALL;
            s.counts = eligibleCounts(platforms, s.order, &PlatformSummary::allDevices, vendorMask);
        }
    } else {
        s.deviceType = CL_DEVICE_TYPE_CPU;
        s.counts = eligibleCounts(platforms, s.order, &PlatformSummary::cpuDevices, vendorMask);
    }

    // Slots follow the visiting order: counts of 2 on platform 2 and 1 on platform 0, with order
    // [2, 1, 0], give (2,0), (2,1), (0,0), so deviceIndex 0 means the front platform's first
    // device.
    for (size_t p : s.order)
        for (uint32_t i = 0; i < s.counts[p]; ++i)
            s.devices.push_back({p, i});
    return s;
}

} // namespace nexo
