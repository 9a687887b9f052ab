// pexa's output files fort.7, fort.8 and fort.9 of every kind a user may leave in the folder: a
// plain file, a link to /dev/null, a FIFO, a dangling link, files in a read-only folder, and
// writes that fail (a file-size limit, a file that cannot be opened), links to pexa's own
// standard output and error, two names of one file, and runs ended by a signal. pexa runs as a
// subprocess on the Brusselator; a failed run must leave the earlier files byte for byte and
// with their modes (or the files of its complete constant sets), a stopped run every point it
// computed, and no other file behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <cstdio>
#include <cstring>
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

// fort.9 or standard output without their timings.
std::string without_times(const std::string& text) {
  const std::string total = std::regex_replace(text, std::regex(" Total Time [^\n]*"), " Total Time");
  return std::regex_replace(total, std::regex(" in [0-9.e+-]+ seconds"), " in some seconds");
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

// After a run that something outside ended: the folder shows what it showed before but the new
// outputs (no hidden file is left, no earlier output is gone), and each output holds either its
// earlier text or only this run's.
void expect_earlier_outputs_kept_or_replaced(const std::string& dir,
                                              const std::map<std::string, std::string>& before) {
  std::map<std::string, std::string> after = listing(dir);
  for (const char* name : kOutputs)
    if (before.count(name) == 0) after.erase(name);
  EXPECT_EQ(after, before);
  for (const char* name : kOutputs) {
    const std::string path = dir + "/" + name;
    if (access(path.c_str(), F_OK) != 0) continue;
    const std::string text = read_file(path);
    EXPECT_TRUE(text == earlier_text(name) || text.find("earlier") == std::string::npos)
        << name << ": " << text.substr(0, 300);
  }
}

// The text of a file that may be write-only for the user the test runs as: made readable for the
// reading, then given its mode again.
std::string read_output(const std::string& path) {
  struct stat info;
  if (access(path.c_str(), R_OK) == 0 || stat(path.c_str(), &info) != 0) return read_file(path);
  chmod(path.c_str(), info.st_mode | S_IRUSR);
  const std::string text = read_file(path);
  chmod(path.c_str(), info.st_mode & 07777);
  return text;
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

// The files of a run in a plain folder, to compare with, and its standard output (without
// its timings).
struct Reference {
  std::string fort7, fort8, fort9, out;
  size_t fort9_bytes;  // the size of fort.9 with its timings
};

Reference reference_of(const std::string& fort2, const std::string& fort3 = "") {
  TempTree tree;
  const std::string dir = tree.dir("job");
  write_job(dir);
  write_file(dir + "/fort.2", fort2);
  write_file(dir + "/fort.3", fort3);
  const PexaRun r = run_pexa(dir);
  EXPECT_EQ(r.program.exitCode, 0) << r.program.err;
  const std::string fort9 = read_file(dir + "/fort.9");
  return Reference{read_file(dir + "/fort.7"), read_file(dir + "/fort.8"), without_times(fort9),
                   without_times(r.program.out), fort9.size()};
}

const Reference& reference() {
  static const Reference ref = reference_of(kFort2);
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
       false, 0, 1, "Error:  Could not open fort.8: No such file or directory\n", {"earlier", "-", "earlier"}},
      {"a read-only folder", "chmod 555 .", true, 0, 0, "", {"ref", "ref", "ref"}},
      {"a read-only folder and a read-only fort.9", "chmod 444 fort.9 && chmod 555 .", true, 0, 1,
       "Error:  Could not open fort.9: Permission denied\n", {"earlier", "earlier", "earlier"}},
      // Written in place as an open would write them; their earlier text cannot be kept.
      {"a read-only folder and write-only files", "chmod 200 fort.7 fort.8 fort.9 && chmod 555 .", true, 0, 0,
       "Warning:  Could not keep a copy of fort.7, which is written in place: Permission denied; its earlier "
       "text cannot be put back\n"
       "Warning:  Could not keep a copy of fort.9, which is written in place: Permission denied; its earlier "
       "text cannot be put back\n"
       "Warning:  Could not keep a copy of fort.8, which is written in place: Permission denied; its earlier "
       "text cannot be put back\n",
       {"ref", "ref", "ref"}},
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
      std::string text = read_output(dir + "/" + kOutputs[k]);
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

// Whether text holds the lines of a and of b, each in its order, one among the other.
bool interleaves(const std::string& text, const std::string& a, const std::string& b) {
  const std::vector<std::string> t = bridge_job::lines_of(text), x = bridge_job::lines_of(a),
                                 y = bridge_job::lines_of(b);
  if (t.size() != x.size() + y.size()) return false;
  // can[i][j]: the first i + j lines of text are the first i of a and the first j of b.
  std::vector<std::vector<char>> can(x.size() + 1, std::vector<char>(y.size() + 1, 0));
  can[0][0] = 1;
  for (size_t i = 0; i <= x.size(); ++i)
    for (size_t j = 0; j <= y.size(); ++j) {
      if (i > 0 && can[i - 1][j] && t[i + j - 1] == x[i - 1]) can[i][j] = 1;
      if (j > 0 && can[i][j - 1] && t[i + j - 1] == y[j - 1]) can[i][j] = 1;
    }
  return can[x.size()][y.size()] != 0;
}

struct StreamCase {
  const char* what;
  const char* make;    // shell commands run in the job folder after the earlier files are in
  const char* out_to;  // the file pexa's standard output appends to; "": stdout.txt; "-": closed
  const char* err_to;  // the same for standard error
  int exit_code;
  const char* err;     // standard error (stderr.txt), exactly
  // The files afterwards: "ref", "earlier", "-" (not looked at), "out" (written among pexa's
  // own lines to the file of out_to, after its earlier lines), "err" (written to the file of
  // err_to after its earlier lines).
  const char* expected[3];
};

// An output file that is pexa's own standard output or error is written to that stream where
// it stands, never replaced; two output files that are one regular file are refused before
// anything is written (special files and a fort.3 that is fort.8 stay allowed); a standard
// output that cannot be written ends pexa with exit code 1.
TEST(PexaOutput, OutputFilesOnTheProgramsStreamsAndOnOneFile) {
  const StreamCase cases[] = {
      {"fort.7 a link to /dev/stdout, standard output appended to a log",
       "rm fort.7 && ln -s /dev/stdout fort.7", "log.txt", "", 0, "", {"out", "ref", "ref"}},
      {"fort.9 a link to /dev/stderr, standard error appended to a log",
       "rm fort.9 && ln -s /dev/stderr fort.9", "", "errors.txt", 0, "", {"ref", "ref", "err"}},
      {"fort.8 a link to /proc/self/fd/1", "rm fort.8 && ln -s /proc/self/fd/1 fort.8", "log.txt",
       "", 0, "", {"ref", "out", "ref"}},
      {"fort.7 a second name of the file standard output appends to",
       "rm fort.7 && ln log.txt fort.7", "log.txt", "", 0, "", {"out", "ref", "ref"}},
      {"fort.9 a link to fort.7", "rm fort.9 && ln -s fort.7 fort.9", "", "", 1,
       "Error:  fort.7 and fort.9 name one file\n", {"earlier", "earlier", "-"}},
      {"fort.8 a second name of fort.9", "rm fort.8 && ln fort.9 fort.8", "", "", 1,
       "Error:  fort.9 and fort.8 name one file\n", {"earlier", "-", "-"}},
      {"fort.7 and fort.9 links to /dev/null", "rm fort.7 fort.9 && ln -s /dev/null fort.7 && "
       "ln -s /dev/null fort.9", "", "", 0, "", {"-", "ref", "-"}},
      {"fort.3 a link to fort.8", "rm fort.3 && : > fort.8 && ln -s fort.8 fort.3", "", "", 0, "",
       {"ref", "ref", "ref"}},
      {"standard output /dev/full", "true", "/dev/full", "", 1,
       "Error:  Could not write standard output: No space left on device\n", {"ref", "ref", "ref"}},
      {"standard output /dev/full and fort.7 a link to /dev/stdout",
       "rm fort.7 && ln -s /dev/stdout fort.7", "/dev/full", "", 1,
       "Error:  Could not write fort.7: No space left on device\n", {"-", "earlier", "earlier"}},
      // A link to a standard stream the process was started without is that stream, whose
      // writes fail: the file is not written to /dev/null that holds the stream's place.
      {"standard output closed and fort.7 a link to /dev/stdout, which fort.3 must not take",
       "rm fort.7 && ln -s /dev/stdout fort.7", "-", "", 1, "Error:  Could not write fort.7: Bad file descriptor\n",
       {"-", "earlier", "earlier"}},
      {"standard error closed and fort.9 a link to /dev/stderr",
       "rm fort.9 && ln -s /dev/stderr fort.9", "", "-", 1, "", {"earlier", "earlier", "-"}},
  };
  const Reference& ref = reference();
  const std::string earlier_log = "earlier output\n";
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const std::string dir = tree.dir("job");
    write_job(dir);
    for (const char* name : kOutputs) write_file(dir + "/" + name, earlier_text(name));
    write_file(dir + "/log.txt", earlier_log);
    write_file(dir + "/errors.txt", earlier_log);
    ASSERT_EQ(std::system(("cd '" + dir + "' && " + c.make).c_str()), 0);
    const std::map<std::string, std::string> before = listing(dir);
    const std::string fort3 = read_file(dir + "/fort.3");
    const std::string out_to = c.out_to, err_to = c.err_to;
    const PexaRun r = run_pexa(dir, [out_to, err_to] {
      for (int fd : {1, 2}) {
        const std::string& to = fd == 1 ? out_to : err_to;
        if (to.empty()) continue;
        if (to == "-") {
          close(fd);
          continue;
        }
        const int file = open(to.c_str(), O_WRONLY | O_APPEND);
        if (file < 0 || dup2(file, fd) < 0) _exit(126);
        close(file);
      }
    });
    EXPECT_EQ(r.program.exitCode, c.exit_code) << r.program.err;
    EXPECT_EQ(r.program.err, c.err);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(kOutputs[k]);
      const std::string expected = c.expected[k];
      const std::string& want = k == 0 ? ref.fort7 : k == 1 ? ref.fort8 : ref.fort9;
      if (expected == "ref" || expected == "earlier") {
        std::string text = read_file(dir + "/" + kOutputs[k]);
        if (k == 2) text = without_times(text);
        EXPECT_TRUE(text == (expected == "ref" ? want : earlier_text(kOutputs[k])))
            << text.substr(0, 200);
      } else if (expected == "out") {
        // pexa's own lines and the file's, each in its order, after what the log held.
        const std::string log = without_times(read_file(dir + "/" + out_to));
        EXPECT_TRUE(log.compare(0, earlier_log.size(), earlier_log) == 0 &&
                    interleaves(log.substr(earlier_log.size()), ref.out, want))
            << log.substr(0, 400);
      } else if (expected == "err") {
        EXPECT_TRUE(without_times(read_file(dir + "/" + err_to)) == earlier_log + want);
      }
    }
    if (out_to.empty() && c.exit_code == 0) {
      EXPECT_TRUE(without_times(r.program.out) == ref.out);
    }
    // fort.3, which pexa reads, is never written (unless it is another name of fort.8).
    if (listing(dir)["fort.3"].find(" -> ") == std::string::npos) {
      EXPECT_TRUE(read_file(dir + "/fort.3") == fort3) << read_file(dir + "/fort.3").substr(0, 200);
    }
    EXPECT_EQ(listing(dir), before);
  }
}

