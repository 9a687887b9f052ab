// The counted multidimensional array: a shared handle on its storage.
#ifndef CORE_MD_ARRAY_H
#define CORE_MD_ARRAY_H

#include <vector>

#include "core/md_array_any.h"
#include "core/md_data.h"
#include "core/smart_ptr.h"

namespace MDArray {

template <class T>
class ArrayRef;

// A handle on one Data: copies share the storage and see each other's element writes and
// resizes. A default-constructed array has no data: its size is 0, its shape() and every
// element access throw Error (below). The only deep copy is a new Data built from an
// array: Array<T>(new Data<T>(source)).
template <class T>
class Array : public ArrayAny<T> {
public:
  using ArrayAny<T>::operator();

  Array() = default;
  // New storage of that shape (size the product of the extents, 0 for an empty shape)
  // with default-valued elements.
  explicit Array(const std::vector<long>& shape) : data(new Data<T>) { data->resize(shape); }
  // A handle on existing storage (null for an array without data).
  explicit Array(const SmartPtr<Data<T>>& storage) : data(storage) {}

  // Reshapes the shared storage in place (see Data::resize), or makes new storage when
  // there is none.
  void resize(const std::vector<long>& shape) {
    if (!data) data = new Data<T>;
    data->resize(shape);
  }

  // A view of this array broadcast to newShape (see Data::expand); the array itself does
  // not change. "trying to expand a null array" without data or elements. Defined with
  // the views in core/md_array_ref.h.
  ArrayRef<T> expand(const std::vector<long>& newShape) const;

  // Writable elements by flat position and by index vector in base coordinates. Without
  // data: "access violation, out of bounds".
  T& operator[](unsigned i) const { return storage()[i]; }
  T& operator()(const std::vector<long>& index) const { return storage()(index); }

  T element(unsigned i) const override { return storage()[i]; }
  T element(const std::vector<long>& index) const override { return storage()(index); }
  long size() const override { return data ? data->size : 0; }
  // "access violation, required shape of null array" without data.
  const std::vector<long>& shape() const override {
    if (!data) throw Error("access violation, required shape of null array");
    return data->shape;
  }

  const SmartPtr<Data<T>>& getData() const { return data; }

private:
  Data<T>& storage() const {
    if (!data) throw Error("access violation, out of bounds");
    return *data;
  }

  SmartPtr<Data<T>> data;
};

template <class T>
Array<T> ArrayAny<T>::operator()(const std::vector<Range>& ranges) const {
  SmartPtr<Data<T>> part(new Data<T>);
  part->select(*this, ranges);
  part->shape = squeezeShape(part->shape);
  return Array<T>(part);
}

template <class T>
Array<T> ArrayAny<T>::operator()(const Range& r0, const Range& r1, const Range& r2,
                                 const Range& r3, const Range& r4, const Range& r5) const {
  std::vector<Range> ranges;
  for (const Range* range : {&r0, &r1, &r2, &r3, &r4, &r5}) {
    if (!range->isEmpty()) ranges.push_back(*range);
  }
  return (*this)(ranges);
}

}  // namespace MDArray

#endif
