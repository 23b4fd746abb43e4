// Builders of the temporal filters: motion vectors from world positions and
// the previous/current view-projection matrices (21), and temporal
// accumulation of successive frames with reprojection, consistency tests and
// variance estimation (22).
//
// Temporal accumulation keeps its history in private buffer slot 0: seven
// planes of width x height compute-type RGBA values (previous positions,
// previous normals, previous mesh ids, moments in, colours in, moments out,
// colours out). The slot's device buffer is replaced when it has to grow, so
// the passes look it up each time they bind their arguments.
#include "Exception.h"
#include "Filter.h"
#include "FilterBuilder.h"
#include "FilterBuilderSupport.h"
#include "Image.h"
#include "InternalParameter.h"
#include "KernelTexts.h"
#include "tools/Helper.h"

#include <memory>

namespace kel {

namespace {

constexpr uint32_t kMotionBuffer = 21;
constexpr uint32_t kTemporalAccumulation = 22;

constexpr const char* kProgram = "TemporalAccumulation";
constexpr uint32_t kHistorySlot = 0;
// Seven RGBA planes of 32-bit floats per pixel (half compute type uses half of it).
constexpr float kHistoryBytesPerPixel = 112.0f;

void addHistory(Filter& filter, FilterPass* pass)
{
    pass->addBinding(new PrivateBufferBinding(filter, kHistorySlot, 4));
    // history_Res: the plane size, which is the output size.
    pass->addDefine(ImageParametersGenerator::forPass(&filter.dstBufferSize(), 4, pass, "history"));
}

void buildMotionBuffer(Filter& filter)
{
    FilterParameter* matrix = declare(filter, "viewProjMatrix", identityMatrix(), "");
    FilterPass* pass = addPixelPass(filter, kProgram, "GenerateMotionBuffer");
    pass->addFreeDefine("MOTION_BUFFER");
    pass->addBinding(new ViewProjectionSwapper(matrix));
}

// What the accumulation checks before each execution.
struct History {
    FilterParameter* images[4] = {};
    // The output size the history planes are laid out for (0 x 0: none yet).
    Uint2 size = {0, 0};
};

// Before each execution: every auxiliary image must cover the output (the
// kernels index them at output pixels), no input may be another filter (the
// passes read neighbours and a fused run would skip accumulation), and a new
// output size discards the history, whose planes are laid out by that size.
void prepareAccumulation(Filter& filter, History& history)
{
    const Uint2 size = filter.dstBufferSize().getUint2();
    if (filter.srcBuffer().getFilter())
        KEL_THROW(KEL_ERROR_INVALID_FILTER, "Filter 0x%llx (%s) reads neighbouring pixels and cannot read its input "
                  "from another filter", address(&filter), filterTypeName(filter.type()));
    for (FilterParameter* parameter : history.images) {
        if (parameter->getFilter())
            KEL_THROW(KEL_ERROR_INVALID_FILTER, "Filter 0x%llx (%s) cannot read %s from another filter",
                      address(&filter), filterTypeName(filter.type()), parameter->name().c_str());
        const Image* image = parameter->getImage();
        if (image && (image->width() < size[0] || image->height() < size[1]))
            KEL_THROW(KEL_ERROR_INVALID_IMAGE, "Image %s of filter 0x%llx is smaller than the output (%ux%u, output %ux%u)",
                      parameter->name().c_str(), address(&filter), image->width(), image->height(), size[0], size[1]);
    }
    if (size != history.size) {
        const uint64_t bytes = uint64_t(double(uint64_t(size[0]) * size[1]) * kHistoryBytesPerPixel);
        filter.setPrivateBufferData(kHistorySlot, bytes, nullptr);
        history.size = size;
    }
}

void buildTemporalAccumulation(Filter& filter)
{
    FilterParameter* positions = declare(
        filter, "positionsImg", static_cast<Object*>(nullptr),
        "The image which contain position vectors.Used to generate motion map and for consistency testing.Parameter "
        "required for correct operation.");
    FilterParameter* normals = declare(
        filter, "normalsImg", static_cast<Object*>(nullptr),
        "The image which contain normal vectors. Used for consistency testing. The filter stores the value of the "
        "previous run to check if a geometry change has occurred.The parameter is optional, but if used can improve "
        "the consistency testing");
    FilterParameter* meshIds = declare(
        filter, "meshIdsImg", static_cast<Object*>(nullptr),
        "The image which contains IDs of the meshes.The parameter is optional, but if used can improve the "
        "consistency testing");
    FilterParameter* variance = declare(
        filter, "outVarianceImg", static_cast<Object*>(nullptr),
        "The image in which output temporal variance will be stored.Variance is used by some filters to adjust the "
        "threshold for detection of boundaries. Optional parameter.");
    FilterParameter* matrix = declare(
        filter, "viewProjMatrix", identityMatrix(),
        "View projection matrix which was used when the current frame was rendered.Is used to reprojection "
        "previously obtained frame to new position and motion map generation.");

    filter.setPrivateBufferSize(kHistorySlot, &filter.dstBuffer(), kHistoryBytesPerPixel);
    // The first pass overwrites the output with motion vectors while the
    // colours still have to be read, so input and output must differ.
    filter.setInPlaceAllowed(false);

    FilterPass* motion = filter.addPass(kProgram, "GenerateMotionBuffer", kernelText(kProgram));
    motion->addFreeDefine("MOTION_BUFFER");
    motion->addArgument(positions);
    motion->addArgument(&filter.dstBuffer());
    motion->addBinding(new ViewProjectionSwapper(matrix));

    FilterPass* accumulate = filter.addPass(kProgram, "TemporalAccumulation", kernelText(kProgram));
    accumulate->addFreeDefine("TEMPORAL_ACCUMULATION");
    accumulate->addArgument(&filter.srcBuffer());
    accumulate->addArgument(positions);
    accumulate->addArgument(normals);
    accumulate->addArgument(meshIds);
    accumulate->addArgument(&filter.dstBuffer());
    accumulate->addArgument(variance);
    accumulate->addArgument(&filter.dstBuffer());
    addHistory(filter, accumulate);

    FilterPass* swap = filter.addPass(kProgram, "SwapOutToIn", kernelText(kProgram));
    swap->addFreeDefine("COPY");
    swap->addArgument(positions);
    swap->addArgument(normals);
    swap->addArgument(meshIds);
    addHistory(filter, swap);

    auto history = std::make_shared<History>();
    history->images[0] = positions;
    history->images[1] = normals;
    history->images[2] = meshIds;
    history->images[3] = variance;
    Filter* owner = &filter;
    filter.addCallback(new CustomCallback([owner, history] { prepareAccumulation(*owner, *history); }));
}

} // namespace

bool buildTemporalFilter(Filter& filter, uint32_t type)
{
    switch (type) {
    case kMotionBuffer:
        buildMotionBuffer(filter);
        return true;
    case kTemporalAccumulation:
        buildTemporalAccumulation(filter);
        return true;
    default:
        return false;
    }
}

} // namespace kel
