// The trace printer's levels and the version text.
#include "language/trace.h"

#include <gtest/gtest.h>

#include "platform/fox_core.h"

namespace {

TEST(Trace, WritesOnlyAtOrBelowTheTraceLevel) {
  // Every expectation below depends on a starting level of 0, so the test stops here if it is not.
  ASSERT_EQ(FX::fxTraceLevel, 0u);
  testing::internal::CaptureStdout();
  KUTA::trace(4, "WorkSpace::getFile %s.\n", "tank");
  KUTA::trace(5, "Reading Model %s.\n", "Tank");
  KUTA::trace(0, "always %d", 0);
  // At level 0 only the call at level 0 prints.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "always 0");
  EXPECT_TRUE(KUTA::traceEnabled(0));
  for (unsigned level = 1; level < 10; ++level) EXPECT_FALSE(KUTA::traceEnabled(level)) << level;

  FX::fxTraceLevel = 4;
  testing::internal::CaptureStdout();
  KUTA::trace(4, "File::refresh %s force %d.\n", "a.ktl", 1);
  KUTA::trace(5, "Reading Model %s.\n", "Tank");
  // The text is passed as a %s argument, so its '%' is printed as it is.
  KUTA::trace(3, "%s", "100% sure");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File::refresh a.ktl force 1.\n100% sure");
  EXPECT_TRUE(KUTA::traceEnabled(4));
  EXPECT_FALSE(KUTA::traceEnabled(5));
  // The level is restored so later tests in the process see 0.
  FX::fxTraceLevel = 0;
}

TEST(Version, NumbersAndText) {
  EXPECT_EQ(KUTA::versionMajor(), 0);
  EXPECT_EQ(KUTA::versionMinor(), 9);
  EXPECT_EQ(KUTA::versionRelease(), 60);
  EXPECT_STREQ(KUTA::versionText(), "alpha version 0.9.60");
}

}  // namespace
