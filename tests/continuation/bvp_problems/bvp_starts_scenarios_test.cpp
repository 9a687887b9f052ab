// Scenarios of the starts of periodic-orbit branches, run through analytic test programs and
// chained through fort.8 copied to fort.3: the orbits born at a Hopf point of an algebraic run,
// and the doubled orbits born at a period doubling.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bvp_run.h"

namespace {

using bvp_scenario::Constants;
using bvp_scenario::ProgramRun;
using bvp_scenario::run_program;
using bvp_scenario::SolutionBlock;

// The period of the base orbits in these problems, which the tests compare against PAR[10]; the
// doubled orbits are checked against twice this value.
const double kTwoPi = 6.283185307179586;

// Copies, in run order, the blocks of r whose type code equals ty; the result is empty when none
// match. The tests ask for 7 after a period-doubling run, 5 after a fold and 8 after a torus run.
std::vector<SolutionBlock> blocks_of_type(const ProgramRun& r, long ty) {
  std::vector<SolutionBlock> list;
  for (const auto& b : r.blocks())
    if (b.ty() == ty) list.push_back(b);
  return list;
}

// The (label, PAR) of the blocks of an algebraic run's fort.8 with type ty: header, one point
// (t and the components), the parameters.
std::vector<std::pair<long, std::vector<double>>> algebraic_blocks(const ProgramRun& r, long ty) {
  // Reads fort.8 as plain whitespace-separated numbers, twelve header integers per block:
  // header[2] is the type, header[3] the label, header[7] the count of point values to skip and
  // header[11] the count of parameters. For example, header[7] = 3 and header[11] = 36 skips t and
  // two components, then reads 36 parameters.
  std::vector<std::pair<long, std::vector<double>>> list;
  std::istringstream s(r.fort8);
  long header[12];
  // The loop ends when no further leading header field can be read, which is the end of the text.
  while (s >> header[0]) {
    for (int i = 1; i < 12; ++i) s >> header[i];
    double skip;
    for (long k = 0; k < header[7]; ++k) s >> skip;
    std::vector<double> par(header[11], 0.0);
    for (double& v : par) s >> v;
    // Blocks of other types are still read through, so the stream reaches the next header in step.
    if (header[2] == ty) list.emplace_back(header[3], par);
  }
  return list;
}

// Takes the largest value of component i over every stored mesh point. For an orbit circling the
// origin this is its radius. Starting from -1e300 means a block with no points returns -1e300.
double max_component(const SolutionBlock& b, int i) {
  double m = -1e300;
  for (const auto& u : b.u) m = std::fmax(m, u[i]);
  return m;
}

// First an algebraic run (ips 1) must find exactly one type-3 point. Then its label is restarted
// as a periodic run (ips 2), with the first run's fort.8 passed as the restart file.
TEST(HopfStart, NormalFormOrbitsHaveTheirPeriodAndRadius) {
  Constants ae;
  ae.ndim = 2, ae.ips = 1, ae.ilp = 0, ae.isp = 1;
  ae.par_min = -1, ae.par_max = 0.5, ae.ds = 0.1, ae.dsmax = 0.1, ae.nmx = 20;
  const ProgramRun steady = run_program("normal_form", ae.text());
  ASSERT_EQ(steady.exit_code, 0) << steady.err << steady.fort9;
  const auto hopf = algebraic_blocks(steady, 3);
  ASSERT_EQ(hopf.size(), 1u) << steady.fort7;
  // In the parameter list read from fort.8, index 0 is the continued parameter and index 10 the
  // period.
  EXPECT_NEAR(hopf[0].second[0], 0.0, 1e-6);
  EXPECT_NEAR(hopf[0].second[10], kTwoPi, 1e-6);

  Constants po;
  // The restart label is read as a long from fort.8, but the constants take an int.
  po.ndim = 2, po.ips = 2, po.irs = static_cast<int>(hopf[0].first), po.ilp = 0, po.isp = 0;
  po.ntst = 20, po.ncol = 4;
  po.par_min = -1, po.par_max = 1.0, po.ds = 0.05, po.dsmax = 0.2, po.nmx = 15, po.npr = 1;
  const ProgramRun orbits = run_program("normal_form", po.text(), steady.fort8);
  ASSERT_EQ(orbits.exit_code, 0) << orbits.err << orbits.fort9;
  const auto blocks = orbits.blocks();
  ASSERT_GE(blocks.size(), 5u) << orbits.fort7;
  EXPECT_NEAR(blocks[0].par[0], 0.0, 1e-6);
  EXPECT_NEAR(max_component(blocks[0], 0), 0.0, 1e-6);  // the constant orbit at the Hopf point
  int grown = 0;
  for (const SolutionBlock& b : blocks) {
    const double p = b.par[0];
    EXPECT_NEAR(b.par[10], kTwoPi, 1e-5) << "p " << p;
    // Points with p near zero are skipped, since the radius check only holds once the orbit has
    // grown. Otherwise the radius must be sqrt(p): at p = 0.25 the largest x is 0.5.
    if (p < 1e-3) continue;
    EXPECT_NEAR(max_component(b, 0), std::sqrt(p), 1e-4) << "p " << p;
    ++grown;
  }
  EXPECT_GE(grown, 4);
}

// BVP_A0=-0.25 is passed to the program as an environment setting. The first run must meet exactly
// one type-7 point. It is then restarted with isw = -1 on a mesh of 40 intervals, twice the 20 of
// the first run.
TEST(PeriodDoubling, RestartWithIswMinusOneFollowsTheDoubledOrbit) {
  Constants base;
  base.ndim = 4, base.ips = 2, base.ilp = 0, base.isp = 2;
  base.ntst = 20, base.ncol = 4;
  base.par_min = -1.0, base.par_max = 0.15, base.ds = 0.05, base.dsmax = 0.1, base.nmx = 20;
  base.ds_adapt = 0;
  const ProgramRun first = run_program("period_doubling", base.text(), "", "BVP_A0=-0.25");
  ASSERT_EQ(first.exit_code, 0) << first.err << first.fort9;
  const auto pd = blocks_of_type(first, 7);
  ASSERT_EQ(pd.size(), 1u) << first.fort7;

  Constants doubled = base;
  doubled.irs = static_cast<int>(pd[0].lab()), doubled.isw = -1, doubled.isp = 0;
  doubled.ntst = 40, doubled.ds_adapt = 1, doubled.ds = 0.02, doubled.nmx = 10;
  doubled.par_max = 0.3, doubled.npr = 1;
  const ProgramRun second = run_program("period_doubling", doubled.text(), first.fort8);
  ASSERT_EQ(second.exit_code, 0) << second.err << second.fort9;
  const auto blocks = second.blocks();
  ASSERT_GE(blocks.size(), 4u) << second.fort7;
  const SolutionBlock& start = blocks[0];
  // The restarted orbit runs around the old orbit twice, so its period is doubled.
  EXPECT_NEAR(start.par[10], 2 * kTwoPi, 1e-8);
  EXPECT_EQ(start.ntst(), 40);
  EXPECT_DOUBLE_EQ(start.t.front(), 0.0);
  // The doubled start must keep the old mesh once in each half. The first 20 of the 40 intervals
  // end at t = 0.5; with ncol = 4 that is index 80.
  EXPECT_DOUBLE_EQ(start.t[20 * start.ncol()], 0.5);
  EXPECT_DOUBLE_EQ(start.t.back(), 1.0);
  int grown = 0;
  for (const SolutionBlock& b : blocks) {
    const double a = b.par[0];
    EXPECT_NEAR(b.par[10], 2 * kTwoPi, 1e-8) << "a " << a;
    if (a < 1e-3) continue;
    // On the doubled branch, the third component's maximum grows as sqrt(a); at a = 0.09 it is
    // 0.3.
    EXPECT_NEAR(max_component(b, 2), std::sqrt(a), 1e-4) << "a " << a;
    ++grown;
  }
  EXPECT_GE(grown, 3);
}

// Three chained runs. The first locates a period doubling. The second generates, from that label
// with isw = 2, the extended system with user parameters 0 and 2. The third continues it with the
// order of the two parameters reversed.
TEST(PeriodDoubling, FollowedInTwoParametersKeepsItsLocus) {
  Constants base;
  base.ndim = 4, base.ips = 2, base.ilp = 0, base.isp = 2;
  base.ntst = 20, base.ncol = 4;
  base.par_min = -1.0, base.par_max = 0.15, base.ds = 0.05, base.dsmax = 0.1, base.nmx = 20;
  base.ds_adapt = 0;
  const ProgramRun first = run_program("period_doubling", base.text(), "", "BVP_A0=-0.25");
  ASSERT_EQ(first.exit_code, 0) << first.err << first.fort9;
  const auto pd = blocks_of_type(first, 7);
  ASSERT_EQ(pd.size(), 1u) << first.fort7;

  // Generation run: a, the period and the norm of the eigenfunction free, b fixed.
  Constants generation = base;
  generation.irs = static_cast<int>(pd[0].lab()), generation.isw = 2, generation.isp = 0;
  generation.user_list = {0, 2};
  generation.ds = 0.1, generation.dsmax = 0.5, generation.nmx = 5, generation.ds_adapt = 1;
  generation.par_min = -1, generation.par_max = 1;
  const ProgramRun second = run_program("period_doubling", generation.text(), first.fort8);
  ASSERT_EQ(second.exit_code, 0) << second.err << second.fort9;
  const auto made = second.blocks();
  ASSERT_EQ(made.size(), 1u) << second.fort7;  // the generation run labels its end only
  for (const SolutionBlock& b : made) {
    EXPECT_NEAR(b.par[0], 0.0, 1e-6);
    EXPECT_NEAR(b.par[10], kTwoPi, 1e-6);
  }
  // After generation, the value at index 12 must have moved clear of zero.
  EXPECT_GT(made.back().par[12], 0.01) << second.fort7;

  // Continuation in b (principal) and a, with the period free.
  Constants follow = generation;
  // The run restarts from the generation run's last label; swapping user_list makes index 2 the
  // first listed parameter.
  follow.irs = static_cast<int>(made.back().lab()), follow.user_list = {2, 0};
  follow.par_min = -2.0, follow.par_max = -0.2, follow.nmx = 30, follow.npr = 1;
  follow.ds = 0.1, follow.dsmax = 0.2;
  const ProgramRun third = run_program("period_doubling", follow.text(), second.fort8);
  ASSERT_EQ(third.exit_code, 0) << third.err << third.fort9;
  const auto blocks = third.blocks();
  ASSERT_GE(blocks.size(), 2u) << third.fort7;
  for (const SolutionBlock& b : blocks) {
    EXPECT_NEAR(b.par[0], 0.0, 1e-6) << "b " << b.par[2];
    EXPECT_NEAR(b.par[10], kTwoPi, 1e-6) << "b " << b.par[2];
  }
  // The first size check comes before the loop, so the locus checks still report when the run
  // stops early. The stricter check then requires at least four labelled points.
  ASSERT_GE(blocks.size(), 4u) << third.fort7;
  EXPECT_GE(blocks.back().par[2], -0.2) << third.fort7;  // the run ends past the bound of b
}

// The fold of this two-point boundary value problem (ips 4, two boundary conditions, no integral
// conditions) must be found exactly once as type 5. It is then generated with isw = 2 and
// continued once more from the end of that generation run.
TEST(BoundaryValueFold, BratuFoldKeepsItsParameterWhileTheNormMoves) {
  Constants base;
  base.ndim = 2, base.ips = 4, base.nbc = 2, base.nint = 0;
  base.ntst = 20, base.ncol = 4, base.ilp = 1, base.isp = 1;
  base.par_max = 4.0, base.ds = 0.1, base.dsmax = 0.5, base.nmx = 60;
  const ProgramRun first = run_program("bratu", base.text());
  ASSERT_EQ(first.exit_code, 0) << first.err << first.fort9;
  const auto folds = blocks_of_type(first, 5);
  ASSERT_EQ(folds.size(), 1u) << first.fort7;

  Constants generation = base;
  generation.irs = static_cast<int>(folds[0].lab()), generation.isw = 2, generation.isp = 0;
  generation.ilp = 0, generation.nmx = 5, generation.npr = 1, generation.ds = 0.05;
  const ProgramRun second = run_program("bratu", generation.text(), first.fort8);
  ASSERT_EQ(second.exit_code, 0) << second.err << second.fort9;
  const auto made = second.blocks();
  ASSERT_FALSE(made.empty()) << second.fort7;
  const auto points = second.points();
  // With nmx = 5, the generation run must print five points, each with the fold value in
  // values[0].
  ASSERT_EQ(points.size(), 5u) << second.fort7;
  for (const auto& p : points) EXPECT_NEAR(p.values[0], 3.5138307191, 1e-6) << p.pt;
  EXPECT_GT(made.back().par[11], 0.05);  // the norm of the null function
  EXPECT_EQ(made.back().ty(), 59);  // the end of a generation run restarts the 5x rows

  Constants follow = generation;
  follow.irs = static_cast<int>(made.back().lab()), follow.nmx = 4;
  const ProgramRun third = run_program("bratu", follow.text(), second.fort8);
  ASSERT_EQ(third.exit_code, 0) << third.err << third.fort9;
  const auto next = third.points();
  // The follow run prints nmx = 4 points and must not move the fold parameter.
  ASSERT_EQ(next.size(), 4u) << third.fort7;
  for (const auto& p : next) EXPECT_NEAR(p.values[0], 3.5138307191, 1e-6) << p.pt;
}

TEST(CycleFold, FollowedInTwoParametersKeepsItsLocusAndPeriod) {
  Constants base;
  base.ndim = 2, base.ips = 2, base.ilp = 1, base.isp = 0;
  base.ntst = 20, base.ncol = 4;
  // The negative ds makes p decrease from its start at -0.1 toward the fold at -0.25.
  base.par_min = -0.5, base.par_max = 0.5, base.ds = -0.05, base.dsmax = 0.05, base.nmx = 30;
  const ProgramRun first = run_program("cycle_fold", base.text());
  ASSERT_EQ(first.exit_code, 0) << first.err << first.fort9;
  const auto lp = blocks_of_type(first, 5);
  ASSERT_GE(lp.size(), 1u) << first.fort7;
  EXPECT_NEAR(lp[0].par[0], -0.25, 1e-6);
  // sqrt(m*m) is |m|, the orbit radius. At the fold its square must be 0.5, from p + r^2 - r^4 = 0
  // at p = -1/4.
  const double r = std::sqrt(max_component(lp[0], 0) * max_component(lp[0], 0));
  EXPECT_NEAR(r * r, 0.5, 1e-4);

  // Generation run with two user parameters: p, PAR(12), the period and PAR(11) free.
  Constants generation = base;
  generation.irs = static_cast<int>(lp[0].lab()), generation.isw = 2, generation.ilp = 0;
  generation.user_list = {0, 1}, generation.ds = 0.1, generation.dsmax = 0.5;
  const ProgramRun second = run_program("cycle_fold", generation.text(), first.fort8);
  ASSERT_EQ(second.exit_code, 0) << second.err << second.fort9;
  const auto made = second.blocks();
  ASSERT_EQ(made.size(), 1u) << second.fort7;
  EXPECT_NEAR(made[0].par[0], -0.25, 1e-6);
  EXPECT_NEAR(made[0].par[10], kTwoPi, 1e-5);
  EXPECT_GT(made[0].par[12], 0.01);

  // Continuation in omega (principal) and p with the period free.
  Constants follow = generation;
  // Restarting with omega listed first makes it the principal parameter, while p stays free to
  // hold the fold.
  follow.irs = static_cast<int>(made[0].lab()), follow.user_list = {1, 0};
  follow.par_min = 0.5, follow.par_max = 1.5, follow.ds = 0.05, follow.dsmax = 0.1;
  follow.nmx = 20, follow.npr = 2;
  const ProgramRun third = run_program("cycle_fold", follow.text(), second.fort8);
  ASSERT_EQ(third.exit_code, 0) << third.err << third.fort9;
  const auto blocks = third.blocks();
  ASSERT_GE(blocks.size(), 4u) << third.fort7;
  for (const SolutionBlock& b : blocks) {
    EXPECT_NEAR(b.par[0], -0.25, 1e-6) << "omega " << b.par[1];
    // The period follows omega: at omega = 1.25 it is 2π / 1.25, about 5.0265.
    EXPECT_NEAR(b.par[10], kTwoPi / b.par[1], 1e-5) << "omega " << b.par[1];
  }
  EXPECT_GT(blocks.back().par[1], 1.2);
}

TEST(Torus, FollowedInTwoParametersKeepsItsLocusAndAngle) {
  Constants base;
  base.ndim = 4, base.ips = 2, base.ilp = 0, base.isp = 2;
  base.ntst = 20, base.ncol = 4;
  base.par_min = -1.0, base.par_max = 0.15, base.ds = 0.05, base.dsmax = 0.1, base.nmx = 20;
  const ProgramRun first = run_program("torus", base.text());
  ASSERT_EQ(first.exit_code, 0) << first.err << first.fort9;
  // The first run must meet exactly one type-8 point; its label seeds the generation run.
  const auto tr = blocks_of_type(first, 8);
  ASSERT_EQ(tr.size(), 1u) << first.fort7;

  Constants generation = base;
  generation.irs = static_cast<int>(tr[0].lab()), generation.isw = 2, generation.isp = 0;
  generation.user_list = {0, 2}, generation.ds = 0.1, generation.dsmax = 0.5;
  generation.par_min = -1, generation.par_max = 1;
  const ProgramRun second = run_program("torus", generation.text(), first.fort8);
  ASSERT_EQ(second.exit_code, 0) << second.err << second.fort9;
  const auto made = second.blocks();
  ASSERT_EQ(made.size(), 1u) << second.fort7;
  EXPECT_NEAR(made[0].par[0], 0.0, 1e-6);
  // After generation, index 11 must equal 2π times 0.2, about 1.2566.
  EXPECT_NEAR(made[0].par[11], kTwoPi * 0.2, 1e-5);

  Constants follow = generation;
  follow.irs = static_cast<int>(made[0].lab()), follow.user_list = {2, 0};
  follow.par_min = 0.0, follow.par_max = 0.4, follow.ds = 0.05, follow.dsmax = 0.1;
  follow.nmx = 40, follow.npr = 4;
  const ProgramRun third = run_program("torus", follow.text(), second.fort8);
  ASSERT_EQ(third.exit_code, 0) << third.err << third.fort9;
  const auto blocks = third.blocks();
  ASSERT_GE(blocks.size(), 4u) << third.fort7;
  for (const SolutionBlock& b : blocks) {
    EXPECT_NEAR(b.par[0], 0.0, 1e-6) << "omega " << b.par[2];
    // Along the followed locus, index 11 stays 2π times index 2; at 0.3 that is about 1.885.
    EXPECT_NEAR(b.par[11], kTwoPi * b.par[2], 1e-5) << "omega " << b.par[2];
  }
  // The run must reach the upper bound 0.4 of the principal parameter.
  EXPECT_GE(blocks.back().par[2], 0.4);
}

}  // namespace
