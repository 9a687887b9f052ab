// Scenarios of the boundary-value continuation, run through analytic test programs: branches
// with known solutions, periodic orbits with known periods and multipliers, located special
// points, the stop rules and the refusals of sizes that do not fit.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bvp_run.h"

namespace {

using bvp_scenario::Constants;
using bvp_scenario::count;
using bvp_scenario::ProgramRun;
using bvp_scenario::run_program;
using bvp_scenario::SolutionBlock;

const double kTwoPi = 6.283185307179586;

Constants bratu() {
  Constants c;
  c.ndim = 2, c.ips = 4, c.nbc = 2, c.nint = 0;
  c.ntst = 20, c.ncol = 4, c.ilp = 1, c.isp = 1;
  c.par_max = 4.0;
  c.ds = 0.1, c.dsmax = 0.5, c.nmx = 60;
  return c;
}

Constants cubic() {
  Constants c;
  c.ndim = 3, c.ips = 4, c.nbc = 3, c.nint = 0;
  c.ntst = 5, c.ncol = 3, c.ilp = 0, c.isp = 0;
  c.par_max = 2.0, c.ds = 0.3, c.dsmax = 0.5, c.nmx = 10, c.npr = 1;
  return c;
}

Constants hopf() {
  Constants c;
  c.ndim = 2, c.ips = 2, c.ilp = 0, c.isp = 2;
  c.ntst = 20, c.ncol = 4;
  c.par_min = 0.2, c.par_max = 2.0, c.ds = 0.1, c.dsmax = 0.2, c.nmx = 8, c.npr = 1;
  return c;
}

// The oscillator with a pair w, continued in a from -0.2 to 0.15.
Constants oscillator_pair() {
  Constants c;
  c.ndim = 4, c.ips = 2, c.ilp = 0, c.isp = 2;
  c.ntst = 20, c.ncol = 4;
  c.par_min = -1.0, c.par_max = 0.15, c.ds = 0.05, c.dsmax = 0.1, c.nmx = 20;
  return c;
}

// The multiplier lines of fort.9 by point number: (real, imaginary) of multipliers 0, 1, ...
std::map<int, std::vector<std::pair<double, double>>> multipliers(const ProgramRun& r) {
  std::map<int, std::vector<std::pair<double, double>>> list;
  std::istringstream lines(r.fort9);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("Multiplier ");
    if (at == std::string::npos) continue;
    std::istringstream head(line.substr(0, at)), tail(line.substr(at + 11));
    int br, pt, index;
    double re, im;
    head >> br >> pt;
    tail >> index >> re >> im;
    auto& row = list[pt];
    if (index == 0) row.clear();  // a point located again keeps its last values
    row.emplace_back(re, im);
  }
  return list;
}

// The "Stable:" counts of fort.9 by point number.
std::map<int, int> stable_counts(const ProgramRun& r) {
  std::map<int, int> list;
  std::istringstream lines(r.fort9);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("Stable:");
    if (at == std::string::npos) continue;
    std::istringstream head(line.substr(0, at));
    int br, pt;
    head >> br >> pt;
    list[pt] = std::stoi(line.substr(at + 7));
  }
  return list;
}

std::vector<SolutionBlock> blocks_of_type(const ProgramRun& r, long ty) {
  std::vector<SolutionBlock> list;
  for (const auto& b : r.blocks())
    if (b.ty() == ty) list.push_back(b);
  return list;
}

TEST(BvpScenarios, BratuFoldIsLocated) {
  const ProgramRun r = run_program("bratu", bratu().text());
  ASSERT_EQ(r.exit_code, 0) << r.err << r.fort9;
  const auto folds = blocks_of_type(r, 5);
  ASSERT_EQ(folds.size(), 1u) << r.fort7;
  EXPECT_NEAR(folds[0].par[0], 3.5138307191, 1e-6);
  // The start point: the first free label, end-point type, before any step.
  const auto points = r.points();
  ASSERT_GE(points.size(), 3u);
  EXPECT_EQ(points[0].pt, 1);
  EXPECT_EQ(points[0].ty, 9);
  EXPECT_EQ(points[0].lab, 1);
}

