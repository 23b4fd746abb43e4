// Common kernel library shared by every program: pixel access by component
// type and count, coordinates and small helpers.
