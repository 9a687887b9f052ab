// Dense matrix factored by LU with partial pivoting.
#ifndef SOLVER_DENSE_MATRIX_H
#define SOLVER_DENSE_MATRIX_H

#include <vector>

#include "solver/matrix.h"

namespace KUTA {

// rows() x cols() values row-major in logical terms over any pattern (the element pointers
// of a transposed pattern point at the transposed slots). Entries outside the pattern are
// ordinary values, 0.0 after every reset.
class DenseMatrix : public Matrix {
public:
  explicit DenseMatrix(SparsityPattern* pattern);

  // Once per reset: luFactor in place. 0, the 1-based column of a zero pivot, or 1 for a
  // matrix that is not square. Later calls before the next reset return the same result.
  int factor() override;
  // x := b, then luSolve in place. Returns 1 and leaves x untouched when the matrix is not
  // factored or its factorisation failed; 0 otherwise (also for nrhs below 1, without work).
  int solve(const double* b, double* x, int nrhs) override;
  // rowOrder[i] := pivots[i] for i < rows(); columnOrder[j] := j for j < cols().
  void permutations(int* rowOrder, int* columnOrder) override;
  // y := beta*y + alpha*A^T*x over all values, as the sparse product.
  void product(const double* alpha, const double* x, const double* beta, double* y) override;

  const std::vector<int>& getPivots() const { return pivots_; }

private:
  std::vector<int> pivots_;
};

}  // namespace KUTA

#endif
