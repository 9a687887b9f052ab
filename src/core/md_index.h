// One position inside one array dimension, absolute or counted from either end.
#ifndef CORE_MD_INDEX_H
#define CORE_MD_INDEX_H

#include <ostream>

namespace MDArray {

// A plain value. kind 2 (absolute): value is the position itself in base coordinates.
// kind 1 (relative): value is the index base plus a signed offset from the anchor
// element, which is the first element when fromEnd is 0 and the last when it is 1; the
// offset is fixed when the index is made, so the base of that moment is built in.
// kind 0: no position.
struct Index {
  enum Kind { None = 0, Relative = 1, Absolute = 2 };

  Index() : kind(None), fromEnd(0), value(0) {}
  Index(int kind, int fromEnd, long value) : kind(kind), fromEnd(fromEnd), value(value) {}

  int kind;
  int fromEnd;
  long value;
};

// The first and the last element of a dimension, relative to the base of the call.
Index begin();
Index end();

// kind 2: the value; kind 1: "begin" or "end", then " + n" or " - n" for an offset n
// from the current base; kind 0: nothing. Writes no line end.
std::ostream& operator<<(std::ostream& os, const Index& index);

}  // namespace MDArray

#endif
