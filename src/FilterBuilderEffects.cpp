// Builders of the effect filter family: Gaussian and motion blur, Sobel and
// Laplace edges, sharpen, emboss, dilate/erode, posterize, spread, RGB noise
// and bloom.
#include "Filter.h"
#include "FilterBuilder.h"
#include "FilterBuilderSupport.h"
#include "KernelTexts.h"
#include "Kelvio.h"

namespace kel {

namespace {

// Two 1D passes with work groups of 32 items; the horizontal result lives in
// the context's scratch buffer, described to the kernels like the output.
void buildGaussianBlur(Filter& filter)
{
    FilterParameter* radius = declare(
        filter, "radius", 1u, 1u, 50u,
        "The radius of the region that is used for blur. The larger the radius, the more blur can be obtained.");
    FilterParameter* sigma = declare(filter, "sigma", 1.0f, "Blur parameter.");
    FilterParameter* tiling =
        declare(filter, "tiling", 0u, 0u, 1u, "Using local video memory can increase performance for large radii.");
    // The intermediate covers the output: one compute-type RGBA value per output pixel.
    filter.setSharedBufferSize(&filter.dstBufferSize(), float(kFloatTexelBytes));

    // Gives both passes identical settings: a 32x1 work group, the radius define, Gaussian
    // coefficients generated from sigma and radius, and the TILED flag.
    auto addDefines = [&](FilterPass* pass) {
        pass->setLocalSize(32, 1);
        pass->addDefine("cRadius", radius);
        pass->addDefine(new GaussianCoeffsGenerator(sigma, radius));
        pass->addDefine("TILED", tiling);
    };
    // Reads the input and writes the shared buffer. The dstBuffer image define describes that
    // intermediate with the output's layout.
    FilterPass* horizontal =
        filter.addPass("GaussBlur", "GaussBlurHorKernel", kernelText("GaussBlur"), &filter.dstBufferSize(), false);
    horizontal->addArgument(&filter.srcBuffer());
    horizontal->addSharedBufferArgument(KEL_COMPONENT_TYPE_FLOAT32, 4);
    horizontal->addImageDefine("dstBuffer", &filter.dstBuffer());
    addDefines(horizontal);

    // Added second because it reads the horizontal result from the shared buffer and writes the
    // output. Its srcBuffer define points at the output image since the intermediate has the
    // output's shape.
    FilterPass* vertical =
        filter.addPass("GaussBlur", "GaussBlurVertKernel", kernelText("GaussBlur"), &filter.dstBufferSize(), false);
    vertical->addSharedBufferArgument(KEL_COMPONENT_TYPE_FLOAT32, 4);
    vertical->addArgument(&filter.dstBuffer());
    vertical->addImageDefine("srcBuffer", &filter.dstBuffer());
    addDefines(vertical);
}

void buildBloom(Filter& filter)
{
    // The lower bound of 1e-8 keeps the radius above zero.
    FilterParameter* radius = declare(filter, "radius", 0.1f, 0.00000001f, 1.0f, "Filter radius");
    FilterParameter* threshold = declare(filter, "threshold", 0.0f, "Color threshold");
    FilterParameter* weight = declare(filter, "weight", 0.1f, "Area sums weight");

    // The scratch buffer holds the vertical sums, one compute-type RGBA value
    // per output pixel; the filter grows it before its passes run.
    filter.setSharedBufferSize(&filter.dstBufferSize(), float(kFloatTexelBytes));

    // Reads the input and writes the sums into the shared buffer, using radius and threshold.
    FilterPass* vertical = filter.addPass("Filters", "BloomCalcSum", kernelText("Filters"));
    vertical->addArgument(&filter.srcBuffer());
    vertical->addSharedBufferArgument(KEL_COMPONENT_TYPE_FLOAT32, 4);
    vertical->addArgument(radius);
    vertical->addArgument(threshold);
    vertical->addImageDefine("dstBuffer", &filter.dstBuffer());

    // Combines the shared-buffer sums with the input into the output, weighted by weight. It must
    // follow BloomCalcSum.
    FilterPass* horizontal = filter.addPass("Filters", "BloomWriteSum", kernelText("Filters"));
    horizontal->addSharedBufferArgument(KEL_COMPONENT_TYPE_FLOAT32, 4);
    horizontal->addArgument(&filter.srcBuffer());
    horizontal->addArgument(&filter.dstBuffer());
    horizontal->addArgument(radius);
    horizontal->addArgument(threshold);
    horizontal->addArgument(weight);
}

} // namespace

// Returns false for any type outside this family.
bool buildEffectFilter(Filter& filter, uint32_t type)
{
    switch (type) {
    case 4:
        buildGaussianBlur(filter);
        return true;
    case 16:
        addPixelPass(filter, "Filters", "SobelOperatorKernel", {});
        return true;
    case 17:
        addPixelPass(filter, "Filters", "LaplaceKernel", {});
        return true;
    case 20:
        addPixelPass(filter, "Filters", "SharpenKernel", {declare(filter, "sharpness", 0.5f, "Sharpness level.")});
        return true;
    case 26: {
        // Compiled in as the DILATE_ERODE define rather than passed as an argument.
        FilterParameter* mode = declare(filter, "mode", 0u, 0u, 1u, "0 - dilate, other value - erode");
        addPixelPass(filter, "Filters", "DilateErodeKernel", {})->addDefine("DILATE_ERODE", mode);
        return true;
    }
    case 27:
        addPixelPass(filter, "Filters", "PosterizeKernel",
                     {declare(filter, "levels", 0u, 1u, 65536u,
                              "The number of colors which will remain in the output image")});
        return true;
    case 28:
        // Allows at most 2 pixels of offset on each axis by default.
        addPixelPass(filter, "Noise", "SpreadKernel",
                     {declare(filter, "offsets", Uint2{2, 2}, "Maximum pixel offset in x and y dirrection")});
        return true;
    case 29:
        // Ranges from 0 to 1, with 0.5 as the default.
        addPixelPass(filter, "Noise", "RGBNoiseKernel",
                     {declare(filter, "level", 0.5f, 0.0f, 1.0f,
                              "The percentage of pixels that will be randomly replaced by a random color.")});
        return true;
    case 31: {
        FilterParameter* radius =
            declare(filter, "radius", 5u, 0u, 50u, "The radius of the region that is used for bluring.");
        FilterParameter* direction = declare(filter, "dirrection", Float2{1.0f, 1.0f}, "The motion dirrection.");
        // The direction is a runtime argument, while the radius is compiled in as the RADIUS
        // define.
        addPixelPass(filter, "MotionBlur", "MotionBlurKernel", {direction})->addDefine("RADIUS", radius);
        return true;
    }
    case 32: {
        FilterParameter* radius =
            declare(filter, "radius", 1u, 0u, 50u, "The radius of the region that is used for embossing.");
        // Emboss comes from the MotionBlur program and likewise compiles its radius in as RADIUS.
        addPixelPass(filter, "MotionBlur", "EmbosKernel", {})->addDefine("RADIUS", radius);
        return true;
    }
    case 48:
        buildBloom(filter);
        return true;
    // Leaves the filter untouched for the other builders.
    default:
        return false;
    }
}

} // namespace kel
