// Kernels of the "BilateralDenoiser" program.
