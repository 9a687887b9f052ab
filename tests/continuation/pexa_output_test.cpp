// pexa's output files fort.7, fort.8 and fort.9 of every kind a user may leave in the folder: a
// plain file, a link to /dev/null, a FIFO, a dangling link, files in a read-only folder, and
// writes that fail (a file-size limit, a file that cannot be opened). pexa runs as a
// subprocess on the Brusselator; a failed run must leave the earlier files byte for byte and
// with their modes, and no other file behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "continuation/bridge_job.h"
#include "kuta/program_run.h"
#include "platform/unprivileged.h"

namespace {

using bridge_job::read_file;
using bridge_job::write_file;

const char* const kOutputs[] = {"fort.7", "fort.8", "fort.9"};

// Steady states of the Brusselator (PAR(0) = B) from B = 1 over 40 points: fort.9 grows past
// 16 KB, fort.8 past 8 KB.
const char* const kFort2 =
    "2 1 0 1\n1 0\n0 0 0 0 1 0 0 0\n40 0 3 -1e6 1e6\n3 0 0 8 5 3 1\n1e-7 1e-7 1e-6\n"
    "0.05 1e-4 0.1 1\n0\n0\n0\n";

// Fills a job folder with the model, the bridge file, fort.2 and fort.3.
void write_job(const std::string& dir) {
  write_file(dir + "/brusselator.ktl", read_file(bridge_job::data_dir() + "brusselator.ktl"));
  write_file(dir + "/pexa_kuta.dat", bridge_job::bridge_file("brusselator", "Brusselator", {"B", "A"}));
  write_file(dir + "/fort.2", kFort2);
  write_file(dir + "/fort.3", "");
}

// The text of an earlier run's file: 300 lines, more than the file-size limit below.
std::string earlier_text(const std::string& name) {
  std::string text;
  for (int i = 1; i <= 300; ++i) text += "earlier " + name + " line " + std::to_string(i) + "\n";
  return text;
}

// fort.9 without its timings.
std::string without_times(const std::string& text) {
  return std::regex_replace(text, std::regex(" Total Time [^\n]*"), " Total Time");
}

// What the folder shows of the output files and of any hidden file: name, kind and mode, and
// the target of a link.
std::map<std::string, std::string> listing(const std::string& dir) {
  std::map<std::string, std::string> entries;
  DIR* d = opendir(dir.c_str());
  if (!d) return entries;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || (name[0] != '.' && name.rfind("fort.", 0) != 0)) continue;
    struct stat info;
    if (lstat((dir + "/" + name).c_str(), &info) != 0) continue;
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(info.st_mode));
    std::string entry = mode;
    if (S_ISLNK(info.st_mode)) {
      char target[4096];
      const ssize_t n = readlink((dir + "/" + name).c_str(), target, sizeof target);
      entry += " -> " + std::string(target, static_cast<size_t>(n > 0 ? n : 0));
    }
    entries[name] = entry;
  }
  closedir(d);
  return entries;
}

struct PexaRun {
  kuta_test::ProgramRun program;
  std::string received;  // what a reader of a FIFO fort.9 received
};

// Runs pexa in dir; prepare runs in the child before pexa starts. With a FIFO fort.9 a reader
// takes what pexa writes. An alarm ends a pexa that hangs.
PexaRun run_pexa(const std::string& dir, const std::function<void()>& prepare = {},
             bool read_fifo = false) {
  PexaRun r;
  std::thread reader;
  const std::string fifo = dir + "/fort.9";
  if (read_fifo) {
    reader = std::thread([&r, fifo] {
      const int fd = open(fifo.c_str(), O_RDONLY);
      if (fd < 0) return;
      char buffer[4096];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        r.received.append(buffer, static_cast<size_t>(n));
      close(fd);
    });
  }
  r.program = kuta_test::run(dir, {bridge_job::pexa_program()}, 300, [prepare] {
    alarm(240);
    if (prepare) prepare();
  });
  if (read_fifo) {
    // A reader still waiting for a writer that never came gets one that goes at once.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    reader.join();
  }
  return r;
}

// The files of a run in a plain folder, to compare with.
struct Reference {
  std::string fort7, fort8, fort9;
};

const Reference& reference() {
  static const Reference ref = [] {
    TempTree tree;
    const std::string dir = tree.dir("job");
    write_job(dir);
    const PexaRun r = run_pexa(dir);
    EXPECT_EQ(r.program.exitCode, 0) << r.program.err;
    return Reference{read_file(dir + "/fort.7"), read_file(dir + "/fort.8"),
                     without_times(read_file(dir + "/fort.9"))};
  }();
  return ref;
}

struct OutputCase {
  const char* what;
  const char* make;     // shell commands run in the job folder after the earlier files are in
  bool unprivileged;    // pexa runs as a user without privileges, owning the folder's files
  long file_limit;      // bytes; 0: none
  int exit_code;
  const char* err;      // standard error: exactly, or the start of its one line for a failure
  // The files afterwards: "ref" (this run's), "earlier" (left as they were), "-" (not looked
  // at: a link to /dev/null or a FIFO, whose reader is compared instead); fort.9 of a
  // dangling link is read through the link.
  const char* expected[3];
};

