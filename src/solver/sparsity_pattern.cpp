// Compressed-row sparsity pattern shared by the Jacobians and iteration matrices.
#include "solver/sparsity_pattern.h"

#include <cstddef>

namespace KUTA {

// Both vectors start empty; storedRows and storedCols are taken as given, without checks.
SparsityPattern::SparsityPattern(int storedRows, int storedCols, bool transposed)
    : storedRows_(storedRows), storedCols_(storedCols), transposed_(transposed) {}

SparsityPattern::SparsityPattern(int storedRows, int storedCols, const std::vector<int>& rowStarts,
                                 const std::vector<int>& columns, bool transposed)
    : storedRows_(storedRows),
      storedCols_(storedCols),
      rowStarts_(rowStarts),
      columns_(columns),
      transposed_(transposed) {}

void SparsityPattern::getCoordinates(int* rowIdx, int* colIdx) const {
  // The row count comes from rowStarts_, so a pattern whose builder has appended no row starts
  // gives -1 and nothing is written. Transposed, stored row 1 with column 3 becomes logical row 3,
  // column 1.
  const int stored = static_cast<int>(rowStarts_.size()) - 1;
  for (int r = 0; r < stored; ++r) {
    for (int k = rowStarts_[r]; k < rowStarts_[r + 1]; ++k) {
      if (transposed_) {
        rowIdx[k] = columns_[k];
        colIdx[k] = r;
      } else {
        rowIdx[k] = r;
        colIdx[k] = columns_[k];
      }
    }
  }
}

void SparsityPattern::bindElements(std::vector<double*>& ptrs, double* values, bool sparse) const {
  ptrs.assign(columns_.size(), nullptr);
  if (sparse) {
    for (std::size_t k = 0; k < columns_.size(); ++k) ptrs[k] = values + k;
    return;
  }
  // Dense slots are row-major over the logical columns: in a plain 3x4 pattern, stored row 1
  // column 2 points at values + 6. When transposed, stored row sr is a logical column, so the
  // entry lands at c x cols() + sr.
  const std::size_t logicalCols = static_cast<std::size_t>(cols());
  const int stored = static_cast<int>(rowStarts_.size()) - 1;
  for (int r = 0; r < stored; ++r) {
    for (int k = rowStarts_[r]; k < rowStarts_[r + 1]; ++k) {
      const std::size_t c = static_cast<std::size_t>(columns_[k]);
      const std::size_t sr = static_cast<std::size_t>(r);
      ptrs[k] = transposed_ ? values + c * logicalCols + sr : values + sr * logicalCols + c;
    }
  }
}

bool SparsityPattern::isWellFormed() const {
  if (storedRows_ < 0 || storedCols_ < 0) return false;
  // A pattern of no rows that is still being built, with nothing appended, counts as well formed.
  if (storedRows_ == 0 && rowStarts_.empty() && columns_.empty()) return true;
  if (rowStarts_.size() != static_cast<std::size_t>(storedRows_) + 1) return false;
  if (rowStarts_.front() != 0 || rowStarts_.back() != nonZeros()) return false;
  for (int r = 0; r < storedRows_; ++r) {
    if (rowStarts_[r + 1] < rowStarts_[r]) return false;
  }
  // The earlier checks bound every row start by nonZeros(), so the entries read below stay inside
  // columns_.
  for (int r = 0; r < storedRows_; ++r) {
    for (int k = rowStarts_[r]; k < rowStarts_[r + 1]; ++k) {
      if (columns_[k] < 0 || columns_[k] >= storedCols_) return false;
      if (k > rowStarts_[r] && columns_[k] <= columns_[k - 1]) return false;
    }
  }
  return true;
}

}  // namespace KUTA
