// The kuta program when its memory runs out: under address-space limits across a run, the
// faults that end it by their signal when no allocation has failed, the requests that could
// never succeed (no lack of memory), a plug-in or a thread's stack that cannot be mapped, and
// other allocators preloaded; pexa with a plug-in it cannot map. The programs run are built
// without the sanitizers (PLAIN_KUTA_PROGRAM, PLAIN_PEXA_PROGRAM), as their allocator ends a
// program whose allocation fails and takes more address space than any limit here leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kuta/program_run.h"
#include "platform/folder_tree.h"
#include "platform/temp_tree.h"
#include "platform/unprivileged.h"

namespace {

using kuta_test::ProgramRun;
using kuta_test::readFile;

const std::string KUTA = PLAIN_KUTA_PROGRAM;
const std::string PEXA = PLAIN_PEXA_PROGRAM;
const std::string PROBING = PROBING_LIBRARY;
const std::string LARGE = LARGE_LIBRARY;
const std::string EXAMPLES = std::string(KUTA_SOURCE_DIR) + "/examples/";
const std::string OUT_OF_MEMORY = "kuta: out of memory: an allocation failed\n";

// The files of a folder below it with their modes; the program's own output and home are left
// out.
std::string folderListing(const std::string& folder) {
  return folderTree(folder, false, [](const std::string& name) {
    return name == "stdout.txt" || name == "stderr.txt" || name == "home";
  });
}

// x' = -x integrated in steps of 1e-3 up to a time it does not reach within a test.
const char* const SLOW_MODEL = R"(FlowSheet Slow
  OPTIONS
    Dynamic = true;
  PARAMETERS
    k as Real (Unit = '1/s', Default = 1);
  VARIABLES
    x as Real;
  EQUATIONS
    diff(x) = -k * x;
  INITIAL
    x = 1;
end
)";

void noCoreFile() {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
}

// The steady, dynamic and estimation examples as kuta runs them, each with a results file.
struct Example {
  const char* folder;
  std::vector<std::string> args;
};
const Example EXAMPLE_RUNS[] = {
    {"kuta-steady", {"reactor.ktl", "Reactor"}},
    {"kuta-dynamic", {"feeding.ktl", "Feeding", "--start", "0", "--step", "0.5", "--end", "6"}},
    {"kuta-estimation", {"heat_capacity.ktl", "HeatCapacity"}},
};

// An example copied into the tree's folder job and run once without a limit, writing its
// results to results.rlt there: its folder, its arguments, that run and the results it wrote.
struct ExampleRun {
  std::string dir;
  std::vector<std::string> args;
  ProgramRun full;
  std::string reference;
};

ExampleRun runExample(TempTree& tree, const Example& c) {
  ExampleRun run;
  run.dir = tree.dir("job");
  kuta_test::copyFolder(EXAMPLES + c.folder, run.dir);
  run.args = c.args;
  run.args.insert(run.args.begin(), KUTA);
  run.args.push_back("--results");
  run.args.push_back("results.rlt");
  run.full = kuta_test::run(run.dir, run.args);
  run.reference = readFile(run.dir + "/results.rlt");
  return run;
}

// A program's output without the times it took ("in 0.012 seconds").
std::string withoutTimes(const std::string& text) {
  return std::regex_replace(text, std::regex(" in [0-9.e+-]+ seconds"), " in some seconds");
}

// The users a run is made as: the one running the tests and, where that is root, one without
// privileges as well.
std::vector<bool> asUnprivileged() { return geteuid() == 0 ? std::vector<bool>{false, true} : std::vector<bool>{false}; }

// Opens the scratch tree to the user without privileges, who runs in it.
void openTree(const TempTree& tree) {
  ASSERT_EQ(std::system(("chmod -R a+rwX '" + tree.root() + "'").c_str()), 0);
}

// What a child does before the program starts: an environment variable, the user without
// privileges where asked, then limits (resource, soft and hard value). A limit that cannot be
// set ends the child with exit status 125.
//
// The limits are set after the change of user, the last step before exec. Set before it, the
// limit on processes makes the change count the processes the user already runs elsewhere
// (another test's child, say), and where they reach the limit exec itself fails; and a limit on
// memory refuses the test program's own allocations in the child (setenv, the user database,
// mapped by the sanitizers' allocator from the copy of the whole test's address space), which
// then ends before the program under test starts.
struct Start {
  std::vector<std::pair<int, rlim_t>> limits;
  std::string preload;
  bool unprivileged = false;

