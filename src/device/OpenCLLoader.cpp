// Opens the OpenCL run time with dlopen, fills the entry-point table with dlsym
// and names OpenCL status codes.
#include "device/OpenCLLoader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#ifndef CL_PLATFORM_NOT_FOUND_KHR
// Defined only when the included headers lack it, so the error table below can name this code
// either way.
#define CL_PLATFORM_NOT_FOUND_KHR -1001
#endif

namespace nexo {
namespace {

// Zero-initialised, filled by resolveAll after a successful load and reset to all-null by
// unloadOpenCL.
OpenCLEntryTable g_table{};
// A non-null handle is the loaded state: loadOpenCLFrom returns early on it and isOpenCLLoaded
// reports it.
void* g_library = nullptr;
// Survives unloadOpenCL, so a later reload does not queue unloadOpenCL with atexit a second time.
bool g_exitHookRegistered = false;

// Expanded from the same list as the table's fields and resolveAll, so index i names the i-th
// entry point in resolution order.
const char* const kEntryPointNames[] = {
#define KELVIO_CL_FUNCTION(name) #name,
#include "device/OpenCLFunctions.def"
#undef KELVIO_CL_FUNCTION
};
constexpr size_t kEntryPointCount = sizeof(kEntryPointNames) / sizeof(kEntryPointNames[0]);

// Tried in this order by loadOpenCL; the first one that opens is used.
const char* const kLibraryNames[] = {"libOpenCL.so", "libOpenCL.so.0", "libOpenCL.so.1", "libOpenCL.so.2"};

// A symbol the library does not export leaves the slot null. The bits of dlsym's object pointer
// are copied into the typed function pointer with memcpy rather than cast.
template <typename F> void resolve(F& slot, const char* name)
{
    void* symbol = dlsym(g_library, name);
    static_assert(sizeof(slot) == sizeof(symbol), "entry points are plain function pointers");
    std::memcpy(&slot, &symbol, sizeof(slot));
}

// Needs g_library to be open; one resolve call per listed entry point.
void resolveAll()
{
#define KELVIO_CL_FUNCTION(name) resolve(g_table.name, #name);
#include "device/OpenCLFunctions.def"
#undef KELVIO_CL_FUNCTION
}

struct ErrorName {
    int32_t code;
    const char* name;
};

// Each entry pairs a constant with its own spelling, so the code and its name come from one token.
#define KELVIO_CL_ERROR(name) {name, #name},
const ErrorName kErrorNames[] = {
    KELVIO_CL_ERROR(CL_SUCCESS)
    KELVIO_CL_ERROR(CL_DEVICE_NOT_FOUND)
    KELVIO_CL_ERROR(CL_DEVICE_NOT_AVAILABLE)
    KELVIO_CL_ERROR(CL_COMPILER_NOT_AVAILABLE)
    KELVIO_CL_ERROR(CL_MEM_OBJECT_ALLOCATION_FAILURE)
    KELVIO_CL_ERROR(CL_OUT_OF_RESOURCES)
    KELVIO_CL_ERROR(CL_OUT_OF_HOST_MEMORY)
    KELVIO_CL_ERROR(CL_PROFILING_INFO_NOT_AVAILABLE)
    KELVIO_CL_ERROR(CL_MEM_COPY_OVERLAP)
    KELVIO_CL_ERROR(CL_IMAGE_FORMAT_MISMATCH)
    KELVIO_CL_ERROR(CL_IMAGE_FORMAT_NOT_SUPPORTED)
    KELVIO_CL_ERROR(CL_BUILD_PROGRAM_FAILURE)
    KELVIO_CL_ERROR(CL_MAP_FAILURE)
    KELVIO_CL_ERROR(CL_MISALIGNED_SUB_BUFFER_OFFSET)
    KELVIO_CL_ERROR(CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST)
    KELVIO_CL_ERROR(CL_COMPILE_PROGRAM_FAILURE)
    KELVIO_CL_ERROR(CL_LINKER_NOT_AVAILABLE)
    KELVIO_CL_ERROR(CL_LINK_PROGRAM_FAILURE)
    KELVIO_CL_ERROR(CL_DEVICE_PARTITION_FAILED)
    KELVIO_CL_ERROR(CL_KERNEL_ARG_INFO_NOT_AVAILABLE)
    KELVIO_CL_ERROR(CL_INVALID_VALUE)
    KELVIO_CL_ERROR(CL_INVALID_DEVICE_TYPE)
    KELVIO_CL_ERROR(CL_INVALID_PLATFORM)
    KELVIO_CL_ERROR(CL_INVALID_DEVICE)
    KELVIO_CL_ERROR(CL_INVALID_CONTEXT)
    KELVIO_CL_ERROR(CL_INVALID_QUEUE_PROPERTIES)
    KELVIO_CL_ERROR(CL_INVALID_COMMAND_QUEUE)
    KELVIO_CL_ERROR(CL_INVALID_HOST_PTR)
    KELVIO_CL_ERROR(CL_INVALID_MEM_OBJECT)
    KELVIO_CL_ERROR(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR)
    KELVIO_CL_ERROR(CL_INVALID_IMAGE_SIZE)
    KELVIO_CL_ERROR(CL_INVALID_SAMPLER)
    KELVIO_CL_ERROR(CL_INVALID_BINARY)
    KELVIO_CL_ERROR(CL_INVALID_BUILD_OPTIONS)
    KELVIO_CL_ERROR(CL_INVALID_PROGRAM)
    KELVIO_CL_ERROR(CL_INVALID_PROGRAM_EXECUTABLE)
    KELVIO_CL_ERROR(CL_INVALID_KERNEL_NAME)
    KELVIO_CL_ERROR(CL_INVALID_KERNEL_DEFINITION)
    KELVIO_CL_ERROR(CL_INVALID_KERNEL)
    KELVIO_CL_ERROR(CL_INVALID_ARG_INDEX)
    KELVIO_CL_ERROR(CL_INVALID_ARG_VALUE)
    KELVIO_CL_ERROR(CL_INVALID_ARG_SIZE)
    KELVIO_CL_ERROR(CL_INVALID_KERNEL_ARGS)
    KELVIO_CL_ERROR(CL_INVALID_WORK_DIMENSION)
    KELVIO_CL_ERROR(CL_INVALID_WORK_GROUP_SIZE)
    KELVIO_CL_ERROR(CL_INVALID_WORK_ITEM_SIZE)
    KELVIO_CL_ERROR(CL_INVALID_GLOBAL_OFFSET)
    KELVIO_CL_ERROR(CL_INVALID_EVENT_WAIT_LIST)
    KELVIO_CL_ERROR(CL_INVALID_EVENT)
    KELVIO_CL_ERROR(CL_INVALID_OPERATION)
    KELVIO_CL_ERROR(CL_INVALID_GL_OBJECT)
    KELVIO_CL_ERROR(CL_INVALID_BUFFER_SIZE)
    KELVIO_CL_ERROR(CL_INVALID_MIP_LEVEL)
    KELVIO_CL_ERROR(CL_INVALID_GLOBAL_WORK_SIZE)
    KELVIO_CL_ERROR(CL_INVALID_PROPERTY)
    KELVIO_CL_ERROR(CL_INVALID_IMAGE_DESCRIPTOR)
    KELVIO_CL_ERROR(CL_INVALID_COMPILER_OPTIONS)
    KELVIO_CL_ERROR(CL_INVALID_LINKER_OPTIONS)
    KELVIO_CL_ERROR(CL_INVALID_DEVICE_PARTITION_COUNT)
    KELVIO_CL_ERROR(CL_PLATFORM_NOT_FOUND_KHR)
};
#undef KELVIO_CL_ERROR

} // namespace

// Slots are null before a load and after an unload, so callers check a slot before calling through
// it, as queryPlatforms does.
const OpenCLEntryTable& cl()
{
    return g_table;
}

size_t openclEntryPointCount()
{
    return kEntryPointCount;
}

const char* openclEntryPointName(size_t i)
{
    return i < kEntryPointCount ? kEntryPointNames[i] : nullptr;
}

int32_t loadOpenCLFrom(const char* const* names, size_t count)
{
    // Already open: returns 0 without opening or resolving again.
    if (g_library)
        return 0;
    // Null names are skipped and the loop stops at the first name that opens. RTLD_NOW binds all
    // of the library's symbols at open time, and RTLD_GLOBAL makes them visible to libraries
    // loaded later.
    for (size_t i = 0; i < count && !g_library; ++i)
        if (names[i])
            g_library = dlopen(names[i], RTLD_NOW | RTLD_GLOBAL);
    if (!g_library)
        return -1;
    if (!g_exitHookRegistered) {
        // On failure the library is closed again, so it is never left open without the exit hook;
        // the table stays all-null and -2 is returned.
        if (std::atexit(unloadOpenCL) != 0) {
            dlclose(g_library);
            g_library = nullptr;
            return -2;
        }
        g_exitHookRegistered = true;
    }
    // The table is filled only after the library is open and the hook is in place.
    resolveAll();
    return 0;
}

int32_t loadOpenCL()
{
    return loadOpenCLFrom(kLibraryNames, sizeof(kLibraryNames) / sizeof(kLibraryNames[0]));
}

void unloadOpenCL()
{
    // A no-op when nothing is open, so the atexit call after an explicit unload does nothing.
    if (!g_library)
        return;
    // Clear the table first so that nothing calls into an unmapped library.
    g_table = OpenCLEntryTable{};
    dlclose(g_library);
    g_library = nullptr;
}

bool isOpenCLLoaded()
{
    return g_library != nullptr;
}

const char* openclErrorName(int32_t code)
{
    // Linear search over the table; the first entry with a matching code gives the name.
    for (const ErrorName& e : kErrorNames)
        if (e.code == code)
            return e.name;
    // The range is inclusive: -20 and -29 both give the empty string, while -30 finds
    // CL_INVALID_VALUE above.
    if (code <= -20 && code >= -29)
        return "";
    return "Unknown OpenCL error";
}

} // namespace nexo
