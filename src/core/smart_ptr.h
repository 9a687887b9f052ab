// Owning handle over a reference-counted engine object.
#ifndef CORE_SMART_PTR_H
#define CORE_SMART_PTR_H

#include "core/ref_count.h"

// SmartPtr<T> owns one unit of the count of the RefCount object it holds (T is RefCount
// or derived from it). Taking an object raises its count; letting go releases it, which
// deletes the object when the count falls to 0 or below. A raw pointer taken out of a
// handle stays valid only while some handle holds the object.
template <class T>
class SmartPtr {
public:
  SmartPtr() : ptr_(nullptr) {}
  SmartPtr(T* p) : ptr_(p) {  // NOLINT: implicit by design, as handles are made from new objects
    if (ptr_) ptr_->raise();
  }
  SmartPtr(const SmartPtr& other) : ptr_(other.ptr_) {
    if (ptr_) ptr_->raise();
  }
  // A handle of a derived class converts to a handle of its base.
  template <class U>
  SmartPtr(const SmartPtr<U>& other) : ptr_(other.get()) {  // NOLINT
    if (ptr_) ptr_->raise();
  }
  virtual ~SmartPtr() {
    if (ptr_) ptr_->release();
  }

  // Raises the new object before releasing the old one, so assigning a handle to itself
  // or assigning the pointer already held leaves the count unchanged.
  SmartPtr& operator=(T* p) {
    T* old = ptr_;
    ptr_ = p;
    if (ptr_) ptr_->raise();
    if (old) old->release();
    return *this;
  }
  SmartPtr& operator=(const SmartPtr& other) { return *this = other.ptr_; }
  template <class U>
  SmartPtr& operator=(const SmartPtr<U>& other) {
    return *this = static_cast<T*>(other.get());
  }

  T* get() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  bool isNull() const { return ptr_ == nullptr; }
  explicit operator bool() const { return ptr_ != nullptr; }

private:
  T* ptr_;
};

template <class T, class U>
bool operator==(const SmartPtr<T>& a, const SmartPtr<U>& b) {
  return a.get() == b.get();
}
template <class T, class U>
bool operator!=(const SmartPtr<T>& a, const SmartPtr<U>& b) {
  return a.get() != b.get();
}

#endif
