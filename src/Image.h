// kel::Image: a 2D array of pixels in device memory, allocated by the library
// or wrapping the caller's OpenCL memory, mapped for the host on request.
#pragma once

#include "Object.h"
#include "device/Buffer.h"

#include <memory>

namespace nexo {
class Texture;
}

namespace kel {

enum StorageKind : uint32_t {
    STORAGE_BUFFER = 0,      // library buffer or the caller's OpenCL buffer
    STORAGE_CL_IMAGE = 1,    // the caller's OpenCL memory declared as an image
    STORAGE_GL_TEXTURE = 4,  // OpenCL image made from an OpenGL texture
};

class Image : public Object {
public:
    static constexpr int32_t kKind = KIND_IMAGE;

    // A library-owned image described by `desc`; no memory until allocate().
    Image(nexo::Device* device, const kel_image_desc& desc);
    ~Image() override;

    // Allocates the device buffer of byteSize(); false when the device refused.
    bool allocate();
    // Copies byteSize() bytes from `data` into the image through a blocking map.
    void upload(const void* data);
    // Takes one reference on the caller's memory object and uses it as the
    // image's memory. Throws when it belongs to another context or is too small.
    void wrapOpenCLMemory(cl_mem memory, bool isImage);

    // Maps the whole image for reading and writing (blocking); returns the host address.
    void* map();
    // Returns a mapping obtained from map() (does not wait).
    void unmap(void* pointer);
    // Gives the image a new size; library memory is reallocated (contents are
    // not kept) when the pixel count changes, caller memory must be large enough.
    void resize(uint32_t width, uint32_t height);

    const kel_image_desc& desc() const { return m_desc; }
    uint32_t width() const { return m_desc.image_width; }
    uint32_t height() const { return m_desc.image_height; }
    // Byte size; the size of the memory object when it was wrapped without a known size.
    uint64_t byteSize() const;
    uint32_t storageKind() const { return m_storageKind; }
    bool isShared() const { return m_shared != 0; }
    nexo::Device* device() const { return m_device; }
    nexo::Buffer<char>* buffer() const { return m_buffer.get(); }
    nexo::Texture* texture() const { return m_texture.get(); }
    // The OpenCL memory object of the image, or null.
    cl_mem clMem() const;

private:
    void setStorageKind(uint32_t kind);

    uint32_t m_shared = 0;
    uint32_t m_storageKind = STORAGE_BUFFER;
    int64_t m_byteSize = 0;
    kel_image_desc m_desc;
    nexo::Device* m_device;
    std::unique_ptr<nexo::Buffer<char>> m_buffer;
    std::unique_ptr<nexo::Texture> m_texture;
};

} // namespace kel
