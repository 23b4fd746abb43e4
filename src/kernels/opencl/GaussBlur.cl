// Kernels of the "GaussBlur" program.
