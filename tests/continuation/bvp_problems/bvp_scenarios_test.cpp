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
