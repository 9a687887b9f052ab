// The positions selected in one array dimension: an interval with a step, or a list.
#ifndef CORE_MD_RANGE_H
#define CORE_MD_RANGE_H

#include <ostream>
#include <vector>

#include "core/md_index.h"

namespace MDArray {

// The base vector is the list of positions in base coordinates, meaningful in state
// List only; first, last and step describe an interval and are meaningful in state
// Interval only. Selections and views resolve their own copies of the ranges against
// the extents of the array, turning each interval into a list or into an empty range.
class Range : public std::vector<long> {
public:
  enum State { Empty = 0, Interval = 1, List = 2 };

  // An empty range.
  Range() : step(1), state(Empty) {}
  // The one position at: an absolute index gives the list {at.value}, a relative index
  // the one-position interval from at to at, and an index of kind 0 an empty range.
  explicit Range(const Index& at);
  // The positions in the order given (repeats kept); empty when the list is.
  explicit Range(const std::vector<long>& positions);

  bool isEmpty() const { return state == Empty; }

  // Resolves an interval against a dimension of the given extent: relative indexes
  // counted from the last element are anchored at it, and the range becomes the list
  // first, first + step, ..., last, or empty when the step is 0, runs away from last,
  // or does not divide the distance between the ends. Lists and empty ranges are left
  // as they are. Positions are not compared with the extent.
  void resolve(long extent);

  Index first;
  Index last;
  long step;
  int state;
};

// The whole dimension: begin() to end() with step 1, made with the current base.
Range all();

// "[ ]" when empty; "[ first : last ]" or "[ first : step : last ]" for an interval;
// "[ p1 p2 ... ]" for a list. Writes no line end.
std::ostream& operator<<(std::ostream& os, const Range& range);

}  // namespace MDArray

#endif