  std::function<void()> prepare() const {
    const Start start = *this;
    return [start] {
      noCoreFile();
      if (!start.preload.empty()) setenv("LD_PRELOAD", start.preload.c_str(), 1);
      if (start.unprivileged && !unprivileged::become()) _exit(126);
      for (const auto& l : start.limits) {
        const rlimit limit{l.second, l.second};
        if (setrlimit(l.first, &limit) != 0) _exit(125);
      }
    };
  }
};

std::string limitsText(const Start& start) {
  std::string text = start.unprivileged ? "unprivileged" : "as the test's user";
  for (const auto& l : start.limits) text += ", limit " + std::to_string(l.first) + " = " + std::to_string(l.second);
  return text;
}

// A folder on a file system mounted noexec that the tests may write, made below the first such
// mount point that takes one, removed with the object; empty where there is no such mount.
class NoexecFolder {
public:
  NoexecFolder() {
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (path_.empty() && std::getline(mounts, line)) {
      std::istringstream fields(line);
      std::string device, point, type, options;
      if (!(fields >> device >> point >> type >> options)) continue;
      options = "," + options + ",";
      if (options.find(",noexec,") == std::string::npos || options.find(",ro,") != std::string::npos) continue;
      std::string folder = point + "/kuta_test_XXXXXX";
      if (mkdtemp(&folder[0]) && chmod(folder.c_str(), 0755) == 0) path_ = folder;
    }
  }
  ~NoexecFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  NoexecFolder(const NoexecFolder&) = delete;
  NoexecFolder& operator=(const NoexecFolder&) = delete;
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  ASSERT_TRUE(in && out) << from << " to " << to;
}

// Address-space limits across the whole of a run (start-up with the libraries' initialisers,
// the plug-ins' loading and set-up, the simulation, integration or estimation, the writing of
// the results file), from one under which the program cannot start to three in a row under
// which it runs: kuta ends with exit status 0 and the results of a run without a limit, or with
// exit status 1 and its message, never by a signal; a run that ends with exit status 1 (each
// ran out of memory) leaves the earlier results file as it was, and no run leaves another file.
// The lowest limit under which the program runs is found by bisection, which also meets limits
// under which the program cannot be loaded; from the highest of those to it, where every stage
// of the run meets the limit in turn, the sweep takes a dozen limits spread evenly, and above it
// three in a row (scripts/kuta-memory-sweep takes every step).
TEST(KutaMemoryLimits, AddressSpaceLimitsAcrossARun) {
  const std::string earlier = "earlier results\n";
  // The steps above the lowest limit that runs: a page of the allocator's heap and some (64
  // pages); the bisection ends within 1 MiB of that limit.
  constexpr rlim_t step = 256UL << 10, resolution = 1UL << 20;
  constexpr int spread = 12;
  for (const Example& c : EXAMPLE_RUNS) {
    SCOPED_TRACE(c.folder);
    TempTree tree;
    const ExampleRun example = runExample(tree, c);
    const std::string& dir = example.dir;
    const std::vector<std::string>& args = example.args;
    ASSERT_EQ(example.full.exitCode, 0) << example.full.err;
    const std::string& reference = example.reference;
    tree.file("job/results.rlt", earlier);
    const std::string before = folderListing(dir);
    const auto runUnder = [&](rlim_t limit) {
      tree.file("job/results.rlt", earlier);
      return kuta_test::run(dir, args, 300, [limit] {
        const rlimit l{limit, limit};
        setrlimit(RLIMIT_AS, &l);
        noCoreFile();
      });
    };
    int outOfMemory = 0;
    // Under a limit the system cannot load the program and its libraries (exit status 127).
    const auto unloaded = [](const ProgramRun& r) { return r.exitCode == 127 && r.out.empty(); };
    // Every run is checked, those of the bisection as well.
    const auto checked = [&](rlim_t limit) {
      SCOPED_TRACE(std::to_string(limit >> 10) + " KiB");
      const ProgramRun r = runUnder(limit);
      EXPECT_EQ(folderListing(dir), before);
      if (unloaded(r)) return r;
      if (r.exitCode == 0) {
        EXPECT_TRUE(readFile(dir + "/results.rlt") == reference);
        return r;
      }
      EXPECT_EQ(r.exitCode, 1) << strsignal(r.signal) << "\n" << r.out << r.err;
      EXPECT_NE(r.err.find(OUT_OF_MEMORY), std::string::npos) << r.err;
      EXPECT_TRUE(readFile(dir + "/results.rlt") == earlier);
      ++outOfMemory;
      return r;
    };
    rlim_t low = 16UL << 20, high = 1UL << 30, unloadedUnder = low;
    while (high - low > resolution) {
      const rlim_t middle = low + (high - low) / 2;
      const ProgramRun r = checked(middle);
      (r.exitCode == 0 ? high : low) = middle;
      if (unloaded(r)) unloadedUnder = std::max(unloadedUnder, middle);
    }
    for (int k = 1; k <= spread && high > unloadedUnder; ++k)
      checked(unloadedUnder + (high - unloadedUnder) * k / (spread + 1));
    int ranInARow = 0;
    for (rlim_t limit = high; ranInARow < 3 && limit < (1UL << 30); limit += step)
      ranInARow = checked(limit).exitCode == 0 ? ranInARow + 1 : 0;
    EXPECT_EQ(ranInARow, 3);
    EXPECT_GT(outOfMemory, 0);
  }
}

