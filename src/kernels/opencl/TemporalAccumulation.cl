// Kernels of the "TemporalAccumulation" program.
