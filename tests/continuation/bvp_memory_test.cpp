// The memory estimate of a boundary-value run against the bytes that its runs allocate, and the
// refusal of a run that needs more memory than the process may take.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <regex>
#include <string>

#include "continuation/bvp_continuation.h"
#include "continuation/main_program.h"
#include "continuation/problems/test_support.h"
#include "continuation/user_functions.h"

// Every allocation through operator new is counted: the bytes held now and the most held since
// the last reset. Each block carries its size in front of it. An allocation that would hold
// more than bytes_budget fails as one beyond the memory of the process does: the new handler
// is called, or std::bad_alloc thrown when there is none.
namespace {
long bytes_now = 0, bytes_peak = 0;
long bytes_budget = LONG_MAX;
constexpr std::size_t kFront = 16;  // keeps the alignment of malloc

void* counted_new(std::size_t size) {
  for (;;) {
    void* block = bytes_now <= bytes_budget &&
                          size <= static_cast<std::size_t>(bytes_budget - bytes_now)
                      ? std::malloc(size + kFront)
                      : nullptr;
    if (block != nullptr) {
      *static_cast<std::size_t*>(block) = size;
      bytes_now += static_cast<long>(size);
      if (bytes_now > bytes_peak) bytes_peak = bytes_now;
      return static_cast<char*>(block) + kFront;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void counted_delete(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kFront;
  bytes_now -= static_cast<long>(*static_cast<std::size_t*>(block));
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

// The problem is the Hopf normal form of bvp_problems/hopf.cpp, linked in with it.

namespace {

using continuation_test::read_file;
using continuation_test::write_file;

// fort.2 of a periodic run of the normal form: NDIM 2, NCOL 7, mesh adaptation every step,
// the multipliers and their tests, five points; from the orbit or from label irs of fort.3.
std::string periodic_run(int ntst, int irs) {
  return "2 2 " + std::to_string(irs) + " 0\n1 0\n" + std::to_string(ntst) +
         " 7 1 2 1 0 0 0\n5 0.2 2.0 -1e6 1e6\n1 0 0 8 7 3 1\n1e-7 1e-7 1e-6\n0.1 1e-5 0.2 "
         "1\n0\n0\n0\n";
}

struct Measured {
  long peak;       // most bytes held at once during the run, above those held before it
  double estimate;
};

// Runs fort.2 (and fort.3) in a fresh folder in a child of this process, as the program would
// (its output files are opened once a process), and measures its allocations there.
Measured measure(const std::string& name, const std::string& fort2, const std::string& fort3,
                 int ntst, long start_ntst) {
  const std::string dir = "run_bvp_memory_" + name;
  EXPECT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
  write_file(dir + "/fort.2", fort2);
  write_file(dir + "/fort.3", fort3);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(2);
    char program[] = "pexa";
    char* argv[] = {program, nullptr};
    const long before = bytes_now;
    bytes_peak = bytes_now;
    const int status = pexa_main(1, argv);
    const long peak = bytes_peak - before;
    std::fflush(nullptr);
    write_file("peak.txt", std::to_string(peak));
    _exit(status);
  }
  int status = -1;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  int_constants ic{};
  ic.NDIM = 2, ic.NTST = ntst, ic.NCOL = 7, ic.NBC = 2, ic.NINT = 1;  // a periodic run's
  return {std::atol(read_file(dir + "/peak.txt").c_str()), bvp_run_array_bytes(&ic, start_ntst, 7)};
}

// The estimate covers the bytes that the runs' arrays take at once, and it grows with NTST as the
// allocations do: at NCOL 7 and NDIM 2 both take about 8 kB per mesh interval.
TEST(BvpMemory, EstimateMatchesTheAllocationsOfPeriodicRuns) {
  const Measured small = measure("ntst50", periodic_run(50, 0), "", 50, 50);
  const Measured large = measure("ntst100", periodic_run(100, 0), "", 100, 100);
  // A restart from the 100 intervals of the last run onto 50: the start data are sized for the
  // block.
  const std::string labelled = read_file("run_bvp_memory_ntst100/fort.8");
  ASSERT_FALSE(labelled.empty());
  const Measured restart = measure("restart", periodic_run(50, 1), labelled, 50, 100);
  // Besides its arrays a run holds a few small objects (file names, the state of its output
  // files): some hundred bytes, more or fewer by build type, which the estimate leaves out.
  constexpr double kOther = 4096;
  for (const Measured& m : {small, large, restart}) {
    EXPECT_GE(m.estimate + kOther, m.peak);
    EXPECT_LE(m.estimate, 1.02 * m.peak);
  }
  const double per_interval = (large.estimate - small.estimate) / 50;
  EXPECT_NEAR(per_interval, (large.peak - small.peak) / 50.0, 0.005 * per_interval);
  EXPECT_GT(per_interval, 7000.0);
}

// fort.9 without its timings.
std::string without_times(const std::string& text) {
  return std::regex_replace(text, std::regex(" Total Time [^\n]*"), " Total Time");
}

// A run whose memory runs out after its first point (an allocation fails, as one beyond an
// address-space limit would) ends as a failed write does: exit code 1, one line on standard
// error, fort.7, fort.8 and fort.9 as they were before pexa started, or, once a constant set is
// complete, as that set left them, and no other file in the folder.
TEST(BvpMemory, ARunWhoseMemoryRunsOutEndsAsAFailedWrite) {
  const Measured small = measure("ntst50", periodic_run(50, 0), "", 50, 50);
  const Measured large = measure("ntst100", periodic_run(100, 0), "", 100, 100);
  ASSERT_LT(small.peak, large.peak);
  struct Case {
    const char* what;
    std::string fort2;
    long budget;      // bytes the run may take besides those held before it
    bool first_set;   // the files afterwards: those of the NTST 50 run, else the earlier ones
  };
  const Case cases[] = {
      {"at the peak of the only set", periodic_run(50, 0), small.peak - 1, false},
      {"in the second set", periodic_run(50, 0) + periodic_run(100, 0),
       (small.peak + large.peak) / 2, true},
  };
  const std::string dir = "run_bvp_memory_out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    write_file(dir + "/fort.2", c.fort2);
    write_file(dir + "/fort.3", "");
    for (const char* name : {"fort.7", "fort.8", "fort.9"})
      write_file(dir + "/" + name, std::string("earlier ") + name + "\n");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.c_str()) != 0) _exit(2);
      if (std::freopen("../run_bvp_memory_out.err", "w", stderr) == nullptr) _exit(2);
      if (std::freopen("../run_bvp_memory_out.out", "w", stdout) == nullptr) _exit(2);
      bytes_budget = bytes_now + c.budget;
      char program[] = "pexa";
      char* argv[] = {program, nullptr};
      const int status = pexa_main(1, argv);
      std::fflush(nullptr);
      _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(read_file("run_bvp_memory_out.err"), "Error:  out of memory: an allocation failed\n");
    // The run had written its first point (to standard output as well) when its memory ran out.
    EXPECT_NE(read_file("run_bvp_memory_out.out").find("  BR    PT  TY LAB"), std::string::npos);
    for (const char* name : {"fort.7", "fort.8", "fort.9"}) {
      SCOPED_TRACE(name);
      const std::string text = read_file(dir + "/" + name);
      if (!c.first_set) {
        EXPECT_EQ(text, std::string("earlier ") + name + "\n");
        continue;
      }
      const std::string first = read_file(std::string("run_bvp_memory_ntst50/") + name);
      ASSERT_FALSE(first.empty());
      EXPECT_TRUE(without_times(text) == without_times(first)) << text.substr(0, 300);
    }
    EXPECT_EQ(std::system(("test \"$(ls -A '" + dir +
                           "' | tr '\\n' ' ')\" = 'fort.2 fort.3 fort.7 fort.8 fort.9 '")
                              .c_str()),
              0);
  }
}

// A run that ends on an error (here a restart label that fort.3 does not hold) destroys none of
// the objects that the process made before it, as a library makes them before main: one left
// half made by an allocation that failed must not crash the end of a run that has failed
// already. What the streams hold is written. A normal end destroys them as before.
TEST(BvpMemory, ARunThatEndsOnAnErrorDestroysNoObjectOfTheProcess) {
  struct Case {
    const char* what;
    int irs;
    int exit_code;
    const char* err;
  };
  const Case cases[] = {
      {"an error", 5, 1, "\nRestart label    5 not found\n"},
      {"a normal end", 0, 0, "destroyed\n"},
  };
  const std::string dir = "run_bvp_memory_ending";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    write_file(dir + "/fort.2", periodic_run(50, c.irs));
    write_file(dir + "/fort.3", "");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.c_str()) != 0) _exit(2);
      if (std::freopen("../run_bvp_memory_ending.err", "w", stderr) == nullptr) _exit(2);
      if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(2);
      // Fully buffered: what a direct end would not write.
      static char buffer[4096];
      std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
      struct Destroyed {
        ~Destroyed() { std::fputs("destroyed\n", stderr); }
      };
      static Destroyed object;
      char program[] = "pexa";
      char* argv[] = {program, nullptr};
      std::exit(pexa_main(1, argv));
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << status;
    EXPECT_EQ(read_file("run_bvp_memory_ending.err"), c.err);
  }
}

