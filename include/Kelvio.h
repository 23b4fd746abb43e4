/* Kelvio: image filters on a compute device behind a plain C interface.
 *
 * A host creates a context on a device, creates images, creates filters by
 * type number, sets their parameters, attaches them to a command queue and
 * executes it. Every function returns a kel_int status (KEL_SUCCESS or a
 * negative KEL_ERROR_* code) unless stated otherwise. */
#ifndef KELVIO_H
#define KELVIO_H

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
/* Clients on Windows import the functions from the DLL; elsewhere they get default visibility so
   they stay exported when the library is built with hidden symbols. */
#define KEL_API __declspec(dllimport)
#else
#define KEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed 32-bit widths keep status codes and unsigned parameters the same size on every platform. */
typedef int32_t kel_int;
typedef uint32_t kel_uint;

/* Each handle points to a distinct incomplete struct, so passing one kind of handle where another
   is expected fails to compile, while kelObjectDelete accepts any of them as void*. */
typedef struct _kel_context* kel_context;
typedef struct _kel_command_queue* kel_command_queue;
typedef struct _kel_image* kel_image;
typedef struct _kel_image_filter* kel_image_filter;

/* The interface version every context creation call must pass (1.4.4, build 0x778df02). */
#define KEL_API_VERSION 0x041000040778DF02ULL

/* Status codes. */
#define KEL_SUCCESS 0
/* All codes are negative, so status < 0 detects failure; kelGetErrorCodeString and
   kelGetErrorCodeDescription turn a code into text. */
#define KEL_ERROR_COMPUTE_API_NOT_SUPPORTED (-1)
#define KEL_ERROR_OUT_OF_SYSTEM_MEMORY (-2)
#define KEL_ERROR_OUT_OF_VIDEO_MEMORY (-3)
#define KEL_ERROR_INVALID_IMAGE (-6)
#define KEL_ERROR_UNSUPPORTED_IMAGE_FORMAT (-8)
#define KEL_ERROR_INVALID_GL_TEXTURE (-9)
#define KEL_ERROR_INVALID_CL_IMAGE (-10)
#define KEL_ERROR_INVALID_OBJECT (-11)
#define KEL_ERROR_INVALID_PARAMETER (-12)
#define KEL_ERROR_INVALID_TAG (-13)
#define KEL_ERROR_INVALID_CONTEXT (-15)
#define KEL_ERROR_INVALID_QUEUE (-16)
#define KEL_ERROR_INVALID_FILTER (-17)
#define KEL_ERROR_INVALID_FILTER_ARGUMENT_NAME (-18)
#define KEL_ERROR_UNIMPLEMENTED (-19)
#define KEL_ERROR_INVALID_API_VERSION (-20)
#define KEL_ERROR_INTERNAL_ERROR (-21)
#define KEL_ERROR_IO_ERROR (-22)
#define KEL_ERROR_INVALID_PARAMETER_TYPE (-23)
#define KEL_ERROR_UNSUPPORTED (-24)

/* Back-end selectors for kelGetDeviceCount and kelCreateContext. */
#define KEL_BACKEND_API_OPENCL 0

/* Component types of kel_image_desc.type. */
#define KEL_COMPONENT_TYPE_UINT8 1
/* Component sizes are 1, 2 and 4 bytes, so a four-component FLOAT32 texel takes 16 bytes. */
#define KEL_COMPONENT_TYPE_FLOAT16 2
#define KEL_COMPONENT_TYPE_FLOAT32 3

/* Colour spaces used by the colour filters. */
#define KEL_COLOR_SPACE_SRGB 1
#define KEL_COLOR_SPACE_ADOBE_RGB 2
#define KEL_COLOR_SPACE_REC2020 3
#define KEL_COLOR_SPACE_DCIP3 4

/* Filter compute types. */
#define KEL_COMPUTE_TYPE_FLOAT 0
/* Values for kelImageFilterSetComputeType. */
#define KEL_COMPUTE_TYPE_HALF 1

/* Information keys. */
#define KEL_CONTEXT_INFO_KERNELS_SOURCE_PATH 1
/* Keys for kelContextGetInfo and kelContextSetInfo. */
#define KEL_CONTEXT_INFO_KERNELS_CACHE_PATH 2
/* Keys for kelImageFilterGetInfo. */
#define KEL_FILTER_INFO_TYPE 0
#define KEL_FILTER_INFO_PARAMETER_COUNT 1
#define KEL_FILTER_INFO_DESCRIPTION 2
/* Keys for kelParameterGetInfo, which also takes the index of the parameter being queried. */
#define KEL_PARAMETER_INFO_NAME 0x1202
#define KEL_PARAMETER_INFO_TYPE 0x1203
#define KEL_PARAMETER_INFO_DESCRIPTION 0x1204
#define KEL_PARAMETER_INFO_VALUE 0x1205
/* Keys for kelImageGetInfo. */
#define KEL_IMAGE_INFO_DESC 0x301
#define KEL_IMAGE_INFO_DATA_SIZE 0x302

