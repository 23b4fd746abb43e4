// Builders of the morphological antialiasing (15) and depth of field (51)
// filters.
//
// MLAA runs two stages of three passes each (edge detection, blending
// weights, neighbourhood blending): the first finds geometric edges in the
// auxiliary images and blends the input into plane 0 of the scratch buffer,
// the second finds colour edges of the input and blends plane 0 into the
// output. The scratch buffer holds three float RGBA planes (colour, edges,
// weights); the area tables live in private buffer slot 0. The blending
// weights come from the orthogonal edge search and the MLAA area table; the
// block keeps the layout with the diagonal table first, left zero, as no
// kernel searches diagonal patterns.
//
// Depth of field computes a circle of confusion per pixel, a half-pixel
// pre-filtered colour, a bokeh disc gather, a tent post-filter and the final
// composite. Its three intermediates live in private buffer slots 0 to 2.
#include "Define.h"
#include "Filter.h"
#include "FilterBuilder.h"
#include "FilterBuilderSupport.h"
#include "InternalParameter.h"
#include "KernelTexts.h"
#include "Kelvio.h"
#include "tools/Helper.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kel {

namespace {

constexpr uint32_t kMLAA = 15;
constexpr uint32_t kDepthOfField = 51;

// Describes an internal float buffer of `size` pixels with `componentCount`
// components to the kernel argument `name`. The intermediates hold 32-bit
// floats in every compute type (the buffer sizes count four bytes per
// component), so the component type is fixed rather than taken from the pass.
// The size is the source: a new input size rebuilds the pass.
Define* floatBufferDefines(const std::string& name, FilterParameter* size, int componentCount)
{
    Define* define = new ImageParametersGenerator(
        name, [size] { return size; }, [componentCount] { return componentCount; },
        [] { return std::string("float"); });
    define->setSource(size);
    return define;
}

// ---------------------------------------------------------------------------
// Area tables
// ---------------------------------------------------------------------------

// The constant block of the MLAA filter: room for a 160 x 560 two-channel
// table of diagonal and subsampled patterns first (zeros: unused), then the
// 165 x 165 two-channel table of the orthogonal patterns the kernels read at
// texel offset kSearchOffset.
constexpr uint32_t kSmaaTableWidth = 160, kSmaaTableHeight = 560;
constexpr uint32_t kMaxDistance = 33;
constexpr uint32_t kAreaTableSize = kMaxDistance * 5;
constexpr uint64_t kSmaaTableBytes = uint64_t(kSmaaTableWidth) * kSmaaTableHeight * 2;
constexpr uint64_t kAreaTableBytes = uint64_t(kAreaTableSize) * kAreaTableSize * 2;
constexpr uint64_t kSearchOffset = kSmaaTableBytes / 2;
static_assert(kSmaaTableBytes + kAreaTableBytes == 233650, "area table block size");
static_assert(kSearchOffset == 89600, "area table offset");

struct Area {
    double a = 0.0; // taken by the pixel on the near side of the edge (from across it)
    double b = 0.0; // taken by the pixel on the far side
};

// Area between the edge (height 0) and the line p1 -> p2 over pixel [x, x + 1]
// of the edge. Negative heights lie in the pixel that holds the edge.
Area lineArea(double p1x, double p1y, double p2x, double p2y, double x)
{
    const double dx = p2x - p1x, dy = p2y - p1y;
    const double x1 = x, x2 = x + 1.0;
    const double y1 = p1y + dy * (x1 - p1x) / dx;
    const double y2 = p1y + dy * (x2 - p1x) / dx;
    const bool inside = (x1 >= p1x && x1 < p2x) || (x2 > p1x && x2 <= p2x);
    if (!inside)
        return {};
    const bool trapezoid =
        std::copysign(1.0, y1) == std::copysign(1.0, y2) || std::fabs(y1) < 1e-4 || std::fabs(y2) < 1e-4;
    if (trapezoid) {
        const double a = (y1 + y2) / 2.0;
        return a < 0.0 ? Area{-a, 0.0} : Area{0.0, a};
    }
    // The line crosses the edge inside the pixel: two triangles, one per side.
    const double crossing = -p1y * dx / dy + p1x;
    const double fraction = crossing - std::floor(crossing);
    const double a1 = crossing > p1x ? y1 * fraction / 2.0 : 0.0;
    const double a2 = crossing < p2x ? y2 * (1.0 - fraction) / 2.0 : 0.0;
    const double a = std::fabs(a1) > std::fabs(a2) ? a1 : -a2;
    return a < 0.0 ? Area{std::fabs(a1), std::fabs(a2)} : Area{std::fabs(a2), std::fabs(a1)};
}

// Crossing edge at an end of an edge line: none, one continuing into the
// pixel row that holds the edge (down), one into the row across it (up), or
// both (which ends the line without a direction).
enum Crossing { kNone, kDown, kUp, kBoth };

// Height of the reconstructed silhouette at an end with a crossing edge.
double crossingHeight(Crossing c)
{
    return c == kDown ? -0.5 : 0.5;
}

// Area for the pixel `left` pixels from the left end and `right` from the
// right end of an edge line with the given end crossings.
Area orthogonalArea(Crossing leftEnd, Crossing rightEnd, double left, double right)
{
    const double d = left + right + 1.0;
    const bool l = leftEnd == kDown || leftEnd == kUp;
    const bool r = rightEnd == kDown || rightEnd == kUp;
    if (l && r) {
        if (leftEnd != rightEnd) // Z shape: one line across the whole edge
            return lineArea(0.0, crossingHeight(leftEnd), d, crossingHeight(rightEnd), left);
        // U shape: a line from each end to the middle.
        const Area a1 = lineArea(0.0, crossingHeight(leftEnd), d / 2.0, 0.0, left);
        const Area a2 = lineArea(d / 2.0, 0.0, d, crossingHeight(rightEnd), left);
        return {a1.a + a2.a, a1.b + a2.b};
    }
    // L shapes: a line from the crossing to the middle, on the crossing's half.
    if (l)
        return left <= right ? lineArea(0.0, crossingHeight(leftEnd), d / 2.0, 0.0, left) : Area{};
    if (r)
        return left >= right ? lineArea(d / 2.0, 0.0, d, crossingHeight(rightEnd), left) : Area{};
    return {};
}

// The kernels fetch the crossing edges bilinearly a quarter pixel across the
// edge, which gives 0 (none), 0.25 (across), 0.75 (near side) or 1 (both);
// the table cell of a crossing is round(4 * value).
Crossing crossingOfCell(uint32_t cell)
{
    switch (cell) {
    case 1: return kUp;
    case 3: return kDown;
    case 4: return kBoth;
    default: return kNone;
    }
}

uint8_t toByte(double v)
{
    return uint8_t(std::lround(std::min(std::max(v, 0.0), 1.0) * 255.0));
}

const std::vector<uint8_t>& areaTableBlock()
{
    static const std::vector<uint8_t> block = [] {
        std::vector<uint8_t> bytes(kSmaaTableBytes + kAreaTableBytes, 0);
        uint8_t* table = bytes.data() + kSmaaTableBytes;
        for (uint32_t cellY = 0; cellY < 5; ++cellY) {
            for (uint32_t cellX = 0; cellX < 5; ++cellX) {
                if (cellX == 2 || cellY == 2)
                    continue; // no crossing fetch gives 0.5
                for (uint32_t right = 0; right < kMaxDistance; ++right) {
                    for (uint32_t left = 0; left < kMaxDistance; ++left) {
                        const Area area =
                            orthogonalArea(crossingOfCell(cellX), crossingOfCell(cellY), left, right);
                        const uint64_t texel = uint64_t(cellY * kMaxDistance + right) * kAreaTableSize +
                                               cellX * kMaxDistance + left;
                        table[texel * 2] = toByte(area.a);
                        table[texel * 2 + 1] = toByte(area.b);
                    }
                }
            }
        }
        return bytes;
    }();
    return block;
}

// ---------------------------------------------------------------------------
// MLAA
// ---------------------------------------------------------------------------

// Bytes per pixel of the scratch buffer: three float RGBA planes.
constexpr float kMlaaScratchPixelBytes = 48.0f;

void buildMLAA(Filter& filter)
{
    FilterParameter* meshId = declare(
        filter, "meshIDImg", static_cast<Object*>(nullptr), "The image which contains IDs of the meshes.This parameter can be ignored.");
    FilterParameter* normals = declare(
        filter, "normalsImg", static_cast<Object*>(nullptr),
        "The image which contain normal vectors in the -1..1 range.Used to find the boundaries of the objects. The "
        "parameter is optional, but if used can improve the finding of boundaries. Use normalTresholdparameter to "
        "adjust the sensitivity of the boundaries detector");
    FilterParameter* depth = declare(
        filter, "depthImg", static_cast<Object*>(nullptr),
        "The image which contain depth value. Used to find the boundaries of the objects. The parameter is optional, "
        "but if used can improve the finding of boundaries. Use depthTresholdparameter to adjust the sensitivity of "
        "the boundaries detector");
    FilterParameter* colorTreshold = declare(
        filter, "colorTreshold", 0.05f,
        "The color threshold of the detector of boundaries.The color difference differing by more than the "
        "threshold will be recognized as the boundary and subjected to smoothingGreater value corresponds to a large "
        "color difference needed to trigger.");
    FilterParameter* normalTreshold = declare(
        filter, "normalTreshold", 0.9238795f,
        "The normals threshold of the detector of boundaries.The scalar product of the normal vectors near the "
        "border is less than the threshold will be recognized as the boundary and subjected to smoothingSmallest "
        "value corresponds to a large normals difference needed to trigger.");
    FilterParameter* depthTreshold = declare(
        filter, "depthTreshold", 0.1f,
        "The depth threshold of the detector of boundaries.The depth difference differing by more than the "
        "threshold will be recognized as the boundary and subjected to smoothingGreater value corresponds to a large "
        "depth difference needed to trigger.");

    const std::vector<uint8_t>& tables = areaTableBlock();
    filter.setPrivateBufferData(0, tables.size(), tables.data());
    nexo::Buffer<char>* areaTables = filter.privateBuffer(0);
    FilterParameter* size = &filter.srcBufferSize();
    filter.setSharedBufferSize(size, kMlaaScratchPixelBytes);

    auto addPass = [&](const char* kernel) {
        return filter.addPass("MLAA", kernel, kernelText("MLAA"), &filter.dstBufferSize());
    };
    // The scratch argument `name`, described with the input's size.
    auto addScratch = [&](FilterPass* pass, const char* name) {
        pass->addSharedBufferArgument(KEL_COMPONENT_TYPE_FLOAT32, 4);
        pass->addDefine(floatBufferDefines(name, size, 4));
    };
    for (uint32_t stage = 0; stage < 2; ++stage) {
        const bool first = stage == 0;
        FilterPass* edges = addPass("EdgeDetectionMLAA");
        edges->addFreeDefine(std::string("EDGE_DETECTION=") + (first ? "14" : "1"));
        for (FilterParameter* parameter : {&filter.srcBuffer(), meshId, normals, depth})
            edges->addArgument(parameter);
        addScratch(edges, "scratch");
        for (FilterParameter* parameter : {colorTreshold, normalTreshold, depthTreshold})
            edges->addArgument(parameter);

        FilterPass* weights = addPass("BlendingWeightCalculationMLAA");
        weights->addFreeDefine("WEIGH_CALC");
        weights->addFreeDefine("SEARCH_OFFSET=" + std::to_string(kSearchOffset));
        addScratch(weights, "scratch");
        weights->addBufferArgument(areaTables, KEL_COMPONENT_TYPE_UINT8, 2);
        weights->addArgument(size);
        addScratch(weights, "weightScratch");

        // Plane 0 of the scratch buffer starts at its beginning, so the
        // blending kernel reads or writes it as srcBuffer or dstBuffer.
        FilterPass* blend = addPass("NeighborhoodBlendingMLAA");
        blend->addFreeDefine("BLENDING");
        if (first) {
            blend->addFreeDefine("FIRST_PASS");
            blend->addArgument(&filter.srcBuffer());
            addScratch(blend, "dstBuffer");
        } else {
            addScratch(blend, "srcBuffer");
            blend->addArgument(&filter.dstBuffer());
        }
        addScratch(blend, "weightScratch");
    }
}

// ---------------------------------------------------------------------------
// Depth of field
// ---------------------------------------------------------------------------

// The values the kernels get, derived from the parameters and the input height.
struct DofValues {
    FilterParameter* focalL = nullptr;
    FilterParameter* focusD = nullptr;
    FilterParameter* aperture = nullptr;
    FilterParameter* kernelSize = nullptr;
    FilterParameter* size = nullptr;

