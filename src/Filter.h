// kel::Filter: the object behind a kel_image_filter handle. It owns its
// parameters, passes, pre-execution callbacks and scratch buffers, and puts its
// work on the device queue when a command queue runs.
#pragma once

#include "Callbacks.h"
#include "FilterParameter.h"
#include "FilterPass.h"
#include "Object.h"
#include "device/Buffer.h"

#include <memory>
#include <string>
#include <vector>

namespace kel {

class Context;
class Image;

class Filter : public Object {
public:
    static constexpr int32_t kKind = KIND_FILTER;

    // Creates the built-in parameters and runs the factory for `type`.
    Filter(Context* context, uint32_t type);
    ~Filter() override;

    // Enqueues the filter's work for a requested rectangle (empty: whole image).
    void enqueue(const Rect& requested, float* timeMs);

    // Parameters.
    FilterParameter* addParameter(FilterParameter* parameter);
    int findParameter(const std::string& name) const;
    // The named parameter of the list or a built-in one, or null.
    FilterParameter* parameter(const std::string& name) const;
    FilterParameter* parameterAt(size_t index) const { return m_parameters[index].get(); }
    size_t parameterCount() const { return m_parameters.size(); }
    void setParameter(const std::string& name, const FilterParameterValue& value);
    void setParameterImage(const std::string& name, Image* image);
    void setParameterFilter(const std::string& name, Filter* other);
    void setParameterImageArray(const std::string& name, Object* const* objects, size_t count);
    void setComputeType(uint32_t type);
    bool dependsOn(const Filter* other) const;
    // Registers a change callback on `parameter` that the filter removes when destroyed.
    void subscribe(FilterParameter* parameter, std::function<void()> callback);

    // Factory operations.
    FilterPass* addPass(const std::string& program, const char* kernelName, const char* programText,
                        FilterParameter* workSize = nullptr, bool twoDimensional = true);
    void clearPasses();
    // Removes the parameters from index `count` on (those a rebuild added).
    void truncateParameters(size_t count);
    // A device buffer of `bytes` owned by the filter, for data passed between
    // its own passes; refused allocations throw KEL_ERROR_OUT_OF_VIDEO_MEMORY.
    nexo::Buffer<char>* addInternalBuffer(uint64_t bytes);
    void clearInternalBuffers() { m_internalBuffers.clear(); }
    void addCallback(ICallback* callback);
    void setSharedBufferSize(FilterParameter* parameter, float scale);
    void setPrivateBufferSize(uint32_t slot, FilterParameter* parameter, float scale);
    void setPrivateBufferData(uint32_t slot, uint64_t bytes, const void* data);
    nexo::Buffer<char>* privateBuffer(uint32_t slot) const { return m_private[slot].buffer.get(); }
    void setRectangleSupport(bool value) { m_rectangleSupport = value; }
    void setInPlaceAllowed(bool value) { m_inPlaceAllowed = value; }
    void setAnyOutputSizeAllowed(bool value) { m_anyOutputSize = value; }
    void setDescription(const char* description) { m_description = description; }

    // Whether input and output images suit this filter (the queue's attach check).
    bool acceptsImages(const Image* input, const Image* output) const;

    uint32_t type() const { return m_type; }
    const char* description() const { return m_description; }
    Context* context() const { return m_context; }
    const std::vector<std::unique_ptr<FilterPass>>& passes() const { return m_passes; }
    FilterPass* firstPass() const;
    bool hasFilterInputs() const { return m_hasFilterInputs; }
    const Rect& requestedRect() const { return m_requestedRect; }
    const Rect& workingRect() const { return m_workingRect; }
    void setWorkingRect(const Rect& rect) { m_workingRect = rect; }
    uint32_t& rebuildFlag() { return m_rebuild; }

    FilterParameter& srcBuffer() { return *m_srcBuffer; }
    FilterParameter& dstBuffer() { return *m_dstBuffer; }
    FilterParameter& srcBufferSize() { return *m_srcBufferSize; }
    FilterParameter& dstBufferSize() { return *m_dstBufferSize; }

private:
    struct PrivateSlot {
        float scale = 1.0f;
        FilterParameter* size = nullptr;
        std::shared_ptr<nexo::Buffer<char>> buffer;
    };

    void updateSharedBuffer();
    void updatePrivateBuffers();
    void growPrivateBuffer(PrivateSlot& slot, uint64_t bytes);

    float m_sharedScale = 1.0f;
    FilterParameter* m_sharedSize = nullptr;
    uint32_t m_type;
    Context* m_context;
    std::unique_ptr<FilterParameter> m_srcBuffer, m_srcBufferSize, m_dstBuffer, m_dstBufferSize;
    const char* m_description = "";
    bool m_hasFilterInputs = false;
    PrivateSlot m_private[3];
    std::vector<std::unique_ptr<ICallback>> m_callbacks;
    bool m_inPlaceAllowed = true;
    bool m_anyOutputSize = false;
    bool m_rectangleSupport = false;
    Rect m_workingRect;
    Rect m_requestedRect;
    std::vector<std::unique_ptr<FilterParameter>> m_parameters;
    std::vector<std::unique_ptr<FilterPass>> m_passes;
    std::vector<std::unique_ptr<nexo::Buffer<char>>> m_internalBuffers;
    std::vector<std::pair<size_t, FilterParameter*>> m_subscriptions;
    uint32_t m_rebuild = 0;
    // The compute type last selected; passes added later (lazily built filters) start with it.
    uint32_t m_computeType = 0;
    bool m_dumpEnabled = false;
    std::string m_dumpPath;
};

// Printable name of a filter type ("UnknownFilter" for numbers without one).
const char* filterTypeName(uint32_t type);

} // namespace kel
