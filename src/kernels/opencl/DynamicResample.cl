// Kernels of the "DynamicResample" program.
