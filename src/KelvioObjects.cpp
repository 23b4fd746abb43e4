// Exported functions for objects and status codes.
#include "ApiFrame.h"

using namespace kel;

extern "C" {

KEL_API const char* kelGetErrorCodeString(kel_int code)
{
    return statusName(code);
}

KEL_API const char* kelGetErrorCodeDescription(kel_int code)
{
    // Returns the same statusName text as kelGetErrorCodeString, so the description is no more
    // detailed than the name.
    return statusName(code);
}

KEL_API kel_int kelObjectDelete(void* obj)
{
    return apiCall("kelObjectDelete", {{"obj", obj}}, [&] {
        checkNotNull(obj, "obj");
        // Only handles found in the registry are deleted, so an unknown or already removed pointer
        // gives KEL_ERROR_INVALID_PARAMETER. The object is deleted before registry::remove, which
        // then uses obj only as a key.
        Object* object = registry::find(obj);
        if (!object)
            KEL_THROW(KEL_ERROR_INVALID_PARAMETER, "Object not found");
        delete object;
        registry::remove(obj);
        KEL_LOG_INFO("Object destroyed", obj);
    });
}

} // extern "C"
