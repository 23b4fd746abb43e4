// Kernels of the "Noise" program.
