// Filters: parameters and chaining, scratch buffers, the attach check and enqueueing.
#include "Filter.h"

#include "Context.h"
#include "FilterBuilder.h"
#include "Image.h"
#include "KernelTexts.h"
#include "device/OpenCLLoader.h"
#include "diagnostics/Log.h"
#include "tools/Helper.h"

#include <cstring>

namespace kel {

namespace {

// Count of the sizing rule: w x h for uint[2], pixels (or bytes) of an image, a uint's value.
uint64_t sizingCount(const FilterParameter* parameter, bool imageBytes)
{
    // A null parameter, or one whose holdsOwnType is false, sizes to 0.
    if (!parameter || !parameter->holdsOwnType())
        return 0;
    switch (parameter->type()) {
    case TYPE_UINT2: {
        const Uint2& size = parameter->getUint2();
        // Example: 1920x1080 gives 2,073,600, computed in 64 bits so it cannot wrap.
        return uint64_t(size[0]) * size[1];
    }
    case TYPE_IMAGE:
        if (Image* image = parameter->getImage())
            return imageBytes ? image->byteSize() : uint64_t(image->width()) * image->height();
        return 0;
    case TYPE_UINT: return parameter->getUint();
    default: return 0;
    }
}

uint64_t rectArea(const Rect& rect)
{
    // Bounds are inclusive: x0=0, x1=9, y0=0, y1=4 gives 10*5=50.
    return uint64_t(rect.x1 + 1 - rect.x0) * uint64_t(rect.y1 + 1 - rect.y0);
}

// Maps a buffer, fills it from `data` (zeros when null) and unmaps it.
void fillBuffer(nexo::Buffer<char>& buffer, uint64_t bytes, const void* data)
{
    if (buffer.size == 0)
        return;
    auto* device = static_cast<nexo::DeviceCL*>(buffer.device);
    // Off OpenCL the handle is written directly. With data only `bytes` are copied; without data
    // the whole size is zeroed.
    if (device->type != nexo::DEVICE_TYPE_OPENCL) {
        data ? std::memcpy(buffer.handle, data, size_t(bytes)) : std::memset(buffer.handle, 0, size_t(buffer.size));
        return;
    }
    cl_int status = CL_SUCCESS;
    // The map is blocking, so the pointer is usable on return. The whole buffer is zeroed first,
    // so anything past `bytes` stays zero.
    void* mapped = nexo::cl().clEnqueueMapBuffer(device->m_commandQueue, buffer.clMem(), CL_TRUE, CL_MAP_WRITE, 0,
                                                 size_t(buffer.size), 0, nullptr, nullptr, &status);
    if (!mapped || status != CL_SUCCESS)
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "GPU Memory mapping failed");
    std::memset(mapped, 0, size_t(buffer.size));
    if (data)
        std::memcpy(mapped, data, size_t(bytes));
    nexo::cl().clEnqueueUnmapMemObject(device->m_commandQueue, buffer.clMem(), mapped, 0, nullptr, nullptr);
}

} // namespace

// The four built-in parameters are made before buildFilter runs, and each private slot gets a
// buffer on the context's device that growPrivateBuffer later replaces as needed.
Filter::Filter(Context* context, uint32_t type)
    : Object(KIND_FILTER),
      m_type(type),
      m_context(context),
      m_srcBuffer(new FilterParameter("srcBuffer", static_cast<Object*>(nullptr), "")),
      m_srcBufferSize(new FilterParameter("srcBufferSize", Uint2{0, 0}, "")),
      m_dstBuffer(new FilterParameter("dstBuffer", static_cast<Object*>(nullptr), "")),
      m_dstBufferSize(new FilterParameter("dstBufferSize", Uint2{0, 0}, ""))
{
    for (PrivateSlot& slot : m_private)
        slot.buffer = std::make_shared<nexo::Buffer<char>>(context->device());
    const char* dumpEnabled = std::getenv("KEL_DUMP_ENABLED");
    const char* dumpPath = std::getenv("KEL_DUMP_PATH");
    // Dumping is on when the variable is set, non-empty and not "0": "1" turns it on, while "0"
    // and "" leave it off.
    m_dumpEnabled = dumpEnabled && std::strcmp(dumpEnabled, "0") != 0 && dumpEnabled[0];
    m_dumpPath = dumpPath ? dumpPath : "";
    buildFilter(*this, type);
}