    double width() const { return std::max(1u, size->getUint2()[0]); }
    double height() const { return std::max(1u, size->getUint2()[1]); }
    double focal() const { return focalL->getFloat() / 1000.0; }
    float focusPlane() const { return float(std::max(double(focusD->getFloat()), focal())); }
    // f^2 / (2 a (P - f) 0.024 H / 1080). A zero aperture or a focus plane at
    // the focal length gives the largest finite float rather than infinity:
    // the circle of confusion still saturates, and a pixel exactly on the
    // focus plane keeps 0 instead of 0 * infinity.
    float lensCoefficient() const
    {
        const double f = focal();
        const double denominator = 2.0 * aperture->getFloat() * (focusPlane() - f) * 0.024 * height() / 1080.0;
        const double value = f * f / denominator;
        if (std::isnan(value))
            return 0.0f;
        return float(std::min(std::max(value, -double(FLT_MAX)), double(FLT_MAX)));
    }
    float maxCoCRadius() const { return float(std::min((4.0 * kernelSize->getUint() + 6.0) / height(), 0.05)); }
    float maxCoCRadiusRcp() const { return 1.0f / maxCoCRadius(); }
    float aspectRcp() const { return float(height() / width()); }
};

void buildDepthOfField(Filter& filter)
{
    auto values = std::make_shared<DofValues>();
    FilterParameter* depth =
        declare(filter, "depthImg", static_cast<Object*>(nullptr), "The image which contain depth buffer.");
    values->focalL = declare(filter, "focalL", 10.0f, "Focal length [mm]");
    values->focusD = declare(filter, "focusD", 1.0f, "Focus distance [m]");
    values->aperture = declare(filter, "aperture", 1.0f, 0.0f, 1.0f, "");
    values->kernelSize = declare(filter, "kernelSize", 1u, 0u, 3u, "");
    FilterParameter* size = values->size = &filter.srcBufferSize();

    // The intermediates follow the input size; the slots grow before the passes run.
    Filter* owner = &filter;
    filter.addCallback(new CustomCallback([owner, size] {
        owner->setPrivateBufferSize(0, size, 4.0f);
        owner->setPrivateBufferSize(1, size, 16.0f);
        owner->setPrivateBufferSize(2, size, 16.0f);
    }));

    const std::vector<FilterParameter*> all = {values->focalL, values->focusD, values->aperture, values->kernelSize,
                                               size};
    auto addRecord = [&](FilterPass* pass, uint32_t slot, const char* name) {
        const uint32_t count = slot == 0 ? 1 : 4;
        pass->addBinding(new PrivateBufferBinding(filter, slot, count));
        pass->addDefine(floatBufferDefines(name, size, int(count)));
    };
    auto addPass = [&](const char* kernel, const char* define) {
        FilterPass* pass = filter.addPass("DepthOfField", kernel, kernelText("DepthOfField"), &filter.dstBufferSize());
        pass->addFreeDefine(define);
        return pass;
    };
    auto maxCoCRadius = [values] { return values->maxCoCRadius(); };

    FilterPass* coc = addPass("CalcCoC", "DOF_CALC_COC_KERNEL");
    coc->addArgument(depth);
    addRecord(coc, 0, "dstCoCBuffer");
    coc->addComputed(all, [values] { return values->focusPlane(); });
    coc->addComputed(all, [values] { return values->lensCoefficient(); });
    coc->addComputed(all, [values] { return values->maxCoCRadiusRcp(); });

    FilterPass* pre = addPass("PreFilter", "DOF_PRE_FILTER_KERNEL");
    pre->addArgument(&filter.srcBuffer());
    addRecord(pre, 0, "srcCoCBuffer");
    addRecord(pre, 1, "dstDoFBuffer");
    pre->addComputed(all, maxCoCRadius);

    FilterPass* bokeh = addPass("Bokeh", "DOF_BOKEH_KERNEL");
    bokeh->addDefine("DOF_KERNEL_SIZE", values->kernelSize);
    addRecord(bokeh, 1, "srcDoFBuffer");
    addRecord(bokeh, 2, "dstDoFBuffer");
    bokeh->addComputed(all, maxCoCRadius);
    bokeh->addComputed(all, [values] { return values->aspectRcp(); });

    FilterPass* post = addPass("PostFilter", "DOF_POST_FILTER_KERNEL");
    addRecord(post, 2, "srcDoFBuffer");
    addRecord(post, 1, "dstDoFBuffer");

    FilterPass* combine = addPass("Combine", "DOF_COMBINE_KERNEL");
    combine->addArgument(&filter.srcBuffer());
    addRecord(combine, 1, "srcDoFBuffer");
    addRecord(combine, 0, "srcCoCBuffer");
    combine->addArgument(&filter.dstBuffer());
    combine->addComputed(all, maxCoCRadius);
}

} // namespace

bool buildAntialiasFilter(Filter& filter, uint32_t type)
{
    switch (type) {
    case kMLAA:
        buildMLAA(filter);
        return true;
    case kDepthOfField:
        buildDepthOfField(filter);
        return true;
    default:
        return false;
    }
}

} // namespace kel
