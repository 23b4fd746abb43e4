/* Kelvio OpenGL interop: contexts that share the current GLX context and images
 * over OpenGL textures. */
#ifndef KELVIO_GL_H
#define KELVIO_GL_H

#include "Kelvio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a context whose OpenCL context shares the calling thread's current GLX context. */
KEL_API kel_int kelCreateContextSharedWithOpenGl(uint64_t api_version, kel_int device_id, const char* cache_path,
                                                 kel_context* out_context);

/* Creates an image over an OpenGL texture (RGB or RGBA, 8-bit, half or float). */
KEL_API kel_int kelContextCreateImageFromOpenGlTexture(kel_context context, kel_uint target, kel_int miplevel,
                                                       kel_uint texture, kel_image* out_image);

#ifdef __cplusplus
}
#endif

#endif /* KELVIO_GL_H */
