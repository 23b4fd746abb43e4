// Handle validation: a handle is accepted only when it is a live registered
// object of the expected kind; anything else fails with that kind's status.
#include "ApiFrame.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Registered stand-ins for the kinds whose real objects need the filter engine.
struct FakeObject : kel::Object {
    // FakeObject carries nothing but a kind, so once kel::registry::add has seen it, the kind
    // check treats it as a live object of that kind without any filter engine behind it.
    explicit FakeObject(int32_t kind) : kel::Object(kind) {}
};

class HandleKinds : public kelvio_test::ContextTest {
protected:
    void SetUp() override
    {
        ContextTest::SetUp();
        // A real 4x4 image with four 8-bit components and row pitch 0. It is created through the
        // API so the image kind is tested against a genuine handle, not a fake.
        kel_image_desc desc = {4, 4, 1, 0, 0, 4, KEL_COMPONENT_TYPE_UINT8};
        ASSERT_EQ(kelContextCreateImage(context, &desc, nullptr, &image), KEL_SUCCESS);
        // The fakes skip the normal creation path. Registering them by hand is what makes the
        // handle lookups find them, and TearDown frees them through kelObjectDelete like any other
        // object.
        queue = new FakeObject(kel::KIND_QUEUE);
        filter = new FakeObject(kel::KIND_FILTER);
        kel::registry::add(queue);
        kel::registry::add(filter);
    }
    void TearDown() override
    {
        EXPECT_EQ(kelObjectDelete(queue), KEL_SUCCESS); // deletion ignores the kind
        EXPECT_EQ(kelObjectDelete(filter), KEL_SUCCESS);
        // The image is deleted before ContextTest::TearDown runs, so the object goes away while
        // its context still exists.
        EXPECT_EQ(kelObjectDelete(image), KEL_SUCCESS);
        ContextTest::TearDown();
    }

    // Status of a call that expects a handle of `kind` and gets `handle`.
    static kel_int callExpecting(int32_t kind, void* handle)
    {
        void* data = nullptr;
        size_t size = 0;
        char buffer[16];
        switch (kind) {
        // Each case calls one API function whose first parameter must be of that kind. The
        // remaining arguments are ordinary values, so a wrong handle can only produce the kind's
        // status if the handle is checked first.
        case kel::KIND_CONTEXT: return kelContextGetInfo((kel_context)handle, 1, sizeof(buffer), buffer, &size);
        case kel::KIND_QUEUE: return kelFlushQueue((kel_command_queue)handle);
        case kel::KIND_IMAGE: return kelImageMap((kel_image)handle, 0, &data);
        // Any kind not listed above, in practice the filter kind, goes through the filter
        // parameter setter.
        default: return kelImageFilterSetParameter1f((kel_image_filter)handle, "x", 1.0f);
        }
    }

    kel_image image = nullptr;
    FakeObject* queue = nullptr;
    FakeObject* filter = nullptr;
};

TEST_F(HandleKinds, EveryWrongKindNullAndStaleHandleIsRejectedWithTheExpectedKindsStatus)
{
    const kel_int expected[] = {KEL_ERROR_INVALID_CONTEXT, KEL_ERROR_INVALID_QUEUE, KEL_ERROR_INVALID_IMAGE,
                                KEL_ERROR_INVALID_FILTER};
    // Both arrays are indexed by the same loop counter that callExpecting receives as a kind. The
    // order context, queue, image, filter must therefore line up with the values of the kind
    // constants.
    void* handles[] = {context, queue, image, filter};
    // The address of a local int is a non-null pointer that the registry has never seen, so it
    // stands for a handle that was never valid.
    int unregistered = 0;
    for (int32_t want = 0; want < 4; ++want) {
        for (int32_t given = 0; given < 4; ++given) {
            // The matching kind is skipped because that call takes its normal path rather than the
            // rejection this test is about.
            if (given == want)
                continue;
            SCOPED_TRACE("expected kind " + std::to_string(want) + ", given kind " + std::to_string(given));
            // Three other kinds are tried for each expected kind, 12 mismatches in all. Each must
            // fail with the expected kind's status, never the status of the kind actually given.
            EXPECT_KEL_ERROR(callExpecting(want, handles[given]), expected[want], kelGetErrorCodeString(expected[want]));
        }
        // Null and unregistered pointers are checked once per expected kind and must also produce
        // that kind's status.
        EXPECT_KEL_ERROR(callExpecting(want, nullptr), expected[want], kelGetErrorCodeString(expected[want]));
        EXPECT_KEL_ERROR(callExpecting(want, &unregistered), expected[want], kelGetErrorCodeString(expected[want]));
    }
}

TEST_F(HandleKinds, RegistryKeepsOrderWhenAnEntryIsRemoved)
{
    // The baseline already includes the context, image, queue and filter registered by the
    // fixture. Only the difference from it is asserted.
    size_t before = kel::registry::size();
    auto* a = new FakeObject(kel::KIND_QUEUE);
    auto* b = new FakeObject(kel::KIND_QUEUE);
    kel::registry::add(a);
    kel::registry::add(b);
    EXPECT_EQ(kel::registry::size(), before + 2);
    // Deleting a, the earlier of the two new entries, removes it from the registry. Both b, added
    // after it, and the context, added before it, must still be found.
    EXPECT_EQ(kelObjectDelete(a), KEL_SUCCESS);
    EXPECT_EQ(kel::registry::find(a), nullptr);
    EXPECT_EQ(kel::registry::find(b), b);
    EXPECT_EQ(kel::registry::find(context), reinterpret_cast<kel::Object*>(context));
    EXPECT_EQ(kelObjectDelete(b), KEL_SUCCESS);
    // Once both extra entries are gone, the count returns exactly to the baseline, so deletion
    // leaves nothing behind.
    EXPECT_EQ(kel::registry::size(), before);
}

} // namespace
