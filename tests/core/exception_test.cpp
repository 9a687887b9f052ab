// Named items, the diagnostic factories and the diagnostics holder.
#include <gtest/gtest.h>

#include <string>

#include "core/exception.h"
#include "core/named.h"

namespace {

using KUTA::Exception;
using KUTA::ExceptionHolder;

// This address is only stored and compared; nothing here reads through it.
KUTA::File* fakeFile() { return reinterpret_cast<KUTA::File*>(0x1000); }

TEST(Named, BuiltInItemHasNoFileAndLineZero) {
  KUTA::Named n("Real", nullptr, 0);
  EXPECT_EQ(n.getName(), "Real");
  EXPECT_STREQ(n.getNameCStr(), "Real");
  EXPECT_EQ(n.getFile(), nullptr);
  EXPECT_EQ(n.getLine(), 0);
  n.setName("_eq1");
  EXPECT_EQ(n.getName(), "_eq1");
}

TEST(Factories, LevelsFormattingAndPlace) {
  struct Case {
    SmartPtr<Exception> e;
    int level;
    const char* text;
  };
  // Levels are 0 for messages, 1 for warnings and 2 for errors; the text is printf-formatted, so
  // "%.2f" of 2.5 gives "2.50", while text passed as a "%s" argument keeps its percent signs.
  const Case cases[] = {
      {KUTA::makeMessage(nullptr, 0, "plain text"), 0, "plain text"},
      {KUTA::makeWarning(fakeFile(), 7, "'%s' redeclared", "x"), 1, "'x' redeclared"},
      {KUTA::makeError(fakeFile(), 12, "%d of %.2f", 3, 2.5), 2, "3 of 2.50"},
      {KUTA::makeError(nullptr, 0, "%s", "100% of 'a%sb'"), 2, "100% of 'a%sb'"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.e);
    EXPECT_EQ(c.e->getLevel(), c.level);
    EXPECT_STREQ(c.e->getMessage(), c.text);
    // The handle in the case array is the only owner of each new diagnostic.
    EXPECT_EQ(c.e->getRefCount(), 1);
  }
  EXPECT_EQ(cases[1].e->getFile(), fakeFile());
  EXPECT_EQ(cases[1].e->getLine(), 7);
  EXPECT_EQ(cases[0].e->getFile(), nullptr);
  EXPECT_EQ(cases[0].e->getLine(), 0);
}

TEST(Factories, LongMessagesAreNotCut) {
  const std::string name(5000, 'n');
  // The 5000-character name must come back whole inside the formatted text.
  SmartPtr<Exception> e = KUTA::makeError(nullptr, 1, "'%s' could not be resolved", name.c_str());
  EXPECT_EQ(std::string(e->getMessage()), "'" + name + "' could not be resolved");
}

TEST(ExceptionHolder, FlagsFollowLevels) {
  ExceptionHolder h;
  EXPECT_FALSE(h.hasErrors());
  EXPECT_FALSE(h.hasWarnings());
  EXPECT_EQ(h.begin(), h.end());

  // A message sets no flag, a warning sets hasWarnings and an error sets hasErrors; a later
  // message clears neither.
  h.addException(KUTA::makeMessage(nullptr, 0, "m"));
  EXPECT_FALSE(h.hasErrors());
  EXPECT_FALSE(h.hasWarnings());
  h.addException(KUTA::makeWarning(nullptr, 0, "w"));
  EXPECT_FALSE(h.hasErrors());
  EXPECT_TRUE(h.hasWarnings());
  h.addException(KUTA::makeError(nullptr, 0, "e"));
  EXPECT_TRUE(h.hasErrors());
  EXPECT_TRUE(h.hasWarnings());
  h.addException(KUTA::makeMessage(nullptr, 0, "m2"));
  EXPECT_TRUE(h.hasErrors());

  std::string order;
  // Iteration yields the diagnostics in the order they were added.
  for (const auto& e : h) order += e->getMessage();
  EXPECT_EQ(order, "mwem2");
}

TEST(ExceptionHolder, SameHandleTwiceIsStoredTwice) {
  ExceptionHolder h;
  SmartPtr<Exception> e = KUTA::makeError(nullptr, 0, "twice");
  h.addException(e);
  h.addException(e);
  // There are three owners: the local handle and one per stored entry, because duplicates are not
  // merged.
  EXPECT_EQ(e->getRefCount(), 3);
  EXPECT_EQ(std::distance(h.begin(), h.end()), 2);
}

TEST(ExceptionHolder, ClearResetsFlagsAndReleasesDiagnostics) {
  ExceptionHolder h;
  SmartPtr<Exception> kept = KUTA::makeWarning(nullptr, 0, "kept");
  h.addException(kept);
  h.addException(KUTA::makeError(nullptr, 0, "only in the list"));
  EXPECT_EQ(kept->getRefCount(), 2);
  h.clear();
  EXPECT_FALSE(h.hasErrors());
  EXPECT_FALSE(h.hasWarnings());
  EXPECT_EQ(h.begin(), h.end());
  // clear() drops the holder's handles, so the count falls back to the local handle alone, and
  // both flags reset.
  EXPECT_EQ(kept->getRefCount(), 1);
}

}  // namespace