TEST(BvpScenarios, LocatorWithoutIterationsReportsAPossibleSpecialPoint) {
  Constants c = bratu();
  c.itmx = 0;
  const ProgramRun r = run_program("bratu", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count(r.fort9, "NOTE:Possible special point"), 1);
  EXPECT_EQ(count(r.fort9, "Location of special point :  Iteration"), 1);
  EXPECT_TRUE(blocks_of_type(r, 5).empty());
}

TEST(BvpScenarios, CubicSolutionIsReproducedAtEveryStoredPoint) {
  for (int ncol : {3, 4, 7}) {
    Constants c = cubic();
    c.ncol = ncol;
    const ProgramRun r = run_program("cubic", c.text());
    ASSERT_EQ(r.exit_code, 0) << r.err << r.fort9;
    std::istringstream check(continuation_test::read_file(
        std::string("run_BvpScenarios_CubicSolutionIsReproducedAtEveryStoredPoint/") +
        "cubic_check.txt"));
    int checked = 0;
    double p = 0.0, error = 0.0;
    while (check >> p >> error) {
      EXPECT_LE(error, 1e-12) << "NCOL " << ncol << " p " << p;
      ++checked;
    }
    EXPECT_GE(checked, 8) << "NCOL " << ncol;  // the start, every step, the end point
    EXPECT_GT(p, 1.0);
  }
}

TEST(BvpScenarios, HopfOrbitKeepsItsPeriodAndMultipliers) {
  const ProgramRun r = run_program("hopf", hopf().text());
  ASSERT_EQ(r.exit_code, 0) << r.err << r.fort9;
  const auto points = r.points();
  const auto blocks = r.blocks();
  ASSERT_EQ(points.size(), 8u) << r.fort7;
  ASSERT_EQ(blocks.size(), 8u);
  const auto mu = multipliers(r);
  for (size_t k = 0; k < points.size(); ++k) {
    const SolutionBlock& b = blocks[k];
    const double p = b.par[0];
    EXPECT_LT(points[k].br, 0);
    // All multipliers count as stable after the first step; the start has none yet.
    EXPECT_EQ(points[k].pt, k == 0 ? 1 : -static_cast<int>(k + 1));
    EXPECT_NEAR(b.par[10], kTwoPi, 1e-8);
    double radius = 0.0;
    for (const auto& u : b.u) radius = std::fmax(radius, std::hypot(u[0], u[1]));
    EXPECT_NEAR(radius, std::sqrt(p), 1e-8);
    if (k == 0) continue;
    const auto& m = mu.at(static_cast<int>(k + 1));
    ASSERT_EQ(m.size(), 2u);
    EXPECT_NEAR(m[0].first, 1.0, 1e-6);
    EXPECT_NEAR(m[1].first, std::exp(-4.0 * M_PI * p), 1e-5 * std::exp(-4.0 * M_PI * p));
  }
}

TEST(BvpScenarios, PeriodDoublingIsLocated) {
  // From a = -0.25 the first step lands on a = -0.2.
  Constants c = oscillator_pair();
  c.ds_adapt = 0;
  const ProgramRun r = run_program("period_doubling", c.text(), "", "BVP_A0=-0.25");
  ASSERT_EQ(r.exit_code, 0) << r.err << r.fort9;
  const auto mu = multipliers(r);
  const auto& m = mu.at(2);
  ASSERT_EQ(m.size(), 4u);
  const double expected[4] = {1.0, -std::exp(-0.4 * M_PI), -std::exp(-kTwoPi),
                              std::exp(-4.0 * M_PI)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(m[i].first, expected[i], 1e-6) << i;
    EXPECT_EQ(m[i].second, 0.0) << i;
  }
  EXPECT_EQ(stable_counts(r).at(2), 4);
  const auto pd = blocks_of_type(r, 7);
  ASSERT_EQ(pd.size(), 1u) << r.fort7;
  EXPECT_NEAR(pd[0].par[0], 0.0, 1e-5);
  EXPECT_NEAR(pd[0].par[10], kTwoPi, 1e-8);
}

