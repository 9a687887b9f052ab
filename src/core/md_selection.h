// Resolution of one range per dimension against a shape, and the walk over the positions.
#ifndef CORE_MD_SELECTION_H
#define CORE_MD_SELECTION_H

#include <cstddef>
#include <vector>

#include "core/md_range.h"

namespace MDArray {

// Which operation resolves the ranges; it decides how empty ranges are reported.
enum class Selection {
  SubArray,  // an empty range on arrival is an error; one that resolves empty selects nothing
  View       // an empty range, on arrival or after resolution, is an error
};

// A resolved copy of ranges (the caller's are not changed), completed with all() for the
// trailing dimensions without a range. Throws Error "too many indexes" when there are more
// ranges than dimensions; "invalid range received" (SubArray) or "invalid index received"
// (View) for an empty range. Every range of the result is a list or empty.
std::vector<Range> resolveRanges(const std::vector<Range>& ranges, const std::vector<long>& shape,
                                 Selection selection);

// The number of positions of each resolved range: the extents of the selection.
std::vector<long> selectionShape(const std::vector<Range>& resolved);

// Walks every combination of one position per resolved range, the last range fastest.
// Only meaningful while no range is empty.
class Combinations {
public:
  explicit Combinations(const std::vector<Range>& resolved);

  // The index vector of the current combination, in base coordinates.
  const std::vector<long>& index() const { return index_; }
  void next();

private:
  const std::vector<Range>& ranges_;
  std::vector<size_t> at_;
  std::vector<long> index_;
};

}  // namespace MDArray

#endif
