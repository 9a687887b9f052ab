// Sparse matrix factored by the direct sparse LU library UMFPACK with AMD ordering.
#ifndef SOLVER_SPARSE_MATRIX_DIRECT_H
#define SOLVER_SPARSE_MATRIX_DIRECT_H

#include <vector>

#include "solver/matrix.h"

namespace KUTA {

// One value per pattern entry. The compressed rows of the pattern are handed to UMFPACK as
// compressed columns, so UMFPACK analyses and factors the transpose of a plain pattern's
// matrix and the solves use the transposed system. The symbolic analysis is done once, at
// the first factorisation, and kept for the matrix's life: refactoring after new values
// costs only the numeric step. Every UMFPACK object is freed by the destructor.
class SparseMatrixDirect : public Matrix {
public:
  explicit SparseMatrixDirect(SparsityPattern* pattern);
  ~SparseMatrixDirect() override;
  SparseMatrixDirect(const SparseMatrixDirect&) = delete;
  SparseMatrixDirect& operator=(const SparseMatrixDirect&) = delete;

  // Once per reset: the symbolic analysis (first time only) and the numeric factorisation.
  // 0 on success, with the trace line "SparseMatrixDirect::factor rcond: %g" at level 2;
  // 1 on any UMFPACK status other than success (a singular matrix included) and for a
  // matrix that is not square (UMFPACK is not called). Later calls before the next reset
  // return the same result.
  int factor() override;
  // UMFPACK's solve for each right-hand side in turn; 1 at the first that fails (later ones
  // are not attempted). Returns 1 and leaves x untouched when the matrix is not factored or
  // its factorisation failed.
  int solve(const double* b, double* x, int nrhs) override;
  // rowOrder := UMFPACK's column permutation, columnOrder := its row permutation (the
  // factors are those of the transpose; for a transposed pattern the other way round).
  // Nothing is written before a numeric factorisation.
  void permutations(int* rowOrder, int* columnOrder) override;
  // y := beta*y + alpha*A^T*x over the pattern entries.
  void product(const double* alpha, const double* x, const double* beta, double* y) override;

  // After a factorisation that left numeric factors, writes at trace level 5
  // "Variables that cannot be solved for:" and " %d" for each index that the factors cannot
  // determine, in ascending order, then a newline. Does nothing without numeric factors.
  void reportUnsolvable();

  // The nonzero pivots (nonzero entries on the diagonal of U) of the numeric factorisation
  // done since the last reset, also when it found the matrix singular: the numerical rank
  // that the factors show. -1 when no numeric factorisation was made since the reset.
  int nonzeroPivots() const;

  // UMFPACK's control and information arrays of the last call.
  const std::vector<double>& getControl() const { return control_; }
  const std::vector<double>& getInfo() const { return info_; }

private:
  void* symbolic_;
  void* numeric_;
  std::vector<double> control_;
  std::vector<double> info_;
  std::vector<int> workInts_;
  std::vector<double> workDoubles_;
  // The nonzero pivots of the last numeric factorisation, -1 without one.
  int nonzeroPivots_;
};

}  // namespace KUTA

#endif
