// The current workspace: its unit table, index base and built-in types, the model files it
// loads on the library path, its refresh listeners and its plug-in drivers.
#include "language/work_space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "core/md_base.h"
#include "language/file.h"
#include "language/model.h"
#include "platform/temp_tree.h"
#include "solver/calc_object_driver.h"
#include "solver/solver_drivers.h"

namespace {

using KUTA::File;
using KUTA::Model;
using KUTA::WorkSpace;

const std::string pluginDir = KUTA_TEST_PLUGIN_DIR;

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

namespace {

// Model files on two library directories and the current directory.
class WorkSpaceFiles : public ::testing::Test {
protected:
  void SetUp() override {
    tree.file("a/tank.ktl");
    tree.file("b/tank.ktl");
    tree.file("b/valve.ktl");
    tree.file("b/notes.txt");
    tree.file("b/Case.ktl");
    tree.file("b/case.ktl");
    tree.file("here.ktl");
    library = tree.path("a") + ";" + tree.path("b");
  }

  std::string nameOf(const File* file) const { return file ? file->getName() : "-"; }

  TempTree tree;
  std::string library;
};

TEST_F(WorkSpaceFiles, GetFileResolvesOnTheLibraryPathOnce) {
  ScopedCwd cwd(tree.root());
  WorkSpace workspace(library.c_str(), "");
  File* tank = workspace.getFile("tank", false);
  EXPECT_EQ(nameOf(tank), tree.path("a/tank.ktl"));  // the first directory wins
  EXPECT_EQ(workspace.getFile("tank.ktl", false), tank);
  EXPECT_EQ(workspace.getFile(tree.path("a/tank").c_str(), false), tank);
  EXPECT_EQ(nameOf(workspace.getFile("notes.txt", false)), tree.path("b/notes.txt"));
  EXPECT_EQ(workspace.getFile("notes", false), nullptr);
  EXPECT_EQ(workspace.getFile("here", false), nullptr);  // the current directory is not listed
  EXPECT_EQ(workspace.getFile(nullptr, false), nullptr);
  EXPECT_EQ(workspace.getFiles(), (std::vector<File*>{tank, workspace.findLoadedFile(tree.path("b/notes.txt"))}));

  WorkSpace here(("." + std::string(";") + library).c_str(), "");
  EXPECT_EQ(nameOf(here.getFile("here", false)), tree.path("here.ktl"));
}

TEST_F(WorkSpaceFiles, LoadedFilesAreFoundByExactOrCaseFreeName) {
  WorkSpace workspace(library.c_str(), "");
  File* upper = workspace.getFile("Case", false);
  File* lower = workspace.getFile("case", false);
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  EXPECT_NE(upper, lower);  // two paths, two files
  EXPECT_EQ(workspace.findLoadedFile(tree.path("b/case.ktl")), lower);
  EXPECT_EQ(workspace.findLoadedFile(tree.path("b/CASE.ktl")), nullptr);
  EXPECT_EQ(workspace.findLoadedFileNoCase(tree.path("b/CASE.ktl")), upper);  // the first loaded
  EXPECT_EQ(workspace.findLoadedFileNoCase(tree.path("b/none.ktl")), nullptr);
  EXPECT_FALSE(workspace.isBeingRead(tree.path("b/case.ktl")));
  EXPECT_FALSE(workspace.isBeingRead(tree.path("b/none.ktl")));
}

TEST_F(WorkSpaceFiles, ResolveUsingTakesAFileOrTheModelFilesOfADirectory) {
  tree.file("inc.d/a.ktl");
  tree.file("inc.d/notes.txt");
  tree.file("inc.d/README");
  tree.file("inc.d/.hidden.ktl");
  tree.file("inc.d/sub/deep.ktl");
  tree.file("inc.d/pack.d/inner.ktl");
  tree.file("inc.d/.hdir.d/secret.ktl");
  ASSERT_EQ(symlink(".", tree.path("inc.d/loop.d").c_str()), 0);  // entered once only
  tree.file("inc2.d/README");
  tree.file("inc2.d/README.ktl");
  tree.file("inc2.d/sub/deep.ktl");
  tree.file("inc2.d/sub.ktl");
  WorkSpace workspace(library.c_str(), "");
  auto names = [](const std::vector<File*>& files) {
    std::vector<std::string> result;
    for (const File* f : files) result.push_back(f->getName());
    return result;
  };
  const std::string list = tree.root() + ";" + library;
  EXPECT_EQ(names(workspace.resolveUsing("valve", list.c_str())), std::vector<std::string>{tree.path("b/valve.ktl")});
  EXPECT_TRUE(workspace.resolveUsing("missing", list.c_str()).empty());
  // A directory is named with its extension, like a file. Inside, files with an extension
  // are taken whatever it is; an extensionless file or directory counts only through a model
  // file of its name beside it; a directory whose name has an extension is entered, also
  // when it is hidden; hidden files are left out.
  EXPECT_EQ(names(workspace.resolveUsing("inc.d", list.c_str())),
            (std::vector<std::string>{tree.path("inc.d/.hdir.d/secret.ktl"), tree.path("inc.d/a.ktl"),
                                      tree.path("inc.d/notes.txt"), tree.path("inc.d/pack.d/inner.ktl")}));
  EXPECT_EQ(names(workspace.resolveUsing("inc2.d", list.c_str())),
            (std::vector<std::string>{tree.path("inc2.d/README.ktl"), tree.path("inc2.d/README.ktl"),
                                      tree.path("inc2.d/sub.ktl"), tree.path("inc2.d/sub.ktl")}));
  // Each file is loaded once.
  EXPECT_EQ(workspace.getFiles().size(), 7u);
}

TEST_F(WorkSpaceFiles, ListenersHearOfTouchedFilesUntilAnAfterPass) {
  WorkSpace workspace(library.c_str(), "");
  std::vector<std::pair<std::string, bool>> heard;
  workspace.addRefreshListener([&](File* f, bool before) { heard.emplace_back("1:" + f->getName(), before); });
  workspace.addRefreshListener([&](File* f, bool before) { heard.emplace_back("2:" + f->getName(), before); });
  File* tank = workspace.getFile("tank", false);
  workspace.notifyListeners(true);
  workspace.notifyListeners(true);
  const std::string t = tank->getName();
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, bool>>{
                       {"1:" + t, true}, {"2:" + t, true}, {"1:" + t, true}, {"2:" + t, true}}));
  heard.clear();
  workspace.notifyListeners(false);
  workspace.notifyListeners(false);  // the after pass forgot the file
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, bool>>{{"1:" + t, false}, {"2:" + t, false}}));

  // getFile with notify tells about a new file at once; a file loaded before is no news.
  heard.clear();
  File* valve = workspace.getFile("valve", true);
  workspace.getFile("tank", true);
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, bool>>{{"1:" + valve->getName(), false},
                                                               {"2:" + valve->getName(), false}}));
  // An unloaded file is not told about.
  heard.clear();
  File* notes = workspace.getFile("notes.txt", false);
  workspace.unloadFile(notes);
  workspace.notifyListeners(false);
  EXPECT_TRUE(heard.empty());
}

