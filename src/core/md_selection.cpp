// Resolution of one range per dimension against a shape, and the walk over the positions.
#include "core/md_selection.h"

#include "core/md_error.h"

namespace MDArray {

std::vector<Range> resolveRanges(const std::vector<Range>& ranges, const std::vector<long>& shape,
                                 Selection selection) {
  // Extra ranges have no dimension to apply to, while missing trailing ones are padded with all()
  // below.
  if (ranges.size() > shape.size()) throw Error("too many indexes");
  const char* emptyRange =
      selection == Selection::SubArray ? "invalid range received" : "invalid index received";
  std::vector<Range> resolved(ranges);
  while (resolved.size() < shape.size()) resolved.push_back(all());
  for (size_t k = 0; k < resolved.size(); ++k) {
    // A range empty on arrival is always rejected; one that resolves empty is rejected only for a
    // view, while a sub-array keeps it as an extent of 0.
    if (resolved[k].isEmpty()) throw Error(emptyRange);
    resolved[k].resolve(shape[k]);
    if (resolved[k].isEmpty()) {
      if (selection == Selection::View) throw Error(emptyRange);
      resolved[k].clear();
    }
  }
  return resolved;
}

std::vector<long> selectionShape(const std::vector<Range>& resolved) {
  std::vector<long> shape;
  shape.reserve(resolved.size());
  // Each extent is the count of listed positions, repeats included; resolution never compares
  // positions with the extent, which is checked only at element access.
  for (const Range& range : resolved) shape.push_back(static_cast<long>(range.size()));
  return shape;
}

Combinations::Combinations(const std::vector<Range>& resolved)
    : ranges_(resolved), at_(resolved.size(), 0) {
  index_.reserve(resolved.size());
  for (const Range& range : resolved) index_.push_back(range.empty() ? 0 : range.front());
}

void Combinations::next() {
  // The last dimension moves fastest, matching the row-major storage: ranges {1, 2} and {4, 6}
  // give (1, 4), (1, 6), (2, 4), (2, 6).
  for (size_t k = ranges_.size(); k-- > 0;) {
    if (++at_[k] < ranges_[k].size()) {
      index_[k] = ranges_[k][at_[k]];
      return;
    }
    at_[k] = 0;
    if (!ranges_[k].empty()) index_[k] = ranges_[k].front();
  }
}

}  // namespace MDArray
