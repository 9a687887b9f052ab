// The kuta program as a subprocess on models of a size that used to end it badly: a sum of
// 30,000 terms, whose results were written before the program crashed while freeing the
// FlowSheet, a text of junk, whose reading made every word an item and reported it, and a
// loop nest of 10^8 passes, refused only once 10^7 elements had been made.
#include <gtest/gtest.h>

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
