// Helpers of the kernel tests: programs built from the library's kernel texts
// plus test code with engine-style options, device buffers and textures
// filled from and read back into host vectors, launches with their arguments
// bound in order, and host conversions between float and 16-bit half.
#pragma once

#include "device/Buffer.h"
#include "device/Device.h"
#include "device/KernelManager.h"
#include "device/Launcher.h"
#include "device/OpenCLLoader.h"
#include "device/Texture.h"

#include "device_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kernel_test {

using DevicePtr = std::unique_ptr<nexo::DeviceCL, void (*)(nexo::Device*)>;

// A text of the source tree, e.g. "src/kernels/opencl/common.cl"; empty when
// it cannot be read.
inline std::string readSourceFile(const std::string& relativePath)
{
    std::ifstream in(std::string(KELVIO_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string commonLibrary()
{
    return readSourceFile("src/kernels/opencl/common.cl");
}

// The defines the engine generates for an image argument.
inline std::string imageDefines(const std::string& name, int width, int height, const std::string& type,
                                const std::string& count)
{
    return " -D " + name + "_Res=make_int2(" + std::to_string(width) + "," + std::to_string(height) + ") -D " +
           name + "_COMP_NUM=" + count + " -D " + name + "_COMP_TYPE=" + type;
}

// Compile options of a float pass on a device without 16-bit arithmetic,
// with the pass's own define text in the middle.
inline std::string engineOptions(bool twoDimensional, const std::string& defines)
{
    return std::string("-D OPEN_CL -cl-fast-relaxed-math -cl-mad-enable -cl-std=CL1.2 -I .") +
           (twoDimensional ? " -D GROUP_DIM_2D" : " -D GROUP_DIM_1D") + defines + " -D FP16_DISABLED=1 ";
}

// One program: its texts are compiled together, in order, with its options.
class Program {
public:
    Program(nexo::Device* device, std::string fileName, std::vector<std::string> texts, std::string options)
        : m_device(device), m_fileName(std::move(fileName)), m_texts(std::move(texts)), m_options(std::move(options))
    {
    }

    // The kernel, or null when the program does not build or lacks it.
    nexo::Kernel* kernel(const std::string& name)
    {
        std::vector<const char*> sources;
        for (const std::string& text : m_texts)
            sources.push_back(text.c_str());
        m_names.push_back(name); // the kernel record keeps the name pointer
        nexo::Kernel* k = m_device->getKernel(m_fileName.c_str(), m_names.back().c_str(), m_options.c_str(),
                                              sources.data(), uint32_t(sources.size()), nullptr, 0, true);
        return k && k->kernel ? k : nullptr;
    }

private:
    nexo::Device* m_device;
    std::string m_fileName;
    std::vector<std::string> m_texts;
    std::string m_options;
    std::deque<std::string> m_names;
};

template <typename T> std::unique_ptr<nexo::Buffer<char>> upload(nexo::DeviceCL* device, const std::vector<T>& data)
{
    auto buffer = std::make_unique<nexo::Buffer<char>>(device, data.size() * sizeof(T));
    EXPECT_FALSE(buffer->isNull());
    if (!buffer->isNull()) {
        EXPECT_EQ(nexo::cl().clEnqueueWriteBuffer(device->m_commandQueue, buffer->clMem(), CL_TRUE, 0,
                                                  data.size() * sizeof(T), data.data(), 0, nullptr, nullptr),
                  CL_SUCCESS);
    }
    return buffer;
}

template <typename T> std::vector<T> download(nexo::DeviceCL* device, const nexo::Buffer<char>& buffer)
{
    std::vector<T> data(buffer.size / sizeof(T));
    EXPECT_EQ(nexo::cl().clEnqueueReadBuffer(device->m_commandQueue, buffer.clMem(), CL_TRUE, 0,
                                             data.size() * sizeof(T), data.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    return data;
}

inline void writeTexture(nexo::DeviceCL* device, nexo::Texture& texture, const void* pixels)
{
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {size_t(texture.width), size_t(texture.height), 1};
    EXPECT_EQ(nexo::cl().clEnqueueWriteImage(device->m_commandQueue, texture.clMem(), CL_TRUE, origin, region, 0, 0,
                                             pixels, 0, nullptr, nullptr),
              CL_SUCCESS);
}

inline void readTexture(nexo::DeviceCL* device, nexo::Texture& texture, void* pixels)
{
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {size_t(texture.width), size_t(texture.height), 1};
    EXPECT_EQ(nexo::cl().clEnqueueReadImage(device->m_commandQueue, texture.clMem(), CL_TRUE, origin, region, 0, 0,
                                            pixels, 0, nullptr, nullptr),
              CL_SUCCESS);
}

// Binds arguments in order and runs the kernel to completion.
class Launch {
public:
    Launch(nexo::DeviceCL* device, nexo::Kernel* kernel) : m_device(device), m_launcher(device, kernel) {}

    Launch& buffer(nexo::Buffer<char>& b)
    {
        nexo::BufferArgument arg{&b, 0};
        EXPECT_EQ(m_launcher.setBuffers(&arg, 1), CL_SUCCESS);
        return *this;
    }
    Launch& texture(nexo::Texture& t)
    {
        nexo::TextureArgument arg{&t, 0};
        EXPECT_EQ(m_launcher.setTextures(&arg, 1), CL_SUCCESS);
        return *this;
    }
    template <typename T> Launch& value(const T& v)
    {
        EXPECT_EQ(m_launcher.setArg(&v, sizeof(T)), CL_SUCCESS);
        return *this;
    }
    void run(uint64_t width, uint64_t height, uint32_t localX, uint32_t localY)
    {
        EXPECT_EQ(m_launcher.launch2D(width, height, localX, localY), CL_SUCCESS);
        m_device->waitForCompletion();
    }

private:
    nexo::DeviceCL* m_device;
    nexo::Launcher m_launcher;
};

// One OpenCL device for a whole test suite, with the shared test cache and
// the suite's programs built once.
class KernelSuite : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        nexo::setKernelCacheDir(KELVIO_TEST_CACHE);
        s_device = new DevicePtr(device_test::makeDeviceCL());
        s_programs = new std::map<std::string, std::unique_ptr<Program>>();
    }
    static void TearDownTestSuite()
    {
        delete s_programs; // before the device whose kernels they name
        s_programs = nullptr;
        delete s_device;
        s_device = nullptr;
    }

protected:
    void SetUp() override { ASSERT_TRUE(s_device && *s_device && (*s_device)->isValid()); }

    static nexo::DeviceCL* device() { return s_device->get(); }

    // The program named `name`, made by `make` on first use.
    template <typename Make> static Program& program(const std::string& name, Make make)
    {
        auto found = s_programs->find(name);
        if (found == s_programs->end())
            found = s_programs->emplace(name, std::make_unique<Program>(make())).first;
        return *found->second;
    }

    static inline DevicePtr* s_device = nullptr;
    static inline std::map<std::string, std::unique_ptr<Program>>* s_programs = nullptr;
};

// IEEE 754 binary16 bits to float (exact).
inline float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1fu;
    const uint32_t mantissa = h & 0x3ffu;
    uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else {
        float magnitude = std::ldexp(float(mantissa), -24); // zero or subnormal
        std::memcpy(&bits, &magnitude, sizeof(bits));
        bits |= sign;
    }
    float result;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
}

// Float to binary16, rounded to nearest even (NaN stays a quiet NaN).
inline uint16_t floatToHalf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
    if (std::isnan(f))
        return uint16_t(sign | 0x7e00u);
    const float magnitude = std::fabs(f);
    if (magnitude >= 65520.0f) // rounds to infinity
        return uint16_t(sign | 0x7c00u);
    if (magnitude < std::ldexp(1.0f, -14)) { // subnormal: multiples of 2^-24
        const float units = std::nearbyint(magnitude * std::ldexp(1.0f, 24));
        return uint16_t(sign | uint16_t(units));
    }
    int exponent = 0;
    std::frexp(magnitude, &exponent); // magnitude = m * 2^exponent, m in [0.5, 1)
    const float units = std::nearbyint(std::ldexp(magnitude, 11 - exponent)); // 1024 .. 2048
    uint32_t e = uint32_t(exponent + 14);
    uint32_t m = uint32_t(units);
    if (m == 2048) {
        m = 1024;
        ++e;
    }
    if (e >= 31)
        return uint16_t(sign | 0x7c00u);
    return uint16_t(sign | (e << 10) | (m - 1024));
}

} // namespace kernel_test
