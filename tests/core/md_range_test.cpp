// Index ranges: construction, resolution against an extent and the printed form.
#include <gtest/gtest.h>

#include <vector>

#include "core/md_range.h"
#include "md_test_support.h"

namespace {

using MDArray::Index;
using MDArray::Range;
using mdtest::printed;
using mdtest::interval;
using mdtest::ScopedBase;
using Positions = std::vector<long>;

// An absolute index becomes a one-position list at once, but a relative index such as end() leaves
// an interval with no positions until resolve supplies an extent; at base 1, end() over extent 6
// resolves to position 6.
TEST(MdRange, ConstructionFromAnIndexOrAList) {
  ScopedBase scoped(1);
  const Range absolute(Index(Index::Absolute, 0, 4));
  EXPECT_EQ(absolute.state, Range::List);
  EXPECT_EQ(absolute, Positions{4});

  Range last{MDArray::end()};
  EXPECT_EQ(last.state, Range::Interval);
  EXPECT_TRUE(last.empty());
  last.resolve(6);
  EXPECT_EQ(last, Positions{6});

  // A default index and an empty list both give an empty range, while a list keeps repeated
  // positions as given.
  EXPECT_TRUE(Range(Index()).isEmpty());
  EXPECT_TRUE(Range(Positions{}).isEmpty());
  const Range repeated(Positions{2, 2});
  EXPECT_EQ(repeated.state, Range::List);
  EXPECT_EQ(repeated, (Positions{2, 2}));

  // all() stays an unresolved interval with step 1 until resolve supplies an extent.
  const Range whole = MDArray::all();
  EXPECT_EQ(whole.state, Range::Interval);
  EXPECT_EQ(whole.step, 1);
  EXPECT_TRUE(whole.empty());
}

TEST(MdRange, ResolvesAgainstAnExtent) {
  struct Case {
    const char* name;
    int base;
    Range range;
    long extent;
    Positions expected;  // empty: the range resolves empty
  };
  ScopedBase outer(1);
  const Index b1 = MDArray::begin();
  const Index e1 = MDArray::end();
  // Under base 1: step 2 from 1 over extent 5 lands on 5 exactly, giving {1, 3, 5}, but over
  // extent 4 the distance 3 is not a multiple of 2, so the range resolves empty. Step 3 over 7
  // covers distance 6, giving {1, 4, 7}, and over 6 the distance 5 gives nothing. Step 0 and a
  // step pointing away from the last index also resolve empty. A list is kept even where its
  // positions lie outside the extent.
  const Case cases[] = {
      {"all", 1, MDArray::all(), 5, {1, 2, 3, 4, 5}},
      {"begin to end step 2", 1, interval(b1, e1, 2), 5, {1, 3, 5}},
      {"end to begin step -1", 1, interval(e1, b1, -1), 5, {5, 4, 3, 2, 1}},
      {"step not dividing the distance", 1, interval(b1, e1, 2), 4, {}},
      {"all over extent 0", 1, MDArray::all(), 0, {}},
      {"all over extent 1", 1, MDArray::all(), 1, {1}},
      {"step 3 over 7", 1, interval(b1, e1, 3), 7, {1, 4, 7}},
      {"step 3 over 6", 1, interval(b1, e1, 3), 6, {}},
      {"step 0", 1, interval(b1, e1, 0), 5, {}},
      {"step running away", 1, interval(e1, b1, 1), 5, {}},
      {"end - 2 to end", 1, interval(Index(1, 1, -1), e1, 1), 5, {3, 4, 5}},
      {"begin + 1 to absolute 4", 1, interval(Index(1, 0, 2), Index(2, 0, 4), 1), 9, {2, 3, 4}},
      {"list outside the extent", 1, Range(Positions{9, 0}), 2, {9, 0}},
      {"all at base 0", 0, interval(Index(1, 0, 0), Index(1, 1, 0), 1), 3, {0, 1, 2}},
      {"end - 2 at base 0", 0, Range(Index(1, 1, -2)), 5, {2}},
  };
  for (const Case& c : cases) {
    ScopedBase scoped(c.base);
    // Each row's range is const, and resolve changes the range in place, so a copy is resolved.
    Range range = c.range;
    range.resolve(c.extent);
    EXPECT_EQ(range.state, c.expected.empty() ? Range::Empty : Range::List) << c.name;
    // Compares the range's positions as a plain vector of longs, so an empty expectation also
    // checks that no positions are left.
    EXPECT_EQ(static_cast<const Positions&>(range), c.expected) << c.name;
  }
}

// Resolving a list twice, or resolving an empty range, leaves it as it was, even when the list
// holds positions beyond the extent.
TEST(MdRange, ResolvingAListOrAnEmptyRangeChangesNothing) {
  ScopedBase scoped(1);
  Range list(Positions{7, 3});
  list.resolve(2);
  list.resolve(2);
  EXPECT_EQ(list, (Positions{7, 3}));
  Range empty;
  empty.resolve(4);
  EXPECT_TRUE(empty.isEmpty());
}

// An unresolved interval prints its ends as begin and end words with offsets. Step 1 is left out,
// while steps 2 and -1 appear between the ends. Lists and resolved ranges print their positions.
TEST(MdRange, PrintsAsGiven) {
  ScopedBase scoped(1);
  const Index b = MDArray::begin();
  const Index e = MDArray::end();
  EXPECT_EQ(printed(Range()), "[ ]");
  EXPECT_EQ(printed(MDArray::all()), "[ begin : end ]");
  EXPECT_EQ(printed(interval(b, e, 2)), "[ begin : 2 : end ]");
  EXPECT_EQ(printed(interval(Index(1, 0, 2), Index(1, 1, -1), -1)), "[ begin + 1 : -1 : end - 2 ]");
  EXPECT_EQ(printed(Range(Positions{1, 3})), "[ 1 3 ]");
  Range resolved = MDArray::all();
  resolved.resolve(3);
  EXPECT_EQ(printed(resolved), "[ 1 2 3 ]");
}

}  // namespace
