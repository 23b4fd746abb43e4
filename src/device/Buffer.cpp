// Allocation, wrapping and release of linear device memory.
#include "device/Buffer.h"

#include <cstdlib>

namespace nexo {

// Matches the extern template declaration in the header, so Buffer<char> is compiled only here.
template class Buffer<char>;

namespace {
constexpr size_t kHostBlockAlignment = 4096;

uint8_t* allocateHostBlock(uint64_t size)
{
    void* block = nullptr;
    // Sizes above SIZE_MAX would be truncated when cast to size_t, so they are refused. A nonzero
    // posix_memalign result means failure, and null is returned.
    if (size > SIZE_MAX || posix_memalign(&block, kHostBlockAlignment, static_cast<size_t>(size)) != 0)
        return nullptr;
    return static_cast<uint8_t*>(block);
}
} // namespace

BufferBase::~BufferBase()
{
    release();
}

bool BufferBase::allocate(Device* owner, uint64_t bytes, uint32_t memoryCategory)
{
    // The release runs while the old device is still bound, so the old device's accounting is the
    // one lowered.
    release();
    device = owner;
    return allocate(bytes, memoryCategory);
}

bool BufferBase::allocate(uint64_t bytes, uint32_t cat)
{
    release();
    Device* dev = device;
    category = cat;
    // The category is stored even when the request is refused.
    if (!dev || bytes == 0)
        return false;

    if (dev->type == DEVICE_TYPE_HOST) {
        handle = allocateHostBlock(bytes);
    } else if (dev->type == DEVICE_TYPE_OPENCL) {
        auto* clDevice = static_cast<DeviceCL*>(dev);
        if (!dev->fitsBudget(bytes))
            return false;
        cl_int status = CL_SUCCESS;
        // fitsBudget has already refused anything above maxAllocSize. With a 1 GiB maximum, a 512
        // MiB request gets a plain device buffer, and a request of exactly 1 GiB takes the
        // host-block path.
        if (bytes < clDevice->maxAllocSize) {
            handle = cl().clCreateBuffer(clDevice->m_context, CL_MEM_READ_WRITE, bytes, nullptr, &status);
        } else {
            hostCopy = allocateHostBlock(bytes);
            if (hostCopy)
                handle = cl().clCreateBuffer(clDevice->m_context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, bytes,
                                             hostCopy, &status);
            // If creation fails, the host block is freed here so it does not outlive the refused
            // request.
            if (!handle) {
                std::free(hostCopy);
                hostCopy = nullptr;
            }
        }
    }
    // The handle is also null here for a device type that is neither host nor OpenCL.
    if (!handle)
        return false;
    size = bytes;
    owned = true;
    dev->accountAllocation(bytes, cat);
    return true;
}

void BufferBase::wrap(Device* owner, cl_mem mem, uint64_t bytes)
{
    release();
    device = owner;
    wrap(mem, bytes);
}

void BufferBase::wrap(cl_mem mem, uint64_t bytes)
{
    release();
    handle = mem;
    size = bytes;
    owned = false;
}

void BufferBase::release()
{
    if (owned && device) {
        // Frees the cl_mem before its backing host block below, because the memory object uses
        // that block.
        device->accountRelease(size, category, handle != nullptr);
        if (handle) {
            if (device->type == DEVICE_TYPE_HOST)
                std::free(handle);
            else if (cl().clReleaseMemObject)
                cl().clReleaseMemObject(static_cast<cl_mem>(handle));
        }
        std::free(hostCopy);
    }
    // These fields are cleared for wrapped buffers too, so the application's cl_mem is forgotten
    // but not released.
    handle = nullptr;
    hostCopy = nullptr;
    size = 0;
    owned = false;
}

} // namespace nexo
