// Kernels of the "ConcatImageFromPlanar" program.