Filter::~Filter()
{
    // Each stored id removes the callback from its parameter, so no parameter keeps a callback
    // into this filter.
    for (auto& subscription : m_subscriptions)
        subscription.second->removeChangeCallback(subscription.first);
    // Passes go first, ahead of the parameters and buffers they may point at.
    m_passes.clear();
}

FilterParameter* Filter::addParameter(FilterParameter* parameter)
{
    m_parameters.emplace_back(parameter);
    return parameter;
}

// This is a linear search in which the first match wins. Built-ins are not searched, so -1 means
// only "no added parameter".
int Filter::findParameter(const std::string& name) const
{
    for (size_t i = 0; i < m_parameters.size(); ++i)
        if (m_parameters[i]->name() == name)
            return int(i);
    return -1;
}

FilterParameter* Filter::parameter(const std::string& name) const
{
    int index = findParameter(name);
    if (index >= 0)
        return m_parameters[size_t(index)].get();
    // Built-ins are searched after added parameters, so an added parameter with a built-in's name
    // shadows it.
    for (FilterParameter* builtin : {m_srcBuffer.get(), m_dstBuffer.get(), m_srcBufferSize.get(), m_dstBufferSize.get()})
        if (builtin->name() == name)
            return builtin;
    return nullptr;
}

void Filter::subscribe(FilterParameter* parameter, std::function<void()> callback)
{
    m_subscriptions.emplace_back(parameter->addChangeCallback(std::move(callback)), parameter);
}

void Filter::setParameter(const std::string& name, const FilterParameterValue& value)
{
    int index = findParameter(name);
    if (index >= 0) {
        m_parameters[size_t(index)]->setValue(value);
        return;
    }
    // The size built-ins are set here only for a uint[2] value; any other type falls through to
    // the checks below.
    if (typeOf(value) == TYPE_UINT2 && (name == "srcBufferSize" || name == "dstBufferSize")) {
        (name == "srcBufferSize" ? m_srcBufferSize : m_dstBufferSize)->setValue(value);
        return;
    }
    // The new name is added as a parameter and bound to the one pass. Image kinds also get image
    // defines, and it is appended to EXTRA_ARGUMENTS. markRebuild makes the next run compile with
    // the new option text.
    if (m_type == kUserDefinedFilterType) {
        // The user-defined filter takes any new name as an extra kernel argument.
        if (m_passes.size() != 1)
            KEL_THROW_CODE(KEL_ERROR_INTERNAL_ERROR);
        FilterParameter* created = addParameter(new FilterParameter(name, value, ""));
        FilterPass& pass = *m_passes.front();
        pass.addBinding(new InternalParameter(created));
        if (created->type() == TYPE_IMAGE || created->type() == TYPE_IMAGE_ARRAY)
            pass.addImageDefine(name, created);
        for (const auto& define : pass.defines())
            if (define->name() == "EXTRA_ARGUMENTS")
                define->setSource(created);
        pass.markRebuild();
        return;
    }
    KEL_THROW(KEL_ERROR_INVALID_FILTER_ARGUMENT_NAME, "Filter parameter %s not found for filter 0x%llx", name.c_str(),
              address(this));
}

void Filter::setParameterImage(const std::string& name, Image* image)
{
    if (name == "srcBuffer" || name == "dstBuffer") {
        bool source = name == "srcBuffer";
        // A null image gives size 0x0. The size parameter is set before the image parameter.
        Uint2 size = {image ? image->width() : 0u, image ? image->height() : 0u};
        (source ? m_srcBufferSize : m_dstBufferSize)->setValue(size);
        (source ? m_srcBuffer : m_dstBuffer)->setValue(static_cast<Object*>(image));
        return;
    }
    setParameter(name, static_cast<Object*>(image));
}

