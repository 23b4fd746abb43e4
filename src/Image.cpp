// Images: allocation, wrapping of caller memory, upload, map and unmap, resize.
#include "Image.h"

#include "ClCall.h"
#include "device/Texture.h"
#include "tools/Helper.h"

#include <cstring>

namespace kel {

namespace {

// Row alignment of storage kinds whose zero row pitch is completed.
uint32_t rowAlignment(uint32_t kind)
{
    // Kinds outside this list throw. setStorageKind calls this first, so an unsupported kind
    // leaves m_storageKind unchanged.
    switch (kind) {
    case 0: case 1: case 2: case 3: case 5: case 6: return 1;
    case 4: return 4;
    case 7: return 256;
    default: KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Unsupported image storage type: %u", kind);
    }
}

// Only these kinds get a zero row pitch filled in. Other kinds keep a zero pitch.
bool completesRowPitch(uint32_t kind)
{
    return kind == 1 || kind == 3 || kind == 4 || kind == 7;
}

} // namespace

// The byte size is fixed from the description at construction. A negative m_byteSize makes
// byteSize() fall back to the buffer's size.
Image::Image(nexo::Device* device, const kel_image_desc& desc)
    : Object(KIND_IMAGE), m_byteSize(int64_t(imageByteSize(desc))), m_desc(desc), m_device(device)
{
}

Image::~Image()
{
    // The image holds one reference on the caller's memory object.
    if (m_shared && m_buffer && m_buffer->clMem() && nexo::cl().clReleaseMemObject)
        nexo::cl().clReleaseMemObject(m_buffer->clMem());
}

void Image::setStorageKind(uint32_t kind)
{
    uint32_t alignment = rowAlignment(kind);
    m_storageKind = kind;
    // An explicit row pitch is kept, and only a zero pitch is computed.
    if (completesRowPitch(kind) && m_desc.image_row_pitch == 0) {
        // A byte pitch: components times component size, rounded up to the alignment.
        uint64_t row = packedRowBytes(m_desc);
        // Rounds up to a multiple of the alignment. For example, 30 bytes with alignment 4 gives
        // 32, and 1000 bytes with alignment 256 gives 1024.
        row = (row + alignment - 1) / alignment * alignment;
        // The pitch is stored in 32 bits.
        m_desc.image_row_pitch = uint32_t(row);
    }
}

bool Image::allocate()
{
    // Any previous buffer is replaced and freed by the unique_ptr, and its contents are lost.
    m_buffer = std::make_unique<nexo::Buffer<char>>(m_device);
    return m_buffer->allocate(byteSize());
}

uint64_t Image::byteSize() const
{
    if (m_byteSize < 0)
        return m_buffer ? m_buffer->size : 0;
    return uint64_t(m_byteSize);
}

cl_mem Image::clMem() const
{
    // A texture takes precedence over the buffer.
    if (m_texture)
        return m_texture->clMem();
    return m_buffer ? m_buffer->clMem() : nullptr;
}

void Image::upload(const void* data)
{
    // The source must hold at least byteSize() bytes. The map blocks, so the copy goes straight
    // into device-visible memory.
    uint8_t* target = static_cast<uint8_t*>(map());
    std::memcpy(target, data, size_t(byteSize()));
    unmap(target);
}

void Image::wrapOpenCLMemory(cl_mem mem, bool isImage)
{
    if (m_device->type != nexo::DEVICE_TYPE_OPENCL)
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Unexpected device type: %d", int(m_device->type));
    // The image is marked shared before the size check, so the destructor treats the buffer as
    // caller memory.
    m_shared = 1;
    setStorageKind(isImage ? STORAGE_CL_IMAGE : STORAGE_BUFFER);
    size_t bufferSize = 0;
    // The memory object's real size is queried and checked against the size the description
    // requires.
    KEL_CL_CALL(clGetMemObjectInfo, ((cl_mem)mem, CL_MEM_SIZE, sizeof(bufferSize), &bufferSize, nullptr));
    if (bufferSize < byteSize())
        KEL_THROW(KEL_ERROR_INVALID_PARAMETER, "GPU memory object is too small (required %zu bytes, allocated %zu bytes)",
                  size_t(byteSize()), bufferSize);
    // The reference is taken only after the size check passes, and the destructor releases it.
    KEL_CL_CALL(clRetainMemObject, ((cl_mem)mem));
    m_buffer = std::make_unique<nexo::Buffer<char>>(m_device);
    // The buffer records the object's actual size, which may exceed byteSize().
    m_buffer->wrap(mem, bufferSize);
}

void* Image::map()
{
    // GL texture storage is mapped as an image over the full width and height. The row pitch
    // returned by the map is discarded.
    if (m_storageKind == STORAGE_GL_TEXTURE) {
        auto* device = static_cast<nexo::DeviceCL*>(m_device);
        size_t origin[3] = {0, 0, 0};
        size_t region[3] = {m_desc.image_width, m_desc.image_height, 1};
        size_t rowPitch = 0;
        cl_int status = CL_SUCCESS;
        void* mapped = nexo::cl().clEnqueueMapImage(device->m_commandQueue, clMem(), CL_TRUE,
                                                    CL_MAP_READ | CL_MAP_WRITE, origin, region, &rowPitch, nullptr,
                                                    0, nullptr, nullptr, &status);
        if (status != CL_SUCCESS)
            KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "status returned %d", int(status));
        return mapped;
    }
    if (!m_buffer)
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "GPU Memory mapping failed");
    // On non-OpenCL devices the buffer's host handle is returned directly, without any mapping.
    if (m_device->type != nexo::DEVICE_TYPE_OPENCL)
        return m_buffer->handle;
    auto* device = static_cast<nexo::DeviceCL*>(m_device);
    cl_int status = CL_SUCCESS;
    void* mapped = nexo::cl().clEnqueueMapBuffer(device->m_commandQueue, m_buffer->clMem(), CL_TRUE,
                                                 CL_MAP_READ | CL_MAP_WRITE, 0, size_t(byteSize()), 0, nullptr,
                                                 nullptr, &status);
    if (!mapped || status != CL_SUCCESS)
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "GPU Memory mapping failed");
    return mapped;
}