// A run that ends after its first point and before any labelled point (a fixed point of the
// map restarted from label 6 of the steady states, whose second point finds no convergence at
// the smallest step) has a fort.8 of its own beside its fort.7 and fort.9: empty, whatever was
// there before, so that no label of the earlier run is left to restart from.
TEST(PexaOutput, ARunWithoutLabelledPointsLeavesAnEmptyFort8) {
  std::string fort2 = kFort2;
  fort2.replace(0, 7, "2 -1 6 1");
  fort2.replace(fort2.find("3 0 0 8 5 3 1"), 13, "0 0 0 8 5 3 1");
  const Reference ref = reference_of(fort2, reference().fort8);
  ASSERT_NE(ref.fort9.find("No convergence using minimum step size"), std::string::npos);
  struct Case {
    const char* what;
    const char* make;  // shell commands run in the job folder after the earlier files are in
  };
  const Case cases[] = {
      {"an earlier fort.8", "true"},
      {"no fort.8", "rm fort.8"},
      {"fort.8 with a second name, written in place", "ln fort.8 labels.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const std::string dir = tree.dir("job");
    write_job(dir);
    write_file(dir + "/fort.2", fort2);
    write_file(dir + "/fort.3", reference().fort8);
    for (const char* name : kOutputs) write_file(dir + "/" + name, earlier_text(name));
    ASSERT_EQ(std::system(("cd '" + dir + "' && " + c.make).c_str()), 0);
    std::map<std::string, std::string> before = listing(dir);
    const PexaRun r = run_pexa(dir);
    EXPECT_EQ(r.program.exitCode, 0) << r.program.err;
    EXPECT_EQ(r.program.err, "");
    EXPECT_TRUE(read_file(dir + "/fort.7") == ref.fort7);
    EXPECT_EQ(read_file(dir + "/fort.8"), "");
    EXPECT_TRUE(without_times(read_file(dir + "/fort.9")) == ref.fort9);
    if (access((dir + "/labels.txt").c_str(), F_OK) == 0) {
      EXPECT_EQ(read_file(dir + "/labels.txt"), "");
    }
    // A fort.8 that was not there is made as a plain file; nothing else is left.
    before.emplace("fort.8", "100644");
    EXPECT_EQ(listing(dir), before);
  }
}

// A fort.3 that is another name of fort.8 is read as it was when pexa started, also where
// fort.8 is emptied and written in place (a second hard link; a read-only folder): both
// constant sets of periodic orbits restart from its label 7, and the files are those of a run
// from a copy of it.
TEST(PexaOutput, AFort3ThatIsFort8IsReadAsItWas) {
  const std::string set =
      "2 2 7 1\n2 0 10\n20 4 3 0 1 0 0 0\n5 0 3 -1e6 1e6\n3 0 0 8 5 3 1\n1e-7 1e-7 1e-6\n"
      "0.05 1e-4 0.1 1\n0\n0\n0\n";
  const Reference ref = reference_of(set + set, reference().fort8);
  struct Case {
    const char* what;
    const char* make;   // shell commands run in the job folder after the earlier files are in
    bool unprivileged;  // pexa runs as a user without privileges, owning the folder's files
  };
  const Case cases[] = {
      {"fort.8 a second name of fort.3", "rm fort.8 && ln fort.3 fort.8", false},
      {"fort.3 a link to fort.8 in a read-only folder",
       "mv fort.3 fort.8 && ln -s fort.8 fort.3 && chmod 555 .", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
    const std::string dir = tree.dir("job");
    write_job(dir);
    write_file(dir + "/fort.2", set + set);
    write_file(dir + "/fort.3", reference().fort8);
    for (const char* name : kOutputs) write_file(dir + "/" + name, earlier_text(name));
    if (c.unprivileged) {
      for (const char* name : {"", "/fort.3", "/fort.7", "/fort.8", "/fort.9"})
        ASSERT_TRUE(unprivileged::own(dir + name)) << name;
    }
    ASSERT_EQ(std::system(("cd '" + dir + "' && " + c.make).c_str()), 0);
    const std::map<std::string, std::string> before = listing(dir);
    const bool unprivileged = c.unprivileged;
    const PexaRun r = run_pexa(dir, [unprivileged] {
      if (unprivileged && !unprivileged::become()) _exit(126);
    });
    chmod(dir.c_str(), 0755);  // so that the tree can be removed
    EXPECT_EQ(r.program.exitCode, 0) << r.program.err;
    EXPECT_EQ(r.program.err, "");
    EXPECT_TRUE(read_file(dir + "/fort.7") == ref.fort7);
    EXPECT_TRUE(read_file(dir + "/fort.8") == ref.fort8);
    EXPECT_TRUE(read_file(dir + "/fort.3") == ref.fort8);  // the same file
    EXPECT_TRUE(without_times(read_file(dir + "/fort.9")) == ref.fort9);
    EXPECT_TRUE(without_times(r.program.out) == ref.out);
    EXPECT_EQ(listing(dir), before);
  }
}

// The periodic orbits from label 7 of the steady states, in two constant sets: the second set
// reads fort.3 again once the first has written its files.
const std::string& periodic_sets() {
  static const std::string set =
      "2 2 7 1\n2 0 10\n20 4 3 0 1 0 0 0\n5 0 3 -1e6 1e6\n3 0 0 8 5 3 1\n1e-7 1e-7 1e-6\n"
      "0.05 1e-4 0.1 1\n0\n0\n0\n";
  static const std::string sets = set + set;
  return sets;
}

// A fort.3 that pexa's standard output or error is appended to (pexa >> fort.3) is read as it
// was when pexa started: both sets restart from its label 7, and the lines pexa writes follow
// its earlier text.
TEST(PexaOutput, AFort3ThatTheStreamsAppendToIsReadAsItWas) {
  const Reference ref = reference_of(periodic_sets(), reference().fort8);
  struct Case {
    const char* what;
    const char* make;  // shell commands run in the job folder after the earlier files are in
    int fd;            // the stream appended to fort.3
  };
  const Case cases[] = {
      {"standard output appended to fort.3", "true", 1},
      {"standard error appended to fort.3, fort.9 a link to it",
       "rm fort.9 && ln -s /dev/stderr fort.9", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const std::string dir = tree.dir("job");
    write_job(dir);
    write_file(dir + "/fort.2", periodic_sets());
    write_file(dir + "/fort.3", reference().fort8);
    for (const char* name : kOutputs) write_file(dir + "/" + name, earlier_text(name));
    ASSERT_EQ(std::system(("cd '" + dir + "' && " + c.make).c_str()), 0);
    const std::map<std::string, std::string> before = listing(dir);
    const int fd = c.fd;
    const PexaRun r = run_pexa(dir, [fd] {
      const int file = open("fort.3", O_WRONLY | O_APPEND);
      if (file < 0 || dup2(file, fd) < 0) _exit(126);
      close(file);
    });
    EXPECT_EQ(r.program.exitCode, 0) << r.program.err;
    EXPECT_EQ(r.program.err, "");
    EXPECT_TRUE(read_file(dir + "/fort.7") == ref.fort7);
    EXPECT_TRUE(read_file(dir + "/fort.8") == ref.fort8);
    const std::string appended = fd == 1 ? ref.out : ref.fort9;
    EXPECT_TRUE(without_times(read_file(dir + "/fort.3")) == reference().fort8 + appended)
        << read_file(dir + "/fort.3").substr(0, 200);
    if (fd == 1) {
      EXPECT_TRUE(without_times(read_file(dir + "/fort.9")) == ref.fort9);
    }
    EXPECT_EQ(listing(dir), before);
  }
}

// A fort.2 that is another name of an output file is refused before any file is touched: the
// outputs would overwrite the constant sets that are still to be read.
TEST(PexaOutput, AFort2ThatIsAnOutputIsRefusedBeforeAnyFileIsTouched) {
  struct Case {
    const char* what;
    const char* make;  // shell commands run in the job folder after the earlier files are in
    const char* err;
  };
  const Case cases[] = {
      {"fort.9 a second name of fort.2", "rm fort.9 && ln fort.2 fort.9",
       "Error:  fort.2 and fort.9 name one file\n"},
      {"fort.2 a link to fort.7", "mv fort.2 fort.7 && ln -s fort.7 fort.2",
       "Error:  fort.2 and fort.7 name one file\n"},
      {"fort.8 a second name of fort.2", "rm fort.8 && ln fort.2 fort.8",
       "Error:  fort.2 and fort.8 name one file\n"},
  };
  const std::string sets = std::string(kFort2) + kFort2 + kFort2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const std::string dir = tree.dir("job");
    write_job(dir);
    write_file(dir + "/fort.2", sets);
    for (const char* name : kOutputs) write_file(dir + "/" + name, earlier_text(name));
    ASSERT_EQ(std::system(("cd '" + dir + "' && " + c.make).c_str()), 0);
    const std::map<std::string, std::string> before = listing(dir);
    std::map<std::string, std::string> texts;
    for (const char* name : {"fort.2", "fort.7", "fort.8", "fort.9"})
      texts[name] = read_file(dir + "/" + name);
    const PexaRun r = run_pexa(dir);
    EXPECT_EQ(r.program.exitCode, 1);
    EXPECT_EQ(r.program.err, c.err);
    EXPECT_EQ(r.program.out, "");
    for (const auto& [name, text] : texts) EXPECT_TRUE(read_file(dir + "/" + name) == text) << name;
    EXPECT_EQ(read_file(dir + "/fort.2"), sets);
    EXPECT_EQ(listing(dir), before);
  }
}

// A fort.2 without a constant set (empty, or blanks and line ends only) runs nothing, says so
// and leaves every file as it was; the files it would have created are not made.
TEST(PexaOutput, AFort2WithoutAConstantSetTouchesNoFile) {
  struct Case {
    const char* what;
    const char* fort2;
    const char* make;  // shell commands run in the job folder after the earlier files are in
  };
  const Case cases[] = {
      {"an empty fort.2", "", "true"},
      {"blank lines", "\n  \n\t\r\n\n", "true"},
      {"an empty fort.2 and no earlier fort.7 or fort.8", "", "rm fort.7 fort.8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const std::string dir = tree.dir("job");
    write_job(dir);
    write_file(dir + "/fort.2", c.fort2);
    for (const char* name : kOutputs) write_file(dir + "/" + name, earlier_text(name));
    ASSERT_EQ(std::system(("cd '" + dir + "' && " + c.make).c_str()), 0);
    const std::map<std::string, std::string> before = listing(dir);
    const PexaRun r = run_pexa(dir);
    EXPECT_EQ(r.program.exitCode, 0);
    EXPECT_EQ(r.program.err,
              "Warning:  fort.2 holds no constant set; fort.7, fort.8 and fort.9 are left as "
              "they were\n");
    EXPECT_EQ(r.program.out, "");
    for (const char* name : kOutputs) {
      if (access((dir + "/" + name).c_str(), F_OK) != 0) continue;
      EXPECT_TRUE(read_file(dir + "/" + name) == earlier_text(name)) << name;
    }
    EXPECT_EQ(listing(dir), before);
  }
}

// A failed write (a file-size limit standing for a full disk) puts back a fort.8 that is
// fort.3 and was emptied to be written in place: pexa holds a copy of its text.
TEST(PexaOutput, AFailedWritePutsBackAFort8ThatIsFort3) {
  const std::string& fort3 = reference().fort8;
  const Reference ref = reference_of(periodic_sets(), fort3);
  const rlim_t limit = fort3.size() + 1000;
  ASSERT_GT(std::max({ref.fort7.size(), ref.fort8.size(), ref.fort9.size()}), limit);
  TempTree tree;
  const std::string dir = tree.dir("job");
  write_job(dir);
  write_file(dir + "/fort.2", periodic_sets());
  write_file(dir + "/fort.3", fort3);
  for (const char* name : kOutputs) write_file(dir + "/" + name, earlier_text(name));
  ASSERT_EQ(std::system(("cd '" + dir + "' && rm fort.8 && ln fort.3 fort.8").c_str()), 0);
  const std::map<std::string, std::string> before = listing(dir);
  const PexaRun r = run_pexa(dir, [limit] {
    const rlimit l{limit, limit};
    setrlimit(RLIMIT_FSIZE, &l);
  });
  EXPECT_EQ(r.program.exitCode, 1);
  EXPECT_EQ(r.program.err.rfind("Error:  Could not write fort.", 0), 0u) << r.program.err;
  EXPECT_EQ(r.program.err.find('\n'), r.program.err.size() - 1) << r.program.err;
  EXPECT_TRUE(read_file(dir + "/fort.7") == earlier_text("fort.7"));
  EXPECT_TRUE(read_file(dir + "/fort.9") == earlier_text("fort.9"));
  EXPECT_TRUE(read_file(dir + "/fort.8") == fort3) << read_file(dir + "/fort.8").substr(0, 200);
  EXPECT_EQ(listing(dir), before);
}

// A later constant set whose write fails (a file-size limit that the second of two sets
// overruns) leaves the files of the first set, which was complete, and no earlier file.
TEST(PexaOutput, AFailedLaterSetKeepsTheCompleteSets) {
  const Reference& ref = reference();
  TempTree tree;
  const std::string dir = tree.dir("job");
  write_job(dir);
  write_file(dir + "/fort.2", std::string(kFort2) + kFort2);
  for (const char* name : kOutputs) write_file(dir + "/" + name, earlier_text(name));
  const std::map<std::string, std::string> before = listing(dir);
  // Room for every file of one set (fort.9 the largest), not for fort.9 of two.
  const rlim_t limit = ref.fort9.size() + 2000;
  ASSERT_LT(std::max(ref.fort7.size(), ref.fort8.size()), limit);
  ASSERT_GT(2 * ref.fort9.size(), limit);
  const PexaRun r = run_pexa(dir, [limit] {
    const rlimit l{limit, limit};
    setrlimit(RLIMIT_FSIZE, &l);
  });
  EXPECT_EQ(r.program.exitCode, 1);
  EXPECT_EQ(r.program.err.rfind("Error:  Could not write fort.", 0), 0u) << r.program.err;
  EXPECT_EQ(r.program.err.find('\n'), r.program.err.size() - 1) << r.program.err;
  EXPECT_TRUE(read_file(dir + "/fort.7") == ref.fort7);
  EXPECT_TRUE(read_file(dir + "/fort.8") == ref.fort8);
  EXPECT_TRUE(without_times(read_file(dir + "/fort.9")) == ref.fort9);
  EXPECT_EQ(listing(dir), before);
}

// SIGTERM after pexa has opened its output files and before its first point: the files it
// created are removed again (a dangling link's file too), as if it had never run.
TEST(PexaOutput, AStopBeforeTheFirstPointRemovesTheFilesItCreated) {
  bool stopped_in_time = false;
  for (int attempt = 0; attempt < 10 && !stopped_in_time; ++attempt) {
    TempTree tree;
    const std::string dir = tree.dir("job");
    write_job(dir);
    ASSERT_EQ(symlink("diagnostics.txt", (dir + "/fort.9").c_str()), 0);
    const std::map<std::string, std::string> before = listing(dir);
    kuta_test::Process pexa(dir, {bridge_job::pexa_program()}, [] { alarm(240); });
    struct stat info;
    for (int i = 0; i < 60000 && stat((dir + "/fort.7").c_str(), &info) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    pexa.sendSignal(SIGSTOP);
    // Both files still empty: the run has not reached its first point.
    stopped_in_time = stat((dir + "/fort.7").c_str(), &info) == 0 && info.st_size == 0 &&
                      (stat((dir + "/diagnostics.txt").c_str(), &info) != 0 || info.st_size == 0);
    pexa.sendSignal(stopped_in_time ? SIGTERM : SIGKILL);
    pexa.sendSignal(SIGCONT);
    const kuta_test::ProgramRun r = pexa.wait(60);
    if (!stopped_in_time) continue;
    EXPECT_EQ(r.exitCode, -1) << r.err;
    EXPECT_EQ(listing(dir), before);
    EXPECT_NE(access((dir + "/diagnostics.txt").c_str(), F_OK), 0);
  }
  EXPECT_TRUE(stopped_in_time);
}

// The end of the first n points of fort.7 (lines of a branch other than 0) or fort.9 (the line
// after each column header), or of the first n solution blocks of fort.8.
size_t end_of_points(const std::string& text, int n, bool diagnostics) {
  size_t at = 0;
  bool after_header = false;
  for (int count = 0; count < n && at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    const std::string line = text.substr(at, end - at);
    std::istringstream s(line);
    long br = 0;
    if (diagnostics ? after_header : s >> br && br != 0) ++count;
    after_header = line.rfind("  BR    PT  TY LAB", 0) == 0;
    at = end;
  }
  return at;
}

size_t end_of_blocks(const std::string& text, int n) {
  size_t at = 0;
  for (int b = 0; b < n && at < text.size(); ++b) {
    std::istringstream header(text.substr(at, text.find('\n', at) - at));
    long item[12] = {};
    for (long& v : item) header >> v;
    for (long line = 0; line <= item[8] && at < text.size(); ++line)
      at = std::min(text.find('\n', at), text.size() - 1) + 1;
  }
  return at;
}

// Ctrl-C in a run of periodic orbits (slow points): fort.7, fort.8 and fort.9 hold every point
// written before it, each complete, as the run wrote them; the earlier files' second names are
// gone, and hidden files of these names that were there before pexa started stay.
TEST(PexaOutput, AStopKeepsEveryPointWritten) {
  // Periodic orbits from the Hopf point (label 7 of the steady states) on a fine mesh.
  const std::string fort2 =
      "2 2 7 1\n2 0 10\n400 4 3 0 1 0 0 0\n20 0 3 -1e6 1e6\n3 0 0 8 5 3 1\n1e-7 1e-7 1e-6\n"
      "0.05 1e-4 0.1 1\n0\n0\n0\n";
  const Reference full = reference_of(fort2, reference().fort8);
  TempTree tree;
  const std::string dir = tree.dir("job");
  write_job(dir);
  write_file(dir + "/fort.2", fort2);
  write_file(dir + "/fort.3", reference().fort8);
  for (const char* name : kOutputs) write_file(dir + "/" + name, earlier_text(name));
  std::map<std::string, std::string> expected = listing(dir);
  // Hidden files under the names pexa would take first, made by someone else.
  kuta_test::Process pexa(dir, {bridge_job::pexa_program()}, [] {
    alarm(240);
    const std::string pid = std::to_string(static_cast<long>(getpid()));
    for (const std::string& name : {".fort.7." + pid + ".part", ".fort.9." + pid + ".earlier"}) {
      const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0 || write(fd, "not pexa's\n", 11) != 11) _exit(126);
      close(fd);
    }
  });
  auto points_in = [](const std::string& fort7) {
    int count = 0;
    for (const std::string& line : bridge_job::lines_of(fort7)) {
      std::istringstream s(line);
      long br = 0;
      if (s >> br && br != 0) ++count;
    }
    return count;
  };
  for (int i = 0; i < 24000 && points_in(read_file(dir + "/fort.7")) < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  pexa.sendSignal(SIGINT);
  const kuta_test::ProgramRun r = pexa.wait(60);
  EXPECT_EQ(r.exitCode, -1) << r.err;  // ended by the signal
  const std::string fort7 = read_file(dir + "/fort.7");
  const int points = points_in(fort7);
  EXPECT_GE(points, 3);
  int labels = 0;
  for (const std::string& line : bridge_job::lines_of(fort7)) {
    std::istringstream s(line);
    long br = 0, pt = 0, ty = 0, lab = 0;
    if (s >> br >> pt >> ty >> lab && br != 0 && lab != 0) ++labels;
  }
  EXPECT_TRUE(fort7 == full.fort7.substr(0, end_of_points(full.fort7, points, false))) << fort7;
  EXPECT_TRUE(read_file(dir + "/fort.9") == full.fort9.substr(0, end_of_points(full.fort9, points, true)));
  EXPECT_TRUE(read_file(dir + "/fort.8") == full.fort8.substr(0, end_of_blocks(full.fort8, labels)));
  // The hidden files of someone else are still there as they were, and no name of pexa's.
  const std::map<std::string, std::string> after = listing(dir);
  int others = 0;
  for (const auto& entry : after) {
    if (expected.count(entry.first) != 0) continue;
    EXPECT_TRUE(std::regex_match(entry.first, std::regex(R"(\.fort\.(7\.\d+\.part|9\.\d+\.earlier))")))
        << entry.first;
    EXPECT_EQ(read_file(dir + "/" + entry.first), "not pexa's\n");
    ++others;
  }
  EXPECT_EQ(others, 2);
  EXPECT_EQ(after.size(), expected.size() + 2);
}

// How each output file meets a run: kept beside a second name (written in place), a plain file
// (replaced), or absent (new); and whether pexa runs as a user without privileges in a
// read-only folder, where every file is written in place.
struct Layout {
  const char* what;
  const char* make;  // shell commands run in the job folder after the earlier files are in
  bool unprivileged;
};

const Layout kLayouts[] = {
    {"fort.7 in place, fort.8 new, fort.9 replaced", "ln fort.7 fort.7.second && rm fort.8", false},
    {"fort.7 new, fort.8 replaced, fort.9 in place", "rm fort.7 && ln fort.9 fort.9.second", false},
    {"fort.7 replaced, fort.8 in place, fort.9 new", "ln fort.8 fort.8.second && rm fort.9", false},
    {"all in place in a read-only folder", "chmod 555 .", true},
};

// Prepares a job folder for a layout: the model, fort.2, the earlier outputs and the layout's
// changes; returns false when they could not be made.
bool prepare_layout(const std::string& dir, const std::string& fort2, const Layout& layout) {
  write_job(dir);
  write_file(dir + "/fort.2", fort2);
  for (const char* name : kOutputs) write_file(dir + "/" + name, earlier_text(name));
  if (layout.unprivileged) {
    for (const char* name : {"", "/fort.7", "/fort.8", "/fort.9"})
      if (!unprivileged::own(dir + name)) return false;
  }
  return std::system(("cd '" + dir + "' && " + layout.make).c_str()) == 0;
}

// Under file-size limits across the whole of a run of two constant sets, with each output
// written in place, replaced or new: a limit that the first set overruns leaves every file as
// it was before pexa (a new one absent), one that the second set overruns leaves the files of
// the first set, and one that both fit leaves the run's files; the failure is one line naming
// the file, and nothing else is left in the folder. The limits are spread over the sizes the
// files reach, away from the ends of the sets, where a limit would decide nothing new.
TEST(PexaOutput, FileSizeLimitsAcrossARunPutEveryOutputBack) {
  const std::string fort2 = std::string(kFort2) + kFort2;
  const Reference& one = reference();
  const Reference two = reference_of(fort2);
  const size_t end1 = std::max({one.fort7.size(), one.fort8.size(), one.fort9_bytes});
  const size_t end2 = std::max({two.fort7.size(), two.fort8.size(), two.fort9_bytes});
  // Standard output goes to a file in the job folder too and must fit.
  const size_t lowest = two.out.size() + 512;
  ASSERT_LT(lowest, end1);
  std::vector<size_t> limits;
  for (int k = 0; k < 7; ++k) {
    const size_t limit = lowest + (end2 + 2048 - lowest) * static_cast<size_t>(k) / 6;
    bool near_an_end = false;
    for (const size_t size : {one.fort7.size(), one.fort8.size(), one.fort9_bytes, two.fort7.size(),
                              two.fort8.size(), two.fort9_bytes})
      near_an_end = near_an_end || (limit + 256 > size && limit < size + 256);
    limits.push_back(near_an_end ? limit + 512 : limit);
  }
  for (const Layout& layout : kLayouts) {
    for (const size_t limit : limits) {
      SCOPED_TRACE(std::string(layout.what) + ", limit " + std::to_string(limit));
      TempTree tree;
      ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
      const std::string dir = tree.dir("job");
      ASSERT_TRUE(prepare_layout(dir, fort2, layout));
      std::map<std::string, bool> existed;
      for (const char* name : kOutputs) existed[name] = access((dir + "/" + name).c_str(), F_OK) == 0;
      const std::map<std::string, std::string> before = listing(dir);
      const bool unprivileged = layout.unprivileged;
      const PexaRun r = run_pexa(dir, [limit, unprivileged] {
        const rlimit l{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_FSIZE, &l);
        if (unprivileged && !unprivileged::become()) _exit(126);
      });
      chmod(dir.c_str(), 0755);  // so that the tree can be removed
      const Reference* expected = limit >= end2 ? &two : limit >= end1 ? &one : nullptr;
      std::map<std::string, std::string> after = listing(dir);
      EXPECT_EQ(r.program.exitCode, limit >= end2 ? 0 : 1) << r.program.err;
      if (limit < earlier_text("fort.7").size() && std::string(layout.what).find("in place") != std::string::npos) {
        // A file-size limit below an earlier file that is to be written in place: its text
        // could not be written back, and the run is refused before any file is emptied.
        EXPECT_TRUE(std::regex_match(r.program.err, std::regex("Error:  Could not keep a copy of fort\\.[789], "
                                                               "which is written in place: File too large\n")))
            << r.program.err;
        expected = nullptr;
      } else if (limit < end2) {
        EXPECT_TRUE(std::regex_match(r.program.err, std::regex("Error:  Could not write fort\\.[789]: File too large\n")))
            << r.program.err;
      } else {
        EXPECT_EQ(r.program.err, "");
      }
      for (const char* name : kOutputs) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name;
        if (expected == nullptr && !existed[name]) {
          EXPECT_NE(access(path.c_str(), F_OK), 0);
          continue;
        }
        std::string text = read_file(path);
        const std::string want = expected == nullptr ? earlier_text(name)
                                 : name[5] == '7'    ? expected->fort7
                                 : name[5] == '8'    ? expected->fort8
                                                     : expected->fort9;
        if (name[5] == '9') text = without_times(text);
        EXPECT_TRUE(text == want) << text.substr(0, 300);
        // A new file stays with the text of a complete set.
        if (!existed[name]) after.erase(name);
      }
      EXPECT_EQ(after, before);
    }
  }
}

// With every output written in place (each has a second name), under every limit of the
// descriptors from 3 (none to spare) to 24 and a file-size limit above the earlier files but
// below the run's, no run changes an earlier file under either name, whether each copy could be
// made or not, and none is ended by a signal. A run that ends for want of descriptors says so:
// a file that is there is never "not found", and every failed open names the system's reason.
TEST(PexaOutput, EarlierFilesStayWhenTheirCopiesCannotBeMade) {
  const Reference& ref = reference();
  TempTree tree;
  ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
  const std::string dir = tree.dir("job");
  write_job(dir);
  size_t largest = ref.out.size();
  for (const char* name : kOutputs) {
    write_file(dir + "/" + name, earlier_text(name));
    largest = std::max(largest, earlier_text(name).size());
  }
  const rlim_t file_limit = largest + 2048;
  ASSERT_LT(file_limit, std::max({ref.fort7.size(), ref.fort8.size(), ref.fort9_bytes}));
  ASSERT_EQ(std::system(("cd '" + dir + "' && ln fort.7 fort.7.second && ln fort.8 fort.8.second && "
                         "ln fort.9 fort.9.second").c_str()),
            0);
  const std::map<std::string, std::string> before = listing(dir);
  std::string reasons;
  for (rlim_t descriptors = 3; descriptors <= 24; ++descriptors) {
    SCOPED_TRACE("descriptor limit " + std::to_string(descriptors));
    const PexaRun r = run_pexa(dir, [file_limit, descriptors] {
      // Only the standard streams open: the descriptors the test holds stay out.
      closefrom(3);
      const rlimit size{file_limit, file_limit};
      const rlimit files{descriptors, descriptors};
      if (setrlimit(RLIMIT_FSIZE, &size) != 0 || setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(125);
    });
    ASSERT_NE(r.program.exitCode, 125) << "the limits could not be set";
    EXPECT_EQ(r.program.signal, 0) << strsignal(r.program.signal) << "\n" << r.program.err;
    EXPECT_NE(r.program.exitCode, 0) << r.program.err;
    for (const char* name : kOutputs) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(read_file(dir + "/" + name) == earlier_text(name)) << read_file(dir + "/" + name).substr(0, 200);
      EXPECT_TRUE(read_file(dir + "/" + name + ".second") == earlier_text(name));
    }
    EXPECT_EQ(listing(dir), before);
    EXPECT_EQ(r.program.err.find("not found"), std::string::npos) << r.program.err;
    // Every open that failed says why.
    std::istringstream lines(r.program.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Could not open") != std::string::npos || line.find("cannot be opened") != std::string::npos) {
        EXPECT_NE(line.find(": Too many open files"), std::string::npos) << line;
        reasons += line + "\n";
      }
    }
  }
  // The limits span the runs that cannot open a file for want of a descriptor.
  EXPECT_NE(reasons.find("Too many open files"), std::string::npos);
}

// Every signal whose default action ends the process and that a handler can catch (signal(7)),
// but SIGXFSZ, which pexa ignores so that a write past the file-size limit fails instead: sent
// as the run starts, after its first point and after twenty points, with the outputs replaced,
// written in place or new, it ends pexa as the signal does and leaves no name of pexa's behind;
// each output holds its earlier text or only this run's.
TEST(PexaOutput, EveryEndingSignalLeavesNoHiddenFile) {
  // A run far longer than the test: a million small steps.
  std::string fort2 = kFort2;
  fort2.replace(fort2.find("40 0 3 "), 7, "1000000 0 1e9 ");
  fort2.replace(fort2.find("0.05 1e-4 0.1 1"), 15, "1e-4 1e-5 1e-4 1");
  const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,  SIGUSR2,
                         SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMAX};
  // The points of fort.7 reached before the signal; -1: none awaited.
  const int moments[] = {-1, 1, 20};
  const auto points_in = [](const std::string& dir) {
    int count = 0;
    for (const std::string& line : bridge_job::lines_of(read_file(dir + "/fort.7"))) {
      std::istringstream s(line);
      long br = 0;
      if (s >> br && br != 0) ++count;
    }
    return count;
  };
  int case_number = 0;
  for (const int signal : signals) {
    for (const int moment : moments) {
      // The layouts without privileges: pexa must be signalled by its own user.
      const Layout& layout = kLayouts[case_number++ % 3];
      SCOPED_TRACE(std::string(strsignal(signal)) + " after " + std::to_string(moment) + " points, " +
                   layout.what);
      TempTree tree;
      const std::string dir = tree.dir("job");
      ASSERT_TRUE(prepare_layout(dir, fort2, layout));
      const std::map<std::string, std::string> before = listing(dir);
      kuta_test::Process pexa(dir, {bridge_job::pexa_program()}, [] {
        alarm(240);
        // SIGQUIT and SIGXCPU dump a core as they end the program.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
      });
      for (int i = 0; moment > 0 && i < 12000 && points_in(dir) < moment; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (moment > 0) {
        EXPECT_GE(points_in(dir), moment);
      }
      pexa.sendSignal(signal);
      const kuta_test::ProgramRun r = pexa.wait(60);
      EXPECT_EQ(r.exitCode, -1) << r.err;  // ended by the signal
      // A new output stays once it has this run's text.
      expect_earlier_outputs_kept_or_replaced(dir, before);
      for (const char* name : kOutputs) {
        const std::string path = dir + "/" + name;
        if (moment > 0 && access(path.c_str(), F_OK) == 0) {
          EXPECT_EQ(read_file(path).find("earlier"), std::string::npos) << name;
        }
      }
    }
  }
}

// timeout's SIGTERM, which it sends to pexa and then to pexa's process group microseconds
// apart, at sixteen moments of a long run (from its start through its first hundreds of points),
// with the outputs replaced, written in place or new: pexa ends by the signal, no name of pexa's
// is left behind (the earlier files kept under hidden names among them), and each output holds
// its earlier text or only this run's.
TEST(PexaOutput, TwoSignalsBackToBackAtAnyMomentLeaveNoHiddenFile) {
  std::string fort2 = kFort2;
  fort2.replace(fort2.find("40 0 3 "), 7, "1000000 0 1e9 ");
  fort2.replace(fort2.find("0.05 1e-4 0.1 1"), 15, "1e-4 1e-5 1e-4 1");
  for (int moment = 0; moment < 16; ++moment) {
    const Layout& layout = kLayouts[moment % 3];
    char after[32];
    std::snprintf(after, sizeof after, "%.2f", 0.05 + 0.15 * moment);
    SCOPED_TRACE(std::string("after ") + after + " s, " + layout.what);
    TempTree tree;
    const std::string dir = tree.dir("job");
    ASSERT_TRUE(prepare_layout(dir, fort2, layout));
    const std::map<std::string, std::string> before = listing(dir);
    const kuta_test::ProgramRun r = kuta_test::run(
        dir, {"/usr/bin/timeout", "--preserve-status", "-s", "TERM", after, bridge_job::pexa_program()}, 240);
    EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err;  // pexa ended by the signal
    expect_earlier_outputs_kept_or_replaced(dir, before);
  }
}

// A library that ends pexa from threads of its own (EXITING_LIBRARY) with exit, quick_exit or
// _exit at fifteen moments of a long run (from its start through its first hundreds of points),
// from one thread or two at once, with the outputs replaced, written in place or new: pexa fails
// with exit code 1 and one message that names the call and a status the library gave, no name
// of pexa's is left behind (the earlier files kept under hidden names among them), and each
// output holds its earlier text or only this run's.
TEST(PexaOutput, ALibrarysEndAtAnyMomentLeavesNoHiddenFile) {
  std::string fort2 = kFort2;
  fort2.replace(fort2.find("40 0 3 "), 7, "1000000 0 1e9 ");
  fort2.replace(fort2.find("0.05 1e-4 0.1 1"), 15, "1e-4 1e-5 1e-4 1");
  const char* const calls[] = {"exit", "quick_exit", "_exit"};
  for (int moment = 0; moment < 15; ++moment) {
    const Layout& layout = kLayouts[moment % 3];
    const char* call = calls[moment % 3];
    const int threads = 1 + moment % 2;
    const int after = 150 + 90 * moment;
    SCOPED_TRACE(std::string(call) + " from " + std::to_string(threads) + " thread(s) after " +
                 std::to_string(after) + " ms, " + layout.what);
    TempTree tree;
    const std::string dir = tree.dir("job");
    ASSERT_TRUE(prepare_layout(dir, fort2, layout));
    const std::map<std::string, std::string> before = listing(dir);
    const kuta_test::ProgramRun r = kuta_test::run(dir, {bridge_job::pexa_program()}, 240, [call, threads, after] {
      setenv("LD_PRELOAD", EXITING_LIBRARY, 1);
      // The sanitizers' runtime comes after the preloaded library.
      const char* options = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS",
             ((options && *options ? std::string(options) + ":" : std::string()) + "verify_asan_link_order=0").c_str(),
             1);
      setenv("EXITING_LIBRARY_CALL", call, 1);
      setenv("EXITING_LIBRARY_STATUS", "7", 1);
      setenv("EXITING_LIBRARY_THREADS", std::to_string(threads).c_str(), 1);
      setenv("EXITING_LIBRARY_AFTER", std::to_string(after).c_str(), 1);
    });
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::regex message(std::string("Error:  a library ended the run with ") + call +
                             "\\((7|8)\\) before it was complete\n");
    EXPECT_TRUE(std::regex_match(r.err, message)) << r.err;
    expect_earlier_outputs_kept_or_replaced(dir, before);
  }
}

// The long run of the signal tests: a million small steps, far longer than a test.
std::string long_fort2() {
  std::string fort2 = kFort2;
  fort2.replace(fort2.find("40 0 3 "), 7, "1000000 0 1e9 ");
  fort2.replace(fort2.find("0.05 1e-4 0.1 1"), 15, "1e-4 1e-5 1e-4 1");
  return fort2;
}

// Whether the program is still running (not yet ended, or ended and not yet waited for).
bool still_running(const kuta_test::Process& p) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(p.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// A library whose stand-in of a function pexa calls ends the process by a jump to exit, _exit or
// quick_exit with status 0 (TAIL_EXITING_LIBRARY), so that the end returns to pexa's own code: as
// the model is evaluated (exp of the reactor's rate, its first call and later ones) and as the
// output that is replaced takes its new file (rename), with the outputs replaced, written in place or new. pexa
// fails with exit code 1 and the message that names the call, no name of pexa's is left behind,
// and each output holds its earlier text or only this run's: its earlier text where the end
// came before the first point.
TEST(PexaOutput, ALibrarysEndByAJumpLeavesNoHiddenFile) {
  struct Case {
    const char* function;
    const char* at;
    bool before_any_point;
  };
  const Case cases[] = {{"exp", "1", true}, {"exp", "100", false}, {"exp", "1000", false},
                        {"rename", "1", false}};
  int case_number = 0;
  for (const Case& c : cases) {
    for (const char* call : {"exit", "_exit", "quick_exit"}) {
      const Layout& layout = kLayouts[case_number++ % 3];
      SCOPED_TRACE(std::string(call) + " from call " + c.at + " of " + c.function + ", " + layout.what);
      TempTree tree;
      const std::string dir = tree.dir("job");
      ASSERT_TRUE(prepare_layout(dir, kFort2, layout));
      // The stirred tank reactor, whose rate the model evaluates with exp.
      write_file(dir + "/algebraic_reactor.ktl", read_file(bridge_job::data_dir() + "algebraic_reactor.ktl"));
      write_file(dir + "/pexa_kuta.dat", bridge_job::bridge_file("algebraic_reactor", "CSTRA", {"Da", "B"}));
      write_file(dir + "/fort.2",
                 "3 1 0 1\n2 0 10\n0 0 0 0 1 0 0 0\n400 0.0 0.15 0.0 100.0\n50 0 2 8 5 3 1\n1e-8 1e-8 1e-7\n"
                 "0.002 1e-6 0.02 1\n0\n0\n0\n");
      const std::map<std::string, std::string> before = listing(dir);
      const kuta_test::ProgramRun r = kuta_test::run(dir, {bridge_job::pexa_program()}, 240, [&c, call] {
        alarm(240);
        setenv("LD_PRELOAD", TAIL_EXITING_LIBRARY, 1);
        const char* options = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               ((options && *options ? std::string(options) + ":" : std::string()) + "verify_asan_link_order=0").c_str(),
               1);
        setenv("TAIL_EXIT_FUNCTION", c.function, 1);
        setenv("TAIL_EXIT_AT", c.at, 1);
        setenv("TAIL_EXIT_CALL", call, 1);
      });
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_EQ(r.err, std::string("Error:  a library ended the run with ") + call + "(0) before it was complete\n");
      expect_earlier_outputs_kept_or_replaced(dir, before);
      for (const char* name : kOutputs) {
        const std::string path = dir + "/" + name;
        if (c.before_any_point && access(path.c_str(), F_OK) == 0) {
          EXPECT_EQ(read_file(path), earlier_text(name)) << name;
        }
      }
    }
  }
}

// A library that calls abort() on a thread of its own (EXITING_LIBRARY) at moments of a long run
// from its start through its first hundreds of points, with the outputs replaced, written in
// place or new: pexa ends by SIGABRT, no name of pexa's is left behind (the earlier files kept
// under hidden names among them), and each output holds its earlier text or only this run's.
TEST(PexaOutput, ALibrarysAbortLeavesNoHiddenFile) {
  const int moments[] = {20, 150, 400, 800, 1500, 2500};
  int case_number = 0;
  for (const int after : moments) {
    const Layout& layout = kLayouts[case_number++ % 3];
    SCOPED_TRACE("abort after " + std::to_string(after) + " ms, " + layout.what);
    TempTree tree;
    const std::string dir = tree.dir("job");
    ASSERT_TRUE(prepare_layout(dir, long_fort2(), layout));
    const std::map<std::string, std::string> before = listing(dir);
    const kuta_test::ProgramRun r = kuta_test::run(dir, {bridge_job::pexa_program()}, 240, [after] {
      alarm(240);
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      setenv("LD_PRELOAD", EXITING_LIBRARY, 1);
      const char* options = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS",
             ((options && *options ? std::string(options) + ":" : std::string()) + "verify_asan_link_order=0").c_str(),
             1);
      setenv("EXITING_LIBRARY_CALL", "abort", 1);
      setenv("EXITING_LIBRARY_AFTER", std::to_string(after).c_str(), 1);
    });
    EXPECT_EQ(r.signal, SIGABRT) << r.exitCode << "\n" << r.err;
    expect_earlier_outputs_kept_or_replaced(dir, before);
  }
}

