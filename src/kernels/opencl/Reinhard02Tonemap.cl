// Kernels of the "Reinhard02Tonemap" program.
