// Binds kernel arguments and launches a kernel over a two-dimensional range
// on a device's command queue. Short-lived: one per kernel launch.
#pragma once

#include "device/Buffer.h"
#include "device/Device.h"
#include "device/Texture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nexo {

// One memory argument with a flag that travels with it (the launcher does not
// read the flag).
struct BufferArgument {
    BufferBase* buffer;
    uint64_t flag;
};
struct TextureArgument {
    Texture* texture;
    uint64_t flag;
};

// What was bound at one argument index.
struct LaunchArgument {
    enum Kind : uint32_t { BUFFER, TEXTURE, VALUE } kind;
    size_t size;     // bytes passed to clSetKernelArg
    uint32_t value;  // the value of a 4-byte scalar, else 0
    const void* object; // the buffer or texture, else null
};

class Launcher {
public:
    Launcher(Device* device, Kernel* kernel, uint32_t firstArgument = 0);

    // Each entry binds its memory object at the next argument index. Returns
    // CL_SUCCESS or the first failing status (later entries are still bound).
    cl_int setBuffers(const BufferArgument* list, size_t count);
    cl_int setTextures(const TextureArgument* list, size_t count);
    // A scalar (or small array) argument at the next index.
    cl_int setArg(const void* data, size_t size);

    // Enqueues the kernel over width x height work items rounded up to whole
    // work groups (at least one group per dimension); the local size is
    // limited to the device's work-item sizes. A pending event of the sync
    // object is released first and its slot receives the launch's event.
    // Returns without waiting.
    cl_int launch2D(uint64_t width, uint64_t height, uint32_t localX, uint32_t localY, SyncObject* sync = nullptr);

    Device* device;
    Kernel* kernel;
    uint32_t nextArgument;
    std::vector<LaunchArgument> arguments;

private:
    cl_int bind(const void* data, size_t size, LaunchArgument record);
};

} // namespace nexo