// pexa's standard output a FIFO whose reader took its first bytes and then stopped reading, and
// fort.9 a link to /dev/stdout: pexa waits in the middle of a point for room. A library's thread
// then calls exit(0) (EXITING_LIBRARY), which waits for the point being written, and, in one
// case, a SIGTERM follows a second later. pexa ends all the same within the time the end waits
// for a point (the test allows far more), by the library's end (exit code 1 and its message) or
// by the signal; fort.7 and fort.8 hold their earlier text or the points written before, and no
// other file is left.
TEST(PexaOutput, AStalledStandardOutputALibrarysExitAndASignalEndTheRun) {
  std::string fort2 = kFort2;
  fort2.replace(fort2.find("\n40 0 3 "), 8, "\n400 0 300 ");
  const Reference ref = reference_of(fort2);
  for (const bool then_a_signal : {true, false}) {
    SCOPED_TRACE(then_a_signal ? "exit(0), then SIGTERM" : "exit(0)");
    TempTree tree;
    const std::string dir = tree.dir("job");
    write_job(dir);
    write_file(dir + "/fort.2", fort2);
    write_file(dir + "/fort.7", earlier_text("fort.7"));
    write_file(dir + "/fort.8", earlier_text("fort.8"));
    ASSERT_EQ(symlink("/dev/stdout", (dir + "/fort.9").c_str()), 0);
    const std::string fifo = tree.root() + "/out.fifo";
    const std::string trigger = tree.root() + "/now";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::atomic<bool> done{false};
    std::atomic<size_t> received{0};
    std::thread reader([&] {
      const int fd = open(fifo.c_str(), O_RDONLY);
      if (fd >= 0) fcntl(fd, F_SETPIPE_SZ, 8192);
      char buffer[100];
      if (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) received = sizeof buffer;
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (fd >= 0) close(fd);
    });
    kuta_test::Process pexa(dir, {bridge_job::pexa_program()}, [fifo, trigger] {
      alarm(240);
      const int fd = open(fifo.c_str(), O_WRONLY);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
      close(fd);
      setenv("LD_PRELOAD", EXITING_LIBRARY, 1);
      const char* options = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS",
             ((options && *options ? std::string(options) + ":" : std::string()) + "verify_asan_link_order=0").c_str(),
             1);
      setenv("EXITING_LIBRARY_CALL", "exit", 1);
      setenv("EXITING_LIBRARY_WHEN", trigger.c_str(), 1);
    });
    for (int k = 0; k < 3000 && received == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The rest of the text fills the pipe, and pexa waits for room.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    tree.file("now", "");
    if (then_a_signal) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      pexa.sendSignal(SIGTERM);
    }
    const kuta_test::ProgramRun r = pexa.wait(60);
    done = true;
    reader.join();
    EXPECT_GT(received.load(), 0u);
    const bool by_the_library =
        r.exitCode == 1 && r.err == "Error:  a library ended the run with exit(0) before it was complete\n";
    EXPECT_TRUE(by_the_library || (then_a_signal && r.signal == SIGTERM))
        << r.exitCode << " " << r.signal << "\n" << r.err;
    std::vector<std::string> names;
    for (const auto& entry : listing(dir)) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"fort.2", "fort.3", "fort.7", "fort.8", "fort.9"}));
    for (const std::string name : {"fort.7", "fort.8"}) {
      const std::string text = read_file(dir + "/" + name);
      const std::string& whole = name == "fort.7" ? ref.fort7 : ref.fort8;
      EXPECT_TRUE(text == earlier_text(name) || whole.compare(0, text.size(), text) == 0) << name << ": " << text;
    }
  }
}


