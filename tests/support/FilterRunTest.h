// Fixture of the tests that run filters: a context with a command queue,
// filters and images that are deleted with the test, and running one filter
// from an input to an output image; setting parameters and checking what a
// filter declares.
#pragma once

#include "FilterParameter.h"
#include "TestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kel {
class Filter;
}

namespace kelvio_test {

// Parameter setters that expect success, naming the parameter on failure.
void set1f(kel_image_filter f, const char* name, float value);
void set2f(kel_image_filter f, const char* name, float x, float y);
void set1u(kel_image_filter f, const char* name, kel_uint value);
void set2u(kel_image_filter f, const char* name, kel_uint x, kel_uint y);
void set4u(kel_image_filter f, const char* name, kel_uint x, kel_uint y, kel_uint z, kel_uint w);
void setImage(kel_image_filter f, const char* name, kel_image image);

// A parameter as a filter should declare it.
struct Declared {
    const char* name;
    kel::FilterParameterValue value;
    bool ranged;
    kel::FilterParameterValue minValue, maxValue;
    const char* description; // null: declared without one, reads as empty
};
Declared unranged(const char* name, kel::FilterParameterValue value, const char* description);
Declared ranged(const char* name, kel::FilterParameterValue value, kel::FilterParameterValue lo,
                kel::FilterParameterValue hi, const char* description);

// Expects `f` to carry `description`, one pass per kernel name in order, and
// exactly `parameters` in order with their types, defaults, ranges and
// descriptions.
void expectDeclared(const kel::Filter* f, const char* description, const std::vector<std::string>& kernels,
                    const std::vector<Declared>& parameters);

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
    // Runs `f` from a new image holding `values` into a new image of the same
    // size and format, and returns the output's components.
    std::vector<float> runOn(kel_image_filter f, int width, int height, uint32_t components, kel_uint type,
                             const std::vector<float>& values);

    kel_command_queue queue = nullptr;
    // Objects deleted at tear-down, front to back: images are kept at the
    // front, filters at the back.
    std::vector<void*> owned;
};

} // namespace kelvio_test
