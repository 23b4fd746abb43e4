// Small conversions between component types, pixel formats, compute types and their names.
#pragma once

#include "Kelvio.h"

#include <cstdint>
#include <string>

namespace kel {

// Bytes per component of a KEL_COMPONENT_TYPE_*, 0 for an unknown type.
uint32_t componentSize(kel_uint type);
// Kernel-side type name of a component type ("uint", "half", "float"); throws for an unknown type.
const char* componentTypeName(kel_uint type);
// Pixel format code 0..11: (type - 1) * 4 + (components - 1); throws KEL_ERROR_INTERNAL_ERROR
// "Unexpected number of components: %u" or "Unexpected component type: %u".
uint32_t pixelFormat(kel_uint type, kel_uint components);
// Name of a compute type (0 "float", 1 "half").
const char* computeTypeName(uint32_t computeType);
// Tightly packed row bytes of a descriptor (64-bit).
uint64_t packedRowBytes(const kel_image_desc& desc);
// Image byte size: (row pitch, or packed row bytes when 0) x height, in 64-bit arithmetic.
uint64_t imageByteSize(const kel_image_desc& desc);
// "dir" -> "dir/"; empty stays empty; a trailing '/' or '\\' is kept.
std::string normalizeDirectory(const std::string& path);

} // namespace kel
