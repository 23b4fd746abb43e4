/* Kelvio DirectX interop. This platform has no DirectX: every function returns
 * KEL_ERROR_UNSUPPORTED. */
#ifndef KELVIO_DIRECTX12_H
#define KELVIO_DIRECTX12_H

#include "Kelvio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Devices, queues and memory are passed as void*, so this header compiles without any DirectX
   headers. */
KEL_API kel_int kelCreateContextFromDirectX12Context(uint64_t api_version, void* device, void* queue,
                                                     const char* cache_path, kel_context* out_context);
/* Declared alongside the DirectX 12 entry points; it also takes its device as void*. */
KEL_API kel_int kelCreateOpenCLContextSharedWithDirectX11(uint64_t api_version, void* device,
                                                          const char* cache_path, kel_context* out_context);
/* The image creators take the memory as a pointer plus a size in bytes; a caller can test for
   KEL_ERROR_UNSUPPORTED and fall back to kelContextCreateImage with host data. */
KEL_API kel_int kelContextCreateImageFromDirectX12Memory(kel_context context, const kel_image_desc* image_desc,
                                                         void* mem, size_t size, kel_image* out_image);
KEL_API kel_int kelContextCreateImageFromDirectX11Buffer(kel_context context, const kel_image_desc* image_desc,
                                                         void* mem, size_t size, kel_image* out_image);
KEL_API kel_int kelContextCreateImageFromDirectX11Texture(kel_context context, const kel_image_desc* image_desc,
                                                          void* mem, size_t size, kel_image* out_image);

#ifdef __cplusplus
}
#endif

#endif /* KELVIO_DIRECTX12_H */