// pexa under address-space limits across its loading, where the loader maps its libraries and
// their initialisers run (the Fortran run-time library's meets a failed allocation there and
// reports it with a message it cannot allocate either, again and again, until the stack is
// gone), and on into its run: every limit under which code of pexa's runs ends it with exit
// status 0, or 1 and its message, never by a signal. Below, the loader refuses the program
// (exit status 127 and its message); the loader itself may crash while it maps the libraries
// (glibc's, in a window a few KiB wide), before any code of the program runs: a signal is taken
// for that only under a limit below one the loader still refuses. The scan goes in steps of
// 2 KiB across 256 KiB on each side of the lowest limit that runs pexa (found by bisection),
// then in coarse steps until pexa runs three times in a row.
TEST(KutaMemoryLimits, PexaUnderAddressSpaceLimitsAcrossItsLoading) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  kuta_test::copyFolder(EXAMPLES + "cstr", dir);
  const auto runUnder = [&](rlim_t limit) {
    return kuta_test::run(dir, {PEXA}, 300, [limit] {
      const rlimit l{limit, limit};
      setrlimit(RLIMIT_AS, &l);
      noCoreFile();
    });
  };
  const auto ran = [](const ProgramRun& r) { return r.exitCode == 0 || r.exitCode == 1; };
  constexpr rlim_t fine = 2UL << 10, coarse = 256UL << 10;
  rlim_t low = 16UL << 20, high = 1UL << 30;
  while (high - low > fine) {
    const rlim_t middle = low + (high - low) / 2;
    (ran(runUnder(middle)) ? high : low) = middle;
  }
  std::vector<std::pair<rlim_t, ProgramRun>> runs;
  for (rlim_t limit = high - 128 * fine; limit <= high + 128 * fine; limit += fine)
    runs.emplace_back(limit, runUnder(limit));
  int ranInARow = 0;
  for (rlim_t limit = high + 128 * fine + coarse; ranInARow < 3 && limit < (1UL << 30); limit += coarse) {
    runs.emplace_back(limit, runUnder(limit));
    ranInARow = runs.back().second.exitCode == 0 ? ranInARow + 1 : 0;
  }
  EXPECT_EQ(ranInARow, 3);
  rlim_t highestRefused = 0;
  for (const auto& run : runs)
    if (run.second.exitCode == 127) highestRefused = run.first;
  int outOfMemory = 0;
  for (const auto& run : runs) {
    const ProgramRun& r = run.second;
    SCOPED_TRACE(std::to_string(run.first >> 10) + " KiB");
    if (r.signal != 0) {
      EXPECT_LT(run.first, highestRefused) << "ended by " << strsignal(r.signal) << " after the loader";
      continue;
    }
    EXPECT_TRUE(ran(r) || r.exitCode == 127) << r.exitCode << "\n" << r.err;
    if (r.exitCode != 0) {
      EXPECT_FALSE(r.err.empty()) << r.exitCode;
    }
    if (r.exitCode == 1 && r.err.find("out of memory") != std::string::npos) ++outOfMemory;
  }
  EXPECT_GT(outOfMemory, 0);
}

