// Shapes of multidimensional arrays: sizes, compatibility, positions and row-major walks.
#ifndef CORE_MD_SHAPE_H
#define CORE_MD_SHAPE_H

#include <vector>

namespace MDArray {

// The number of elements of a shape: the product of its extents, 0 for an empty shape.
long shapeSize(const std::vector<long>& shape);

// Whether one array can stand for the other in an element-wise operation: never with an
// empty shape; always with the shape {1}; otherwise when the extents agree from the last
// dimension backwards as far as the shorter shape reaches. {3} fits {2, 3}; {3, 2} and
// {1, 3} do not fit {2, 3}.
bool compatibleShapes(const std::vector<long>& a, const std::vector<long>& b);

// The shape without its extents of 1; {1} when nothing else is left.
std::vector<long> squeezeShape(const std::vector<long>& shape);

// The row-major flat position (last index fastest) of an index vector in base
// coordinates. Throws Error "number of indexes does not match" for an index vector of
// another length and "access violation, out of bounds" for an index outside its extent
// or for an empty shape, which has no element.
long flatPosition(const std::vector<long>& shape, const std::vector<long>& index);

// The next index vector in row-major order (last index fastest, each from base to
// base + extent - 1); after the last one every index is back at the base.
void nextRowMajor(std::vector<long>& index, const std::vector<long>& shape, long base);

}  // namespace MDArray

#endif