TEST(BvpScenarios, TorusBifurcationIsLocatedWithItsAngle) {
  for (double omega : {0.2, 0.3}) {
    std::ostringstream env;
    env << "BVP_OMEGA=" << omega;
    const ProgramRun r = run_program("torus", oscillator_pair().text(), "", env.str());
    ASSERT_EQ(r.exit_code, 0) << r.err << r.fort9;
    const auto tr = blocks_of_type(r, 8);
    ASSERT_EQ(tr.size(), 1u) << r.fort7;
    EXPECT_NEAR(tr[0].par[0], 0.0, 1e-5) << omega;
    EXPECT_NEAR(tr[0].par[11], kTwoPi * omega, 1e-5) << omega;
  }
}

}  // namespace

namespace {

// Bratu's solution u(t) = -2 ln(cosh((t - 1/2) theta/2) / cosh(theta/4)) on the lower branch,
// theta = sqrt(2 p) cosh(theta/4).
double bratu_exact(double p, double t) {
  double theta = std::sqrt(2.0 * p);
  for (int k = 0; k < 100; ++k) {
    const double g = theta - std::sqrt(2.0 * p) * std::cosh(theta / 4.0);
    const double dg = 1.0 - std::sqrt(2.0 * p) * std::sinh(theta / 4.0) / 4.0;
    theta -= g / dg;
  }
  return -2.0 * std::log(std::cosh((t - 0.5) * theta / 2.0) / std::cosh(theta / 4.0));
}

double bratu_error(const SolutionBlock& b) {
  double error = 0.0;
  for (size_t k = 0; k < b.u.size(); ++k)
    error = std::fmax(error, std::fabs(b.u[k][0] - bratu_exact(b.par[0], b.t[k])));
  return error;
}

TEST(BvpScenarios, RestartOntoAFinerMeshAgreesWithAFreshRun) {
  Constants coarse = bratu();
  coarse.ntst = 10, coarse.ncol = 4, coarse.ilp = 0, coarse.nmx = 30;
  coarse.user_zeros = {{0, 1.0}};
  const ProgramRun first = run_program("bratu", coarse.text());
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const auto uz = blocks_of_type(first, -4);
  ASSERT_EQ(uz.size(), 1u) << first.fort7;
  EXPECT_EQ(uz[0].ntst(), 10);

  Constants fine = bratu();
  fine.ntst = 20, fine.ncol = 3, fine.ilp = 0, fine.nmx = 30;
  fine.user_zeros = {{0, 1.0}};
  const ProgramRun fresh = run_program("bratu", fine.text());
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  const auto fresh_uz = blocks_of_type(fresh, -4);
  ASSERT_EQ(fresh_uz.size(), 1u);

  fine.irs = static_cast<int>(uz[0].lab());
  fine.nmx = 1;
  const ProgramRun restart = run_program("bratu", fine.text(), first.fort8);
  ASSERT_EQ(restart.exit_code, 0) << restart.err << restart.fort9;
  const auto blocks = restart.blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].ntst(), 20);
  EXPECT_EQ(blocks[0].ncol(), 3);
  EXPECT_NEAR(blocks[0].par[0], fresh_uz[0].par[0], 1e-7);
  // Both agree with the exact solution to the error of the discretisations.
  EXPECT_LT(bratu_error(fresh_uz[0]), 1e-7);
  EXPECT_LT(bratu_error(blocks[0]), 1e-6);
  EXPECT_LT(bratu_error(uz[0]), 1e-7);
}

