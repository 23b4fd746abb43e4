// Builders of the antialias filter family.
#include "Filter.h"
#include "FilterBuilder.h"

namespace kel {

bool buildAntialiasFilter(Filter&, uint32_t)
{
    return false;
}

} // namespace kel
