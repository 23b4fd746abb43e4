// Kernels of the "NDCDepth" program.
