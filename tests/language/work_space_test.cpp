// The current workspace, its unit table, index base and built-in types.
#include "language/work_space.h"

#include <gtest/gtest.h>

#include "core/md_base.h"
#include "language/model.h"

namespace {

using KUTA::Model;
using KUTA::WorkSpace;

TEST(WorkSpace, ConstructionMakesCurrentBuildsUnitsAndSetsIndexBase) {
  // This test runs first in its own process: nothing has made a workspace yet.
  EXPECT_EQ(WorkSpace::getCurrent(), nullptr);
  EXPECT_EQ(MDArray::getBase(), 0);
  {
    WorkSpace first("lib", "plugins");
    EXPECT_EQ(WorkSpace::getCurrent(), &first);
    EXPECT_EQ(MDArray::getBase(), 1);
    EXPECT_EQ(first.getUnits().size(), 132u);
    EXPECT_EQ(first.getUnits()[2].getName(), "s");
    EXPECT_STREQ(first.getLibraryPath(), "lib");
    EXPECT_STREQ(first.getPluginPath(), "plugins");
    {
      WorkSpace second("", "");
      EXPECT_EQ(WorkSpace::getCurrent(), &second);
      EXPECT_EQ(first.getUnits().size(), 132u);
      EXPECT_NE(first.getBuiltInType("Real"), second.getBuiltInType("Real"));
    }
    // The destroyed second workspace leaves no current one behind.
    EXPECT_EQ(WorkSpace::getCurrent(), nullptr);
  }
}

TEST(WorkSpace, BuiltInTypesInOrder) {
  WorkSpace workspace("", "");
  struct Case {
    const char* name;
    unsigned flags;
    int attributes;
  } const cases[] = {
      {"Real", 0x80003, 11},   {"Integer", 0x80002, 9}, {"Text", 0x80005, 7},
      {"Boolean", 0x80001, 6}, {"Plugin", 0x20000, 7}, {"Switcher", 0x30005, 8},
  };
  ASSERT_EQ(workspace.getBuiltInTypes().size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const Model* type = workspace.getBuiltInTypes()[i];
    EXPECT_EQ(type->getName(), cases[i].name);
    EXPECT_EQ(type->getFlags(), cases[i].flags) << cases[i].name;
    EXPECT_EQ(type->attributesEnd() - type->attributesBegin(), cases[i].attributes) << cases[i].name;
    EXPECT_EQ(type->getFile(), nullptr);
    EXPECT_EQ(type->getParent(), nullptr);
    EXPECT_EQ(workspace.getBuiltInType(cases[i].name), type);
  }
  EXPECT_EQ(workspace.getBuiltInType("REAL"), nullptr);
  EXPECT_EQ(workspace.getBuiltInType(""), nullptr);
}

}  // namespace
