// Kernels of the "MotionBlur" program.
