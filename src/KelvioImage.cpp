// Exported functions for images.
#include "ApiFrame.h"
#include "ClCall.h"
#include "Context.h"
#include "Image.h"
#include "InfoQuery.h"
#include "Kelvio_cl.h"
#include "Kelvio_directx12.h"
#include "Kelvio_gl.h"
#include "Kelvio_metal.h"

#include <cstring>
#include <memory>

using namespace kel;

namespace {

// Gives the interop entry points below one shared failure path: the lambda always throws
// KEL_ERROR_UNSUPPORTED with the given message, and the empty argument list means apiCall records
// no parameters. The returned status is whatever apiCall makes of that throw.
kel_int unsupported(const char* function, const char* message)
{
    return apiCall(function, {}, [&] { KEL_THROW(KEL_ERROR_UNSUPPORTED, "%s", message); });
}

} // namespace

extern "C" {

KEL_API kel_int kelContextCreateImage(kel_context context, const kel_image_desc* image_desc, const void* data,
                                      kel_image* out_image)
{
    return apiCall("kelContextCreateImage",
                   {{"context", context}, {"image_desc", image_desc}, {"data", data}, {"out_image", out_image}}, [&] {
                       // All three inputs are checked before the device is required. A null
                       // out_image or image_desc is therefore reported without creating anything,
                       // and out_image stays unwritten.
                       Context* owner = checkHandle<Context>(context);
                       checkNotNull(out_image, "out_image");
                       checkNotNull(image_desc, "image_desc");
                       nexo::Device* device = owner->requireDevice();
                       // The unique_ptr owns the image until release. A throw from the
                       // constructor, allocate or upload destroys the partly built image instead
                       // of leaving it unreferenced.
                       std::unique_ptr<Image> image;
                       try {
                           image = std::make_unique<Image>(device, *image_desc);
                           // The result of allocate is consulted only when initial data is given.
                           // An image created with a null data pointer is published whether or not
                           // allocation succeeded.
                           bool allocated = image->allocate();
                           if (data) {
                               if (!allocated)
                                   KEL_THROW_CODE(KEL_ERROR_OUT_OF_VIDEO_MEMORY);
                               image->upload(data);
                           }
                       } catch (...) {
                           // Every exception from the try block, whatever code it carried, leaves
                           // this function as KEL_ERROR_INTERNAL_ERROR with this one message.
                           KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Image creation failed");
                       }
                       // release passes the raw pointer to publish, which hands back the same
                       // object as created. From here on, the unique_ptr no longer frees it.
                       Image* created = publish(image.release(), out_image);
                       KEL_LOG_INFO("Image created", created, image_desc);
                   });
}

KEL_API kel_int kelContextCreateImageFromOpenClMemory(kel_context context, const kel_image_desc* image_desc,
                                                      cl_mem mem, bool isImage, kel_image* out_image)
{
    return apiCall("kelContextCreateImageFromOpenClMemory",
                   {{"context", context}, {"image_desc", image_desc}, {"mem", mem}, {"isImage", isImage},
                    {"out_image", out_image}},
                   [&] {
                       Context* owner = checkHandle<Context>(context);
                       checkNotNull(image_desc, "image_desc");
                       checkNotNull(mem, "mem");
                       checkNotNull(out_image, "out_image");
                       nexo::Device* device = owner->requireDevice();
                       cl_context mem_context = nullptr;
                       // The memory object's owning OpenCL context is read with CL_MEM_CONTEXT so
                       // it can be compared with the device's native context. The size passed is
                       // that of the single cl_context handle this query returns.
                       KEL_CL_CALL(clGetMemObjectInfo,
                                   ((cl_mem)mem, CL_MEM_CONTEXT, sizeof(cl_context), &mem_context, nullptr));
                       // The comparison is by handle value, so memory from any other OpenCL
                       // context is refused with KEL_ERROR_INVALID_CONTEXT before an Image is
                       // constructed.
                       if (mem_context != device->getNativeContext())
                           KEL_THROW(KEL_ERROR_INVALID_CONTEXT, "CL context mismatch");
                       // Unlike kelContextCreateImage, there is no catch here, so exceptions from
                       // the constructor or wrapOpenCLMemory keep their own codes. The unique_ptr
                       // still frees the image on such a throw. isImage goes to wrapOpenCLMemory
                       // unchanged.
                       auto image = std::make_unique<Image>(device, *image_desc);
                       image->wrapOpenCLMemory(mem, isImage);
                       Image* created = publish(image.release(), out_image);
                       KEL_LOG_INFO("Image created (shared with CL)", created, image_desc);
                   });
}

KEL_API kel_int kelContextCreateImageFromOpenGlTexture(kel_context context, kel_uint target, kel_int miplevel,
                                                       kel_uint texture, kel_image* out_image)
{
    return apiCall("kelContextCreateImageFromOpenGlTexture",
                   {{"context", context}, {"target", target}, {"miplevel", miplevel}, {"texture", texture},
                    {"out_image", out_image}},
                   [&] {
                       Context* owner = checkHandle<Context>(context);
                       checkNotNull(out_image, "out_image");
                       // The returned device is discarded; the call is made only for whatever
                       // checking requireDevice does. After it, KEL_ERROR_UNIMPLEMENTED is thrown
                       // unconditionally and out_image is never written.
                       owner->requireDevice();
                       KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "OpenGL texture sharing is not available in this build");
                   });
}

