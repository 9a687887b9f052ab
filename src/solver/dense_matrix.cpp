// Dense matrix factored by LU with partial pivoting.
#include "solver/dense_matrix.h"

#include <algorithm>
#include <cstddef>

#include "solver/lu_factor.h"

namespace KUTA {

// pivots_ gets one slot per row, all 0 until factor fills them.
DenseMatrix::DenseMatrix(SparsityPattern* pattern) : Matrix(pattern, false), pivots_(rows_, 0) {}

int DenseMatrix::factor() {
  // factored_ is set before the work, so a failed factorisation is not retried either; callers get
  // the stored code until the next reset.
  if (factored_) return factorResult_;
  factored_ = true;
  factorResult_ = rows_ != cols_ ? 1 : luFactor(rows_, pivots_.data(), values_.data());
  return factorResult_;
}

int DenseMatrix::solve(const double* b, double* x, int nrhs) {
  if (nrhs < 1) return 0;
  if (!factored_ || factorResult_ != 0) return 1;
  // x holds nrhs right-hand sides of rows_ entries each, one after another, because luSolve
  // overwrites its input with the solution.
  std::copy(b, b + static_cast<std::size_t>(rows_) * static_cast<std::size_t>(nrhs), x);
  luSolve(rows_, nrhs, pivots_.data(), values_.data(), x);
  return 0;
}

void DenseMatrix::permutations(int* rowOrder, int* columnOrder) {
  // These are luFactor's step-by-step exchanges (row k swapped with pivots[k] at step k), not a
  // final row order.
  for (int i = 0; i < rows_; ++i) rowOrder[i] = pivots_[i];
  for (int j = 0; j < cols_; ++j) columnOrder[j] = j;
}

void DenseMatrix::product(const double* alpha, const double* x, const double* beta, double* y) {
  // Scaling y by beta first lets the loop below accumulate straight into it; with A =
  // [[1,2],[3,4]], x = (1,1), alpha 1 and beta 0 the result is y = (4,6).
  for (int c = 0; c < cols_; ++c) y[c] *= *beta;
  for (int r = 0; r < rows_; ++r) {
    const double* row = values_.data() + static_cast<std::size_t>(r) * cols_;
    for (int c = 0; c < cols_; ++c) y[c] += *alpha * row[c] * x[r];
  }
}

}  // namespace KUTA
