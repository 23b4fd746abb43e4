// The builder frame: catalogue names and descriptions, and dispatch to the
// family builders.
#include "FilterBuilder.h"

#include "Exception.h"
#include "Filter.h"
#include "KernelTexts.h"
#include "diagnostics/Log.h"

namespace kel {

namespace {

struct CatalogueEntry {
    uint32_t type;
    const char* name;
    const char* description;
};

const CatalogueEntry kCatalogue[] = {
#define KEL_FILTER_TYPE(number, name, description) {number, name, description},
#include "FilterCatalogue.def"
#undef KEL_FILTER_TYPE
};

// Scans the whole table in order and returns the first entry whose number matches, so a number
// listed twice resolves to its earlier entry; it returns null when the number is absent.
const CatalogueEntry* findEntry(uint32_t type)
{
    for (const CatalogueEntry& entry : kCatalogue)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

using FamilyBuilder = bool (*)(Filter&, uint32_t);
// buildFilter tries these builders in this order and stops at the first that returns true, so each
// type number should be claimed by only one family.
const FamilyBuilder kFamilies[] = {buildTestFilter,     buildArithmeticFilter, buildColorFilter,
                                   buildReductionFilter, buildEffectFilter,    buildGeometryFilter,
                                   buildDenoiseFilter,   buildTemporalFilter,  buildAntialiasFilter};

} // namespace

const char* filterTypeName(uint32_t type)
{
    if (const CatalogueEntry* entry = findEntry(type))
        return entry->name;
    KEL_LOG_WARN("Name for filter type", type, "was not declared");
    return "UnknownFilter";
}

const char* filterTypeDescription(uint32_t type)
{
    const CatalogueEntry* entry = findEntry(type);
    return entry ? entry->description : "";
}

bool isCatalogueType(uint32_t type)
{
    // Type 0, the test filter, counts as a catalogue type even when the table has no entry for it.
    return type == kTestFilterType || findEntry(type) != nullptr;
}

void buildFilter(Filter& filter, uint32_t type)
{
    if (!isCatalogueType(type))
        KEL_THROW(KEL_ERROR_UNSUPPORTED, "Filter type %u is either invalid or not implemented", type);
    // The description comes from the catalogue before any family builder runs; a type with no
    // entry gets "".
    filter.setDescription(filterTypeDescription(type));
    for (FamilyBuilder build : kFamilies)
        if (build(filter, type))
            return;
    // Reached only for a type that has a catalogue entry: type 0 is always taken by
    // buildTestFilter, which runs first.
    KEL_THROW(KEL_ERROR_UNIMPLEMENTED, "Filter type %u (%s) is not available in this version of the library", type,
              findEntry(type)->name);
}

bool buildTestFilter(Filter& filter, uint32_t type)
{
    if (type != kTestFilterType)
        return false;
    // The test filter is one pass of the math test kernel that reads srcBuffer and writes
    // dstBuffer.
    FilterPass* pass = filter.addPass("Filters", "MathTestKernel", kernelText("Filters"));
    pass->addArgument(&filter.srcBuffer());
    pass->addArgument(&filter.dstBuffer());
    return true;
}

} // namespace kel
