// Helpers shared by the filter family builders.
#include "FilterBuilderSupport.h"

#include "KernelTexts.h"

#include <utility>

namespace kel {

// Returns whatever addParameter gives back for the new parameter, which the builders keep so they
// can wire it into passes and callbacks.
FilterParameter* declare(Filter& filter, std::string name, FilterParameterValue value, const char* description)
{
    return filter.addParameter(new FilterParameter(std::move(name), std::move(value), description));
}

FilterParameter* declare(Filter& filter, std::string name, FilterParameterValue value, FilterParameterValue minValue,
                         FilterParameterValue maxValue, const char* description)
{
    return filter.addParameter(new FilterParameter(std::move(name), std::move(value), std::move(minValue),
                                                   std::move(maxValue), description));
}

// The program name is used both to name the pass and to look up its kernel text, so the two always
// match.
FilterPass* addPixelPass(Filter& filter, const char* program, const char* kernel,
                         std::initializer_list<FilterParameter*> arguments)
{
    FilterPass* pass = filter.addPass(program, kernel, kernelText(program));
    pass->addArgument(&filter.srcBuffer());
    pass->addArgument(&filter.dstBuffer());
    for (FilterParameter* argument : arguments)
        pass->addArgument(argument);
    return pass;
}

// Row-major 4 x 4 layout: a diagonal element sits at index i * 5, so entries 0, 5, 10 and 15
// become 1 and the other twelve stay 0.
Float16 identityMatrix()
{
    Float16 identity = {};
    for (size_t i = 0; i < 4; ++i)
        identity[i * 5] = 1.0f;
    return identity;
}

} // namespace kel
