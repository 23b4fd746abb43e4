// Kernels of the "ConcatImageToPlanar" program.
