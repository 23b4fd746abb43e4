// Exported functions for devices and contexts, and the context information keys.
#include "ApiFrame.h"
#include "ClCall.h"
#include "Context.h"
#include "Kelvio_cl.h"
#include "Kelvio_directx12.h"
#include "Kelvio_gl.h"
#include "Kelvio_metal.h"

#include <cstring>
#include <memory>

using namespace kel;

namespace {

// Only exact equality with the library's own version passes; there is no range of accepted
// versions. Every context-creating entry point in this file calls it before touching its other
// arguments.
void checkApiVersion(uint64_t version)
{
    if (version != kApiVersion)
        KEL_THROW_CODE(KEL_ERROR_INVALID_API_VERSION);
}

// Device type of a back-end selector: 0 OpenCL, 1 and 2 kinds this build cannot make, 3+ host.
uint32_t deviceTypeOf(kel_uint backend)
{
    // Only selectors 0 to 2 index this table, because the next line tests backend < 3 first. Any
    // larger selector never reads past the array. For example, backend 0 gives the OpenCL type,
    // and backend 7 falls through to the host type.
    static const uint32_t kTypes[] = {nexo::DEVICE_TYPE_OPENCL, 2, 4};
    return backend < 3 ? kTypes[backend] : uint32_t(nexo::DEVICE_TYPE_HOST);
}

// Creates the device of a back end by index (the index is checked against the device count first).
nexo::Device* createIndexedDevice(kel_uint backend, kel_int deviceId, const cl_context_properties* properties)
{
    // The count comes from the same back end the device will be made for, so an index valid on one
    // back end can be rejected on another. Negative ids are rejected before the unsigned cast.
    // With a count of 2, ids 0 and 1 pass, while -1 and 2 throw INVALID_CONTEXT.
    uint32_t count = Context::deviceCount(backend);
    if (deviceId < 0 || uint32_t(deviceId) >= count)
        KEL_THROW(KEL_ERROR_INVALID_CONTEXT, "Device %d not available (total number of devices %d)", deviceId,
                  int(count));
    // The device is picked by index, with every bit of the 32-bit vendor mask set. The properties
    // pointer is passed through unchanged and is null when called from kelCreateContext.
    nexo::DeviceConfig config;
    config.deviceKind = 0;
    config.deviceIndex = deviceId;
    config.vendorMask = 0xFFFFFFFFull;
    config.properties = properties;
    // A null result from createDevice is turned into an INTERNAL_ERROR throw, so callers of this
    // helper never receive a null device.
    nexo::Device* device = nexo::createDevice(deviceTypeOf(backend), config);
    if (!device)
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Device object creation failed");
    // Stamps the new device with the same API version that the caller's version argument was
    // checked against.
    device->apiVersion = kApiVersion;
    return device;
}

using DeviceCL = nexo::DeviceCL;

// Replaces the context and queue the device made for itself by the caller's,
// keeping one reference on each.
void adoptCallerObjects(nexo::DeviceCL* nexo_device, cl_context context, cl_device_id device, cl_command_queue queue)
{
    // The device's own context and queue are released, and their members nulled, before the
    // caller's objects are retained and stored. The caller's context and queue each gain exactly
    // one retain here, so the caller still owns and must release its own references. The device id
    // is only stored; no retain call is made for it.
    KEL_CL_CALL(clReleaseContext, (((DeviceCL*)nexo_device)->m_context));
    nexo_device->m_context = nullptr;
    KEL_CL_CALL(clReleaseCommandQueue, (((DeviceCL*)nexo_device)->m_commandQueue));
    nexo_device->m_commandQueue = nullptr;
    KEL_CL_CALL(clRetainCommandQueue, ((cl_command_queue)queue));
    nexo_device->m_commandQueue = queue;
    KEL_CL_CALL(clRetainContext, ((cl_context)context));
    nexo_device->m_context = context;
    nexo_device->m_device = device;
}

// Runs the throw inside apiCall so that unsupported entry points go through the same call frame as
// every other export. The argument list is empty, so none of their parameters are logged.
kel_int unsupported(const char* function, const char* message)
{
    return apiCall(function, {}, [&] { KEL_THROW(KEL_ERROR_UNSUPPORTED, "%s", message); });
}

} // namespace

