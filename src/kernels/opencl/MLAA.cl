// Kernels of the "MLAA" program.
