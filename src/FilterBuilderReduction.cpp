// Builders of the filters that need a statistic of the whole input image:
// Reinhard02 (8), auto-linear (37) and max-white (38) tone mapping, and range
// remapping (40) when it finds the input range itself.
//
// The statistic comes from a chain of reduce passes whose number and sizes
// depend on the input size, so the factory only declares the parameters. A
// pre-execution callback (re)builds the passes: reduce passes that shrink the
// input by REDUCE_WORKGROUP_SIZE each until one result is left, then the
// filter's per-pixel pass that reads it. Each reduce pass writes a buffer of
// its own, so no pass writes what it is still reading.
#include "Exception.h"
#include "Filter.h"
#include "FilterBuilder.h"
#include "FilterBuilderSupport.h"
#include "Image.h"
#include "KernelTexts.h"

#include <climits>
#include <memory>
#include <string>

namespace kel {

namespace {

enum class Reduction { Sum, Max, MinMax };

// REDUCE_WORKGROUP_SIZE of the common kernel library.
constexpr uint32_t kGroupSize = 256;

constexpr uint32_t kReinhard02 = 8;
constexpr uint32_t kAutoLinear = 37;
constexpr uint32_t kMaxWhite = 38;
constexpr uint32_t kRemapRange = 40;

// What a filter of the family needs to rebuild its passes.
struct Chain {
    uint32_t type = 0;
    // The factory's own parameters; the ones after them are internal sizes of the current build.
    size_t ownParameters = 0;
    FilterParameter* gamma = nullptr;
    FilterParameter* preScale = nullptr;
    FilterParameter* postScale = nullptr;
    FilterParameter* burn = nullptr;
    FilterParameter* srcRangeAuto = nullptr;
    FilterParameter* srcLo = nullptr;
    FilterParameter* srcHi = nullptr;
    FilterParameter* dstLo = nullptr;
    FilterParameter* dstHi = nullptr;
    // The current build: whether there is one, whether it reduces, and the
    // input pixel count its reduce passes cover.
    bool built = false;
    bool automatic = false;
    uint64_t pixels = 0;
};

// The result of the last reduce pass: its buffer and the size it is described with.
struct Statistic {
    nexo::Buffer<char>* buffer = nullptr;
    FilterParameter* size = nullptr;
};

Reduction reductionOf(uint32_t type)
{
    return type == kMaxWhite ? Reduction::Max : type == kRemapRange ? Reduction::MinMax : Reduction::Sum;
}

bool isAutomatic(const Chain& chain)
{
    return chain.type != kRemapRange || chain.srcRangeAuto->getUint() != 0;
}

// Describes an internal float RGBA buffer to the kernel argument `name`. The
// buffers hold 32-bit floats in every compute type, so the component type is
// fixed rather than taken from the pass.
Define* floatRgbaDefines(const std::string& name, FilterParameter* size)
{
    return new ImageParametersGenerator(
        name, [size] { return size; }, [] { return 4; }, [] { return std::string("float"); });
}

FilterParameter* addInternalSize(Filter& filter, const char* prefix, uint32_t index, uint64_t count)
{
    return declare(filter, prefix + std::to_string(index), Uint2{uint32_t(count), 1u}, "");
}

// Reduce passes over the `pixels` input pixels until one result is left
// (two texels, minimum and maximum, for the min-max reduction).
Statistic addReducePasses(Filter& filter, Reduction reduction, uint64_t pixels)
{
    const uint64_t texelsPerGroup = reduction == Reduction::MinMax ? 2 : 1;
    Statistic previous;
    uint64_t n = pixels;
    for (uint32_t index = 0;; ++index) {
        FilterParameter* workSize = addInternalSize(filter, "reduceWorkSize", index, n);
        FilterPass* pass = filter.addPass("Reduce", "ReduceKernel", kernelText("Reduce"), workSize, false);
        pass->setLocalSize(kGroupSize, 1);
        if (reduction == Reduction::Max)
            pass->addFreeDefine("REDUCE_OPERATION=REDUCE_OPERATION_MAX");
        else if (reduction == Reduction::MinMax)
            pass->addFreeDefine("REDUCE_OPERATION=REDUCE_OPERATION_MINMAX");
        if (!previous.buffer) {
            pass->addArgument(&filter.srcBuffer());
            if (reduction == Reduction::MinMax)
                pass->addFreeDefine("FIRST_PASS");
        } else {
            pass->addBufferArgument(previous.buffer, KEL_COMPONENT_TYPE_FLOAT32, 4);
            pass->addDefine(floatRgbaDefines("srcBuffer", previous.size));
        }
        n = (n + kGroupSize - 1) / kGroupSize;
        FilterParameter* outputSize = addInternalSize(filter, "reduceOutputSize", index, n * texelsPerGroup);
        nexo::Buffer<char>* output = filter.addInternalBuffer(n * texelsPerGroup * kFloatTexelBytes);
        pass->addBufferArgument(output, KEL_COMPONENT_TYPE_FLOAT32, 4);
        pass->addDefine(floatRgbaDefines("dstBuffer", outputSize));
        previous = {output, outputSize};
        if (n < 2)
            return previous;
    }
}

// The per-pixel pass; `statistic` is null for manual range remapping.
void addFinalPass(Filter& filter, const Chain& chain, const Statistic* statistic)
{
    auto addStatistic = [&](FilterPass* pass, const char* name) {
        pass->addBufferArgument(statistic->buffer, KEL_COMPONENT_TYPE_FLOAT32, 4);
        pass->addDefine(floatRgbaDefines(name, statistic->size));
    };
    switch (chain.type) {
    case kAutoLinear: {
        FilterPass* pass = addPixelPass(filter, "AutoLinearTonemap", "AutoLinearToneMappingKernel");
        addStatistic(pass, "sumBuffer");
        pass->addArgument(chain.gamma);
        break;
    }
    case kMaxWhite: {
        FilterPass* pass = addPixelPass(filter, "MaxWhiteTonemap", "MaxWhiteToneMappingKernel");
        addStatistic(pass, "maxBuffer");
        break;
    }
    case kReinhard02: {
        FilterPass* pass = addPixelPass(filter, "Reinhard02Tonemap", "Reinhard02ToneMappingKernel");
        addStatistic(pass, "sumBuffer");
        for (FilterParameter* parameter : {chain.gamma, chain.preScale, chain.postScale, chain.burn})
            pass->addArgument(parameter);
        break;
    }
    case kRemapRange: {
        FilterPass* pass = addPixelPass(filter, "RemapRange", "RemapRangeKernel");
        if (statistic) {
            pass->addFreeDefine("AUTO");
            addStatistic(pass, "srcRangeBuffer");
        } else {
            pass->addArgument(chain.srcLo);
            pass->addArgument(chain.srcHi);
        }
        pass->addArgument(chain.dstLo);
        pass->addArgument(chain.dstHi);
        break;
    }
    default:
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Filter type %u has no reduction pass", chain.type);
    }
}

// Replaces the passes and internal sizes of the previous build. Passes go
// first: they hold change callbacks on parameters and refer to the sizes.
void rebuild(Filter& filter, Chain& chain, bool automatic, uint64_t pixels)
{
    filter.clearPasses();
    filter.truncateParameters(chain.ownParameters);
    filter.clearInternalBuffers();
    chain.built = false;
    if (automatic) {
        Statistic statistic = addReducePasses(filter, reductionOf(chain.type), pixels);
        addFinalPass(filter, chain, &statistic);
    } else {
        addFinalPass(filter, chain, nullptr);
    }
    chain.built = true;
    chain.automatic = automatic;
    chain.pixels = automatic ? pixels : 0;
}

// Pre-execution callback: builds the passes for the current input when the
// rebuild flag is set or the build does not match the input any more. The
// input size is read from the bound image itself, which also catches inputs
// resized without a parameter change (an input set directly rather than
// through an attach, or an image resized in place by an earlier filter).
void prepare(Filter& filter, Chain& chain)
{
    const bool automatic = isAutomatic(chain);
    uint64_t pixels = 0;
    if (automatic) {
        if (filter.srcBuffer().getFilter())
            KEL_THROW(KEL_ERROR_INVALID_FILTER,
                      "Filter 0x%llx (%s) measures its whole input and cannot read it from another filter",
                      address(&filter), filterTypeName(chain.type));
        Image* source = filter.srcBuffer().getImage();
        if (!source)
            KEL_THROW(KEL_ERROR_INVALID_IMAGE, "Filter 0x%llx has no input image", address(&filter));
        pixels = uint64_t(source->width()) * source->height();
        if (pixels == 0 || pixels > uint64_t(INT_MAX))
            KEL_THROW(KEL_ERROR_INVALID_IMAGE, "Input of %llu pixels cannot be reduced by filter 0x%llx",
                      (unsigned long long)pixels, address(&filter));
    }
    if (filter.rebuildFlag() || !chain.built || chain.automatic != automatic || chain.pixels != pixels)
        rebuild(filter, chain, automatic, pixels);
    filter.rebuildFlag() = 0;
}

void install(Filter& filter, const std::shared_ptr<Chain>& chain)
{
    chain->ownParameters = filter.parameterCount();
    Filter* owner = &filter;
    filter.subscribe(&filter.dstBufferSize(), [owner] { owner->rebuildFlag() = 1; });
    if (chain->srcRangeAuto) {
        // The manual remap depends on no size: it is built at once, so that it
        // can also feed another filter before it ever runs by itself.
        filter.subscribe(chain->srcRangeAuto, [owner, chain] {
            if (isAutomatic(*chain))
                owner->rebuildFlag() = 1;
            else
                rebuild(*owner, *chain, false, 0);
        });
    }
    filter.addCallback(new CustomCallback([owner, chain] { prepare(*owner, *chain); }));
}

} // namespace

bool buildReductionFilter(Filter& filter, uint32_t type)
{
    auto chain = std::make_shared<Chain>();
    chain->type = type;
    switch (type) {
    case kReinhard02:
        chain->gamma = declare(filter, "gamma", 2.2f, 0.0f, 5.0f, "Gamma correction coefficient");
        chain->preScale = declare(filter, "preScale", 1.0f, 0.0f, 10.0f, "");
        chain->postScale = declare(filter, "postScale", 1.2f, 0.0f, 10.0f, "");
        chain->burn = declare(filter, "burn", 3.75f, 0.0f, 10.0f, "");
        break;
    case kAutoLinear:
        chain->gamma = declare(filter, "gamma", 2.2f, 0.0f, 5.0f, "Gamma correction coefficient");
        break;
    case kMaxWhite:
        break;
    case kRemapRange:
        chain->srcRangeAuto =
            declare(filter, "srcRangeAuto", 1u, 0u, 1u, "Find input range automatically");
        chain->srcLo = declare(filter, "srcLo", 0.0f, "Input range minimum value");
        chain->srcHi = declare(filter, "srcHi", 1.0f, "Input range maximum value");
        chain->dstLo = declare(filter, "dstLo", 0.0f, "Output range minimum value");
        chain->dstHi = declare(filter, "dstHi", 1.0f, "Output range maximum value");
        break;
    default:
        return false;
    }
    install(filter, chain);
    return true;
}

} // namespace kel