// The faults that a failed allocation may lead to end the program as a lack of memory only
// when an allocation has failed: sent to a run without a limit, in which none fails, each ends
// the program by its signal as it would without the program's handler, so that a fault of the
// program's own still shows.
TEST(KutaMemoryLimits, FaultsWithoutAFailedAllocationEndTheProgramByTheirSignal) {
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal));
    TempTree tree;
    const std::string dir = tree.dir("job");
    tree.file("job/slow.ktl", SLOW_MODEL);
    kuta_test::Process p(dir, {KUTA, "slow.ktl", "Slow", "--step", "0.001", "--end", "1e6", "--results", "slow.rlt"},
                         noCoreFile);
    for (int k = 0; k < 3000 && p.out().find("Integrating the system...") == std::string::npos; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.sendSignal(signal);
    const ProgramRun r = p.wait(120);
    EXPECT_EQ(r.signal, signal) << r.exitCode << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
  }
}

// With jemalloc or tcmalloc preloaded (as their users run programs), kuta takes every
// allocation function from it: --help and the steady, dynamic and estimation examples run as
// without it, with the same results. Skipped for an allocator that is not installed
// (scripts/install-deps installs both).
TEST(KutaMemoryLimits, RunsUnderAPreloadedAllocator) {
  int ran = 0;
  for (const char* allocator : {"libjemalloc.so.2", "libtcmalloc_minimal.so.4"}) {
    for (const bool unprivileged : asUnprivileged()) {
      SCOPED_TRACE(std::string(allocator) + (unprivileged ? ", unprivileged" : ""));
      TempTree tree;
      const std::string dir = tree.dir("job");
      for (const Example& c : EXAMPLE_RUNS) kuta_test::copyFolder(EXAMPLES + c.folder, dir);
      openTree(tree);
      Start plain;
      plain.unprivileged = unprivileged;
      Start preloaded = plain;
      preloaded.preload = allocator;
      const ProgramRun help = kuta_test::run(dir, {KUTA, "--help"}, 120, preloaded.prepare());
      if (help.err.find("cannot be preloaded") != std::string::npos) continue;
      ++ran;
      EXPECT_EQ(help.exitCode, 0) << strsignal(help.signal) << "\n" << help.err;
      EXPECT_EQ(help.out, kuta_test::run(dir, {KUTA, "--help"}, 120, plain.prepare()).out);
      for (const Example& c : EXAMPLE_RUNS) {
        SCOPED_TRACE(c.folder);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), KUTA);
        args.push_back("--results");
        args.push_back("results.rlt");
        const ProgramRun without = kuta_test::run(dir, args, 300, plain.prepare());
        ASSERT_EQ(without.exitCode, 0) << without.err;
        const std::string reference = readFile(dir + "/results.rlt");
        const ProgramRun with = kuta_test::run(dir, args, 300, preloaded.prepare());
        EXPECT_EQ(with.exitCode, 0) << strsignal(with.signal) << "\n" << with.err;
        EXPECT_EQ(with.err, without.err);
        EXPECT_TRUE(readFile(dir + "/results.rlt") == reference);
      }
    }
  }
  if (ran == 0) GTEST_SKIP() << "neither jemalloc nor tcmalloc is installed";
}

