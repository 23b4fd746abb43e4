// Kernel argument binding and the two-dimensional launch.
#include "device/Launcher.h"

#include <algorithm>
#include <cstring>

namespace nexo {

// firstArgument lets a caller bind the leading arguments itself; binding here starts at that
// index.
Launcher::Launcher(Device* dev, Kernel* k, uint32_t firstArgument) : device(dev), kernel(k), nextArgument(firstArgument)
{
}

cl_int Launcher::bind(const void* data, size_t size, LaunchArgument record)
{
    // The index advances and the record is kept even when the kernel is missing, so later
    // arguments keep their positions and `arguments` follows binding order.
    const uint32_t index = nextArgument++;
    arguments.push_back(record);
    if (!kernel || !kernel->kernel)
        return CL_INVALID_KERNEL;
    return cl().clSetKernelArg(kernel->kernel, index, size, data);
}

cl_int Launcher::setBuffers(const BufferArgument* list, size_t count)
{
    cl_int result = CL_SUCCESS;
    for (size_t i = 0; i < count; ++i) {
        // A null buffer binds a null cl_mem.
        cl_mem mem = list[i].buffer ? list[i].buffer->clMem() : nullptr;
        cl_int status = bind(&mem, sizeof(mem), {LaunchArgument::BUFFER, sizeof(mem), 0, list[i].buffer});
        // Keeps the first failing status and ignores later ones.
        if (result == CL_SUCCESS)
            result = status;
    }
    return result;
}

cl_int Launcher::setTextures(const TextureArgument* list, size_t count)
{
    cl_int result = CL_SUCCESS;
    for (size_t i = 0; i < count; ++i) {
        cl_mem mem = list[i].texture ? list[i].texture->clMem() : nullptr;
        cl_int status = bind(&mem, sizeof(mem), {LaunchArgument::TEXTURE, sizeof(mem), 0, list[i].texture});
        if (result == CL_SUCCESS)
            result = status;
    }
    return result;
}

cl_int Launcher::setArg(const void* data, size_t size)
{
    // Only exactly-4-byte arguments are recorded: a float 1.0f records its bit pattern, while an
    // 8-byte value records 0.
    uint32_t value = 0;
    if (size == sizeof(value) && data)
        std::memcpy(&value, data, sizeof(value));
    return bind(data, size, {LaunchArgument::VALUE, size, value, nullptr});
}

cl_int Launcher::launch2D(uint64_t width, uint64_t height, uint32_t localX, uint32_t localY, SyncObject* sync)
{
    // The old event is released before any check, so the slot is empty even when the launch is
    // then rejected.
    cl_event* eventSlot = sync ? sync->event : nullptr;
    if (eventSlot && *eventSlot) {
        cl().clReleaseEvent(*eventSlot);
        *eventSlot = nullptr;
    }
    if (!device || device->type != DEVICE_TYPE_OPENCL)
        return CL_INVALID_DEVICE;
    if (!kernel || !kernel->kernel)
        return CL_INVALID_KERNEL;
    auto* clDevice = static_cast<DeviceCL*>(device);

    // A zero local size would divide by zero; it means one item per group.
    const uint64_t lx = std::max<uint64_t>(1, std::min(localX, clDevice->maxWorkItemSizes[0]));
    // maxWorkItemSizes comes from DeviceCL::initialize; only the first two dimensions are used.
    const uint64_t ly = std::max<uint64_t>(1, std::min(localY, clDevice->maxWorkItemSizes[1]));
    // Rounds up to whole groups: width 1000 with lx 16 gives 63 groups and gx 1008, while width 0
    // still gives one group of lx.
    const uint64_t gx = std::max<uint64_t>(1, (width + lx - 1) / lx) * lx;
    const uint64_t gy = std::max<uint64_t>(1, (height + ly - 1) / ly) * ly;
    const size_t global[2] = {static_cast<size_t>(gx), static_cast<size_t>(gy)};
    const size_t local[2] = {static_cast<size_t>(lx), static_cast<size_t>(ly)};
    // No global offset and no wait list; a null eventSlot asks for no event.
    return cl().clEnqueueNDRangeKernel(clDevice->m_commandQueue, kernel->kernel, 2, nullptr, global, local, 0, nullptr,
                                       eventSlot);
}

} // namespace nexo
