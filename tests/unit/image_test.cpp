// Images: sizes, creation with and without pixels for every component type,
// map and unmap, information keys, wrapping the caller's OpenCL memory, resize.
#include "Context.h"
#include "Image.h"
#include "Kelvio_cl.h"
#include "TestSupport.h"
#include "device/OpenCLLoader.h"
#include "tools/Helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

using kelvio_test::ContextTest;

namespace {

// Reads the image's byte size through the info API and also checks that exactly 8 bytes were
// reported written, which confirms the value is a full 64-bit field.
uint64_t dataSize(kel_image image)
{
    uint64_t bytes = 0;
    size_t size = 0;
    EXPECT_EQ(kelImageGetInfo(image, KEL_IMAGE_INFO_DATA_SIZE, sizeof(bytes), &bytes, &size), KEL_SUCCESS);
    EXPECT_EQ(size, 8u);
    return bytes;
}

cl_context nativeContext(kel_context context)
{
    // Reaches through the opaque handle into kel::Context to obtain the device's OpenCL context.
    // The tests use it to create buffers in the same context, or, for a second kel context, in a
    // foreign one.
    return static_cast<cl_context>(reinterpret_cast<kel::Context*>(context)->device()->getNativeContext());
}

} // namespace

TEST(ImageSize, ComesFromRowPitchOrPackedRowsInSixtyFourBits)
{
    // Worked sizes from the cases below. Type 3 uses 4 bytes per component: 4*4 pixels * 4
    // components * 4 = 256. A row pitch of 100 overrides packing, giving 100 * 4 rows = 400. Type
    // 1 uses 1 byte: 3*5*3 = 45. Type 2 uses 2 bytes: 15*2*2 = 60. The last two products,
    // 65536*65536*16 = 2^36 and 4000000000 * 70000, only come out right if the arithmetic is done
    // in 64 bits.
    struct Case {
        kel_image_desc desc;
        uint64_t bytes;
    } cases[] = {
        {{4, 4, 0, 0, 0, 4, 3}, 256},
        {{4, 4, 0, 100, 0, 4, 3}, 400},
        {{3, 5, 1, 0, 0, 3, 1}, 45},
        {{3, 5, 1, 0, 0, 2, 2}, 60},
        {{3, 5, 1, 0, 0, 2, 9}, 0}, // unknown component type counts as size 0
        {{65536, 65536, 1, 0, 0, 4, 3}, 68719476736ull},
        {{1, 70000, 1, 4000000000u, 0, 1, 1}, 280000000000000ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kel::imageByteSize(c.desc), c.bytes) << c.desc.image_width << "x" << c.desc.image_height;
}

TEST(PixelFormat, CodesAndRejections)
{
    // The three accepted codes fit (type - 1) * 4 + (components - 1). Five components or component
    // type 4 are rejected with an internal error.
    EXPECT_EQ(kel::pixelFormat(1, 1), 0u);
    EXPECT_EQ(kel::pixelFormat(2, 4), 7u);
    EXPECT_EQ(kel::pixelFormat(3, 3), 10u);
    kelvio_test::expectThrow([&] { kel::pixelFormat(3, 5); }, KEL_ERROR_INTERNAL_ERROR,
                             "Unexpected number of components: 5");
    kelvio_test::expectThrow([&] { kel::pixelFormat(4, 1); }, KEL_ERROR_INTERNAL_ERROR, "Unexpected component type: 4");
}

TEST_F(ContextTest, CreateImageChecksArgumentsInOrder)
{
    kel_image_desc desc = {4, 4, 1, 0, 0, 4, 1};
    kel_image image = nullptr;
    // A null context is reported before any other argument is looked at.
    EXPECT_KEL_ERROR(kelContextCreateImage(nullptr, &desc, nullptr, &image), KEL_ERROR_INVALID_CONTEXT,
                     "KEL_ERROR_INVALID_CONTEXT");
    // When image_desc and out_image are both null, out_image is the one reported, so the output
    // pointer is checked before the descriptor.
    EXPECT_KEL_ERROR(kelContextCreateImage(context, nullptr, nullptr, nullptr), KEL_ERROR_INVALID_PARAMETER,
                     "Argument out_image is null");
    EXPECT_KEL_ERROR(kelContextCreateImage(context, nullptr, nullptr, &image), KEL_ERROR_INVALID_PARAMETER,
                     "Argument image_desc is null");
}

// Every component type and count: the pixels given at creation come back
// through map, and a write through a mapping is seen by the next mapping.
class PixelRoundTrip : public ContextTest, public ::testing::WithParamInterface<std::tuple<kel_uint, kel_uint>> {};

TEST_P(PixelRoundTrip, CreateWithDataMapAndUnmap)
{
    kel_uint type = std::get<0>(GetParam());
    kel_uint components = std::get<1>(GetParam());
    // The 13x7 size makes rows that are not a round number of bytes. The byte count comes from
    // imageByteSize, so each of the 12 type and component combinations gets its own size.
    kel_image_desc desc = {13, 7, 1, 0, 0, components, type};
    size_t bytes = size_t(kel::imageByteSize(desc));
    std::vector<uint8_t> pixels(bytes);
    // The pattern i*37+11 truncated to 8 bits varies byte by byte, so a shifted or partial copy
    // would fail the memcmp.
    for (size_t i = 0; i < bytes; ++i)
        pixels[i] = uint8_t(i * 37 + 11);
    kel_image image = nullptr;
    ASSERT_EQ(kelContextCreateImage(context, &desc, pixels.data(), &image), KEL_SUCCESS);
    EXPECT_EQ(dataSize(image), bytes);

    void* mapped = nullptr;
    ASSERT_EQ(kelImageMap(image, KEL_MAP_READ, &mapped), KEL_SUCCESS);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(std::memcmp(mapped, pixels.data(), bytes), 0);
    // Flipping the last byte and reading it back after a fresh map shows that a write made through
    // a mapping survives unmap. Using the last byte also catches a copy that stops short.
    static_cast<uint8_t*>(mapped)[bytes - 1] ^= 0xFF;
    ASSERT_EQ(kelImageUnmap(image, mapped), KEL_SUCCESS);

    ASSERT_EQ(kelImageMap(image, KEL_MAP_READ, &mapped), KEL_SUCCESS);
    EXPECT_EQ(static_cast<uint8_t*>(mapped)[bytes - 1], uint8_t(pixels[bytes - 1] ^ 0xFF));
    ASSERT_EQ(kelImageUnmap(image, mapped), KEL_SUCCESS);

    kel_image_desc read = {};
    size_t size = 0;
    // 64 bytes are offered, but size_ret must report 28, and the descriptor read back must equal
    // the one given at creation.
    ASSERT_EQ(kelImageGetInfo(image, KEL_IMAGE_INFO_DESC, 64, &read, &size), KEL_SUCCESS);
    EXPECT_EQ(size, 28u);
    EXPECT_EQ(std::memcmp(&read, &desc, sizeof(desc)), 0);
    EXPECT_EQ(kelObjectDelete(image), KEL_SUCCESS);
}

// Three component types times four component counts gives 12 parameter sets.
INSTANTIATE_TEST_SUITE_P(AllFormats, PixelRoundTrip,
                         ::testing::Combine(::testing::Values(KEL_COMPONENT_TYPE_UINT8, KEL_COMPONENT_TYPE_FLOAT16,
                                                              KEL_COMPONENT_TYPE_FLOAT32),
                                            ::testing::Values(1u, 2u, 3u, 4u)));

TEST_F(ContextTest, ImageInfoSizeProtocol)
{
    kel_image_desc desc = {4, 4, 1, 0, 0, 4, 3};
    kel_image image = nullptr;
    ASSERT_EQ(kelContextCreateImage(context, &desc, nullptr, &image), KEL_SUCCESS);
    uint8_t data[64];
    size_t size = 0;
    // Each key has its own minimum: 28 bytes for the descriptor and 8 for the data size. One byte
    // less is rejected.
    EXPECT_KEL_ERROR(kelImageGetInfo(image, KEL_IMAGE_INFO_DESC, 27, data, &size), KEL_ERROR_INVALID_PARAMETER,
                     "Argument size must be at least 28");
    EXPECT_KEL_ERROR(kelImageGetInfo(image, KEL_IMAGE_INFO_DATA_SIZE, 7, data, &size), KEL_ERROR_INVALID_PARAMETER,
                     "Argument size must be at least 8");
    // An unknown key is a parameter-type error, and the message prints the key in decimal.
    EXPECT_KEL_ERROR(kelImageGetInfo(image, 0x303, sizeof(data), data, &size), KEL_ERROR_INVALID_PARAMETER_TYPE,
                     "Unexpected value of image_info: 771");
    // With size 0 and the same unknown key, the zero-size error is reported instead, so the size
    // check runs before the key is examined.
    EXPECT_KEL_ERROR(kelImageGetInfo(image, 0x303, 0, data, &size), KEL_ERROR_INVALID_PARAMETER,
                     "Argument size is zero");
    EXPECT_KEL_ERROR(kelImageGetInfo(image, KEL_IMAGE_INFO_DESC, 64, nullptr, &size), KEL_ERROR_INVALID_PARAMETER,
                     "Argument data is null");
    EXPECT_KEL_ERROR(kelImageGetInfo(image, KEL_IMAGE_INFO_DESC, 64, data, nullptr), KEL_ERROR_INVALID_PARAMETER,
                     "Argument size_ret is null");
    // size stays at its initial 0 after every failed call above, which shows that a failed check
    // writes nothing to size_ret.
    EXPECT_EQ(size, 0u) << "nothing is written when a check fails";
    // The 256 bytes follow the size table above for the 4x4, 4-component, type-3 descriptor.
    EXPECT_EQ(dataSize(image), 256u);

    void* mapped = nullptr;
    // Map flags of 0 are accepted, as the successful map two lines below shows. Only the null
    // output pointer fails here.
    EXPECT_KEL_ERROR(kelImageMap(image, 0, nullptr), KEL_ERROR_INVALID_PARAMETER, "Argument data is null");
    EXPECT_KEL_ERROR(kelImageUnmap(image, nullptr), KEL_ERROR_INVALID_PARAMETER, "Argument ptr is null");
    EXPECT_EQ(kelImageMap(image, 0, &mapped), KEL_SUCCESS);
    EXPECT_EQ(kelImageUnmap(image, mapped), KEL_SUCCESS);
    EXPECT_EQ(kelObjectDelete(image), KEL_SUCCESS);
}

// A descriptor whose byte size does not fit 32 bits keeps its full size: the
// device refuses it instead of a wrapped-around small allocation being made.
TEST_F(ContextTest, HugeDescriptorIsRefusedNotWrapped)
{
    // 65536 * 65536 pixels * 4 components * 4 bytes = 2^36 bytes. Creation still succeeds and the
    // info API reports the full 64-bit size, but no OpenCL memory is attached.
    kel_image_desc desc = {65536, 65536, 1, 0, 0, 4, KEL_COMPONENT_TYPE_FLOAT32};
    kel_image image = nullptr;
    ASSERT_EQ(kelContextCreateImage(context, &desc, nullptr, &image), KEL_SUCCESS);
    EXPECT_EQ(dataSize(image), 68719476736ull);
    auto* object = reinterpret_cast<kel::Image*>(image);
    EXPECT_EQ(object->clMem(), nullptr) << "no memory behind a refused image";
    void* mapped = nullptr;
    // With no memory behind the image, mapping fails with an internal error rather than
    // succeeding.
    EXPECT_KEL_ERROR(kelImageMap(image, 0, &mapped), KEL_ERROR_INTERNAL_ERROR, "GPU Memory mapping failed");
    EXPECT_EQ(kelObjectDelete(image), KEL_SUCCESS);

    // When initial pixels are supplied, the same oversized descriptor makes creation itself fail,
    // and the output handle is left null.
    uint8_t few[16] = {};
    image = nullptr;
    EXPECT_KEL_ERROR(kelContextCreateImage(context, &desc, few, &image), KEL_ERROR_INTERNAL_ERROR,
                     "Image creation failed");
    EXPECT_EQ(image, nullptr);
}

class WrapOpenCL : public ContextTest {
protected:
    // Creates a caller-owned buffer and fails the test if OpenCL reports an error. Releasing the
    // buffer is the caller's job.
    cl_mem createBuffer(cl_context clContext, size_t bytes)
    {
        cl_int status = 0;
        cl_mem mem = nexo::cl().clCreateBuffer(clContext, CL_MEM_READ_WRITE, bytes, nullptr, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        return mem;
    }
    // Reads the OpenCL reference count. The tests use it to check how many references an image
    // takes on wrapped memory.
    static cl_uint references(cl_mem mem)
    {
        cl_uint count = 0;
        nexo::cl().clGetMemObjectInfo(mem, CL_MEM_REFERENCE_COUNT, sizeof(count), &count, nullptr);
        return count;
    }
};

TEST_F(WrapOpenCL, ChecksArgumentsSizeAndContext)
{
    kel_image_desc desc = {8, 8, 1, 0, 0, 4, KEL_COMPONENT_TYPE_UINT8};
    kel_image image = nullptr;
    // An 8x8 image with four 8-bit components needs 256 bytes, so a 255-byte buffer is exactly one
    // byte too small.
    cl_mem small = createBuffer(nativeContext(context), 255);
    EXPECT_KEL_ERROR(kelContextCreateImageFromOpenClMemory(context, nullptr, small, false, &image),
                     KEL_ERROR_INVALID_PARAMETER, "Argument image_desc is null");
    EXPECT_KEL_ERROR(kelContextCreateImageFromOpenClMemory(context, &desc, nullptr, false, &image),
                     KEL_ERROR_INVALID_PARAMETER, "Argument mem is null");
    EXPECT_KEL_ERROR(kelContextCreateImageFromOpenClMemory(context, &desc, small, false, nullptr),
                     KEL_ERROR_INVALID_PARAMETER, "Argument out_image is null");
    EXPECT_KEL_ERROR(kelContextCreateImageFromOpenClMemory(context, &desc, small, false, &image),
                     KEL_ERROR_INVALID_PARAMETER,
                     "GPU memory object is too small (required 256 bytes, allocated 255 bytes)");
    // After the refused wrap, only the caller's own reference remains, so the single release below
    // frees the buffer.
    EXPECT_EQ(references(small), 1u) << "a refused wrap keeps no reference";
    nexo::cl().clReleaseMemObject(small);

    // Memory of another OpenCL context is refused.
    kel_context other = nullptr;
    // A second kel context has its own OpenCL context, so a buffer created in it counts as foreign
    // to the first.
    ASSERT_EQ(kelCreateContext(KEL_API_VERSION, 0, 0, KELVIO_TEST_CACHE, &other), KEL_SUCCESS);
    cl_mem foreign = createBuffer(nativeContext(other), 256);
    EXPECT_KEL_ERROR(kelContextCreateImageFromOpenClMemory(context, &desc, foreign, false, &image),
                     KEL_ERROR_INVALID_CONTEXT, "CL context mismatch");
    nexo::cl().clReleaseMemObject(foreign);
    EXPECT_EQ(kelObjectDelete(other), KEL_SUCCESS);
}

TEST_F(WrapOpenCL, ImageHoldsOneReferenceSoTheMemoryOutlivesTheCallersRelease)
{
    kel_image_desc desc = {8, 8, 1, 0, 0, 4, KEL_COMPONENT_TYPE_UINT8};
    // 300 bytes is more than the 256 the descriptor needs. Extra capacity is accepted, and only
    // the first 256 bytes are compared after mapping.
    cl_mem mem = createBuffer(nativeContext(context), 300);
    std::vector<uint8_t> pattern(300);
    std::iota(pattern.begin(), pattern.end(), uint8_t(0));
    // The pattern is written through the device's own command queue with a blocking write, so the
    // data is in place before the image wraps the buffer.
    ASSERT_EQ(nexo::cl().clEnqueueWriteBuffer(
                  static_cast<nexo::DeviceCL*>(reinterpret_cast<kel::Context*>(context)->device())->m_commandQueue,
                  mem, CL_TRUE, 0, 300, pattern.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    kel_image image = nullptr;
    ASSERT_EQ(kelContextCreateImageFromOpenClMemory(context, &desc, mem, false, &image), KEL_SUCCESS);
    // Two references: the caller's and one taken by the image. dataSize reports the descriptor's
    // 256 bytes, not the buffer's 300.
    EXPECT_EQ(references(mem), 2u);
    EXPECT_EQ(dataSize(image), 256u);
    auto* object = reinterpret_cast<kel::Image*>(image);
    EXPECT_TRUE(object->isShared());
    EXPECT_EQ(object->clMem(), mem);

    nexo::cl().clRetainMemObject(mem); // observe the count after the image lets go
    nexo::cl().clReleaseMemObject(mem);
    // The retain and first release cancel out. The second release drops the caller's reference,
    // leaving only the image's.
    nexo::cl().clReleaseMemObject(mem); // the caller's own reference is gone now
    EXPECT_EQ(references(mem), 1u);
    void* mapped = nullptr;
    ASSERT_EQ(kelImageMap(image, 0, &mapped), KEL_SUCCESS);
    // Even after the caller's reference is gone, the image still maps the same memory with the
    // written pattern intact.
    EXPECT_EQ(std::memcmp(mapped, pattern.data(), 256), 0);
    ASSERT_EQ(kelImageUnmap(image, mapped), KEL_SUCCESS);
    EXPECT_EQ(kelObjectDelete(image), KEL_SUCCESS);
}

TEST_F(WrapOpenCL, MemoryDeclaredAsImageGetsAByteRowPitch)
{
    // 5 * 3 pixels * 3 components * 4 bytes = 180 bytes. Passing true for the image flag makes the
    // stored row pitch 5 * 3 * 4 = 60 bytes instead of the 0 given.
    kel_image_desc desc = {5, 3, 1, 0, 0, 3, KEL_COMPONENT_TYPE_FLOAT32};
    cl_mem mem = createBuffer(nativeContext(context), 5 * 3 * 3 * 4);
    kel_image image = nullptr;
    ASSERT_EQ(kelContextCreateImageFromOpenClMemory(context, &desc, mem, true, &image), KEL_SUCCESS);
    kel_image_desc read = {};
    size_t size = 0;
    ASSERT_EQ(kelImageGetInfo(image, KEL_IMAGE_INFO_DESC, sizeof(read), &read, &size), KEL_SUCCESS);
    EXPECT_EQ(read.image_row_pitch, 5u * 3 * 4);
    EXPECT_EQ(kelObjectDelete(image), KEL_SUCCESS);
    // The image held its own reference, so the caller still has to release the one from
    // clCreateBuffer.
    nexo::cl().clReleaseMemObject(mem);
}

TEST_F(ContextTest, ResizeReallocatesOnlyWhenThePixelCountChanges)
{
    // 8x4 pixels with one 4-byte component gives 128 bytes.
    kel_image_desc desc = {8, 4, 1, 0, 0, 1, KEL_COMPONENT_TYPE_FLOAT32};
    kel_image image = nullptr;
    ASSERT_EQ(kelContextCreateImage(context, &desc, nullptr, &image), KEL_SUCCESS);
    auto* object = reinterpret_cast<kel::Image*>(image);
    cl_mem before = object->clMem();
    // Resizing to 4x8 keeps 32 pixels, so the same cl_mem is kept while the width and stored size
    // are updated.
    object->resize(4, 8);
    EXPECT_EQ(object->clMem(), before);
    EXPECT_EQ(object->width(), 4u);
    EXPECT_EQ(object->byteSize(), 128u);
    // 16x16 pixels * 4 bytes = 1024, so a new allocation is needed, and the buffer's recorded size
    // follows the new size.
    object->resize(16, 16);
    EXPECT_EQ(object->byteSize(), 1024u);
    EXPECT_EQ(object->buffer()->size, 1024u);
    EXPECT_EQ(kelObjectDelete(image), KEL_SUCCESS);

    // Caller memory keeps its object and must be large enough.
    cl_int status = 0;
    cl_mem mem = nexo::cl().clCreateBuffer(nativeContext(context), CL_MEM_READ_WRITE, 512, nullptr, &status);
    ASSERT_EQ(kelContextCreateImageFromOpenClMemory(context, &desc, mem, false, &image), KEL_SUCCESS);
    object = reinterpret_cast<kel::Image*>(image);
    // 8x16 pixels * 4 bytes = 512 fits the caller's 512-byte buffer exactly, so the wrapped memory
    // object is kept.
    object->resize(8, 16);
    EXPECT_EQ(object->clMem(), mem);
    // 16x16 would need 1024 bytes. Caller memory is never replaced, so the resize throws instead.
    kelvio_test::expectThrow([&] { object->resize(16, 16); }, KEL_ERROR_INVALID_PARAMETER,
                             "GPU memory object is too small (required 1024 bytes, allocated 512 bytes)");
    EXPECT_EQ(kelObjectDelete(image), KEL_SUCCESS);
    nexo::cl().clReleaseMemObject(mem);
}
