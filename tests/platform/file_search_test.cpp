// File search on ';'-separated directory lists, over scratch directory trees.
#include "platform/file_search.h"

#include <gtest/gtest.h>

#include "platform/temp_tree.h"

namespace {

using KUTA::findFile;
using KUTA::findPluginFile;

// Every test gets the files SetUp makes in tree. Both a and b hold tank.ktl, so the order of the
// list decides which is found; b also holds the cases for extension rules, a subfolder, a plug-in
// and a folder whose name has a dot.
class FileSearchTest : public ::testing::Test {
protected:
  void SetUp() override {
    tree.file("a/tank.ktl");
    tree.file("b/tank.ktl");
    tree.file("b/only_b.ktl");
    tree.file("b/notes.txt");
    tree.file("b/sub/valve.ktl");
    tree.file("b/solver.so");
    tree.file("b/data.d/x.ktl");
    tree.file("b/.hidden.ktl");
    tree.file("b/archive.tar.gz");
    tree.file("here.ktl");
  }

  // Runs findFile on a copy of name; returns the path found, or "-" with name left unchanged.
  std::string find(const std::string& name, const char* list, const char* extension = "ktl") {
    // A copy, because the name must come back unchanged when the search fails. The check below
    // holds findFile to that.
    std::string n = name;
    // nullptr asks for no prefix, unlike the "pre_" given in PrefixIsPutInFrontOfTitlesThatLackIt.
    if (findFile(n, list, nullptr, extension)) return n;
    EXPECT_EQ(n, name) << "a failed search changed the name";
    return "-";
  }