// A library that probes the allocator with requests that can never succeed (more than any
// machine's memory, a size that overflows) and does without them changes nothing: a task that
// fails fails as it does without the library (its message, its results file written), one that
// succeeds has its results; with no limit, and under address-space and data limits far above
// what the run needs (as batch systems set them).
TEST(KutaMemoryLimits, ProbesOfTheAllocatorAreNoLackOfMemory) {
  const char* const noRoot = R"(FlowSheet NoRoot
  OPTIONS
    Dynamic = false;
  VARIABLES
    x as Real;
  EQUATIONS
    x^2 = -1;
  GUESS
    x = 1;
end
)";
  const std::vector<std::pair<int, rlim_t>> limits[] = {{}, {{RLIMIT_AS, 8000000UL << 10}}, {{RLIMIT_DATA, 8000000UL << 10}}};
  const std::vector<std::string> runs[] = {{"noroot.ktl", "NoRoot"}, {"reactor.ktl", "Reactor"}};
  for (const auto& limit : limits) {
    for (const bool unprivileged : asUnprivileged()) {
      Start plain;
      plain.limits = limit;
      plain.unprivileged = unprivileged;
      Start probing = plain;
      probing.preload = PROBING;
      SCOPED_TRACE(limitsText(plain));
      for (const std::vector<std::string>& run : runs) {
        SCOPED_TRACE(run[1]);
        TempTree tree;
        const std::string dir = tree.dir("job");
        kuta_test::copyFolder(EXAMPLES + "kuta-steady", dir);
        tree.file("job/noroot.ktl", noRoot);
        openTree(tree);
        const std::vector<std::string> args = {KUTA, run[0], run[1], "--results", "results.rlt"};
        const ProgramRun without = kuta_test::run(dir, args, 120, plain.prepare());
        ASSERT_EQ(without.exitCode, run[1] == "NoRoot" ? 1 : 0) << without.err;
        const std::string reference = readFile(dir + "/results.rlt");
        ASSERT_FALSE(reference.empty());
        tree.file("job/results.rlt", "earlier results\n");
        const ProgramRun with = kuta_test::run(dir, args, 120, probing.prepare());
        EXPECT_EQ(with.exitCode, without.exitCode) << strsignal(with.signal) << "\n" << with.err;
        EXPECT_EQ(with.err, without.err);
        EXPECT_EQ(withoutTimes(with.out), withoutTimes(without.out));
        EXPECT_TRUE(readFile(dir + "/results.rlt") == reference);
      }
    }
  }
}

// A library that probes the allocator (requests no machine could grant, refused) and then meets
// a fault of its own, before main: each program ends by the fault's signal, as it would without
// the probes, never as a lack of memory.
TEST(KutaMemoryLimits, AFaultAfterAProbeEndsTheProgramByItsSignal) {
  for (const int signal : {SIGSEGV, SIGABRT, SIGBUS}) {
    for (const std::string& program : {KUTA, PEXA}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + ", " + program);
      TempTree tree;
      const std::string dir = tree.dir("job");
      const ProgramRun r = kuta_test::run(dir, {program, "--help"}, 120, [signal] {
        noCoreFile();
        setenv("PROBING_LIBRARY_FAULT", std::to_string(signal).c_str(), 1);
        setenv("LD_PRELOAD", PROBING.c_str(), 1);
      });
      EXPECT_EQ(r.signal, signal) << r.exitCode << "\n" << r.out << r.err;
      EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
    }
  }
}

// x' = x^2 from x = 1, which grows without bound as t nears 1: the integration fails on its own.
const char* const BLOW_UP_MODEL = R"(FlowSheet BlowUp
  OPTIONS
    Dynamic = true;
  VARIABLES
    x as Real;
  EQUATIONS
    diff(x) = x * x;
  INITIAL
    x = 1;
end
)";