// A run whose estimate exceeds the memory that the process may take is refused before anything
// is allocated, with the figure and the constants: beyond the machine's memory at NTST 10^8,
// and beyond an address-space limit.
TEST(BvpMemory, RunsBeyondTheMemoryAreRefused) {
  int_constants ic{};
  ic.NDIM = 2, ic.NTST = 100000000, ic.NCOL = 7, ic.NBC = 2, ic.NINT = 1;
  EXPECT_EXIT(check_bvp_run_memory(&ic, ic.NTST, ic.NCOL), ::testing::ExitedWithCode(1),
              "^Error:  the boundary-value run of NTST=100000000 NCOL=7 NDIM=2 \\(NBC=2 "
              "NINT=1\\) needs [0-9]+\\.[0-9] GiB for its arrays, more than the [0-9]+\\.[0-9] "
              "GiB of memory of this machine; lower NTST\n$");
  ic.NTST = 1000000;
  const auto under_limit = [&ic] {
    rlimit limit;
    limit.rlim_cur = 512L << 20;
    limit.rlim_max = RLIM_INFINITY;
    setrlimit(RLIMIT_AS, &limit);
    check_bvp_run_memory(&ic, ic.NTST, ic.NCOL);
    std::exit(0);
  };
  EXPECT_EXIT(under_limit(), ::testing::ExitedWithCode(1),
      "^Error:  the boundary-value run of NTST=1000000 NCOL=7 NDIM=2 \\(NBC=2 NINT=1\\) needs "
      "[0-9]+\\.[0-9] GiB for its arrays, more than the [0-9]+\\.[0-9] [KMG]iB that the "
      "address-space limit of this process leaves free \\(ulimit -v: 512\\.0 MiB, of which "
      "[0-9]+\\.[0-9] [KMG]iB in use before the run\\); lower NTST\n");
  // A restart block larger than the run names its sizes too.
  ic.NTST = 20;
  EXPECT_EXIT(check_bvp_run_memory(&ic, 1000000000, 7), ::testing::ExitedWithCode(1),
              "NTST=20 NCOL=7 NDIM=2 \\(NBC=2 NINT=1\\) and a restart block of NTST=1000000000 "
              "NCOL=7 needs");
  // An ordinary run passes.
  ic.NTST = 1000;
  check_bvp_run_memory(&ic, ic.NTST, ic.NCOL);
}

