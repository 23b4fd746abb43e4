// Reads the installed OpenCL platforms and device information through the
// entry-point table; shared by device counting, device selection and the
// device's own queries.
#pragma once

#include "device/DeviceSelection.h"
#include "device/OpenCLLoader.h"

#include <cstddef>
#include <vector>

namespace nexo {

struct PlatformList {
    std::vector<cl_platform_id> ids;
    std::vector<PlatformSummary> summaries; // same indexing as ids
};

// Every platform with its vendor and per-type device counts (a failed count
// query counts 0). Empty when the run time is not loaded or has no platform.
PlatformList queryPlatforms();

// Copies a string-valued device query into out (outSize bytes, always
// terminated, truncated when longer). False (and an empty string) when the
// query fails.
bool deviceInfoString(cl_device_id device, cl_device_info param, char* out, size_t outSize);

// Moves the string in buf past its leading blanks to the start of buf.
void removeLeadingBlanks(char* buf);

} // namespace nexo
