// Device eligibility from made-up platform lists: GPU precedence with the
// fallback to other devices, the Orvex platform rule, vendor masks and index
// clamping.
#include "device/DeviceSelection.h"
#include "device/OpenCLLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nexo::PlatformSummary;

// These strings must match the vendor table exactly, as VendorCodesMatchExactly shows: Orvex,
// Intel and NVIDIA get codes 1, 2 and 4. The pocl string is kept by the 0x80000000 mask in
// MaskForOtherVendors, so it falls under the catch-all code.
const char* const kOrvex = "Orvex, Inc.";
const char* const kIntel = "Intel(R) Corporation";
const char* const kNvidia = "NVIDIA Corporation";
const char* const kPocl = "The pocl project";

// Extra devices count only toward the total. This lets the fallback list devices that are neither
// GPUs nor CPUs: platform(kIntel, 0, 1, 1) has a total of 2 and yields "1:0" and "1:1".
PlatformSummary platform(const char* vendor, uint32_t gpus, uint32_t cpus, uint32_t others = 0)
{
    return PlatformSummary{vendor, gpus, cpus, gpus + cpus + others};
}

// In the cases, deviceKind 0 asks for GPUs and falls back to every device when no eligible GPU
// exists. deviceKind 1 asks only for CPUs and has no fallback. vendorMask is tested against each
// platform's vendor code.
struct SelectionCase {
    const char* name;
    std::vector<PlatformSummary> platforms;
    uint32_t deviceKind;
    uint64_t vendorMask;
    uint64_t expectedType;
    // Expected eligible devices as "platform:index" in visiting order.
    std::vector<std::string> expected;
};

// Flattens the selection into "platform:index" strings so that a whole list compares with one
// EXPECT_EQ.
std::vector<std::string> describe(const nexo::DeviceSelection& s)
{
    std::vector<std::string> out;
    for (const nexo::DeviceSlot& d : s.devices)
        out.push_back(std::to_string(d.platform) + ":" + std::to_string(d.index));
    return out;
}

class DeviceSelectionTable : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(DeviceSelectionTable, ListsTheEligibleDevices)
{
    const SelectionCase& c = GetParam();
    nexo::DeviceSelection s = nexo::selectDevices(c.platforms, c.deviceKind, c.vendorMask);
    EXPECT_EQ(s.deviceType, c.expectedType);
    EXPECT_EQ(describe(s), c.expected);
    // The per-platform counts add up to the list.
    uint32_t total = 0;
    // counts holds one entry per platform, and its sum must equal the flattened list length
    // count().
    for (uint32_t n : s.counts)
        total += n;
    EXPECT_EQ(total, s.count());
}

// Covers all 32 code bits, including the 0x80000000 catch-all, so no platform is masked out.
const uint64_t kAll = 0xFFFFFFFFull;