// The parameters are unnamed and never read, so nothing passed in is validated and the result is
// the same for any input.
KEL_API kel_int kelContextCreateImageFromMetalMemory(kel_context, const kel_image_desc*, void*, size_t, kel_image*)
{
    return unsupported("kelContextCreateImageFromMetalMemory", "Metal interop not supported under current OS");
}

KEL_API kel_int kelContextCreateImageFromDirectX12Memory(kel_context, const kel_image_desc*, void*, size_t,
                                                         kel_image*)
{
    return unsupported("kelContextCreateImageFromDirectX12Memory", "DirectX12 interop not supported under current OS");
}

KEL_API kel_int kelContextCreateImageFromDirectX11Buffer(kel_context, const kel_image_desc*, void*, size_t,
                                                         kel_image*)
{
    return unsupported("kelContextCreateImageFromDirectX11Buffer",
                       "DirectX11/DirectX12 interop not supported under current OS");
}

KEL_API kel_int kelContextCreateImageFromDirectX11Texture(kel_context, const kel_image_desc*, void*, size_t,
                                                          kel_image*)
{
    return unsupported("kelContextCreateImageFromDirectX11Texture",
                       "DirectX11/DirectX12 interop not supported under current OS");
}

KEL_API kel_int kelImageMap(kel_image image, kel_uint map_type, void** data)
{
    return apiCall("kelImageMap", {{"image", image}, {"map_type", map_type}, {"data", data}}, [&] {
        Image* object = checkHandle<Image>(image);
        checkNotNull(data, "data");
        // For storage kinds 2 and 3 the call returns success without writing *data. A caller can
        // tell this case from a mapped image only by a value it stored in *data beforehand.
        if (object->storageKind() == 2 || object->storageKind() == 3)
            return; // memory of other platforms cannot be mapped
        *data = object->map();
        KEL_LOG_DEBUG("Image", object, "mapped to memory address", *data);
    });
}

KEL_API kel_int kelImageUnmap(kel_image image, void* ptr)
{
    return apiCall("kelImageUnmap", {{"image", image}, {"ptr", ptr}}, [&] {
        Image* object = checkHandle<Image>(image);
        // Only a null ptr is rejected here. Whether ptr matches an earlier kelImageMap of this
        // image is left to Image::unmap.
        checkNotNull(ptr, "ptr");
        object->unmap(ptr);
        KEL_LOG_DEBUG("Image", object, "unmapped from memory address", ptr);
    });
}

KEL_API kel_int kelImageGetInfo(kel_image image, kel_uint image_info, size_t size, void* data, size_t* size_ret)
{
    return apiCall("kelImageGetInfo",
                   {{"image", image}, {"image_info", image_info}, {"size", size}, {"data", data},
                    {"size_ret", size_ret}},
                   [&] {
                       Image* object = checkHandle<Image>(image);
                       // Both data and size_ret must be non-null, so a call that only asks for the
                       // required size is rejected. checkInfoSize runs before image_info is looked
                       // at, so a bad size fails even for an unknown query.
                       checkNotNull(data, "data");
                       checkNotNull(size_ret, "size_ret");
                       checkInfoSize(size);
                       if (image_info == KEL_IMAGE_INFO_DESC) {
                           // writeInfo gets both the value's size and the caller's buffer size;
                           // how it treats a buffer smaller than sizeof(kel_image_desc) is decided
                           // there.
                           writeInfo(&object->desc(), sizeof(kel_image_desc), size, data, size_ret);
                           KEL_LOG_DEBUG("kelImageGetInfo", "returned", "*data", "=", &object->desc(), "*size_ret",
                                         "=", *size_ret);
                       } else if (image_info == KEL_IMAGE_INFO_DATA_SIZE) {
                           // The size is copied into a local uint64_t, so this query reports an
                           // 8-byte value whatever type byteSize returns.
                           uint64_t bytes = object->byteSize();
                           writeInfo(&bytes, sizeof(bytes), size, data, size_ret);
                           KEL_LOG_DEBUG("kelImageGetInfo", "returned", "*data", "=", bytes, "*size_ret", "=",
                                         *size_ret);
                       } else {
                           // Any other image_info value is rejected with
                           // KEL_ERROR_INVALID_PARAMETER_TYPE, and nothing is written to data or
                           // size_ret.
                           KEL_THROW(KEL_ERROR_INVALID_PARAMETER_TYPE, "Unexpected value of image_info: %d",
                                     int(image_info));
                       }
                   });
}

} // extern "C"
