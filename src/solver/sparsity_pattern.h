// Compressed-row sparsity pattern shared by the Jacobians and iteration matrices.
#ifndef SOLVER_SPARSITY_PATTERN_H
#define SOLVER_SPARSITY_PATTERN_H

#include <vector>

#include "core/ref_count.h"

namespace KUTA {

// Where the entries of a matrix sit, row after row. Stored row i holds the entries
// rowStarts[i] .. rowStarts[i + 1] - 1 of columns, each row's column indexes ascending and
// unique. With the transposed flag the stored rows are the logical columns and the stored
// column indexes the logical rows. Entry k is the k-th entry in storage order; matrices and
// callbacks refer to entries by that number.
class SparsityPattern : public RefCount {
public:
  // An empty pattern: no row starts and no entries; the builder appends both itself.
  SparsityPattern(int storedRows, int storedCols, bool transposed = false);
  // Copies both vectors.
  SparsityPattern(int storedRows, int storedCols, const std::vector<int>& rowStarts,
                  const std::vector<int>& columns, bool transposed = false);

  std::vector<int>& getRowStarts() { return rowStarts_; }
  const std::vector<int>& getRowStarts() const { return rowStarts_; }
  std::vector<int>& getColumns() { return columns_; }
  const std::vector<int>& getColumns() const { return columns_; }

  // Logical sizes.
  int rows() const { return transposed_ ? storedCols_ : storedRows_; }
  int cols() const { return transposed_ ? storedRows_ : storedCols_; }
  int storedRows() const { return storedRows_; }
  int storedCols() const { return storedCols_; }
  int nonZeros() const { return static_cast<int>(columns_.size()); }
  bool isTransposed() const { return transposed_; }

  // Writes the 0-based logical row and column of every entry in entry order; each array
  // holds nonZeros() ints.
  void getCoordinates(int* rowIdx, int* colIdx) const;

  // Resizes ptrs to nonZeros() and points entry k at its value: sparse, at values[k];
  // dense, at the row-major slot of its logical row and column in a rows() x cols() array
  // (for a plain pattern values[stored row x storedCols() + stored column]).
  void bindElements(std::vector<double*>& ptrs, double* values, bool sparse) const;

  // True when there are storedRows() + 1 row starts, starting at 0, not decreasing and
  // ending at the number of entries, and every row's column indexes lie in
  // 0 .. storedCols() - 1, ascending without repeats. Matrices check it in debug builds.
  bool isWellFormed() const;

private:
  int storedRows_;
  int storedCols_;
  std::vector<int> rowStarts_;
  std::vector<int> columns_;
  bool transposed_;
};

}  // namespace KUTA

#endif
