// Kernels of the "Rotate" program.
