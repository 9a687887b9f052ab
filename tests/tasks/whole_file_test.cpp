// Output files written whole or not at all: what takes the target's place, and what is left
// when the writing fails.
#include "tasks/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using KUTA::WholeFile;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class WholeFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/whole_file_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // The names in the folder, sorted, without . and ..
  std::string listing() const {
    std::string names;
    FILE* ls = popen(("ls -A '" + dir + "'").c_str(), "r");
    char line[256];
    while (ls && std::fgets(line, sizeof line, ls)) names += line;
    if (ls) pclose(ls);
    return names;
  }

  // Writes text through a WholeFile; the error of the first step that failed, or "".
  static std::string write(const std::string& path, const std::string& text, bool install = true) {
    WholeFile file(path);
    std::string error;
    if (!file.create(&error)) return error;
    file.stream() << text;
    if (!file.finish(&error)) return error;
    if (install && !file.install(&error)) return error;
    return std::string();
  }

  std::string dir;
};

TEST_F(WholeFileTest, ReplacesTheTargetOnlyWhenInstalled) {
  const std::string path = dir + "/out.rlt";
  EXPECT_EQ(write(path, "first"), "");
  EXPECT_EQ(readFile(path), "first");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(write(path, "second", false), "");
  EXPECT_EQ(readFile(path), "first");
  EXPECT_EQ(listing(), "out.rlt\n") << "a file not installed is removed";
  EXPECT_EQ(write(path, "third"), "");
  EXPECT_EQ(readFile(path), "third");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the permissions of the file replaced stay";
  EXPECT_EQ(listing(), "out.rlt\n");
}

TEST_F(WholeFileTest, ALinkStaysAndTheFileItNamesIsReplaced) {
  ASSERT_EQ(mkdir((dir + "/store").c_str(), 0755), 0);
  std::ofstream(dir + "/store/real.rlt") << "earlier";
  ASSERT_EQ(symlink("store/real.rlt", (dir + "/link.rlt").c_str()), 0);
  EXPECT_EQ(write(dir + "/link.rlt", "new"), "");
  struct stat st;
  ASSERT_EQ(lstat((dir + "/link.rlt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(dir + "/store/real.rlt"), "new");
}

TEST_F(WholeFileTest, TargetsThatCannotBeReplaced) {
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
  struct Case {
    std::string path;
    std::string error;  // of the write; "" for success
    std::string probe;  // of canWriteWholeFile; "" for true
  };
  const Case cases[] = {
      {"/dev/null", "", ""},  // written in place
      {"/dev/full", "cannot write /dev/full: No space left on device", ""},
      {dir + "/folder", "cannot write " + dir + "/folder: Is a directory", dir + "/folder is a folder"},
      {dir + "/no/out.rlt", "cannot create a file in the folder " + dir + "/no: No such file or directory",
       "cannot create a file in the folder " + dir + "/no: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(write(c.path, std::string(100000, 'x')), c.error);
    std::string error;
    EXPECT_EQ(KUTA::canWriteWholeFile(c.path, &error), c.probe.empty());
    EXPECT_EQ(error, c.probe);
  }
  EXPECT_EQ(listing(), "folder\n");
}

}  // namespace
