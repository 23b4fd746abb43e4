// Builders of the color filter family.
#include "Filter.h"
#include "FilterBuilder.h"

namespace kel {

bool buildColorFilter(Filter&, uint32_t)
{
    return false;
}

} // namespace kel