// Mesh adaptation inside a periodic branch: the Brusselator's orbits from its Hopf point at
// B = 2, on 40 intervals adapted every 3 steps. The periods at the user zeros B = 3 and 4
// agree with shooting (tests/data/continuation/brusselator_period.py: solve_ivp and fsolve),
// and the stored mesh is no longer uniform. (On the fixed mesh of 40 intervals the locator of
// B = 3 does not even converge.)
TEST(BvpScenarios, MeshAdaptationKeepsThePeriodicBranchAccurate) {
  Constants algebraic;
  algebraic.ndim = 2, algebraic.ips = 1, algebraic.isp = 0, algebraic.par_max = 3;
  algebraic.nmx = 50;
  const ProgramRun hopf_run = run_program("brusselator", algebraic.text());
  ASSERT_EQ(hopf_run.exit_code, 0) << hopf_run.err;
  int hopf_label = 0;
  for (const auto& p : hopf_run.points())
    if (p.ty == 3) {
      EXPECT_EQ(hopf_label, 0) << hopf_run.fort7;
      hopf_label = p.lab;
      EXPECT_NEAR(p.values.at(0), 2.0, 1e-5);
    }
  ASSERT_GT(hopf_label, 0) << hopf_run.fort7;

  Constants c;
  c.ndim = 2, c.ips = 2, c.irs = hopf_label, c.ilp = 0, c.isp = 2;
  c.ntst = 40, c.ncol = 4, c.iad = 3;
  c.par_min = 0, c.par_max = 4.1, c.nmx = 200;
  c.epsl = c.epsu = 1e-10, c.epss = 1e-8;
  c.ds = 0.05, c.dsmax = 0.1;
  c.user_zeros = {{0, 3.0}, {0, 4.0}};
  const ProgramRun r = run_program("brusselator", c.text(), hopf_run.fort8);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count(r.fort9, "Possible special point"), 0) << r.fort9;
  const auto zeros = blocks_of_type(r, -4);
  ASSERT_EQ(zeros.size(), 2u) << r.fort7;
  const double shooting[] = {7.156919921179852, 9.043693955413772};  // B = 3, 4
  const double tolerance[] = {1e-8, 1e-7};
  for (size_t k = 0; k < 2; ++k) {
    const SolutionBlock& b = zeros[k];
    EXPECT_NEAR(b.par[0], 3.0 + k, 1e-8);
    EXPECT_NEAR(b.par[10], shooting[k], tolerance[k]) << "B = " << b.par[0];
    ASSERT_EQ(b.ntst(), 40);
    double shortest = 1.0, longest = 0.0;
    for (long j = 0; j < b.ntst(); ++j) {
      const double step = b.t[(j + 1) * b.ncol()] - b.t[j * b.ncol()];
      shortest = std::fmin(shortest, step);
      longest = std::fmax(longest, step);
    }
    EXPECT_GT(longest / shortest, 3.0) << "the mesh was not adapted";
  }
}