/* Map types for kelImageMap (memory is always mapped for reading and writing). */
#define KEL_MAP_READ 1
#define KEL_MAP_WRITE 2

/* Brace initialisers rely on this field order: {width, height, depth, row pitch, slice pitch,
   components, type}, as in {64, 32, 1, 0, 0, 4, KEL_COMPONENT_TYPE_FLOAT32}. */
typedef struct _kel_image_desc
{
    kel_uint image_width;
    kel_uint image_height;
    kel_uint image_depth;       /* 0 and 1 both mean one slice */
    /* For example, a 64-pixel-wide RGBA float row packed tightly is 64 x 16 = 1024 bytes. */
    kel_uint image_row_pitch;   /* bytes per row; 0 means tightly packed */
    kel_uint image_slice_pitch; /* bytes per slice; 0 means row pitch x height */
    kel_uint num_components;    /* 1 to 4 */
    kel_uint type;              /* KEL_COMPONENT_TYPE_* */
} kel_image_desc;

/* Objects and errors. */
KEL_API kel_int kelObjectDelete(void* obj);
/* Unlike most functions here, these two return text instead of a status. */
KEL_API const char* kelGetErrorCodeString(kel_int code);
KEL_API const char* kelGetErrorCodeDescription(kel_int code);

/* Contexts and devices. */
KEL_API kel_int kelGetDeviceCount(kel_uint backend_api_type, kel_uint* deviceCount);
/* api_version must be KEL_API_VERSION; cache_path may be NULL, as in the device tour, or a
   directory, as in the first-run timer. */
KEL_API kel_int kelCreateContext(uint64_t api_version, kel_uint backend_api_type, kel_int device_id,
                                 const char* cache_path, kel_context* out_context);
/* Writes into caller buffers and takes no sizes; the device tour passes 128-byte arrays. */
KEL_API kel_int kelContextGetDeviceInfo(kel_context context, char* name, char* vendor);
KEL_API kel_int kelSetKernelsDir(kel_context context, const char* path);
KEL_API kel_int kelGetKernelsDir(kel_context context, char* str, size_t* size_ret);

/* Images. */
KEL_API kel_int kelContextCreateImage(kel_context context, const kel_image_desc* image_desc, const void* data,
                                      kel_image* out_image);
/* The pointer written to data is the one to hand back to kelImageUnmap once the caller is done
   with the memory. */
KEL_API kel_int kelImageMap(kel_image image, kel_uint map_type, void** data);
KEL_API kel_int kelImageUnmap(kel_image image, void* ptr);
KEL_API kel_int kelImageGetInfo(kel_image image, kel_uint image_info, size_t size, void* data, size_t* size_ret);

/* Filters and their parameters. */
KEL_API kel_int kelContextCreateImageFilter(kel_context context, kel_uint type, kel_image_filter* out_effect);
/* Parameters are set by name, and the suffix gives the count and type: one to four values are
   passed directly, eight or sixteen through a pointer. */
KEL_API kel_int kelImageFilterSetParameter1f(kel_image_filter image_filter, const char* name, float x);
KEL_API kel_int kelImageFilterSetParameter2f(kel_image_filter image_filter, const char* name, float x, float y);
KEL_API kel_int kelImageFilterSetParameter3f(kel_image_filter image_filter, const char* name, float x, float y,
                                             float z);
KEL_API kel_int kelImageFilterSetParameter4f(kel_image_filter image_filter, const char* name, float x, float y,
                                             float z, float w);
KEL_API kel_int kelImageFilterSetParameter8f(kel_image_filter image_filter, const char* name, const float* value);
/* Reads sixteen floats from value, for example a 4 x 4 view-projection matrix. */
KEL_API kel_int kelImageFilterSetParameter16f(kel_image_filter image_filter, const char* name, const float* value);
KEL_API kel_int kelImageFilterSetParameter1u(kel_image_filter image_filter, const char* name, kel_uint x);
KEL_API kel_int kelImageFilterSetParameter2u(kel_image_filter image_filter, const char* name, kel_uint x,
                                             kel_uint y);
