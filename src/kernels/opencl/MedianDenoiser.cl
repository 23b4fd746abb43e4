// Kernels of the "MedianDenoiser" program.
