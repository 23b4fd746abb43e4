// Fixture of the tests that run filters.
#include "FilterRunTest.h"

#include "Pixels.h"

namespace kelvio_test {

void FilterRunTest::SetUp()
{
    ContextTest::SetUp();
    ASSERT_EQ(kelContextCreateCommandQueue(context, &queue), KEL_SUCCESS);
}

void FilterRunTest::TearDown()
{
    for (void* object : owned)
        EXPECT_EQ(kelObjectDelete(object), KEL_SUCCESS);
    EXPECT_EQ(kelObjectDelete(queue), KEL_SUCCESS);
    ContextTest::TearDown();
}

kel_image_filter FilterRunTest::filter(kel_uint type)
{
    kel_image_filter f = nullptr;
    EXPECT_EQ(kelContextCreateImageFilter(context, type, &f), KEL_SUCCESS);
    owned.push_back(f);
    return f;
}

kel_image FilterRunTest::image(uint32_t width, uint32_t height, uint32_t components, kel_uint type,
                               const std::vector<float>& values)
{
    kel_image i = makeImage(context, width, height, components, type, values);
    owned.insert(owned.begin(), i);
    return i;
}

kel_image FilterRunTest::image(uint32_t width, uint32_t height, uint32_t components, kel_uint type)
{
    return image(width, height, components, type, std::vector<float>(size_t(width) * height * components));
}

kel_image FilterRunTest::image(uint32_t components, kel_uint type, const std::vector<float>& values)
{
    return image(kWidth, kHeight, components, type, values);
}

kel_image FilterRunTest::image(uint32_t components, kel_uint type)
{
    return image(kWidth, kHeight, components, type);
}

void FilterRunTest::execute()
{
    ASSERT_EQ(kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr), KEL_SUCCESS);
    ASSERT_EQ(kelSyncronizeQueue(queue), KEL_SUCCESS);
}

void FilterRunTest::run(kel_image_filter f, kel_image in, kel_image out)
{
    ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, f, in, out), KEL_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(execute());
    ASSERT_EQ(kelCommandQueueDetachImageFilter(queue, f), KEL_SUCCESS);
}

} // namespace kelvio_test
