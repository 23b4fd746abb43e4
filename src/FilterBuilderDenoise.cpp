// Builders of the denoise filter family: bilateral (12), edge-avoiding
// a-trous wavelet (14), shadow catcher (23) and median (30).
#include "Context.h"
#include "Exception.h"
#include "Filter.h"
#include "FilterBuilder.h"
#include "FilterBuilderSupport.h"
#include "Kelvio.h"
#include "KernelTexts.h"

#include <algorithm>
#include <string>

namespace kel {

namespace {

void buildBilateral(Filter& filter)
{
    // inputs and sigmas are runtime arguments, while radius and inputsNum are compiled in as
    // defines.
    FilterParameter* inputs = declare(filter, "inputs", ImageArray{}, "");
    FilterParameter* sigmas = declare(filter, "sigmas", FloatArray{}, "");
    FilterParameter* radius = declare(filter, "radius", 5u, 1u, 10u, "");
    // Defaults to 0. Nothing here derives it from the size of inputs, so it has to be set to match
    // that array.
    FilterParameter* count = declare(filter, "inputsNum", 0u, nullptr);
    FilterPass* pass = addPixelPass(filter, "BilateralDenoiser", "BilateralFilterKernel");
    pass->addArgument(inputs);
    pass->addArgument(sigmas);
    pass->addDefine("radius", radius);
    pass->addDefine("INPUTS_NUM", count);
}

// Bytes of the EAW scratch area per source-rectangle pixel: two RGBA regions
// and two variance values, in 32-bit floats.
constexpr uint64_t kEawScratchBytesPerPixel = (2 * 4 + 2) * sizeof(float);
// Scale of the declared shared-buffer size over the input image's bytes.
constexpr float kEawSharedScale = 26.0f;

// Pixel count of the source rectangle clipped to the source image (what the
// kernel addresses its scratch regions with).
uint64_t eawRectangleArea(const FilterParameter& rectSrc, const FilterParameter& srcSize)
{
    // If either parameter does not hold its own type, the area is 0 and the callback requests no
    // growth.
    if (!rectSrc.holdsOwnType() || !srcSize.holdsOwnType())
        return 0;
    const Uint4& r = rectSrc.get<Uint4>();
    const Uint2& size = srcSize.getUint2();
    // A zero-sized image, or a rectangle starting past the last row or column, gives 0.
    if (size[0] == 0 || size[1] == 0 || r[0] >= size[0] || r[1] >= size[1])
        return 0;
    // Clips the far corner to the image. For a 100x50 image and rectSrc {10,5,200,20}, x1 is 99
    // and y1 is 20, so the area is 90*16 = 1440 pixels, or 57600 scratch bytes.
    const uint32_t x1 = std::min(r[2], size[0] - 1), y1 = std::min(r[3], size[1] - 1);
    // An inverted rectangle gives 0; for example the default {1,1,0,0} has x1 = 0, which is less
    // than 1.
    if (x1 < r[0] || y1 < r[1])
        return 0;
    // Widening to 64 bits before multiplying keeps a full 4096x4096-scale product from wrapping.
    return uint64_t(x1 - r[0] + 1) * uint64_t(y1 - r[1] + 1);
}

void buildEaw(Filter& filter)
{
    static const char* const kAuxDescription =
        "The image which contain normal vectors.Used to find the boundaries of the objects, that allows to avoid "
        "blurring of borders The parameter is optional, but if used can improve borders preservation.";
    // A typed null, so each declare call below picks the Object* overload and the four auxiliary
    // images default to none.
    Object* const none = nullptr;
    FilterParameter* normals = declare(filter, "normalsImg", none, kAuxDescription);
    FilterParameter* depth = declare(filter, "depthImg", none, kAuxDescription);
    FilterParameter* trans = declare(
        filter, "transImg", none,
        "Transition color image. Corresponds to the color of the objects without the use of the shading algorithms "
        "or the color of primary rays when tracing. The parameter is optional, but if used can improve borders "
        "preservation.");
    FilterParameter* colorVar = declare(filter, "colorVar", none, kAuxDescription);
    FilterParameter* colorSigma = declare(filter, "colorSigma", 0.1f, "Detection Threshold for color values");
    FilterParameter* normalSigma =
        declare(filter, "normalSigma", 0.1f, "Detection Threshold for normal vectors values");
    FilterParameter* depthSigma = declare(filter, "depthSigma", 0.1f, "Detection Threshold for depth");
    FilterParameter* transSigma =
        declare(filter, "transSigma", 0.1f, "Detection Threshold for transition color values");
    FilterParameter* rectSrc =
        declare(filter, "rectSrc", Uint4{1, 1, 0, 0}, "Source rectangle of input image to be processed");
    FilterParameter* rectDst =
        declare(filter, "rectDst", Uint4{1, 1, 0, 0}, "Destination rectangle of output image to be processed");

    filter.setRectangleSupport(true);
    filter.setSharedBufferSize(&filter.srcBuffer(), kEawSharedScale);
    // The declared size follows the input's bytes and the attached rectangle,
    // which need not cover the kernel's regions (a one-byte gray input, or an
    // attached rectangle smaller than rectSrc). The scratch buffer never
    // shrinks, so growing it here to what the regions take keeps every pass
    // inside it.
    Filter* self = &filter;
    // Captures the filter pointer and rectSrc. It computes the bytes the current rectangle needs,
    // grows the scratch buffer only when that is larger, and throws KEL_ERROR_OUT_OF_VIDEO_MEMORY
    // when allocation fails.
    filter.addCallback(new CustomCallback([self, rectSrc] {
        const uint64_t bytes = eawRectangleArea(*rectSrc, self->srcBufferSize()) * kEawScratchBytesPerPixel;
        nexo::Buffer<char>& scratch = self->context()->scratchBuffer();
        if (bytes > scratch.size && !scratch.allocate(bytes))
            KEL_THROW(KEL_ERROR_OUT_OF_VIDEO_MEMORY, "Out of video memory (scratch buffer of %llu bytes)",
                      (unsigned long long)bytes);
    }));

    // Five chained passes with OFFSET 1 to 5. Since k+1 is odd for k = 0, 2, 4, those passes get
    // ODD_PASS, and k = 1, 3 get EVEN_PASS.
    for (uint32_t k = 0; k < 5; ++k) {
        const bool first = k == 0, last = k == 4;
        FilterPass* pass = filter.addPass("EAWDenoiser", "EAWDenoiserKernel", kernelText("EAWDenoiser"));
        pass->addFreeDefine("OFFSET=" + std::to_string(k + 1));
        if (first)
            pass->addFreeDefine("FIRST_PASS");
        if (last)
            pass->addFreeDefine("LAST_PASS");
        pass->addFreeDefine(k % 2 == 0 ? "ODD_PASS" : "EVEN_PASS");

        // The first pass reads the input image. Each later pass reads the previous pass's result
        // from the shared buffer, described with the input's size.
        if (first) {
            pass->addArgument(&filter.srcBuffer());
        } else {
            pass->addSharedBufferArgument(KEL_COMPONENT_TYPE_FLOAT32, 4);
            pass->addDefine(ImageParametersGenerator::forPass(&filter.srcBufferSize(), 3, pass, "srcBuffer"));
        }
        // The same eight auxiliary arguments sit at the same position in every pass.
        for (FilterParameter* parameter :
             {normals, depth, trans, colorVar, colorSigma, normalSigma, depthSigma, transSigma})
            pass->addArgument(parameter);
        // Only the fifth pass writes the output image; earlier passes write to the shared buffer.
        if (last) {
            pass->addArgument(&filter.dstBuffer());
        } else {
            pass->addSharedBufferArgument(KEL_COMPONENT_TYPE_FLOAT32, 4);
            pass->addDefine(ImageParametersGenerator::forPass(&filter.dstBufferSize(), 3, pass, "dstBuffer"));
        }
        // A further shared-buffer argument on every pass, so the middle passes take three
        // shared-buffer arguments and the end passes take two.
        pass->addSharedBufferArgument(KEL_COMPONENT_TYPE_FLOAT32, 4);
        pass->addArgument(rectSrc);
        pass->addArgument(rectDst);
    }
}

} // namespace

// Returns false for any type outside this family, leaving the filter unchanged.
bool buildDenoiseFilter(Filter& filter, uint32_t type)
{
    switch (type) {
    case 12:
        buildBilateral(filter);
        return true;
    case 14:
        buildEaw(filter);
        return true;
    case 23:
        addPixelPass(filter, "Filters", "ShadowCatcherKernel");
        return true;
    case 30: {
        // Compiled in as the RADIUS define, so each radius from 0 to 50 yields its own kernel
        // build.
        FilterParameter* radius = declare(filter, "radius", 1u, 0u, 50u,
                                          "The radius of the region that is used for median value finding. The "
                                          "larger the radius, the more denoising can be obtained.");
        addPixelPass(filter, "MedianDenoiser", "MedianDenoiserKernel")->addDefine("RADIUS", radius);
        return true;
    }
    default:
        return false;
    }
}

} // namespace kel
