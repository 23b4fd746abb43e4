// The tool's view of the filter catalogue: type numbers with their catalogue
// names and short aliases, lookup by any of them, and close-name suggestions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvio {

struct CatalogEntry {
    uint32_t type;
    const char* name;  // the library's catalogue name
    const char* alias; // short, readable name for the command line
    bool perPixel;     // one per-pixel pass: can take part in a fused chain
};

const std::vector<CatalogEntry>& catalog();
// Finds a filter by catalogue name or alias (case-insensitive) or type number;
// null when nothing matches.
const CatalogEntry* findFilter(const std::string& text);
// Up to `count` candidates from `names` closest to `text` (edit distance), nearest first.
std::vector<std::string> closestNames(const std::string& text, const std::vector<std::string>& names,
                                      size_t count = 3);
// Every name and alias of the catalogue.
std::vector<std::string> catalogNames();

} // namespace kelvio
