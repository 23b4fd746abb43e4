// Builders of the geometry filter family.
#include "Filter.h"
#include "FilterBuilder.h"

namespace kel {

bool buildGeometryFilter(Filter&, uint32_t)
{
    return false;
}

} // namespace kel
