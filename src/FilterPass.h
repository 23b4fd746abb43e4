// kel::FilterPass: one kernel launch of a filter, with its argument bindings,
// its compile-time defines, its work size and the built kernel.
#pragma once

#include "Define.h"
#include "InternalParameter.h"
#include "KernelCode.h"
#include "device/Device.h"

#include <memory>
#include <string>
#include <vector>

namespace kel {

class Context;
class Filter;

// Four 32-bit values x0, y0, x1, y1 with inclusive corners; empty means the whole image.
struct Rect {
    uint32_t x0 = 1, y0 = 1, x1 = 0, y1 = 0;
    bool empty() const { return (x1 + 1 - x0) * (y1 + 1 - y0) == 0; }
};

class FilterPass {
public:
    // `sources` are program texts compiled in order (the common library first).
    FilterPass(Filter* filter, std::string programName, const char* kernelName, std::vector<const char*> sources,
               Context* context, FilterParameter* workSize, bool twoDimensional);
    virtual ~FilterPass();
    FilterPass(const FilterPass&) = delete;
    FilterPass& operator=(const FilterPass&) = delete;

    // Builds when needed and launches over the work size (or the rectangle).
    // `timeMs` accumulates the launch's device time when not null.
    virtual void run(const Rect& rect, bool fused, float* timeMs);

    // Bindings, in the order of the kernel's arguments.
    void addArgument(FilterParameter* parameter);
    void addBufferArgument(nexo::Buffer<char>* buffer, uint32_t componentType, uint32_t componentCount);
    void addSharedBufferArgument(uint32_t componentType, uint32_t componentCount);
    void addConstant(float value);
    void addConstant(uint32_t value);
    void addComputed(std::vector<FilterParameter*> inputs, std::function<float()> compute);
    void addBinding(InternalParameter* binding);

    // Defines; a define with a source parameter rebuilds the pass when it changes.
    void addDefine(Define* define);
    void addDefine(const std::string& name, FilterParameter* source) { addDefine(new Define(name, source)); }
    void addImageDefine(const std::string& name, FilterParameter* parameter);
    // Free-form "-D" item ("NAME" or "NAME=VALUE").
    void addFreeDefine(const std::string& item);
    void setWorkSize(FilterParameter* parameter, float scale);
    void setLocalSize(uint32_t x, uint32_t y) { m_localX = x, m_localY = y; }

    // Sets every binding's arguments; with skipDestination the bindings whose
    // kernel argument name contains "dstBuffer" are left out.
    void bindArguments(nexo::Launcher& launcher, bool skipDestination);
    std::string getCompileOptions() const;
    // This pass's define text (free-form items, then every define's options).
    std::string defineText() const;
    // The fused kernel code of this pass with its feeding filters inlined.
    KernelCode buildKernelCode(uint32_t suffix) const;
    // Work size of a launch (width, height) for a rectangle.
    std::pair<uint64_t, uint64_t> workSize(const Rect& rect) const;

    void setComputeType(uint32_t type) { m_computeType = type, m_rebuild = 1; }
    uint32_t computeType() const { return m_computeType; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool enabled() const { return m_enabled; }
    void markRebuild() { m_rebuild = 1; }
    bool needsRebuild() const { return m_rebuild != 0; }
    const char* kernelName() const { return m_kernelName; }
    const std::string& programName() const { return m_programName; }
    const KernelCode& kernelCode() const { return m_code; }
    const std::vector<std::unique_ptr<InternalParameter>>& bindings() const { return m_bindings; }
    const std::vector<std::unique_ptr<Define>>& defines() const { return m_defines; }
    Context* context() const { return m_context; }
    Filter* filter() const { return m_filter; }
    nexo::Kernel* kernel() const { return m_kernel; }

private:
    void build(bool fused);

    Filter* m_filter;
    const char* m_kernelName;
    std::string m_programName;
    std::vector<std::unique_ptr<InternalParameter>> m_bindings;
    std::vector<std::unique_ptr<Define>> m_defines;
    Context* m_context;
    nexo::Kernel* m_kernel = nullptr;
    std::unique_ptr<cl_event> m_eventSlot;
    std::unique_ptr<nexo::SyncObject> m_sync;
    KernelCode m_code;
    std::vector<const char*> m_sources;
    uint32_t m_localX = 8, m_localY = 8;
    std::string m_freeDefines;
    float m_workScale = 1.0f;
    FilterParameter* m_workSize;
    uint32_t m_twoDimensional;
    uint32_t m_computeType = 0;
    uint32_t m_rebuild = 1;
    std::vector<std::pair<size_t, FilterParameter*>> m_subscriptions;
    uint32_t m_enabled = 1;
};

} // namespace kel