TEST_F(WorkSpaceFiles, UnloadedFileStaysAliveWhileAnotherFileUsesIt) {
  WorkSpace workspace(library.c_str(), "");
  File* user = workspace.getFile("tank", false);
  File* used = workspace.getFile("valve", false);
  Model* valve = new Model("Valve", static_cast<int>(Model::TYPE_MODEL), used, 1);
  used->addDeclaration(valve);
  user->addUsing(used, 1);
  Model* item = new Model("v", 0, user, 2);
  item->setBase(user->findModel("Valve"));
  user->addDeclaration(item);

  workspace.unloadFile(used);
  EXPECT_EQ(workspace.findLoadedFile(tree.path("b/valve.ktl")), nullptr);
  // The user's item still points at a living model (a dangling one fails under ASan).
  ASSERT_EQ(item->getBase(), valve);
  EXPECT_EQ(item->getBase()->getName(), "Valve");
  EXPECT_EQ(user->findModel("Valve"), valve);
  // The name loads a new file; unloading a file twice, or one never loaded, changes nothing.
  File* again = workspace.getFile("valve", false);
  EXPECT_NE(again, nullptr);
  workspace.unloadFile(used);
  workspace.unloadFile(user);  // nothing uses it: deleted at once
  EXPECT_EQ(workspace.getFiles(), std::vector<File*>{again});
}

TEST_F(WorkSpaceFiles, NewPathsReadAgainTheFilesThatUseNothing) {
  tree.file("c/main.ktl", "include \"parts\";\nFlowSheet F\n DEVICES\n  p as Part;\nend\n");
  tree.file("d/parts.ktl", "Model Part end\n");
  const std::string first = tree.path("c");
  WorkSpace workspace(first.c_str(), "old");
  File* main = workspace.getFile("main", false);
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(main->hasErrors());  // parts is not on the library path
  std::vector<std::string> heard;
  workspace.addRefreshListener([&](File* f, bool before) { heard.push_back(f->getName() + (before ? " +" : " -")); });
  const std::string both = first + ";" + tree.path("d");
  workspace.setPaths(both.c_str(), "new");
  EXPECT_STREQ(workspace.getLibraryPath(), both.c_str());
  EXPECT_STREQ(workspace.getPluginPath(), "new");
  EXPECT_FALSE(main->hasErrors());
  ASSERT_EQ(main->usesEnd() - main->usesBegin(), 1);
  EXPECT_EQ((*main->usesBegin())->getName(), tree.path("d/parts.ktl"));
  EXPECT_EQ(main->getDeclaration("F")->getDeclaration("p")->getBase(), main->findModel("Part"));
  // main used nothing: it was refreshed with notify; parts was loaded on the way.
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<std::string>{tree.path("c/main.ktl") + " +", tree.path("c/main.ktl") + " -",
                                             tree.path("d/parts.ktl") + " -"}));
}

