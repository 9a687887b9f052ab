// Tests of the problem types that reformulate the user's right-hand side: their values against
// the plain right-hand side, and every analytic Jacobian against difference quotients of the
// entry itself.
#include "continuation/reformulated_problems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "continuation/ae_problems/analytic_problem.h"
#include "continuation/problem_types.h"
#include "continuation/user_functions.h"

// The user right-hand side that every reformulated entry wraps: values always, dfdu from ijac 1
// and dfdp from ijac 2, all taken from analytic_problem, so the tests below can rebuild any
// entry's expected values from that problem directly.
int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  EXPECT_EQ(ndim, 2);  // every reformulated type calls plain_rhs on the base dimension
  analytic_problem::f(u, PAR, f);
  if (ijac >= 1) analytic_problem::jacobian(u, PAR, dfdu);
  if (ijac >= 2) analytic_problem::parameters(u, PAR, dfdp, ndim);
  return 0;
}
// Does nothing: each test sets u, u_old and PAR itself through Problem.
int user_start_point(int, double, double*, double*) { return 0; }
// The user functions that these tests do not use, left empty.
#include "continuation/ae_problems/unused_user_functions.cpp"

namespace {

// Everything one call of an rhs_entry needs, owned together so that a test can change one value,
// such as a PAR entry, JAC or PREV_PAR, and call again.
struct Problem {
  int_constants ic{};
  real_constants rc{};
  int par_index[PAR_SIZE];
  std::vector<double> PAR = std::vector<double>(PAR_SIZE, 0.0);
  std::vector<double> u, u_old;

  // NDIM is the size of the reformulated system and base that of the user problem. par_index is
  // the identity up to NPARX with the free list written over its front: free {0, 3, 1} gives 0, 3,
  // 1, 3, 4, and so on. u and u_old take the first ndim of four values, so ndim must not exceed 4.
  Problem(int ndim, int base, std::vector<int> free) {
    ic.NDIM = ndim;
    ic.NDIM_BASE = base;
    ic.JAC = 1;
    ic.NFREE = static_cast<int>(free.size());
    for (int i = 0; i < PAR_SIZE; ++i) par_index[i] = i < NPARX ? i : 0;
    for (size_t k = 0; k < free.size(); ++k) par_index[k] = free[k];
    // PAR[14] and PAR[15] are divisors in the wave and pde types and must stay nonzero. PAR[10]
    // scales the periodic types and PAR[9] multiplies u' in the wave type.
    PAR[0] = 0.7, PAR[1] = -0.3, PAR[2] = 1.9, PAR[3] = 0.45;
    PAR[9] = 0.8, PAR[10] = 2.5, PAR[13] = 4.0, PAR[14] = 1.3, PAR[15] = 0.6;
    // With PAR[13] = 4.0, the time-step types see a step PAR[13] - PREV_PAR = 0.25, well above
    // DSMIN.
    rc.PREV_PAR = 3.75;
    rc.DS = 0.01, rc.DSMIN = 1e-4;
    const double values[4] = {0.8, -1.3, 0.35, 1.1}, old[4] = {0.75, -1.2, 0.3, 1.0};
    u.assign(values, values + ndim);
    u_old.assign(old, old + ndim);
  }