extern "C" {

// A null deviceCount is rejected before the back end is queried. The count is written only after
// that check passes, and is logged at debug level.
KEL_API kel_int kelGetDeviceCount(kel_uint backend_api_type, kel_uint* deviceCount)
{
    return apiCall("kelGetDeviceCount", {{"backend_api_type", backend_api_type}, {"deviceCount", deviceCount}}, [&] {
        checkNotNull(deviceCount, "deviceCount");
        *deviceCount = Context::deviceCount(backend_api_type);
        KEL_LOG_DEBUG("kelGetDeviceCount", "returned", "*deviceCount", "=", *deviceCount);
    });
}

// Steps run in a fixed order: version check, output-pointer check, then device creation. A wrong
// version or a null out_context therefore fails before any device exists. The device id given here
// is checked against the chosen back end's device count and is stored with the context. The
// properties pointer is null, so the device gets no caller-supplied OpenCL context properties.
KEL_API kel_int kelCreateContext(uint64_t api_version, kel_uint backend_api_type, kel_int device_id,
                                 const char* cache_path, kel_context* out_context)
{
    return apiCall("kelCreateContext",
                   {{"api_version", ApiArg::Version{api_version}}, {"backend_api_type", backend_api_type},
                    {"device_id", device_id}, {"cache_path", cache_path}, {"out_context", out_context}},
                   [&] {
                       checkApiVersion(api_version);
                       checkNotNull(out_context, "out_context");
                       nexo::Device* device = createIndexedDevice(backend_api_type, device_id, nullptr);
                       Context* context = publish(new Context(device, cache_path, device_id), out_context);
                       KEL_LOG_INFO("Context created", context, "api_version", "=", kApiVersionText,
                                    "backend_api_type", "=", backend_api_type);
                   });
}

// The version and out_context checks still run first, so those errors are reported ahead of
// UNIMPLEMENTED. Once they pass, the call ends in UNIMPLEMENTED every time, and no context is
// created.
KEL_API kel_int kelCreateContextSharedWithOpenGl(uint64_t api_version, kel_int device_id, const char* cache_path,
                                                 kel_context* out_context)
{
    return apiCall("kelCreateContextSharedWithOpenGl",
                   {{"api_version", ApiArg::Version{api_version}}, {"device_id", device_id},
                    {"cache_path", cache_path}, {"out_context", out_context}},
                   [&] {
                       checkApiVersion(api_version);
                       checkNotNull(out_context, "out_context");
                       KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "OpenGL sharing is not available in this build");
                   });
}

// All three caller handles and out_context are checked before the OpenCL run time is loaded. The
// device object is made with a default config rather than by index. The unique_ptr deletes it
// through nexo::deleteDevice if anything between creation and release throws. Once the caller's
// objects are adopted, ownership passes to the new Context, which gets -1 as its device id because
// no index was used.
KEL_API kel_int kelCreateContextFromOpenClContext(uint64_t api_version, cl_context context, cl_device_id device,
                                                  cl_command_queue queue, const char* cache_path,
                                                  kel_context* out_context)
{
    return apiCall("kelCreateContextFromOpenClContext",
                   {{"api_version", ApiArg::Version{api_version}}, {"context", context}, {"device", device},
                    {"queue", queue}, {"cache_path", cache_path}, {"out_context", out_context}},
                   [&] {
                       checkApiVersion(api_version);
                       checkNotNull(context, "context");
                       checkNotNull(device, "device");
                       checkNotNull(queue, "queue");
                       checkNotNull(out_context, "out_context");
                       // Without a run time no OpenCL entry point may be called.
                       if (nexo::loadOpenCL() != 0)
                           KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "OpenCL run time could not be loaded");
                       nexo::DeviceConfig config;
                       std::unique_ptr<nexo::Device, void (*)(nexo::Device*)> owned(
                           nexo::createDevice(nexo::DEVICE_TYPE_OPENCL, config), nexo::deleteDevice);
                       if (!owned)
                           KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Device object creation failed");
                       owned->apiVersion = kApiVersion;
                       adoptCallerObjects(static_cast<DeviceCL*>(owned.get()), context, device, queue);
                       Context* created = publish(new Context(owned.release(), cache_path, -1), out_context);
                       KEL_LOG_INFO("Context created (shared with CL)", created);
                   });
}

// Every argument is ignored, including a null out pointer; the call always reports UNSUPPORTED
// through the helper above.
KEL_API kel_int kelCreateContextFromMetalContext(uint64_t, void*, void*, const char*, kel_context*)
{
    return unsupported("kelCreateContextFromMetalContext", "Metal interop not supported under current OS");
}

// Like the Metal variant, this ignores all arguments and always reports UNSUPPORTED.
KEL_API kel_int kelCreateContextFromDirectX12Context(uint64_t, void*, void*, const char*, kel_context*)
{
    return unsupported("kelCreateContextFromDirectX12Context", "DirectX12 interop not supported under current OS");
}