// A library loaded with kuta that asks for 1 GiB as it is loaded under an address-space limit of
// 600,000 KiB, is refused and carries on: memory did not run out for the task, whose own failure
// (an integration that blows up) ends kuta as it does without the library, with its message,
// its exit status and the results file a failed run writes; a run that succeeds writes its
// results; and an exit(3) the library makes later, from a thread that was refused as much and
// carried on, is the library's end, no lack of memory: kuta fails with its message.
TEST(KutaMemoryLimits, ARefusalALibrarySurvivedChangesNoLaterMessageOrStatus) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool exits;  // the library ends the program with exit(3) during the task
  };
  const Case cases[] = {
      {"a task that fails on its own", {"blowup.ktl", "BlowUp", "--step", "0.01", "--end", "2"}, false},
      {"a task that succeeds", {"slow.ktl", "Slow", "--step", "0.01", "--end", "1"}, false},
      {"the library's exit", {"slow.ktl", "Slow", "--step", "0.001", "--end", "1e6"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const std::string dir = tree.dir("job");
    tree.file("job/blowup.ktl", BLOW_UP_MODEL);
    tree.file("job/slow.ktl", SLOW_MODEL);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), KUTA);
    args.insert(args.end(), {"--results", "results.rlt"});
    Start plain;
    plain.limits = {{RLIMIT_AS, 600000UL << 10}};
    Start refused = plain;
    refused.preload = PROBING;
    const std::function<void()> prepareRefused = [&refused, &c] {
      setenv("PROBING_LIBRARY_ASK", std::to_string(1UL << 30).c_str(), 1);
      if (c.exits) setenv("PROBING_LIBRARY_EXIT", "3", 1);
      refused.prepare()();
    };
    if (c.exits) {
      tree.file("job/results.rlt", "earlier results\n");
      const std::string before = folderListing(dir);
      const ProgramRun r = kuta_test::run(dir, args, 120, prepareRefused);
      EXPECT_EQ(r.exitCode, 1) << strsignal(r.signal) << "\n" << r.err;
      EXPECT_EQ(r.err, "kuta: a library ended the program with exit(3) before the run was complete\n");
      EXPECT_EQ(readFile(dir + "/results.rlt"), "earlier results\n");
      EXPECT_EQ(folderListing(dir), before);
      continue;
    }
    const ProgramRun without = kuta_test::run(dir, args, 120, plain.prepare());
    const std::string reference = readFile(dir + "/results.rlt");
    ASSERT_FALSE(reference.empty()) << without.err;
    tree.file("job/results.rlt", "earlier results\n");
    const ProgramRun with = kuta_test::run(dir, args, 120, prepareRefused);
    EXPECT_EQ(with.exitCode, without.exitCode) << strsignal(with.signal) << "\n" << with.err;
    EXPECT_EQ(with.err, without.err);
    EXPECT_EQ(with.err.find("out of memory"), std::string::npos) << with.err;
    EXPECT_TRUE(readFile(dir + "/results.rlt") == reference);
  }
}

// A library loaded with kuta that ends the program with exit(3) from a thread of its own while
// the task runs: kuta fails with exit status 1 and the library's call named in every run, never
// by a signal (the static objects the task thread uses are not destroyed under it), with the
// earlier results file as it was and no other file left.
TEST(KutaMemoryLimits, ALibrarysExitFromItsOwnThreadFailsTheRun) {
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    TempTree tree;
    const std::string dir = tree.dir("job");
    tree.file("job/slow.ktl", SLOW_MODEL);
    tree.file("job/results.rlt", "earlier results\n");
    const std::string before = folderListing(dir);
    Start start;
    start.preload = PROBING;
    const ProgramRun r = kuta_test::run(
        dir, {KUTA, "slow.ktl", "Slow", "--step", "0.001", "--end", "1e6", "--results", "results.rlt"}, 120, [&start] {
          setenv("PROBING_LIBRARY_EXIT", "3", 1);
          start.prepare()();
        });
    EXPECT_EQ(r.exitCode, 1) << strsignal(r.signal) << "\n" << r.err;
    EXPECT_EQ(r.err, "kuta: a library ended the program with exit(3) before the run was complete\n");
    EXPECT_EQ(readFile(dir + "/results.rlt"), "earlier results\n");
    EXPECT_EQ(folderListing(dir), before);
  }
}