// A signal pexa was started to ignore (nohup's SIGHUP, a shell's SIGINT of a background job)
// stays ignored through a long run, also while a point is written; SIGTERM then ends it.
TEST(PexaOutput, SignalsIgnoredAtTheStartStayIgnored) {
  for (const int ignored : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(ignored));
    TempTree tree;
    const std::string dir = tree.dir("job");
    write_job(dir);
    write_file(dir + "/fort.2", long_fort2());
    kuta_test::Process pexa(dir, {bridge_job::pexa_program()}, [ignored] {
      alarm(240);
      ::signal(ignored, SIG_IGN);
    });
    for (int i = 0; i < 6000 && read_file(dir + "/fort.7").find("EPSL=") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int k = 0; k < 5; ++k) {
      pexa.sendSignal(ignored);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(still_running(pexa)) << "ended by an ignored signal";
    pexa.sendSignal(SIGTERM);
    const kuta_test::ProgramRun r = pexa.wait(60);
    EXPECT_EQ(r.signal, SIGTERM) << r.err;
  }
}

// The job of the profiler's test: the Brusselator's steady states in steps of 2e-4 (4000
// points, every 1000th labelled), in which a profiler's timer of a millisecond of CPU time
// expires some hundred times on a Release build (the system takes its samples at its clock's
// ticks), and more on a slower one. The job of the other tests gives a few samples at most on a
// Release build, and none on some runs.
std::string profiled_fort2() {
  std::string fort2 = kFort2;
  fort2.replace(fort2.find("40 0 3 "), 7, "4000 0 1e9 ");
  fort2.replace(fort2.find("3 0 0 8 5 3 1"), 13, "1000 0 0 8 5 3 1");
  fort2.replace(fort2.find("0.05 1e-4 0.1 1"), 15, "2e-4 1e-5 2e-4 1");
  return fort2;
}