// Always reports UNSUPPORTED and never examines its arguments.
KEL_API kel_int kelCreateOpenCLContextSharedWithDirectX11(uint64_t, void*, const char*, kel_context*)
{
    return unsupported("kelCreateOpenCLContextSharedWithDirectX11",
                       "DirectX11/OpenCL interop requires DirectX12 enabled");
}

// The device writes the name and vendor strings with no capacity passed in, so the caller's two
// buffers must already be large enough for what the device writes.
KEL_API kel_int kelContextGetDeviceInfo(kel_context context, char* name, char* vendor)
{
    return apiCall("kelContextGetDeviceInfo", {{"context", context}, {"name", (void*)name}, {"vendor", (void*)vendor}},
                   [&] {
                       Context* object = checkHandle<Context>(context);
                       checkNotNull(name, "name");
                       checkNotNull(vendor, "vendor");
                       nexo::Device* device = object->requireDevice();
                       device->getDeviceName(name);
                       device->getVendorName(vendor);
                   });
}

// For both recognised keys, data is read as a C string and handed to the setter without a null
// check here. Any other key throws INVALID_PARAMETER_TYPE, and no path changes.
KEL_API kel_int kelContextSetInfo(kel_context context, kel_uint context_info, const void* data)
{
    return apiCall("kelContextSetInfo", {{"context", context}, {"context_info", context_info}, {"data", data}}, [&] {
        Context* object = checkHandle<Context>(context);
        const char* path = static_cast<const char*>(data);
        if (context_info == KEL_CONTEXT_INFO_KERNELS_SOURCE_PATH)
            object->setSourcePath(path);
        else if (context_info == KEL_CONTEXT_INFO_KERNELS_CACHE_PATH)
            object->setCachePath(path);
        else
            KEL_THROW(KEL_ERROR_INVALID_PARAMETER_TYPE, "Unexpected value of context_info: %d", int(context_info));
    });
}

// For a recognised key, *size_ret is always set to the string length plus the terminator. Data is
// copied only when size covers that whole length; otherwise nothing is written and no error is
// raised. For example, the path "kernels" gives *size_ret = 8: a size of 8 copies all 8 bytes,
// while 7 copies nothing. Data must be non-null even for a size-only query.
KEL_API kel_int kelContextGetInfo(kel_context context, kel_uint context_info, size_t size, void* data,
                                  size_t* size_ret)
{
    return apiCall("kelContextGetInfo",
                   {{"context", context}, {"context_info", context_info}, {"size", size}, {"data", data},
                    {"size_ret", size_ret}},
                   [&] {
                       Context* object = checkHandle<Context>(context);
                       checkNotNull(data, "data");
                       checkNotNull(size_ret, "size_ret");
                       // An empty path still yields *size_ret = 1, and a single terminator is
                       // copied when size is at least 1.
                       std::string value;
                       if (context_info == KEL_CONTEXT_INFO_KERNELS_SOURCE_PATH)
                           value = object->kernelsDirectory();
                       else if (context_info == KEL_CONTEXT_INFO_KERNELS_CACHE_PATH)
                           value = object->cachePath();
                       else
                           KEL_THROW(KEL_ERROR_INVALID_PARAMETER_TYPE, "Unexpected value of context_info: %d",
                                     int(context_info));
                       *size_ret = value.size() + 1;
                       if (size >= value.size() + 1)
                           std::memcpy(data, value.c_str(), value.size() + 1);
                       KEL_LOG_DEBUG("kelContextGetInfo", "returned", "*data", "=", value, "*size_ret", "=",
                                     *size_ret);
                   });
}

// Forwards to kelContextSetInfo with the source-path key, so the same handle checks and the same
// null handling apply.
KEL_API kel_int kelSetKernelsDir(kel_context context, const char* path)
{
    return kelContextSetInfo(context, KEL_CONTEXT_INFO_KERNELS_SOURCE_PATH, path);
}

// For example, a buffer holding "abcd" gives a capacity of 5, so only a kernels directory of at
// most 4 characters is copied. A null str gives a capacity of 0, and kelContextGetInfo then
// rejects the null data pointer.
KEL_API kel_int kelGetKernelsDir(kel_context context, char* str, size_t* size_ret)
{
    // The capacity is taken from the string the caller's buffer already holds.
    size_t capacity = str ? std::strlen(str) + 1 : 0;
    return kelContextGetInfo(context, KEL_CONTEXT_INFO_KERNELS_SOURCE_PATH, capacity, str, size_ret);
}

} // extern "C"