  struct Result {
    std::vector<double> f, dfdu, dfdp;
  };
  // dfdu and dfdp start zeroed and are read column by column, with column p of dfdp at offset n *
  // p. at_u evaluates at a shifted point without touching u, and any nonzero return fails the
  // test.
  Result call(rhs_entry entry, int ijac, double* at_u = nullptr) {
    const int n = ic.NDIM;
    Result r{std::vector<double>(n), std::vector<double>(n * n, 0.0),
             std::vector<double>(n * NPARX, 0.0)};
    EXPECT_EQ(entry(&ic, &rc, n, at_u ? at_u : u.data(), u_old.data(), par_index, PAR.data(),
                    ijac, r.f.data(), r.dfdu.data(), r.dfdp.data()),
              0);
    return r;
  }
};

// The analytic Jacobian of the entry (ijac 2) against central differences of its values, by
// every component of u and by the listed parameters; JAC 0 (plain derivatives from
// differences) must agree as well, more loosely.
void expect_jacobian_matches_differences(Problem s, rhs_entry entry, std::vector<int> columns,
                                         const std::string& what) {
  const int n = s.ic.NDIM;
  // Two passes: JAC 1 checks the analytic derivatives tightly, and JAC 0 checks the entry's own
  // difference-based derivatives with a looser tolerance. Both tolerances are relative to 1 +
  // |exact|.
  for (int jac : {1, 0}) {
    s.ic.JAC = jac;
    const double tol = jac == 1 ? 1e-7 : 2e-6;
    const Problem::Result exact = s.call(entry, 2);
    // The quotients always come from ijac 0 values with JAC 1, so both passes are compared with
    // the same reference.
    s.ic.JAC = 1;
    for (int j = 0; j < n; ++j) {
      // The step grows with |u_j|: u[0] = 0.8 gives h = 1.8e-5. The quotient divides by up[j] -
      // um[j], the difference actually stored after rounding, rather than by 2h.
      const double h = 1e-5 * (1 + std::fabs(s.u[j]));
      std::vector<double> up = s.u, um = s.u;
      up[j] += h, um[j] -= h;
      const auto fp = s.call(entry, 0, up.data()).f, fm = s.call(entry, 0, um.data()).f;
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(exact.dfdu[i + n * j], (fp[i] - fm[i]) / (up[j] - um[j]),
                    tol * (1 + std::fabs(exact.dfdu[i + n * j])))
            << what << " JAC " << jac << " dfdu(" << i << ", " << j << ")";
    }
    for (int p : columns) {
      // PAR[p] is put back after each pair, so later columns and the second pass see the original
      // value.
      const double saved = s.PAR[p], h = 1e-5 * (1 + std::fabs(saved));
      s.PAR[p] = saved + h;
      const auto fp = s.call(entry, 0).f;
      s.PAR[p] = saved - h;
      const auto fm = s.call(entry, 0).f;
      s.PAR[p] = saved;
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(exact.dfdp[i + n * p], (fp[i] - fm[i]) / (2 * h),
                    tol * (1 + std::fabs(exact.dfdp[i + n * p])))
            << what << " JAC " << jac << " dfdp(" << i << ", " << p << ")";
    }
    s.ic.JAC = jac;
  }
}

// free becomes the front of par_index. columns lists the dfdp columns checked, which may go beyond
// the free ones, as for wave.
struct JacobianCase {
  const char* name;
  rhs_entry entry;
  int ndim, base;
  std::vector<int> free;
  std::vector<int> columns;
};

class ReformulatedJacobian : public ::testing::TestWithParam<JacobianCase> {};

TEST_P(ReformulatedJacobian, AgreesWithDifferenceQuotients) {
  const JacobianCase& c = GetParam();
  expect_jacobian_matches_differences(Problem(c.ndim, c.base, c.free), c.entry, c.columns, c.name);
}

// The pde types run a 4-dimensional system over a base problem of 2. periodic_rhs is checked once
// with the period PAR[10] free and once without it.
INSTANTIATE_TEST_SUITE_P(
    Types, ReformulatedJacobian,
    ::testing::Values(
        JacobianCase{"plain", plain_rhs, 2, 2, {0, 3, 1}, {0, 3, 1}},
        JacobianCase{"map", map_rhs, 2, 2, {0, 3, 1}, {0, 3, 1}},
        JacobianCase{"euler_step", euler_step_rhs, 2, 2, {13}, {13}},
        JacobianCase{"periodic_period_free", periodic_rhs, 2, 2, {0, 10}, {0, 10}},
        JacobianCase{"periodic_other_free", periodic_rhs, 2, 2, {3, 1}, {3, 1}},
        JacobianCase{"wave", wave_rhs, 4, 4, {0, 3}, {0, 3, 9, 14, 15}},
        JacobianCase{"periodic_wave", periodic_wave_rhs, 4, 4, {0, 10}, {0, 10}},
        JacobianCase{"pde_step", pde_step_rhs, 4, 2, {13}, {13}},
        JacobianCase{"pde_steady_by_length", pde_steady_rhs, 4, 2, {10}, {10}},
        JacobianCase{"pde_steady_by_diffusion", pde_steady_rhs, 4, 2, {15}, {15}},
        JacobianCase{"pde_steady_by_user_parameter", pde_steady_rhs, 4, 2, {0}, {0}}),
    [](const ::testing::TestParamInfo<JacobianCase>& info) { return info.param.name; });

// The map type is the plain right-hand side minus u: dfdu loses the identity and the parameter
// columns are unchanged.
TEST(ReformulatedValues, MapAndEulerStepAgainstThePlainRightHandSide) {
  Problem s(2, 2, {0, 3});
  const auto plain = s.call(plain_rhs, 2);
  const auto map = s.call(map_rhs, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(map.f[i], plain.f[i] - s.u[i]);
    for (int j = 0; j < 2; ++j)
      EXPECT_DOUBLE_EQ(map.dfdu[i + 2 * j], plain.dfdu[i + 2 * j] - (i == j));
    for (int p : {0, 3}) EXPECT_DOUBLE_EQ(map.dfdp[i + 2 * p], plain.dfdp[i + 2 * p]);
  }

  Problem e(2, 2, {13});
  e.rc.PREV_PAR = e.PAR[13];  // dt = 0: F = u_old - u, dfdu = -I
  const auto step = e.call(euler_step_rhs, 2);
  const auto base = e.call(plain_rhs, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(step.f[i], e.u_old[i] - e.u[i]);
    for (int j = 0; j < 2; ++j) EXPECT_EQ(step.dfdu[i + 2 * j], -1.0 * (i == j));
    EXPECT_DOUBLE_EQ(step.dfdp[i + 2 * 13], base.f[i]);  // the unscaled right-hand side
  }
}

// The periodic types multiply by the period PAR[10], whose own column is the unscaled value. The
// wave type's first half returns u', and its second half solves the user equation for u''.
TEST(ReformulatedValues, PeriodicAndWaveScaleThePlainValues) {
  Problem s(2, 2, {0, 10});
  const auto plain = s.call(plain_rhs, 2);
  const auto periodic = s.call(periodic_rhs, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(periodic.f[i], s.PAR[10] * plain.f[i]);
    EXPECT_DOUBLE_EQ(periodic.dfdp[i + 2 * 10], plain.f[i]);
  }
  Problem w(4, 4, {0, 10});
  const auto wave = w.call(wave_rhs, 2);
  const auto pwave = w.call(periodic_wave_rhs, 2);
  double f[2];
  analytic_problem::f(w.u.data(), w.PAR.data(), f);
  for (int i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(wave.f[i], w.u[2 + i]);
    EXPECT_DOUBLE_EQ(wave.f[2 + i], -(f[i] + w.PAR[9] * w.u[2 + i]) / w.PAR[14 + i]);
  }
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(pwave.f[i], w.PAR[10] * wave.f[i]);
}

// The boundary condition is u0_i - u1_i, plus rotation_counts_i times PAR[18] for a rotating
// component while rotation is active. For component 1 this is 2 - 1.5 + 2 * 2π. dbc and dint start
// at 7.0 so that any entry left unwritten shows up.
TEST(PeriodicConditions, RotatingComponentsAndPhase) {
  int_constants ic{};
  ic.NDIM = 3, ic.NBC = 3;
  alloc_work_arrays(ic);
  rotation_counts[0] = 0, rotation_counts[1] = 2, rotation_counts[2] = 0;
  double PAR[PAR_SIZE] = {};
  PAR[18] = 2 * M_PI;
  double u0[3] = {1, 2, 3}, u1[3] = {0.5, 1.5, 4}, f[3];
  std::vector<double> dbc(3 * (6 + NPARX), 7.0);
  rotation_active = 0;
  periodic_bc(&ic, nullptr, 3, PAR, nullptr, 3, u0, u1, f, 1, dbc.data());
  EXPECT_DOUBLE_EQ(f[1], 0.5);  // the counts are ignored while rotation is not active
  rotation_active = 1;
  periodic_bc(&ic, nullptr, 3, PAR, nullptr, 3, u0, u1, f, 1, dbc.data());
  EXPECT_DOUBLE_EQ(f[0], 0.5);
  EXPECT_DOUBLE_EQ(f[1], 0.5 + 2 * 2 * M_PI);
  EXPECT_DOUBLE_EQ(f[2], -1.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 6 + NPARX; ++j) {
      const double expected = j == i ? 1.0 : j == 3 + i ? -1.0 : 0.0;
      EXPECT_EQ(dbc[i + 3 * j], expected) << i << " " << j;
    }

  double u[3] = {1, 2, 3}, up[3] = {0.5, -1, 2}, g;
  std::vector<double> dint(3 + NPARX, 7.0);
  // The integral condition sums u_i * up_i over the components that do not rotate, 1 * 0.5 + 3 * 2
  // = 6.5, and its derivative by u_i is up_i.
  periodic_ic(&ic, nullptr, 3, PAR, nullptr, 1, u, nullptr, nullptr, up, &g, 1, dint.data());
  EXPECT_DOUBLE_EQ(g, 1 * 0.5 + 3 * 2);  // component 1 rotates and takes no part
  EXPECT_EQ(dint[0], 0.5);
  EXPECT_EQ(dint[1], 0.0);
  EXPECT_EQ(dint[2], 2.0);
  for (size_t j = 3; j < dint.size(); ++j) EXPECT_EQ(dint[j], 0.0);
  // rotation_active is shared state: it is reset so that later tests see no rotation.
  rotation_active = 0;
}

TEST(PdeStep, SmallTimeStepIsReplacedByDs) {
  Problem s(4, 2, {13});
  // With dt = 0.01, u[0] - u_old[0] = 0.05 gives a difference quotient of 5 before f is subtracted
  // and the result is scaled.
  s.rc.PREV_PAR = s.PAR[13] - 1e-6;  // below DSMIN 1e-4: dt := DS = 0.01
  const auto r = s.call(pde_step_rhs, 0);
  double f[2];
  analytic_problem::f(s.u.data(), s.PAR.data(), f);
  for (int i = 0; i < 2; ++i)
    EXPECT_DOUBLE_EQ(r.f[2 + i],
                     s.PAR[10] * ((s.u[i] - s.u_old[i]) / 0.01 - f[i]) / s.PAR[14 + i]);
}

TEST(Wave, EveryFreeUserParameterGetsItsColumn) {
  // Free parameters beyond PAR[8] that are neither the speed nor a diffusion coefficient enter
  // through f like the others: their columns are written, never left as they were.
  for (const std::vector<int>& free : {std::vector<int>{9, 11, 20}, std::vector<int>{12, 3}}) {
    Problem s(4, 4, free);
    // dfdp starts at 99.0 so that a column left unwritten fails the check.
    std::vector<double> f(4), dfdu(16), dfdp(4 * NPARX, 99.0);
    ASSERT_EQ(wave_rhs(&s.ic, &s.rc, 4, s.u.data(), s.u_old.data(), s.par_index, s.PAR.data(), 2,
                       f.data(), dfdu.data(), dfdp.data()),
              0);
    double fp[8];
    // analytic_problem gives columns for parameters 0 to 3 only (fp holds 2 × 4), so a higher
    // parameter expects no user contribution.
    analytic_problem::parameters(s.u.data(), s.PAR.data(), fp, 2);
    for (int p : free) {
      // PAR[9] multiplies u' in the second half of the wave equations, so its column does not
      // follow the -user / PAR[14 + i] form checked here.
      if (p == 9) continue;
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(dfdp[i + 4 * p], 0.0) << p;
        const double user = p <= 3 ? fp[i + 2 * p] : 0.0;
        EXPECT_DOUBLE_EQ(dfdp[2 + i + 4 * p], -user / s.PAR[14 + i]) << p;
      }
    }
  }
}

// Each reformulated type that divides by a diffusion coefficient returns a nonzero status and
// names that PAR index when the coefficient is zero: 15 for wave and pde_steady, 14 for pde_step.
TEST(DiffusionTypes, ZeroDiffusionCoefficientGivesAStatus) {
  struct Case {
    rhs_entry entry;
    int ndim, base, zero;
  };
  for (const Case& c : {Case{wave_rhs, 4, 4, 15}, Case{pde_step_rhs, 4, 2, 14},
                        Case{pde_steady_rhs, 4, 2, 15}}) {
    Problem s(c.ndim, c.base, {0});
    s.PAR[c.zero] = 0.0;
    std::vector<double> f(4), dfdu(16), dfdp(4 * NPARX);
    testing::internal::CaptureStderr();
    const int status = c.entry(&s.ic, &s.rc, 4, s.u.data(), s.u_old.data(), s.par_index,
                               s.PAR.data(), 2, f.data(), dfdu.data(), dfdp.data());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    EXPECT_EQ(err, "Error:  diffusion coefficient PAR(" + std::to_string(c.zero) + ") is 0\n");
  }
}

}  // namespace
