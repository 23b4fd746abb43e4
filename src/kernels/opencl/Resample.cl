// Kernels of the "Resample" program.
