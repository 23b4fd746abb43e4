// The registry of live objects: an ordered array searched by address.
#include "Object.h"

#include <algorithm>
#include <vector>

namespace kel {

// Maps an object kind to the status reported for a bad handle of that kind; any kind other than
// the four listed gets KEL_ERROR_INVALID_OBJECT.
kel_int invalidHandleStatus(int32_t kind)
{
    switch (kind) {
    case KIND_CONTEXT: return KEL_ERROR_INVALID_CONTEXT;
    case KIND_QUEUE: return KEL_ERROR_INVALID_QUEUE;
    case KIND_IMAGE: return KEL_ERROR_INVALID_IMAGE;
    case KIND_FILTER: return KEL_ERROR_INVALID_FILTER;
    default: return KEL_ERROR_INVALID_OBJECT;
    }
}

namespace registry {

namespace {
std::vector<Object*>& objects()
{
    // A function-local static is built on first use, so add() and find() work even when called
    // during static initialization.
    static std::vector<Object*> list;
    return list;
}
} // namespace

void add(Object* object)
{
    objects().push_back(object);
}

Object* find(const void* address)
{
    if (!address)
        return nullptr;
    // Compares addresses only; checkHandle checks the kind afterwards.
    for (Object* object : objects())
        if (object == address)
            return object;
    return nullptr;
}

bool remove(const void* address)
{
    auto& list = objects();
    auto it = std::find(list.begin(), list.end(), address);
    if (it == list.end())
        return false;
    // If an address was added twice, only its first entry is removed.
    list.erase(it);
    return true;
}

size_t size()
{
    return objects().size();
}

} // namespace registry
} // namespace kel
