// The ring buffer of recorded values kept for one element of a recorded variable.
#ifndef TASKS_BUFFER_H
#define TASKS_BUFFER_H

#include <climits>
#include <vector>

// A value type: copying copies the values and every counter and flag. A new buffer (also
// every element that an array of buffers creates as it grows) holds no values, its
// counters are 0, it has not wrapped and it is dirty.
struct Buffer {
  Buffer() : capacity(0), overwriteCount(0), index(0), wrapped(false), dirty(true) {}

  // Forgets the stored samples; the slots and the capacity stay.
  void reset() {
    index = 0;
    overwriteCount = 0;
    wrapped = false;
  }
  // Gives the buffer n slots (new slots 0.0, extra ones dropped) and forgets its samples.
  void resize(unsigned n) {
    capacity = n;
    values.resize(n, 0.0);
    reset();
  }
  // Gives a buffer that has not wrapped n slots (n at least its count), keeping its samples;
  // a wrapped buffer is left as it is.
  void grow(unsigned n) {
    if (wrapped || n < index) return;
    capacity = n;
    values.resize(n, 0.0);
  }
  // Stores v in the next slot, starting over at slot 0 when the buffer is full. A buffer
  // of capacity 0 stores nothing.
  void store(double v) {
    if (capacity == 0 || values.size() < capacity) return;
    unsigned slot;
    if (index < capacity) {
      slot = index++;
    } else {
      index = 1;
      wrapped = true;
      slot = 0;
    }
    values[slot] = v;
    if (wrapped) {
      // overwriteCount only matters modulo capacity: keep it from overflowing.
      if (overwriteCount == INT_MAX) overwriteCount = static_cast<int>(static_cast<unsigned>(overwriteCount) % capacity);
      ++overwriteCount;
    }
  }
  // Number of samples held.
  unsigned count() const { return wrapped ? capacity : index; }
  // Sample k (0 <= k < count()), the oldest first; sample(count() - 1) is the newest.
  double sample(unsigned k) const {
    if (!wrapped) return values[k];
    return values[(k + static_cast<unsigned>(overwriteCount)) % capacity];
  }

  std::vector<double> values;  // the slots
  unsigned capacity;           // number of slots
  int overwriteCount;          // stores made since the buffer first wrapped
  unsigned index;              // next slot to write
  bool wrapped;                // the buffer has wrapped at least once
  bool dirty;
};

#endif
