// Kernels of the "DepthOfField" program.
