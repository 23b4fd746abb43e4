// Kernels of the "Reduce" program.
