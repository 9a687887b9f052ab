// The process-wide index base: its start value and what relative indexes capture of it.
#include <gtest/gtest.h>

#include "core/md_base.h"
#include "core/md_index.h"
#include "core/md_range.h"

namespace {

// Runs first in this executable, before anything sets the base.
TEST(MdBase, StartsAtZeroAndIsCapturedByRelativeIndexesWhenTheyAreMade) {
  EXPECT_EQ(MDArray::getBase(), 0);
  const MDArray::Range madeAtZero = MDArray::all();

  MDArray::setBase(1);  // what the workspace constructor does
  EXPECT_EQ(MDArray::getBase(), 1);
  EXPECT_EQ(MDArray::begin().value, 1);
  EXPECT_EQ(MDArray::end().value, 1);
  EXPECT_EQ(madeAtZero.first.value, 0);

  // Made at base 0 and resolved at base 1, the range still starts at position 0.
  MDArray::Range resolved = madeAtZero;
  resolved.resolve(3);
  EXPECT_EQ(resolved, (std::vector<long>{0, 1, 2}));
  MDArray::setBase(0);
}

}  // namespace