void Filter::setParameterFilter(const std::string& name, Filter* other)
{
    // Both checks run before any value is set, so a rejected call leaves the filter unchanged. If
    // `other` already reads from this filter, linking them would form a loop.
    if (other == this)
        KEL_THROW(KEL_ERROR_INVALID_FILTER, "Cannot combine filter 0x%llx with itself", address(this));
    if (other->dependsOn(this))
        KEL_THROW(KEL_ERROR_INVALID_FILTER, "Circullar dependency detected (filters 0x%llx and 0x%llx already connected)",
                  address(this), address(other));
    if (name == "srcBuffer") {
        m_srcBuffer->setValue(static_cast<Object*>(other));
    } else if (name == "dstBuffer") {
        KEL_THROW(KEL_ERROR_INVALID_PARAMETER, "dstBuffer parameter cannot be set to filter 0x%llx", address(other));
    } else {
        int index = findParameter(name);
        if (index < 0)
            KEL_THROW(KEL_ERROR_INVALID_FILTER_ARGUMENT_NAME, "Filter parameter %s not found for filter 0x%llx",
                      name.c_str(), address(this));
        m_parameters[size_t(index)]->setValue(static_cast<Object*>(other));
    }
    m_hasFilterInputs = true;
}

void Filter::setParameterImageArray(const std::string& name, Object* const* objects, size_t count)
{
    ImageArray array;
    // Any filter among the elements marks the filter as having filter inputs.
    for (size_t i = 0; i < count; ++i) {
        array.objects.push_back(objects[i]);
        if (objects[i] && objects[i]->kind() == KIND_FILTER)
            m_hasFilterInputs = true;
    }
    int index = findParameter(name);
    if (index < 0)
        KEL_THROW(KEL_ERROR_INVALID_FILTER_ARGUMENT_NAME, "Filter parameter %s not found for filter 0x%llx",
                  name.c_str(), address(this));
    m_parameters[size_t(index)]->setValue(array);
}

bool Filter::dependsOn(const Filter* other) const
{
    // Only image parameters that hold their own type are followed, and the search recurses depth
    // first. Example: if A reads B and B reads C, A->dependsOn(C) is true through B.
    auto holds = [other](const FilterParameter& parameter) {
        if (parameter.type() != TYPE_IMAGE || !parameter.holdsOwnType())
            return false;
        Filter* filter = parameter.getFilter();
        return filter && (filter == other || filter->dependsOn(other));
    };
    if (holds(*m_srcBuffer))
        return true;
    for (const auto& parameter : m_parameters)
        if (holds(*parameter))
            return true;
    return false;
}

void Filter::setComputeType(uint32_t type)
{
    // Any type above HALF is rejected. HALF falls back to FLOAT on a device without FP16. The
    // result goes to existing passes now and to later passes through addPass.
    if (type > KEL_COMPUTE_TYPE_HALF)
        KEL_THROW(KEL_ERROR_INVALID_PARAMETER, "Unexpected compute type: %u", type);
    if (type == KEL_COMPUTE_TYPE_HALF && !m_context->requireDevice()->hasCapability(nexo::CAP_FP16))
        type = KEL_COMPUTE_TYPE_FLOAT;
    m_computeType = type;
    for (auto& pass : m_passes)
        pass->setComputeType(type);
}

FilterPass* Filter::addPass(const std::string& program, const char* kernelName, const char* programText,
                            FilterParameter* workSize, bool twoDimensional)
{
    // The "common" kernel text is placed before every pass's own program text. With no work size
    // given, the pass uses dstBufferSize.
    std::vector<const char*> sources = {kernelText("common"), programText};
    m_passes.emplace_back(new FilterPass(this, m_context->kernelsDirectory() + program, kernelName,
                                         std::move(sources), m_context, workSize ? workSize : m_dstBufferSize.get(),
                                         twoDimensional));
    // Zero leaves a new pass with its own compute type.
    if (m_computeType != 0)
        m_passes.back()->setComputeType(m_computeType);
    return m_passes.back().get();
}

