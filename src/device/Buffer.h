// Linear device memory: allocated on a device under its memory budget and
// counted in its accounting, or wrapping an application's OpenCL buffer.
#pragma once

#include "device/Device.h"

#include <cstdint>

namespace nexo {

class BufferBase {
public:
    BufferBase() = default;
    // An empty buffer bound to a device; allocate(size) fills it later.
    explicit BufferBase(Device* owner) : device(owner) {}
    BufferBase(const BufferBase&) = delete;
    BufferBase& operator=(const BufferBase&) = delete;
    virtual ~BufferBase();

    // Allocates size bytes on the buffer's device (first releasing what the
    // buffer held). On the host device: a host block. On an OpenCL device the
    // request is refused when it does not fit the budget (the device's memory
    // less a 256 MiB reserve, minus what is in use) or exceeds the largest
    // allocation; a request of exactly the largest allocation is backed by a
    // host block (CL_MEM_USE_HOST_PTR). False, with a null handle, on refusal
    // or failure and for zero bytes.
    bool allocate(uint64_t bytes, uint32_t memoryCategory = 0);
    bool allocate(Device* owner, uint64_t bytes, uint32_t memoryCategory = 0);
    // Refers to an application's memory object of the given size without
    // owning it: nothing is counted and release() neither frees nor releases
    // it (the caller keeps its own reference).
    void wrap(cl_mem mem, uint64_t bytes);
    void wrap(Device* owner, cl_mem mem, uint64_t bytes);
    // Frees owned memory (with its accounting) and forgets the handle; the
    // device binding stays.
    void release();
    void reset() { release(); }

    bool isNull() const { return handle == nullptr; }
    cl_mem clMem() const { return static_cast<cl_mem>(handle); }

    Device* device = nullptr;
    uint64_t size = 0;            // bytes held (0 when nothing is held)
    void* handle = nullptr;       // cl_mem on an OpenCL device, the host block on the host device
    uint8_t* hostCopy = nullptr;  // host block backing the cl_mem, or null
    void* reserved = nullptr;
    bool owned = false;
    uint32_t category = 0;
};

template <typename T> class Buffer : public BufferBase {
public:
    Buffer() = default;
    explicit Buffer(Device* owner) : BufferBase(owner) {}
    // Allocates at once; check isNull() for a refused allocation.
    Buffer(Device* owner, uint64_t bytes, uint32_t memoryCategory = 0) { allocate(owner, bytes, memoryCategory); }

    // The memory of a buffer on the host device.
    T* hostData() const { return static_cast<T*>(handle); }
    uint64_t count() const { return size / sizeof(T); }
};

extern template class Buffer<char>;

} // namespace nexo
