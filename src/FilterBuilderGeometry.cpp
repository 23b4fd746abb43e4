// Builders of the filters that change the size or the geometry of an image:
// resampling with fixed kernels (3) and with windowed filter functions (36),
// vertical and horizontal flips (33, 34), the quarter turn (35) and world
// positions to normalised-device depth (52).
//
// Resampling decides the output size itself: a ResizeDesc callback gives the
// output image the size in outSize before every execution. Its passes depend
// on the operator and on both image sizes, so the factory only declares the
// parameters; a pre-execution callback (after the resize) builds the passes
// for the current operator and sizes, and builds them again when one of
// those changed.
#include "Exception.h"
#include "Filter.h"
#include "FilterBuilder.h"
#include "FilterBuilderSupport.h"
#include "Image.h"
#include "KernelTexts.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kel {

namespace {

constexpr uint32_t kResample = 3;
constexpr uint32_t kFlipVertical = 33;
constexpr uint32_t kFlipHorizontal = 34;
constexpr uint32_t kRotate = 35;
constexpr uint32_t kNdcDepth = 52;
constexpr uint32_t kDynamicResample = 36;

constexpr uint32_t kLanczos = 3;
// Largest reduction of one Lanczos pass.
constexpr uint64_t kLanczosStep = 4;
// Local work size of the Lanczos passes.
constexpr uint32_t kLanczosGroup = 16;

struct Size {
    uint32_t width = 0, height = 0;
    bool operator!=(const Size& other) const { return width != other.width || height != other.height; }
};

// What the resampling filter needs to rebuild its passes.
struct Resampler {
    bool dynamic = false;
    FilterParameter* interpOperator = nullptr;
    FilterParameter* outSize = nullptr;
    FilterParameter* sharpness = nullptr;
    // The factory's own parameters; the ones after them belong to the current build.
    size_t ownParameters = 0;
    // The current build: whether there is one and the sizes it was made for.
    bool built = false;
    Size source, destination;
};

// Lanczos coefficient table for an input/output ratio along one direction:
// the first table whose designed ratio bound (num / 8) is not exceeded, the
// 3:1 table beyond them.
uint32_t lanczosCode(uint64_t in, uint64_t out)
{
    static const uint64_t kBounds[] = {9, 11, 14, 20, 32};
    for (uint32_t code = 0; code < 5; ++code)
        if (in * 8 <= out * kBounds[code])
            return code;
    return 4;
}

// Describes an intermediate float RGBA image to the kernel argument `name`.
// The intermediates hold 32-bit floats in every compute type.
Define* floatRgbaDefines(const std::string& name, FilterParameter* size)
{
    return new ImageParametersGenerator(
        name, [size] { return size; }, [] { return 4; }, [] { return std::string("float"); });
}

// One extent step of the Lanczos chain: at most a 4:1 reduction, never below
// the final extent; an axis that does not shrink keeps its extent.
uint32_t lanczosStep(uint32_t from, uint32_t to)
{
    if (from <= to)
        return from;
    uint32_t next = uint32_t((uint64_t(from) + kLanczosStep - 1) / kLanczosStep);
    return next > to ? next : to;
}

void addLanczosPasses(Filter& filter, const Resampler& resampler, Size source, Size destination)
{
    // The axis with the larger reduction decides the number of 4:1 steps.
    const bool widthMajor =
        uint64_t(source.height) * destination.width < uint64_t(destination.height) * source.width;
    const uint64_t s = widthMajor ? source.width : source.height;
    const uint64_t d = widthMajor ? destination.width : destination.height;
    uint32_t passes = 1;
    for (uint64_t reach = d * kLanczosStep; s > reach; reach *= kLanczosStep)
        ++passes;

    Size from = source;
    nexo::Buffer<char>* previous = nullptr;
    FilterParameter* previousSize = nullptr;
    for (uint32_t k = 0; k < passes; ++k) {
        const bool last = k + 1 == passes;
        const Size to = last ? destination
                             : Size{lanczosStep(from.width, destination.width),
                                    lanczosStep(from.height, destination.height)};
        const std::string suffix = std::to_string(k);
        FilterParameter* rectSrc =
            declare(filter, "rectSrc" + suffix, Uint4{0u, 0u, from.width - 1, from.height - 1}, "");
        FilterParameter* rectDst = declare(filter, "rectDst" + suffix, Uint4{0u, 0u, to.width - 1, to.height - 1}, "");
        FilterParameter* codeH = declare(
            filter, "LANCZOS_FILTER_COEFFICIENTS_HORIZONTAL" + suffix, lanczosCode(from.width, to.width), "");
        FilterParameter* codeV = declare(
            filter, "LANCZOS_FILTER_COEFFICIENTS_VERTICAL" + suffix, lanczosCode(from.height, to.height), "");

        FilterPass* pass = filter.addPass("Resample", "ResampleKernel", kernelText("Resample"));
        pass->setLocalSize(kLanczosGroup, kLanczosGroup);
        if (!previous) {
            pass->addArgument(&filter.srcBuffer());
        } else {
            pass->addBufferArgument(previous, KEL_COMPONENT_TYPE_FLOAT32, 4);
            pass->addDefine(floatRgbaDefines("srcBuffer", previousSize));
        }
        if (last) {
            pass->addArgument(&filter.dstBuffer());
            // The output image itself: its size is the one the resize callback just set.
            pass->setWorkSize(&filter.dstBuffer(), 1.0f);
        } else {
            FilterParameter* size = declare(filter, "intermediateSize" + suffix, Uint2{to.width, to.height}, "");
            previous = filter.addInternalBuffer(uint64_t(to.width) * to.height * kFloatTexelBytes);
            previousSize = size;
            pass->addBufferArgument(previous, KEL_COMPONENT_TYPE_FLOAT32, 4);
            pass->addDefine(floatRgbaDefines("dstBuffer", size));
            pass->setWorkSize(size, 1.0f);
        }
        pass->addArgument(rectSrc);
        pass->addArgument(rectDst);
        pass->addDefine("INTERPOLATION_OPERATOR", resampler.interpOperator);
        pass->addDefine("LANCZOS_FILTER_COEFFICIENTS_HORIZONTAL", codeH);
        pass->addDefine("LANCZOS_FILTER_COEFFICIENTS_VERTICAL", codeV);
        from = to;
    }
}

// Dynamic resampling: weight records for the columns and the rows, then the
// x and y filtering passes. Records and the x-filtered image live in the
// context's shared scratch buffer (layout in DynamicResample.cl), sized here
// to hold both.
void addDynamicPasses(Filter& filter, const Resampler& resampler, Size source, Size destination)
{
    const uint64_t floats = uint64_t(destination.width) * (source.width + 2) +
                            uint64_t(destination.height) * (source.height + 2) +
                            4 * uint64_t(destination.width) * source.height;
    if (floats > UINT32_MAX)
        KEL_THROW(KEL_ERROR_OUT_OF_VIDEO_MEMORY, "Resampling %ux%u pixels to %ux%u needs too much scratch memory",
                  source.width, source.height, destination.width, destination.height);
    FilterParameter* scratch = declare(filter, "scratchFloats", uint32_t(floats), "");
    filter.setSharedBufferSize(scratch, 4.0f);
    FilterParameter* columns = declare(filter, "weightsX", Uint2{destination.width, 1u}, "");
    FilterParameter* rows = declare(filter, "weightsY", Uint2{destination.height, 1u}, "");
    FilterParameter* filtered =
        declare(filter, "filteredSize", Uint2{destination.width, source.height}, "");
    for (bool x : {true, false}) {
        FilterPass* pass =
            filter.addPass("DynamicResample", "CalculateWeights", kernelText("DynamicResample"), x ? columns : rows);
        pass->addSharedBufferArgument(KEL_COMPONENT_TYPE_FLOAT32, 1);
        pass->addArgument(&filter.srcBufferSize());
        pass->addArgument(resampler.outSize);
        pass->addArgument(resampler.sharpness);
        pass->addDefine("INTERPOLATION_OPERATOR", resampler.interpOperator);
        if (x)
            pass->addFreeDefine("CALCULATE_X");
    }
    for (bool x : {true, false}) {
        FilterPass* pass = filter.addPass("DynamicResample", "ResampleKernel", kernelText("DynamicResample"),
                                          x ? filtered : &filter.dstBuffer());
        pass->addArgument(&filter.srcBuffer());
        pass->addArgument(&filter.dstBuffer());
        pass->addSharedBufferArgument(KEL_COMPONENT_TYPE_FLOAT32, 1);
        if (x)
            pass->addFreeDefine("CALCULATE_X");
    }
}

// Replaces the passes, internal parameters and intermediate images of the
// previous build. Passes go first: they hold change callbacks on parameters.
void rebuild(Filter& filter, Resampler& resampler, Size source, Size destination)
{
    filter.clearPasses();
    // The scratch size parameter of a dynamic build is about to go.
    if (resampler.dynamic)
        filter.setSharedBufferSize(nullptr, 1.0f);
    filter.truncateParameters(resampler.ownParameters);
    filter.clearInternalBuffers();
    resampler.built = false;
    if (resampler.dynamic) {
        addDynamicPasses(filter, resampler, source, destination);
    } else if (resampler.interpOperator->getUint() == kLanczos) {
        addLanczosPasses(filter, resampler, source, destination);
    } else {
        FilterPass* pass = addPixelPass(filter, "Resample", "ResampleKernel");
        pass->addDefine("INTERPOLATION_OPERATOR", resampler.interpOperator);
        pass->setWorkSize(&filter.dstBuffer(), 1.0f);
    }
    resampler.built = true;
    resampler.source = source;
    resampler.destination = destination;
}

// Pre-execution builder, run after the output image got its size: builds the
// passes when none exist, when the operator or outSize changed, or when an
// image size differs from the build's (the compiled sizes and the Lanczos
// chain depend on them).
void prepare(Filter& filter, Resampler& resampler)
{
    if (filter.srcBuffer().getFilter())
        KEL_THROW(KEL_ERROR_INVALID_FILTER, "Filter 0x%llx (%s) samples its input at other pixels and cannot read it "
                  "from another filter", address(&filter), filterTypeName(filter.type()));
    Image* input = filter.srcBuffer().getImage();
    Image* output = filter.dstBuffer().getImage();
    if (!input || !output)
        KEL_THROW(KEL_ERROR_INVALID_IMAGE, "Filter 0x%llx has no input or output image", address(&filter));
    const Size source{input->width(), input->height()};
    const Size destination{output->width(), output->height()};
    if (!source.width || !source.height || !destination.width || !destination.height)
        KEL_THROW(KEL_ERROR_INVALID_IMAGE, "Filter 0x%llx cannot resample %ux%u pixels to %ux%u", address(&filter),
                  source.width, source.height, destination.width, destination.height);
    // The weight records read the input's current size.
    filter.srcBufferSize().setValue(Uint2{source.width, source.height});
    if (filter.rebuildFlag() || !resampler.built || filter.passes().empty() || resampler.source != source ||
        resampler.destination != destination)
        rebuild(filter, resampler, source, destination);
    filter.rebuildFlag() = 0;
}

void buildResample(Filter& filter, bool dynamic)
{
    auto resampler = std::make_shared<Resampler>();
    resampler->dynamic = dynamic;
    resampler->interpOperator = filter.addParameter(dynamic ? new FilterParameter("interpOperator", 4u, 4u, 19u, "")
                                                            : new FilterParameter("interpOperator", 1u, 0u, 3u, ""));
    resampler->outSize = declare(filter, "outSize", Uint2{100u, 100u}, "");
    if (dynamic)
        resampler->sharpness = declare(filter, "sharpness", 1.0f, 0.2f, 5.0f, "");
    resampler->ownParameters = filter.parameterCount();
    filter.setInPlaceAllowed(false);
    filter.setAnyOutputSizeAllowed(true);
    // A change of the operator or the output size discards the passes; the
    // builder makes new ones before the next execution.
    Filter* owner = &filter;
    auto discard = [owner, resampler] {
        owner->clearPasses();
        resampler->built = false;
        owner->rebuildFlag() = 1;
    };
    filter.subscribe(resampler->interpOperator, discard);
    filter.subscribe(resampler->outSize, discard);
    filter.addCallback(new ResizeDesc(resampler->outSize, &filter.dstBuffer()));
    filter.addCallback(new CustomCallback([owner, resampler] { prepare(*owner, *resampler); }));
}

void buildFlip(Filter& filter, const char* define)
{
    // The output is gathered from the input at other pixels: the same image
    // as input and output would be overwritten while it is read.
    filter.setInPlaceAllowed(false);
    FilterPass* pass = addPixelPass(filter, "Rotate", "FlipKernel");
    pass->addFreeDefine(define);
    // One work item per pixel of the output image as it is when the pass runs.
    pass->setWorkSize(&filter.dstBuffer(), 1.0f);
}

void buildRotate(Filter& filter)
{
    buildFlip(filter, "FLIP_ROTATE");
    // The output is resized to the input's size with width and height
    // exchanged before every execution, so its attached size does not matter.
    filter.setAnyOutputSizeAllowed(true);
    Filter* owner = &filter;
    // The input's current size (it may have been resized since it was attached).
    filter.addCallback(new CustomCallback([owner] {
        if (Image* input = owner->srcBuffer().getImage())
            owner->srcBufferSize().setValue(Uint2{input->width(), input->height()});
    }));
    filter.addCallback(new RotateDesc(&filter.srcBufferSize(), &filter.dstBuffer()));
}

} // namespace

bool buildGeometryFilter(Filter& filter, uint32_t type)
{
    switch (type) {
    case kResample:
    case kDynamicResample:
        buildResample(filter, type == kDynamicResample);
        return true;
    case kFlipVertical:
        buildFlip(filter, "FLIP_VERT");
        return true;
    case kFlipHorizontal:
        buildFlip(filter, "FLIP_HOR");
        return true;
    case kRotate:
        buildRotate(filter);
        return true;
    case kNdcDepth:
        addPixelPass(filter, "NDCDepth", "NDCDepth", {declare(filter, "viewProjMatrix", identityMatrix(), "")});
        return true;
    default:
        return false;
    }
}

} // namespace kel
