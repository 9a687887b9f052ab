// Intrusive reference count shared by every counted object of the engine.
#ifndef CORE_REF_COUNT_H
#define CORE_REF_COUNT_H

#include <cstdint>

// Base of every reference-counted engine object. An object is born with count 0;
// the first SmartPtr that takes it raises the count to 1, and the release that brings
// the count to 0 or below deletes it through the virtual destructor. Counts are plain
// integers: counted objects are used by one thread at a time.
class RefCount {
public:
  RefCount() : count_(0) {}
  // A copy is a new object: it starts with its own count of 0.
  RefCount(const RefCount&) : count_(0) {}
  RefCount& operator=(const RefCount&) { return *this; }
  virtual ~RefCount() {}

  // count := count + 1. Called by handles as they take the object.
  void raise() { ++count_; }

  // count := count - 1; deletes the object when the new count is 0 or less, so an
  // object never taken by a handle is deleted by a single release.
  void release() {
    if (--count_ <= 0) delete this;
  }

  int32_t getRefCount() const { return count_; }

private:
  int32_t count_;
};

#endif
