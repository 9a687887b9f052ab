// The counted storage of a multidimensional array: shape and elements in row-major order.
#ifndef CORE_MD_DATA_H
#define CORE_MD_DATA_H

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/md_array_any.h"
#include "core/md_base.h"
#include "core/md_error.h"
#include "core/md_selection.h"
#include "core/md_shape.h"
#include "core/ref_count.h"

namespace MDArray {

// The elements of an array with their shape, the last index varying fastest. Born with
// count 0 and always held through SmartPtr<Data<T>>; its destructor destroys every
// element. T must be default-constructible, copyable and assignable.
//
// Invariant: size is the product of the extents (0 for an empty shape) and elements holds
// size elements. A Data with an empty shape has no element.
template <class T>
class Data : public RefCount {
public:
  Data() : size(0) {}
  // An independent copy of any array, a view included: same shape, and every element
  // copied (handles are copied, so counted objects are shared, not duplicated).
  explicit Data(const ArrayAny<T>& source);

  // Gives the storage a new shape in place, keeping every element at its flat position:
  // the element vector is cut from the end or extended with default values. An empty
  // shape leaves no element.
  void resize(const std::vector<long>& newShape);

  // The element at flat position i; "access violation, out of bounds" past the end.
  T& operator[](unsigned i) { return at(i); }
  const T& operator[](unsigned i) const { return at(i); }

  // The element at an index vector in base coordinates; "number of indexes does not
  // match" for an index vector of another length, "access violation, out of bounds" for
  // an index outside its extent.
  T& operator()(const std::vector<long>& index) { return at(flatPosition(shape, index)); }
  const T& operator()(const std::vector<long>& index) const {
    return at(flatPosition(shape, index));
  }

  // Fills this freshly made Data with the elements of source that the ranges select
  // (see ArrayAny::operator()); extents of 1 remain. On failure this Data is to be
  // discarded.
  void select(const ArrayAny<T>& source, const std::vector<Range>& ranges);

  // Appends other along the last dimension, in place: each row of the leading indexes
  // holds this array's elements followed by the other's. "cannot concatenates
  // incompatible arrays" when the numbers of dimensions or the leading extents differ,
  // or when there is no dimension; then nothing changes.
  void concatenate(const ArrayAny<T>& other);

  // Reverses the order of the axes in place; the element at (i0, ..., in-1) moves to
  // (in-1, ..., i0).
  void transpose();

  // Broadcasts in place to newShape by trailing dimensions: a single element fills every
  // position, otherwise the elements repeat along the added leading dimensions. "too few
  // indexes" when newShape has fewer dimensions, "trying to expand to an incompatible
  // shape" when compatibleShapes fails; then nothing changes.
  void expand(const std::vector<long>& newShape);

  std::vector<long> shape;
  long size;
  std::vector<T> elements;

private:
  T& at(long position) {
    return const_cast<T&>(static_cast<const Data*>(this)->at(position));
  }
  const T& at(long position) const {
    if (position < 0 || static_cast<size_t>(position) >= elements.size()) {
      throw Error("access violation, out of bounds");
    }
    return elements[static_cast<size_t>(position)];
  }
};

template <class T>
Data<T>::Data(const ArrayAny<T>& source) : shape(source.shape()), size(shapeSize(shape)) {
  elements.resize(static_cast<size_t>(size));
  std::vector<long> index(shape.size(), getBase());
  for (T& element : elements) {
    element = source.element(index);
    nextRowMajor(index, shape, getBase());
  }
}

template <class T>
void Data<T>::resize(const std::vector<long>& newShape) {
  shape = newShape;
  size = shapeSize(shape);
  elements.resize(static_cast<size_t>(size));
}

template <class T>
void Data<T>::select(const ArrayAny<T>& source, const std::vector<Range>& ranges) {
  const std::vector<Range> resolved = resolveRanges(ranges, source.shape(), Selection::SubArray);
  shape = selectionShape(resolved);
  size = shape.empty() ? 1 : shapeSize(shape);
  if (shape.empty()) shape.push_back(1);
  elements.assign(static_cast<size_t>(size), T());
  if (size == 0) return;
  Combinations combination(resolved);
  for (T& element : elements) {
    element = source.element(combination.index());
    combination.next();
  }
}

template <class T>
void Data<T>::concatenate(const ArrayAny<T>& other) {
  const std::vector<long>& otherShape = other.shape();
  if (shape.empty() || otherShape.size() != shape.size() ||
      !std::equal(shape.begin(), shape.end() - 1, otherShape.begin())) {
    throw Error("cannot concatenates incompatible arrays");
  }
  const long base = getBase();
  const long own = shape.back();
  const long added = otherShape.back();
  const std::vector<long> leading(shape.begin(), shape.end() - 1);
  const long rows = leading.empty() ? 1 : shapeSize(leading);
  std::vector<long> newShape(shape);
  newShape.back() = own + added;

  std::vector<T> joined;
  joined.reserve(static_cast<size_t>(shapeSize(newShape)));
  std::vector<long> row(leading.size(), base);
  std::vector<long> otherIndex(shape.size(), base);
  for (long r = 0; r < rows; ++r) {
    for (long j = 0; j < own; ++j) joined.push_back(at(r * own + j));
    std::copy(row.begin(), row.end(), otherIndex.begin());
    for (long j = 0; j < added; ++j) {
      otherIndex.back() = base + j;
      joined.push_back(other.element(otherIndex));
    }
    nextRowMajor(row, leading, base);
  }
  shape = std::move(newShape);
  size = shapeSize(shape);
  elements.swap(joined);
}

template <class T>
void Data<T>::transpose() {
  if (shape.size() < 2) return;
  const long base = getBase();
  const std::vector<long> reversed(shape.rbegin(), shape.rend());
  std::vector<T> moved(elements.size());
  std::vector<long> index(shape.size(), base);
  for (const T& element : elements) {
    const std::vector<long> target(index.rbegin(), index.rend());
    moved[static_cast<size_t>(flatPosition(reversed, target))] = element;
    nextRowMajor(index, shape, base);
  }
  shape = reversed;
  elements.swap(moved);
}

template <class T>
void Data<T>::expand(const std::vector<long>& newShape) {
  if (shape.size() > newShape.size()) throw Error("too few indexes");
  if (!compatibleShapes(shape, newShape)) throw Error("trying to expand to an incompatible shape");
  const long newSize = shapeSize(newShape);
  std::vector<T> expanded;
  if (size == 1) {
    expanded.assign(static_cast<size_t>(newSize), at(0));
  } else {
    const long base = getBase();
    const size_t lead = newShape.size() - shape.size();
    expanded.reserve(static_cast<size_t>(newSize));
    std::vector<long> index(newShape.size(), base);
    std::vector<long> trailing(shape.size());
    for (long j = 0; j < newSize; ++j) {
      std::copy(index.begin() + static_cast<std::ptrdiff_t>(lead), index.end(), trailing.begin());
      expanded.push_back((*this)(trailing));
      nextRowMajor(index, newShape, base);
    }
  }
  shape = newShape;
  size = newSize;
  elements.swap(expanded);
}

}  // namespace MDArray

#endif
