// Texture format mapping and creation, wrapping and release of 2D images.
#include "device/Texture.h"

namespace nexo {

bool textureImageFormat(uint32_t format, cl_image_format* out)
{
    static const cl_channel_order kOrders[4] = {CL_R, CL_RA, CL_RGB, CL_RGBA};
    static const cl_channel_type kTypes[3] = {CL_UNSIGNED_INT8, CL_HALF_FLOAT, CL_FLOAT};
    if (format >= kTextureFormatCount)
        return false;
    // Format 7 gives 4 channels of kind 1, that is CL_RGBA with CL_HALF_FLOAT; format 6 gives 3
    // channels of kind 1 and is refused below.
    const uint32_t channels = format % 4 + 1;
    const uint32_t kind = format / 4;
    if (channels == 3 && kind != 0)
        return false; // no three-channel image of half or float
    out->image_channel_order = kOrders[channels - 1];
    out->image_channel_data_type = kTypes[kind];
    return true;
}

uint32_t texturePixelBytes(uint32_t format)
{
    static const uint32_t kComponentBytes[3] = {1, 2, 4};
    if (format >= kTextureFormatCount)
        return 0;
    // Format 11 gives 4 channels of 4 bytes each, so 16 bytes per pixel.
    return (format % 4 + 1) * kComponentBytes[format / 4];
}

Texture::~Texture()
{
    release();
}

bool Texture::create(Device* owner, uint64_t imageWidth, uint64_t imageHeight, uint32_t textureFormat,
                     uint32_t memoryCategory)
{
    // Releases first so the old image is accounted to its old device before the owner changes.
    release();
    device = owner;
    return create(imageWidth, imageHeight, textureFormat, memoryCategory);
}

bool Texture::create(uint64_t imageWidth, uint64_t imageHeight, uint32_t textureFormat, uint32_t memoryCategory)
{
    release();
    width = imageWidth;
    height = imageHeight;
    format = textureFormat;
    category = memoryCategory;
    cl_image_format imageFormat{};
    // width, height, format and category are already stored when this refuses, but the handle
    // stays null.
    if (!device || device->type != DEVICE_TYPE_OPENCL || !textureImageFormat(textureFormat, &imageFormat))
        return false;
    uint64_t bytes = 0;
    // Overflow in either product refuses the image instead of letting a wrapped, small byte count
    // pass the budget test.
    if (__builtin_mul_overflow(imageWidth, imageHeight, &bytes) ||
        __builtin_mul_overflow(bytes, uint64_t(texturePixelBytes(textureFormat)), &bytes) ||
        !device->fitsBudget(bytes))
        return false;

    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = imageWidth;
    desc.image_height = imageHeight;
    cl_int status = CL_SUCCESS;
    // The cast relies on the DEVICE_TYPE_OPENCL check above.
    handle = cl().clCreateImage(static_cast<DeviceCL*>(device)->m_context, CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR,
                                &imageFormat, &desc, nullptr, &status);
    // Only a null handle counts as failure here; in that case no accounting has been made.
    if (!handle)
        return false;
    size = bytes;
    owned = true;
    // Accounting happens only after a successful create, and release undoes it with the same size
    // and category.
    device->accountAllocation(bytes, memoryCategory);
    return true;
}

void Texture::wrap(cl_mem image, uint64_t imageWidth, uint64_t imageHeight, uint32_t textureFormat, uint64_t bytes)
{
    release();
    handle = image;
    width = imageWidth;
    height = imageHeight;
    format = textureFormat;
    size = bytes;
    // Not owned, so release neither frees this image nor changes the device's accounting for it.
    owned = false;
}

void Texture::release()
{
    // The third argument tells the accounting whether an image handle was actually held.
    if (owned && device) {
        device->accountRelease(size, category, handle != nullptr);
        // After unloadOpenCL the slot is null; then only the accounting is undone.
        if (handle && cl().clReleaseMemObject)
            cl().clReleaseMemObject(handle);
    }
    handle = nullptr;
    size = 0;
    owned = false;
}

} // namespace nexo
