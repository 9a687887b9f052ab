// Dense Gaussian elimination with complete pivoting: linear solves with the determinant, and
// null vectors of singular matrices.
#ifndef CONTINUATION_ELIMINATION_H
#define CONTINUATION_ELIMINATION_H

// Solves a x = rhs for nrhs right-hand sides by Gaussian elimination with complete pivoting
// (n^3/3 multiply-adds and a full search of the remaining submatrix at every stage).
//   a    n by n, column-major with leading dimension m1a; overwritten by the elimination.
//   rhs  n by nrhs, leading dimension m1f; overwritten by the elimination.
//   x    receives the n by nrhs solution, leading dimension ndx (not touched when nrhs is 0).
//   det  receives the determinant of a (0 when a pivot is exactly zero).
// Every pivot is listed on fort.9, with a note for a pivot below 1e-30. A matrix with an
// exactly zero pivot cannot be solved: when nrhs is positive the call writes
// "Division by Zero, exiting" on standard output and ends the process with exit code 1;
// with nrhs 0 only the determinant (0) is returned. n is at least 1. Returns 0.
int ge(int n, int m1a, double* a, int nrhs, int ndx, double* x, int m1f, double* rhs, double* det);

// Null vector of a, an n by n matrix (leading dimension m, overwritten) whose null space has
// dimension k (1 <= k <= n), by the same elimination stopped after n - k stages. u receives
// n values: 1 in the last k pivot columns, the back substitution elsewhere. A pivot below
// 1e-30 is noted on fort.9 (the null space may be larger than k). Returns 0.
int nlvc(int n, int m, int k, double* a, double* u);

#endif
