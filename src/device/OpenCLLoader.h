// The OpenCL run time, opened at run time with the dynamic loader: one
// process-wide table of entry points through which every OpenCL call of the
// library goes, and the names of OpenCL status codes. The library never links
// an OpenCL implementation; the headers only supply the signatures.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_1_APIS
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_2_APIS
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#endif

#include <CL/cl.h>
#include <CL/cl_gl.h>

#include <cstddef>
#include <cstdint>

namespace nexo {

// The headers may have been included earlier without the deprecated-API
// switches; taking the type of an old entry point must not warn then.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// One function pointer per entry point, named like the entry point and typed
// by its declaration in the OpenCL headers. Zero until loadOpenCL succeeds; an
// entry point the run time does not export stays null.
struct OpenCLEntryTable {
#define KELVIO_CL_FUNCTION(name) decltype(&::name) name;
#include "device/OpenCLFunctions.def"
#undef KELVIO_CL_FUNCTION
};

#pragma GCC diagnostic pop

// The process-wide table (read-only for everybody but the loader).
const OpenCLEntryTable& cl();

// Number of entry points in the table.
size_t openclEntryPointCount();
// Name of entry point i in resolution order, or null when i is out of range.
const char* openclEntryPointName(size_t i);

// Opens the run time once per process: 0 on success (also when it is already
// open), -1 when no library could be opened, -2 when the exit hook could not
// be registered.
int32_t loadOpenCL();
// loadOpenCL over a given list of library file names (tried in order).
int32_t loadOpenCLFrom(const char* const* names, size_t count);
// Closes the run time if it is open and clears the table. Registered with
// atexit by the first successful load.
void unloadOpenCL();
// True while the run time is open.
bool isOpenCLLoaded();

// Name of an OpenCL status code: "CL_SUCCESS" ... "CL_INVALID_DEVICE_PARTITION_COUNT",
// "CL_PLATFORM_NOT_FOUND_KHR" for -1001, "" for the unused codes -20 to -29 and
// "Unknown OpenCL error" for anything else.
const char* openclErrorName(int32_t code);

} // namespace nexo
