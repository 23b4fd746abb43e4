// Component-type and format conversions.
#include "tools/Helper.h"

#include "Exception.h"

namespace kel {

// Unknown types give 0, so packedRowBytes yields 0 bytes instead of throwing.
uint32_t componentSize(kel_uint type)
{
    switch (type) {
    case KEL_COMPONENT_TYPE_UINT8: return 1;
    case KEL_COMPONENT_TYPE_FLOAT16: return 2;
    case KEL_COMPONENT_TYPE_FLOAT32: return 4;
    default: return 0;
    }
}

// Unlike componentSize, an unknown type throws here.
const char* componentTypeName(kel_uint type)
{
    switch (type) {
    case KEL_COMPONENT_TYPE_UINT8: return "uint";
    case KEL_COMPONENT_TYPE_FLOAT16: return "half";
    case KEL_COMPONENT_TYPE_FLOAT32: return "float";
    default: KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Unexpected component type: %u", type);
    }
}

uint32_t pixelFormat(kel_uint type, kel_uint components)
{
    if (components < 1 || components > 4)
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Unexpected number of components: %u", components);
    if (type < KEL_COMPONENT_TYPE_UINT8 || type > KEL_COMPONENT_TYPE_FLOAT32)
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Unexpected component type: %u", type);
    // Gives the texture format layout channels - 1 + 4 * kind, with kind = type - 1: type 3 with 4
    // components gives 2 * 4 + 3 = 11.
    return (type - 1) * 4 + (components - 1);
}

const char* computeTypeName(uint32_t computeType)
{
    // Any value other than KEL_COMPUTE_TYPE_HALF names "float".
    return computeType == KEL_COMPUTE_TYPE_HALF ? "half" : "float";
}

uint64_t packedRowBytes(const kel_image_desc& desc)
{
    // Widened to 64 bits before multiplying, so large widths do not wrap in 32-bit arithmetic.
    return uint64_t(desc.image_width) * desc.num_components * componentSize(desc.type);
}

uint64_t imageByteSize(const kel_image_desc& desc)
{
    // A zero pitch means packed rows: width 10, 4 components of 4 bytes and height 5 give 160 × 5
    // = 800 bytes.
    uint64_t row = desc.image_row_pitch ? uint64_t(desc.image_row_pitch) : packedRowBytes(desc);
    return row * desc.image_height;
}

std::string normalizeDirectory(const std::string& path)
{
    // An empty path stays empty rather than becoming "/".
    if (path.empty() || path.back() == '/' || path.back() == '\\')
        return path;
    return path + '/';
}

} // namespace kel