KEL_API kel_int kelImageFilterSetParameter3u(kel_image_filter image_filter, const char* name, kel_uint x,
                                             kel_uint y, kel_uint z);
KEL_API kel_int kelImageFilterSetParameter4u(kel_image_filter image_filter, const char* name, kel_uint x,
                                             kel_uint y, kel_uint z, kel_uint w);
KEL_API kel_int kelImageFilterSetParameter8u(kel_image_filter image_filter, const char* name,
                                             const kel_uint* value);
KEL_API kel_int kelImageFilterSetParameter16u(kel_image_filter image_filter, const char* name,
                                              const kel_uint* value);
KEL_API kel_int kelImageFilterSetParameter1i(kel_image_filter image_filter, const char* name, kel_int x);
KEL_API kel_int kelImageFilterSetParameter2i(kel_image_filter image_filter, const char* name, kel_int x,
                                             kel_int y);
KEL_API kel_int kelImageFilterSetParameter3i(kel_image_filter image_filter, const char* name, kel_int x,
                                             kel_int y, kel_int z);
KEL_API kel_int kelImageFilterSetParameter4i(kel_image_filter image_filter, const char* name, kel_int x,
                                             kel_int y, kel_int z, kel_int w);
KEL_API kel_int kelImageFilterSetParameter8i(kel_image_filter image_filter, const char* name, const kel_int* value);
KEL_API kel_int kelImageFilterSetParameter16i(kel_image_filter image_filter, const char* name,
                                              const kel_int* value);
KEL_API kel_int kelImageFilterSetParameterString(kel_image_filter image_filter, const char* name,
                                                 const char* value);
/* Unlike the fixed-size setters, the array length comes from count. */
KEL_API kel_int kelImageFilterSetParameterFloatArray(kel_image_filter image_filter, const char* name,
                                                     const float* values, size_t count);
/* Binds an auxiliary image such as a positions or variance image by name; the temporal benchmark
   deletes such images only after the filter and its queue are gone. */
KEL_API kel_int kelImageFilterSetParameterImage(kel_image_filter image_filter, const char* name, kel_image image);
KEL_API kel_int kelImageFilterSetParameterImageArray(kel_image_filter image_filter, const char* name,
                                                     const kel_image* images, size_t count);
KEL_API kel_int kelImageFilterClearParameterImage(kel_image_filter image_filter, const char* name);
/* compute_type is one of KEL_COMPUTE_TYPE_*. */
KEL_API kel_int kelImageFilterSetComputeType(kel_image_filter image_filter, kel_uint compute_type);

/* Command queues and execution. */
KEL_API kel_int kelContextCreateCommandQueue(kel_context context, kel_command_queue* command_queue);
/* Pairs a filter with its input and output images on the queue; the Rect variant below also takes
   a region given by x, y, width and height. */
KEL_API kel_int kelCommandQueueAttachImageFilter(kel_command_queue command_queue, kel_image_filter image_filter,
                                                 kel_image input_image, kel_image output_image);
KEL_API kel_int kelCommandQueueAttachImageFilterRect(kel_command_queue command_queue, kel_image_filter image_filter,
                                                     kel_image input_image, kel_image output_image, kel_uint x,
                                                     kel_uint y, kel_uint width, kel_uint height);
KEL_API kel_int kelCommandQueueDetachImageFilter(kel_command_queue command_queue, kel_image_filter image_filter);
/* The callback, its data and the time pointer may all be NULL, as every caller shown passes them. */
KEL_API kel_int kelContextExecuteCommandQueue(kel_context context, kel_command_queue command_queue,
                                              void* (*executionFinishedCallbackFunction)(void*), void* data,
                                              float* time);
KEL_API kel_int kelFlushQueue(kel_command_queue command_queue);
/* The first-run timer calls this after executing and before stopping its clock. */
KEL_API kel_int kelSyncronizeQueue(kel_command_queue command_queue);

/* Information queries. */
KEL_API kel_int kelContextGetInfo(kel_context context, kel_uint context_info, size_t size, void* data,
                                  size_t* size_ret);
/* Takes data without a size, so the key alone determines how much is read. */
KEL_API kel_int kelContextSetInfo(kel_context context, kel_uint context_info, const void* data);
KEL_API kel_int kelImageFilterGetInfo(kel_image_filter image_filter, kel_uint filter_info, size_t size, void* data,
                                      size_t* size_ret);
KEL_API kel_int kelParameterGetInfo(kel_image_filter image_filter, kel_uint paramIdx, kel_uint param_info,
                                    size_t size, void* data, size_t* size_ret);

#ifdef __cplusplus
}
#endif

#endif /* KELVIO_H */