void Filter::clearPasses()
{
    m_passes.clear();
}

void Filter::truncateParameters(size_t count)
{
    if (count < m_parameters.size())
        m_parameters.erase(m_parameters.begin() + std::ptrdiff_t(count), m_parameters.end());
}

nexo::Buffer<char>* Filter::addInternalBuffer(uint64_t bytes)
{
    auto buffer = std::make_unique<nexo::Buffer<char>>(m_context->device());
    // A failed allocation throws before anything is stored. Stored buffers live until the filter
    // is destroyed.
    if (!buffer->allocate(bytes))
        KEL_THROW(KEL_ERROR_OUT_OF_VIDEO_MEMORY, "Out of video memory (buffer of %llu bytes)", (unsigned long long)bytes);
    m_internalBuffers.push_back(std::move(buffer));
    return m_internalBuffers.back().get();
}

FilterPass* Filter::firstPass() const
{
    return m_passes.empty() ? nullptr : m_passes.front().get();
}

void Filter::addCallback(ICallback* callback)
{
    m_callbacks.emplace_back(callback);
}

void Filter::setSharedBufferSize(FilterParameter* parameter, float scale)
{
    m_sharedSize = parameter;
    m_sharedScale = scale;
}

void Filter::setPrivateBufferSize(uint32_t slot, FilterParameter* parameter, float scale)
{
    m_private[slot].size = parameter;
    m_private[slot].scale = scale;
}

void Filter::growPrivateBuffer(PrivateSlot& slot, uint64_t bytes)
{
    // The buffer only grows: it is kept while it is allocated and large enough. The new buffer is
    // zeroed and swapped in through shared_ptr, so any other holder of the old one keeps it alive.
    if (slot.buffer->size >= bytes && !slot.buffer->isNull())
        return;
    auto buffer = std::make_shared<nexo::Buffer<char>>(m_context->device());
    if (!buffer->allocate(bytes))
        KEL_THROW(KEL_ERROR_OUT_OF_VIDEO_MEMORY, "Out of video memory (buffer of %llu bytes)", (unsigned long long)bytes);
    fillBuffer(*buffer, 0, nullptr);
    slot.buffer = buffer;
}

void Filter::setPrivateBufferData(uint32_t slot, uint64_t bytes, const void* data)
{
    growPrivateBuffer(m_private[slot], bytes);
    fillBuffer(*m_private[slot].buffer, bytes, data);
}

void Filter::updateSharedBuffer()
{
    // The shared size uses the image's bytes times the scale. With a working rectangle it is cut
    // to the rectangle's share, rounded up. Example: 12345 bytes on 100x100 with a 10x10 rectangle
    // gives (1234500+9999)/10000 = 124.
    uint64_t bytes = uint64_t(double(sizingCount(m_sharedSize, true)) * m_sharedScale);
    if (m_rectangleSupport && !m_workingRect.empty()) {
        const Uint2& size = m_dstBufferSize->getUint2();
        uint64_t pixels = uint64_t(size[0]) * size[1];
        if (pixels)
            bytes = (bytes * rectArea(m_workingRect) + pixels - 1) / pixels;
    }
    nexo::Buffer<char>& shared = m_context->scratchBuffer();
    // The scratch buffer belongs to the context and is shared by its filters. It is reallocated
    // only when too small, so here it never shrinks.
    if (bytes > shared.size && !shared.allocate(bytes))
        KEL_THROW(KEL_ERROR_OUT_OF_VIDEO_MEMORY, "Out of video memory (scratch buffer of %llu bytes)",
                  (unsigned long long)bytes);
}

void Filter::updatePrivateBuffers()
{
    for (PrivateSlot& slot : m_private) {
        if (!slot.size)
            continue;
        // Private slots use the pixel count, not bytes, times the slot's scale. Slots without a
        // size parameter are skipped.
        uint64_t bytes = uint64_t(double(sizingCount(slot.size, false)) * slot.scale);
        if (slot.buffer->size < bytes)
            growPrivateBuffer(slot, bytes);
    }
}