// A handler that a library loaded before main installs (a profiler's SIGPROF, sampling the CPU
// time every millisecond) keeps taking its signal: the run ends as it does without it.
TEST(PexaOutput, AProfilersSignalHandlerKeepsWorking) {
  const std::string fort2 = profiled_fort2();
  const Reference ref = reference_of(fort2);
  TempTree tree;
  const std::string dir = tree.dir("job");
  write_job(dir);
  write_file(dir + "/fort.2", fort2);
  const std::string count = dir + "/samples.txt";
  const PexaRun r = run_pexa(dir, [count] {
    setenv("LD_PRELOAD", PROFILER_PRELOAD, 1);
    setenv("PROFILER_PRELOAD_COUNT", count.c_str(), 1);
    // The sanitizers' runtime comes after the preloaded library.
    const char* options = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           ((options && *options ? std::string(options) + ":" : std::string()) + "verify_asan_link_order=0").c_str(),
           1);
  });
  EXPECT_EQ(r.program.exitCode, 0) << r.program.err;
  EXPECT_EQ(r.program.err, "");
  EXPECT_TRUE(read_file(dir + "/fort.7") == ref.fort7);
  EXPECT_TRUE(read_file(dir + "/fort.8") == ref.fort8);
  EXPECT_TRUE(without_times(read_file(dir + "/fort.9")) == ref.fort9);
  EXPECT_GT(std::atoi(read_file(count).c_str()), 0) << "the profiler took no sample";
}

