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

} // namespace kelvio_bench
