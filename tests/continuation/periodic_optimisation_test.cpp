// Tests of the optimisation of periodic orbits: the residuals of the extended system at a known
// point, the integral-condition derivatives against central differences, the rotation term of
// the boundary conditions, and the start's objective integral over a stored orbit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "continuation/problem_entries.h"
#include "continuation/problem_types.h"
#include "continuation/reformulated_problems.h"
#include "continuation/unit_files.h"
#include "continuation/user_functions.h"

// x' = p x - q y - x r^2, y' = q x + p y - y r^2 (p = PAR[0], q = PAR[1]); objective
// g = x^2 + PAR[1] y.
int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* J,
             double* fp) {
  // Same normal-form field as the other tests; J is column-major and fp has two rows per
  // parameter.
  const double x = u[0], y = u[1], p = PAR[0], q = PAR[1], r2 = x * x + y * y;
  f[0] = p * x - q * y - x * r2;
  f[1] = q * x + p * y - y * r2;
  if (ijac >= 1) {
    J[0] = p - r2 - 2 * x * x, J[1] = q - 2 * x * y;
    J[2] = -q - 2 * x * y, J[3] = p - r2 - 2 * y * y;
  }
  if (ijac >= 2) {
    for (int k = 0; k < 2 * 36; ++k) fp[k] = 0.0;
    fp[0] = x, fp[1] = y, fp[2] = -y, fp[3] = x;
  }
  return 0;
}
int user_objective(int, double* u, int*, double* PAR, int ijac, double* g, double* gu,
                   double* gp) {
  *g = u[0] * u[0] + PAR[1] * u[1];
  // gu is the gradient (2x, PAR[1]); gp is nonzero only in the PAR[1] column, where it equals y.
  if (ijac >= 1) gu[0] = 2 * u[0], gu[1] = PAR[1];
  if (ijac >= 2) {
    for (int k = 0; k < 36; ++k) gp[k] = 0.0;
    gp[1] = u[1];
  }
  return 0;
}
int user_start_point(int, double, double*, double*) { return 0; }
int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 0;
}
int user_integral_conditions(int, double*, int*, int, double*, double*, double*, double*,
                             double*, int, double*) {
  return 0;
}
int user_parameter_output(int, double*, double*) { return 0; }

