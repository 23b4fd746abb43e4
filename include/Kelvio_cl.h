/* Kelvio OpenCL interop: contexts from the caller's OpenCL objects and images
 * over the caller's OpenCL memory. */
#ifndef KELVIO_CL_H
#define KELVIO_CL_H

#include "Kelvio.h"

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Wraps the caller's OpenCL context, device and in-order queue. The library keeps
 * one extra reference on the context and the queue until the context is deleted. */
KEL_API kel_int kelCreateContextFromOpenClContext(uint64_t api_version, cl_context context, cl_device_id device,
                                                  cl_command_queue queue, const char* cache_path,
                                                  kel_context* out_context);

/* Wraps the caller's OpenCL memory object (a buffer, or memory declared as an
 * image when isImage is true). The image holds one reference to mem. */
KEL_API kel_int kelContextCreateImageFromOpenClMemory(kel_context context, const kel_image_desc* image_desc,
                                                      cl_mem mem, bool isImage, kel_image* out_image);

#ifdef __cplusplus
}
#endif

#endif /* KELVIO_CL_H */
