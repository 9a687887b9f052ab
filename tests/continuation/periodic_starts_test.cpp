// Tests of the starts of periodic-orbit branches: the orbit at a Hopf point of a restart point
// written by the solution writer, and the doubling of a stored orbit at a period doubling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "continuation/problem_entries.h"
#include "continuation/problem_types.h"
#include "continuation/reformulated_problems.h"
#include "continuation/solution_file.h"
#include "continuation/unit_files.h"
#include "continuation/user_functions.h"

// The Brusselator x' = A - (B + 1) x + x^2 y, y' = B x - x^2 y (B = PAR[0], A = PAR[1]): at
// B = 2, A = 1 the steady state (1, 2) is a Hopf point with J = [[1, 1], [-2, -1]], omega = 1.
int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* J,
             double* fp) {
  const double x = u[0], y = u[1], B = PAR[0], A = PAR[1];
  f[0] = A - (B + 1) * x + x * x * y;
  f[1] = B * x - x * x * y;
  if (ijac >= 1) J[0] = -(B + 1) + 2 * x * y, J[1] = B - 2 * x * y, J[2] = x * x, J[3] = -x * x;
  if (ijac >= 2) fp[0] = -x, fp[1] = x, fp[2] = 1, fp[3] = 0;
  return 0;
}
int user_start_point(int, double, double*, double*) { return 0; }
int user_objective(int, double*, int*, double*, int, double*, double*, double*) { return 0; }
int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 0;
}
int user_integral_conditions(int, double*, int*, int, double*, double*, double*, double*,
                             double*, int, double*) {
  return 0;
}
int user_parameter_output(int, double*, double*) { return 0; }

namespace {

constexpr double kTwoPi = 2 * M_PI;

// The collocation arrays of a start entry: rows by ndim * ncol, column-major.
struct Arrays {
  int rows;
  std::vector<double> u, dir, rhs, mesh, steps;
  Arrays(int rows_, int columns)
      : rows(rows_),
        u(static_cast<size_t>(rows_) * columns, 0.0),
        dir(u),
        rhs(u),
        mesh(rows_, 0.0),
        steps(rows_, 0.0) {}
  double& at(std::vector<double>& v, int row, int column) { return v[row + rows * column]; }
};

class HopfOrbitStart : public ::testing::Test {
protected:
  int_constants ic{};
  real_constants rc{};
  int par_index[PAR_SIZE] = {};
  std::vector<double> PAR = std::vector<double>(PAR_SIZE, 0.0);
  std::vector<double> par_weight = std::vector<double>(PAR_SIZE, 1.0);
  std::vector<double> u_weight = std::vector<double>(8, 1.0);

  void TearDown() override {
    if (fort8_file) std::fclose(fort8_file);
    fort8_file = nullptr;
    fort3_file = nullptr;
  }

