// Scenario tests of branch switching on algebraic branches: branch points located on a trivial
// branch, and the crossing branches followed from them in one or both directions as MXBF asks.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "scenario_run.h"

namespace {

using namespace ae_scenario;

// The points of fort.7 by branch number, in order.
std::map<int, std::vector<DiagramPoint>> by_branch(const ProgramRun& r) {
  std::map<int, std::vector<DiagramPoint>> branches;
  for (const DiagramPoint& p : r.points()) branches[p.br].push_back(p);
  return branches;
}

// The starts of new branches in fort.7 (point number 1), branch numbers in order.
std::vector<int> branch_starts(const ProgramRun& r) {
  std::vector<int> starts;
  for (const DiagramPoint& p : r.points())
    if (std::abs(p.pt) == 1) starts.push_back(p.br);
  return starts;
}

// A trivial branch u = 0 from p = -1 with the branch-point test on.
Constants trivial_branch(int mxbf) {
  Constants c;
  c.isp = 1;
  c.mxbf = mxbf;
  c.par_max = 1;
  c.ds = 0.1, c.dsmax = 0.3;
  c.npr = 1;  // every point stored in fort.8 with all its digits
  c.nmx = 20;
  return c;
}

TEST(BranchSwitching, PitchforkBothHalvesOfTheCrossingBranch) {
  const ProgramRun r = run_program("pitchfork", trivial_branch(1).text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int branch_points = 0;
  for (const SolutionBlock& b : r.blocks()) {
    if (b.header[2] != 1) continue;
    ++branch_points;
    EXPECT_EQ(b.header[0], 1);
    EXPECT_NEAR(b.par[0], 0.0, 1e-6);
    EXPECT_EQ(b.u[0], 0.0);
  }
  EXPECT_EQ(branch_points, 1);
  // Two new branches from the one branch point, +DS then -DS, sharing branch number 2; the
  // store is then empty and the run ends.
  EXPECT_EQ(branch_starts(r), (std::vector<int>{1, 2, 2}));
  // Every point after the branch point lies on u = +sqrt(p) (first half) or u = -sqrt(p).
  int half = 0;
  for (const SolutionBlock& b : r.blocks()) {
    if (b.header[0] != 2) continue;
    if (b.header[1] == 1) ++half;
    ASSERT_GE(b.par[0], 0.0);
    const double expected = (half == 1 ? 1 : -1) * std::sqrt(b.par[0]);
    if (b.header[1] > 1) {
      EXPECT_NEAR(b.u[0], expected, 1e-6) << "half " << half;
    }
  }
  EXPECT_EQ(half, 2);
  const auto branches = by_branch(r);
  ASSERT_EQ(branches.size(), 2u);
  EXPECT_GT(branches.at(2).size(), 10u);
  EXPECT_NE(r.fort9.find(" Branch  2 N=    2 IT= 1 PAR( 0)="), std::string::npos);
}

TEST(BranchSwitching, TranscriticalSwitchesOntoTheDiagonal) {
  Constants c = trivial_branch(1);
  c.par_min = -1.5;
  const ProgramRun r = run_program("transcritical", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int on_diagonal = 0;
  for (const SolutionBlock& b : r.blocks()) {
    if (b.header[0] != 2 || b.header[1] == 1) continue;
    EXPECT_NEAR(b.u[0], b.par[0], 1e-6);
    ++on_diagonal;
  }
  EXPECT_GT(on_diagonal, 10);
  // Both directions of the diagonal are followed.
  double p_min = 0, p_max = 0;
  for (const SolutionBlock& b : r.blocks()) {
    if (b.header[0] != 2) continue;
    p_min = std::fmin(p_min, b.par[0]);
    p_max = std::fmax(p_max, b.par[0]);
  }
  EXPECT_LT(p_min, -0.5);
  EXPECT_GT(p_max, 0.5);
}

TEST(BranchSwitching, MxbfZeroSwitchesNothing) {
  // With the fold test on, the branch-point test reads the determinant of the fold function's
  // system instead of the corrector's: the same branch point.
  for (int ilp : {0, 1}) {
    Constants c = trivial_branch(0);
    c.ilp = ilp;
    const ProgramRun r = run_program("pitchfork", c.text());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.out, " BP "), 1) << "ILP " << ilp;
    EXPECT_EQ(count(r.out, " LP "), 0) << "ILP " << ilp;
    EXPECT_EQ(branch_starts(r), (std::vector<int>{1}));
    for (const SolutionBlock& b : r.blocks()) {
      if (b.header[2] != 1) continue;
      EXPECT_NEAR(b.par[0], 0.0, 1e-6);
    }
  }
}

TEST(BranchSwitching, NegativeMxbfFollowsTheFirstBranchPointInOneDirection) {
  // u sin(pi p) from p = 0.5: branch points at p = 1 and p = 2; the crossing branches are the
  // lines p = 1 and p = 2.
  Constants c = trivial_branch(-1);
  c.par_min = 0;
  c.par_max = 2.7;
  c.norm_max = 2;
  c.nmx = 40;
  c.dsmax = 0.5;
  const ProgramRun r = run_program("sine_crossings", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count(r.out, " BP "), 2);
  EXPECT_EQ(branch_starts(r), (std::vector<int>{1, 2}));
  int points = 0;
  for (const SolutionBlock& b : r.blocks()) {
    if (b.header[0] != 2) continue;
    EXPECT_NEAR(b.par[0], 1.0, 1e-6);
    EXPECT_GE(b.u[0], 0.0);  // +DS only
    ++points;
  }
  EXPECT_GT(points, 3);
}

TEST(BranchSwitching, TwentyBranchPointsAreStoredAndTheTwentyFirstIsDropped) {
  Constants c = trivial_branch(-30);
  c.par_min = 0;
  c.par_max = 21.7;
  c.norm_max = 0.5;
  c.nmx = 200;
  c.dsmax = 0.5;
  c.npr = 0;
  const ProgramRun r = run_program("sine_crossings", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count(r.out, " BP "), 21);
  EXPECT_EQ(count(r.fort9, " NOTE:No more branch points can be stored\n"), 1);
  // One crossing branch for each stored point: the lines p = 1 .. 20, not p = 21.
  const auto branches = by_branch(r);
  ASSERT_EQ(branches.size(), 21u);
  int line = 1;
  for (const auto& [br, points] : branches) {
    if (br == 1) continue;
    for (const DiagramPoint& p : points) EXPECT_NEAR(p.values[0], line, 1e-5) << "BR " << br;
    ++line;
  }
}

// The pitchfork switch needs two Newton iterations unless the step is small: with ITNW 1 the
// first attempts fail and the step is halved.
Constants one_iteration(double dsmin) {
  Constants c = trivial_branch(1);
  c.itnw = 1;
  c.epsl = c.epsu = 1e-6;
  c.ds = 0.0032;
  c.dsmin = dsmin;
  c.dsmax = 0.5;
  c.nmx = 30;
  return c;
}

TEST(BranchSwitching, FailedSwitchIsRetriedFromTheBranchPointWithASmallerStep) {
  const ProgramRun r = run_program("pitchfork", one_iteration(1e-5).text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count(r.fort9, "   2     2 NOTE:Retrying step\n"), 4);  // two for each side
  // The first point of each half is one quarter of DS from the branch point.
  int halves = 0;
  for (const SolutionBlock& b : r.blocks()) {
    if (b.header[0] != 2 || b.header[1] != 2) continue;
    EXPECT_NEAR(std::fabs(b.u[0]), 0.0008, 1e-9);
    EXPECT_NEAR(b.par[0], b.u[0] * b.u[0], 1e-9);
    ++halves;
  }
  EXPECT_EQ(halves, 2);
}

TEST(BranchSwitching, SwitchThatCannotConvergeEndsTheNewBranchAsMx) {
  {
    const ProgramRun r = run_program("pitchfork", one_iteration(1e-3).text());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.fort9,
                    "   2     2 NOTE:No convergence when switching branches with minimum step "
                    "size\n"),
              2);
    EXPECT_EQ(count(r.out, " MX "), 2);
    for (const SolutionBlock& b : r.blocks()) {
      if (b.header[0] != 2) continue;
      EXPECT_EQ(b.u[0], 0.0);  // the branch point, written again
    }
  }
  {
    Constants c = one_iteration(1e-5);
    c.ds_adapt = 0;
    c.ds = 0.1;  // the trivial branch in ten steps; the switch fails at once
    const ProgramRun r = run_program("pitchfork", c.text());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.fort9,
                    "   2     2 NOTE:No convergence when switching branches with fixed step "
                    "size\n"),
              2);
    EXPECT_EQ(count(r.fort9, "NOTE:Retrying step"), 0);
    EXPECT_EQ(count(r.out, " MX "), 2);
  }
}

}  // namespace
