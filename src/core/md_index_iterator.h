// The odometer that walks every index vector of an array shape, first index fastest.
#ifndef CORE_MD_INDEX_ITERATOR_H
#define CORE_MD_INDEX_ITERATOR_H

#include <vector>

namespace MDArray {

// Walks the index vectors of a shape in base coordinates with the first index varying
// fastest (the reverse of the arrays' storage order):
//
//   for (IndexIterator it(shape), stop = IndexIterator::endOf(shape); it != stop; ++it)
//     use(it.index);
//
// An empty shape is visited once with an empty index vector; a shape with an extent of
// 0 is not visited at all. Two iterators are equal when they have taken as many steps.
class IndexIterator {
public:
  // The start of a shape: every index at the current base, no step taken.
  explicit IndexIterator(const std::vector<long>& shape);
  virtual ~IndexIterator() = default;

  // The end of a shape: only the number of steps of a whole walk (the product of the
  // extents, 1 for an empty shape).
  static IndexIterator endOf(const std::vector<long>& shape);

  // One step: the first index goes up by one; an index that reaches its extent goes
  // back to the base and carries into the next dimension.
  IndexIterator& operator++();

  bool operator==(const IndexIterator& other) const { return position == other.position; }
  bool operator!=(const IndexIterator& other) const { return position != other.position; }

  std::vector<long> index;
  std::vector<long> shape;
  long position;

private:
  IndexIterator() : position(0) {}
};

}  // namespace MDArray

#endif
