// Two-dimensional device images: created on an OpenCL device under its memory
// budget from a texture format code, or wrapping an existing image.
#pragma once

#include "device/Device.h"

#include <cstdint>

namespace nexo {

// Texture format code = channels - 1 + 4 * kind (kind 0 uint8, 1 half, 2 float).
constexpr uint32_t kTextureFormatCount = 12;
// The OpenCL image format of a code; false for codes without one (three
// channels of half or float, and codes past the table).
bool textureImageFormat(uint32_t format, cl_image_format* out);
// Bytes of one pixel of a format code (0 for codes past the table).
uint32_t texturePixelBytes(uint32_t format);

class Texture {
public:
    Texture() = default;
    explicit Texture(Device* owner) : device(owner) {}
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    virtual ~Texture();

    // Creates a width x height image of the format on the texture's OpenCL
    // device, counted like a buffer of width x height x pixel bytes and
    // refused like one when it does not fit the budget. False, with a null
    // handle, on refusal, for an unsupported format or when OpenCL fails.
    bool create(uint64_t imageWidth, uint64_t imageHeight, uint32_t textureFormat, uint32_t memoryCategory = 0);
    bool create(Device* owner, uint64_t imageWidth, uint64_t imageHeight, uint32_t textureFormat,
                uint32_t memoryCategory = 0);
    // Refers to an existing image without owning it.
    void wrap(cl_mem image, uint64_t imageWidth, uint64_t imageHeight, uint32_t textureFormat, uint64_t bytes);
    // Frees an owned image (with its accounting) and forgets the handle.
    void release();

    bool isNull() const { return handle == nullptr; }
    cl_mem clMem() const { return handle; }

    Device* device = nullptr;
    cl_mem handle = nullptr;
    uint64_t size = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    bool owned = false;
    uint32_t category = 0;
    uint32_t format = 0;
};

} // namespace nexo
