// Exported functions for command queues: creation, attaching and detaching
// filters, execution, flush and synchronisation.
#include "ApiFrame.h"
#include "Context.h"
#include "Filter.h"
#include "Image.h"
#include "Queue.h"

#include <memory>

using namespace kel;

namespace {

// Binds the images, checks that they suit the filter and appends the entry.
void attach(kel_command_queue command_queue, kel_image_filter image_filter, kel_image input_image,
            kel_image output_image, kel_uint x, kel_uint y, kel_uint width, kel_uint height)
{
    // Both handles are checked before any binding, so a bad queue or filter leaves the filter's
    // parameters untouched.
    Queue* queue = checkHandle<Queue>(command_queue);
    Filter* filter = checkHandle<Filter>(image_filter);
    // The input is bound as the filter's "srcBuffer" and the output as "dstBuffer". Each may be an
    // image or another filter, and its kind decides which setter is used. An unknown handle or any
    // other kind fails with KEL_ERROR_INVALID_IMAGE. A failing output leaves the input already
    // bound.
    for (auto binding : {std::make_pair("srcBuffer", input_image), std::make_pair("dstBuffer", output_image)}) {
        Object* object = registry::find(binding.second);
        if (!object || (object->kind() != KIND_IMAGE && object->kind() != KIND_FILTER))
            KEL_THROW_CODE(KEL_ERROR_INVALID_IMAGE);
        if (object->kind() == KIND_IMAGE)
            filter->setParameterImage(binding.first, static_cast<Image*>(object));
        else
            filter->setParameterFilter(binding.first, static_cast<Filter*>(object));
    }
    // These lookups repeat the loop's and cannot return null here, because the loop throws for any
    // handle not in the registry.
    Object* input = registry::find(input_image);
    Object* output = registry::find(output_image);
    // The compatibility check runs only when both sides are images. If either side is a filter,
    // acceptsImages is skipped.
    if (input->kind() == KIND_IMAGE && output->kind() == KIND_IMAGE &&
        !filter->acceptsImages(static_cast<Image*>(input), static_cast<Image*>(output)))
        KEL_THROW_CODE(KEL_ERROR_INVALID_IMAGE);
    Rect rect;
    // Corners are inclusive: x=8, y=16, width=32, height=8 give (8,16) to (39,23). The plain
    // attach passes x=y=1 with zero size, so x1 = 1+0-1 = 0 lies below x0 = 1, making an empty
    // rectangle.
    rect.x0 = x, rect.y0 = y, rect.x1 = x + width - 1, rect.y1 = y + height - 1;
    // A zero width or height skips the alignment test, which is how the whole-image call gets
    // through with x=y=1. Otherwise x=4 fails, while x=8 with width=16 passes. The rectangle is
    // built before this check but used only after it.
    if (width * height != 0 && (x % 8 || y % 8 || width % 8 || height % 8))
        KEL_THROW(KEL_ERROR_INVALID_PARAMETER, "Rectangle must be either empty, or aligned by 8");
    queue->attach(filter, rect);
    KEL_LOG_INFO("Filter", filter, "attached to queue", queue);
}

} // namespace

