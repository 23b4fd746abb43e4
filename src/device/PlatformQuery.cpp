// Platform enumeration and string-valued device queries over the OpenCL table.
#include "device/PlatformQuery.h"

#include <algorithm>
#include <cstring>

namespace nexo {

namespace {

// Counts only, with a null list; any failure, including a type with no devices, counts as 0.
uint32_t deviceCount(cl_platform_id platform, cl_device_type type)
{
    cl_uint n = 0;
    if (cl().clGetDeviceIDs(platform, type, 0, nullptr, &n) != CL_SUCCESS)
        return 0;
    return n;
}

} // namespace

PlatformList queryPlatforms()
{
    PlatformList list;
    // The slot is checked as well, since a loaded run time may not export this entry point.
    if (!isOpenCLLoaded() || !cl().clGetPlatformIDs)
        return list;
    cl_uint n = 0;
    // Two calls: the first asks only for the count, the second fills a list of exactly that size.
    if (cl().clGetPlatformIDs(0, nullptr, &n) != CL_SUCCESS || n == 0)
        return list;
    list.ids.resize(n);
    // ids is cleared so that ids and summaries both stay empty and keep the same indexing.
    if (cl().clGetPlatformIDs(n, list.ids.data(), nullptr) != CL_SUCCESS) {
        list.ids.clear();
        return list;
    }
    for (cl_platform_id id : list.ids) {
        PlatformSummary s;
        char vendor[512] = {};
        if (cl().clGetPlatformInfo(id, CL_PLATFORM_VENDOR, sizeof(vendor), vendor, nullptr) == CL_SUCCESS) {
            // Forces a terminator in case the run time filled all 512 bytes without one.
            vendor[sizeof(vendor) - 1] = 0;
            s.vendor = vendor;
        }
        s.gpuDevices = deviceCount(id, CL_DEVICE_TYPE_GPU);
        s.cpuDevices = deviceCount(id, CL_DEVICE_TYPE_CPU);
        s.allDevices = deviceCount(id, CL_DEVICE_TYPE_ALL);
        list.summaries.push_back(s);
    }
    return list;
}

bool deviceInfoString(cl_device_id device, cl_device_info param, char* out, size_t outSize)
{
    if (!outSize)
        return false;
    out[0] = 0;
    size_t size = 0;
    // The size query comes first; a null device, a failure or a zero size returns false with out
    // already empty.
    if (!device || cl().clGetDeviceInfo(device, param, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return false;
    // One extra zero byte keeps the value terminated even if the run time does not terminate it.
    std::vector<char> value(size + 1, 0);
    if (cl().clGetDeviceInfo(device, param, size, value.data(), nullptr) != CL_SUCCESS)
        return false;
    // Truncates to fit: a 20-character value with outSize 8 copies 7 characters and then the
    // terminator.
    const size_t n = std::min(std::strlen(value.data()), outSize - 1);
    std::memcpy(out, value.data(), n);
    out[n] = 0;
    return true;
}

void removeLeadingBlanks(char* buf)
{
    size_t skip = 0;
    // Only the space character is skipped, not tabs.
    while (buf[skip] == ' ')
        ++skip;
    // memmove because source and destination overlap; the +1 also moves the terminator.
    if (skip)
        std::memmove(buf, buf + skip, std::strlen(buf + skip) + 1);
}

} // namespace nexo