bool Filter::acceptsImages(const Image* input, const Image* output) const
{
    // The same image in and out is refused unless in-place is allowed. Any-output-size filters
    // skip every geometry check.
    if (!m_inPlaceAllowed && input == output)
        return false;
    if (m_anyOutputSize)
        return true;
    const kel_image_desc& a = input->desc();
    const kel_image_desc& b = output->desc();
    if (a.image_width != b.image_width || a.image_height != b.image_height)
        return false;
    // Depth 0 and depth 1 both count as one slice.
    if (std::max(a.image_depth, 1u) != std::max(b.image_depth, 1u))
        return false;
    auto completed = [](const Image* image) {
        uint32_t kind = image->storageKind();
        return kind == 1 || kind == 3 || kind == 4 || kind == 7;
    };
    bool ca = completed(input), cb = completed(output);
    // Neither is a sampler, so the layouts must match. A zero row pitch counts as the width, and a
    // zero slice pitch as height times row pitch. Example: two 640x480 images with pitch 0 match,
    // but a row pitch of 1024 on one does not.
    if (!ca && !cb) {
        auto rowPitch = [](const kel_image_desc& d) { return d.image_row_pitch ? uint64_t(d.image_row_pitch) : uint64_t(d.image_width); };
        auto slicePitch = [&](const kel_image_desc& d) {
            return d.image_slice_pitch ? uint64_t(d.image_slice_pitch) : uint64_t(d.image_height) * rowPitch(d);
        };
        return rowPitch(a) == rowPitch(b) && slicePitch(a) == slicePitch(b);
    }
    // One sampler: the other image must be packed (row pitch 0) or share the sampler's row pitch.
    if (ca != cb) {
        const kel_image_desc& other = ca ? b : a;
        const kel_image_desc& mine = ca ? a : b;
        return other.image_row_pitch == 0 || other.image_row_pitch == mine.image_row_pitch;
    }
    return true;
}

void Filter::enqueue(const Rect& requested, float* timeMs)
{
    KEL_LOG_DEBUG("Enqueuing filter", (const void*)this, "type=", filterTypeName(m_type));
    if (!requested.empty() && !m_rectangleSupport)
        KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "Rectangle processing not supported by filter 0x%llx", address(this));
    // The images may have been rebound since the queue checked them; an input
    // smaller than the output would be read past its end.
    Image* input = m_srcBuffer->getImage();
    Image* output = m_dstBuffer->getImage();
    if (input && output && !m_anyOutputSize &&
        (input->width() < output->width() || input->height() < output->height()))
        KEL_THROW(KEL_ERROR_INVALID_IMAGE, "Images bound to filter 0x%llx do not fit it (input %ux%u, output %ux%u)",
                  address(this), input->width(), input->height(), output->width(), output->height());
    // With filter inputs the working rectangle is left as it stands; only the requested one is
    // recorded.
    m_requestedRect = requested;
    if (!m_hasFilterInputs)
        m_workingRect = requested;

    KEL_LOG_DEBUG("Run pre-execution callbacks");
    // Callbacks run before buffer sizing, because a callback such as ResizeDesc changes the image
    // sizes the buffers are computed from.
    for (auto& callback : m_callbacks)
        callback->run();

    KEL_LOG_DEBUG("Update private and shared buffers");
    updateSharedBuffer();
    updatePrivateBuffers();

    KEL_LOG_DEBUG("Enqueuing passes");
    // Without filter inputs every pass runs over the working rectangle. With them only the first
    // pass is run from here, with the requested rectangle and true.
    if (!m_hasFilterInputs) {
        for (auto& pass : m_passes)
            pass->run(m_workingRect, false, timeMs);
    } else if (FilterPass* first = firstPass()) {
        first->run(m_requestedRect, true, timeMs);
    }
}

} // namespace kel
