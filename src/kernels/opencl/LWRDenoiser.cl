// Kernels of the "LWRDenoiser" program.
