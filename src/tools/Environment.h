// Process-wide cache of environment variables: each name is read with getenv
// once and remembered for the life of the process.
#pragma once

#include <string>

namespace kel {

// Value of the variable, empty when unset. `isSet` tells the two apart.
const std::string& environmentValue(const char* name, bool* isSet = nullptr);

} // namespace kel