// A solver plug-in whose data take 1 GiB (LARGE_LIBRARY, as the job's sundials.so): under an
// address-space limit of 1 GiB the loader cannot map it, and kuta ends out of memory with the
// earlier results file as it was; pexa ends out of memory with the loader's text. Under a limit
// of 8,000,000 KiB it is mapped (and refused as no solver). On a file system mounted noexec,
// with a limit or without, the loader cannot map it either, and both programs give its text
// with that reason; no lack of memory.
TEST(KutaMemoryLimits, APlugInTheLoaderCannotMap) {
  NoexecFolder noexec;
  struct Case {
    const char* name;
    std::vector<std::pair<int, rlim_t>> limits;
    bool onNoexec;
    bool outOfMemory;
  };
  const Case cases[] = {
      {"an address-space limit of 1 GiB", {{RLIMIT_AS, 1UL << 30}}, false, true},
      {"an address-space limit of 8,000,000 KiB", {{RLIMIT_AS, 8000000UL << 10}}, false, false},
      {"noexec", {}, true, false},
      {"noexec, an address-space limit of 8,000,000 KiB", {{RLIMIT_AS, 8000000UL << 10}}, true, false},
      {"noexec, a data limit of 8,000,000 KiB", {{RLIMIT_DATA, 8000000UL << 10}}, true, false},
  };
  int skipped = 0;
  for (const Case& c : cases) {
    if (c.onNoexec && noexec.path().empty()) {
      ++skipped;
      continue;
    }
    for (const bool unprivileged : asUnprivileged()) {
      Start start;
      start.limits = c.limits;
      start.unprivileged = unprivileged;
      SCOPED_TRACE(std::string(c.name) + ", " + limitsText(start));
      TempTree tree;
      const std::string dir = tree.dir("job");
      kuta_test::copyFolder(EXAMPLES + "kuta-steady", dir);
      kuta_test::copyFolder(EXAMPLES + "cstr", dir);
      const std::string folder = c.onNoexec ? noexec.path() : tree.dir("plugins");
      const std::string plugin = folder + "/sundials.so";
      copyFile(LARGE, plugin);
      // pexa looks in its job folder first.
      if (!c.onNoexec) copyFile(LARGE, dir + "/sundials.so");
      tree.file("job/results.rlt", "earlier results\n");
      openTree(tree);
      const std::string loaderText = plugin + ": failed to map segment from shared object";
      const ProgramRun r = kuta_test::run(
          dir, {KUTA, "reactor.ktl", "Reactor", "--plugin-path", folder, "--results", "results.rlt"}, 120,
          start.prepare());
      EXPECT_EQ(r.exitCode, 1) << strsignal(r.signal) << "\n" << r.out << r.err;
      if (c.outOfMemory) {
        EXPECT_NE(r.err.find(OUT_OF_MEMORY), std::string::npos) << r.err;
        EXPECT_EQ(readFile(dir + "/results.rlt"), "earlier results\n");
      } else {
        EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("kuta: Reactor: the task did not finish successfully\n"), std::string::npos) << r.err;
      }
      if (c.onNoexec) {
        EXPECT_NE(r.out.find(loaderText + " (its file system is mounted noexec)\n"), std::string::npos) << r.out;
      }

      // pexa on the reactor of its example, the plug-in in its job folder or on the noexec file
      // system by the bridge file's plug-in folder.
      if (c.onNoexec) tree.file("job/pexa_kuta.dat", "cstr\nCSTR\n1 Da\n0\n1 " + folder + "\n");
      tree.file("job/fort.7", "earlier fort.7\n");
      openTree(tree);
      const std::string pexaPlugin = c.onNoexec ? plugin : dir + "/sundials.so";
      const ProgramRun p = kuta_test::run(dir, {PEXA}, 120, start.prepare());
      EXPECT_EQ(p.exitCode, 1) << strsignal(p.signal) << "\n" << p.out << p.err;
      EXPECT_EQ(readFile(dir + "/fort.7"), "earlier fort.7\n");
      if (c.outOfMemory) {
        EXPECT_EQ(p.err, "Error:  out of memory: the NLA solver could not be loaded: error: " + pexaPlugin +
                             ": failed to map segment from shared object\n");
      } else {
        EXPECT_EQ(p.err.find("out of memory"), std::string::npos) << p.err;
      }
      if (c.onNoexec) {
        EXPECT_NE(p.err.find("NLASolver error: error: " + loaderText + " (its file system is mounted noexec)\n"),
                  std::string::npos)
            << p.err;
      }
    }
  }
  if (skipped > 0) std::printf("the cases on a noexec file system were skipped: no writable one is mounted\n");
}