// A fort.9 that is a FIFO makes pexa wait for its reader as it opens its outputs; SIGTERM or
// SIGINT ends it while it waits, as it would at any moment, leaving every earlier file as it
// was and removing a fort.7 it has just made.
TEST(PexaOutput, AFifoWithoutAReaderStaysStoppable) {
  const char* const layouts[] = {"rm fort.9 && mkfifo fort.9", "rm fort.7 fort.9 && mkfifo fort.9"};
  for (const char* make : layouts) {
    for (const int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(make) + ", " + strsignal(signal));
      TempTree tree;
      const std::string dir = tree.dir("job");
      write_job(dir);
      for (const char* name : kOutputs) write_file(dir + "/" + name, earlier_text(name));
      ASSERT_EQ(std::system(("cd '" + dir + "' && " + make).c_str()), 0);
      const std::map<std::string, std::string> before = listing(dir);
      kuta_test::Process pexa(dir, {bridge_job::pexa_program()}, [] { alarm(240); });
      // pexa opens its outputs as it starts; a signal that came before the wait ends it too.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      pexa.sendSignal(signal);
      const kuta_test::ProgramRun r = pexa.wait(30);
      EXPECT_EQ(r.signal, signal) << r.err;
      EXPECT_EQ(listing(dir), before);
      if (access((dir + "/fort.7").c_str(), F_OK) == 0) {
        EXPECT_TRUE(read_file(dir + "/fort.7") == earlier_text("fort.7"));
      }
      EXPECT_TRUE(read_file(dir + "/fort.8") == earlier_text("fort.8"));
    }
  }
}

