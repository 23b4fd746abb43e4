// Fixture of the tests that run filters.
#include "FilterRunTest.h"

#include "Filter.h"
#include "Pixels.h"

namespace kelvio_test {

// These helpers use ASSERT_EQ, which on failure returns only from the helper itself, so the
// calling test keeps going unless the call is wrapped in ASSERT_NO_FATAL_FAILURE.
void set1f(kel_image_filter f, const char* name, float value)
{
    ASSERT_EQ(kelImageFilterSetParameter1f(f, name, value), KEL_SUCCESS) << name;
}

void set2f(kel_image_filter f, const char* name, float x, float y)
{
    ASSERT_EQ(kelImageFilterSetParameter2f(f, name, x, y), KEL_SUCCESS) << name;
}

void set1u(kel_image_filter f, const char* name, kel_uint value)
{
    ASSERT_EQ(kelImageFilterSetParameter1u(f, name, value), KEL_SUCCESS) << name;
}

void set2u(kel_image_filter f, const char* name, kel_uint x, kel_uint y)
{
    ASSERT_EQ(kelImageFilterSetParameter2u(f, name, x, y), KEL_SUCCESS) << name;
}

void set4u(kel_image_filter f, const char* name, kel_uint x, kel_uint y, kel_uint z, kel_uint w)
{
    ASSERT_EQ(kelImageFilterSetParameter4u(f, name, x, y, z, w), KEL_SUCCESS) << name;
}

void setImage(kel_image_filter f, const char* name, kel_image image)
{
    ASSERT_EQ(kelImageFilterSetParameterImage(f, name, image), KEL_SUCCESS) << name;
}

Declared unranged(const char* name, kel::FilterParameterValue value, const char* description)
{
    // The range fields are placeholders; expectDeclared never reads them while ranged is false.
    return {name, std::move(value), false, 0.0f, 0.0f, description};
}

Declared ranged(const char* name, kel::FilterParameterValue value, kel::FilterParameterValue lo,
                kel::FilterParameterValue hi, const char* description)
{
    return {name, std::move(value), true, std::move(lo), std::move(hi), description};
}

void expectDeclared(const kel::Filter* f, const char* description, const std::vector<std::string>& kernels,
                    const std::vector<Declared>& parameters)
{
    // Stops before any member call on a null filter.
    ASSERT_TRUE(f);
    EXPECT_STREQ(f->description(), description);
    // A fatal check on the count keeps passes()[i] within range in the loop below.
    ASSERT_EQ(f->passes().size(), kernels.size());
    for (size_t i = 0; i < kernels.size(); ++i)
        EXPECT_EQ(f->passes()[i]->kernelName(), kernels[i]);
    // The same guard for parameterAt(i): a different parameter count ends the check here.
    ASSERT_EQ(f->parameterCount(), parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
        const Declared& d = parameters[i];
        const kel::FilterParameter* p = f->parameterAt(i);
        EXPECT_EQ(p->name(), d.name);
        EXPECT_EQ(p->type(), kel::typeOf(d.value)) << d.name;
        EXPECT_TRUE(kel::valuesEqual(p->value(), d.value)) << d.name;
        EXPECT_STREQ(p->description(), d.description ? d.description : "") << d.name;
        // Fatal so that range values are never compared on a parameter that has no range.
        ASSERT_EQ(p->hasRange(), d.ranged) << d.name;
        if (d.ranged) {
            EXPECT_TRUE(kel::valuesEqual(p->minValue(), d.minValue)) << d.name;
            EXPECT_TRUE(kel::valuesEqual(p->maxValue(), d.maxValue)) << d.name;
        }
    }
}

void FilterRunTest::SetUp()
{
    ContextTest::SetUp();
    // The queue is made from the context just created by ContextTest::SetUp, so that setup must
    // run first.
    ASSERT_EQ(kelContextCreateCommandQueue(context, &queue), KEL_SUCCESS);
}

void FilterRunTest::TearDown()
{
    // Every image and filter made through this fixture is deleted before the queue, and the
    // context is deleted last by ContextTest::TearDown.
    for (void* object : owned)
        EXPECT_EQ(kelObjectDelete(object), KEL_SUCCESS);
    EXPECT_EQ(kelObjectDelete(queue), KEL_SUCCESS);
    ContextTest::TearDown();
}

kel_image_filter FilterRunTest::filter(kel_uint type)
{
    kel_image_filter f = nullptr;
    // EXPECT rather than ASSERT: on failure f stays null, is still recorded, and tear-down passes
    // that null to kelObjectDelete.
    EXPECT_EQ(kelContextCreateImageFilter(context, type, &f), KEL_SUCCESS);
    owned.push_back(f);
    return f;
}

kel_image FilterRunTest::image(uint32_t width, uint32_t height, uint32_t components, kel_uint type,
                               const std::vector<float>& values)
{
    kel_image i = makeImage(context, width, height, components, type, values);
    // Inserting at the front keeps every image ahead of every filter in deletion order; a later
    // image is deleted before an earlier one.
    owned.insert(owned.begin(), i);
    return i;
}

kel_image FilterRunTest::image(uint32_t width, uint32_t height, uint32_t components, kel_uint type)
{
    // The zero count is computed in size_t, not 32-bit arithmetic; for example 24 x 16 x 4 gives
    // 1536 zeros.
    return image(width, height, components, type, std::vector<float>(size_t(width) * height * components));
}

kel_image FilterRunTest::image(uint32_t components, kel_uint type, const std::vector<float>& values)
{
    // At kWidth x kHeight with 3 components, `values` must hold 24 * 16 * 3 = 1152 floats.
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
    // execute() asserts internally, so this wrapper makes a failed execution stop run before the
    // detach.
    ASSERT_NO_FATAL_FAILURE(execute());
    ASSERT_EQ(kelCommandQueueDetachImageFilter(queue, f), KEL_SUCCESS);
}

std::vector<float> FilterRunTest::runOn(kel_image_filter f, int width, int height, uint32_t components, kel_uint type,
                                        const std::vector<float>& values)
{
    // Both images go into `owned`, and the output starts zero-filled, so components the filter
    // leaves unwritten read back as 0.
    kel_image in = image(uint32_t(width), uint32_t(height), components, type, values);
    kel_image out = image(uint32_t(width), uint32_t(height), components, type);
    run(f, in, out);
    // Decoded by the output image's own type: uint8 components come back as multiples of 1/255.
    return readImage(out);
}

} // namespace kelvio_test
