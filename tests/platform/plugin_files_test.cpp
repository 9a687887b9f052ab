// Damaged plug-in files in the job folder, where both programs look first: pexa on the bundled
// example and kuta on the steady example each end with status 1 and a message naming the file,
// never with a signal or a wait for ever.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "kuta/program_run.h"
#include "platform/temp_tree.h"

namespace {

const std::string EXAMPLES = std::string(KUTA_SOURCE_DIR) + "/examples/";

// The first 16 KB of the real solver plug-in, as an interrupted copy leaves it.
void writeCutPlugin(const std::string& path) {
  const std::string whole = kuta_test::readFile(std::string(KUTA_PLUGIN_DIR) + "/sundials.so");
  ASSERT_GT(whole.size(), 16384u);
  std::ofstream(path, std::ios::binary).write(whole.data(), 16384);
}

// The first 4 KiB of the real solver plug-in, then zeros to its length, as a copy into a
// preallocated file that stopped early leaves it: its segments are all there, its dynamic
// section is zeros.
void writeZeroFilledPlugin(const std::string& path) {
  std::string bytes = kuta_test::readFile(std::string(KUTA_PLUGIN_DIR) + "/sundials.so");
  ASSERT_GT(bytes.size(), 16384u);
  std::fill(bytes.begin() + 4096, bytes.end(), '\0');
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeFifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }

TEST(PluginFiles, BothProgramsNameADamagedPluginAndExitWithStatusOne) {
  struct Case {
    const char* what;
    void (*make)(const std::string&);
    const char* problem;
  } cases[] = {
      {"the first 16 KB of sundials.so", writeCutPlugin, ": file too short"},
      {"the first 4 KiB of sundials.so then zeros", writeZeroFilledPlugin, ": damaged file"},
      {"a FIFO named sundials.so", writeFifo, ": not a regular file"},
  };
  for (const Case& c : cases) {
    for (const std::string& program : {std::string("pexa"), std::string("kuta")}) {
      SCOPED_TRACE(program + " with " + c.what);
      TempTree tree;
      const std::string job = tree.dir("job");
      kuta_test::copyFolder(EXAMPLES + (program == "pexa" ? "cstr" : "kuta-steady"), job);
      c.make(job + "/sundials.so");
      const std::vector<std::string> argv =
          program == "pexa" ? std::vector<std::string>{PEXA_PROGRAM}
                            : std::vector<std::string>{KUTA_PROGRAM, "reactor.ktl", "Reactor"};
      const kuta_test::ProgramRun r = kuta_test::run(job, argv, 120);
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_NE((r.out + r.err).find(job + "/sundials.so" + c.problem), std::string::npos) << r.out << r.err;
    }
  }
}

}  // namespace
