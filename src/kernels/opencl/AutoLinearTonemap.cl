// Kernels of the "AutoLinearTonemap" program.
