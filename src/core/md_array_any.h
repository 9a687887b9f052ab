// The interface shared by arrays and views: elements, shape and sub-arrays.
#ifndef CORE_MD_ARRAY_ANY_H
#define CORE_MD_ARRAY_ANY_H

#include <vector>

#include "core/md_range.h"
#include "core/md_shape.h"

namespace MDArray {

template <class T>
class Array;

// What every kind of array offers: element copies by flat position (row-major, the last
// index fastest) and by index vector in base coordinates, the number of elements and the
// extents. Sub-arrays are taken here once for all kinds, so a view also yields a plain
// Array of its own. The sub-array operators are defined in core/md_array.h; include that
// header to use them.
template <class T>
class ArrayAny {
public:
  // A copy of the elements that the ranges select, one range per dimension from the
  // first; missing trailing ranges take whole dimensions. Extents of 1 are dropped from
  // the result's shape ({1} when none is left); a range that resolves empty gives an
  // extent of 0. Throws Error "too many indexes", "invalid range received" (a range
  // that is empty on arrival) or "access violation, out of bounds" (a listed position
  // outside its extent).
  virtual Array<T> operator()(const std::vector<Range>& ranges) const;
  // The same with up to six ranges; empty ranges are skipped wherever they stand.
  virtual Array<T> operator()(const Range& r0 = Range(), const Range& r1 = Range(),
                              const Range& r2 = Range(), const Range& r3 = Range(),
                              const Range& r4 = Range(), const Range& r5 = Range()) const;
  virtual ~ArrayAny() = default;

  virtual T element(unsigned i) const = 0;
  virtual T element(const std::vector<long>& index) const = 0;
  virtual long size() const = 0;
  virtual const std::vector<long>& shape() const = 0;

  // compatibleShapes of the two shapes.
  bool compatible(const ArrayAny<T>& other) const {
    return compatibleShapes(shape(), other.shape());
  }

protected:
  ArrayAny() = default;
  ArrayAny(const ArrayAny&) = default;
  ArrayAny& operator=(const ArrayAny&) = default;
};

}  // namespace MDArray

#endif
