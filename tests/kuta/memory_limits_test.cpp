// The kuta program when its memory runs out: under address-space limits across a run, and the
// faults that end it by their signal when no allocation has failed. The program run is one
// built without the sanitizers (PLAIN_KUTA_PROGRAM), as their allocator ends a program whose
// allocation fails and takes more address space than any limit here leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kuta/program_run.h"
#include "platform/folder_tree.h"
#include "platform/temp_tree.h"

namespace {

using kuta_test::ProgramRun;
using kuta_test::readFile;

const std::string KUTA = PLAIN_KUTA_PROGRAM;
const std::string EXAMPLES = std::string(KUTA_SOURCE_DIR) + "/examples/";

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

// Address-space limits across the whole of a run (start-up with the libraries' initialisers,
// the plug-ins' loading and set-up, the simulation, integration or estimation, the writing of
// the results file), from one under which the program cannot start to three in a row under
// which it runs: kuta ends with exit status 0 and the results of a run without a limit, or with
// exit status 1 and its message, never by a signal; a run that ends with exit status 1 (each
// ran out of memory) leaves the earlier results file as it was, and no run leaves another file.
// The steps are coarse (scripts/kuta-memory-sweep takes fine ones).
TEST(KutaMemoryLimits, AddressSpaceLimitsAcrossARun) {
  struct Case {
    const char* example;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"kuta-steady", {"reactor.ktl", "Reactor"}},
      {"kuta-dynamic", {"feeding.ktl", "Feeding", "--start", "0", "--step", "0.5", "--end", "6"}},
      {"kuta-estimation", {"heat_capacity.ktl", "HeatCapacity"}},
  };
  const std::string earlier = "earlier results\n";
  // The steps between two limits: a page of the allocator's heap and some (64 pages).
  constexpr rlim_t step = 256UL << 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.example);
    TempTree tree;
    const std::string dir = tree.dir("job");
    kuta_test::copyFolder(EXAMPLES + c.example, dir);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), KUTA);
    args.push_back("--results");
    args.push_back("results.rlt");
    const ProgramRun full = kuta_test::run(dir, args);
    ASSERT_EQ(full.exitCode, 0) << full.err;
    const std::string reference = readFile(dir + "/results.rlt");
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
    // Under a limit the system cannot load the program and its libraries (exit status 127);
    // the sweep starts where it can, found by bisection.
    const auto unloaded = [](const ProgramRun& r) { return r.exitCode == 127 && r.out.empty(); };
    rlim_t low = 16UL << 20, high = 1UL << 30;
    while (high - low > step) {
      const rlim_t middle = low + (high - low) / 2;
      (unloaded(runUnder(middle)) ? low : high) = middle;
    }
    int ranInARow = 0, outOfMemory = 0;
    for (rlim_t limit = low; ranInARow < 3 && limit < (1UL << 30); limit += step) {
      SCOPED_TRACE(std::to_string(limit >> 10) + " KiB");
      const ProgramRun r = runUnder(limit);
      ranInARow = r.exitCode == 0 ? ranInARow + 1 : 0;
      EXPECT_EQ(folderListing(dir), before);
      if (unloaded(r)) continue;
      if (r.exitCode == 0) {
        EXPECT_TRUE(readFile(dir + "/results.rlt") == reference);
        continue;
      }
      ASSERT_EQ(r.exitCode, 1) << strsignal(r.signal) << "\n" << r.out << r.err;
      EXPECT_TRUE(r.err.find("kuta: out of memory: an allocation failed\n") != std::string::npos ||
                  r.err.find("kuta: could not start the task thread\n") != std::string::npos)
          << r.err;
      EXPECT_TRUE(readFile(dir + "/results.rlt") == earlier);
      ++outOfMemory;
    }
    EXPECT_EQ(ranInARow, 3);
    EXPECT_GT(outOfMemory, 0);
  }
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

}  // namespace
