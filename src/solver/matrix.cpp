// The matrix over a sparsity pattern that every Jacobian and iteration matrix lives in.
#include "solver/matrix.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

namespace KUTA {

namespace {
// The value the read-only element hands back for a position outside a sparse pattern; it has
// static storage, so the returned reference stays valid.
const double absentEntry = 0.0;
}

Matrix::Matrix(SparsityPattern* pattern, bool sparse)
    : rows_(pattern->rows()),
      cols_(pattern->cols()),
      nonZeros_(pattern->nonZeros()),
      sparse_(sparse),
      pattern_(pattern),
      factored_(false),
      factorResult_(0),
      scratch_(0.0) {
  assert(pattern->isWellFormed() && "sparsity pattern rows must hold sorted, unique columns");
  // Sparse storage takes one value per pattern entry, dense storage rows times cols. The product
  // is formed in size_t, so a 50000 x 50000 dense matrix asks for 2.5e9 values instead of
  // overflowing int.
  const std::size_t size = sparse ? static_cast<std::size_t>(nonZeros_)
                                  : static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_);
  values_.assign(size, 0.0);
  // elements_ then points into values_. reset only refills values_ and never resizes it, which
  // keeps those pointers valid.
  pattern->bindElements(elements_, values_.data(), sparse);
}

Matrix::~Matrix() {}

long Matrix::position(int i, int j) const {
  if (!sparse_) {
    assert(i >= 0 && i < rows_ && j >= 0 && j < cols_ && "dense element outside the matrix");
    return static_cast<long>(i) * cols_ + j;
  }
  // A transposed pattern stores logical (i, j) at stored row j and column i.
  const bool transposed = pattern_->isTransposed();
  const int row = transposed ? j : i;
  const int col = transposed ? i : j;
  const std::vector<int>& starts = pattern_->getRowStarts();
  // A row outside the stored row starts gives -1 and is never indexed. A column that is out of
  // range cannot be found in the row, so it also gives -1.
  if (row < 0 || static_cast<std::size_t>(row) + 1 >= starts.size()) return -1;
  const std::vector<int>& columns = pattern_->getColumns();
  // This is a linear scan over the row's entries, so the cost grows with the row's length.
  for (int k = starts[row]; k < starts[row + 1]; ++k) {
    if (columns[k] == col) return k;
  }
  return -1;
}

double& Matrix::element(int i, int j) {
  const long k = position(i, j);
  // Writes to an absent sparse entry land in scratch_ and leave the stored values unchanged.
  if (k < 0) return scratch_;
  return sparse_ ? *elements_[k] : values_[k];
}

const double& Matrix::element(int i, int j) const {
  const long k = position(i, j);
  if (k < 0) return absentEntry;
  return sparse_ ? *elements_[k] : values_[k];
}

void Matrix::reset(bool zeroValues) {
  factored_ = false;
  factorResult_ = 0;
  scratch_ = 0.0;
  // Dense storage always restarts from zeros. Sparse values survive reset(false), which lets a
  // caller overwrite every entry itself.
  if (!sparse_ || zeroValues) std::fill(values_.begin(), values_.end(), 0.0);
}

}  // namespace KUTA
