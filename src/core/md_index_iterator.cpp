// The odometer over the index vectors of an array shape.
#include "core/md_index_iterator.h"

#include <cstddef>

#include "core/md_base.h"
#include "core/md_shape.h"

namespace MDArray {

IndexIterator::IndexIterator(const std::vector<long>& shape)
    : index(shape.size(), getBase()), shape(shape), position(0) {}

IndexIterator IndexIterator::endOf(const std::vector<long>& shape) {
  IndexIterator stop;
  // Comparison uses only position, so the end iterator needs no index or shape; an empty shape
  // counts 1 step so that its one empty index vector is still visited.
  stop.position = shape.empty() ? 1 : shapeSize(shape);
  return stop;
}

IndexIterator& IndexIterator::operator++() {
  ++position;
  const long base = getBase();
  for (size_t k = 0; k < shape.size(); ++k) {
    // For example, with base 1 and shape {2, 3}, index {2, 1} carries to {1, 2}.
    if (++index[k] - base < shape[k]) break;
    index[k] = base;
  }
  return *this;
}

}  // namespace MDArray
