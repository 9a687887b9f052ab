// Scenario tests of the algebraic continuation: analytic test programs run as subprocesses in
// a folder of their own with a fort.2 made here, and their fort.7, fort.8 and fort.9 checked
// against the known branches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "scenario_run.h"

namespace {

using namespace ae_scenario;

// ---------------------------------------------------------------------------------------------

class Circle : public ::testing::TestWithParam<int> {};

TEST_P(Circle, EveryPointLiesOnTheCircleAndTheBranchGoesRound) {
  Constants c;
  c.jac = GetParam();
  c.nmx = 150;
  const ProgramRun r = run_program("circle", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto blocks = r.blocks();
  ASSERT_EQ(blocks.size(), 150u);  // NPR 1 labels and stores every point
  double p_min = 0, p_max = 0;
  for (const SolutionBlock& b : blocks) {
    const double u = b.u[0], p = b.par[0];
    EXPECT_LE(std::fabs(u * u + p * p - 1.0), 1e-6) << "label " << b.header[3];
    p_min = std::min(p_min, p);
    p_max = std::max(p_max, p);
  }
  EXPECT_GT(p_max, 0.99);  // both folds of the circle are passed
  EXPECT_LT(p_min, -0.99);
  const auto points = r.points();
  ASSERT_EQ(points.size(), 150u);
  EXPECT_EQ(points.front().pt, 1);
  EXPECT_EQ(points.front().ty, 9);  // a fresh start is an end point
  EXPECT_EQ(points.front().lab, 1);
  EXPECT_EQ(points.back().pt, 150);
  EXPECT_EQ(points.back().ty, 9);  // NMX
  EXPECT_EQ(points.back().lab, 150);
  for (size_t k = 1; k + 1 < points.size(); ++k) EXPECT_EQ(points[k].ty, 4) << k;
  EXPECT_EQ(count(r.out, " EP "), 2);
}

INSTANTIATE_TEST_SUITE_P(AnalyticAndDifferenceJacobian, Circle, ::testing::Values(1, 0));

TEST(Fold, PointsFollowTheParabolaThroughTheTurningPoint) {
  Constants c;
  c.nmx = 50;
  c.ds = -0.05;  // the start direction increases p: towards the turning point is negative
  const ProgramRun r = run_program("fold", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  double u_min = 1;
  for (const SolutionBlock& b : r.blocks()) {
    EXPECT_LE(std::fabs(b.par[0] - b.u[0] * b.u[0]), 1e-6) << "label " << b.header[3];
    u_min = std::min(u_min, b.u[0]);
  }
  EXPECT_LT(u_min, -0.5);
}

TEST(Linear, ExactBranchUpToTheParameterBound) {
  Constants c;
  c.ndim = 3;
  c.user_list = {0, 1};
  c.par_max = 1.0;
  c.nmx = 100;
  c.ds = 0.01, c.dsmax = 0.1;
  const ProgramRun r = run_program("linear", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto blocks = r.blocks();
  ASSERT_GE(blocks.size(), 3u);
  for (const SolutionBlock& b : blocks)
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(b.u[i], (i + 1) * b.par[0] + 0.5 * i, 1e-10 * (1 + std::fabs(b.u[i])));
    }
  const auto points = r.points();
  // The bound ends the branch at the first point beyond it, typed EP.
  EXPECT_GT(blocks.back().par[0], 1.0);
  EXPECT_LE(blocks[blocks.size() - 2].par[0], 1.0);
  EXPECT_EQ(points.back().ty, 9);
  // One Newton iteration per step: the step doubles up to DSMAX.
  std::vector<double> steps;
  std::istringstream lines(r.fort9);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("Stepsize");
    if (at != std::string::npos) steps.push_back(std::atof(line.c_str() + at + 8));
    if (line.find("Iterations") != std::string::npos) {
      EXPECT_EQ(line.substr(line.size() - 3), "  1") << line;
    }
  }
  ASSERT_GE(steps.size(), 5u);
  const double expected[5] = {0.02, 0.04, 0.08, 0.1, 0.1};
  // (DS and DSMAX carry the factor 1.0000001 of the constants' adjustment.)
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(steps[k], expected[k], 1e-6 * expected[k]) << k;
  // Columns: PAR(0), the measure (L2 norm), U(1), U(2), U(3), PAR(1).
  ASSERT_EQ(points[2].values.size(), 6u);
  EXPECT_NEAR(points[2].values[5], 3.0, 1e-12);
}

TEST(Linear, NmxEndsTheBranchAtItsPoint) {
  Constants c;
  c.ndim = 2;
  c.nmx = 5;
  c.npr = 0;
  const ProgramRun r = run_program("linear", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto points = r.points();
  ASSERT_EQ(points.size(), 5u);
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(points[k].ty, 0);
    EXPECT_EQ(points[k].lab, 0);
  }
  EXPECT_EQ(points[4].ty, 9);
  EXPECT_EQ(points[4].lab, 2);
  EXPECT_EQ(r.blocks().size(), 2u);  // the start point and the end point
}

TEST(Linear, StartBeyondTheLowerBoundEndsAtOnce) {
  Constants c;
  c.ndim = 2;
  c.par_min = 0.5;
  const ProgramRun r = run_program("linear", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto points = r.points();
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].ty, 9);
  EXPECT_EQ(count(r.fort9, "Iterations"), 0);  // no step was taken
}

TEST(Circle, RestartFromALabelledPointContinuesTheBranch) {
  Constants first;
  first.nmx = 12;
  first.npr = 4;
  const ProgramRun a = run_program("circle", first.text());
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const auto stored = a.blocks();
  ASSERT_EQ(stored.size(), 4u);  // labels 1 (start), 2 and 3 (points 4, 8), 4 (point 12, EP)
  const SolutionBlock& from = stored[2];  // point 8
  Constants second = first;
  second.irs = static_cast<int>(from.header[3]);
  second.nmx = 10;
  const ProgramRun b = run_program("circle", second.text(), a.fort8);
  ASSERT_EQ(b.exit_code, 0) << b.err;
  // The first point is the stored one (not labelled again); the labels go on from the largest
  // of fort.3 and the branch keeps the stored number.
  const auto points = b.points();
  ASSERT_EQ(points.size(), 10u);
  EXPECT_EQ(points.front().ty, 0);
  EXPECT_EQ(points.front().br, from.header[0]);
  EXPECT_NEAR(points.front().values[0], from.par[0], 1e-5);
  EXPECT_NEAR(points.front().values[2], from.u[0], 1e-5);
  const auto restarted = b.blocks();
  ASSERT_FALSE(restarted.empty());
  EXPECT_EQ(restarted.front().header[0], from.header[0]);
  EXPECT_EQ(restarted.front().header[3], static_cast<long>(stored.size()) + 1);
  for (const SolutionBlock& blk : restarted)
    EXPECT_LE(std::fabs(blk.u[0] * blk.u[0] + blk.par[0] * blk.par[0] - 1.0), 1e-6);
  // The branch goes on in the direction of increasing parameter from the restart point.
  EXPECT_GT(points[1].values[0], points[0].values[0]);
}

TEST(Fold, FixedStepSizeThatCannotConvergeNearTheTurningPoint) {
  // The curvature grows towards the turning point: a fixed step that converges at first fails
  // there, and the branch ends with the last converged point written again as MX.
  Constants c;
  c.ds_adapt = 0;
  c.ds = -0.1;
  c.itnw = 3;
  const ProgramRun r = run_program("fold", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count(r.fort9, "NOTE:No convergence with fixed step size\n"), 1);
  const auto points = r.points();
  ASSERT_GE(points.size(), 3u);
  EXPECT_EQ(points.back().ty, -9);
  EXPECT_EQ(points[points.size() - 2].values[0], points.back().values[0]);
  EXPECT_EQ(points[points.size() - 2].values[2], points.back().values[2]);
  EXPECT_GT(points.back().values[0], 0.0);  // before the turning point at p = 0
  const auto blocks = r.blocks();
  ASSERT_FALSE(blocks.empty());
  EXPECT_LE(std::fabs(blocks.back().par[0] - blocks.back().u[0] * blocks.back().u[0]), 1e-6);
  EXPECT_EQ(count(r.out, " MX "), 1);
}

// Non-finite values beyond p = 0.5: every attempt there fails, the step shrinks and the branch
// ends as MX with no NaN anywhere.
TEST(Circle, NonFiniteValuesCountAsFailedAttempts) {
  Constants c;
  c.nmx = 200;
  c.npr = 0;
  c.ds = 0.1;
  c.dsmin = 1e-3;
  const ProgramRun r = run_program("circle", c.text(), "", "AE_NAN_ABOVE=0.5");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count(r.fort9, "NOTE:No convergence using minimum step size\n"), 1);
  EXPECT_GT(count(r.fort9, " NOTE:Retrying step\n"), 0);
  EXPECT_EQ(r.fort7.find("nan"), std::string::npos);
  const auto points = r.points();
  ASSERT_GE(points.size(), 2u);
  EXPECT_EQ(points.back().ty, -9);
  EXPECT_LE(points.back().values[0], 0.5);
}

