// Shared set-up of the benchmarks: one context, images with content, and a
// filter run through a command queue.
#pragma once

#include "Kelvio.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace kelvio_bench {

// The process-wide context on device 0 (kernels cached under ./kernelsCache).
kel_context context();
kel_image makeImage(uint32_t width, uint32_t height, uint32_t components, kel_uint type, float fill = 0.5f);
kel_image_filter makeFilter(kel_uint type);
// Aborts the benchmark when a call fails.
void check(kel_int status, benchmark::State& state, const char* what);

// Times `queue`: one untimed execution first (it compiles or loads the
// kernels), then execution plus synchronisation per iteration.
void timeQueue(kel_command_queue queue, benchmark::State& state);

// One filter from a float RGBA input image to an output image of the same
// size through its own command queue; deleted with the object.
struct FilterOnImage {
    FilterOnImage(kel_uint type, uint32_t width, uint32_t height, benchmark::State& runState);
    ~FilterOnImage();
    FilterOnImage(const FilterOnImage&) = delete;
    FilterOnImage& operator=(const FilterOnImage&) = delete;

    // Attaches the filter and times the queue (set parameters before).
    void time();

    benchmark::State& state;
    kel_image in = nullptr;
    kel_image out = nullptr;
    kel_image_filter filter = nullptr;
    kel_command_queue queue = nullptr;
};

} // namespace kelvio_bench
