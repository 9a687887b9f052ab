// Shapes of multidimensional arrays: sizes, compatibility, positions and row-major walks.
#include "core/md_shape.h"

#include <cstddef>

#include "core/md_base.h"
#include "core/md_error.h"

namespace MDArray {

// Multiplies every extent with no check, so any extent of 0 makes the size 0; {2, 3, 4} gives 24.
long shapeSize(const std::vector<long>& shape) {
  if (shape.empty()) return 0;
  long size = 1;
  for (long extent : shape) size *= extent;
  return size;
}

bool compatibleShapes(const std::vector<long>& a, const std::vector<long>& b) {
  if (a.empty() || b.empty()) return false;
  // {1} is checked before any extents are compared, so {1} fits {2, 3} although its last extent,
  // 1, differs from 3.
  const std::vector<long> single{1};
  if (a == single || b == single) return true;
  auto ia = a.rbegin();
  auto ib = b.rbegin();
  for (; ia != a.rend() && ib != b.rend(); ++ia, ++ib) {
    if (*ia != *ib) return false;
  }
  return true;
}

std::vector<long> squeezeShape(const std::vector<long>& shape) {
  std::vector<long> squeezed;
  for (long extent : shape) {
    if (extent != 1) squeezed.push_back(extent);
  }
  // An input shape that is empty, or whose extents are all 1, both end here as {1}.
  if (squeezed.empty()) squeezed.push_back(1);
  return squeezed;
}

long flatPosition(const std::vector<long>& shape, const std::vector<long>& index) {
  if (index.size() != shape.size()) throw Error("number of indexes does not match");
  if (shape.empty()) throw Error("access violation, out of bounds");
  const long base = getBase();
  long position = 0;
  for (size_t k = 0; k < shape.size(); ++k) {
    // The index is checked against the base before the base is taken off; with base 1 and extent
    // 3, only 1, 2 and 3 pass.
    if (index[k] < base || index[k] - base >= shape[k]) {
      throw Error("access violation, out of bounds");
    }
    // Horner's scheme: shape {2, 3}, base 0, index {1, 2} gives 0·2 + 1 = 1, then 1·3 + 2 = 5.
    position = position * shape[k] + (index[k] - base);
  }
  return position;
}

void nextRowMajor(std::vector<long>& index, const std::vector<long>& shape, long base) {
  // Counting down with k-- > 0 keeps the unsigned counter from wrapping, and an empty shape leaves
  // the index untouched.
  for (size_t k = shape.size(); k-- > 0;) {
    // A carry resets this index to the base and moves on to the dimension before it: shape {2, 3},
    // base 0, {0, 2} becomes {1, 0}.
    if (++index[k] - base < shape[k]) return;
    index[k] = base;
  }
}

}  // namespace MDArray
