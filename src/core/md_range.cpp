// Index ranges of one array dimension: construction, resolution and printing.
#include "core/md_range.h"

namespace MDArray {

Range::Range(const Index& at) : first(at), last(at), step(1), state(Empty) {
  if (at.kind == Index::Absolute) {
    push_back(at.value);
    state = List;
  } else if (at.kind == Index::Relative) {
    state = Interval;
  }
}

Range::Range(const std::vector<long>& positions)
    : std::vector<long>(positions), step(1), state(positions.empty() ? Empty : List) {}

void Range::resolve(long extent) {
  if (state != Interval) return;
  for (Index* at : {&first, &last}) {
    // A value counted from the end holds base plus offset, so adding extent - 1 anchors it at the
    // last position: with base 1 and extent 5, end() goes from 1 to 5. Absolute indexes are not
    // changed.
    if (at->kind != Index::Absolute && at->fromEnd == 1) at->value += extent - 1;
  }
  // Leaving state Interval here also stops a later resolve from anchoring the same ends twice.
  state = Empty;
  clear();
  if (step == 0) return;
  const long distance = last.value - first.value;
  if ((step > 0 && distance < 0) || (step < 0 && distance > 0)) return;
  if (distance % step != 0) return;
  // With first 1, last 5 and step 2, the distance is 4 and the count 3, giving the list {1, 3, 5};
  // step 3 leaves the range empty because 4 % 3 is not 0.
  const long count = distance / step + 1;
  reserve(static_cast<size_t>(count));
  for (long k = 0; k < count; ++k) push_back(first.value + k * step);
  state = List;
}

Range all() {
  Range whole;
  whole.first = begin();
  whole.last = end();
  whole.state = Range::Interval;
  return whole;
}

std::ostream& operator<<(std::ostream& os, const Range& range) {
  if (range.state == Range::Empty) return os << "[ ]";
  if (range.state == Range::Interval) {
    os << "[ " << range.first;
    if (range.step != 1) os << " : " << range.step;
    return os << " : " << range.last << " ]";
  }
  os << "[ ";
  for (long position : range) os << position << " ";
  return os << "]";
}

}  // namespace MDArray
