// Kernels of the "EAWDenoiser" program.
