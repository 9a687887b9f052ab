// Device paths of variables turned into the way the FREE and RECONCILE sections write them.
#include "estimation/variable_name.h"

#include <gtest/gtest.h>

namespace {

TEST(VariableName, SeparatorsAreDropped) {
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"tank.level.", "tank.level"},  {"tank.T.(2)", "tank.T(2)"}, {"var(3)", "var(3)"},
      {"x.", "x"},                    {"p.(12)", "p(12)"},         {"D(1).F.(2)", "D(1).F(2)"},
      {"D(2).level.", "D(2).level"}, {"", ""},                    {"x'", "x'"},
      {"(3)", "(3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(KUTA::normalizeVariableName(c.text), c.name) << c.text;
}

}  // namespace
