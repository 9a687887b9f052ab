// Sparse matrix factored by the direct sparse LU library UMFPACK with AMD ordering.
#include "solver/sparse_matrix_direct.h"

#include <suitesparse/umfpack.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "language/trace.h"

namespace KUTA {

// The positions in UMFPACK's arrays that this matrix relies on.
static_assert(UMFPACK_CONTROL == 20, "UMFPACK control array size");
static_assert(UMFPACK_INFO == 90, "UMFPACK information array size");
static_assert(UMFPACK_IRSTEP == 7, "UMFPACK iterative refinement control");
static_assert(UMFPACK_STATUS == 0, "UMFPACK status entry");
static_assert(UMFPACK_RCOND == 67, "UMFPACK reciprocal condition entry");
static_assert(UMFPACK_At == 1, "UMFPACK transposed system");
static_assert(UMFPACK_OK == 0, "UMFPACK success status");
static_assert(UMFPACK_UDIAG_NZ == 66, "UMFPACK nonzero diagonal entries of U");

SparseMatrixDirect::SparseMatrixDirect(SparsityPattern* pattern)
    : Matrix(pattern, true),
      symbolic_(nullptr),
      numeric_(nullptr),
      control_(UMFPACK_CONTROL, 0.0),
      info_(UMFPACK_INFO, 0.0),
      nonzeroPivots_(-1) {}

SparseMatrixDirect::~SparseMatrixDirect() {
  if (symbolic_) umfpack_di_free_symbolic(&symbolic_);
  if (numeric_) umfpack_di_free_numeric(&numeric_);
}

// The result stays cached until the next reset. Failure (1) and no pivot count (-1) are set first
// so that every early return below reports failure.
int SparseMatrixDirect::factor() {
  if (factored_) return factorResult_;
  factored_ = true;
  factorResult_ = 1;
  nonzeroPivots_ = -1;
  if (rows_ != cols_) return factorResult_;

  // The defaults are reloaded each time and then iterative refinement is turned off; solve relies
  // on this to give UMFPACK a real workspace of n doubles instead of 5n.
  umfpack_di_defaults(control_.data());
  control_[UMFPACK_IRSTEP] = 0.0;
  // The compressed rows go in as UMFPACK's compressed columns, with ap and ai read there as column
  // starts and row indexes, so the factored matrix is the transpose of a plain pattern's.
  const int* ap = pattern_->getRowStarts().data();
  const int* ai = pattern_->getColumns().data();
  const double* ax = values_.data();
  // A successful analysis is kept across resets. A failed one is freed and never stored, so the
  // next factorisation tries the analysis again.
  if (!symbolic_) {
    void* symbolic = nullptr;
    umfpack_di_symbolic(rows_, cols_, ap, ai, ax, &symbolic, control_.data(), info_.data());
    if (info_[UMFPACK_STATUS] != UMFPACK_OK) {
      if (symbolic) umfpack_di_free_symbolic(&symbolic);
      return factorResult_;
    }
    symbolic_ = symbolic;
  }
  if (numeric_) umfpack_di_free_numeric(&numeric_);
  umfpack_di_numeric(ap, ai, ax, symbolic_, &numeric_, control_.data(), info_.data());
  // A singular matrix still yields factors, so its pivot count is kept as the numerical rank even
  // though factor returns 1.
  if (info_[UMFPACK_STATUS] == UMFPACK_OK ||
      info_[UMFPACK_STATUS] == UMFPACK_WARNING_singular_matrix)
    nonzeroPivots_ = static_cast<int>(info_[UMFPACK_UDIAG_NZ]);
  if (info_[UMFPACK_STATUS] != UMFPACK_OK) return factorResult_;
  trace(2, "SparseMatrixDirect::factor rcond: %g\n", info_[UMFPACK_RCOND]);
  factorResult_ = 0;
  return factorResult_;
}

int SparseMatrixDirect::solve(const double* b, double* x, int nrhs) {
  if (nrhs < 1) return 0;
  if (!factored_ || factorResult_ != 0 || !numeric_) return 1;
  if (workInts_.empty()) {
    workInts_.assign(static_cast<std::size_t>(rows_), 0);
    // factor always sets the refinement steps to 0, so per is 1 and each workspace holds rows_
    // values.
    const std::size_t per = control_[UMFPACK_IRSTEP] == 0.0 ? 1 : 5;
    workDoubles_.assign(per * static_cast<std::size_t>(rows_), 0.0);
  }
  // The factors are those of the matrix UMFPACK was given: the transpose of a plain pattern's
  // logical matrix, the logical matrix itself for a transposed pattern.
  const int sys = pattern_->isTransposed() ? UMFPACK_A : UMFPACK_At;
  const int* ap = pattern_->getRowStarts().data();
  const int* ai = pattern_->getColumns().data();
  const std::size_t n = static_cast<std::size_t>(rows_);
  // The right-hand sides lie one after another, n values each: with n 3, the second is read from b
  // + 3 and written to x + 3.
  for (int r = 0; r < nrhs; ++r) {
    umfpack_di_wsolve(sys, ap, ai, values_.data(), x + r * n, b + r * n, numeric_, control_.data(),
                      info_.data(), workInts_.data(), workDoubles_.data());
    if (info_[UMFPACK_STATUS] != UMFPACK_OK) return 1;
  }
  return 0;
}

void SparseMatrixDirect::permutations(int* rowOrder, int* columnOrder) {
  if (!numeric_) return;
  // UMFPACK's row permutation P orders the rows of the matrix it was given: the logical
  // columns of a plain pattern, the logical rows of a transposed one.
  int* p = pattern_->isTransposed() ? rowOrder : columnOrder;
  // Q, UMFPACK's column permutation, orders the other dimension. Only P and Q are requested; every
  // factor output is null.
  int* q = pattern_->isTransposed() ? columnOrder : rowOrder;
  umfpack_di_get_numeric(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, p, q, nullptr, nullptr, nullptr,
                         numeric_);
}

// y has cols_ entries and x has rows_. For a plain pattern, stored row 1 with column 2, value 3,
// alpha 1 and x[1] 2 adds 6 to y[2].
void SparseMatrixDirect::product(const double* alpha, const double* x, const double* beta, double* y) {
  for (int c = 0; c < cols_; ++c) y[c] = y[c] * *beta;
  const bool transposed = pattern_->isTransposed();
  const std::vector<int>& starts = pattern_->getRowStarts();
  const std::vector<int>& columns = pattern_->getColumns();
  const int stored = static_cast<int>(starts.size()) - 1;
  for (int s = 0; s < stored; ++s) {
    for (int k = starts[s]; k < starts[s + 1]; ++k) {
      const int r = transposed ? columns[k] : s;
      const int c = transposed ? s : columns[k];
      y[c] = y[c] + *alpha * values_[k] * x[r];
    }
  }
}

int SparseMatrixDirect::nonzeroPivots() const { return factored_ ? nonzeroPivots_ : -1; }

void SparseMatrixDirect::reportUnsolvable() {
  if (!numeric_) return;
  int lnz = 0, unz = 0, nRow = 0, nCol = 0, nzUdiag = 0;
  if (umfpack_di_get_lunz(&lnz, &unz, &nRow, &nCol, &nzUdiag, numeric_) != UMFPACK_OK) return;
  // Each array gets one spare slot so that its data() is usable even when a count is 0. L comes
  // back row by row (lp, lj, lx) together with the column permutation q.
  std::vector<int> lp(static_cast<std::size_t>(nRow) + 1), lj(static_cast<std::size_t>(lnz) + 1);
  std::vector<double> lx(static_cast<std::size_t>(lnz) + 1);
  std::vector<int> q(static_cast<std::size_t>(nCol) + 1);
  if (umfpack_di_get_numeric(lp.data(), lj.data(), lx.data(), nullptr, nullptr, nullptr, nullptr, q.data(),
                             nullptr, nullptr, nullptr, numeric_) != UMFPACK_OK) {
    return;
  }
  std::vector<bool> unresolvable(static_cast<std::size_t>(nCol), false);
  // Pivot positions from nzUdiag on lack a nonzero pivot, so their columns are marked at once.
  for (int i = nzUdiag; i < nCol; ++i) unresolvable[q[i]] = true;

  // Row r of L beyond the nonsingular block, carried back through the unit lower triangle
  // of that block: w solves L11^T w = l_r.
  std::vector<double> w(static_cast<std::size_t>(nzUdiag));
  for (int r = nzUdiag; r < nRow; ++r) {
    std::fill(w.begin(), w.end(), 0.0);
    for (int k = lp[r]; k < lp[r + 1]; ++k) {
      if (lj[k] < nzUdiag) w[lj[k]] = lx[k];
    }
    // This is backward substitution on the transposed unit triangle. The diagonal is skipped by
    // lj[k] < m, and m stops above 0 because row 0 has nothing left of its diagonal.
    for (int m = nzUdiag - 1; m > 0; --m) {
      if (w[m] == 0.0) continue;
      for (int k = lp[m]; k < lp[m + 1]; ++k) {
        if (lj[k] < m) w[lj[k]] -= lx[k] * w[m];
      }
    }
    for (int i = 0; i < nzUdiag; ++i) {
      // A weight above 1e-8 in magnitude ties pivot column q[i] to the singular part, so that
      // column is marked as well.
      if (std::fabs(w[i]) > 1e-8) unresolvable[q[i]] = true;
    }
  }
  std::string text = "Variables that cannot be solved for:";
  for (int i = 0; i < nCol; ++i) {
    // The indexes are the columns of the matrix UMFPACK factored, listed in ascending order
    // because the loop runs over them in order.
    if (unresolvable[i]) text += " " + std::to_string(i);
  }
  trace(5, "%s\n", text.c_str());
}

}  // namespace KUTA
