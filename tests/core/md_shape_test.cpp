// Shape rules: compatibility, squeezing, flat positions and the row-major walk.
#include <gtest/gtest.h>

#include <vector>

#include "core/md_shape.h"
#include "md_test_support.h"

namespace {

using Shape = std::vector<long>;

// Each pair is checked in both orders, so compatibility must be symmetric. An empty shape never
// matches. {2, 3} matches {3} by its trailing extent but not {2, 4}. {1} matches {5, 6}, yet {1,
// 1} does not match {7}.
TEST(MdShape, Compatibility) {
  struct Case {
    Shape a, b;
    bool compatible;
  };
  const Case cases[] = {
      {{}, {}, false},     {{}, {1}, false},       {{1}, {5, 6}, true},  {{4, 1}, {1}, true},
      {{2, 3}, {3}, true}, {{3}, {2, 3}, true},    {{3, 2}, {2, 3}, false},
      {{1, 3}, {2, 3}, false}, {{2, 3}, {2, 3}, true}, {{3}, {2, 4}, false}, {{1, 1}, {7}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MDArray::compatibleShapes(c.a, c.b), c.compatible)
        << c.a.size() << " dims against " << c.b.size();
    EXPECT_EQ(MDArray::compatibleShapes(c.b, c.a), c.compatible) << "swapped";
  }
}

// An empty shape has size 0, not 1. Squeezing drops extents of 1 but keeps a single 1 when nothing
// else is left, and an extent of 0 survives.
TEST(MdShape, SizeAndSqueeze) {
  EXPECT_EQ(MDArray::shapeSize({}), 0);
  EXPECT_EQ(MDArray::shapeSize({2, 0, 3}), 0);
  EXPECT_EQ(MDArray::shapeSize({2, 3, 4}), 24);
  EXPECT_EQ(MDArray::squeezeShape({1, 4, 1, 2}), (Shape{4, 2}));
  EXPECT_EQ(MDArray::squeezeShape({1, 1}), (Shape{1}));
  EXPECT_EQ(MDArray::squeezeShape({}), (Shape{1}));
  EXPECT_EQ(MDArray::squeezeShape({0, 1}), (Shape{0}));
}

// Starting at {1, 1} under base 1, the walk steps the last dimension fastest, so positions run 0
// to 5. After six steps it wraps back to the start. {2, 1} gives (2-1)*3 + (1-1) = 3.
TEST(MdShape, FlatPositionsAreRowMajorInBaseCoordinates) {
  mdtest::ScopedBase scoped(1);
  const Shape shape{2, 3};
  std::vector<long> index{1, 1};
  for (long expected = 0; expected < 6; ++expected) {
    EXPECT_EQ(MDArray::flatPosition(shape, index), expected);
    MDArray::nextRowMajor(index, shape, 1);
  }
  EXPECT_EQ(index, (std::vector<long>{1, 1}));  // wrapped round
  EXPECT_EQ(MDArray::flatPosition(shape, {2, 1}), 3);
}

}  // namespace
