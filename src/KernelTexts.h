// The OpenCL C texts of the library's kernel programs, embedded at build time
// from src/kernels/opencl/*.cl.
#pragma once

namespace kel {

// Text of the program file `name` (without ".cl"), or null when there is none.
const char* kernelText(const char* name);

} // namespace kel
