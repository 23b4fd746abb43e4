// Kernels of the "AIDenoiser" program.
