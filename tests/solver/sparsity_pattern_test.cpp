// Compressed-row sparsity patterns: sizes, coordinates, element binding and the row check.
#include "solver/sparsity_pattern.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/smart_ptr.h"

namespace {

using KUTA::SparsityPattern;

// Stored 2 x 3: row 0 holds columns 0 and 2, row 1 holds column 1.
SmartPtr<SparsityPattern> twoByThree(bool transposed) {
  // With transposed set, the same arrays describe a logical 3 x 2 matrix whose stored rows are its
  // columns, so the stored entry (0, 2) becomes logical (2, 0).
  return new SparsityPattern(2, 3, {0, 2, 3}, {0, 2, 1}, transposed);
}

// getCoordinates reports logical positions, so for the transposed pattern the stored column
// indices come back as rows and the stored row indices as columns.
TEST(SparsityPattern, SizesAndCoordinatesHonourTheTransposedFlag) {
  SmartPtr<SparsityPattern> plain = twoByThree(false);
  EXPECT_EQ(plain->rows(), 2);
  EXPECT_EQ(plain->cols(), 3);
  EXPECT_EQ(plain->nonZeros(), 3);
  EXPECT_FALSE(plain->isTransposed());
  std::vector<int> r(3), c(3);
  plain->getCoordinates(r.data(), c.data());
  EXPECT_EQ(r, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(c, (std::vector<int>{0, 2, 1}));

  SmartPtr<SparsityPattern> transposed = twoByThree(true);
  EXPECT_EQ(transposed->rows(), 3);
  EXPECT_EQ(transposed->cols(), 2);
  EXPECT_TRUE(transposed->isTransposed());
  transposed->getCoordinates(r.data(), c.data());
  EXPECT_EQ(r, (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(c, (std::vector<int>{0, 0, 1}));
}

// A pattern built from its sizes alone has no row starts and fails the row check; the builder
// fills both arrays through the references returned by getRowStarts and getColumns, and nonZeros
// then follows the column list, 2 here.
TEST(SparsityPattern, EmptyPatternIsFilledByItsBuilder) {
  SmartPtr<SparsityPattern> p = new SparsityPattern(2, 2);
  EXPECT_EQ(p->nonZeros(), 0);
  EXPECT_TRUE(p->getRowStarts().empty());
  EXPECT_FALSE(p->isWellFormed());
  p->getRowStarts() = {0, 1, 2};
  p->getColumns() = {1, 0};
  EXPECT_TRUE(p->isWellFormed());
  EXPECT_EQ(p->nonZeros(), 2);
}

TEST(SparsityPattern, BindElementsPointsEachEntryAtItsValue) {
  std::vector<double> values(6, 0.0);
  std::vector<double*> ptrs;
  SmartPtr<SparsityPattern> plain = twoByThree(false);
  // With true, the pointers follow the stored entry order, so entry k points at values[k].
  plain->bindElements(ptrs, values.data(), true);
  ASSERT_EQ(ptrs.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(ptrs[k], values.data() + k);

  // Dense: row-major slot of the logical row and column.
  plain->bindElements(ptrs, values.data(), false);
  EXPECT_EQ(ptrs[0], values.data() + 0);  // (0, 0)
  EXPECT_EQ(ptrs[1], values.data() + 2);  // (0, 2)
  EXPECT_EQ(ptrs[2], values.data() + 4);  // (1, 1)
  // Transposed: logical 3 x 2, entries (0, 0), (2, 0), (1, 1).
  twoByThree(true)->bindElements(ptrs, values.data(), false);
  // The logical width is 2 here, so (2, 0) lands at 2 * 2 + 0 = 4 and (1, 1) at 1 * 2 + 1 = 3.
  EXPECT_EQ(ptrs[0], values.data() + 0);
  EXPECT_EQ(ptrs[1], values.data() + 4);
  EXPECT_EQ(ptrs[2], values.data() + 3);
}

TEST(SparsityPattern, RowCheckFindsUnsortedRepeatedAndOutOfRangeColumns) {
  struct Case {
    const char* name;
    std::vector<int> starts;
    std::vector<int> columns;
    bool ok;
  };
  // A well-formed 2 x 3 pattern needs three nondecreasing row starts whose last equals the column
  // count, and columns strictly increasing within each row and inside 0 .. 2; so {0, 1, 2} fails
  // against three columns, and 3 is out of range.
  const Case cases[] = {
      {"sorted", {0, 2, 3}, {0, 2, 1}, true},
      {"empty rows", {0, 0, 0}, {}, true},
      {"unsorted row", {0, 2, 3}, {2, 0, 1}, false},
      {"repeated column", {0, 2, 3}, {1, 1, 1}, false},
      {"column out of range", {0, 2, 3}, {0, 3, 1}, false},
      {"negative column", {0, 2, 3}, {-1, 0, 1}, false},
      {"too few row starts", {0, 3}, {0, 1, 2}, false},
      {"last start is not the entry count", {0, 1, 2}, {0, 1, 2}, false},
      {"decreasing starts", {0, 2, 1}, {0}, false},
  };
  for (const Case& c : cases) {
    SparsityPattern p(2, 3, c.starts, c.columns);
    EXPECT_EQ(p.isWellFormed(), c.ok) << c.name;
  }
}

}  // namespace
