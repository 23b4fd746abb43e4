// Builders of the effect filter family.
#include "Filter.h"
#include "FilterBuilder.h"

namespace kel {

bool buildEffectFilter(Filter&, uint32_t)
{
    return false;
}

} // namespace kel
