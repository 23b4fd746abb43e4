// Kernels of the "MaxWhiteTonemap" program.
