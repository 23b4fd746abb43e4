// Helpers of the device-layer tests: a device owned by a smart pointer, a
// temporary directory, and build notifications counted.
#pragma once

#include "device/Device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace device_test {

using DevicePtr = std::unique_ptr<nexo::Device, void (*)(nexo::Device*)>;

inline DevicePtr makeDevice(uint32_t type, const nexo::DeviceConfig& config = {})
{
    nexo::initDeviceType(nexo::DEVICE_TYPE_OPENCL);
    return DevicePtr(nexo::createDevice(type, config), nexo::deleteDevice);
}

// An OpenCL device on the machine's first eligible device.
inline std::unique_ptr<nexo::DeviceCL, void (*)(nexo::Device*)> makeDeviceCL(const nexo::DeviceConfig& config = {})
{
    DevicePtr device = makeDevice(nexo::DEVICE_TYPE_OPENCL, config);
    return {static_cast<nexo::DeviceCL*>(device.release()), nexo::deleteDevice};
}

// A directory made with mkdtemp and removed with its contents.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/kelvio-device-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made)
            m_path = made;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Counts buildNotify calls: every build from source reports 1 then 0.
struct BuildCounter {
    int started = 0;
    int finished = 0;
    static void notify(int32_t state, void* user)
    {
        auto* self = static_cast<BuildCounter*>(user);
        if (state == 1)
            ++self->started;
        else
            ++self->finished;
    }
    nexo::DeviceConfig config() { nexo::DeviceConfig c; c.buildNotify = notify; c.buildNotifyUser = this; return c; }
};

} // namespace device_test