// Every example of kuta under a stack limit (ulimit -s) of 24 to 64 KiB: the task thread has a
// stack of its own size, and the run gives exit status 0 and the output and results of a run
// without the limit. (Below 24 KiB the main thread's own stack, which reads the model, is too
// small.)
TEST(KutaMemoryLimits, TheExamplesUnderASmallStackLimit) {
  const Example examples[] = {
      {"kuta-steady", {"reactor.ktl", "Reactor"}},
      {"kuta-dynamic", {"feeding.ktl", "Feeding", "--start", "0", "--step", "0.5", "--end", "6"}},
      {"kuta-optimisation", {"series.ktl", "BestResidenceTime"}},
      {"kuta-estimation", {"heat_capacity.ktl", "HeatCapacity"}},
      {"kuta-reconciliation", {"network.ktl", "Flows"}},
  };
  for (const Example& c : examples) {
    TempTree tree;
    const ExampleRun example = runExample(tree, c);
    const std::string& dir = example.dir;
    const std::vector<std::string>& args = example.args;
    const ProgramRun& full = example.full;
    ASSERT_EQ(full.exitCode, 0) << c.folder << "\n" << full.err;
    const std::string& reference = example.reference;
    for (const rlim_t kib : {24, 32, 40, 64}) {
      SCOPED_TRACE(std::string(c.folder) + ", stack limit " + std::to_string(kib) + " KiB");
      std::remove((dir + "/results.rlt").c_str());
      Start start;
      start.limits = {{RLIMIT_STACK, kib << 10}};
      const ProgramRun r = kuta_test::run(dir, args, 300, start.prepare());
      EXPECT_EQ(r.exitCode, 0) << strsignal(r.signal) << "\n" << r.err;
      EXPECT_EQ(r.err, full.err);
      EXPECT_EQ(withoutTimes(r.out), withoutTimes(full.out));
      EXPECT_EQ(readFile(dir + "/results.rlt"), reference);
    }
  }
}

// The task thread's stack (as large as the stack limit: 4 GiB here) cannot be mapped under an
// address-space or data limit of 2 GiB: kuta ends out of memory, the earlier results file as it
// was. A thread refused for another reason (no process left to the user, RLIMIT_NPROC 0, which
// binds only a user without privileges) is no lack of memory.
TEST(KutaMemoryLimits, ATaskThreadWhoseStackCannotBeMapped) {
  struct Case {
    std::vector<std::pair<int, rlim_t>> limits;
    bool unprivileged;
    std::string message;
  };
  std::vector<Case> cases;
  for (const bool unprivileged : asUnprivileged()) {
    cases.push_back({{{RLIMIT_STACK, 4UL << 30}, {RLIMIT_AS, 2UL << 30}}, unprivileged, OUT_OF_MEMORY});
    cases.push_back({{{RLIMIT_STACK, 4UL << 30}, {RLIMIT_DATA, 2UL << 30}}, unprivileged, OUT_OF_MEMORY});
  }
  // The system's reason for the refused thread: EAGAIN, as pthread_create(3) gives it.
  if (geteuid() == 0) {
    for (const rlim_t processes : {0, 1})
      cases.push_back({{{RLIMIT_NPROC, processes}}, true,
                       "kuta: could not start the task thread: " + std::string(std::strerror(EAGAIN)) + "\n"});
  }
  for (const Case& c : cases) {
    Start start;
    start.limits = c.limits;
    start.unprivileged = c.unprivileged;
    SCOPED_TRACE(limitsText(start));
    TempTree tree;
    const std::string dir = tree.dir("job");
    kuta_test::copyFolder(EXAMPLES + "kuta-steady", dir);
    tree.file("job/results.rlt", "earlier results\n");
    openTree(tree);
    const ProgramRun r =
        kuta_test::run(dir, {KUTA, "reactor.ktl", "Reactor", "--results", "results.rlt"}, 120, start.prepare());
    if (r.exitCode == 125) {
      std::printf("skipped: the limits could not be set\n");
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << strsignal(r.signal) << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(readFile(dir + "/results.rlt"), "earlier results\n");
  }
}

}  // namespace