void Image::unmap(void* pointer)
{
    if (m_device->type != nexo::DEVICE_TYPE_OPENCL)
        return;
    auto* device = static_cast<nexo::DeviceCL*>(m_device);
    // Unmaps clMem(), which is the texture's memory object whenever a texture exists.
    KEL_CL_CALL(clEnqueueUnmapMemObject, (device->m_commandQueue, clMem(), pointer, 0, nullptr, nullptr));
}

void Image::resize(uint32_t width, uint32_t height)
{
    // Pixel counts are computed in 64 bits, so two 32-bit sizes multiply without wrapping.
    uint64_t oldPixels = uint64_t(m_desc.image_width) * m_desc.image_height;
    uint64_t newPixels = uint64_t(width) * height;
    bool widthChanged = width != m_desc.image_width;
    m_desc.image_width = width;
    m_desc.image_height = height;
    // A width change drops the old pitches. For the kinds that compute a pitch, setStorageKind
    // then recomputes it for the new width.
    if (widthChanged && !completesRowPitch(m_storageKind)) {
        // An explicit pitch belongs to the old width; the resized image is packed.
        m_desc.image_row_pitch = 0;
        m_desc.image_slice_pitch = 0;
    } else if (widthChanged) {
        m_desc.image_row_pitch = 0;
        m_desc.image_slice_pitch = 0;
        setStorageKind(m_storageKind);
    }
    // An unchanged pixel count keeps the memory and the old byte size. For example, going from
    // 200x100 to 100x200 changes neither.
    if (oldPixels == newPixels)
        return;
    m_byteSize = int64_t(imageByteSize(m_desc));
    // Caller memory is never reallocated. It is only checked against the new size.
    if (m_shared) {
        uint64_t available = m_buffer ? m_buffer->size : 0;
        if (available < uint64_t(m_byteSize))
            KEL_THROW(KEL_ERROR_INVALID_PARAMETER,
                      "GPU memory object is too small (required %zu bytes, allocated %zu bytes)", size_t(m_byteSize),
                      size_t(available));
        return;
    }
    // Library memory is allocated again at the new size, and the old contents are discarded.
    if (!allocate())
        KEL_THROW(KEL_ERROR_OUT_OF_VIDEO_MEMORY, "Out of video memory (image of %zu bytes)", size_t(m_byteSize));
}

} // namespace kel
