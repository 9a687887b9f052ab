// Model files read from disk: the top level with include and using statements, cycles,
// double and missing includes, directories, refresh of users, vanished and unreadable files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "language/file.h"
#include "language/model.h"
#include "language/text_utils.h"
#include "language/work_space.h"
#include "platform/fox_core.h"
#include "platform/temp_tree.h"
#include "units/unit.h"

#include <boost/any.hpp>

namespace {

using KUTA::File;
using KUTA::Model;
using KUTA::WorkSpace;

const std::string fixtures = std::string(KUTA_TEST_DATA_DIR) + "/language/files";

// "level line: text" for each diagnostic of the file's own holder, the fixture directory
// written as $D.
std::vector<std::string> diagnostics(const File* file, const std::string& dir) {
  static const char* const kLevels[] = {"message", "warning", "error"};
  std::vector<std::string> result;
  for (const auto& e : *file) {
    std::string text = e->getMessage();
    for (std::string::size_type at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "$D");
    result.push_back(std::string(kLevels[e->getLevel()]) + " " + std::to_string(e->getLine()) + ": " + text);
  }
  return result;
}

// "name kind" of each top-level item.
std::vector<std::string> items(const File* file) {
  std::vector<std::string> result;
  for (auto m = file->declarationsBegin(); m != file->declarationsEnd(); ++m) {
    char kind[16];
    std::snprintf(kind, sizeof kind, "%#x", (*m)->getKind());
    result.push_back((*m)->getName() + " " + kind);
  }
  return result;
}

// The names of the used files, relative to dir.
std::vector<std::string> uses(const File* file, const std::string& dir) {
  std::vector<std::string> result;
  for (auto f = file->usesBegin(); f != file->usesEnd(); ++f) result.push_back((*f)->getName().substr(dir.size() + 1));
  return result;
}

TEST(ModelFiles, FixturesReadWithTheirIncludes) {
  using Strings = std::vector<std::string>;
  struct Case {
    const char* name;
    Strings diagnostics;
    Strings items;
    Strings uses;
  } const cases[] = {
      // include and using, a directory of model files (an extensionless file in it is
      // ignored), a name with a directory part found beside the including file; the
      // entities' bodies are read and their units checked (the warning is the entity's).
      {"plant", {}, {"Tank 0x90000", "Plant 0xa0000"}, {"units.ktl", "parts.d/pump.ktl", "parts.d/valve.ktl"}},
      {"parts.d/pump.ktl", {}, {"Pump 0x90000"}, {"units.ktl"}},
      // The file whose include closes the cycle reports it; the first file uses the second.
      {"cycle_a", {}, {"A 0x90000"}, {"cycle_b.ktl"}},
      {"cycle_b", {"error 2: circular reference for file $D/cycle_a.ktl"}, {"B 0x90000", "C 0x90000"}, {}},
      {"twice", {"warning 2: file '$D/units.ktl' already reachable here"}, {"M 0x90000"}, {"units.ktl"}},
      // A missing include ends the reading.
      {"missing", {"error 2: file 'nowhere' not found"}, {"Before 0x90000"}, {}},
      // An unquoted name is reported and the ';' after it read as a type's name.
      {"top_level",
       {"error 2: 'context' cannot be used here", "error 3: unexpected 'end'",
        "error 4: waiting for a string but found 'units'", "error 11: missing ';' before 'Model'"},
       {"; 0x80000", "Pressure 0x80000", "O1 0xb0000", "O2 0xb0000", "E 0xc0000", "R 0xd0000", "M 0x90000"},
       {"units.ktl"}},
  };
  WorkSpace workspace(fixtures.c_str(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File* file = workspace.getFile(c.name, false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(diagnostics(file, fixtures), c.diagnostics);
    EXPECT_EQ(items(file), c.items);
    EXPECT_EQ(uses(file, fixtures), c.uses);
    EXPECT_FALSE(file->isDirty());
    EXPECT_FALSE(file->isBeingRead());
  }
  // Every file is loaded once, whatever includes it.
  EXPECT_EQ(workspace.getFiles().size(), 9u);
  File* plant = workspace.getFile("plant", false);
  EXPECT_TRUE(plant->hasWarnings());
  EXPECT_FALSE(plant->hasErrors());
  const Model* tank = plant->getDeclaration("Tank");
  ASSERT_NE(tank, nullptr);
  ASSERT_FALSE(tank->ExceptionHolder::hasErrors());
  EXPECT_STREQ((*tank->ExceptionHolder::begin())->getMessage(), "F [kg/s] and h [m] have incompatible units");
  // Names used by the FlowSheet resolve through the included files.
  const Model* pump = plant->getDeclaration("Plant")->getDeclaration("P");
  ASSERT_NE(pump, nullptr);
  EXPECT_EQ(pump->getBase(), plant->findModel("Pump"));
  EXPECT_EQ(pump->getBase()->getFile(), workspace.getFile("parts.d/pump", false));
}

TEST(ModelFiles, EmptyOrCommentOnlyTextDeclaresNothing) {
  TempTree tree;
  tree.file("empty.ktl");
  tree.file("comments.ktl", "# nothing here\n%* nor\n here *%\n% at the end");
  WorkSpace workspace(tree.root().c_str(), "");
  for (const char* name : {"empty", "comments"}) {
    const File* file = workspace.getFile(name, false);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(file->begin(), file->end()) << name;
    EXPECT_EQ(file->declarationsBegin(), file->declarationsEnd()) << name;
    // The attributes a File is made with do not survive its first read.
    EXPECT_EQ(file->attributesBegin(), file->attributesEnd()) << name;
  }
}

TEST(ModelFiles, IncludedNameIsLookedForBesideTheIncludingFileFirst) {
  TempTree tree;
  tree.file("lib/main.ktl", "include \"types\";\nModel M\n VARIABLES\n  x as Speed;\nend\n");
  tree.file("lib/types.ktl", "Speed as Real (Unit = 'm/s');\n");
  tree.file("other/types.ktl", "Speed as Real (Unit = 'km/h');\n");
  tree.file("other/main2.ktl", "include \"sub\\\\deep\";\n");  // '\' is a directory separator
  tree.file("other/sub/deep.ktl", "Deep;\n");
  const std::string library = tree.path("other") + ";" + tree.path("lib");
  WorkSpace workspace(library.c_str(), "");
  File* main = workspace.getFile("main", false);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(uses(main, tree.root()), std::vector<std::string>{"lib/types.ktl"});
  File* main2 = workspace.getFile("main2", false);
  EXPECT_EQ(uses(main2, tree.root()), std::vector<std::string>{"other/sub/deep.ktl"});
}

TEST(ModelFiles, DirectoryIncludeStopsAtACycleInside) {
  TempTree tree;
  tree.file("main.ktl", "include \"parts.d\";\nModel M end\n");
  tree.file("parts.d/a.ktl", "A;\n");
  tree.file("parts.d/b.ktl", "include \"../main\";\nB;\n");
  tree.file("parts.d/c.ktl", "C;\n");
  WorkSpace workspace(tree.root().c_str(), "");
  File* main = workspace.getFile("main", false);
  ASSERT_NE(main, nullptr);
  // The cycle is refused in b; the directory include of main still gets all three.
  File* b = workspace.findLoadedFile(tree.path("parts.d/b.ktl"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(diagnostics(b, tree.root()), std::vector<std::string>{"error 1: circular reference for file $D/main.ktl"});
  EXPECT_EQ(uses(main, tree.root()), (std::vector<std::string>{"parts.d/a.ktl", "parts.d/b.ktl", "parts.d/c.ktl"}));
  EXPECT_EQ(items(main), std::vector<std::string>{"M 0x90000"});
}

// However a text is cut, reading it ends without a hang, a crash or a read past the text
// (the sanitizers watch), and leaves the file clean.
TEST(ModelFiles, EveryPrefixOfATopLevelTextReadsToItsEnd) {
  const std::string text =
      "include \"units\";\nusing \"parts.d\";\ncontext end include units;\nPressure as Real;\n"
      "Optimisation O end\nModel M\n VARIABLES\n  x as Length;\nend\n";
  TempTree tree;
  const std::string path = tree.file("cut.ktl");
  const std::string library = tree.root() + ";" + fixtures;
  WorkSpace workspace(library.c_str(), "");
  File* cut = workspace.getFile("cut", false);
  ASSERT_NE(cut, nullptr);
  for (std::size_t n = 0; n <= text.size(); ++n) {
    tree.file("cut.ktl", text.substr(0, n));
    workspace.refresh(cut, false);
    ASSERT_FALSE(cut->isBeingRead()) << n;
    ASSERT_FALSE(cut->isDirty()) << n;
  }
  EXPECT_EQ(items(cut), (std::vector<std::string>{"; 0x80000", "Pressure 0x80000", "O 0xb0000", "M 0x90000"}));
  EXPECT_EQ(uses(cut, fixtures), (std::vector<std::string>{"units.ktl", "parts.d/pump.ktl", "parts.d/valve.ktl"}));
}

// Files that exist but hold no readable text are errors, not empty files. The tests run as
// root in CI, where permission bits do not stop reading: a directory and a pipe stand for
// unreadable files there, and a file without read permission is tried only for other users.
TEST(ModelFiles, UnreadableFileIsAnError) {
  TempTree tree;
  tree.dir("dir.ktl");
  ASSERT_EQ(mkfifo(tree.path("pipe.ktl").c_str(), 0644), 0);  // reading it would wait forever
  std::vector<std::string> names = {"dir", "pipe"};
  if (geteuid() != 0) {
    tree.file("secret.ktl", "Model S end\n");
    ASSERT_EQ(chmod(tree.path("secret.ktl").c_str(), 0), 0);
    names.push_back("secret");
  }
  tree.file("user.ktl", "include \"dir.ktl\";\nModel U end\n");
  WorkSpace workspace(tree.root().c_str(), "");
  for (const std::string& name : names) {
    const File* file = workspace.getFile(name.c_str(), false);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(diagnostics(file, tree.root()),
              std::vector<std::string>{"error 0: file '$D/" + name + ".ktl' cannot be read"});
    EXPECT_TRUE(file->hasErrors());
  }
  // A directory named by an include is a directory include: it holds no model file, so
  // nothing is found.
  const File* user = workspace.getFile("user", false);
  EXPECT_EQ(diagnostics(user, tree.root()), std::vector<std::string>{"error 1: file 'dir.ktl' not found"});
}

// Each file of a chain includes the next, so each reading runs inside the one before it.
// A chain of 200 files is read whole; in a longer one the 200th file reports the include
// it does not follow, and nothing past it is read (a chain of some thousand files used to
// exhaust the stack).
TEST(ModelFiles, IncludeChainIsReadTo200FilesDeep) {
  struct Case {
    int files;
    bool cut;
  } const cases[] = {{200, false}, {5000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    TempTree tree;
    for (int k = 0; k < c.files; ++k) {
      const std::string next = k + 1 < c.files ? "include \"f" + std::to_string(k + 1) + "\";\n" : "";
      tree.file("f" + std::to_string(k) + ".ktl", "T" + std::to_string(k) + " as Real;\n" + next);
    }
    WorkSpace workspace(tree.root().c_str(), "");
    File* top = workspace.getFile("f0", false);
    ASSERT_NE(top, nullptr);
    EXPECT_FALSE(top->hasErrors());
    EXPECT_NE(top->findModel("T199"), nullptr);
    const int read = c.cut ? 200 : c.files;
    EXPECT_EQ(workspace.getFiles().size(), static_cast<size_t>(read));
    File* last = workspace.findLoadedFile(tree.path("f" + std::to_string(read - 1) + ".ktl"));
    ASSERT_NE(last, nullptr);
    if (c.cut) {
      EXPECT_EQ(diagnostics(last, tree.root()),
                std::vector<std::string>{"error 2: file 'f200' not read: includes nested more than 200 files deep"});
      EXPECT_EQ(top->findModel("T200"), nullptr);
    } else {
      EXPECT_EQ(diagnostics(last, tree.root()), std::vector<std::string>{});
    }
  }
}

// Every diagnostic of a model, its attributes and its declarations, as "level: message".
void collectDiagnostics(const Model* model, std::vector<std::string>& out) {
  for (const auto& e : *model) out.push_back(std::to_string(e->getLevel()) + ": " + e->getMessage());
  for (auto a = model->attributesBegin(); a != model->attributesEnd(); ++a) collectDiagnostics(*a, out);
  for (auto d = model->declarationsBegin(); d != model->declarationsEnd(); ++d) collectDiagnostics(*d, out);
}

std::string repeated(const std::string& text, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += text;
  return out;
}

// A text of junk is read up to a bounded number of errors, after which the reading of the
// file stops with "too many errors", and a message that repeats a token or an expression
// of the text repeats at most kMaxEchoed bytes of it. Before, each "foo " of 120 kB of
// them cost a type declaration and two or three errors, and an identifier or a sum was
// repeated whole in each message about it.
TEST(ModelFiles, JunkTextCostsBoundedDiagnostics) {
  const std::string name(300000, 'a');
  const std::string clipped = std::string(KUTA::kMaxEchoed, 'a') + "...";
  struct Case {
    const char* what;
    std::string text;
    bool stopped;      // ends with "too many errors"
    std::string seen;  // a part of some message
  } const cases[] = {
      {"words at the top level", repeated("foo ", 30000), true, "'foo' already declared"},
      {"statements of one body", "Model M\n EQUATIONS\n" + repeated("  x = ;\n", 20000) + "end\n", true, ""},
      {"an unknown type of a long name", "Model M\n VARIABLES\n  x as " + name + ";\nend\n", false,
       "'" + clipped + "' could not be resolved"},
      {"a long name twice", name + " " + name + ";\n", false, "'" + clipped + "' already declared"},
      {"a sum of incompatible units",
       "Model M\n VARIABLES\n  x as Real (Unit = 'm');\n  y as Real (Unit = 's');\n EQUATIONS\n  x = y" +
           repeated(" + y", 20000) + ";\nend\n",
       false, "((((... [s] have incompatible units"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.file("junk.ktl", c.text);
    WorkSpace workspace(tree.root().c_str(), "");
    const File* file = workspace.getFile("junk", false);
    ASSERT_NE(file, nullptr);
    std::vector<std::string> all;
    collectDiagnostics(file, all);
    ASSERT_FALSE(all.empty());
    // The statement at hand when the bound is reached may add a few more.
    EXPECT_LE(all.size(), static_cast<size_t>(File::kMaxErrors + 10));
    EXPECT_LE(file->declarationsEnd() - file->declarationsBegin(), File::kMaxErrors);
    bool seen = c.seen.empty();
    for (const std::string& message : all) {
      EXPECT_LE(message.size(), 2 * KUTA::kMaxEchoed + 100) << message.substr(0, 300);
      if (message.find(c.seen) != std::string::npos) seen = true;
    }
    EXPECT_TRUE(seen) << c.seen.substr(0, 300) << " in " << all.front().substr(0, 300);
    const std::vector<std::string> own = diagnostics(file, tree.root());
    EXPECT_EQ(!own.empty() && own.back().find("error ") == 0 &&
                  own.back().substr(own.back().find(':')) == ": too many errors",
              c.stopped);
  }
}

// Counts the reads of each file through the level-5 trace.
class TraceReads {
public:
  TraceReads() : saved_(FX::fxTraceLevel) {
    FX::fxTraceLevel = 5;
    ::testing::internal::CaptureStdout();
  }
  ~TraceReads() { FX::fxTraceLevel = saved_; }
  // The names read, in order, relative to dir.
  std::vector<std::string> stop(const std::string& dir) {
    std::istringstream out(::testing::internal::GetCapturedStdout());
    FX::fxTraceLevel = saved_;
    std::vector<std::string> reads;
    const std::string mark = "File::readFile for " + dir + "/";
    for (std::string line; std::getline(out, line);) {
      if (line.compare(0, mark.size(), mark) == 0 && line.back() == '.') {
        reads.push_back(line.substr(mark.size(), line.size() - mark.size() - 1));
      }
    }
    return reads;
  }

private:
  unsigned saved_;
};

// top includes left and right, both include base: base is read once whatever reaches it.
class Diamond : public ::testing::Test {
protected:
  void SetUp() override {
    tree.file("base.ktl", "Length as Real (Unit = 'm');\n");
    tree.file("left.ktl", "include \"base\";\nModel L\n VARIABLES\n  x as Length;\nend\n");
    tree.file("right.ktl", "include \"base\";\nModel R\n VARIABLES\n  y as Length;\nend\n");
    tree.file("top.ktl", "include \"left\";\ninclude \"right\";\nFlowSheet T\n DEVICES\n  l as L;\n  r as R;\nend\n");
  }

  // The unit of variable name of entity in file, found up the bases of the declaration.
  static std::string unitOf(File* file, const char* entity, const char* name) {
    const Model* unit = file->getDeclaration(entity)->getDeclaration(name)->getAttribute("Unit");
    return boost::any_cast<Mensura::Unit>(unit->getValue()).getName();
  }

  TempTree tree;
};

TEST_F(Diamond, RefreshReadsEveryUserOnceAndLeavesNoModelOnAFreedBase) {
  WorkSpace workspace(tree.root().c_str(), "");
  TraceReads first;
  File* top = workspace.getFile("top", false);
  EXPECT_EQ(first.stop(tree.root()), (std::vector<std::string>{"top.ktl", "left.ktl", "base.ktl", "right.ktl"}));
  ASSERT_NE(top, nullptr);
  File* base = workspace.getFile("base", false);
  File* left = workspace.getFile("left", false);
  EXPECT_EQ(unitOf(left, "L", "x"), "m");

  // Loaded and clean: a second request reads nothing, even when the text changed.
  tree.file("base.ktl", "Length as Real (Unit = 'km');\n");
  TraceReads again;
  EXPECT_EQ(workspace.getFile("left", false), left);
  EXPECT_EQ(again.stop(tree.root()), std::vector<std::string>{});
  EXPECT_EQ(unitOf(left, "L", "x"), "m");

  // The models of left and right have their bases in base: refreshing base reads them
  // again (ASan reports a read of a freed base otherwise), each user once.
  TraceReads refresh;
  workspace.refresh(base, false);
  std::vector<std::string> reads = refresh.stop(tree.root());
  EXPECT_EQ(unitOf(left, "L", "x"), "km");
  EXPECT_EQ(reads.front(), "base.ktl");
  std::sort(reads.begin(), reads.end());
  EXPECT_EQ(reads, (std::vector<std::string>{"base.ktl", "left.ktl", "right.ktl", "top.ktl"}));
  EXPECT_EQ(unitOf(workspace.getFile("right", false), "R", "y"), "km");
  const Model* l = top->getDeclaration("T")->getDeclaration("l");
  EXPECT_EQ(l->getBase(), left->getDeclaration("L"));
  EXPECT_EQ(l->getBase()->getDeclaration("x")->getBase()->getName(), "Length");
  for (const File* f : {top, left, base}) EXPECT_FALSE(f->isDirty());
  EXPECT_EQ(uses(top, tree.root()), (std::vector<std::string>{"left.ktl", "right.ktl"}));
  EXPECT_EQ(uses(left, tree.root()), std::vector<std::string>{"base.ktl"});
}

TEST_F(Diamond, RefreshTellsTheListenersAboutEveryFileReadAgain) {
  WorkSpace workspace(tree.root().c_str(), "");
  std::vector<std::pair<std::string, bool>> heard;
  std::string unitAfter = "m";
  workspace.addRefreshListener([&](File* f, bool before) {
    heard.emplace_back(f->getName().substr(tree.root().size() + 1), before);
    // Told before, a listener still finds the old models; told after, the new ones.
    if (f->getName() == tree.path("left.ktl")) {
      EXPECT_EQ(unitOf(f, "L", "x"), before ? "m" : unitAfter);
    }
  });
  File* top = workspace.getFile("top", true);
  // A new file is told about after it was read, with what it included.
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, bool>>{
                       {"base.ktl", false}, {"left.ktl", false}, {"right.ktl", false}, {"top.ktl", false}}));
  heard.clear();
  tree.file("left.ktl", "include \"base\";\nModel L\n VARIABLES\n  x as Length (Unit = 'cm');\nend\n");
  File* left = workspace.getFile("left", false);
  unitAfter = "cm";
  workspace.refresh(left, true);
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, bool>>{
                       {"left.ktl", false}, {"left.ktl", true}, {"top.ktl", false}, {"top.ktl", true}}));
  EXPECT_EQ(top->getDeclaration("T")->getDeclaration("l")->getBase(), left->getDeclaration("L"));
  // A refresh of a file that is not loaded tells nobody.
  heard.clear();
  File stray(&workspace, tree.path("left.ktl"));
  workspace.refresh(&stray, true);
  workspace.refresh(nullptr, true);
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(stray.isDirty());
}

TEST_F(Diamond, DeletedFileIsEmptiedWithAnErrorAndItsUsersLoseIt) {
  WorkSpace workspace(tree.root().c_str(), "");
  File* top = workspace.getFile("top", false);
  File* base = workspace.getFile("base", false);
  ASSERT_EQ(std::remove(tree.path("base.ktl").c_str()), 0);
  workspace.refresh(base, false);
  EXPECT_EQ(diagnostics(base, tree.root()), std::vector<std::string>{"error 0: file '$D/base.ktl' not found"});
  EXPECT_EQ(base->declarationsBegin(), base->declarationsEnd());
  // Its users were read again: their include of it is not found any more.
  File* left = workspace.getFile("left", false);
  EXPECT_EQ(diagnostics(left, tree.root()), std::vector<std::string>{"error 1: file 'base' not found"});
  EXPECT_EQ(items(left), std::vector<std::string>{});
  EXPECT_EQ(uses(top, tree.root()), (std::vector<std::string>{"left.ktl", "right.ktl"}));
  EXPECT_EQ(base->usersBegin(), base->usersEnd());
  // The text comes back; new paths read the files that use nothing again, their users too.
  tree.file("base.ktl", "Length as Real (Unit = 'mm');\n");
  workspace.setPaths(tree.root().c_str(), "plugins");
  EXPECT_STREQ(workspace.getPluginPath(), "plugins");
  EXPECT_EQ(diagnostics(left, tree.root()), std::vector<std::string>{});
  EXPECT_EQ(unitOf(left, "L", "x"), "mm");
}

}  // namespace
