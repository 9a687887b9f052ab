// Relative and absolute positions of one array dimension and their printer.
#include "core/md_index.h"

#include "core/md_base.h"

namespace MDArray {

Index begin() { return Index(Index::Relative, 0, getBase()); }

Index end() { return Index(Index::Relative, 1, getBase()); }

std::ostream& operator<<(std::ostream& os, const Index& index) {
  if (index.kind == Index::Absolute) return os << index.value;
  if (index.kind != Index::Relative) return os;
  os << (index.fromEnd != 0 ? "end" : "begin");
  const long base = getBase();
  if (index.value > base) {
    os << " + " << index.value - base;
  } else if (index.value < base) {
    os << " - " << base - index.value;
  }
  return os;
}

}  // namespace MDArray
