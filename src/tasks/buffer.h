// The ring buffer of recorded values kept for one element of a recorded variable.
#ifndef TASKS_BUFFER_H
#define TASKS_BUFFER_H

#include <vector>

// A value type: copying copies the values and every counter and flag. A new buffer (also
// every element that an array of buffers creates as it grows) holds no values, its
// counters are 0, it has not wrapped and it is dirty.
struct Buffer {
  Buffer() : capacity(0), overwriteCount(0), index(0), wrapped(false), dirty(true) {}

  std::vector<double> values;  // the slots
  unsigned capacity;           // number of slots
  int overwriteCount;          // stores made since the buffer first wrapped
  unsigned index;              // next slot to write
  bool wrapped;                // the buffer has wrapped at least once
  bool dirty;
};

#endif
