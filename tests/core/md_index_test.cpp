// Absolute and relative indexes and their printed form at index bases 0 and 1.
#include <gtest/gtest.h>

#include "core/md_index.h"
#include "md_test_support.h"

namespace {

using MDArray::Index;
using mdtest::printed;
using mdtest::ScopedBase;

// begin() and end() take the base in force at the call, so their value follows it; fromEnd 0 marks
// counting from the front and 1 counting from the back.
TEST(MdIndex, BeginAndEndAreRelativeToTheBaseOfTheCall) {
  for (int base : {0, 1}) {
    ScopedBase scoped(base);
    const Index first = MDArray::begin();
    const Index last = MDArray::end();
    EXPECT_EQ(first.kind, Index::Relative);
    EXPECT_EQ(first.fromEnd, 0);
    EXPECT_EQ(first.value, base);
    EXPECT_EQ(last.kind, Index::Relative);
    EXPECT_EQ(last.fromEnd, 1);
    EXPECT_EQ(last.value, base);
  }
}

TEST(MdIndex, PrintsAsGiven) {
  struct Case {
    int base;
    Index index;
    const char* text;
  };
  // Kind 1 prints relative to the base: from the front the offset is value minus base (base 1,
  // value 3 gives begin + 2), from the end it is base minus value (base 1, value -1 gives end - 2;
  // base 0, value -2 also gives end - 2). Kind 2 prints value bare, and a default index prints
  // nothing.
  const Case cases[] = {
      {1, Index(1, 1, 1), "end"},
      {1, Index(1, 0, 1), "begin"},
      {1, Index(1, 1, -1), "end - 2"},
      {1, Index(1, 0, 3), "begin + 2"},
      {1, Index(1, 0, 4), "begin + 3"},
      {1, Index(2, 0, 7), "7"},
      {1, Index(2, 1, -3), "-3"},
      {1, Index(), ""},
      {0, Index(1, 1, -2), "end - 2"},
      {0, Index(1, 2, 0), "end"},  // any non-zero fromEnd counts from the end
  };
  for (const Case& c : cases) {
    ScopedBase scoped(c.base);
    EXPECT_EQ(printed(c.index), c.text) << "base " << c.base << ", value " << c.index.value;
  }
}

}  // namespace
