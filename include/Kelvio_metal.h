/* Kelvio Metal interop. This platform has no Metal: every function returns
 * KEL_ERROR_UNSUPPORTED. */
#ifndef KELVIO_METAL_H
#define KELVIO_METAL_H

#include "Kelvio.h"

#ifdef __cplusplus
extern "C" {
#endif

KEL_API kel_int kelCreateContextFromMetalContext(uint64_t api_version, void* device, void* queue,
                                                 const char* cache_path, kel_context* out_context);
KEL_API kel_int kelContextCreateImageFromMetalMemory(kel_context context, const kel_image_desc* image_desc, void* mem,
                                                     size_t size, kel_image* out_image);

#ifdef __cplusplus
}
#endif

#endif /* KELVIO_METAL_H */
