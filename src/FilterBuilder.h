// The filter factory: fills a new filter by its type number (description,
// parameters, passes, defines and callbacks), one builder per filter family.
#pragma once

#include <cstdint>

namespace kel {

class Filter;

constexpr uint32_t kTestFilterType = 0;
constexpr uint32_t kUserDefinedFilterType = 24;

// Builds `filter` for `type`; KEL_ERROR_UNSUPPORTED for numbers outside the
// catalogue, KEL_ERROR_UNIMPLEMENTED for catalogue types not built yet.
void buildFilter(Filter& filter, uint32_t type);
// Description text of a catalogue type ("" when it has none or is unknown).
const char* filterTypeDescription(uint32_t type);
// True when `type` is a number of the catalogue.
bool isCatalogueType(uint32_t type);

// Family builders; each returns false when it does not know the type.
bool buildTestFilter(Filter& filter, uint32_t type);
bool buildArithmeticFilter(Filter& filter, uint32_t type);
bool buildColorFilter(Filter& filter, uint32_t type);
bool buildReductionFilter(Filter& filter, uint32_t type);
bool buildEffectFilter(Filter& filter, uint32_t type);
bool buildGeometryFilter(Filter& filter, uint32_t type);
bool buildDenoiseFilter(Filter& filter, uint32_t type);
bool buildTemporalFilter(Filter& filter, uint32_t type);
bool buildAntialiasFilter(Filter& filter, uint32_t type);

} // namespace kel
