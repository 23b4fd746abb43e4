// Checked OpenCL calls for the API layer: a non-zero status raises
// KEL_ERROR_INTERNAL_ERROR with the call's text, " returned " and the status.
//
//   KEL_CL_CALL(clRetainMemObject, ((cl_mem)mem));
#pragma once

#include "Exception.h"
#include "device/OpenCLLoader.h"

#define KEL_CL_CALL(function, args)                                                                        \
    do {                                                                                                   \
        cl_int kelClStatus_ = ::nexo::cl().function args;                                                  \
        if (kelClStatus_ != CL_SUCCESS)                                                                    \
            KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "%s returned %d", #function #args, int(kelClStatus_));     \
    } while (0)
