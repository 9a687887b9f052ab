// The odometer over the index vectors of a shape.
#include <gtest/gtest.h>

#include <vector>

#include "core/md_index_iterator.h"
#include "core/md_shape.h"
#include "md_test_support.h"

namespace {

using MDArray::IndexIterator;
using Indexes = std::vector<std::vector<long>>;

// Collects each index vector from the first state up to, but not including, the endOf state.
Indexes walk(const std::vector<long>& shape) {
  Indexes visited;
  for (IndexIterator it(shape), stop = IndexIterator::endOf(shape); it != stop; ++it) {
    visited.push_back(it.index);
  }
  return visited;
}

TEST(MdIndexIterator, WalksFirstIndexFastest) {
  struct Case {
    int base;
    std::vector<long> shape;
    Indexes expected;
  };
  // Indexes count from the current base, with the first index moving fastest; a zero extent gives
  // no vectors, while an empty shape gives one empty vector.
  const Case cases[] = {
      {1, {2, 3}, {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {1, 3}, {2, 3}}},
      {0, {2, 2}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {1, {3}, {{1}, {2}, {3}}},
      {1, {2, 0}, {}},
      {1, {0}, {}},
      {1, {}, {{}}},
  };
  for (const Case& c : cases) {
    mdtest::ScopedBase scoped(c.base);
    EXPECT_EQ(walk(c.shape), c.expected) << "base " << c.base << ", " << c.shape.size() << " dims";
  }
}

// The odometer and the storage order visit the same index vectors, in mirrored order.
TEST(MdIndexIterator, VisitsEveryIndexOfTheRowMajorStorageOnce) {
  mdtest::ScopedBase scoped(1);
  const std::vector<long> shape{2, 3, 4};
  std::vector<int> hits(static_cast<size_t>(MDArray::shapeSize(shape)), 0);
  long steps = 0;
  for (IndexIterator it(shape), stop = IndexIterator::endOf(shape); it != stop; ++it) {
    // position counts the steps taken, starting from 0.
    EXPECT_EQ(it.position, steps++);
    // Each of the 24 row-major positions is reached exactly once.
    ++hits[static_cast<size_t>(MDArray::flatPosition(shape, it.index))];
  }
  EXPECT_EQ(steps, 24);
  EXPECT_EQ(hits, std::vector<int>(24, 1));

  IndexIterator it(shape);
  ++it;
  // One step moves the first index to (2,1,1), whose row-major flat position for shape {2,3,4} is
  // (2-1)·12 = 12.
  EXPECT_EQ(MDArray::flatPosition(shape, it.index), 12);  // (2,1,1): first index moved
}

}  // namespace