// A branch point on a boundary-value branch: u'' + p u - u^3 = 0, u(0) = u(1) = 0, followed
// along u = 0 from p = 1, meets the branches of sin(pi t) and sin(2 pi t) at p = pi^2 and
// 4 pi^2.
TEST(BvpScenarios, BranchPointsOfTheTrivialBranchAreLocated) {
  Constants c;
  c.ndim = 2, c.ips = 4, c.nbc = 2, c.nint = 0, c.ilp = 0, c.isp = 2;
  c.ntst = 20, c.ncol = 4;
  c.par_min = 0, c.par_max = 41, c.nmx = 50;
  c.epsl = c.epsu = c.epss = 1e-10;
  c.ds = 0.5, c.dsmax = 2.0;
  const ProgramRun r = run_program("cubic_string", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto bp = blocks_of_type(r, 6);
  ASSERT_EQ(bp.size(), 2u) << r.fort7;
  EXPECT_NEAR(bp[0].par[0], M_PI * M_PI, 1e-9);
  EXPECT_NEAR(bp[1].par[0], 4.0 * M_PI * M_PI, 1e-9);
  for (const SolutionBlock& b : bp)
    for (const auto& u : b.u) EXPECT_EQ(u[0], 0.0);
}

TEST(BvpScenarios, StopRules) {
  {  // NMX 1: the start point only.
    Constants c = bratu();
    c.nmx = 1;
    const ProgramRun r = run_program("bratu", c.text());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.points().size(), 1u);
    EXPECT_EQ(r.points()[0].ty, 9);
    EXPECT_EQ(count(r.fort9, "Iterations"), 0);
  }
  {  // The bound already holds at the start: an end point, no step.
    Constants c = bratu();
    c.par_max = -1.0;
    const ProgramRun r = run_program("bratu", c.text());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.points().size(), 1u);
    EXPECT_EQ(r.points()[0].ty, 9);
    EXPECT_EQ(r.points()[0].lab, 1);
  }
  {  // NMX 2 ends after the first step.
    Constants c = bratu();
    c.nmx = 2;
    const ProgramRun r = run_program("bratu", c.text());
    ASSERT_EQ(r.points().size(), 2u);
    EXPECT_EQ(r.points()[1].ty, 9);
  }
  {  // Fixed steps that cannot converge: one note, the start point restored as MX.
    Constants c = bratu();
    c.ds_adapt = 0, c.itnw = 1;
    const ProgramRun r = run_program("bratu", c.text());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.fort9, "NOTE:No convergence with fixed step size"), 1);
    EXPECT_EQ(count(r.fort9, "Retrying step"), 0);
    const auto points = r.points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].ty, -9);
    EXPECT_EQ(points[1].values[0], 0.0);
  }
  {  // ITNW 2 with steps that fail beyond p = 0.35: every failed attempt shrinks the step,
     // and the run ends at DSMIN.
    Constants c = bratu();
    c.itnw = 2, c.dsmin = 1e-3, c.epsl = c.epsu = 1e-6;
    const ProgramRun r = run_program("bratu", c.text(), "", "BVP_NAN_ABOVE=0.35");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count(r.fort9, "NOTE:No convergence using minimum step size"), 1);
    EXPECT_GT(count(r.fort9, "Retrying step"), 0);
    EXPECT_LT(count(r.fort9, "Retrying step"), 200);
    EXPECT_LT(r.points().back().values[0], 0.35);
    EXPECT_EQ(r.points().back().ty, -9);
  }
}

// Beyond p = 0.35 the problem is not defined (status USER_POINT_FAILED): a collocation iterate
// there fails its attempt, the step is cut and the branch ends at DSMIN with exit code 0. At the
// start the same status ends the run.
TEST(BvpScenarios, UndefinedPointsAreFailedAttemptsExceptAtTheStart) {
  Constants c = bratu();
  c.dsmin = 1e-3;
  const ProgramRun r = run_program("bratu", c.text(), "", "BVP_UNDEFINED_ABOVE=0.35");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(count(r.fort9, "NOTE:No convergence using minimum step size"), 1);
  EXPECT_GT(count(r.fort9, "Retrying step"), 0);
  const auto points = r.points();
  ASSERT_GE(points.size(), 3u);
  EXPECT_EQ(points.back().ty, -9);
  EXPECT_LE(points.back().values[0], 0.35);
  EXPECT_GT(points.back().values[0], 0.3);

  const ProgramRun start = run_program("bratu", c.text(), "", "BVP_UNDEFINED_ABOVE=-1");
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_NE(start.err.find("returned status 2"), std::string::npos) << start.err;
}

TEST(BvpScenarios, RegularPointsEveryNprPoints) {
  Constants c = cubic();
  c.npr = 3, c.nmx = 10, c.par_max = 10.0;
  const ProgramRun r = run_program("cubic", c.text());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto points = r.points();
  ASSERT_EQ(points.size(), 10u);
  int label = 1;
  for (const auto& p : points) {
    const int expected = p.pt == 1 || p.pt == 10 ? 9 : p.pt % 3 == 0 ? 4 : 0;
    EXPECT_EQ(p.ty, expected) << p.pt;
    EXPECT_EQ(p.lab, expected != 0 ? label++ : 0) << p.pt;
  }
  EXPECT_EQ(r.blocks().size(), 5u);
}

