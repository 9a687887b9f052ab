// Free functions over newmat's dense matrices in the manner of a matrix-language toolbox:
// element-wise arithmetic, constant and diagonal matrices, index searches, column statistics,
// rank and pseudo-inverse by singular value decomposition, and dense LU factors through UMFPACK.
// Observations are rows, variables are columns; indices are 1-based. newmat's exceptions
// (index, vector, program exceptions) pass through unchanged.
#ifndef KUTA_ESTIMATION_MATRIX_STATISTICS_H
#define KUTA_ESTIMATION_MATRIX_STATISTICS_H

#include <newmat/newmatap.h>

namespace KUTA {

// Solution X of A·X = B (a 1 × 1 A divides every element of B).
NEWMAT::Matrix leftDivide(const NEWMAT::Matrix& B, const NEWMAT::Matrix& A);
// C(i,j) = A(i,j) / B(i,j), C the size of A.
NEWMAT::Matrix elementDivide(const NEWMAT::Matrix& A, const NEWMAT::Matrix& B);
// C(i,j) = A(i,j) * B(i,j), C the size of A.
NEWMAT::Matrix elementMultiply(const NEWMAT::Matrix& A, const NEWMAT::Matrix& B);
// m × n matrices of 0.0 and 1.0; a negative n makes them square.
NEWMAT::Matrix zeros(int m, int n = -1);
NEWMAT::Matrix ones(int m, int n = -1);
NEWMAT::Matrix identity(int n);
NEWMAT::Matrix diagMatrix(const NEWMAT::ColumnVector& v);
NEWMAT::Matrix diagMatrixFromRow(const NEWMAT::RowVector& r);
NEWMAT::ColumnVector diagVector(const NEWMAT::Matrix& A);
NEWMAT::RowVector diagRowVector(const NEWMAT::Matrix& A);
// The columns of A stacked into one column.
NEWMAT::ColumnVector vectorize(const NEWMAT::Matrix& A);
NEWMAT::Matrix elementAbs(const NEWMAT::Matrix& A);
NEWMAT::Matrix elementPower(const NEWMAT::Matrix& A, double p);
// v divided by its Euclidean norm.
NEWMAT::Matrix normalize(const NEWMAT::ColumnVector& v);
// Row-by-row scan of A for elements strictly below (above) value; their column and row
// indices are returned as 1 × k row vectors.
void findBelow(const NEWMAT::Matrix& A, double value, NEWMAT::RowVector& columns,
               NEWMAT::RowVector& rows);
void findAbove(const NEWMAT::Matrix& A, double value, NEWMAT::RowVector& columns,
               NEWMAT::RowVector& rows);
// Column statistics, each a 1 × cols result.
NEWMAT::Matrix columnSum(const NEWMAT::Matrix& A);
NEWMAT::Matrix mean(const NEWMAT::Matrix& X);
NEWMAT::Matrix center(const NEWMAT::Matrix& X);
NEWMAT::Matrix median(const NEWMAT::Matrix& X);
NEWMAT::RowVector variance(const NEWMAT::Matrix& X, int divisor);
NEWMAT::RowVector variance(const NEWMAT::Matrix& X);
NEWMAT::RowVector stdDeviation(const NEWMAT::Matrix& X, int divisor);
NEWMAT::RowVector stdDeviation(const NEWMAT::Matrix& X);
NEWMAT::Matrix standardize(const NEWMAT::Matrix& X, const NEWMAT::RowVector& mean,
                           const NEWMAT::RowVector& std);
NEWMAT::Matrix standardize(const NEWMAT::Matrix& X);
// Pearson's correlation coefficient of two columns.
double correlation(const NEWMAT::ColumnVector& x, const NEWMAT::ColumnVector& y);
// Number of singular values strictly above the absolute tolerance tol.
int matrixRank(const NEWMAT::Matrix& A, double tol);
int matrixRank(const NEWMAT::Matrix& A);
// Moore-Penrose pseudo-inverse of a matrix with at least as many rows as columns.
NEWMAT::Matrix pinv(const NEWMAT::Matrix& A);
// P·A·Q = L·U with L unit lower triangular (m × n), U upper triangular (n × n) and the
// permutation matrices P (m × m) and Q (n × n). A singular A still gets complete factors.
// Throws std::string "LU factorisation failed (UMFPACK status N)" on an error status.
void luFactors(const NEWMAT::Matrix& A, NEWMAT::Matrix& L, NEWMAT::Matrix& U, NEWMAT::Matrix& P,
               NEWMAT::Matrix& Q);

}  // namespace KUTA

#endif
