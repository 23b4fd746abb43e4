// The size protocol shared by the get-info functions: a value is written only
// when the caller's buffer can hold it.
#pragma once

#include "Exception.h"

#include <cstring>

namespace kel {

// Throws "Argument size is zero" for an empty buffer.
inline void checkInfoSize(size_t size)
{
    if (size == 0)
        KEL_THROW(KEL_ERROR_INVALID_PARAMETER, "Argument size is zero");
}

// Copies `bytes` bytes of `value` into `data` and reports the count, or throws
// "Argument size must be at least %zu" when `size` is smaller.
inline void writeInfo(const void* value, size_t bytes, size_t size, void* data, size_t* size_ret)
{
    if (size < bytes)
        KEL_THROW(KEL_ERROR_INVALID_PARAMETER, "Argument size must be at least %zu", bytes);
    std::memcpy(data, value, bytes);
    *size_ret = bytes;
}

template <typename T>
void writeInfo(const T& value, size_t size, void* data, size_t* size_ret)
{
    writeInfo(&value, sizeof(T), size, data, size_ret);
}

} // namespace kel
