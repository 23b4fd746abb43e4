// Kernels of the "Conversion" program.
