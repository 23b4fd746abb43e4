// Builders of the denoise filter family.
#include "Filter.h"
#include "FilterBuilder.h"

namespace kel {

bool buildDenoiseFilter(Filter&, uint32_t)
{
    return false;
}

} // namespace kel
