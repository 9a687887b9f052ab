// Tests of the special points of boundary-value branches: the sorting of the multipliers, the
// multiplier test with its accuracy states, the type of a secondary bifurcation, the rotation
// counts, and the multipliers of the exact orbit of the Hopf normal form.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "continuation/bvp_continuation.h"
#include "continuation/collocation/collocation_data.h"
#include "continuation/collocation/collocation_solve.h"
#include "continuation/problem_entries.h"
#include "continuation/problem_types.h"
#include "continuation/problems/test_support.h"
#include "continuation/reformulated_problems.h"
#include "continuation/unit_files.h"
#include "continuation/user_functions.h"

// The user functions: the Hopf normal form x' = p x - y - x r^2, y' = x + p y - y r^2.
int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double p = PAR[0], x = u[0], y = u[1], r2 = x * x + y * y;
  f[0] = p * x - y - x * r2;
  f[1] = x + p * y - y * r2;
  if (ijac >= 1) {
    dfdu[0] = p - r2 - 2 * x * x;
    dfdu[1] = 1.0 - 2 * x * y;
    dfdu[ndim] = -1.0 - 2 * x * y;
    dfdu[ndim + 1] = p - r2 - 2 * y * y;
  }
  if (ijac >= 2) {
    for (int k = 0; k < ndim * 36; ++k) dfdp[k] = 0.0;
    dfdp[0] = x, dfdp[1] = y;
  }
  return 0;
}
int user_start_point(int, double t, double* u, double* PAR) {
  u[0] = std::sqrt(PAR[0]) * std::cos(2.0 * M_PI * t);
  u[1] = std::sqrt(PAR[0]) * std::sin(2.0 * M_PI * t);
  return 0;
}
#include "continuation/ae_problems/unused_user_functions.cpp"

