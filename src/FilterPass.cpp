// Passes: argument bindings, defines, compile options, normal and fused builds, launch.
#include "FilterPass.h"

#include "Context.h"
#include "Filter.h"
#include "Image.h"
#include "KernelTexts.h"
#include "device/KernelManager.h"
#include "device/Launcher.h"
#include "diagnostics/Log.h"
#include "tools/Helper.h"

#include <cmath>

namespace kel {

namespace {

// The pass a feeding filter contributes to a fused program. A filter that
// builds its passes lazily has none before its first run.
const FilterPass* feedingPass(const Filter* producer)
{
    const FilterPass* first = producer->firstPass();
    if (!first)
        KEL_THROW(KEL_ERROR_INVALID_FILTER, "Filter 0x%llx has no pass to feed another filter", address(producer));
    return first;
}

} // namespace

FilterPass::FilterPass(Filter* filter, std::string programName, const char* kernelName,
                       std::vector<const char*> sources, Context* context, FilterParameter* workSize,
                       bool twoDimensional)
    : m_filter(filter),
      m_kernelName(kernelName),
      m_programName(std::move(programName)),
      m_context(context),
      m_sources(std::move(sources)),
      m_workSize(workSize),
      m_twoDimensional(twoDimensional ? 1 : 0)
{
    if (!m_sources.empty() && m_sources.back())
        m_code = KernelCode::parse(m_sources.back(), kernelName);
}

FilterPass::~FilterPass()
{
    for (auto& subscription : m_subscriptions)
        subscription.second->removeChangeCallback(subscription.first);
    if (m_sync && m_sync->device && m_eventSlot && *m_eventSlot)
        m_sync->device->waitForEvent(m_sync.get());
}

void FilterPass::addArgument(FilterParameter* parameter)
{
    // Bindings are appended in kernel argument order, so the current count is the index of the
    // argument this parameter will fill.
    size_t position = m_bindings.size();
    m_bindings.emplace_back(new InternalParameter(parameter));
    if (parameter->type() == TYPE_IMAGE || parameter->type() == TYPE_IMAGE_ARRAY) {
        // An image argument gets a define named after the parsed kernel argument at the same
        // position. When fewer arguments were parsed, for example because no source was parsed,
        // the parameter's own name is used instead.
        std::string name = position < m_code.arguments.size() ? m_code.arguments[position].name : parameter->name();
        addImageDefine(name, parameter);
    }
}

void FilterPass::addBufferArgument(nexo::Buffer<char>* buffer, uint32_t componentType, uint32_t componentCount)
{
    m_bindings.emplace_back(new InternalParameter(buffer, pixelFormat(componentType, componentCount)));
}

void FilterPass::addSharedBufferArgument(uint32_t componentType, uint32_t componentCount)
{
    // Every pass that calls this binds the same context scratch buffer, so their contents are not
    // kept apart.
    addBufferArgument(&m_context->scratchBuffer(), componentType, componentCount);
}

void FilterPass::addConstant(float value)
{
    // The factory returns a new binding, and m_bindings takes ownership of it.
    m_bindings.emplace_back(InternalParameter::constant(value));
}

void FilterPass::addConstant(uint32_t value)
{
    m_bindings.emplace_back(InternalParameter::constant(value));
}

void FilterPass::addComputed(std::vector<FilterParameter*> inputs, std::function<float()> compute)
{
    // The binding recomputes its float whenever any of the inputs changes, and it keeps its own
    // subscriptions for that.
    m_bindings.emplace_back(new InternalParameter(std::move(inputs), std::move(compute)));
}

void FilterPass::addBinding(InternalParameter* binding)
{
    // The pass takes ownership of the pointer and deletes it with the pass.
    m_bindings.emplace_back(binding);
}

void FilterPass::addDefine(Define* define)
{
    if (FilterParameter* source = define->source()) {
        // The callback captures this and marks the pass for rebuild on every change of the source.
        // The index is stored so the destructor can unregister the callback before the pass is
        // freed.
        size_t index = source->addChangeCallback([this] { m_rebuild = 1; });
        m_subscriptions.emplace_back(index, source);
    } else {
        // A define without a source never changes, so one rebuild now is enough to pick it up.
        m_rebuild = 1;
    }
    m_defines.emplace_back(define);
}

void FilterPass::addImageDefine(const std::string& name, FilterParameter* parameter)
{
    addDefine(new Define(name, parameter));
}

void FilterPass::addFreeDefine(const std::string& item)
{
    // Items only accumulate, and duplicates are kept. For example, addFreeDefine("RADIUS=3")
    // appends " -D RADIUS=3".
    m_freeDefines += " -D " + item;
    m_rebuild = 1;
}

void FilterPass::setWorkSize(FilterParameter* parameter, float scale)
{
    m_workSize = parameter;
    m_workScale = scale;
}

std::string FilterPass::defineText() const
{
    // Free-form items come first, followed by each define's options in the order they were added.
    std::string text = m_freeDefines;
    for (const auto& define : m_defines)
        text += define->getOptions();
    return text;
}

std::string FilterPass::getCompileOptions() const
{
    nexo::Device* device = m_context->requireDevice();
    std::string options;
    if (device->type == nexo::DEVICE_TYPE_OPENCL) {
        options += "-D OPEN_CL ";
        // Half compute type drops the fast-math flags. Every other compute type gets them.
        if (m_computeType != KEL_COMPUTE_TYPE_HALF)
            options += "-cl-fast-relaxed-math -cl-mad-enable ";
        // The OpenCL-only flags end here. For any other device type, options start with the vendor
        // or group-dimension define.
        options += "-cl-std=CL1.2 -I .";
    }
    char vendor[128] = {};
    device->getVendorName(vendor);
    // The check is a substring match on the reported vendor name.
    if (std::string(vendor).find("Orvex") != std::string::npos)
        options += " -D Orvex";
    // The kernel source selects its work-group layout from this define. It must agree with how
    // run() launches the pass: 2D with an 8x8 local size, or 1D with 64.
    options += m_twoDimensional ? " -D GROUP_DIM_2D" : " -D GROUP_DIM_1D";
    options += defineText();
    // COMPUTE_TYPE is defined only on FP16-capable devices. Without FP16, only FP16_DISABLED=1 is
    // added, whatever m_computeType is.
    if (device->hasCapability(nexo::CAP_FP16))
        options += m_computeType == KEL_COMPUTE_TYPE_HALF ? " -D COMPUTE_TYPE=half " : " -D COMPUTE_TYPE=float ";
    else
        options += " -D FP16_DISABLED=1 ";
    return options;
}

KernelCode FilterPass::buildKernelCode(uint32_t suffix) const
{
    KernelCode code = m_code;
    // Suffix 0 marks the top-level kernel, which receives the full compile options as defines.
    // Inlined producers get only their own define text plus a name suffix, so their inlined copies
    // carry distinct names.
    if (suffix == 0) {
        code.addDefinesFromOptions(getCompileOptions());
    } else {
        code.addDefinesFromOptions(defineText());
        // A direct image producer of the top kernel gets suffix 10, and its own producer gets 20.
        // Element k of an image array gets suffix + 10 + k.
        code.addSuffix(std::to_string(suffix));
    }
    // Fusing an input replaces one argument by the producer's inputs, so later
    // bindings sit further along in the argument list.
    size_t offset = 0;
    for (size_t i = 0; i < m_bindings.size(); ++i) {
        const InternalParameter& binding = *m_bindings[i];
        FilterParameter* source = binding.source();
        // Only parameter bindings holding a value of their declared type can carry a feeding
        // filter. Buffer, constant and computed bindings keep one argument each.
        if (binding.kind() != InternalParameter::PARAMETER || !source || !source->holdsOwnType())
            continue;
        size_t position = i + offset;
        if (source->type() == TYPE_IMAGE) {
            // An image parameter that holds a filter instead of an image is inlined. A plain image
            // leaves the argument list unchanged.
            if (Filter* producer = source->getFilter()) {
                KernelCode producerCode = feedingPass(producer)->buildKernelCode(suffix + 10);
                size_t inserted = 0;
                // The producer's destination argument is not counted, because the fused input
                // stands in for it. Example: a producer with src, dst and a float inserts 2
                // arguments, so offset grows by 1 and this pass's next binding moves one position
                // right.
                for (const KernelArgument& argument : producerCode.arguments)
                    inserted += argument.type.find("dstBufferType") == std::string::npos;
                code.fuseInput(position, producerCode);
                offset += inserted - 1;
            }
        } else if (source->type() == TYPE_IMAGE_ARRAY) {
            const auto& objects = std::get<ImageArray>(source->value()).objects;
            std::vector<KernelCode> producers;
            size_t inserted = 0;
            for (size_t k = 0; k < objects.size(); ++k) {
                // Null elements and plain images are skipped here. They are counted in the mixing
                // check below.
                if (!objects[k] || objects[k]->kind() != KIND_FILTER)
                    continue;
                producers.push_back(
                    feedingPass(static_cast<Filter*>(objects[k]))->buildKernelCode(suffix + 10 + uint32_t(k)));
                for (const KernelArgument& argument : producers.back().arguments)
                    inserted += argument.type.find("dstBufferType") == std::string::npos;
            }
            // An array with no filter elements stays an ordinary argument.
            if (producers.empty())
                continue;
            if (producers.size() != objects.size())
                KEL_THROW(KEL_ERROR_INVALID_PARAMETER,
                          "Image array %s mixes images and filters; chain either all elements or none",
                          source->name().c_str());
            // The single array argument is replaced by the arguments of all producers together, so
            // offset grows by their total minus one.
            code.fuseImageArrayInput(position, producers);
            offset += inserted - 1;
        }
    }
    return code;
}

void FilterPass::build(bool fused)
{
    nexo::Device* device = m_context->requireDevice();
    // The cache directory is set again on every build, so it follows any change of the context's
    // cache path.
    nexo::setKernelCacheDir(m_context->cachePath().c_str());
    std::string directory = m_context->kernelsDirectory();
    // The directory is quoted so a path with spaces still forms one include option.
    std::string include = " -I\"" + directory + "\"";
    nexo::Kernel* kernel = nullptr;
    if (!fused) {
        std::string options = getCompileOptions() + include;
        KEL_LOG_INFO("Compiling kernel", m_kernelName, "from", m_programName);
        kernel = device->getKernel(m_programName.c_str(), m_kernelName, options.c_str(), m_sources.data(),
                                   uint32_t(m_sources.size()), nullptr, 0, true);
    } else {
        // Fused builds compile generated text. Their defines are already written into the code
        // with suffix 0, so the options carry only a hash of that text and the include path.
        KernelCode code = buildKernelCode(0);
        std::string text = code.generateProgram(kernelText("common"));
        // The hash comes from the generated text, so any change in the fused program also changes
        // the options.
        std::string options = "-D HASH=" + std::to_string(programHash(text)) + include;
        std::string file = directory + "Combined";
        std::string dependency = directory + "common.cl";
        const char* sources[] = {text.c_str()};
        const char* dependencies[] = {dependency.c_str()};
        KEL_LOG_INFO("Compiling kernel", m_kernelName, "from", file, "with options=", options);
        kernel = device->getKernel(file.c_str(), m_kernelName, options.c_str(), sources, 1, dependencies, 1, true);
    }
    // m_kernel is cleared before throwing, so the next run tries to build again instead of
    // launching an older kernel.
    if (!kernel || !kernel->kernel) {
        m_kernel = nullptr;
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Kernel compilation failed");
    }
    m_kernel = kernel;
}

std::pair<uint64_t, uint64_t> FilterPass::workSize(const Rect& rect) const
{
    // Rounds up. For example, width 1001 with scale 0.5 gives 500.5, which becomes 501.
    auto scaled = [&](uint64_t n) { return uint64_t(std::ceil(double(n) * double(m_workScale))); };
    uint64_t width = 0, height = 0;
    bool sized = false;
    // The work-size parameter is used only when it holds a value of its declared type. Otherwise
    // it counts as unsized.
    if (m_workSize && m_workSize->holdsOwnType()) {
        if (m_workSize->type() == TYPE_UINT2) {
            const Uint2& size = m_workSize->getUint2();
            width = size[0], height = size[1], sized = true;
        } else if (m_workSize->type() == TYPE_IMAGE) {
            if (Image* image = m_workSize->getImage())
                width = image->width(), height = image->height(), sized = true;
        } else if (m_workSize->type() == TYPE_UINT && !m_twoDimensional) {
            width = m_workSize->getUint(), height = 1, sized = true;
        }
    }
    if (m_twoDimensional) {
        // A non-empty rectangle overrides the work-size parameter and the scale. Corners are
        // inclusive, so x0 = 10 and x1 = 19 gives a width of 10.
        if (!rect.empty())
            return {uint64_t(rect.x1 + 1 - rect.x0), uint64_t(rect.y1 + 1 - rect.y0)};
        if (!sized)
            return {0, 0};
        return {scaled(width), scaled(height)};
    }
    // 1D passes ignore the rectangle and scale the total item count, truncating rather than
    // rounding up. For example, 640x480 with scale 0.25 gives 76800.
    uint64_t count = sized ? width * height : 0;
    return {uint64_t(double(count) * double(m_workScale)), 1};
}

void FilterPass::bindArguments(nexo::Launcher& launcher, bool skipDestination)
{
    for (size_t i = 0; i < m_bindings.size(); ++i) {
        // The destination is skipped when this pass is inlined as a producer, because the fused
        // argument list has no slot for it. The test covers only positions that have a parsed
        // argument.
        if (skipDestination && i < m_code.arguments.size() &&
            m_code.arguments[i].name.find("dstBuffer") != std::string::npos)
            continue;
        // A filter input recurses into that producer's bindings, so arguments are set in the same
        // order as in the fused list.
        m_bindings[i]->bind(launcher);
    }
}

void FilterPass::run(const Rect& rect, bool fused, float* timeMs)
{
    // A disabled pass neither builds nor launches.
    if (!m_enabled)
        return;
    nexo::Device* device = m_context->requireDevice();
    // The event slot and sync object are created on the first timed run and then reused. The sync
    // object points at the slot, which the destructor checks.
    if (timeMs && !m_sync) {
        m_eventSlot = std::make_unique<cl_event>(nullptr);
        m_sync = std::make_unique<nexo::SyncObject>();
        m_sync->device = device;
        m_sync->event = m_eventSlot.get();
    }
    // A build happens when no kernel exists yet, or when a define, the compute type or markRebuild
    // asked for one.
    if (!m_kernel || m_rebuild)
        build(fused);

    KEL_LOG_DEBUG("Setting arguments for kernel", m_kernelName);
    nexo::Launcher launcher(device, m_kernel);
    bindArguments(launcher, false);

    std::pair<uint64_t, uint64_t> size = workSize(rect);
    // A 2D pass launches only with a uint2 or image work-size parameter, or with a non-empty
    // rectangle. Even the rectangle case needs m_workSize to be non-null. A 1D pass always
    // launches, even with a count of 0.
    bool launch = m_twoDimensional ? (m_workSize && (m_workSize->type() == TYPE_UINT2 ||
                                                     m_workSize->type() == TYPE_IMAGE || !rect.empty()))
                                   : true;
    if (launch) {
        KEL_LOG_DEBUG("Launching kernel", m_kernelName);
        // A 1D pass still goes through launch2D, with height 1 and a local size of m_localX *
        // m_localY. The defaults give 8 * 8 = 64.
        cl_int status = m_twoDimensional
                            ? launcher.launch2D(size.first, size.second, m_localX, m_localY,
                                                timeMs ? m_sync.get() : nullptr)
                            : launcher.launch2D(size.first, 1, m_localX * m_localY, 1, timeMs ? m_sync.get() : nullptr);
        if (status != CL_SUCCESS)
            KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Kernel %s launch failed: %s", m_kernelName,
                      nexo::openclErrorName(status));
        if (timeMs) {
            // Profiling times exist only once the command has finished.
            cl_event event = *m_eventSlot;
            // The event duration is scaled by 1e-6 and added to timeMs, so several passes can
            // share one total.
            nexo::cl().clWaitForEvents(1, &event);
            *timeMs += float(double(device->getEventDuration(m_sync.get())) * 1e-6);
        }
    }
    // Only a non-fused run clears the flag. After a fused run the flag keeps its value, so a
    // pending rebuild happens again on the next run.
    if (!fused)
        m_rebuild = 0;
}

} // namespace kel
