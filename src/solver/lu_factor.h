// LU factorisation with partial pivoting of a dense row-major matrix, and its solve.
#ifndef SOLVER_LU_FACTOR_H
#define SOLVER_LU_FACTOR_H

namespace KUTA {

// Factors the row-major n x n array a in place by Gaussian elimination with partial
// pivoting (LINPACK's dgefa, rows and columns as in row-major storage): U on and above the
// diagonal, the negated multipliers below it, pivots[k] the row exchanged with row k. On
// ties of the pivot search the earliest row wins. Returns 0, or the 1-based column of the
// last zero pivot (n when the last diagonal element is zero); the factors are then of no use.
// Cost n^3 / 3 multiply-adds.
int luFactor(int n, int* pivots, double* a);

// Solves A x = b in place for nrhs right-hand sides stored one after another with stride n,
// from the factors and pivots of luFactor (LINPACK's dgesl). Cost 2 n^2 per right-hand side.
void luSolve(int n, int nrhs, const int* pivots, const double* lu, double* b);

}  // namespace KUTA

#endif
