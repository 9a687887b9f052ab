// Scenarios of the homoclinic problem type on the saddle x' = y, y' = a x - x^2 + mu y: the
// orbit x = 1.5 a sech^2(sqrt(a) t / 2) continued in (a, mu), and the start along the unstable
// eigenvector.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bvp_run.h"

namespace {

using bvp_scenario::Constants;
using bvp_scenario::ProgramRun;
using bvp_scenario::run_program;
using bvp_scenario::SolutionBlock;

// The shell command that writes fort.12 in the run folder before the program starts.
std::string with_fort12(const std::string& text) {
  return "printf '" + text + "' > fort.12 && ";
}

Constants saddle() {
  Constants c;
  c.ndim = 2, c.ips = 9, c.ilp = 0, c.isp = 0;
  c.user_list = {1, 2};
  c.ntst = 50, c.ncol = 4, c.iad = 0;  // t = 1/2, the peak, stays a mesh point
  c.par_min = 0.5, c.par_max = 2.0, c.ds = 0.05, c.dsmax = 0.1, c.nmx = 12, c.npr = 4;
  c.iid = 3;
  c.epsl = 1e-9, c.epsu = 1e-9;
  return c;
}

TEST(HomoclinicScenario, SaddleOrbitFollowsTheExactOrbitInTwoParameters) {
  const ProgramRun r = run_program("homoclinic", saddle().text(), "",
                                   with_fort12("1 1 0 0 1\\n0\\n0\\n3\\n4 9 10\\n"));
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const std::vector<SolutionBlock> blocks = r.blocks();
  ASSERT_GE(blocks.size(), 3u) << r.fort7;
  for (const SolutionBlock& b : blocks) {
    const double a = b.par[1], mu = b.par[2];
    SCOPED_TRACE(a);
    EXPECT_LE(std::fabs(mu), 1e-6);
    double max_u = -1e300;
    for (const auto& u : b.u) max_u = std::max(max_u, u[0]);
    EXPECT_NEAR(max_u, 1.5 * a, 1e-4);
    // The monitored tests stored in PAR(19 + t).
    EXPECT_NEAR(b.par[23], 0.0, 1e-6);
    EXPECT_NEAR(b.par[28], -std::sqrt(a), 1e-6);
    EXPECT_NEAR(b.par[29], std::sqrt(a), 1e-6);
  }
  EXPECT_GT(blocks.back().par[1], 1.2);
  // Every point writes its eigenvalues and monitored tests to fort.9.
  const auto eigenvalues = r.lines_with(" (");
  const auto psi4 = r.lines_with(" PSI( 4)=");
  const auto psi9 = r.lines_with(" PSI( 9)=");
  const auto psi10 = r.lines_with(" PSI(10)=");
  ASSERT_GE(psi4.size(), blocks.size());
  EXPECT_EQ(psi9.size(), psi4.size());
  EXPECT_EQ(psi10.size(), psi4.size());
  EXPECT_EQ(bvp_scenario::count(r.fort9, "EIGENVALUES\n"), static_cast<int>(psi4.size()));
  for (size_t k = 0; k < psi4.size(); ++k) {
    ASSERT_EQ(psi9[k].size(), 1u);
    EXPECT_NEAR(psi4[k][0], 0.0, 1e-6);
    EXPECT_NEAR(psi9[k][0], -psi10[k][0], 1e-6);
  }
}

TEST(HomoclinicScenario, FreeEquilibriumStaysAtTheOrigin) {
  Constants c = saddle();
  c.nmx = 5, c.iid = 2;
  const ProgramRun r = run_program("homoclinic", c.text(), "",
                                   with_fort12("1 1 1 0 1\\n0\\n0\\n0\\n"));
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const std::vector<SolutionBlock> blocks = r.blocks();
  ASSERT_GE(blocks.size(), 2u);
  for (const SolutionBlock& b : blocks) {
    EXPECT_EQ(b.free_index, (std::vector<long>{1, 2, 11, 12}));
    EXPECT_LE(std::fabs(b.par[11]), 1e-8);
    EXPECT_LE(std::fabs(b.par[12]), 1e-8);
    EXPECT_LE(std::fabs(b.par[2]), 1e-6);
  }
  EXPECT_GT(blocks.back().par[1], 1.1);
}

TEST(HomoclinicScenario, HeteroclinicConnectionBetweenTwoSaddles) {
  Constants c = saddle();
  c.nmx = 6, c.iid = 2;
  const ProgramRun r = run_program("heteroclinic", c.text(), "",
                                   with_fort12("1 1 -2 0 1\\n0\\n0\\n0\\n"));
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const std::vector<SolutionBlock> blocks = r.blocks();
  ASSERT_GE(blocks.size(), 2u);
  for (const SolutionBlock& b : blocks) {
    SCOPED_TRACE(b.par[1]);
    EXPECT_EQ(b.free_index, (std::vector<long>{1, 2, 11, 12, 13, 14}));
    EXPECT_LE(std::fabs(b.par[2]), 1e-6);
    EXPECT_NEAR(b.par[11], -1.0, 1e-8);
    EXPECT_NEAR(b.par[13], 1.0, 1e-8);
    EXPECT_NEAR(b.par[12], 0.0, 1e-8);
    EXPECT_NEAR(b.par[14], 0.0, 1e-8);
    // The ends lie near the two saddles; the orbit climbs from one to the other.
    EXPECT_NEAR(b.u.front()[0], -1.0, 1e-3);
    EXPECT_NEAR(b.u.back()[0], 1.0, 1e-3);
    // y = sqrt(a / 2) (1 - x^2) is largest at x = 0, in the middle of the interval.
    double max_y = -1e300;
    for (const auto& u : b.u) max_y = std::max(max_y, u[1]);
    EXPECT_NEAR(max_y, std::sqrt(b.par[1] / 2.0), 1e-4);
  }
  EXPECT_GT(std::fabs(blocks.back().par[1] - 1.0), 0.1);
}

TEST(HomoclinicScenario, HomotopyStartLeavesTheEquilibriumAlongTheUnstableVector) {
  Constants c = saddle();
  c.user_list = {10, 15};  // the length T and the homotopy parameter
  c.par_min = 0.0, c.par_max = 100.0, c.ds = 0.1, c.nmx = 3, c.npr = 0, c.iid = 2;
  const ProgramRun r = run_program("homoclinic", c.text(), "",
                                   with_fort12("1 1 0 0 3\\n0\\n0\\n0\\n") +
                                       "HOM_AT_EQUILIBRIUM=1");
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  // One stpho line per component at each of the NTST NCOL + 1 stored points.
  EXPECT_EQ(bvp_scenario::count(r.fort9, "stpho "), 2 * (50 * 4 + 1));
  const std::vector<SolutionBlock> blocks = r.blocks();
  ASSERT_GE(blocks.size(), 1u);
  const SolutionBlock& start = blocks.front();
  EXPECT_EQ(start.par[14], 1.0);  // PAR(off), off = n + 12
  // At a = 1 the unstable vector is (1, 1) scaled to a largest entry 1: u(0) = 1e-4 (1, 1).
  EXPECT_NEAR(std::fabs(start.u.front()[0]), 1e-4, 1e-12);
  EXPECT_NEAR(start.u.front()[1], start.u.front()[0], 1e-12);
  // u(1) = u(0) exp(T) with T = 1 at the start.
  EXPECT_NEAR(start.u.back()[0] / start.u.front()[0], std::exp(1.0), 1e-9);
}

}  // namespace
