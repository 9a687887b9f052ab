// The kuta program as a subprocess on models of a size that used to end it badly: a sum of
// 30,000 terms, whose results were written before the program crashed while freeing the
// FlowSheet, a text of junk, whose reading made every word an item and reported it, and loop
// nests of 10^8 passes or more, refused only once 10^7 elements had been made.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kuta/program_run.h"
#include "platform/temp_tree.h"

namespace {

const std::string KUTA = KUTA_PROGRAM;

std::string repeated(const std::string& text, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += text;
  return out;
}

size_t linesOf(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(KutaLargeModels, SumOf30000TermsSolvesAndEndsWell) {
  TempTree tree;
  tree.file("job/sum.ktl", "FlowSheet Sum\n  OPTIONS\n    Dynamic = false;\n  VARIABLES\n    x as Real;\n"
                           "  EQUATIONS\n    x = 1" +
                               repeated(" + 1", 29999) + ";\n  GUESS\n    x = 1;\nend\n");
  const kuta_test::ProgramRun r = kuta_test::run(tree.path("job"), {KUTA, "sum.ktl", "Sum"}, 600);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err.substr(0, 3000);
  EXPECT_NE(r.out.find("\n  x = 30000"), std::string::npos) << r.out;
}

TEST(KutaLargeModels, JunkTextStopsAtTooManyErrors) {
  TempTree tree;
  tree.file("job/junk.ktl", repeated("foo ", 250000) + "\nFlowSheet F\nend\n");
  const kuta_test::ProgramRun r = kuta_test::run(tree.path("job"), {KUTA, "junk.ktl", "F"}, 600);
  EXPECT_EQ(r.exitCode, 1) << r.err.substr(0, 3000);
  EXPECT_NE(r.err.find("junk.ktl:1: error: too many errors\n"), std::string::npos) << r.err.substr(0, 3000);
  EXPECT_LE(linesOf(r.err), 200u);
}

// A memory limit for a program run in a child: without the address sanitizer the address
// space; with it (it reserves terabytes of address space) the resident memory, which its own
// thread watches.
void limitMemory(long megabytes) {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string limited = (options && *options ? std::string(options) + ":" : std::string()) +
                              "hard_rss_limit_mb=" + std::to_string(megabytes);
  setenv("ASAN_OPTIONS", limited.c_str(), 1);
#else
  const rlimit limit{static_cast<rlim_t>(megabytes) << 20, static_cast<rlim_t>(megabytes) << 20};
  setrlimit(RLIMIT_AS, &limit);
#endif
}

// A nest whose inner range is a Real (i*3/2 is i*(3/2)) is counted by valuing that range in
// each pass of the outer loop, and refused before anything of it is made: within a few hundred megabytes (the sanitizer's own included), where it used to
// take gigabytes and end with std::bad_alloc under a limit.
TEST(KutaLargeModels, LoopNestWithADivisionInItsRangeIsRefusedWithinLittleMemory) {
  TempTree tree;
  tree.file("job/loops.ktl",
            "FlowSheet Loops\n  OPTIONS\n    Dynamic = false;\n  VARIABLES\n    w(2) as Real;\n  EQUATIONS\n"
            "    w(2) = 1;\n    for i in 1:100000\n      for j in 1:i*3/2\n        w(1) = i + j;\n      end\n"
            "    end\nend\n");
  const kuta_test::ProgramRun r =
      kuta_test::run(tree.path("job"), {KUTA, "loops.ktl", "Loops"}, 600, [] { limitMemory(400); });
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("loops.ktl:8: error: more than 10000000 elements expanded in FlowSheet 'Loops'\n"),
            std::string::npos)
      << r.out << r.err;
  // The nest cut to what fits is expanded and solved under the same limit.
  tree.file("job/fits.ktl",
            "FlowSheet Fits\n  OPTIONS\n    Dynamic = false;\n  VARIABLES\n    w(10) as Real;\n  EQUATIONS\n"
            "    for i in 1:3\n      for j in 1:i*3/2\n        w(((i - 1) * (i + 2)) / 2 + j) = i + j;\n      end\n"
            "    end\nend\n");
  const kuta_test::ProgramRun fits =
      kuta_test::run(tree.path("job"), {KUTA, "fits.ktl", "Fits"}, 600, [] { limitMemory(400); });
  EXPECT_EQ(fits.exitCode, 0) << fits.out << fits.err;
}

TEST(KutaLargeModels, LoopNestPastTheTotalIsRefusedAtOnce) {
  TempTree tree;
  tree.file("job/loops.ktl",
            "FlowSheet Loops\n  OPTIONS\n    Dynamic = false;\n  VARIABLES\n    w(2) as Real;\n  EQUATIONS\n"
            "    w(2) = 1;\n    for i in 1:10000\n      for j in 1:10000\n        w(1) = i + j;\n      end\n"
            "    end\nend\n");
  const kuta_test::ProgramRun r = kuta_test::run(tree.path("job"), {KUTA, "loops.ktl", "Loops"}, 600);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("loops.ktl:8: error: more than 10000000 elements expanded in FlowSheet 'Loops'\n"),
            std::string::npos)
      << r.out << r.err;
}

}  // namespace