  TempTree tree;
};

TEST_F(FileSearchTest, ResolvesNamesOnTheListInOrder) {
  std::string a = tree.path("a");
  std::string b = tree.path("b");
  std::string ab = a + ";" + b;
  // An expected "-" means the search must fail.
  struct Case {
    std::string name, list, expected;
  } cases[] = {
      {"tank", ab, a + "/tank.ktl"},                         // first directory wins
      {"tank", b + ";" + a, b + "/tank.ktl"},                 // in either order
      {"tank", ";;" + ab + ";", a + "/tank.ktl"},             // empty entries skipped
      {"only_b", ab, b + "/only_b.ktl"},                      // later entries are searched
      {"tank.ktl", ab, a + "/tank.ktl"},                      // explicit extension
      {"notes.txt", ab, b + "/notes.txt"},                    // any extension is kept
      {"notes", ab, "-"},                                     // the default extension is added
      {"archive.tar.gz", ab, b + "/archive.tar.gz"},          // only the last dot counts
      {"archive.tar", ab, "-"},
      {".hidden", ab, b + "/.hidden.ktl"},                    // a leading dot is no extension
      {"sub/valve", ab, b + "/sub/valve.ktl"},                // directory part searched below each entry
      {"sub\\valve", ab, b + "/sub/valve.ktl"},               // '\' taken as '/'
      {"valve", ab, "-"},
      {"data.d", ab, b + "/data.d"},                          // directories match too
      {b + "/only_b", a, b + "/only_b.ktl"},                  // absolute name, whatever the list
      {b + "/../a/tank", "", a + "/tank.ktl"},                // found paths are simplified
      {a + "/only_b", ab, "-"},                               // absolute name only where it points
      {"tank", a + "/;" + b, a + "/tank.ktl"},
      {"", ab, "-"},
  };
  // For example, "tank" on "a;b" tries a first and finds a/tank.ktl, though b/tank.ktl exists too.
  // "notes" gets ".ktl" added and fails, since only notes.txt is there.
  for (const Case& c : cases) EXPECT_EQ(find(c.name, c.list.c_str()), c.expected) << c.name << " on " << c.list;
}

// The current directory a holds tank.ktl, yet relative names, even "./tank", are not searched
// there without a list. An absolute name still gets the default extension added.
TEST_F(FileSearchTest, EmptyListFindsOnlyAbsoluteNames) {
  ScopedCwd cwd(tree.path("a"));
  EXPECT_EQ(find("tank", ""), "-");
  EXPECT_EQ(find("tank", nullptr), "-");
  EXPECT_EQ(find("./tank", nullptr), "-");
  EXPECT_EQ(find(tree.path("a/tank.ktl"), nullptr), tree.path("a/tank.ktl"));
  EXPECT_EQ(find(tree.path("a/tank"), ""), tree.path("a/tank.ktl"));
}

// "." puts the current directory on the list. Entries such as "b" are taken from the current
// directory, and the path found matches tree.path of the file.
TEST_F(FileSearchTest, CurrentDirectoryOnlyWhenListed) {
  ScopedCwd cwd(tree.root());
  EXPECT_EQ(find("here", tree.path("a").c_str()), "-");
  EXPECT_EQ(find("here", "."), tree.path("here.ktl"));
  EXPECT_EQ(find("tank", "b;a"), tree.path("b/tank.ktl"));  // relative entries from the current directory
  EXPECT_EQ(find("sub/valve", "./b"), tree.path("b/sub/valve.ktl"));
}

TEST_F(FileSearchTest, ExpandsHomeAndVariablesInEntriesAndNames) {
  ScopedEnv home("HOME", tree.root());
  ScopedEnv var("KUTA_TEST_MODELS", tree.path("b"));
  // Set and then unset, so that the variable is absent while the test runs.
  ScopedEnv unset("KUTA_TEST_UNSET", "");
  unsetenv("KUTA_TEST_UNSET");
  EXPECT_EQ(find("tank", "~/b;~/a"), tree.path("b/tank.ktl"));
  EXPECT_EQ(find("tank", "$KUTA_TEST_MODELS"), tree.path("b/tank.ktl"));
  EXPECT_EQ(find("valve", "${KUTA_TEST_MODELS}/sub"), tree.path("b/sub/valve.ktl"));
  EXPECT_EQ(find("only_b", "$KUTA_TEST_UNSET;~/b"), tree.path("b/only_b.ktl"));  // an entry that expands to nothing
  EXPECT_EQ(find("~/a/tank", ""), tree.path("a/tank.ktl"));                      // absolute after expansion
  EXPECT_EQ(find("$KUTA_TEST_MODELS/only_b", nullptr), tree.path("b/only_b.ktl"));
}

// The extension comes from pluginExtension, not from the caller. Names are taken as given: there
// is no libsolver.so, and nothing maps that name to solver.so.
TEST_F(FileSearchTest, PluginFilesTakeTheSharedLibraryExtension) {
  std::string name = "solver";
  ASSERT_TRUE(findPluginFile(name, tree.path("a").append(";").append(tree.path("b")).c_str()));
  EXPECT_EQ(name, tree.path("b/solver.so"));
  name = "libsolver";
  EXPECT_FALSE(findPluginFile(name, tree.path("b").c_str()));
  EXPECT_STREQ(KUTA::pluginExtension, "so");
}

// The prefix goes on the last part of the name, after its folder part. It is found in place of
// b/sub/valve.ktl, which also exists. A title that already starts with the prefix does not get it
// twice.
TEST_F(FileSearchTest, PrefixIsPutInFrontOfTitlesThatLackIt) {
  tree.file("b/sub/pre_valve.ktl");
  std::string name = "sub/valve";
  ASSERT_TRUE(findFile(name, tree.path("b").c_str(), "pre_", "ktl"));
  EXPECT_EQ(name, tree.path("b/sub/pre_valve.ktl"));
  name = "sub/pre_valve";
  ASSERT_TRUE(findFile(name, tree.path("b").c_str(), "pre_", "ktl"));
  EXPECT_EQ(name, tree.path("b/sub/pre_valve.ktl"));
}

// "~" expands only at the start, and an unknown user leaves the name as written. An unset variable
// expands to nothing, as "/x" shows. A '$' without a variable name after it, and an unclosed "${",
// stay literal. A name ends at the first character that cannot be part of it, such as the '.' in
// "a$KUTA_TEST_VAR.b".
TEST(ExpandPath, HomeUsersAndVariables) {
  ScopedEnv home("HOME", "/home/tester");
  ScopedEnv var("KUTA_TEST_VAR", "value");
  unsetenv("KUTA_TEST_NOT_SET");
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"~", "/home/tester"},
      {"~/x/y", "/home/tester/x/y"},
      {"a/~/b", "a/~/b"},
      {"~kuta_no_such_user_x/y", "~kuta_no_such_user_x/y"},
      {"$KUTA_TEST_VAR/x", "value/x"},
      {"${KUTA_TEST_VAR}x", "valuex"},
      {"a$KUTA_TEST_VAR.b", "avalue.b"},
      {"$KUTA_TEST_NOT_SET/x", "/x"},
      {"$", "$"},
      {"a$/b", "a$/b"},
      {"${KUTA_TEST_VAR", "${KUTA_TEST_VAR"},
      {"cost$$", "cost$$"},
  };
  for (const Case& c : cases) EXPECT_EQ(KUTA::expandPath(c.in), c.out) << c.in;
  // This relies on root's home being /root on the machine that runs the test.
  EXPECT_EQ(KUTA::expandPath("~root"), "/root");
}

TEST(SplitPathList, SkipsEmptyEntries) {
  EXPECT_EQ(KUTA::splitPathList(";;/a;;b;./c;"), (std::vector<std::string>{"/a", "b", "./c"}));
  EXPECT_TRUE(KUTA::splitPathList("").empty());
  EXPECT_TRUE(KUTA::splitPathList(nullptr).empty());
  // Only ';' separates entries.
  EXPECT_EQ(KUTA::splitPathList("/x:/y"), (std::vector<std::string>{"/x:/y"}));  // ':' separates nothing
}

TEST(ToForwardSlashes, BackslashesBecomeSlashes) {
  EXPECT_EQ(KUTA::toForwardSlashes("lib\\models\\tank.ktl"), "lib/models/tank.ktl");
}

}  // namespace
