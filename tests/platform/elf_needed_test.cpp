// The needed entries of shared-library files, against readelf, and damaged files.
#include "platform/elf_needed.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/temp_tree.h"

namespace {

// The test program's own file.
std::string selfPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

// The needed entries that binutils' readelf lists for a file, in its order.
std::vector<std::string> readelfNeeded(const std::string& path) {
  std::vector<std::string> names;
  const std::string command = "readelf -d '" + path + "' 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  static const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[(.*)\])");
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::smatch m;
    const std::string text = line;
    if (std::regex_search(text, m, needed)) names.push_back(m[1]);
  }
  pclose(pipe);
  return names;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes bytes as they are.
std::string writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(ElfNeeded, AgreesWithReadelf) {
  const std::string self = selfPath();
  ASSERT_FALSE(self.empty());
  const std::vector<std::string> expected = readelfNeeded(self);
  ASSERT_FALSE(expected.empty()) << "readelf lists no needed entries of " << self;
  std::vector<std::string> needed;
  ASSERT_TRUE(KUTA::readNeededLibraries(self, &needed));
  EXPECT_EQ(needed, expected);
}

TEST(ElfNeeded, RefusesWhatIsNoSharedObject) {
  TempTree tree;
  std::vector<std::string> needed{"stale"};
  EXPECT_FALSE(KUTA::readNeededLibraries(tree.file("text.so", "plain text\n"), &needed));
  EXPECT_TRUE(needed.empty());
  EXPECT_FALSE(KUTA::readNeededLibraries(tree.file("empty.so"), &needed));
  EXPECT_FALSE(KUTA::readNeededLibraries(tree.path("missing.so"), &needed));
  EXPECT_FALSE(KUTA::readNeededLibraries(tree.root(), &needed));  // a folder
  // A FIFO is not opened for a blocking read.
  const std::string fifo = tree.path("fifo.so");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(KUTA::readNeededLibraries(fifo, &needed));
}

// Cut and damaged copies of a real object: each is read or refused, never read past its end
// (the sanitizers watch), and what is read of an intact prefix is what the whole file says.
TEST(ElfNeeded, DamagedFilesAreReadWithinTheirBounds) {
  const std::string original = readAll(selfPath());
  ASSERT_GT(original.size(), 4096u);
  std::vector<std::string> whole;
  TempTree tree;
  ASSERT_TRUE(KUTA::readNeededLibraries(writeBytes(tree.path("whole.so"), original), &whole));
  const std::string path = tree.path("damaged.so");
  for (size_t length : {size_t(0), size_t(4), size_t(16), size_t(63), size_t(64), size_t(65), size_t(200),
                        size_t(1000), original.size() / 2, original.size() - 1}) {
    writeBytes(path, original.substr(0, length));
    std::vector<std::string> needed;
    if (KUTA::readNeededLibraries(path, &needed)) {
      EXPECT_EQ(needed, whole) << "cut at " << length;
    }
  }
  // Every byte of the header, and the first byte of every field of the program header table
  // (offsets, addresses and sizes among them), in turn set to 0xff.
  writeBytes(path, original);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  for (size_t at = 0; at < 64 + 13 * 56 && at < original.size(); at += at < 64 ? 1 : 4) {
    file.seekp(static_cast<std::streamoff>(at));
    file.put(static_cast<char>(0xff)).flush();
    std::vector<std::string> needed;
    KUTA::readNeededLibraries(path, &needed);
    file.seekp(static_cast<std::streamoff>(at));
    file.put(original[at]).flush();
  }
}

}  // namespace
