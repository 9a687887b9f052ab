// The ring buffer of recorded samples.
#include "tasks/buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The expected state after storing 1 .. feed into a buffer of the given capacity: the raw slots,
// the next write index, the wrap flag, how many values were overwritten, and the held samples.
struct Case {
  unsigned capacity;
  int feed;  // stores 1 .. feed
  std::vector<double> slots;
  unsigned index;
  bool wrapped;
  int overwriteCount;
  std::vector<double> samples;  // oldest first
};

TEST(Buffer, StoreWrapAndSamplesOldestFirst) {
  // For capacity 3 fed 5: 1, 2, 3 fill the slots, then 4 and 5 overwrite slots 0 and 1, giving {4,
  // 5, 3}, index 2 and two overwrites; the oldest slot is 2, so the samples read 3, 4, 5. After
  // exactly three stores the index stays at 3 and the wrap flag is still false.
  const Case cases[] = {
      {3, 5, {4, 5, 3}, 2, true, 2, {3, 4, 5}},
      {3, 3, {1, 2, 3}, 3, false, 0, {1, 2, 3}},
      {3, 6, {4, 5, 6}, 3, true, 3, {4, 5, 6}},
      {1, 1, {1}, 1, false, 0, {1}},
      {1, 4, {4}, 1, true, 3, {4}},
      {0, 3, {}, 0, false, 0, {}},
  };
  for (const Case& c : cases) {
    Buffer b;
    b.resize(c.capacity);
    for (int v = 1; v <= c.feed; ++v) b.store(v);
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " fed " << c.feed);
    EXPECT_EQ(b.values, c.slots);
    EXPECT_EQ(b.index, c.index);
    EXPECT_EQ(b.wrapped, c.wrapped);
    EXPECT_EQ(b.overwriteCount, c.overwriteCount);
    ASSERT_EQ(b.count(), c.samples.size());
    for (unsigned k = 0; k < b.count(); ++k) EXPECT_EQ(b.sample(k), c.samples[k]);
  }
}

TEST(Buffer, ResizeKeepsOldSlotsAndForgetsTheSamples) {
  Buffer b;
  b.resize(2);
  b.store(7);
  b.store(8);
  b.store(9);
  // Growing keeps the slot contents and pads with zero, yet the buffer then counts no samples.
  b.resize(3);
  EXPECT_EQ(b.values, (std::vector<double>{9, 8, 0}));
  EXPECT_EQ(b.count(), 0u);
  EXPECT_FALSE(b.wrapped);
  EXPECT_EQ(b.overwriteCount, 0);
  b.store(1);
  b.reset();
  EXPECT_EQ(b.count(), 0u);
  EXPECT_EQ(b.capacity, 3u);
}

TEST(Buffer, LongRunsKeepTheNewestSamples) {
  Buffer b;
  b.resize(3);
  // Near the int limit, further stores must not drive the counter negative.
  b.overwriteCount = 2147483646;  // as after a very long run
  b.index = 3;
  b.wrapped = true;
  for (int v = 1; v <= 7; ++v) b.store(v);
  EXPECT_GE(b.overwriteCount, 0);
  EXPECT_EQ(b.sample(0), 5);
  EXPECT_EQ(b.sample(1), 6);
  EXPECT_EQ(b.sample(2), 7);
}

}  // namespace
