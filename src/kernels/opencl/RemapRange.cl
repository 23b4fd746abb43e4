// Kernels of the "RemapRange" program.
