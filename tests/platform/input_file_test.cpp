// Input files checked before they are read: a regular file of bounded size, opened without
// blocking.
#include "platform/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/temp_tree.h"

namespace {

using KUTA::InputFileStatus;

// The limit is inclusive: the 12-byte file opens with a limit of 12 and is tooLarge with 11. Links
// are followed, so "link" counts as regular while "zero" reaches a device. A path below a regular
// file is missing, not notRegular. The FIFO, which has no writer, is turned down without a wait.
TEST(InputFile, OnlyRegularFilesWithinTheirLimitAreOpened) {
  TempTree tree;
  const std::string text = tree.file("text", "twelve bytes");
  ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", tree.path("zero").c_str()), 0);
  ASSERT_EQ(symlink(text.c_str(), tree.path("link").c_str()), 0);
  struct Case {
    std::string path;
    long long limit;
    InputFileStatus status;
  };
  const Case cases[] = {
      {text, 12, InputFileStatus::ok},
      {tree.path("link"), 12, InputFileStatus::ok},  // a link to a regular file
      {text, 11, InputFileStatus::tooLarge},
      {tree.path("missing"), 100, InputFileStatus::missing},
      {tree.path("text/below"), 100, InputFileStatus::missing},
      {tree.dir("folder"), 100, InputFileStatus::notRegular},
      {tree.path("fifo"), 100, InputFileStatus::notRegular},  // no writer: would block
      {tree.path("zero"), 100, InputFileStatus::notRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(KUTA::checkInputFile(c.path.c_str(), c.limit), c.status);
    // Preset to a status no case expects, so the checks see that openInputFile sets it in every
    // case.
    InputFileStatus status = InputFileStatus::unreadable;
    std::FILE* file = KUTA::openInputFile(c.path.c_str(), "rb", c.limit, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(file != nullptr, c.status == InputFileStatus::ok);
    if (!file) continue;
    char buffer[32] = {};
    // All 12 bytes come back in one fread, the way a blocking file reads.
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 12u);  // reads as a blocking file
    EXPECT_EQ(std::string(buffer), "twelve bytes");
    std::fclose(file);
  }
}

// Each text is meant to follow a file name. Only tooLarge carries a number, the limit it was
// given.
TEST(InputFile, ProblemsReadAsTheyFollowAFileName) {
  EXPECT_EQ(KUTA::inputFileProblem(InputFileStatus::ok, 10), "");
  EXPECT_EQ(KUTA::inputFileProblem(InputFileStatus::missing, 10), "cannot be opened");
  EXPECT_EQ(KUTA::inputFileProblem(InputFileStatus::notRegular, 10), "is not a regular file");
  EXPECT_EQ(KUTA::inputFileProblem(InputFileStatus::tooLarge, 1048576),
            "holds more than 1048576 bytes");
  EXPECT_EQ(KUTA::inputFileProblem(InputFileStatus::unreadable, 10), "cannot be read");
}

}  // namespace
