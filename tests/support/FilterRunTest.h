// Fixture of the tests that run filters: a context with a command queue,
// filters and images that are deleted with the test, and running one filter
// from an input to an output image.
#pragma once

#include "TestSupport.h"

#include <cstdint>
#include <vector>

namespace kelvio_test {

class FilterRunTest : public ContextTest {
public:
    // Size of the images made without an explicit size.
    static constexpr uint32_t kWidth = 24, kHeight = 16;

protected:
    void SetUp() override;
    // Deletes the images, then the filters, then the queue.
    void TearDown() override;

    // A filter of `type`, deleted at tear-down.
    kel_image_filter filter(kel_uint type);
    // An image holding `values` (zeros when left out), deleted at tear-down.
    kel_image image(uint32_t width, uint32_t height, uint32_t components, kel_uint type,
                    const std::vector<float>& values);
    kel_image image(uint32_t width, uint32_t height, uint32_t components, kel_uint type);
    // The same at kWidth x kHeight.
    kel_image image(uint32_t components, kel_uint type, const std::vector<float>& values);
    kel_image image(uint32_t components, kel_uint type);

    // Executes the queue and waits for it.
    void execute();
    // Attaches `f` from `in` to `out`, executes, waits and detaches.
    void run(kel_image_filter f, kel_image in, kel_image out);

    kel_command_queue queue = nullptr;
    // Objects deleted at tear-down, front to back: images are kept at the
    // front, filters at the back.
    std::vector<void*> owned;
};

} // namespace kelvio_test
