// Views: arrays whose elements are the elements of another array, addressed in place.
#ifndef CORE_MD_ARRAY_REF_H
#define CORE_MD_ARRAY_REF_H

#include <functional>
#include <vector>

#include "core/md_array.h"
#include "core/md_data.h"
#include "core/md_selection.h"
#include "core/smart_ptr.h"

namespace MDArray {

// A view holds the addresses of selected elements of another array's storage (several
// positions may address the same element); reading and writing through it reach that
// array's elements. The view also holds a count on that storage, so the elements outlive
// every view of them even when the array itself is gone. An address that no longer lies
// inside the storage's elements (after the storage was resized, concatenated, transposed
// or expanded) raises "access violation, out of bounds" instead of being followed.
template <class T>
class ArrayRef : public ArrayAny<T> {
public:
  ArrayRef() = default;

  // The view of the elements of source that the ranges select, one range per dimension
  // from the first, missing trailing ranges taking whole dimensions; extents of 1 are
  // dropped from the view's shape ({1} when none is left). Throws Error "cannot expand
  // empty array" for a source without elements, "too many indexes", "invalid index
  // received" for a range that is or resolves empty, and "access violation, out of
  // bounds" for a listed position outside its extent.
  ArrayRef(Array<T>& source, const std::vector<Range>& ranges);

  // The element that view position i addresses; "access violation, out of bounds"
  // without data or past the end.
  T& operator[](unsigned i) const { return target(addresses()[i]); }

  T element(unsigned i) const override { return target(addresses()[i]); }
  T element(const std::vector<long>& index) const override {
    return target(addresses()(index));
  }
  long size() const override { return data ? data->size : 0; }
  // "access violation, required shape of null array" without data.
  const std::vector<long>& shape() const override {
    if (!data) throw Error("access violation, required shape of null array");
    return data->shape;
  }

private:
  friend class Array<T>;

  ArrayRef(const SmartPtr<Data<T*>>& addresses, const SmartPtr<Data<T>>& storage)
      : data(addresses), source(storage) {}

  Data<T*>& addresses() const {
    if (!data) throw Error("access violation, out of bounds");
    return *data;
  }

  T& target(T* address) const {
    const std::less<const T*> before;
    const T* first = source->elements.data();
    if (address == nullptr || before(address, first) ||
        !before(address, first + source->elements.size())) {
      throw Error("access violation, out of bounds");
    }
    return *address;
  }

  SmartPtr<Data<T*>> data;
  SmartPtr<Data<T>> source;
};

template <class T>
ArrayRef<T>::ArrayRef(Array<T>& source, const std::vector<Range>& ranges) {
  if (source.size() == 0) throw Error("cannot expand empty array");
  const SmartPtr<Data<T>> storage = source.getData();
  const std::vector<Range> resolved = resolveRanges(ranges, storage->shape, Selection::View);
  std::vector<long> viewShape = selectionShape(resolved);
  if (viewShape.empty()) viewShape.push_back(1);
  SmartPtr<Data<T*>> view(new Data<T*>);
  view->resize(viewShape);
  view->shape = squeezeShape(view->shape);
  Combinations combination(resolved);
  for (T*& address : view->elements) {
    address = &(*storage)(combination.index());
    combination.next();
  }
  data = view;
  this->source = storage;
}

template <class T>
ArrayRef<T> Array<T>::expand(const std::vector<long>& newShape) const {
  if (size() == 0) throw Error("trying to expand a null array");
  SmartPtr<Data<T*>> addresses(new Data<T*>);
  addresses->resize(data->shape);
  for (size_t i = 0; i < addresses->elements.size(); ++i) {
    addresses->elements[i] = &data->elements[i];
  }
  addresses->expand(newShape);
  return ArrayRef<T>(addresses, data);
}

}  // namespace MDArray

#endif
