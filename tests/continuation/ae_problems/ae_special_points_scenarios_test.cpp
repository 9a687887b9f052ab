// Scenario tests of the special points of algebraic branches: user zeros, folds and Hopf points
// of analytic problems located where the known answers put them, with their types, labels and
// the eigenvalue reports of fort.9.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scenario_run.h"

namespace {

using namespace ae_scenario;

// The blocks of fort.8 with type ty.
std::vector<SolutionBlock> blocks_of_type(const ProgramRun& r, int ty) {
  std::vector<SolutionBlock> list;
  for (const SolutionBlock& b : r.blocks())
    if (b.header[2] == ty) list.push_back(b);
  return list;
}

// For each point line of fort.9: its first value (the principal parameter) and the stable count
// of the last eigenvalue report before it (-1 when there was none).
std::vector<std::pair<double, int>> stable_counts(const std::string& fort9) {
  std::vector<std::pair<double, int>> list;
  std::istringstream lines(fort9);
  int stable = -1;
  bool point_follows = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  BR    PT  TY LAB", 0) == 0) {
      point_follows = true;
    } else if (point_follows) {
      point_follows = false;
      list.emplace_back(std::atof(line.c_str() + 18), stable);  // after "%4li%6li  %c%c%4li"
    } else if (line.find("Stable:") != std::string::npos) {
      stable = std::atoi(line.c_str() + line.find("Stable:") + 7);
    }
  }
  return list;
}

// Every eigenvalue report before a point with parameter below p_hopf (less a margin) counts
// `before` stable eigenvalues and every one above it `after`; each side has points.
void expect_stable_counts(const ProgramRun& r, double p_hopf, int before, int after) {
  int below = 0, above = 0;
  for (const auto& [p, stable] : stable_counts(r.fort9)) {
    if (stable < 0) continue;  // the start point has no test
    if (p < p_hopf - 1e-3) {
      EXPECT_EQ(stable, before) << "at " << p;
      ++below;
    } else if (p > p_hopf + 1e-3) {
      EXPECT_EQ(stable, after) << "at " << p;
      ++above;
    }
  }
  EXPECT_GT(below, 2);
  EXPECT_GT(above, 2);
}

// ---------------------------------------------------------------------------------------------

// p = u^2 with p = PAR[2], from u = 1 towards p < 0: through the fold at p = 0, and past p = 0.5
// on both sides of it.
Constants fold_constants() {
  Constants c;
  c.ilp = 1;
  c.user_list = {2};
  c.ds = -0.05;
  c.npr = 0;
  c.nmx = 80;  // back beyond p = 0.5 after the fold
  c.user_zeros = {{2, 0.5}};
  return c;
}

TEST(FoldAndUserZeros, LocatedAtTheFoldAndOnBothSidesOfIt) {
  for (int ips : {0, 1}) {  // IPS 1 also computes the eigenvalues at every point
    Constants c = fold_constants();
    c.ips = ips;
    const ProgramRun r = run_program("fold_uz", c.text());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto folds = blocks_of_type(r, 2);
    ASSERT_EQ(folds.size(), 1u) << "IPS " << ips;
    EXPECT_NEAR(folds[0].par[2], 0.0, 1e-5);
    const auto zeros = blocks_of_type(r, -4);
    ASSERT_EQ(zeros.size(), 2u) << "IPS " << ips;
    for (const SolutionBlock& b : zeros) EXPECT_NEAR(b.par[2], 0.5, 1e-6);
    EXPECT_NEAR(zeros[0].u[0], std::sqrt(0.5), 1e-6);  // before the fold
    EXPECT_NEAR(zeros[1].u[0], -std::sqrt(0.5), 1e-6);
    EXPECT_LT(zeros[0].header[3], folds[0].header[3]);
    EXPECT_LT(folds[0].header[3], zeros[1].header[3]);
    EXPECT_EQ(count(r.out, " LP "), 1);
    EXPECT_EQ(count(r.out, " UZ "), 2);
    EXPECT_GT(count(r.fort9, "        Fold Function "), 10);
    EXPECT_NE(r.fort9.find(" ==> Location of special point :  Convergence."), std::string::npos);
  }
}