extern "C" {

KEL_API kel_int kelContextCreateCommandQueue(kel_context context, kel_command_queue* command_queue)
{
    return apiCall("kelContextCreateCommandQueue", {{"context", context}, {"command_queue", command_queue}}, [&] {
        Context* owner = checkHandle<Context>(context);
        checkNotNull(command_queue, "command_queue");
        nexo::Device* device = owner->requireDevice();
        // The new Queue keeps the context's device, which kelFlushQueue and kelSyncronizeQueue
        // later reach through queue->device().
        Queue* created = publish(new Queue(device), command_queue);
        KEL_LOG_INFO("Queue created", created);
    });
}

KEL_API kel_int kelCommandQueueAttachImageFilter(kel_command_queue command_queue, kel_image_filter image_filter,
                                                 kel_image input_image, kel_image output_image)
{
    // Passes x=y=1 with zero width and height: the empty rectangle that attach accepts without the
    // alignment test.
    return apiCall("kelCommandQueueAttachImageFilter",
                   {{"command_queue", command_queue}, {"image_filter", image_filter}, {"input_image", input_image},
                    {"output_image", output_image}},
                   [&] { attach(command_queue, image_filter, input_image, output_image, 1, 1, 0, 0); });
}

KEL_API kel_int kelCommandQueueAttachImageFilterRect(kel_command_queue command_queue, kel_image_filter image_filter,
                                                     kel_image input_image, kel_image output_image, kel_uint x,
                                                     kel_uint y, kel_uint width, kel_uint height)
{
    // The four rectangle values are logged as one Rect argument and passed unchanged to attach.
    return apiCall("kelCommandQueueAttachImageFilterRect",
                   {{"command_queue", command_queue},
                    {"image_filter", image_filter},
                    {"input_image", input_image},
                    {"output_image", output_image},
                    {"rect", ApiArg::Rect{x, y, width, height}}},
                   [&] { attach(command_queue, image_filter, input_image, output_image, x, y, width, height); });
}

KEL_API kel_int kelCommandQueueDetachImageFilter(kel_command_queue command_queue, kel_image_filter image_filter)
{
    return apiCall("kelCommandQueueDetachImageFilter",
                   {{"command_queue", command_queue}, {"image_filter", image_filter}}, [&] {
                       Queue* queue = checkHandle<Queue>(command_queue);
                       Filter* filter = checkHandle<Filter>(image_filter);
                       // detach reports false for a filter that is not in this queue. The message
                       // then prints both addresses in hex.
                       if (!queue->detach(filter))
                           KEL_THROW(KEL_ERROR_INVALID_PARAMETER, "Filter 0x%llx was not attached to queue 0x%llx",
                                     address(filter), address(queue));
                       KEL_LOG_INFO("Filter", filter, "detached from queue", queue);
                   });
}

KEL_API kel_int kelContextExecuteCommandQueue(kel_context context, kel_command_queue command_queue,
                                              void* (*executionFinishedCallbackFunction)(void*), void* data,
                                              float* time)
{
    return apiCall("kelContextExecuteCommandQueue",
                   {{"context", context},
                    {"command_queue", command_queue},
                    {"executionFinishedCallbackFunction", executionFinishedCallbackFunction},
                    {"data", data},
                    {"time", time}},
                   [&] {
                       // The context is only validated; execution uses the queue's own device, so
                       // no check ties the queue to this context.
                       checkHandle<Context>(context);
                       Queue* queue = checkHandle<Queue>(command_queue);
                       // time is forwarded to execute unchanged. The callback runs synchronously
                       // after execute returns, only when it is non-null, and is skipped if
                       // execute throws.
                       queue->execute(time);
                       if (executionFinishedCallbackFunction)
                           executionFinishedCallbackFunction(data);
                       KEL_LOG_INFO("Queue execution complete", queue);
                   });
}

KEL_API kel_int kelFlushQueue(kel_command_queue command_queue)
{
    return apiCall("kelFlushQueue", {{"command_queue", command_queue}}, [&] {
        Queue* queue = checkHandle<Queue>(command_queue);
        // The flush is issued to the queue's device, not to the queue object.
        queue->device()->flush();
        KEL_LOG_INFO("Queue flushed", queue);
    });
}

KEL_API kel_int kelSyncronizeQueue(kel_command_queue command_queue)
{
    return apiCall("kelSyncronizeQueue", {{"command_queue", command_queue}}, [&] {
        Queue* queue = checkHandle<Queue>(command_queue);
        // Waiting is delegated to the queue's device through waitForCompletion, the same device
        // the flush above uses.
        queue->device()->waitForCompletion();
        KEL_LOG_INFO("Queue syncronized", queue);
    });
}

} // extern "C"
