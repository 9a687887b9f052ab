// Scenario tests of the extended algebraic systems: a fold or Hopf point found by a first run is
// restarted with ISW 2 and followed in two parameters, and extrema of an objective are followed
// and located; every point is checked against the analytic curve of the special point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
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

// A first run that must end normally with exactly one special point of type ty.
SolutionBlock single_special_point(const ProgramRun& r, int ty) {
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto found = blocks_of_type(r, ty);
  EXPECT_EQ(found.size(), 1u) << r.out;
  return found.empty() ? SolutionBlock{} : found[0];
}

// The second run: every point labelled, so that fort.8 holds the whole of each point.
Constants continuation_of(Constants c, int label, std::vector<int> user_list) {
  c.irs = label;
  c.isw = 2;
  c.user_list = std::move(user_list);
  c.npr = 1;
  c.ilp = 0;
  return c;
}

// ---------------------------------------------------------------------------------------------

Constants cusp_constants(int ips) {
  Constants c;
  c.ips = ips;
  c.ilp = 1;
  c.npr = 0;
  c.par_min = -3, c.par_max = 3;
  c.nmx = 60;
  return c;
}

TEST(FoldCurve, CuspIsFollowedThroughItsTip) {
  // The same fixed-point equation as an equation (IPS 0) and as a map (IPS -1).
  for (const auto& [program, ips] : {std::pair<const char*, int>{"cusp", 0}, {"cusp_map", -1}}) {
    SCOPED_TRACE(program);
    const Constants first = cusp_constants(ips);
    const ProgramRun r1 = run_program(program, first.text());
    const SolutionBlock lp = single_special_point(r1, 2);
    ASSERT_EQ(lp.u.size(), 1u);
    EXPECT_NEAR(lp.par[0], 2.0, 1e-5);
    EXPECT_NEAR(lp.u[0], -1.0, 1e-4);

    Constants second = continuation_of(first, static_cast<int>(lp.header[3]), {0, 1});
    second.ds = -0.1;  // towards the cusp, then on to a = -3 beyond it
    second.nmx = 150;
    const ProgramRun r2 = run_program(program, second.text(), r1.fort8);
    ASSERT_EQ(r2.exit_code, 0) << r2.err;
    const auto points = r2.blocks();
    ASSERT_GT(points.size(), 20u);
    bool positive_a = false, negative_a = false;
    double smallest_b = 1e9;
    for (const SolutionBlock& b : points) {
      ASSERT_EQ(b.u.size(), 3u);  // u, v, b
      const double a = b.par[0], bb = b.u[2];
      EXPECT_NEAR(b.par[1], bb, 1e-7);
      EXPECT_LE(std::fabs(27 * a * a - 4 * bb * bb * bb), 1e-5 * (1 + std::fabs(bb * bb * bb)))
          << "a " << a << " b " << bb;
      EXPECT_NEAR(std::fabs(b.u[1]), 1.0, 1e-7);  // the null vector stays normalised
      positive_a |= a > 0.5;
      negative_a |= a < -0.5;
      smallest_b = std::fmin(smallest_b, bb);
    }
    EXPECT_TRUE(positive_a && negative_a);  // both sides of the cusp
    EXPECT_LT(smallest_b, 0.05);
    EXPECT_EQ(points.front().header[4], 2);  // two free parameters
  }
}

TEST(HopfCurve, BrusselatorInBAndA) {
  Constants first;
  first.ndim = 2;
  first.ips = 1;
  first.par_max = 3;
  first.ds = 0.1;
  first.npr = 0;
  const ProgramRun r1 = run_program("brusselator", first.text());
  const SolutionBlock hb = single_special_point(r1, 3);
  EXPECT_NEAR(hb.par[10], 2 * M_PI, 1e-5);

  Constants second = continuation_of(first, static_cast<int>(hb.header[3]), {0, 1});
  second.nmx = 25;
  second.par_max = 6;
  const ProgramRun r2 = run_program("brusselator", second.text(), r1.fort8);
  ASSERT_EQ(r2.exit_code, 0) << r2.err;
  const auto points = r2.blocks();
  ASSERT_GT(points.size(), 10u);
  double largest_a = 0;
  for (const SolutionBlock& b : points) {
    ASSERT_EQ(b.u.size(), 8u);  // u (2), a (2), b (2), s, A
    const double B = b.par[0], A = b.par[1];
    EXPECT_NEAR(b.u[7], A, 1e-7);
    EXPECT_NEAR(B, 1 + A * A, 1e-5);
    EXPECT_NEAR(b.par[10], 2 * M_PI / A, 1e-5);
    EXPECT_NEAR(b.u[6], 1 / A, 1e-5);
    largest_a = std::fmax(largest_a, A);
  }
  EXPECT_GT(largest_a, 1.5);
  // Points of the Hopf continuation carry two-digit codes 3x.
  for (const SolutionBlock& b : points) EXPECT_EQ(b.header[2] / 10, 3) << b.header[2];
}

