// Environment cache: one getenv per variable name, guarded for concurrent first use.
#include "tools/Environment.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace kel {

const std::string& environmentValue(const char* name, bool* isSet)
{
    struct Entry {
        std::string value;
        bool set;
    };
    static std::mutex mutex;
    static std::map<std::string, Entry> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(name);
    if (it == cache.end()) {
        const char* value = std::getenv(name);
        it = cache.emplace(name, Entry{value ? value : "", value != nullptr}).first;
    }
    if (isSet)
        *isSet = it->second.set;
    return it->second.value;
}

} // namespace kel