  // The Hopf point (1, 2) at B = 2, A = 1 as fort.3 label 1 with PAR(10) = period, and the
  // constants of an IPS 2 run from it on NTST 4, NCOL 3.
  void restart_from_hopf_point(double period) {
    ic.NDIM = ic.NDIM_BASE = 2;
    ic.IPS = 1;
    ic.NFREE = 1;
    ic.TY = 3;
    ic.NTST = 4;
    ic.NCOL = 3;
    PAR[0] = 2, PAR[1] = 1, PAR[10] = period;
    fort8_file = std::tmpfile();
    int label = 1;
    double par = PAR[0];
    std::vector<double> u = {1, 2};
    write_ae_solution(&ic, &rc, PAR.data(), par_index, &label, &par, u.data());
    std::rewind(fort8_file);
    fort3_file = fort8_file;
    PAR.assign(PAR_SIZE, 0.0);
    ic.IPS = 2;
    ic.IRS = 1;
    ic.NFREE = 2;
    par_index[0] = 0;
    par_index[1] = 10;
    alloc_work_arrays(ic);
  }
};

TEST_F(HopfOrbitStart, ConstantOrbitWithAFirstHarmonicOfUnitNorm) {
  restart_from_hopf_point(kTwoPi);
  Arrays a(ic.NTST + 1, ic.NDIM * ic.NCOL);
  int ntst_read = 0, ncol_read = 0, no_direction = 5;
  double par_sol[2] = {-1, -1}, par_sol_dir[2] = {7, 7};
  ASSERT_EQ(periodic_hopf_start(&ic, &rc, PAR.data(), par_index, &ntst_read, &ncol_read,
                                par_sol, par_sol_dir, &a.rows, a.u.data(), a.dir.data(),
                                a.rhs.data(), a.mesh.data(), a.steps.data(), &no_direction,
                                par_weight.data(), u_weight.data()),
            0);
  EXPECT_EQ(ntst_read, 4);
  EXPECT_EQ(ncol_read, 3);
  EXPECT_EQ(no_direction, -1);
  EXPECT_EQ(par_sol[0], 2.0);
  EXPECT_NEAR(par_sol[1], kTwoPi, 1e-9);
  EXPECT_EQ(par_sol_dir[0], 0.0);
  EXPECT_EQ(par_sol_dir[1], 0.0);
  for (int j = 0; j <= 4; ++j) {
    EXPECT_DOUBLE_EQ(a.mesh[j], j / 4.0);
    if (j < 4) {
      EXPECT_DOUBLE_EQ(a.steps[j], 0.25);
    }
  }
  // With d(theta) = sin(theta) x + cos(theta) y and J (x + i y) = i (x + i y): J d = d'(theta),
  // which the start keeps (unscaled) as the right-hand side of the old solution.
  const double J[4] = {1, -2, 1, -1};
  const double scale = std::sqrt(2.0);  // the direction has unit norm, |x|^2 + |y|^2 = 1
  for (int j = 0; j <= 4; ++j) {
    for (int k = 0; k < (j < 4 ? 3 : 1); ++k) {
      EXPECT_EQ(a.at(a.u, j, 2 * k), 1.0);
      EXPECT_EQ(a.at(a.u, j, 2 * k + 1), 2.0);
      const double d0 = a.at(a.dir, j, 2 * k), d1 = a.at(a.dir, j, 2 * k + 1);
      const double r0 = a.at(a.rhs, j, 2 * k), r1 = a.at(a.rhs, j, 2 * k + 1);
      EXPECT_NEAR(J[0] * d0 + J[2] * d1, r0 * scale, 1e-9) << j << " " << k;
      EXPECT_NEAR(J[1] * d0 + J[3] * d1, r1 * scale, 1e-9) << j << " " << k;
    }
  }
  // Unit norm: the mean of |d|^2 over a period is (|x|^2 + |y|^2) / 2 times the scale^2, and
  // the direction at theta = 0 and pi/2 (t = 0 and 1/4) is scale y and scale x.
  const double y2 = std::pow(a.at(a.dir, 0, 0), 2) + std::pow(a.at(a.dir, 0, 1), 2);
  const double x2 = std::pow(a.at(a.dir, 1, 0), 2) + std::pow(a.at(a.dir, 1, 1), 2);
  EXPECT_NEAR((x2 + y2) / 2.0, 1.0, 1e-12);
  // The end point repeats the start.
  EXPECT_NEAR(a.at(a.dir, 4, 0), a.at(a.dir, 0, 0), 1e-14);
  EXPECT_NEAR(a.at(a.dir, 4, 1), a.at(a.dir, 0, 1), 1e-14);
}

using HopfOrbitStartDeathTest = HopfOrbitStart;

TEST_F(HopfOrbitStartDeathTest, PointWithoutAPeriodIsRefused) {
  for (double period : {0.0, std::numeric_limits<double>::infinity()}) {
    restart_from_hopf_point(period);
    Arrays a(ic.NTST + 1, ic.NDIM * ic.NCOL);
    int ntst_read = 0, ncol_read = 0, no_direction = 0;
    double par_sol[2], par_sol_dir[2];
    const std::string shown = period == 0.0 ? "0" : "inf";
    EXPECT_EXIT(periodic_hopf_start(&ic, &rc, PAR.data(), par_index, &ntst_read, &ncol_read,
                                    par_sol, par_sol_dir, &a.rows, a.u.data(), a.dir.data(),
                                    a.rhs.data(), a.mesh.data(), a.steps.data(), &no_direction,
                                    par_weight.data(), u_weight.data()),
                ::testing::ExitedWithCode(1),
                // A period that is not finite is refused as the block is read.
                period == 0.0 ? "Error:  restart label 1 has PAR\\(10\\) = " + shown +
                                    "; a Hopf point needs its period there"
                              : std::string("Error:  fort.3 line [0-9]+: the block with label 1 "
                                            "holds a value that is not a finite number"));
    std::fclose(fort8_file);
    fort8_file = nullptr;
  }
}

TEST(DoublePeriodSolution, SecondCopyContinuesWithTheDrift) {
  // Component 0 turns once (u = t + 3), component 1 is periodic (cos 2 pi t); NTST 2, NCOL 2.
  for (int rotating : {0, 1}) {
    int_constants ic{};
    ic.NDIM = 2;
    rotation_active = rotating;
    std::vector<double> PAR(PAR_SIZE, 0.0);
    PAR[10] = 3.0, PAR[18] = kTwoPi;
    const int ntst = 2, ncol = 2;
    Arrays a(2 * ntst + 1, 2 * ncol);
    a.mesh = {0.0, 0.5, 1.0, 0.0, 0.0};
    auto fill = [&](int j, int k, double t) {
      a.at(a.u, j, 2 * k) = t + 3, a.at(a.u, j, 2 * k + 1) = std::cos(kTwoPi * t);
      a.at(a.dir, j, 2 * k) = 2 * t, a.at(a.dir, j, 2 * k + 1) = std::sin(kTwoPi * t);
    };
    for (int j = 0; j < ntst; ++j)
      for (int k = 0; k < ncol; ++k) fill(j, k, 0.5 * j + 0.25 * k);
    fill(ntst, 0, 1.0);
    int ntst_read = ntst, ncol_read = ncol, rows = a.rows;
    ASSERT_EQ(double_period_solution(&ic, PAR.data(), &ntst_read, &ncol_read, &rows, a.u.data(),
                                     a.dir.data(), a.mesh.data()),
              0);
    EXPECT_EQ(ntst_read, 4);
    EXPECT_EQ(PAR[10], 6.0);
    EXPECT_DOUBLE_EQ(PAR[18], rotating ? 2 * kTwoPi : kTwoPi);
    const std::vector<double> mesh = {0.0, 0.25, 0.5, 0.75, 1.0};
    EXPECT_EQ(a.mesh, mesh);
    for (int j = 0; j <= 4; ++j) {
      for (int k = 0; k < (j < 4 ? ncol : 1); ++k) {
        const double t = 0.5 * j + 0.25 * k;  // the time of the old orbit, 0..2
        EXPECT_DOUBLE_EQ(a.at(a.u, j, 2 * k), t + 3) << j << " " << k;
        EXPECT_NEAR(a.at(a.u, j, 2 * k + 1), std::cos(kTwoPi * t), 1e-14) << j << " " << k;
        EXPECT_DOUBLE_EQ(a.at(a.dir, j, 2 * k), 2 * t) << j << " " << k;
        EXPECT_NEAR(a.at(a.dir, j, 2 * k + 1), std::sin(kTwoPi * t), 1e-14) << j << " " << k;
      }
    }
  }
  rotation_active = 0;
}

}  // namespace