// A fort.9, or pexa's standard output, that is a FIFO whose reader took its first bytes and then
// stopped reading: pexa waits in the middle of a point with the pipe full, and SIGTERM or SIGINT
// still ends it by that signal. fort.7 and fort.8 hold the points written before it, as a
// stopped run leaves them, and no other file is left.
TEST(PexaOutput, AFifoWhoseReaderStoppedReadingStaysStoppable) {
  // 400 points up to B = 300: a fort.9 far larger than a pipe holds.
  std::string fort2 = kFort2;
  fort2.replace(fort2.find("\n40 0 3 "), 8, "\n400 0 300 ");
  const Reference ref = reference_of(fort2);
  ASSERT_GT(ref.fort9_bytes, 200000u);
  for (const bool standard_output : {false, true}) {
    for (const int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(standard_output ? "standard output, " : "fort.9, ") + strsignal(signal));
      TempTree tree;
      const std::string dir = tree.dir("job");
      write_job(dir);
      write_file(dir + "/fort.2", fort2);
      write_file(dir + "/fort.3", "");
      write_file(dir + "/fort.7", earlier_text("fort.7"));
      write_file(dir + "/fort.8", earlier_text("fort.8"));
      const std::string fifo = dir + (standard_output ? "/out.fifo" : "/fort.9");
      if (standard_output) write_file(dir + "/fort.9", earlier_text("fort.9"));
      ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
      std::atomic<bool> done{false};
      std::atomic<size_t> received{0};
      std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        // A pipe of two pages: pexa's lines on standard output (11 KB in all) fill it within
        // the first hundred points, where those of fort.9 fill any pipe.
        if (fd >= 0 && standard_output) fcntl(fd, F_SETPIPE_SZ, 8192);
        char buffer[100];
        if (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) received = sizeof buffer;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (fd >= 0) close(fd);
      });
      kuta_test::Process pexa(dir, {bridge_job::pexa_program()}, [standard_output, fifo] {
        alarm(240);
        if (!standard_output) return;
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
        close(fd);
      });
      for (int k = 0; k < 3000 && received == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // The run's first point in fort.7 (pexa's first lines may reach the reader well before it
      // on a loaded machine); then the rest of the text fills the pipe, and pexa waits for room.
      for (int k = 0; k < 3000 && read_file(dir + "/fort.7").find("earlier") != std::string::npos; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      pexa.sendSignal(signal);
      const kuta_test::ProgramRun r = pexa.wait(30);
      done = true;
      reader.join();
      EXPECT_GT(received.load(), 0u);
      EXPECT_EQ(r.signal, signal) << r.exitCode << "\n" << r.err;
      std::vector<std::string> names;
      for (const auto& entry : listing(dir)) names.push_back(entry.first);
      EXPECT_EQ(names, (std::vector<std::string>{"fort.2", "fort.3", "fort.7", "fort.8", "fort.9"}));
      const std::string fort7 = read_file(dir + "/fort.7"), fort8 = read_file(dir + "/fort.8");
      EXPECT_FALSE(fort7.empty());
      EXPECT_EQ(ref.fort7.compare(0, fort7.size(), fort7), 0) << fort7;
      EXPECT_EQ(ref.fort8.compare(0, fort8.size(), fort8), 0);
    }
  }
}

