// Builders of the per-pixel colour filters: normalisation, gamma, colour
// space, hue/saturation, the single-pass tone mappers and the format and
// channel-order conversions. Each is one pass over the output pixels that
// reads srcBuffer, writes dstBuffer and takes the filter's own parameters as
// further kernel arguments.
#include "Filter.h"
#include "FilterBuilder.h"
#include "FilterBuilderSupport.h"
#include "KernelTexts.h"

namespace kel {

namespace {

// Shared by the gamma parameters of cases 9 and 39 and of the photo tone mapper; case 2 passes its
// own lower-case text instead.
const char* const kGammaDescription = "Gamma correction coefficient";

// Declares two parameters of the same shape, each with default 1 and a range up to 4. It then adds
// one pass that takes no plain parameter arguments, because both colour spaces reach the kernel
// only through the two convertor bindings.
void buildColorSpace(Filter& filter)
{
    FilterParameter* source = declare(
        filter, "srcColorSpace", 1u, 1u, 4u,
        "The color space of the source image. By default KEL_COLOR_SPACE_SRGB used.Currently supported: "
        "KEL_COLOR_SPACE_SRGB, KEL_COLOR_SPACE_ADOBE_RGB, KEL_COLOR_SPACE_REC2020 and KEL_COLOR_SPACE_DCIP3");
    FilterParameter* destination = declare(
        filter, "dstColorSpace", 1u, 1u, 4u,
        "The color space of the destination image. By default KEL_COLOR_SPACE_SRGB used.Currently supported: "
        "KEL_COLOR_SPACE_SRGB, KEL_COLOR_SPACE_ADOBE_RGB, KEL_COLOR_SPACE_REC2020 and KEL_COLOR_SPACE_DCIP3");
    // The empty list leaves the pass with only its buffers. The colour spaces follow it as
    // bindings: source with true, then destination with false.
    FilterPass* pass = addPixelPass(filter, "Filters", "ColorSpaceKernel", {});
    // The matrices are computed from the parameters' values at every launch.
    pass->addBinding(new ColorSpaceConvertor(source, true));
    pass->addBinding(new ColorSpaceConvertor(destination, false));
}

// The three floats are declared without bounds. The list fixes the order in which they follow the
// buffers as kernel arguments: saturation, hue, value.
void buildHueSaturation(Filter& filter)
{
    FilterParameter* saturation = declare(
        filter, "saturation", 1.0f,
        "Saturation is the \"colorfulness of an area judged in proportion to its brightness\"which in effect is the "
        "perceived freedom from whitishness of the light coming from the area");
    FilterParameter* hue = declare(filter, "hue", 0.0f,
                                   "the degree to which a stimulus can be described as similar to or different from "
                                   "stimuli thatare described as red, green, blue, and yellow");
    FilterParameter* value = declare(filter, "value", 1.0f, "Value of color");
    addPixelPass(filter, "Filters", "HueSaturationKernel", {saturation, hue, value});
}

// The twelve parameters are appended one by one to a pass created with an empty list, so the array
// order is their argument order. Inserting a parameter in the middle shifts every later argument.
void buildPhotoTonemap(Filter& filter)
{
    FilterParameter* arguments[] = {
        declare(filter, "gamma", 1.0f, 0.0f, 5.0f, kGammaDescription),
        declare(filter, "exposure", 0.125f, 0.0f, 100.0f, ""),
        declare(filter, "sensitivity", 1.0f, 0.0f, 100.0f, ""),
        declare(filter, "fstop", 1.0f, 0.00001f, 100.0f, ""),
        declare(filter, "focalL", 1.0f, 0.1f, 10.0f, ""),
        declare(filter, "vignette", 0.0f, 0.0f, 1.0f, ""),
        declare(filter, "saturation", 0.5f, 0.0f, 1.0f, ""),
        declare(filter, "lighten", 0.5f, 0.0f, 10.0f, ""),
        declare(filter, "darken", 0.5f, 0.0f, 10.0f, ""),
        declare(filter, "ISO", 100u, 100u, 2000u, ""),
        declare(filter, "useclampN", 1u, 0u, 1u, ""),
        declare(filter, "whitepoint", Float4{1.0f, 1.0f, 1.0f, 1.0f}, ""),
    };
    // Declared outside the array, so it is never a kernel argument and reaches the kernel only as
    // a define.
    FilterParameter* useIso = declare(filter, "useISO", 0u, 0u, 1u, "");
    FilterPass* pass = addPixelPass(filter, "Filters", "PhotoToneMappingKernel", {});
    for (FilterParameter* argument : arguments)
        pass->addArgument(argument);
    // Switching between ISO and gamma exposure recompiles the kernel.
    pass->addDefine("USE_ISO", useIso);
}

} // namespace

// Dispatches on the numeric filter type. It returns true once the type's parameters and passes are
// added. Any type not listed here, such as 4 or 12, falls to default and returns false with the
// filter left as it was.
bool buildColorFilter(Filter& filter, uint32_t type)
{
    switch (type) {
    case 1:
        // Normalisation takes no parameters, only the two buffers.
        addPixelPass(filter, "Filters", "NormalizationKernel", {});
        return true;
    case 2:
        // Unlike the tone mappers, cGamma here defaults to 1 and may go up to 100.
        addPixelPass(filter, "Filters", "GammaCorrectionKernel",
                     {declare(filter, "cGamma", 1.0f, 0.0f, 100.0f, "gamma correction coefficient")});
        return true;
    case 5:
        buildColorSpace(filter);
        return true;
    case 6:
        buildHueSaturation(filter);
        return true;
    // The braces scope the case's locals. cApplyToneMap is a plain 0/1 argument here, not a define
    // like USE_ISO in the photo tone mapper.
    case 7: {
        FilterParameter* exposure = declare(filter, "cExposure", 0.0f, 0.0f, 100.0f, "exposure adjustment");
        FilterParameter* contrast = declare(filter, "cContrast", 1.0f, 0.0f, 10.0f, "contrast adjustment");
        FilterParameter* apply = declare(filter, "cApplyToneMap", 0u, 0u, 1u, "Apply tone map if set to 1");
        addPixelPass(filter, "Filters", "SimpleToneMappingKernel", {exposure, contrast, apply});
        return true;
    }
    case 9: {
        // Defaults to 2.2, where case 2's cGamma defaults to 1.
        FilterParameter* gamma = declare(filter, "cGamma", 2.2f, 0.0f, 5.0f, kGammaDescription);
        FilterParameter* exposure = declare(filter, "cExposure", 1.0f, 0.0f, 100.0f, "");
        FilterParameter* intensity = declare(filter, "cIntensity", 1.0f, 0.0f, 100.0f, "");
        addPixelPass(filter, "Filters", "ExponentialToneMappingKernel", {gamma, exposure, intensity});
        return true;
    }
    case 10:
        // Per the description, an input of 0.25 with cKey 4 gives 1.0, and the default 1 leaves
        // values unchanged.
        addPixelPass(filter, "Filters", "LinearToneMappingKernel",
                     {declare(filter, "cKey", 1.0f, 0.0f, 10000.0f,
                              "Linear coefficient by which the brightness of the image is multiplied. "
                              "out = cKey * in")});
        return true;
    case 11: {
        // No luminance statistics are measured here. avLum and maxLum keep their defaults of 0 and
        // 0.1 until the caller sets them.
        FilterParameter* bias = declare(filter, "cBias", 1.0f, "");
        FilterParameter* average = declare(filter, "avLum", 0.0f, "Average image luminance.");
        FilterParameter* maximum = declare(filter, "maxLum", 0.1f, "Maximum image luminance.");
        addPixelPass(filter, "Filters", "DragoToneMappingKernel", {bias, average, maximum});
        return true;
    }
    case 39: {
        // Shares four names with the photo tone mapper but builds its own pass, with gamma
        // defaulting to 2.2 there instead of 1.
        FilterParameter* gamma = declare(filter, "gamma", 2.2f, 0.0f, 5.0f, kGammaDescription);
        FilterParameter* exposure = declare(filter, "exposure", 0.125f, 0.0f, 100.0f, "");
        FilterParameter* sensitivity = declare(filter, "sensitivity", 1.0f, 0.0f, 100.0f, "");
        FilterParameter* fstop = declare(filter, "fstop", 1.0f, 0.0f, 100.0f, "");
        addPixelPass(filter, "Filters", "PhotoLinearToneMappingKernel", {gamma, exposure, sensitivity, fstop});
        return true;
    }
    case 41:
        buildPhotoTonemap(filter);
        return true;
    case 53:
        // Both conversion kernels come from the Conversion program and take no parameters.
        addPixelPass(filter, "Conversion", "ConversionKernel", {});
        return true;
    case 54:
        addPixelPass(filter, "Conversion", "BGRAtoRGBAKernel", {});
        return true;
    // Leaves the filter untouched so another family's builder can try the type.
    default:
        return false;
    }
}

} // namespace kel
