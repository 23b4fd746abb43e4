// Builders of the reduction filter family.
#include "Filter.h"
#include "FilterBuilder.h"

namespace kel {

bool buildReductionFilter(Filter&, uint32_t)
{
    return false;
}

} // namespace kel