TEST(FoldAndUserZeros, NegativeIndexEndsTheBranchAtTheUserZero) {
  Constants c = fold_constants();
  c.user_zeros = {{-2, 0.5}};
  const ProgramRun r = run_program("fold_uz", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto points = r.points();
  ASSERT_GE(points.size(), 3u);
  EXPECT_EQ(points.back().ty, 9);
  EXPECT_NEAR(points.back().values[0], 0.5, 1e-6);
  EXPECT_GT(points.back().values[2], 0.0);  // before the fold
  const auto blocks = r.blocks();
  ASSERT_EQ(blocks.size(), 2u);  // the start point and the end at the user zero
  EXPECT_NEAR(blocks.back().par[2], 0.5, 1e-6);
  EXPECT_TRUE(blocks_of_type(r, 2).empty());
  EXPECT_EQ(count(r.out, " UZ "), 0);
}

TEST(FoldAndUserZeros, ZeroPassedByTheFirstStepIsNotLocated) {
  // The tests start at the first step with last values 0: no sign change can be seen there.
  Constants c = fold_constants();
  c.user_zeros = {{2, 0.99}};
  c.nmx = 20;  // before the fold: the branch does not come back to 0.99
  const ProgramRun r = run_program("fold_uz", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto points = r.points();
  ASSERT_GE(points.size(), 2u);
  EXPECT_LT(points[1].values[0], 0.99);  // passed by the first step
  EXPECT_TRUE(blocks_of_type(r, -4).empty());
}

TEST(FoldAndUserZeros, IterationLimitLeavesAPossibleSpecialPointUntyped) {
  Constants c = fold_constants();
  c.ilp = 0;
  c.itmx = 0;
  c.iid = 3;
  const ProgramRun r = run_program("fold_uz", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count(r.fort9, " NOTE:Possible special point\n"), 2);
  EXPECT_TRUE(blocks_of_type(r, -4).empty());
  EXPECT_NE(r.fort9.find("        User Func.   0 "), std::string::npos);  // IID 3
}

TEST(Hopf, BrusselatorLosesStabilityAtB2) {
  Constants c;
  c.ndim = 2;
  c.ips = 1;
  c.par_max = 3;
  c.ds = 0.1;
  c.npr = 0;
  const ProgramRun r = run_program("brusselator", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto hopf = blocks_of_type(r, 3);
  ASSERT_EQ(hopf.size(), 1u);
  EXPECT_NEAR(hopf[0].par[0], 2.0, 1e-5);
  EXPECT_NEAR(hopf[0].par[10], 2 * M_PI, 1e-5);
  EXPECT_NEAR(hopf[0].u[0], 1.0, 1e-8);
  EXPECT_NEAR(hopf[0].u[1], 2.0, 1e-5);
  EXPECT_EQ(count(r.out, " HB "), 1);
  expect_stable_counts(r, 2.0, 2, 0);
  // Stable points carry a negative point number in fort.7.
  for (const DiagramPoint& p : r.points()) {
    if (p.pt == 1 || std::fabs(p.values[0] - 2.0) < 1e-3) continue;
    EXPECT_EQ(p.pt < 0, p.values[0] < 2.0) << "PT " << p.pt << " at B " << p.values[0];
  }
}

TEST(Hopf, DelayedLogisticMapAtR2WithPeriod6) {
  Constants c;
  c.ndim = 2;
  c.ips = -1;
  c.user_list = {0, 10};
  c.par_max = 2.5;
  c.ds = 0.1;
  c.npr = 0;
  const ProgramRun r = run_program("logistic_map", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto hopf = blocks_of_type(r, 3);
  ASSERT_EQ(hopf.size(), 1u);
  EXPECT_NEAR(hopf[0].par[0], 2.0, 1e-5);
  EXPECT_NEAR(hopf[0].par[10], 6.0, 1e-4);
  EXPECT_NEAR(hopf[0].u[0], 0.5, 1e-5);
  expect_stable_counts(r, 2.0, 2, 0);
}

// The constants of the bundled reactor example on its equations written out: the folds and the
// Hopf point where the reference script (tests/data/continuation/cstr_reference.py) puts them.
TEST(Hopf, ReactorFoldsTwiceAndLosesStabilityOnTheUpperBranch) {
  const std::string data = std::string(KUTA_TEST_DATA_DIR) + "/continuation/";
  std::vector<double> fold_da;
  double hopf_da = 0.0, period = 0.0;
  std::istringstream reference(read_file(data + "cstr_reference.txt"));
  for (std::string line; std::getline(reference, line);) {
    std::istringstream s(line);
    std::string ty;
    double da = 0.0, x1 = 0.0, x2 = 0.0;
    s >> ty >> da >> x1 >> x2;
    if (ty == "LP") fold_da.push_back(da);
    if (ty == "HB") {
      hopf_da = da;
      s >> period;
    }
  }
  ASSERT_EQ(fold_da.size(), 2u);
  ASSERT_GT(period, 0.0);

  const ProgramRun r = run_program("cstr", read_file(data + "../../../examples/cstr/fort.2"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto folds = blocks_of_type(r, 2);
  ASSERT_EQ(folds.size(), 2u);
  EXPECT_NEAR(folds[0].par[0], fold_da[0], 1e-5);
  EXPECT_NEAR(folds[1].par[0], fold_da[1], 1e-5);
  const auto hopf = blocks_of_type(r, 3);
  ASSERT_EQ(hopf.size(), 1u);
  EXPECT_NEAR(hopf[0].par[0], hopf_da, 1e-5);
  EXPECT_NEAR(hopf[0].par[10], period, 1e-5);
  EXPECT_EQ(count(r.out, " LP "), 2);
  EXPECT_EQ(count(r.out, " HB "), 1);
}

}  // namespace