TEST(HopfCurve, MapInBAndR) {
  Constants first;
  first.ndim = 2;
  first.ips = -1;
  first.par_max = 1.5;
  first.ds = 0.05;
  first.npr = 0;
  const ProgramRun r1 = run_program("hopf_map", first.text());
  const SolutionBlock hb = single_special_point(r1, 3);
  EXPECT_NEAR(hb.par[0], 1.0, 1e-5);
  EXPECT_NEAR(hb.par[10], 6.0, 1e-4);

  Constants second = continuation_of(first, static_cast<int>(hb.header[3]), {0, 1});
  second.nmx = 15;
  second.dsmax = 0.05;
  const ProgramRun r2 = run_program("hopf_map", second.text(), r1.fort8);
  ASSERT_EQ(r2.exit_code, 0) << r2.err;
  const auto points = r2.blocks();
  ASSERT_GT(points.size(), 10u);
  double r_low = 1, r_high = 1;
  for (const SolutionBlock& b : points) {
    ASSERT_EQ(b.u.size(), 8u);  // u (2), a (2), b (2), theta, r
    const double r = b.par[1];
    EXPECT_NEAR(b.par[0], 1.0, 1e-6);
    EXPECT_NEAR(b.par[10], 2 * M_PI / std::acos(r / 2), 1e-5) << "r " << r;
    EXPECT_NEAR(b.u[6], std::acos(r / 2), 1e-6);
    r_low = std::fmin(r_low, r);
    r_high = std::fmax(r_high, r);
  }
  EXPECT_GT(r_high - r_low, 0.2);
}

Constants wave_constants() {
  Constants c;
  c.ndim = 1;
  c.ips = 11;
  c.user_list = {9};
  c.par_min = -2, c.par_max = 1;
  c.ds = 0.1;
  c.npr = 0;
  return c;
}

TEST(TravellingWave, HopfPointAtSpeedZeroAndItsCurveInTheDiffusion) {
  // The user functions of the wave program refuse any dimension but the model's, 1: the start,
  // the parameter output and the stability test all keep to it.
  const Constants first = wave_constants();
  const ProgramRun r1 = run_program("wave", first.text());
  const SolutionBlock hb = single_special_point(r1, 3);
  ASSERT_EQ(hb.u.size(), 2u);
  EXPECT_NEAR(hb.par[9], 0.0, 1e-6);
  EXPECT_NEAR(hb.par[10], 2 * M_PI * std::sqrt(2.0), 1e-5);
  EXPECT_EQ(count(r1.out, " HB "), 1);

  Constants second = continuation_of(first, static_cast<int>(hb.header[3]), {9, 14});
  second.nmx = 15;
  const ProgramRun r2 = run_program("wave", second.text(), r1.fort8);
  ASSERT_EQ(r2.exit_code, 0) << r2.err;
  const auto points = r2.blocks();
  ASSERT_GT(points.size(), 10u);
  double d_low = 2, d_high = 2;
  for (const SolutionBlock& b : points) {
    ASSERT_EQ(b.u.size(), 8u);  // (u, v), a (2), b (2), s, D
    const double D = b.par[14];
    EXPECT_NEAR(b.par[9], 0.0, 1e-6);
    EXPECT_NEAR(b.par[10], 2 * M_PI * std::sqrt(D), 1e-5) << "D " << D;
    d_low = std::fmin(d_low, D);
    d_high = std::fmax(d_high, D);
  }
  EXPECT_GT(d_high - d_low, 0.2);
}

TEST(TravellingWave, ZeroDiffusionEndsTheRun) {
  const ProgramRun r = run_program("wave", wave_constants().text(), "", "WAVE_DIFFUSION=0");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("Error:  diffusion coefficient PAR(14) is 0"), std::string::npos) << r.err;
}

TEST(TravellingWave, TooManyComponentsAreRefused) {
  Constants c = wave_constants();
  c.ndim = 23;
  const ProgramRun r = run_program("wave", c.text());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error:  IPS=11 allows at most 22 components (diffusion coefficients "
                       "PAR(14) to PAR(35)); the base dimension is 23"),
            std::string::npos)
      << r.err;
}

TEST(Optimisation, ExtremumOfTheObjectiveAndItsContinuation) {
  Constants first;
  first.ips = 5;
  first.user_list = {9, 0};
  first.ilp = 1;
  first.npr = 0;
  first.ds = 0.05;
  const ProgramRun r1 = run_program("optimisation", first.text());
  const SolutionBlock lp = single_special_point(r1, 2);
  ASSERT_EQ(lp.u.size(), 2u);  // u, p1
  EXPECT_NEAR(lp.par[0], 0.5, 1e-6);
  EXPECT_NEAR(lp.par[9], -0.5, 1e-6);
  EXPECT_NEAR(lp.u[1], 0.5, 1e-6);

  Constants second = first;
  second.irs = static_cast<int>(lp.header[3]);
  second.user_list = {9, 0, 1};
  second.npr = 1;
  second.nmx = 30;
  const ProgramRun r2 = run_program("optimisation", second.text(), r1.fort8);
  ASSERT_EQ(r2.exit_code, 0) << r2.err;
  const auto points = r2.blocks();
  ASSERT_GT(points.size(), 10u);
  for (const SolutionBlock& b : points) {
    ASSERT_EQ(b.u.size(), 5u);  // u, w, l0, p1, p2
    const double p1 = b.par[0], p2 = b.par[1];
    EXPECT_NEAR(p1, 0.5, 1e-6);
    EXPECT_NEAR(b.par[9], -2 * (p2 - 0.5) * (p2 - 0.5), 1e-6) << "p2 " << p2;
    EXPECT_NEAR(b.u[3], p1, 1e-7);
    EXPECT_NEAR(b.u[4], p2, 1e-7);
    EXPECT_EQ(b.header[4], 3);
  }
  const auto folds = blocks_of_type(r2, 2);
  ASSERT_EQ(folds.size(), 1u) << r2.out;
  EXPECT_NEAR(folds[0].par[1], 0.5, 1e-6);
  EXPECT_NEAR(folds[0].par[9], 0.0, 1e-6);
}

}  // namespace
