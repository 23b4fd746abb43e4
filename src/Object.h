// kel::Object, the base of every handle the interface hands out, and the
// process-wide registry of live objects that decides whether a handle is valid.
#pragma once

#include "Exception.h"

#include <cstdint>

namespace kel {

enum ObjectKind : int32_t { KIND_CONTEXT = 0, KIND_QUEUE = 1, KIND_IMAGE = 2, KIND_FILTER = 3 };

class Object {
public:
    explicit Object(int32_t kind) : m_kind(kind) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    int32_t kind() const { return m_kind; }

private:
    const int32_t m_kind;
};

// Status code reported when a handle of `kind` is invalid.
kel_int invalidHandleStatus(int32_t kind);

namespace registry {
// Appends a newly created object; the registry owns it until remove().
void add(Object* object);
// The live object at this address, or null.
Object* find(const void* address);
// Removes the entry, keeping the order of the others. False when absent.
bool remove(const void* address);
// Number of live objects.
size_t size();
} // namespace registry

// The live object of kind T::kKind at this handle, or throws the kind's status
// with its name as message (null, unknown and wrong-kind handles alike).
template <typename T>
T* checkHandle(const void* handle)
{
    Object* object = registry::find(handle);
    if (!object || object->kind() != T::kKind)
        KEL_THROW_CODE(invalidHandleStatus(T::kKind));
    return static_cast<T*>(object);
}

// Throws KEL_ERROR_INVALID_PARAMETER "Argument <name> is null" for a null pointer.
inline void checkNotNull(const void* pointer, const char* name)
{
    if (!pointer)
        KEL_THROW(KEL_ERROR_INVALID_PARAMETER, "Argument %s is null", name);
}

} // namespace kel
