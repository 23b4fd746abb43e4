// Builders of the temporal filter family.
#include "Filter.h"
#include "FilterBuilder.h"

namespace kel {

bool buildTemporalFilter(Filter&, uint32_t)
{
    return false;
}

} // namespace kel