TEST(BvpScenarios, UserZeros) {
  {  // A positive index: located and labelled, the run goes on.
    Constants c = cubic();
    c.user_list = {1};
    c.user_zeros = {{1, 0.7}};
    c.nmx = 8;
    const ProgramRun r = run_program("cubic", c.text());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto uz = blocks_of_type(r, -4);
    ASSERT_EQ(uz.size(), 1u) << r.fort7;
    EXPECT_NEAR(uz[0].par[1], 0.7, 1e-7);
    EXPECT_EQ(r.points().size(), 8u);  // the located point takes the place of a step
  }
  {  // A negative index: the run ends at the located point, as an end point.
    Constants c = cubic();
    c.user_list = {1};
    c.user_zeros = {{-1, 0.7}};
    const ProgramRun r = run_program("cubic", c.text());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto points = r.points();
    EXPECT_EQ(points.back().ty, 9);
    const auto blocks = r.blocks();
    EXPECT_NEAR(blocks.back().par[1], 0.7, 1e-7);
    EXPECT_TRUE(blocks_of_type(r, -4).empty());
  }
}

TEST(BvpScenarios, PlotMeasureInTheGapIsTheNorm) {
  Constants c = bratu();
  c.nmx = 5;
  const ProgramRun norm = run_program("bratu", c.text());
  c.iplt = -4;  // between -3 NDIM and -NDIM - 1
  const ProgramRun gap = run_program("bratu", c.text());
  ASSERT_EQ(gap.exit_code, 0) << gap.err;
  const auto a = norm.points(), b = gap.points();
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a[k].values[1], b[k].values[1]);
  EXPECT_GT(a.back().values[1], 0.0);
}

TEST(BvpScenarios, FailingUserFunctionEndsTheRun) {
  // At the start data, in the direction, and in the middle of a step.
  for (const char* calls : {"1", "200", "3000"}) {
    const ProgramRun r = run_program("bratu", bratu().text(), "",
                                     std::string("BVP_FAIL_AFTER=") + calls);
    EXPECT_EQ(r.exit_code, 1) << calls;
    EXPECT_NE(r.err.find("returned status 1"), std::string::npos) << calls << r.err;
  }
}

TEST(BvpScenarios, SizesThatDoNotFitAreRefused) {
  struct Case {
    int ntst, ncol, nbc, nint, isw;
    bool on_stdout;
    std::string message;
  };
  const Case cases[] = {
      {0, 4, 2, 0, 1, true, "NTST is less than the number of nodes"},
      {20, 1, 2, 0, 1, false, "Dimension exceeded : NCOL=    1  minimum=2"},
      {20, 8, 2, 0, 1, false, "Dimension exceeded : NCOL=    8  maximum=7"},
      {20, 4, -1, 0, 1, false, "Error:  NBC=-1 and NINT=0 must not be negative"},
      {20, 4, 1, 0, 1, false, "Error:  NFREE=0 is less than 1: NBC + NINT must be at least NDIM"},
      {20, 4, 3, 0, 3, false,
       "Error:  NBC + NINT + 1 = 4 differs from NDIM + NFREE = 3; this ISW does not fit the "
       "problem type"},
      // Arrays of about 800 GiB: refused before any is allocated.
      {100000000, 7, 2, 0, 1, false,
       "Error:  the boundary-value run of NTST=100000000 NCOL=7 NDIM=2 (NBC=2 NINT=0) needs "},
  };
  for (const Case& k : cases) {
    Constants c = bratu();
    c.ntst = k.ntst, c.ncol = k.ncol, c.nbc = k.nbc, c.nint = k.nint, c.isw = k.isw;
    const ProgramRun r = run_program("bratu", c.text());
    EXPECT_EQ(r.exit_code, 1) << k.message;
    EXPECT_NE((k.on_stdout ? r.out : r.err).find(k.message), std::string::npos)
        << r.out << r.err;
    EXPECT_TRUE(r.points().empty()) << k.message;
  }
}

// The optimisation of periodic orbits starts from a labelled orbit of fort.3: without IRS the
// cause is named, rather than a label 0 that is not found.
TEST(BvpScenarios, AStartFromFort3WithoutALabelNamesIrs) {
  Constants c = hopf();
  c.ips = 15, c.irs = 0;
  const ProgramRun r = run_program("hopf", c.text());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error:  fort.2 line 1: IRS=0 names no solution of fort.3, and this problem (IPS=15, "
            "ISW=1) starts from one\n");
  EXPECT_TRUE(r.points().empty());
}

}  // namespace