namespace {

using continuation_test::contents;
using cplx = std::complex<double>;

class BvpSpecialPoints : public ::testing::Test {
 protected:
  void SetUp() override { fort9_file = std::tmpfile(); }
  void TearDown() override {
    std::fclose(fort9_file);
    fort9_file = nullptr;
  }
};

TEST_F(BvpSpecialPoints, SortPutsTheTrivialMultiplierFirstThenByDistanceFromTheCircle) {
  std::vector<cplx> mu = {{0.1, 0.0}, {-2.0, 0.0}, {0.99, 0.0}, {0.0, 0.9}, {0.0, -0.9}};
  sort_multipliers(5, mu.data());
  EXPECT_EQ(mu[0], cplx(0.99, 0.0));
  // |mu| - 1: 0.1 for the pair (ties go to the later position), 0.9, 1.
  EXPECT_EQ(std::abs(mu[1]), 0.9);
  EXPECT_EQ(std::abs(mu[2]), 0.9);
  EXPECT_EQ(mu[3], cplx(0.1, 0.0));
  EXPECT_EQ(mu[4], cplx(-2.0, 0.0));
}

TEST_F(BvpSpecialPoints, SecondaryBifurcationType) {
  int_constants ic{};
  real_constants rc{};
  ic.NDIM = 3;
  ic.START_TY = 0;
  rc.EPSS = 1e-6;
  double PAR[72] = {};
  int par_index[72] = {};
  struct Case {
    cplx critical;
    int ty;
    double angle;
  };
  const double w = 0.3 * 2.0 * M_PI;  // beyond a quarter turn: the real part is negative
  const Case cases[] = {{{std::cos(w), std::sin(w)}, 8, w},
                        {{std::cos(0.4), -std::sin(0.4)}, 8, -0.4},
                        {{-1.0, 0.0}, 7, 0.0},
                        {{0.2, 0.0}, 0, 0.0}};
  for (const Case& k : cases) {
    std::vector<cplx> mu = {{1.0, 0.0}, k.critical, {0.01, 0.0}};
    PAR[11] = 0.0;
    ic.TY = -1;
    secondary_bifurcation_type(&ic, &rc, PAR, par_index, mu.data());
    EXPECT_EQ(ic.TY, k.ty) << k.critical;
    EXPECT_NEAR(PAR[11], k.angle, 1e-15) << k.critical;
  }
}

TEST_F(BvpSpecialPoints, MultiplierAccuracyStates) {
  int_constants ic{};
  real_constants rc{};
  ic.NDIM = 2, ic.ISP = 2, ic.ISW = 1, ic.IID = 2, ic.BR = 1, ic.PT = 4, ic.N_STABLE = 2;
  std::vector<cplx> mu(2);
  double PAR[72] = {};
  int par_index[72] = {};
  // C0 = diag(trivial, 0.5), C1 = -I: the multipliers are the diagonal.
  auto test = [&](double trivial, int* change) {
    std::vector<double> C0 = {trivial, 0.0, 0.0, 0.5}, C1 = {-1.0, 0.0, 0.0, -1.0};
    return bvp_multiplier_function(&ic, &rc, PAR, par_index, change, nullptr, nullptr, nullptr,
                                   C0.data(), C1.data(), mu.data(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  // The lines one call adds, and the lines of the multipliers it left, as they are printed.
  size_t seen = 0;
  auto added = [&]() {
    const std::string text = contents(fort9_file);
    const std::string part = text.substr(seen);
    seen = text.size();
    return part;
  };
  auto values = [&]() {
    std::string lines;
    char line[128];
    for (int i = 0; i < 2; ++i) {
      std::snprintf(line, sizeof line, "   1     5        Multiplier %3d %14.6E %14.6E\n", i,
                    mu[i].real(), mu[i].imag());
      lines += line;
    }
    return lines;
  };
  const std::string stable0 = "   1     5        Multipliers:   Stable:   0\n";
  const std::string stable2 = "   1     5        Multipliers:   Stable:   2\n";

  // Inaccurate: the note, the multipliers, then a count of 0.
  int change = -1;
  EXPECT_EQ(test(1.06, &change), 0.0);
  EXPECT_EQ(change, 0);
  EXPECT_EQ(ic.ISP, -2);
  EXPECT_EQ(ic.N_STABLE, 0);
  EXPECT_NEAR(mu[0].real(), 1.06, 1e-12);
  EXPECT_EQ(added(), "   1     5 NOTE:Multiplier inaccurate\n" + values() + stable0);

  // Still off by more than 0.01: suspended, the multipliers without a count.
  test(1.03, &change);
  EXPECT_EQ(ic.ISP, -2);
  EXPECT_EQ(change, 0);
  EXPECT_EQ(ic.N_STABLE, 0);
  EXPECT_EQ(added(), values());

  // Back within 0.01: resumed, counted and tested; the count comes before the multipliers.
  const double value = test(1.005, &change);
  EXPECT_EQ(ic.ISP, 2);
  EXPECT_EQ(ic.N_STABLE, 2);  // the trivial one always counts, and 0.5
  EXPECT_EQ(change, 1);       // 2 stable now, 0 while inaccurate
  EXPECT_DOUBLE_EQ(value, 0.0);  // mu_1 = 0.5 is real and positive
  EXPECT_EQ(added(), "   1     5 NOTE:Multiplier accurate again\n"
                     "   1     5        SPB  Function   0.000000E+00\n" +
                         stable2 + values());
}

TEST_F(BvpSpecialPoints, RotationCounts) {
  int_constants ic{};
  ic.NDIM = 3, ic.NBC = 4, ic.NCOL = 1;
  alloc_work_arrays(ic);
  const int ntst = 2;
  int rows = ntst + 1;
  std::vector<double> u(static_cast<size_t>(rows) * 3, 0.0);
  const double turns[3] = {1.0, 0.4, 0.6};
  for (int k = 0; k < 3; ++k) {
    u[0 + rows * k] = 0.25;
    u[ntst + rows * k] = 0.25 + turns[k] * 2.0 * M_PI;
  }
  double PAR[72] = {};
  count_rotations(&ic, ntst, &rows, u.data(), PAR);
  EXPECT_EQ(PAR[18], 6.283185307179586);
  EXPECT_EQ(rotation_counts[0], 1);
  EXPECT_EQ(rotation_counts[1], 0);
  EXPECT_EQ(rotation_counts[2], 1);
  EXPECT_EQ(rotation_counts[3], 0);  // beyond NDIM
  EXPECT_EQ(rotation_active, 1);

  for (int k = 0; k < 3; ++k) u[ntst + rows * k] = 0.25;
  count_rotations(&ic, ntst, &rows, u.data(), PAR);
  EXPECT_EQ(rotation_active, 0);
}

TEST_F(BvpSpecialPoints, MultipliersOfTheExactHopfOrbit) {
  int_constants ic{};
  real_constants rc{};
  ic.NDIM = 2, ic.IPS = 2, ic.ISW = 1, ic.NTST = 20, ic.NCOL = 4, ic.NBC = 2, ic.NINT = 1;
  ic.NFREE = 2, ic.ISP = 2, ic.JAC = 1, ic.NDIM_BASE = 2, ic.N_NODES = 1, ic.IID = 0;
  alloc_work_arrays(ic);
  double PAR[72] = {};
  int par_index[72] = {};
  par_index[1] = 10;
  PAR[0] = 1.0;
  PAR[10] = 2.0 * M_PI;
  double par_weight[36];
  for (double& w : par_weight) w = 1.0;
  double u_weight[2] = {1.0, 1.0};

  int rows = ic.NTST + 1;
  const size_t cells = static_cast<size_t>(rows) * ic.NDIM * ic.NCOL;
  std::vector<double> u(cells, 0.0), u_old, u_dir(cells, 0.0), u_rhs(cells, 0.0),
      u_diff(cells, 0.0), u_corr(cells, 0.0), mesh(rows), steps(rows);
  uniform_mesh(&ic, &rc, mesh.data());
  for (int j = 0; j < ic.NTST; ++j) {
    steps[j] = mesh[j + 1] - mesh[j];
    for (int i = 0; i < ic.NCOL; ++i) {
      double point[2];
      user_start_point(2, mesh[j] + steps[j] * i / ic.NCOL, point, PAR);
      for (int k = 0; k < 2; ++k) u[j + rows * (i * 2 + k)] = point[k];
    }
  }
  u[ic.NTST] = 1.0;
  u_old = u;
  count_rotations(&ic, ic.NTST, &rows, u.data(), PAR);  // no rotations: the phase condition
  double par_sol[36] = {1.0, 2.0 * M_PI}, par_old[36] = {1.0, 2.0 * M_PI};
  double par_dir[36] = {1.0};  // the arclength row along p
  ASSERT_EQ(bvp_rhs_at_points(&ic, &rc, PAR, par_index, periodic_rhs, par_sol, par_old, par_dir,
                              &rows, u.data(), u_old.data(), u_rhs.data()),
            0);
  // Newton iterations onto the collocation solution at p = 1 (the arclength row fixes p).
  std::vector<double> end_corr(4), C0(4), C1(4);
  double ds = 0.0;
  for (int iteration = 0; iteration < 4; ++iteration) {
    int set_up = 1, mode = 0;
    ASSERT_EQ(collocation_solve(&set_up, &ic, &rc, PAR, par_index, periodic_rhs, periodic_bc,
                                periodic_ic, &ds, &mode, par_sol, par_old, par_dir, &rows,
                                u.data(), u_diff.data(), u_old.data(), u_dir.data(),
                                u_rhs.data(), steps.data(), u_corr.data(), end_corr.data(),
                                C0.data(), C1.data(), par_weight, u_weight),
              0);
    for (int k = 0; k < 2; ++k) u[ic.NTST + rows * k] += end_corr[k];
    for (int q = 0; q < 2; ++q) par_sol[q] += end_corr[2 + q];
    for (long c = 0; c < 2L * ic.NCOL; ++c)
      for (int j = 0; j < ic.NTST; ++j) u[j + rows * c] += u_corr[j + rows * c];
  }
  EXPECT_NEAR(par_sol[0], 1.0, 1e-14);
  EXPECT_NEAR(par_sol[1], 2.0 * M_PI, 1e-8);
  std::vector<cplx> mu(2);
  int change = 0;
  bvp_multiplier_function(&ic, &rc, PAR, par_index, &change, nullptr, nullptr, nullptr, C0.data(),
                          C1.data(), mu.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr);
  EXPECT_NEAR(mu[0].real(), 1.0, 1e-8);
  EXPECT_NEAR(mu[0].imag(), 0.0, 1e-8);
  EXPECT_NEAR(mu[1].real(), std::exp(-4.0 * M_PI), 1e-9);
  EXPECT_EQ(ic.N_STABLE, 2);
  EXPECT_EQ(ic.ISP, 2);
}

}  // namespace