// Under an address-space limit a run is measured against what the limit leaves beside the
// address space that the process holds already (program, libraries, heap): a limit that leaves
// less than the estimate refuses the run before its first point, with the figures in MiB, and
// fort.7, fort.8 and fort.9 of an earlier run stay as they were. The same run without the limit
// runs.
TEST(BvpMemory, RunBeyondWhatTheAddressSpaceLimitLeavesIsRefusedBeforeItsFirstPoint) {
  const int ntst = 2000;
  int_constants ic{};
  ic.NDIM = 2, ic.NTST = ntst, ic.NCOL = 7, ic.NBC = 2, ic.NINT = 1;  // a periodic run's
  const double estimate = bvp_run_bytes(&ic, ntst, 7);
  std::string fort2 = periodic_run(ntst, 0);
  fort2.replace(fort2.find("\n5 0.2 2.0"), 3, "\n2 ");  // NMX 2: the start point and one step
  const std::string dir = "run_bvp_memory_limit";
  const std::string earlier[3][2] = {{"fort.7", "diagram of an earlier run\n"},
                                     {"fort.8", "labels of an earlier run\n"},
                                     {"fort.9", "diagnostics of an earlier run\n"}};
  // Runs pexa in a child of this process, with the address-space limit set there to what the
  // child holds already plus room bytes (no limit for room < 0), its standard error going to
  // err_file; returns the exit code.
  auto run = [&](double room, const std::string& err_file) {
    EXPECT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    write_file(dir + "/fort.2", fort2);
    write_file(dir + "/fort.3", "");
    for (const auto& file : earlier) write_file(dir + "/" + file[0], file[1]);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.c_str()) != 0) _exit(2);
      if (std::freopen(("../" + err_file).c_str(), "w", stderr) == nullptr) _exit(2);
      if (std::freopen("../run_bvp_memory_limit.out", "w", stdout) == nullptr) _exit(2);
      if (room >= 0) {
        const std::string status = read_file("/proc/self/status");
        const size_t at = status.find("VmSize:");
        if (at == std::string::npos) _exit(3);
        const double in_use = 1024.0 * std::atol(status.c_str() + at + 7);
        rlimit limit;
        limit.rlim_cur = static_cast<rlim_t>(in_use + room);
        limit.rlim_max = RLIM_INFINITY;
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
      }
      char program[] = "pexa";
      char* argv[] = {program, nullptr};
      const int status = pexa_main(1, argv);
      std::fflush(nullptr);
      _exit(status);
    }
    int status = -1;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  EXPECT_EQ(run(0.9 * estimate, "run_bvp_memory_limit.err"), 1);
  const std::string err = read_file("run_bvp_memory_limit.err");
  std::smatch figures;
  ASSERT_TRUE(std::regex_match(
      err, figures,
      std::regex("Error:  the boundary-value run of NTST=2000 NCOL=7 NDIM=2 \\(NBC=2 NINT=1\\) "
                 "needs ([0-9]+\\.[0-9]) MiB for its arrays, more than the ([0-9]+\\.[0-9]) MiB "
                 "that the address-space limit of this process leaves free \\(ulimit -v: "
                 "[0-9]+\\.[0-9] [MG]iB, of which [0-9]+\\.[0-9] [MG]iB in use before the "
                 "run\\); lower NTST\n")))
      << err;
  // The figures: the estimate, and the room given less what the process took on its way to the
  // check (some pages).
  constexpr double kMiB = 1024.0 * 1024.0;
  EXPECT_NEAR(std::atof(figures[1].str().c_str()), estimate / kMiB, 0.051);
  EXPECT_LE(std::atof(figures[2].str().c_str()), 0.9 * estimate / kMiB + 0.051);
  EXPECT_GE(std::atof(figures[2].str().c_str()), 0.9 * estimate / kMiB - 2.0);
  for (const auto& file : earlier) EXPECT_EQ(read_file(dir + "/" + file[0]), file[1]) << file[0];
  // Nothing else is left in the folder.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + dir +
                         "' | tr '\\n' ' ')\" = 'fort.2 fort.3 fort.7 fort.8 fort.9 '")
                            .c_str()),
            0);

  // Without the limit the run computes its two points.
  EXPECT_EQ(run(-1, "run_bvp_memory_no_limit.err"), 0);
  EXPECT_EQ(read_file("run_bvp_memory_no_limit.err"), "");
  const std::string diagram = read_file(dir + "/fort.7");
  int points = 0;  // the lines after the header lines, which start with a 0
  for (size_t at = 0; at < diagram.size(); at = diagram.find('\n', at) + 1) {
    if (diagram.compare(at, 4, "   0") != 0) ++points;
    if (diagram.find('\n', at) == std::string::npos) break;
  }
  EXPECT_EQ(points, 2) << diagram;
}

}  // namespace