// Beyond p = 0.5 the problem is not defined (status USER_POINT_FAILED): an iterate there fails
// its attempt as a diverging one does, the step is cut and the branch ends at DSMIN with exit
// code 0 and nothing on standard error. At the start point the same status ends the run.
TEST(Circle, UndefinedPointsAreFailedAttemptsExceptAtTheStart) {
  Constants c;
  c.nmx = 200;
  c.npr = 0;
  c.ds = 0.1;
  c.dsmin = 1e-3;
  const ProgramRun r = run_program("circle", c.text(), "", "AE_UNDEFINED_ABOVE=0.5");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(count(r.fort9, "NOTE:No convergence using minimum step size\n"), 1);
  EXPECT_GT(count(r.fort9, " NOTE:Retrying step\n"), 0);
  const auto points = r.points();
  ASSERT_GE(points.size(), 5u);
  EXPECT_EQ(points.back().ty, -9);
  // The steps were cut down to DSMIN at the bound, not given up before it.
  EXPECT_LE(points.back().values[0], 0.5);
  EXPECT_GT(points.back().values[0], 0.5 - 4 * c.dsmin);
  for (const auto& p : points)  // on the circle: the norm |u| is sqrt(1 - p^2) (6 digits)
    EXPECT_NEAR(p.values[1], std::sqrt(1.0 - p.values[0] * p.values[0]), 2e-6) << p.pt;

  const ProgramRun start = run_program("circle", c.text(), "", "AE_UNDEFINED_ABOVE=-1");
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_EQ(start.err,
            "Error:  the right-hand side returned status 2 (branch 1, point 2); exiting\n");
}

