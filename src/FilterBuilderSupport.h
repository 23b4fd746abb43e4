// Helpers shared by the filter family builders: declaring a filter's
// parameters, the usual per-pixel pass and common constants.
#pragma once

#include "Filter.h"

#include <cstdint>
#include <initializer_list>

namespace kel {

// Bytes of one float RGBA texel of an intermediate buffer (also the most one
// compute-type RGBA pixel takes).
constexpr uint64_t kFloatTexelBytes = 16;

// Declares a parameter of `filter` without and with a range.
FilterParameter* declare(Filter& filter, std::string name, FilterParameterValue value, const char* description);
FilterParameter* declare(Filter& filter, std::string name, FilterParameterValue value, FilterParameterValue minValue,
                         FilterParameterValue maxValue, const char* description);

// One pass over the output pixels with the program's text: srcBuffer,
// dstBuffer, then `arguments` in order.
FilterPass* addPixelPass(Filter& filter, const char* program, const char* kernel,
                         std::initializer_list<FilterParameter*> arguments = {});

// The 4 x 4 identity, the default of the view-projection matrices.
Float16 identityMatrix();

} // namespace kel
