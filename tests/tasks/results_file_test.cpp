// Results files: the written layout, reading back, and the checks of the reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "tasks/run_data.h"

namespace {

using KUTA::DeviceData;
using KUTA::RunData;

// The smallest complete file, as these tests read it: the run name, the time count with its
// samples, then the root node with its name, its dimension count and extents, each element's
// sample count and samples, a base marker, an empty line and its child count. Here the root has 0
// dimensions and marker 0, and its one child x has 1 dimension of extent 1 holding 3 samples.
const char* const kExample = "sheet\n3 0 0.5 1 \nsheet\n0 0\n\n1\nx\n1 1 3 300 301.5 302 0\n\n0\n";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Fills a buffer with the given samples (full, not wrapped).
void fillBuffer(Buffer& b, const std::vector<double>& samples) {
  // Sized to the sample count, so the stores end with the buffer exactly full: index equals
  // capacity, as the read-back test checks with 3 and 3.
  b.resize(static_cast<unsigned>(samples.size()));
  for (double v : samples) b.store(v);
}

// The tree as text, whatever it holds: the writer's own layout.
std::string text(const RunData& run) {
  std::ostringstream out;
  // The name and the times are added to the saved node text so that comparing two strings covers
  // the whole run.
  DeviceData::save(out, &run);
  std::ostringstream times;
  for (unsigned k = 0; k < run.getTimes().count(); ++k) times << run.getTimes().sample(k) << " ";
  return run.getName() + "|" + times.str() + "|" + out.str();
}

class ResultsFile : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the array then holds the folder's real name.
    char pattern[] = "/tmp/results_file_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  // The folder is quoted for the shell and removed with everything the test left in it.
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // The example run: root "sheet", times 0, 0.5, 1, one child x with 300, 301.5, 302.
  static void example(RunData& run) {
    run.setName("sheet");
    fillBuffer(run.getTimes(), {0, 0.5, 1});
    double value = 0.0;
    DeviceData* x = new DeviceData(&run, &run, "x", Mensura::Unit(), &value, 3);
    fillBuffer(x->getBuffers()[0], {300, 301.5, 302});
  }

  std::string dir;
};

TEST_F(ResultsFile, ExampleIsWrittenByteForByteAndReadBack) {
  RunData run;
  example(run);
  const std::string path = dir + "/example.rlt";
  // The first save must match kExample byte for byte; the later save of the loaded copy must match
  // it too.
  ASSERT_TRUE(run.save(path));
  EXPECT_EQ(readFile(path), kExample);

  RunData back;
  ASSERT_TRUE(back.load(path)) << back.getLoadError();
  EXPECT_EQ(back.getName(), "sheet");
  EXPECT_EQ(back.sampleCount(), 3u);
  EXPECT_FALSE(back.getTimes().wrapped);
  ASSERT_EQ(back.getChildren().size(), 1u);
  const DeviceData* x = back.getChildren()[0];
  EXPECT_EQ(x->getName(), "x");
  EXPECT_EQ(x->getParent(), &back);
  EXPECT_EQ(x->getOwner(), &back);
  EXPECT_EQ(x->getDevice(), nullptr);
  EXPECT_EQ(x->getFlags(), 0u);
  const Buffer& b = x->getBuffers()[0];
  EXPECT_EQ(b.capacity, 3u);
  EXPECT_EQ(b.index, 3u);
  EXPECT_EQ(b.sample(b.count() - 1), 302.0);
  EXPECT_FALSE(back.getBase());
  ASSERT_TRUE(back.save(dir + "/again.rlt"));
  EXPECT_EQ(readFile(dir + "/again.rlt"), kExample);
}

TEST_F(ResultsFile, NumbersAreWrittenWithSixDigits) {
  RunData run;
  run.setName("r");
  // Six significant digits, as the default stream precision gives: 0.123456789 becomes 0.123457,
  // 1234567 becomes 1.23457e+06 and 0.00001234 becomes 1.234e-05.
  fillBuffer(run.getTimes(), {0.123456789, 1234567.0, 0.00001234});
  ASSERT_TRUE(run.save(dir + "/r.rlt"));
  EXPECT_EQ(readFile(dir + "/r.rlt"), "r\n3 0.123457 1.23457e+06 1.234e-05 \nr\n0 0\n\n0\n");
}

