// Model lookup through a file, its includes and the built-in types; use links.
#include "language/file.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "language/work_space.h"

namespace {

using KUTA::File;
using KUTA::Model;

// declare creates a model of kind TYPE_MODEL at the given line of the given file and adds it to
// that file's declarations, returning it for comparison.
class FileLookup : public ::testing::Test {
protected:
  Model* declare(File& file, const char* name, int line) {
    Model* m = new Model(name, static_cast<int>(Model::TYPE_MODEL), &file, line);
    file.addDeclaration(m);
    return m;
  }

  KUTA::WorkSpace workspace{"", ""};
};

// The lookup order is built-in types first, then the file's own items, then used files depth-first
// in the order they were added. So Real resolves to the built-in, and Valve is found in deep,
// through first, before the Valve declared in second.
TEST_F(FileLookup, BuiltInsFirstThenItemsThenUsedFilesDepthFirst) {
  File main(&workspace, "main.ktl");
  File first(&workspace, "first.ktl");
  File deep(&workspace, "deep.ktl");
  File second(&workspace, "second.ktl");
  main.addUsing(&first, 1);
  first.addUsing(&deep, 1);
  main.addUsing(&second, 2);

  Model* ownReal = declare(main, "Real", 3);
  Model* real = declare(main, "real", 4);
  Model* inDeep = declare(deep, "Valve", 1);
  declare(second, "Valve", 1);
  Model* inSecond = declare(second, "Pump", 2);
  Model* local = declare(main, "Tank", 5);

  EXPECT_EQ(main.findModel("Real"), workspace.getBuiltInType("Real"));
  EXPECT_NE(main.findModel("Real"), ownReal);
  // Names are case-sensitive: real is the file's own model, not the built-in Real.
  EXPECT_EQ(main.findModel("real"), real);
  EXPECT_EQ(main.findModel("Tank"), local);
  EXPECT_EQ(main.findModel("Valve"), inDeep);
  EXPECT_EQ(main.findModel("Pump"), inSecond);
  EXPECT_EQ(main.findModel("Nothing"), nullptr);
  // A file that includes nothing sees only the built-ins and its own items.
  EXPECT_EQ(second.findModel("Tank"), nullptr);
  EXPECT_EQ(second.findModel("Switcher"), workspace.getBuiltInType("Switcher"));
  EXPECT_EQ(workspace.getBuiltInType("switcher"), nullptr);
  // Only direct uses are counted here: first and second, not deep.
  EXPECT_EQ(main.usesEnd() - main.usesBegin(), 2);
}

// Only a's use of b survives. The use of c is dropped with a warning at the line passed to
// addUsing, because c is already reachable through b. c's use of a is refused as circular and
// recorded as an error on c.
TEST_F(FileLookup, UseLinksWarnOnReachableAndRefuseCycles) {
  File a(&workspace, "a.ktl");
  File b(&workspace, "b.ktl");
  File c(&workspace, "c.ktl");
  a.addUsing(&b, 1);
  b.addUsing(&c, 1);
  a.addUsing(&c, 2);
  c.addUsing(&a, 4);
  c.addUsing(&c, 5);
  EXPECT_TRUE(a.reaches(&c));
  EXPECT_FALSE(c.reaches(&a));
  EXPECT_EQ(a.usesEnd() - a.usesBegin(), 1);
  ASSERT_TRUE(a.hasWarnings());
  EXPECT_STREQ((*a.ExceptionHolder::begin())->getMessage(), "file 'c.ktl' already reachable here");
  EXPECT_EQ((*a.ExceptionHolder::begin())->getLine(), 2);
  ASSERT_TRUE(c.hasErrors());
  EXPECT_STREQ((*c.ExceptionHolder::begin())->getMessage(), "circular reference for file a.ktl");
  // With its uses refused, c finds nothing beyond the built-in types.
  EXPECT_EQ(c.findModel("Anything"), nullptr);

  std::set<File*> users;
  // The set holds every file that reaches c, directly or through b, and c itself.
  c.collectUsers(users);
  EXPECT_EQ(users, (std::set<File*>{&a, &b, &c}));

  // Clearing drops the links on both sides.
  b.clear();
  EXPECT_FALSE(a.reaches(&c));
  EXPECT_EQ(c.usersBegin(), c.usersEnd());
  EXPECT_FALSE(b.hasErrors());
}

// Layers of two files, each file using both files of the next layer: the number of paths
// doubles with every layer, the number of files does not.
TEST_F(FileLookup, LayeredUsesAreWalkedOncePerFile) {
  // There are 128 files but more than 2^60 paths from files[0] down to the last file, so lookup
  // and reachability must visit each file once.
  const int layers = 64;
  std::vector<std::unique_ptr<File>> files;
  for (int i = 0; i < 2 * layers; ++i) files.emplace_back(new File(&workspace, "f" + std::to_string(i) + ".ktl"));
  declare(*files.back(), "Deepest", 1);
  for (int layer = layers - 2; layer >= 0; --layer) {
    for (int side = 0; side < 2; ++side) {
      File& user = *files[2 * layer + side];
      user.addUsing(files[2 * layer + 2].get(), 1);
      user.addUsing(files[2 * layer + 3].get(), 2);
      // No warning is expected, since neither file of the next layer reaches the other, so the
      // second link is never already reachable through the first.
      EXPECT_FALSE(user.hasWarnings() || user.hasErrors());
    }
  }
  File& top = *files[0];
  File elsewhere(&workspace, "elsewhere.ktl");
  EXPECT_TRUE(top.reaches(files.back().get()));
  EXPECT_FALSE(top.reaches(&elsewhere));
  EXPECT_EQ(top.findModel("Deepest"), files.back()->getDeclaration("Deepest"));
  EXPECT_EQ(top.findModel("Missing"), nullptr);
}

// A File is itself a model, named by its path, with kind TYPE_MODEL and no file, line or parent. A
// new file is dirty and has a Pallete attribute until clear, which also drops its declarations.
TEST_F(FileLookup, FileIsAModelEntityWithoutPlace) {
  File f(&workspace, "/models/tank.ktl");
  EXPECT_EQ(f.getName(), "/models/tank.ktl");
  EXPECT_EQ(f.getKind(), Model::TYPE_MODEL);
  EXPECT_EQ(f.getFile(), nullptr);
  EXPECT_EQ(f.getLine(), 0);
  EXPECT_EQ(f.getParent(), nullptr);
  EXPECT_TRUE(f.isDirty());
  EXPECT_FALSE(f.isBeingRead());
  EXPECT_NE(f.getAttribute("Pallete"), nullptr);
  declare(f, "Tank", 1);
  f.clear();
  EXPECT_EQ(f.getAttribute("Pallete"), nullptr);
  EXPECT_EQ(f.findModel("Tank"), nullptr);
}

}  // namespace