TEST_F(WorkSpaceFiles, UnloadedFileGoesOnceItsUsersReadAnotherCopy) {
  tree.file("a/user.ktl", "include \"valve\";\nFlowSheet F\n DEVICES\n  v as Valve;\nend\n");
  tree.file("b/valve.ktl", "include \"seat\";\nModel Valve end\n");
  tree.file("b/seat.ktl", "Seat;\n");
  WorkSpace workspace(library.c_str(), "");
  File* user = workspace.getFile("user", false);
  File* valve = workspace.findLoadedFile(tree.path("b/valve.ktl"));
  ASSERT_NE(valve, nullptr);
  workspace.unloadFile(valve);
  // Kept alive for the user's models (ASan reports a freed base otherwise).
  EXPECT_EQ(user->getDeclaration("F")->getDeclaration("v")->getBase()->getName(), "Valve");
  // Refreshing what the unloaded file uses reads the user again, which loads a new copy;
  // the listeners hear of loaded files only, each once (a freed file fails under ASan).
  std::vector<std::string> heard;
  workspace.addRefreshListener([&](File* f, bool) { heard.push_back(f->getName().substr(tree.root().size() + 1)); });
  workspace.refresh(workspace.getFile("seat", false), false);
  File* again = workspace.findLoadedFile(tree.path("b/valve.ktl"));
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, valve);
  EXPECT_EQ(user->getDeclaration("F")->getDeclaration("v")->getBase(), again->getDeclaration("Valve"));
  workspace.notifyListeners(false);
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<std::string>{"a/user.ktl", "b/seat.ktl", "b/valve.ktl"}));
}

const std::string pluginPath = "/nonexistent;" + pluginDir;

TEST(WorkSpaceDrivers, SolverDriversAreMadeOncePerLibraryOnThePluginPath) {
  WorkSpace workspace("", pluginPath.c_str());
  KUTA::NLASolverDriver* nla = workspace.getNLASolver("valid_solver");
  ASSERT_NE(nla, nullptr);
  EXPECT_TRUE(nla->isValid()) << nla->getMessage();
  EXPECT_EQ(nla->getFileName(), pluginDir + "/valid_solver.so");
  EXPECT_EQ(workspace.getNLASolver("valid_solver"), nla);
  EXPECT_EQ(workspace.getNLASolver(pluginDir + "/valid_solver.so"), nla);
  EXPECT_TRUE(workspace.getDAESolver("valid_solver")->isValid());
  EXPECT_TRUE(workspace.getNLPSolver("valid_solver")->isValid());
  EXPECT_TRUE(workspace.getMINLPSolver("valid_solver")->isValid());

  // A failed driver stays registered under its name, with its message.
  KUTA::NLASolverDriver* missing = workspace.getNLASolver("no_such_solver");
  EXPECT_FALSE(missing->isValid());
  EXPECT_STREQ(missing->getMessage(), "file 'no_such_solver' not found");
  EXPECT_EQ(workspace.getNLASolver("no_such_solver"), missing);
  KUTA::DAESolverDriver* partial = workspace.getDAESolver("partial_solver");
  EXPECT_FALSE(partial->isValid());
  EXPECT_EQ(workspace.getDAESolver("partial_solver"), partial);

  // Without the plug-in path nothing but an absolute name is found.
  WorkSpace bare("", "");
  EXPECT_FALSE(bare.getNLASolver("valid_solver")->isValid());
  EXPECT_TRUE(bare.getNLASolver(pluginDir + "/valid_solver")->isValid());
}

TEST(WorkSpaceDrivers, CalcObjectDriversAreKeptPerRegistration) {
  WorkSpace workspace("", pluginPath.c_str());
  EXPECT_EQ(workspace.findCalcObjectDriver("Scaler"), nullptr);
  KUTA::CalcObjectDriver* first = workspace.addCalcObjectDriver("Scaler", "test_calc_object");
  KUTA::CalcObjectDriver* second = workspace.addCalcObjectDriver("Scaler", "bad_unit_calc_object");
  KUTA::CalcObjectDriver* broken = workspace.addCalcObjectDriver("Broken", "partial_solver");
  ASSERT_TRUE(first && second && broken);
  EXPECT_TRUE(first->isValid()) << first->getMessage();  // resolved on the plug-in path
  EXPECT_EQ(first->getFileName(), pluginDir + "/test_calc_object.so");
  EXPECT_NE(first, second);
  EXPECT_FALSE(broken->isValid());
  EXPECT_EQ(workspace.findCalcObjectDriver("Broken"), broken);
  EXPECT_EQ(workspace.findCalcObjectDriver("Scaler"), first);
  EXPECT_EQ(workspace.findCalcObjectDriver("scaler"), nullptr);
  workspace.removeCalcObjectDriver(first);
  EXPECT_EQ(workspace.findCalcObjectDriver("Scaler"), second);
  workspace.clearCalcObjectDrivers();
  EXPECT_EQ(workspace.findCalcObjectDriver("Scaler"), nullptr);
  EXPECT_EQ(workspace.findCalcObjectDriver("Broken"), nullptr);
}

}  // namespace