TEST_F(ResultsFile, TreeWithBaseNodesNaNAndInfinityReadsBackTheSame) {
  const double inf = std::numeric_limits<double>::infinity();
  RunData run;
  example(run);
  double value = 0.0;
  DeviceData* dev = new DeviceData(&run, &run, "dev", Mensura::Unit(), nullptr, 0);
  DeviceData* y = new DeviceData(dev, &run, "y", Mensura::Unit(), &value, 4);
  // NaN and both infinities must survive the text round trip; the last sample comes back as
  // 0.123457 because only six digits are written.
  fillBuffer(y->getBuffers()[0], {std::nan(""), inf, -inf, 0.123456789});
  // A two-dimensional node with a wrapped buffer and an empty one.
  DeviceData* z = new DeviceData(dev, &run, "z", Mensura::Unit(), &value, 2);
  // Shape {2, 2} makes four buffers. Buffer 1 holds 2 samples but takes 3 stores, so it wraps and
  // keeps 2 and 3. Buffer 0 stays empty, and buffers 2 and 3 hold one sample each.
  z->getBuffers().resize({2, 2});
  z->getBuffers()[1].resize(2);
  for (double v : {1.0, 2.0, 3.0}) z->getBuffers()[1].store(v);
  for (unsigned i = 2; i < 4; ++i) fillBuffer(z->getBuffers()[i], {double(i)});
  const std::string path = dir + "/tree.rlt";
  ASSERT_TRUE(run.save(path));
  // The root's base node is written after the root's values and before its children.
  std::string written = readFile(path);
  RunData back;
  ASSERT_TRUE(back.load(path)) << back.getLoadError();
  ASSERT_EQ(back.getChildren().size(), 2u);
  const DeviceData* yBack = back.getChildren()[1]->getChildren()[0];
  const Buffer& yb = yBack->getBuffers()[0];
  ASSERT_EQ(yb.count(), 4u);
  EXPECT_TRUE(std::isnan(yb.sample(0)));
  EXPECT_EQ(yb.sample(1), inf);
  EXPECT_EQ(yb.sample(2), -inf);
  EXPECT_EQ(yb.sample(3), 0.123457);
  const DeviceData* zBack = back.getChildren()[1]->getChildren()[1];
  EXPECT_EQ(zBack->getBuffers().shape(), (std::vector<long>{2, 2}));
  EXPECT_EQ(zBack->getBuffers()[0].count(), 0u);
  EXPECT_EQ(zBack->getBuffers()[1].sample(0), 2.0);
  EXPECT_EQ(zBack->getBuffers()[1].sample(1), 3.0);
  EXPECT_EQ(back.getChildren()[1]->getBuffers().getData().get(), nullptr);  // written with D = 0
  ASSERT_TRUE(back.save(dir + "/again.rlt"));
  // Loading and saving again must give the same bytes, including the wrapped and empty buffers.
  EXPECT_EQ(readFile(dir + "/again.rlt"), written);
}

TEST_F(ResultsFile, BaseNodesAreReadBeforeChildren) {
  // Marker 1 on the root's "0 1" line puts Base next. Base's own marker 1 brings in Deeper, whose
  // "0 0", empty line and 0 close it. Base then gives its one child m, and only after that does
  // the root's child count bring in c.
  const std::string file =
      "run\n1 2 \nrun\n0 1\nBase\n1 2 1 5 1 6 1\nDeeper\n0 0\n\n0\n\n1\nm\n0 0\n\n0\n\n1\nc\n0 0\n\n0\n";
  writeFile(dir + "/b.rlt", file);
  RunData run;
  ASSERT_TRUE(run.load(dir + "/b.rlt")) << run.getLoadError();
  ASSERT_NE(run.getBase(), nullptr);
  EXPECT_EQ(run.getBase()->getName(), "Base");
  EXPECT_EQ(run.getBase()->getParent(), &run);
  EXPECT_EQ(run.getBase()->getBase()->getName(), "Deeper");
  EXPECT_EQ(run.getBase()->getChildren()[0]->getName(), "m");
  EXPECT_EQ(run.getChildren()[0]->getName(), "c");
  ASSERT_TRUE(run.save(dir + "/b2.rlt"));
  EXPECT_EQ(readFile(dir + "/b2.rlt"), file);
}