namespace {

// IPS 15 with the user parameters 0 and 1 and the mark -21 (the multiplier of parameter 1):
// NDIM 4, NINT 4, free 0, 1, 9, 12, 13, then the marked 1.
struct OptSetup {
  int_constants ic{};
  real_constants rc{};
  int par_index[PAR_SIZE] = {};
  std::vector<double> PAR = std::vector<double>(PAR_SIZE, 0.0);
  OptSetup() {
    ic.NDIM = 4, ic.NDIM_BASE = 2, ic.IPS = 15, ic.JAC = 1, ic.NBC = 4, ic.NBC_DIM = 1;
    ic.NINT = 4, ic.NFREE = 5;
    // The sixth entry, 1, lies past NFREE 5 and is the marked parameter the conditions read as
    // index e = 1.
    const int list[6] = {0, 1, 9, 12, 13, 1};
    for (int k = 0; k < 6; ++k) par_index[k] = list[k];
    // PAR[10] = 5.5 acts as T; PAR[9], PAR[11], PAR[12], PAR[13] and PAR[21] reappear in the
    // expected residuals below.
    PAR[0] = 0.3, PAR[1] = 1.2, PAR[9] = 0.8, PAR[10] = 5.5, PAR[11] = 0.9, PAR[12] = 0.4;
    PAR[13] = -0.6, PAR[21] = 0.35, PAR[30] = 0.1;
    rotation_active = 0;
    alloc_work_arrays(ic);
  }
};

TEST(PeriodicOptimisation, ResidualsAtAKnownPoint) {
  OptSetup s;
  // U is the base point (0.5, -0.4) followed by the adjoint (0.2, 0.7).
  std::vector<double> U = {0.5, -0.4, 0.2, 0.7}, u_old = U, up = {0.3, 0.1, 0, 0}, f(4),
                      J(16), P(4 * 36), F(4), d(4 * 40);
  ASSERT_EQ(po_opt_rhs(&s.ic, &s.rc, 4, U.data(), u_old.data(), s.par_index, s.PAR.data(), 0,
                       f.data(), J.data(), P.data()),
            0);
  const double x = 0.5, y = -0.4, p = 0.3, q = 1.2, r2 = x * x + y * y, T = 5.5;
  const double fx = p * x - q * y - x * r2, fy = q * x + p * y - y * r2;
  const double Jxx = p - r2 - 2 * x * x, Jyx = q - 2 * x * y, Jxy = -q - 2 * x * y,
               Jyy = p - r2 - 2 * y * y;
  EXPECT_NEAR(f[0], T * fx, 1e-14);
  EXPECT_NEAR(f[1], T * fy, 1e-14);
  // The adjoint row uses the transpose of J, scaled by -T, plus PAR[12] T f and PAR[13] times the
  // gradient of g (2x, then q).
  EXPECT_NEAR(f[2], -T * (Jxx * 0.2 + Jyx * 0.7) + 0.4 * T * fx - 0.6 * 2 * x, 1e-13);
  EXPECT_NEAR(f[3], -T * (Jxy * 0.2 + Jyy * 0.7) + 0.4 * T * fy - 0.6 * q, 1e-13);
  ASSERT_EQ(po_opt_ic(&s.ic, &s.rc, 4, s.PAR.data(), s.par_index, 4, U.data(), u_old.data(),
                      U.data(), up.data(), F.data(), 0, d.data()),
            0);
  // The base part of U dotted with up: 0.15 - 0.04 = 0.11.
  EXPECT_NEAR(F[0], 0.5 * 0.3 - 0.4 * 0.1, 1e-15);
  // PAR[9] minus the objective at the point: 0.8 - (0.25 - 0.48) = 1.03.
  EXPECT_NEAR(F[1], 0.8 - (x * x + q * y), 1e-15);
  // The squared norm of all four components, 0.94, minus PAR[11] = 0.9.
  EXPECT_NEAR(F[2], 0.04 + 0.49 + 0.16 + 0.36 - 0.9, 1e-15);
  // e = 1: -PAR[13] g_p(1) - PAR[21] + T sum of f_p(j, 1) w_j, f_p(., 1) = (-y, x).
  EXPECT_NEAR(F[3], 0.6 * y - 0.35 + T * (-y * 0.2 + x * 0.7), 1e-14);
}

TEST(PeriodicOptimisation, IntegralConditionColumnsEqualCentralDifferences) {
  OptSetup s;
  // u_old differs from U so the columns would differ if the conditions used the wrong point.
  std::vector<double> U = {0.5, -0.4, 0.2, 0.7}, u_old = {0.4, -0.3, 0.1, 0.6},
                      up = {0.3, 0.1, 0, 0}, F(4), d(4 * 40), scratch(4 * 40);
  ASSERT_EQ(po_opt_ic(&s.ic, &s.rc, 4, s.PAR.data(), s.par_index, 4, U.data(), u_old.data(),
                      U.data(), up.data(), F.data(), 1, d.data()),
            0);
  auto at = [&](std::vector<double> x, std::vector<double> P) {
    std::vector<double> out(4);
    po_opt_ic(&s.ic, &s.rc, 4, P.data(), s.par_index, 4, x.data(), u_old.data(), x.data(),
              up.data(), out.data(), 0, scratch.data());
    return out;
  };
  const double h = 1e-6;
  for (int j = 0; j < 4; ++j) {
    std::vector<double> a = U, b = U;
    a[j] -= h, b[j] += h;
    const auto fm = at(a, s.PAR), fp = at(b, s.PAR);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(d[i + 4 * j], (fp[i] - fm[i]) / (2 * h), 1e-6) << i << " " << j;
  }
  // Each free parameter's column sits at 4 + p in the 4 by 40 array, e.g. PAR[13] in column 17.
  for (int k = 0; k < s.ic.NFREE; ++k) {
    const int p = s.par_index[k];
    std::vector<double> a = s.PAR, b = s.PAR;
    a[p] -= h, b[p] += h;
    const auto fm = at(U, a), fp = at(U, b);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(d[i + 4 * (4 + p)], (fp[i] - fm[i]) / (2 * h), 1e-6) << i << " PAR " << p;
  }
}

TEST(PeriodicOptimisation, RotationTermOnlyOnTheUsersConditions) {
  OptSetup s;
  for (int i = 0; i < 4; ++i) rotation_counts[i] = 1;  // allocated for NBC 4
  rotation_active = 1;
  // With rotation on, PAR[18] = 2 pi is added only to the rows whose rotation count is set.
  s.PAR[18] = 2 * M_PI;
  std::vector<double> u0 = {0.1, 0.2, 0.3, 0.4}, u1 = {0.5, 0.7, 0.9, 1.1}, f(4),
                      d(4 * (8 + 36), 5.0);
  ASSERT_EQ(po_opt_bc(&s.ic, &s.rc, 4, s.PAR.data(), s.par_index, 4, u0.data(), u1.data(),
                      f.data(), 1, d.data()),
            0);
  // Reset at once so later tests start with rotation off.
  rotation_active = 0;
  // 0.1 - 0.5 + 2 pi; only row 0 gets the shift, even though all four counts are 1.
  EXPECT_NEAR(f[0], -0.4 + 2 * M_PI, 1e-15);
  for (int i = 1; i < 4; ++i) EXPECT_NEAR(f[i], u0[i] - u1[i], 1e-15) << i;
  // The derivative is +1 on u0, -1 on u1 and zero in every parameter column; the rotation adds
  // nothing to it.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 44; ++j)
      EXPECT_EQ(d[i + 4 * j], j == i ? 1.0 : (j == 4 + i ? -1.0 : 0.0)) << i << " " << j;
}

TEST(PeriodicOptimisation, StartIntegratesTheObjectiveOverTheStoredOrbit) {
  // The normal-form orbit of radius sqrt(p) with g = x^2 (PAR[1] = 0): the integral is p / 2.
  const double p = 0.36;
  // 20 intervals of 4 points plus the end point give 81 stored rows.
  const int ntst = 20, ncol = 4, stored = ntst * ncol + 1;
  std::string block = "1 5 4 1 2 1 " + std::to_string(stored) + " 3 " +
                      std::to_string(2 * stored + 2 + 6) + " 20 4 36\n";
  char line[200];
  // Points on the circle of radius sqrt(0.36) = 0.6 at times k / 80.
  for (int k = 0; k < stored; ++k) {
    const double t = static_cast<double>(k) / (ntst * ncol);
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", t,
                  std::sqrt(p) * std::cos(2 * M_PI * t), std::sqrt(p) * std::sin(2 * M_PI * t));
    block += line;
  }
  block += "0 10\n0 0\n";
  for (int k = 0; k < stored; ++k) block += "0 0\n";
  for (int i = 0; i < 36; ++i) {
    // PAR[0] = 0.36 and PAR[10] = 2 pi; every other stored parameter is 0.5.
    block += i == 0 ? "0.36" : i == 10 ? "6.2831853071795862" : "0.5";
    block += i % 7 == 6 ? "\n" : " ";
  }
  block += "\n";
  FILE* file = std::tmpfile();
  std::fputs(block.c_str(), file);
  std::rewind(file);
  fort3_file = file;
  OptSetup s;
  s.ic.IRS = 1, s.ic.NTST = ntst, s.ic.NCOL = ncol, s.ic.NFREE = 3, s.ic.NINT = 2;
  s.par_index[0] = 9, s.par_index[1] = 12, s.par_index[2] = 13;
  // rows is ntst + 1 = 21, and u holds 4 * ncol columns per row.
  int rows = ntst + 1, ntst_read = 0, ncol_read = 0, no_direction = 0;
  std::vector<double> u(rows * 4 * ncol, 3.0), dir(u.size()), rhs(u.size()), mesh(rows),
      steps(rows), par_sol(3), par_dir(3), weights(PAR_SIZE, 1.0);
  ASSERT_EQ(po_opt_start(&s.ic, &s.rc, s.PAR.data(), s.par_index, &ntst_read, &ncol_read,
                         par_sol.data(), par_dir.data(), &rows, u.data(), dir.data(),
                         rhs.data(), mesh.data(), steps.data(), &no_direction, weights.data(),
                         weights.data()),
            0);
  std::fclose(file);
  fort3_file = nullptr;
  EXPECT_EQ(no_direction, 1);
  // The mean of x^2 = 0.36 cos^2 over a period is 0.18, and PAR[1] y integrates to zero, so PAR[1]
  // does not change it.
  EXPECT_NEAR(s.PAR[9], p / 2, 1e-8);
  EXPECT_EQ(par_sol[0], s.PAR[9]);
  EXPECT_EQ(s.PAR[10], 6.2831853071795862);
  // The stored 0.5 values of PAR[11..35] are expected to be cleared.
  for (int i = 11; i < 36; ++i) EXPECT_EQ(s.PAR[i], 0.0) << i;
  EXPECT_EQ(u[0 + rows * 2], 0.0);  // the adjoint is cleared
  EXPECT_EQ(u[ntst + rows * 3], 0.0);
  // Each of the 20 uniform intervals has length 0.05.
  EXPECT_NEAR(steps[3], 1.0 / ntst, 1e-15);
}

}  // namespace