// Each output file that is no plain file is written as it stands, and a run whose output
// fails leaves every earlier file as it was: exit code, message, contents, and the names,
// kinds and modes of the files in the folder.
TEST(PexaOutput, OutputFilesOfEveryKind) {
  const OutputCase cases[] = {
      {"plain files", "chmod 640 fort.7", false, 0, 0, "", {"ref", "ref", "ref"}},
      {"a file-size limit", "chmod 640 fort.7", false, 4096, 1, "Error:  Could not write fort.",
       {"earlier", "earlier", "earlier"}},
      {"fort.9 a link to /dev/null", "rm fort.9 && ln -s /dev/null fort.9", false, 0, 0, "",
       {"ref", "ref", "-"}},
      {"fort.7 a link to /dev/null", "rm fort.7 && ln -s /dev/null fort.7", false, 0, 0, "",
       {"-", "ref", "ref"}},
      {"fort.8 a link to /dev/null", "rm fort.8 && ln -s /dev/null fort.8", false, 0, 0, "",
       {"ref", "-", "ref"}},
      {"fort.9 a FIFO", "rm fort.9 && mkfifo fort.9", false, 0, 0, "", {"ref", "ref", "-"}},
      {"fort.9 a dangling link", "rm fort.9 && ln -s diagnostics.txt fort.9", false, 0, 0, "",
       {"ref", "ref", "ref"}},
      {"fort.8 a link into a missing folder", "rm fort.8 && ln -s missing/solutions fort.8",
       false, 0, 1, "Error:  Could not open fort.8\n", {"earlier", "-", "earlier"}},
      {"a read-only folder", "chmod 555 .", true, 0, 0, "", {"ref", "ref", "ref"}},
      {"a read-only folder and a read-only fort.9", "chmod 444 fort.9 && chmod 555 .", true, 0, 1,
       "Error:  Could not open fort.9\n", {"earlier", "earlier", "earlier"}},
  };
  const Reference& ref = reference();
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
    const std::string dir = tree.dir("job");
    write_job(dir);
    for (const char* name : kOutputs) write_file(dir + "/" + name, earlier_text(name));
    if (c.unprivileged) {
      write_file(dir + "/stdout.txt", "");
      write_file(dir + "/stderr.txt", "");
      for (const char* name : {"", "/fort.7", "/fort.8", "/fort.9", "/stdout.txt", "/stderr.txt"})
        ASSERT_TRUE(unprivileged::own(dir + name)) << name;
    }
    ASSERT_EQ(std::system(("cd '" + dir + "' && " + c.make).c_str()), 0);
    const std::map<std::string, std::string> before = listing(dir);
    const bool fifo = std::string(c.make).find("mkfifo") != std::string::npos;
    const long limit = c.file_limit;
    const bool unprivileged = c.unprivileged;
    const PexaRun r = run_pexa(
        dir,
        [limit, unprivileged] {
          if (limit > 0) {
            const rlimit l{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            setrlimit(RLIMIT_FSIZE, &l);
          }
          if (unprivileged && !unprivileged::become()) _exit(126);
        },
        fifo);
    chmod(dir.c_str(), 0755);  // so that the tree can be removed
    EXPECT_EQ(r.program.exitCode, c.exit_code) << r.program.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(r.program.err, c.err);
    } else {
      // One line naming the file.
      EXPECT_EQ(r.program.err.rfind(c.err, 0), 0u) << r.program.err;
      EXPECT_EQ(r.program.err.find('\n'), r.program.err.size() - 1) << r.program.err;
    }
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(kOutputs[k]);
      const std::string expected = c.expected[k];
      if (expected == "-") continue;  // a FIFO would block the reading
      std::string text = read_file(dir + "/" + kOutputs[k]);
      if (k == 2) text = without_times(text);
      if (expected == "earlier") {
        EXPECT_TRUE(text == earlier_text(kOutputs[k])) << text.substr(0, 200);
      } else if (expected == "ref") {
        const std::string& want = k == 0 ? ref.fort7 : k == 1 ? ref.fort8 : ref.fort9;
        EXPECT_TRUE(text == want) << text.substr(0, 200);
      }
    }
    if (fifo) {
      EXPECT_TRUE(without_times(r.received) == ref.fort9) << r.received.substr(0, 200);
    }
    // The output files are still of their kinds and modes (fort.7 of mode 640, links still
    // links), and no other file is left behind.
    EXPECT_EQ(listing(dir), before);
  }
}

// A signal that ends a run leaves the new files with what reached them, as it leaves a file
// written in place, and none of the names that kept the earlier files.
TEST(PexaOutput, ASignalLeavesTheNewFilesAndNoOtherName) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  write_job(dir);
  // A run far longer than the test: a million small steps.
  std::string fort2 = kFort2;
  fort2.replace(fort2.find("40 0 3 "), 7, "1000000 0 1e9 ");
  fort2.replace(fort2.find("0.05 1e-4 0.1 1"), 15, "1e-4 1e-5 1e-4 1");
  write_file(dir + "/fort.2", fort2);
  for (const char* name : kOutputs) write_file(dir + "/" + name, earlier_text(name));
  const std::map<std::string, std::string> before = listing(dir);
  kuta_test::Process pexa(dir, {bridge_job::pexa_program()}, [] { alarm(240); });
  // Once the earlier files are kept under second names, the run has written its first point.
  const size_t kept = before.size() + 3;
  for (int i = 0; i < 6000 && listing(dir).size() < kept; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(listing(dir).size(), kept);
  pexa.sendSignal(SIGTERM);
  const kuta_test::ProgramRun r = pexa.wait(60);
  EXPECT_EQ(r.exitCode, -1) << r.err;  // ended by the signal
  EXPECT_EQ(listing(dir), before);
  for (const char* name : kOutputs) {
    SCOPED_TRACE(name);
    // What reached the file before the signal (fort.7 at least its header), not the earlier text.
    const std::string text = read_file(dir + "/" + name);
    EXPECT_EQ(text.find("earlier"), std::string::npos);
    if (std::string(name) == "fort.7") {
      EXPECT_NE(text.find("EPSL="), std::string::npos) << text;
    }
  }
}

}  // namespace
