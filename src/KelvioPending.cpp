// Exported functions whose engine is not built yet: they fail with KEL_ERROR_UNIMPLEMENTED.
#include "ApiFrame.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

extern "C" {

// The lambda always throws KEL_ERROR_UNIMPLEMENTED and apiCall gets an empty argument list, so no
// parameter is logged or read and out_effect is never written. Every function in this block
// follows that shape.
KEL_API kel_int kelContextCreateImageFilter(kel_context context, kel_uint type, kel_image_filter* out_effect)
{
    return kel::apiCall("kelContextCreateImageFilter", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelContextCreateImageFilter is not available yet"); });
}

// No handle check runs, so an invalid image_filter yields the same unimplemented status as a valid
// one; name and x are ignored.
KEL_API kel_int kelImageFilterSetParameter1f(kel_image_filter image_filter, const char* name, float x)
{
    return kel::apiCall("kelImageFilterSetParameter1f", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter1f is not available yet"); });
}

// x and y are ignored, and no parameter value is stored anywhere.
KEL_API kel_int kelImageFilterSetParameter2f(kel_image_filter image_filter, const char* name, float x, float y)
{
    return kel::apiCall("kelImageFilterSetParameter2f", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter2f is not available yet"); });
}

// Any three floats give the same result, since nothing is validated or kept.
KEL_API kel_int kelImageFilterSetParameter3f(kel_image_filter image_filter, const char* name, float x, float y, float z)
{
    return kel::apiCall("kelImageFilterSetParameter3f", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter3f is not available yet"); });
}

// The four components are ignored, including NaN or infinite values.
KEL_API kel_int kelImageFilterSetParameter4f(kel_image_filter image_filter, const char* name, float x, float y, float z, float w)
{
    return kel::apiCall("kelImageFilterSetParameter4f", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter4f is not available yet"); });
}

// value is never dereferenced, so a null pointer or an array shorter than eight floats changes
// nothing.
KEL_API kel_int kelImageFilterSetParameter8f(kel_image_filter image_filter, const char* name, const float* value)
{
    return kel::apiCall("kelImageFilterSetParameter8f", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter8f is not available yet"); });
}

// As with the eight-float form, value is not read, so its length is never checked.
KEL_API kel_int kelImageFilterSetParameter16f(kel_image_filter image_filter, const char* name, const float* value)
{
    return kel::apiCall("kelImageFilterSetParameter16f", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter16f is not available yet"); });
}

// The unsigned value is ignored, and there is no range check.
KEL_API kel_int kelImageFilterSetParameter1u(kel_image_filter image_filter, const char* name, kel_uint x)
{
    return kel::apiCall("kelImageFilterSetParameter1u", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter1u is not available yet"); });
}

// Both unsigned components are ignored.
KEL_API kel_int kelImageFilterSetParameter2u(kel_image_filter image_filter, const char* name, kel_uint x, kel_uint y)
{
    return kel::apiCall("kelImageFilterSetParameter2u", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter2u is not available yet"); });
}

// Nothing is stored for the three unsigned components.
KEL_API kel_int kelImageFilterSetParameter3u(kel_image_filter image_filter, const char* name, kel_uint x, kel_uint y, kel_uint z)
{
    return kel::apiCall("kelImageFilterSetParameter3u", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter3u is not available yet"); });
}

// The four unsigned components are dropped unread.
KEL_API kel_int kelImageFilterSetParameter4u(kel_image_filter image_filter, const char* name, kel_uint x, kel_uint y, kel_uint z, kel_uint w)
{
    return kel::apiCall("kelImageFilterSetParameter4u", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter4u is not available yet"); });
}

// value is not dereferenced, so a null pointer gets the same status.
KEL_API kel_int kelImageFilterSetParameter8u(kel_image_filter image_filter, const char* name, const kel_uint* value)
{
    return kel::apiCall("kelImageFilterSetParameter8u", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter8u is not available yet"); });
}

// The sixteen-element array is never read.
KEL_API kel_int kelImageFilterSetParameter16u(kel_image_filter image_filter, const char* name, const kel_uint* value)
{
    return kel::apiCall("kelImageFilterSetParameter16u", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter16u is not available yet"); });
}

// The signed value is ignored, negative or not.
KEL_API kel_int kelImageFilterSetParameter1i(kel_image_filter image_filter, const char* name, kel_int x)
{
    return kel::apiCall("kelImageFilterSetParameter1i", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter1i is not available yet"); });
}

// Both signed components are ignored.
KEL_API kel_int kelImageFilterSetParameter2i(kel_image_filter image_filter, const char* name, kel_int x, kel_int y)
{
    return kel::apiCall("kelImageFilterSetParameter2i", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter2i is not available yet"); });
}

// Nothing is stored for the three signed components.
KEL_API kel_int kelImageFilterSetParameter3i(kel_image_filter image_filter, const char* name, kel_int x, kel_int y, kel_int z)
{
    return kel::apiCall("kelImageFilterSetParameter3i", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter3i is not available yet"); });
}

// All four signed components are dropped unread.
KEL_API kel_int kelImageFilterSetParameter4i(kel_image_filter image_filter, const char* name, kel_int x, kel_int y, kel_int z, kel_int w)
{
    return kel::apiCall("kelImageFilterSetParameter4i", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter4i is not available yet"); });
}

// value is not dereferenced, so a null pointer gets the same status.
KEL_API kel_int kelImageFilterSetParameter8i(kel_image_filter image_filter, const char* name, const kel_int* value)
{
    return kel::apiCall("kelImageFilterSetParameter8i", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter8i is not available yet"); });
}

// The sixteen signed elements are never read.
KEL_API kel_int kelImageFilterSetParameter16i(kel_image_filter image_filter, const char* name, const kel_int* value)
{
    return kel::apiCall("kelImageFilterSetParameter16i", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameter16i is not available yet"); });
}

// Neither name nor value is read, so null strings are accepted and yield the same unimplemented
// status.
KEL_API kel_int kelImageFilterSetParameterString(kel_image_filter image_filter, const char* name, const char* value)
{
    return kel::apiCall("kelImageFilterSetParameterString", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameterString is not available yet"); });
}

// count is ignored, and values is not dereferenced even when count is nonzero.
KEL_API kel_int kelImageFilterSetParameterFloatArray(kel_image_filter image_filter, const char* name, const float* values, size_t count)
{
    return kel::apiCall("kelImageFilterSetParameterFloatArray", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameterFloatArray is not available yet"); });
}

// The image handle is not looked up in the registry.
KEL_API kel_int kelImageFilterSetParameterImage(kel_image_filter image_filter, const char* name, kel_image image)
{
    return kel::apiCall("kelImageFilterSetParameterImage", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameterImage is not available yet"); });
}

// images is never dereferenced, and count is ignored.
KEL_API kel_int kelImageFilterSetParameterImageArray(kel_image_filter image_filter, const char* name, const kel_image* images, size_t count)
{
    return kel::apiCall("kelImageFilterSetParameterImageArray", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetParameterImageArray is not available yet"); });
}

// No parameter is looked up by name, so clearing an unknown name gives the same status.
KEL_API kel_int kelImageFilterClearParameterImage(kel_image_filter image_filter, const char* name)
{
    return kel::apiCall("kelImageFilterClearParameterImage", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterClearParameterImage is not available yet"); });
}

// compute_type is not compared with any known value.
KEL_API kel_int kelImageFilterSetComputeType(kel_image_filter image_filter, kel_uint compute_type)
{
    return kel::apiCall("kelImageFilterSetComputeType", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterSetComputeType is not available yet"); });
}

// command_queue is never written, so the caller's handle variable keeps whatever it held before
// the call.
KEL_API kel_int kelContextCreateCommandQueue(kel_context context, kel_command_queue* command_queue)
{
    return kel::apiCall("kelContextCreateCommandQueue", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelContextCreateCommandQueue is not available yet"); });
}

// Neither image is bound to the filter, and nothing is appended to a queue.
KEL_API kel_int kelCommandQueueAttachImageFilter(kel_command_queue command_queue, kel_image_filter image_filter, kel_image input_image, kel_image output_image)
{
    return kel::apiCall("kelCommandQueueAttachImageFilter", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelCommandQueueAttachImageFilter is not available yet"); });
}

// The rectangle is neither checked nor stored.
KEL_API kel_int kelCommandQueueAttachImageFilterRect(kel_command_queue command_queue, kel_image_filter image_filter, kel_image input_image, kel_image output_image, kel_uint x, kel_uint y, kel_uint width, kel_uint height)
{
    return kel::apiCall("kelCommandQueueAttachImageFilterRect", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelCommandQueueAttachImageFilterRect is not available yet"); });
}

// No queue is searched, so detaching a filter that was never attached gives the same status.
KEL_API kel_int kelCommandQueueDetachImageFilter(kel_command_queue command_queue, kel_image_filter image_filter)
{
    return kel::apiCall("kelCommandQueueDetachImageFilter", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelCommandQueueDetachImageFilter is not available yet"); });
}

// The completion callback is never invoked and *time is never written, so a caller waiting on the
// callback gets no signal.
KEL_API kel_int kelContextExecuteCommandQueue(kel_context context, kel_command_queue command_queue, void* (*executionFinishedCallbackFunction)(void*), void* data, float* time)
{
    return kel::apiCall("kelContextExecuteCommandQueue", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelContextExecuteCommandQueue is not available yet"); });
}

// No device work is flushed.
KEL_API kel_int kelFlushQueue(kel_command_queue command_queue)
{
    return kel::apiCall("kelFlushQueue", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelFlushQueue is not available yet"); });
}

// The call returns without waiting for any device work.
KEL_API kel_int kelSyncronizeQueue(kel_command_queue command_queue)
{
    return kel::apiCall("kelSyncronizeQueue", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelSyncronizeQueue is not available yet"); });
}

// Neither data nor size_ret is written.
KEL_API kel_int kelImageFilterGetInfo(kel_image_filter image_filter, kel_uint filter_info, size_t size, void* data, size_t* size_ret)
{
    return kel::apiCall("kelImageFilterGetInfo", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelImageFilterGetInfo is not available yet"); });
}

// paramIdx is not range-checked, and no output is written.
KEL_API kel_int kelParameterGetInfo(kel_image_filter image_filter, kel_uint paramIdx, kel_uint param_info, size_t size, void* data, size_t* size_ret)
{
    return kel::apiCall("kelParameterGetInfo", {}, [&] { KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "kelParameterGetInfo is not available yet"); });
}

} // extern "C"