// A file system of its own of the given size, mounted on a folder while it lives (where this
// process may mount one: a privileged user's).
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, long kib) : folder_(folder) {
    const std::string options = "size=" + std::to_string(kib) + "k,mode=755";
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    reason_ = mounted_ ? 0 : errno;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  int reason() const { return reason_; }

 private:
  std::string folder_;
  bool mounted_;
  int reason_;
};

// Full disks of every size from one that the job's files barely fill to one the run fits on,
// with fort.3 a second name of fort.8 and fort.7 written in place, fort.9 replaced: the room
// that the run's text took is given back before the earlier texts are written again, so that
// a run the disk cannot take leaves every file as it was (one line naming the file that
// failed, no word of a put-back that failed), and one that fits leaves the run's files.
TEST(PexaOutput, AFullDiskPutsEveryOutputBack) {
  // The run from the solutions of an earlier run in fort.3, which it reads for its labels.
  const Reference ref = reference_of(kFort2, reference().fort8);
  TempTree tree;
  const std::string logs = tree.dir("logs");
  const std::string disk = tree.dir("disk");
  {
    const SmallDisk probe(disk, 64);
    if (!probe.mounted())
      GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(probe.reason());
  }
  const auto earlier = [](const std::string& name) {
    return name == "fort.8" ? reference().fort8 : earlier_text(name);
  };
  // The job's files take some 40 KiB in pages of 4 KiB; the run's text as much again and more.
  const long needed = static_cast<long>(ref.fort7.size() + ref.fort8.size() + ref.fort9_bytes) / 1024;
  int failed = 0, fitted = 0;
  for (long kib = 32; kib <= 64 + 2 * needed && fitted < 2; kib += 4) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    const SmallDisk small(disk, kib);
    ASSERT_TRUE(small.mounted());
    const std::string dir = disk + "/job";
    if (mkdir(dir.c_str(), 0755) != 0) continue;
    bool made = true;
    try {
      write_job(dir);
      for (const char* name : kOutputs) write_file(dir + "/" + name, earlier(name));
      for (const char* name : kOutputs) made = made && read_file(dir + "/" + name) == earlier(name);
    } catch (const std::exception&) {
      made = false;
    }
    if (!made || std::system(("cd '" + dir + "' && ln fort.7 fort.7.second && rm fort.3 && ln fort.8 fort.3 2>/dev/null")
                                 .c_str()) != 0)
      continue;  // the job itself does not fit
    const std::map<std::string, std::string> before = listing(dir);
    const kuta_test::ProgramRun r = kuta_test::run(logs, {bridge_job::pexa_program()}, 300, [dir] {
      alarm(240);
      if (chdir(dir.c_str()) != 0) _exit(126);
    });
    if (r.exitCode == 0) {
      ++fitted;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(read_file(dir + "/fort.7") == ref.fort7);
      EXPECT_TRUE(read_file(dir + "/fort.8") == ref.fort8);
      EXPECT_TRUE(without_times(read_file(dir + "/fort.9")) == ref.fort9);
    } else {
      ++failed;
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_TRUE(std::regex_match(r.err, std::regex("Error:  Could not write fort\\.[789]: No space left on device\n")))
          << r.err;
      for (const char* name : kOutputs) EXPECT_TRUE(read_file(dir + "/" + name) == earlier(name)) << name;
      EXPECT_TRUE(read_file(dir + "/fort.3") == earlier("fort.8"));
    }
    EXPECT_EQ(listing(dir), before);
  }
  EXPECT_GE(failed, 3);
  EXPECT_GE(fitted, 1);
}

}  // namespace