// FirstOrvexPlatformMovesToTheFront traces as follows: Orvex at index 2 swaps with index 0, so the
// visiting order is 2, 1, 0 and the list is "2:0", "2:1", "1:0", "0:0". In
// MaskedOrvexStillTakesTheFirstPlace, Orvex is still moved first, but mask 2 drops it, so only
// Intel's "0:0" remains.
INSTANTIATE_TEST_SUITE_P(
    Platforms, DeviceSelectionTable,
    ::testing::Values(
        SelectionCase{"GpuOnOnePlatformOnlyGpusCount",
                      {platform(kPocl, 0, 1), platform(kIntel, 1, 1)}, 0, kAll, CL_DEVICE_TYPE_GPU, {"1:0"}},
        SelectionCase{"NoGpuAnywhereOtherDevicesCount",
                      {platform(kPocl, 0, 1), platform(kIntel, 0, 1, 1)}, 0, kAll, CL_DEVICE_TYPE_ALL,
                      {"0:0", "1:0", "1:1"}},
        SelectionCase{"NoPlatform", {}, 0, kAll, CL_DEVICE_TYPE_ALL, {}},
        SelectionCase{"CpuKindNeverAsksForGpus",
                      {platform(kNvidia, 2, 0), platform(kPocl, 0, 1)}, 1, kAll, CL_DEVICE_TYPE_CPU, {"1:0"}},
        SelectionCase{"CpuKindWithoutCpusHasNoFallback",
                      {platform(kNvidia, 2, 0)}, 1, kAll, CL_DEVICE_TYPE_CPU, {}},
        SelectionCase{"FirstOrvexPlatformMovesToTheFront",
                      {platform(kIntel, 1, 0), platform(kNvidia, 1, 0), platform(kOrvex, 2, 0)}, 0, kAll,
                      CL_DEVICE_TYPE_GPU, {"2:0", "2:1", "1:0", "0:0"}},
        SelectionCase{"OnlyTheFirstOrvexPlatformCounts",
                      {platform(kIntel, 1, 0), platform(kOrvex, 2, 0), platform(kOrvex, 3, 0)}, 0, kAll,
                      CL_DEVICE_TYPE_GPU, {"1:0", "1:1", "0:0"}},
        SelectionCase{"SecondOrvexPlatformAlsoIgnoredInTheFallback",
                      {platform(kOrvex, 0, 1), platform(kOrvex, 0, 2)}, 0, kAll, CL_DEVICE_TYPE_ALL, {"0:0"}},
        SelectionCase{"VendorMaskKeepsOnlyMatchingPlatforms",
                      {platform(kNvidia, 2, 0), platform(kIntel, 1, 0)}, 0, 2, CL_DEVICE_TYPE_GPU, {"1:0"}},
        SelectionCase{"MaskForOtherVendors",
                      {platform(kNvidia, 2, 0), platform(kPocl, 1, 0)}, 0, 0x80000000ull, CL_DEVICE_TYPE_GPU,
                      {"1:0"}},
        SelectionCase{"MaskedGpuDoesNotBlockTheFallback",
                      {platform(kNvidia, 2, 0), platform(kPocl, 0, 1)}, 0, 0x80000000ull, CL_DEVICE_TYPE_ALL,
                      {"1:0"}},
        SelectionCase{"MaskMatchingNothing",
                      {platform(kNvidia, 2, 0), platform(kPocl, 0, 1)}, 0, 8, CL_DEVICE_TYPE_ALL, {}},
        SelectionCase{"MaskedOrvexStillTakesTheFirstPlace",
                      {platform(kIntel, 1, 0), platform(kOrvex, 1, 0)}, 0, 2, CL_DEVICE_TYPE_GPU, {"0:0"}}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

// Rotating would give the order {2, 0, 1}. Swapping the first Orvex platform with position 0
// leaves the middle platform in place and gives {2, 1, 0}.
TEST(DeviceSelection, OrvexIsSwappedNotRotatedIntoFirstPlace)
{
    std::vector<PlatformSummary> platforms = {platform(kIntel, 1, 0), platform(kNvidia, 1, 0), platform(kOrvex, 1, 0)};
    nexo::DeviceSelection s = nexo::selectDevices(platforms, 0, kAll);
    EXPECT_EQ(s.order, (std::vector<size_t>{2, 1, 0}));
}

// pick takes a signed index and clamps it into [0, count()-1]. With three slots, 99 selects the
// last one (platform 1, index 0) and -5 selects the first one (platform 0, index 0).
TEST(DeviceSelection, DeviceIndexIsClampedToTheList)
{
    nexo::DeviceSelection s =
        nexo::selectDevices({platform(kIntel, 2, 0), platform(kNvidia, 1, 0)}, 0, kAll);
    ASSERT_EQ(s.count(), 3u);
    EXPECT_EQ(s.pick(0).platform, 0u);
    EXPECT_EQ(s.pick(1).index, 1u);
    EXPECT_EQ(s.pick(2).platform, 1u);
    EXPECT_EQ(s.pick(99).platform, 1u);
    EXPECT_EQ(s.pick(99).index, 0u);
    EXPECT_EQ(s.pick(-5).platform, 0u);
    EXPECT_EQ(s.pick(-5).index, 0u);
}

// Matching is exact and case-sensitive. A lowercase spelling, a trailing space or another vendor
// string all fall to the catch-all code 0x80000000.
TEST(DeviceSelection, VendorCodesMatchExactly)
{
    EXPECT_EQ(nexo::vendorCode("Orvex, Inc."), 1u);
    EXPECT_EQ(nexo::vendorCode("Intel(R) Corporation"), 2u);
    EXPECT_EQ(nexo::vendorCode("NVIDIA Corporation"), 4u);
    EXPECT_EQ(nexo::vendorCode("Apple"), 8u);
    EXPECT_EQ(nexo::vendorCode("orvex, inc."), 0x80000000u);
    EXPECT_EQ(nexo::vendorCode("Intel(R) Corporation "), 0x80000000u);
    EXPECT_EQ(nexo::vendorCode("GenuineIntel"), 0x80000000u);
    EXPECT_EQ(nexo::vendorCode(""), 0x80000000u);
}

} // namespace