TEST(Circle, FailedAttemptsShrinkTheStepAlsoWithTwoIterations) {
  // With ITNW 2 the step-size table grows the step after IT = ITNW; a failed attempt must
  // still shrink it, or the retries would never end.
  Constants c;
  c.itnw = 2;
  c.nmx = 60;
  c.npr = 0;
  c.epsl = c.epsu = 1e-6;
  const ProgramRun r = run_program("circle", c.text(), "", "AE_NAN_ABOVE=0.5");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GT(count(r.fort9, " NOTE:Retrying step\n"), 0);
  EXPECT_EQ(r.fort7.find("nan"), std::string::npos);
  // A step size followed by a retry is the step after a failed attempt: smaller than the one
  // that failed (the previous step size).
  std::vector<std::string> lines;
  std::istringstream text(r.fort9);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  double previous = c.ds;
  int retries = 0;
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    const size_t at = lines[k].find("Stepsize");
    if (at == std::string::npos) continue;
    const double step = std::atof(lines[k].c_str() + at + 8);
    if (lines[k + 1] == " NOTE:Retrying step") {
      EXPECT_LT(std::fabs(step), std::fabs(previous)) << "line " << k + 1;
      ++retries;
    }
    previous = step;
  }
  EXPECT_GT(retries, 0);
  EXPECT_LE(r.points().back().values[0], 0.5);
}

TEST(Circle, NonFiniteValuesWithFixedStepSize) {
  Constants c;
  c.ds_adapt = 0;
  c.ds = 0.1;
  const ProgramRun r = run_program("circle", c.text(), "", "AE_NAN_ABOVE=0.5");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count(r.fort9, "NOTE:No convergence with fixed step size\n"), 1);
  EXPECT_EQ(r.points().back().ty, -9);
}

TEST(Circle, FailingUserFunctionEndsTheRunWithExitCode1) {
  Constants c;
  const ProgramRun r = run_program("circle", c.text(), "", "AE_FAIL_AFTER=4");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error:  the right-hand side returned status 1"), std::string::npos)
      << r.err;
}

TEST(Circle, NewtonTraceAndPivotListsOnFort9) {
  Constants c;
  c.nmx = 3;
  c.iid = 2;
  const ProgramRun r = run_program("circle", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.fort9.find("  BR    PT  IT\n"), std::string::npos);
  EXPECT_NE(r.fort9.find("\n Pivots in GE\n"), std::string::npos);
  EXPECT_NE(r.fort9.find("   1     2   0    "), std::string::npos);  // the prediction line
  EXPECT_NE(r.fort9.find("   1     2   1    "), std::string::npos);  // the first iteration
}

TEST(Bratu, FoldOfTheDiscretisedProblem) {
  // Not exact, but a known value: the fold of the Bratu problem lies near p = 3.51.
  Constants c;
  c.ndim = 20;
  c.nmx = 80;
  c.npr = 0;
  c.iid = 0;
  c.ds = 0.1, c.dsmax = 0.5;
  const ProgramRun r = run_program("bratu", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  double p_max = 0;
  for (const DiagramPoint& p : r.points()) p_max = std::max(p_max, p.values[0]);
  EXPECT_NEAR(p_max, 3.51, 0.02);
  EXPECT_LT(r.points().back().values[0], p_max - 0.1);  // the branch has turned back
}

}  // namespace
