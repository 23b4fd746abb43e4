// Pre-execution callbacks that size images from a size parameter.
#include "Callbacks.h"

#include "FilterParameter.h"
#include "Image.h"

namespace kel {

void ResizeDesc::run()
{
    if (Image* image = m_image->getImage()) {
        const Uint2& size = m_size->getUint2();
        image->resize(size[0], size[1]);
    }
}

void RotateDesc::run()
{
    if (Image* image = m_image->getImage()) {
        const Uint2& size = m_size->getUint2();
        image->resize(size[1], size[0]);
    }
}

} // namespace kel