TEST_F(ResultsFile, LoadingIntoARootWithChildrenAppends) {
  writeFile(dir + "/e.rlt", kExample);
  RunData run;
  double value = 1.0;
  // A load adds the file's children after the ones already there; it does not clear the root
  // first.
  new DeviceData(&run, &run, "old", Mensura::Unit(), &value, 1);
  ASSERT_TRUE(run.load(dir + "/e.rlt"));
  ASSERT_EQ(run.getChildren().size(), 2u);
  EXPECT_EQ(run.getChildren()[0]->getName(), "old");
  EXPECT_EQ(run.getChildren()[1]->getName(), "x");
  // CRLF line ends and other white space read the same.
  std::string crlf;
  // Every newline becomes CRLF; the tab, space and newline added after the last token must also be
  // accepted.
  for (char c : std::string(kExample)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  RunData other;
  EXPECT_TRUE(other.loadText(crlf + "\t \n", "crlf.rlt")) << other.getLoadError();
}

TEST_F(ResultsFile, UnopenablePathsGiveFalse) {
  RunData run;
  example(run);
  EXPECT_FALSE(run.save(dir + "/no/such/dir/out.rlt"));
  EXPECT_FALSE(run.load(dir + "/nosuch.rlt"));
  EXPECT_NE(run.getLoadError().find("nosuch.rlt"), std::string::npos);
  // The failed load leaves the existing child in place.
  EXPECT_EQ(run.getChildren().size(), 1u);
  // Writes to /dev/full fail for lack of space, so save must report that failure and not return
  // success.
  EXPECT_FALSE(run.save("/dev/full"));  // a full disk is not success
}

// A save that fails part-way (here at a file-size limit, in a child process) leaves the file
// that was there byte for byte, says why, and leaves no part of the new file in the folder.
TEST_F(ResultsFile, AFailedSaveKeepsTheEarlierFile) {
  const std::string path = dir + "/run.rlt";
  {
    RunData small;
    example(small);
    ASSERT_TRUE(small.save(path));
  }
  const std::string earlier = readFile(path);
  RunData large;
  large.setName("sheet");
  std::vector<double> samples(4000);
  for (size_t k = 0; k < samples.size(); ++k) samples[k] = 0.1 * static_cast<double>(k);
  fillBuffer(large.getTimes(), samples);
  double value = 0.0;
  DeviceData* x = new DeviceData(&large, &large, "x", Mensura::Unit(), &value, 1);
  fillBuffer(x->getBuffers()[0], samples);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The file-size limit is set only in the forked child, so the parent can still save without it
  // afterwards.
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG, whose text is "File too
    // large", and the process is not killed.
    signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes is far less than the two series of 4000 samples need.
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    const bool saved = large.save(path, &error);
    // _exit leaves the child without running exit handlers or flushing the stream buffers it
    // copied from the parent. Exit 0 means the save failed with exactly the expected message.
    _exit(!saved && error == "cannot write " + path + ": File too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not fail as it should";
  EXPECT_TRUE(readFile(path) == earlier) << "the earlier file changed";
  DIR* folder = opendir(dir.c_str());
  ASSERT_NE(folder, nullptr);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(folder)) names.push_back(entry->d_name);
  closedir(folder);
  std::sort(names.begin(), names.end());
  // Only the earlier file may be left in the folder: no temporary or partial file.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "run.rlt"}));

  // Without the limit the same tree replaces the file.
  ASSERT_TRUE(large.save(path));
  RunData back;
  ASSERT_TRUE(back.load(path)) << back.getLoadError();
  EXPECT_EQ(back.sampleCount(), 4000u);
}

// A FIFO (opened without waiting for a writer), a link to an endless device and a folder are
// refused before anything is read from them.
TEST_F(ResultsFile, PathsThatAreNoRegularFileAreRefused) {
  ASSERT_EQ(mkfifo((dir + "/fifo.rlt").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.rlt").c_str()), 0);
  // The empty name makes the path the temporary folder itself.
  for (const std::string name : {"fifo.rlt", "zero.rlt", ""}) {
    RunData run;
    EXPECT_FALSE(run.load(dir + "/" + name)) << name;
    EXPECT_EQ(run.getLoadError(),
              "results file '" + dir + "/" + name + "': the file is not a regular file");
    EXPECT_TRUE(run.getChildren().empty());
  }
}

// One refused input: line is the number that must appear in the message prefix.
struct Bad {
  const char* name;
  std::string text;
  int line;
  const char* what;  // a piece of the message; null: a count too large or the end of the file
};

std::string deepNesting(int levels) {
  std::string text = "r\n0 \nr\n0 0\n\n1\n";
  for (int i = 0; i < levels; ++i) text += "n\n0 0\n\n1\n";
  text += "leaf\n0 0\n\n0\n";
  return text;
}

TEST_F(ResultsFile, MalformedFilesAreRefusedWithFileAndLine) {
  std::vector<Bad> cases = {
      {"EmptyFile", "", 1, "unexpected end of file"},
      {"WordForTimeCount", "sheet\nthree 0 0.5 1 \n", 2, "expected a number of time samples, found 'three'"},
      {"WordForTime", "sheet\n3 0 half 1 \nsheet\n0 0\n\n0\n", 2, "expected a time sample, found 'half'"},
      {"NegativeTimeCount", "sheet\n-3 0 0.5 1 \n", 2, "expected a number of time samples"},
      {"HugeTimeCount", "sheet\n4294967296 0 \n", 2, "larger than the rest of the file"},
      {"HugeDimensions", "s\n0 \ns\n99999999999 0\n\n0\n", 4, "larger than the rest of the file"},
      {"NegativeExtent", "s\n0 \ns\n1 -1 0\n\n0\n", 4, "expected an extent"},
      {"HugeExtent", "s\n0 \ns\n1 4000000000 0\n\n0\n", 4, "more elements than the rest of the file"},
      {"ExtentsOverflow", "s\n0 \ns\n3 4294967296 4294967296 0 0\n\n0\n", 4, "more elements than the rest"},
      {"ExtentBeyondALong", "s\n0 \ns\n2 0 99999999999999999999 0\n\n0\n", 4, "larger than the rest"},
      {"HugeElementProduct", "s\n0 \ns\n3 30 30 30 0\n\n0\n" + std::string(100, ' '), 4, "more elements than"},
      {"HugeSampleCount", "s\n0 \ns\n1 1 123456789012 0\n\n0\n", 4, "larger than the rest"},
      {"WordForSample", "s\n0 \ns\n1 1 2 1 x 0\n\n0\n", 4, "expected a sample, found 'x'"},
      {"SampleWithTrailingText", "s\n0 \ns\n1 1 1 1.5kg 0\n\n0\n", 4, "found '1.5kg'"},
      {"BadMarker", "s\n0 \ns\n0 2\n\n0\n", 4, "base marker 2"},
      {"NegativeChildren", "s\n0 \ns\n0 0\n\n-1\n", 6, "expected a number of children"},
      {"HugeChildren", "s\n0 \ns\n0 0\n\n18446744073709551617\n", 6, "larger than the rest"},
      {"MissingChild", "s\n0 \ns\n0 0\n\n2\nx\n0 0\n\n0\n", 11, "unexpected end of file, expected a node name"},
      {"TrailingText", std::string(kExample) + "extra\n", 11, "unexpected text after"},
      {"NestedTooDeep", deepNesting(1000), 4006, "nested deeper than 1000 levels"},
  };
  // The example cut after every token.
  const std::string example = kExample;
  // line is the line of the character at i; a newline counts before its check, but a token never
  // ends on a newline.
  int line = 1;
  for (size_t i = 0; i < example.size(); ++i) {
    if (example[i] == '\n') ++line;
    const bool tokenEnds = example[i] != ' ' && example[i] != '\n' &&
                           (i + 1 == example.size() || example[i + 1] == ' ' || example[i + 1] == '\n');
    // Cutting after the last token is left out, because that text only lacks the final newline and
    // is still a whole file.
    if (tokenEnds && i + 1 < example.size() - 1) {
      // A cut may fail either at the end of the file or earlier, when a count read so far already
      // exceeds what is left, so no message piece is given.
      cases.push_back({"Cut", example.substr(0, i + 1), line, nullptr});
    }
  }
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name + std::string(": ") + c.text.substr(0, 60));
    RunData run;
    double value = 0.0;
    run.setName("before");
    fillBuffer(run.getTimes(), {7});
    DeviceData* kept = new DeviceData(&run, &run, "kept", Mensura::Unit(), &value, 1);
    kept->getBuffers()[0].store(8);
    const std::string before = text(run);
    const std::string path = dir + "/bad.rlt";
    writeFile(path, c.text);
    EXPECT_FALSE(run.load(path));
    // Every message starts with the path in quotes and the line number.
    const std::string prefix = "results file '" + path + "', line " + std::to_string(c.line) + ": ";
    EXPECT_EQ(run.getLoadError().substr(0, prefix.size()), prefix) << run.getLoadError();
    if (c.what) {
      EXPECT_NE(run.getLoadError().find(c.what), std::string::npos) << run.getLoadError();
    } else {
      EXPECT_TRUE(run.getLoadError().find("unexpected end of file") != std::string::npos ||
                  run.getLoadError().find("than the rest of the file") != std::string::npos)
          << run.getLoadError();
    }
    EXPECT_EQ(text(run), before);
  }
  // Extents whose product exceeds the input until a later extent of 0 make no elements.
  RunData zero;
  // The product 1000 × 1000 exceeds the input, but the later extent 0 makes the element count 0.
  // The reader must wait for all extents before refusing.
  EXPECT_TRUE(zero.loadText("r\n0 \nr\n4 1000 1000 0 7 0\n\n0\n", "zero.rlt")) << zero.getLoadError();
  EXPECT_EQ(zero.getBuffers().shape(), (std::vector<long>{1000, 1000, 0, 7}));
  EXPECT_EQ(zero.getBuffers().size(), 0);
  // One level less than the limit reads.
  RunData deep;
  // 999 n levels put the leaf at level 1000, which is still allowed.
  EXPECT_TRUE(deep.loadText(deepNesting(999), "deep.rlt")) << deep.getLoadError();
}

}  // namespace
