// Builders of the arithmetic filters (weighted sum, product, scalar multiply)
// and of the user-defined filter.
#include "Filter.h"
#include "FilterBuilder.h"
#include "KernelTexts.h"

namespace kel {

namespace {

// Shared by the sum and product filters: one pass whose arguments are, in order, source,
// destination, the input image array and, when weighted, the weights. The input count reaches the
// kernel only as the INPUTS_NUM define, not as an argument.
void buildImageSum(Filter& filter, const char* kernel, bool weighted)
{
    FilterParameter* inputs = filter.addParameter(new FilterParameter("inputs", ImageArray{}, ""));
    FilterParameter* weights =
        weighted ? filter.addParameter(new FilterParameter("weights", FloatArray{}, "")) : nullptr;
    // The count starts at 0 and has no description text.
    FilterParameter* count = filter.addParameter(new FilterParameter("inputsNum", 0u, nullptr));
    FilterPass* pass = filter.addPass("Math", kernel, kernelText("Math"));
    pass->addArgument(&filter.srcBuffer());
    pass->addArgument(&filter.dstBuffer());
    pass->addArgument(inputs);
    if (weights)
        pass->addArgument(weights);
    pass->addDefine("INPUTS_NUM", count);
}

} // namespace

// Claims 18 (weighted sum), 19 (product), 49 (scalar multiply) and the user-defined type 24. Any
// other number returns false, so buildFilter moves on to the next family.
bool buildArithmeticFilter(Filter& filter, uint32_t type)
{
    switch (type) {
    case 18:
        buildImageSum(filter, "WeightedSumKernel", true);
        return true;
    case 19:
        buildImageSum(filter, "MultiplicationKernel", false);
        return true;
    case 49: {
        FilterParameter* scalar = filter.addParameter(new FilterParameter("scalar", 1.0f, "multiplicator parameter"));
        FilterPass* pass = filter.addPass("ScalarMath", "ScalarMultiplicationKernel", kernelText("ScalarMath"));
        pass->addArgument(&filter.srcBuffer());
        pass->addArgument(&filter.dstBuffer());
        pass->addArgument(scalar);
        return true;
    }
    // The user's declarations and function body go into the kernel program as the DECLARATIONS and
    // DEFINED_FUNCTION defines; both start as empty strings.
    case kUserDefinedFilterType: {
        FilterParameter* declarations =
            filter.addParameter(new FilterParameter("declarations", std::string(), "User defined declarations."));
        FilterParameter* code = filter.addParameter(new FilterParameter("code", std::string(), "User defined code."));
        FilterPass* pass =
            filter.addPass("UserDefinedFilter", "UserDefinedKernel", kernelText("UserDefinedFilter"));
        pass->addArgument(&filter.srcBuffer());
        pass->addArgument(&filter.dstBuffer());
        pass->addDefine("DECLARATIONS", declarations);
        pass->addDefine("DEFINED_FUNCTION", code);
        pass->addDefine(new UserDefinedFilterArgumentsDefine());
        return true;
    }
    default:
        return false;
    }
}

} // namespace kel
