// Tests of the extended algebraic systems and their starts: residuals at points whose answer is
// known exactly, every Jacobian against central differences of the entry itself, and the start
// procedures on restart points written by the solution writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "continuation/ae_problems/analytic_problem.h"
#include "continuation/plain_problem.h"
#include "continuation/problem_entries.h"
#include "continuation/problem_types.h"
#include "continuation/solution_file.h"
#include "continuation/unit_files.h"
#include "continuation/user_functions.h"

// The user functions: one of a few models, chosen by each test. The ijac of the last calls
// are recorded.
namespace {

enum class Model {
  analytic,     // the two-component problem of analytic_problem.h, PAR 0..3
  square,       // f = u^2 - PAR[0]
  fold2,        // f = (u0^2 + u1 - PAR[0], u1 - u0): a fold at u = (-1/2, -1/2), PAR[0] = -1/4
  logistic,     // the delayed logistic map (y, PAR[0] y (1 - x))
  brusselator,  // (A - (B + 1) x + x^2 y, B x - x^2 y), B = PAR[0], A = PAR[1]
  cubic,        // f = u - u^3 (one component, for travelling waves)
  manifold,     // f = u - PAR[0] - PAR[1], objective -(u - 1)^2 - (PAR[0] - PAR[1])^2
};
Model model = Model::analytic;
int rhs_ijac = -1, objective_ijac = -1;

}  // namespace

int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* J,
             double* fp) {
  rhs_ijac = ijac;
  switch (model) {
    case Model::analytic:
      analytic_problem::f(u, PAR, f);
      if (ijac >= 1) analytic_problem::jacobian(u, PAR, J);
      if (ijac >= 2) analytic_problem::parameters(u, PAR, fp, 2);
      break;
    case Model::square:
      f[0] = u[0] * u[0] - PAR[0];
      if (ijac >= 1) J[0] = 2 * u[0];
      if (ijac >= 2) fp[0] = -1;
      break;
    case Model::fold2:
      f[0] = u[0] * u[0] + u[1] - PAR[0];
      f[1] = u[1] - u[0];
      if (ijac >= 1) J[0] = 2 * u[0], J[1] = -1, J[2] = 1, J[3] = 1;
      if (ijac >= 2) fp[0] = -1, fp[1] = 0;
      break;
    case Model::logistic:
      f[0] = u[1];
      f[1] = PAR[0] * u[1] * (1 - u[0]);
      if (ijac >= 1) J[0] = 0, J[1] = -PAR[0] * u[1], J[2] = 1, J[3] = PAR[0] * (1 - u[0]);
      if (ijac >= 2) fp[0] = 0, fp[1] = u[1] * (1 - u[0]);
      break;
    case Model::brusselator: {
      const double x = u[0], y = u[1], B = PAR[0], A = PAR[1];
      f[0] = A - (B + 1) * x + x * x * y;
      f[1] = B * x - x * x * y;
      if (ijac >= 1) J[0] = -(B + 1) + 2 * x * y, J[1] = B - 2 * x * y, J[2] = x * x, J[3] = -x * x;
      if (ijac >= 2) fp[0] = -x, fp[1] = x, fp[2] = 1, fp[3] = 0;
      break;
    }
    case Model::cubic:
      f[0] = u[0] - u[0] * u[0] * u[0];
      if (ijac >= 1) J[0] = 1 - 3 * u[0] * u[0];
      break;
    case Model::manifold:
      f[0] = u[0] - PAR[0] - PAR[1];
      if (ijac >= 1) J[0] = 1;
      if (ijac >= 2) fp[0] = fp[1] = -1;
      break;
  }
  return 0;
}

// The start point of opt_start: the analytic problem off its solution set.
int user_start_point(int ndim, double, double* u, double* PAR) {
  for (int i = 0; i < ndim; ++i) u[i] = 0.3 - 0.5 * i;
  PAR[0] = 0.7, PAR[1] = -0.3, PAR[2] = 1.9, PAR[3] = 0.45;
  return 0;
}

// g = P1 u0^2 + P0 sin(u1) + P2 u0 u1 (two components), or the objective of the manifold.
int user_objective(int, double* u, int*, double* P, int ijac, double* g, double* gu, double* gp) {
  objective_ijac = ijac;
  if (model == Model::manifold) {
    const double d = u[0] - 1, e = P[0] - P[1];
    *g = -d * d - e * e;
    if (ijac >= 1) gu[0] = -2 * d;
    if (ijac >= 2) gp[0] = -2 * e, gp[1] = 2 * e;
    return 0;
  }
  *g = P[1] * u[0] * u[0] + P[0] * std::sin(u[1]) + P[2] * u[0] * u[1];
  if (ijac >= 1) {
    gu[0] = 2 * P[1] * u[0] + P[2] * u[1];
    gu[1] = P[0] * std::cos(u[1]) + P[2] * u[0];
  }
  if (ijac >= 2) {
    gp[0] = std::sin(u[1]);
    gp[1] = u[0] * u[0];
    gp[2] = u[0] * u[1];
    gp[3] = 0;
  }
  return 0;
}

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

// One extended system: the constants, parameters and the point U (with U_old beside it).
struct System {
  int_constants ic{};
  real_constants rc{};
  int par_index[PAR_SIZE];
  std::vector<double> PAR = std::vector<double>(PAR_SIZE, 0.0);
  std::vector<double> U, U_old;

  System(Model m, int ndim, int base, int ips, std::vector<int> free) {
    model = m;
    ic.NDIM = ndim;
    ic.NDIM_BASE = base;
    ic.IPS = ips;
    ic.JAC = 1;
    ic.NFREE = static_cast<int>(free.size());
    for (int i = 0; i < PAR_SIZE; ++i) par_index[i] = i < NPARX ? i : 0;
    for (size_t k = 0; k < free.size(); ++k) par_index[k] = free[k];
    PAR[0] = 0.7, PAR[1] = -0.3, PAR[2] = 1.9, PAR[3] = 0.45;
    PAR[9] = 0.8, PAR[10] = 2.5, PAR[14] = 1.3, PAR[15] = 0.6;
    for (int i = 0; i < ndim; ++i) {
      U.push_back(0.4 * std::cos(1.0 + 2.3 * i));
      U_old.push_back(0.4 * std::cos(1.1 + 2.3 * i));
    }
    alloc_work_arrays(ic);
  }

  struct Result {
    std::vector<double> f, dfdu, dfdp;
  };
  Result call(rhs_entry entry, int ijac, const std::vector<double>& at) {
    const int n = ic.NDIM;
    Result r{std::vector<double>(n), std::vector<double>(n * n, 0.0),
             std::vector<double>(n * NPARX, 0.0)};
    std::vector<double> x = at;
    EXPECT_EQ(entry(&ic, &rc, n, x.data(), U_old.data(), par_index, PAR.data(), ijac, r.f.data(),
                    r.dfdu.data(), r.dfdp.data()),
              0);
    return r;
  }
  Result call(rhs_entry entry, int ijac) { return call(entry, ijac, U); }
};

// The Jacobian (ijac 2) against central differences of the entry's values by every component
// of U and by PAR[par_index[0]], relative to the largest entry. The systems that difference
// themselves are checked with analytic inner derivatives (JAC 1): with JAC 0 their scheme
// differences inner Jacobians that are difference quotients already, which leaves only about
// three correct digits.
void expect_jacobian_matches_differences(System s, rhs_entry entry) {
  const int n = s.ic.NDIM;
  const int p0 = s.par_index[0];
  const System::Result exact = s.call(entry, 2);
  const std::vector<double> f0 = exact.f;
  double scale = 1.0;
  for (double v : exact.dfdu) scale = std::fmax(scale, std::fabs(v));
  for (int j = 0; j < n; ++j) {
    const double h = 1e-5;
    std::vector<double> up = s.U, down = s.U;
    up[j] += h;
    down[j] -= h;
    const auto fp = s.call(entry, 0, up).f, fm = s.call(entry, 0, down).f;
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(exact.dfdu[i + n * j], (fp[i] - fm[i]) / (2 * h), 1e-6 * scale)
          << "dfdu(" << i << ", " << j << ")";
  }
  const double saved = s.PAR[p0], h = 1e-5;
  s.PAR[p0] = saved + h;
  const auto fp = s.call(entry, 0).f;
  s.PAR[p0] = saved - h;
  const auto fm = s.call(entry, 0).f;
  s.PAR[p0] = saved;
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(exact.dfdp[i + n * p0], (fp[i] - fm[i]) / (2 * h), 1e-6 * scale)
        << "dfdp(" << i << ", " << p0 << ")";
  // The residual of the Jacobian call is the residual of a plain evaluation.
  const auto plain = s.call(entry, 0).f;
  for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(f0[i], plain[i]) << i;
}

struct JacobianCase {
  const char* name;
  rhs_entry entry;
  Model model;
  int ndim, base, ips;
  std::vector<int> free;
  int jac;
};

class ExtendedJacobian : public ::testing::TestWithParam<JacobianCase> {};

TEST_P(ExtendedJacobian, AgreesWithCentralDifferences) {
  const JacobianCase& c = GetParam();
  System s(c.model, c.ndim, c.base, c.ips, c.free);
  s.ic.JAC = c.jac;
  expect_jacobian_matches_differences(s, c.entry);
}

INSTANTIATE_TEST_SUITE_P(
    AllSystems, ExtendedJacobian,
    ::testing::Values(
        JacobianCase{"fold", fold_rhs, Model::analytic, 5, 2, 1, {2, 3}, 1},
        JacobianCase{"fold_map", fold_rhs, Model::analytic, 5, 2, -1, {2, 0}, 1},
        JacobianCase{"hopf", hopf_rhs, Model::analytic, 8, 2, 1, {0, 3}, 1},
        JacobianCase{"wave_hopf", wave_hopf_rhs, Model::analytic, 14, 4, 1, {9, 14}, 1},
        JacobianCase{"wave_hopf_in_p0", wave_hopf_rhs, Model::analytic, 14, 4, 1, {0, 15}, 1},
        JacobianCase{"map_hopf", map_hopf_rhs, Model::analytic, 8, 2, -1, {0, 1}, 1},
        JacobianCase{"opt", opt_rhs, Model::analytic, 3, 2, 5, {9, 0}, 1},
        JacobianCase{"opt_differences", opt_rhs, Model::analytic, 3, 2, 5, {9, 2}, 0},
        JacobianCase{"opt_kkt_2", opt_kkt_rhs, Model::analytic, 6, 2, 5, {9, 1}, 1},
        JacobianCase{"opt_kkt_3", opt_kkt_rhs, Model::analytic, 7, 2, 5, {9, 0, 2}, 1},
        JacobianCase{"opt_kkt_4", opt_kkt_rhs, Model::analytic, 8, 2, 5, {9, 0, 2, 1}, 1}),
    [](const ::testing::TestParamInfo<JacobianCase>& info) { return info.param.name; });

TEST(ExtendedSystems, JacobianCallLeavesTheParametersOfU) {
  // The difference scheme evaluates perturbed copies of U last; PAR must still hold the
  // parameters of U itself, which the point written afterwards shows.
  struct Case {
    rhs_entry entry;
    int ndim, base, ips;
    std::vector<int> free;
    std::vector<int> positions;  // of PAR[par_index[1..]] in U
  };
  for (const Case& c : {Case{fold_rhs, 5, 2, 1, {0, 3}, {4}},
                        Case{hopf_rhs, 8, 2, 1, {0, 3}, {7}},
                        Case{map_hopf_rhs, 8, 2, -1, {0, 1}, {7}},
                        Case{opt_rhs, 3, 2, 5, {9, 0}, {2}},
                        Case{opt_kkt_rhs, 7, 2, 5, {9, 0, 2}, {5, 6}}}) {
    System s(Model::analytic, c.ndim, c.base, c.ips, c.free);
    s.call(c.entry, 2);
    for (size_t k = 0; k < c.positions.size(); ++k)
      EXPECT_EQ(s.PAR[c.free[k + 1]], s.U[c.positions[k]]) << c.ndim << " " << k;
  }
}

// ---------------------------------------------------------------------------------------------
// Residuals at known points.

TEST(FoldSystem, ResidualOfASimpleFold) {
  // u^2 - p at the fold (u, v, p) = (0, 1, 0), p the second free parameter.
  System s(Model::square, 3, 1, 1, {1, 0});
  s.U = {0.0, 1.0, 0.0};
  auto r = s.call(fold_rhs, 0);
  for (double v : r.f) EXPECT_EQ(v, 0.0);
  // Off the fold, F_1 = J v = 2u and the normalisation holds.
  s.U = {0.5, 1.0, 0.25};
  r = s.call(fold_rhs, 0);
  EXPECT_DOUBLE_EQ(r.f[0], 0.0);
  EXPECT_DOUBLE_EQ(r.f[1], 1.0);
  EXPECT_DOUBLE_EQ(r.f[2], 0.0);
  EXPECT_EQ(s.PAR[0], 0.25);  // q written into PAR
}

TEST(HopfSystem, SetsThePeriodFromS) {
  System s(Model::analytic, 8, 2, 1, {0, 3});
  s.U[6] = 0.75;
  s.call(hopf_rhs, 0);
  EXPECT_DOUBLE_EQ(s.PAR[10], kTwoPi * 0.75);
  EXPECT_DOUBLE_EQ(s.PAR[3], s.U[7]);
  // The travelling-wave version leaves the period alone.
  System w(Model::analytic, 14, 4, 1, {9, 14});
  w.PAR[10] = 2.5;
  w.U[12] = 0.75;
  w.call(wave_hopf_rhs, 2);
  EXPECT_EQ(w.PAR[10], 2.5);
  EXPECT_DOUBLE_EQ(w.PAR[14], w.U[13]);
}

TEST(HopfSystem, ResidualAtTheBrusselatorHopfPoint) {
  // B = 2, A = 1: J = [[1, 1], [-2, -1]], eigenvalue i with eigenvector (1, -1 + i); s = 1.
  System s(Model::brusselator, 8, 2, 1, {0, 1});
  s.PAR[0] = 2, s.PAR[1] = 1;
  const double k = 1 / std::sqrt(3.0);
  // J (a + i b) = i (a + i b): a = (1, -1) k, b = (0, 1) k satisfies b + J a = 0, -a + J b = 0.
  s.U = {1, 2, k, -k, 0, k, 1.0, 1.0};
  s.U_old = s.U;
  const auto r = s.call(hopf_rhs, 0);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(r.f[i], 0.0, 1e-15) << i;
}

TEST(MapHopfSystem, ResidualAtTheDelayedLogisticHopfPoint) {
  // r = 2: J = [[0, 1], [-1, 1]] at u = (1/2, 1/2), multiplier exp(i pi/3), eigenvector (1, m).
  System s(Model::logistic, 8, 2, -1, {0, 1});
  s.PAR[0] = 2;
  const double c = 0.5, sn = std::sqrt(3.0) / 2, k = 1 / std::sqrt(2.0);
  s.U = {0.5, 0.5, k, c * k, 0, sn * k, M_PI / 3, s.PAR[1]};
  s.U_old = s.U;
  const auto r = s.call(map_hopf_rhs, 0);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(r.f[i], 0.0, 1e-15) << i;
}

TEST(MapHopfSystem, AngleZeroLeavesJMinusIdentity) {
  System s(Model::analytic, 8, 2, -1, {0, 1});
  s.U[6] = 0.0;
  const auto r = s.call(map_hopf_rhs, 0);
  double J[4];
  analytic_problem::jacobian(s.U.data(), s.PAR.data(), J);
  for (int i = 0; i < 2; ++i) {
    const double Ja = J[i] * s.U[2] + J[i + 2] * s.U[3] - s.U[2 + i];
    const double Jb = J[i] * s.U[4] + J[i + 2] * s.U[5] - s.U[4 + i];
    EXPECT_NEAR(r.f[2 + i], Ja, 1e-15);
    EXPECT_NEAR(r.f[4 + i], Jb, 1e-15);
  }
}

TEST(OptimisationSystem, InnerFunctionsAreAskedForParameterDerivativesWithIjac1) {
  // With ijac 1 the assembly still reads f_p and g_p: the user functions see ijac 2.
  System s(Model::analytic, 3, 2, 5, {9, 0});
  const auto with1 = s.call(opt_rhs, 1);
  EXPECT_EQ(rhs_ijac, 2);
  EXPECT_EQ(objective_ijac, 2);
  const auto with2 = s.call(opt_rhs, 2);
  EXPECT_EQ(with1.dfdu, with2.dfdu);
  s.call(opt_rhs, 0);
  EXPECT_EQ(rhs_ijac, 0);
  EXPECT_EQ(objective_ijac, 0);
}

TEST(OptimisationSystem, ObjectiveEquationAndParameterColumn) {
  System s(Model::analytic, 3, 2, 5, {9, 0});
  const auto r = s.call(opt_rhs, 2);
  EXPECT_DOUBLE_EQ(s.PAR[0], s.U[2]);
  double g = 0, gu[2], gp[4];
  user_objective(2, s.U.data(), s.par_index, s.PAR.data(), 0, &g, gu, gp);
  EXPECT_DOUBLE_EQ(r.f[2], s.PAR[9] - g);
  EXPECT_EQ(r.dfdp[0 + 3 * 9], 0.0);
  EXPECT_EQ(r.dfdp[1 + 3 * 9], 0.0);
  EXPECT_EQ(r.dfdp[2 + 3 * 9], 1.0);
  // The inner parameter columns move to the system's leading dimension.
  double fp[8];
  analytic_problem::parameters(s.U.data(), s.PAR.data(), fp, 2);
  EXPECT_DOUBLE_EQ(r.dfdp[0 + 3 * 2], fp[4]);
  EXPECT_DOUBLE_EQ(r.dfdp[1 + 3 * 2], fp[5]);
}

TEST(OptimisationSystem, KktWithTwoFreeParametersHasNoParameterEquations) {
  const int n = 2;
  System s(Model::analytic, 2 * n + 2, n, 5, {9, 1});
  std::vector<double> f(2 * n + 4, 123.0), dfdu((2 * n + 2) * (2 * n + 2)),
      dfdp((2 * n + 2) * NPARX);
  ASSERT_EQ(opt_kkt_rhs(&s.ic, &s.rc, 2 * n + 2, s.U.data(), s.U_old.data(), s.par_index,
                        s.PAR.data(), 0, f.data(), dfdu.data(), dfdp.data()),
            0);
  EXPECT_EQ(f[2 * n + 2], 123.0);  // nothing written beyond 2n + 2 values
  EXPECT_EQ(f[2 * n + 3], 123.0);
  const double* w = s.U.data() + n;
  const double l0 = s.U[2 * n];
  EXPECT_DOUBLE_EQ(f[2 * n], l0 * l0 - 1 + w[0] * w[0] + w[1] * w[1]);
  double g = 0, gu[2], gp[4];
  user_objective(2, s.U.data(), s.par_index, s.PAR.data(), 0, &g, gu, gp);
  EXPECT_DOUBLE_EQ(f[2 * n + 1], s.PAR[9] - g);
  EXPECT_EQ(s.PAR[1], s.U[2 * n + 1]);
}

// ---------------------------------------------------------------------------------------------
// Starts, from a restart point written by the solution writer.

class Starts : public ::testing::Test {
protected:
  void TearDown() override {
    if (fort8_file) std::fclose(fort8_file);
    fort8_file = nullptr;
    fort3_file = nullptr;
  }

  // Writes the point (u, PAR) with label 1, type ty and NFREE nfree as fort.3, and prepares
  // the constants of a restart from it with the extended dimension ndim.
  void restart_from(System* s, const std::vector<double>& u, int ty, int nfree, int ndim) {
    fort8_file = std::tmpfile();
    int_constants stored = s->ic;
    stored.NDIM = static_cast<int>(u.size());
    stored.TY = ty;
    stored.NFREE = nfree;
    int label = 1;
    double par = s->PAR[s->par_index[0]];
    std::vector<double> values = u;
    write_ae_solution(&stored, &s->rc, s->PAR.data(), s->par_index, &label, &par, values.data());
    std::rewind(fort8_file);
    fort3_file = fort8_file;
    s->ic.IRS = 1;
    s->ic.ISW = 2;
    s->ic.NDIM = ndim;
    s->U.assign(ndim, 0.0);
    s->U_old.assign(ndim, 0.0);
    alloc_work_arrays(s->ic);
  }
};

TEST_F(Starts, FoldStartGivesANormalisedNullVector) {
  System s(Model::fold2, 5, 2, 1, {0, 3});
  s.PAR[0] = -0.25;
  s.PAR[3] = 4.5;
  restart_from(&s, {-0.5, -0.5}, 2, 1, 5);
  ASSERT_EQ(fold_start(&s.ic, &s.rc, s.PAR.data(), s.par_index, s.U.data()), 0);
  EXPECT_EQ(s.U[0], -0.5);
  const double v0 = s.U[2], v1 = s.U[3];
  EXPECT_NEAR(v0 * v0 + v1 * v1, 1.0, 1e-14);
  EXPECT_LE(std::hypot(-v0 + v1, -v0 + v1), 1e-10);  // J = [[-1, 1], [-1, 1]]
  EXPECT_EQ(s.U[4], 4.5);
  // The residual of the fold system vanishes there.
  for (double f : s.call(fold_rhs, 0).f) EXPECT_NEAR(f, 0.0, 1e-14);
}

TEST_F(Starts, HopfStartGivesTheEigenvectorOfIOverS) {
  System s(Model::brusselator, 8, 2, 1, {0, 1});
  s.PAR[0] = 2, s.PAR[1] = 1, s.PAR[10] = kTwoPi;
  restart_from(&s, {1, 2}, 3, 1, 8);
  ASSERT_EQ(hopf_start(&s.ic, &s.rc, s.PAR.data(), s.par_index, s.U.data()), 0);
  const double* a = &s.U[2];
  const double* b = &s.U[4];
  const double sv = s.U[6];
  EXPECT_NEAR(sv, 1.0, 1e-10);  // the period as fort.3 keeps it, to ten digits
  EXPECT_EQ(s.U[7], 1.0);
  const double J[4] = {1, -2, 1, -1};
  double norm = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(sv * (J[i] * a[0] + J[i + 2] * a[1]), -b[i], 1e-10);
    EXPECT_NEAR(sv * (J[i] * b[0] + J[i + 2] * b[1]), a[i], 1e-10);
    norm += a[i] * a[i] + b[i] * b[i];
  }
  EXPECT_NEAR(norm, 1.0, 1e-14);
}

TEST_F(Starts, WaveHopfStartUsesTheWaveSystem) {
  // u - u^3 at u = 0, speed 0, D = 2: J = [[0, 1], [-1/2, 0]], eigenvalues +-i/sqrt(2).
  System s(Model::cubic, 8, 2, 1, {9, 14});
  s.PAR[9] = 0, s.PAR[14] = 2, s.PAR[10] = kTwoPi * std::sqrt(2.0);
  restart_from(&s, {0, 0}, 3, 1, 8);
  ASSERT_EQ(wave_hopf_start(&s.ic, &s.rc, s.PAR.data(), s.par_index, s.U.data()), 0);
  const double sv = s.U[6];
  EXPECT_NEAR(sv, std::sqrt(2.0), 1e-10);
  EXPECT_EQ(s.U[7], 2.0);
  const double* a = &s.U[2];
  const double* b = &s.U[4];
  const double J[4] = {0, -0.5, 1, 0};
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(sv * (J[i] * a[0] + J[i + 2] * a[1]), -b[i], 1e-10);
    EXPECT_NEAR(sv * (J[i] * b[0] + J[i + 2] * b[1]), a[i], 1e-10);
  }
  for (double f : s.call(wave_hopf_rhs, 0).f) EXPECT_NEAR(f, 0.0, 1e-10);
}

TEST_F(Starts, MapHopfStartGivesTheAngleAndTheEigenvector) {
  System s(Model::logistic, 8, 2, -1, {0, 1});
  s.PAR[0] = 2, s.PAR[1] = 0.125, s.PAR[10] = 6;
  restart_from(&s, {0.5, 0.5}, 3, 1, 8);
  ASSERT_EQ(map_hopf_start(&s.ic, &s.rc, s.PAR.data(), s.par_index, s.U.data()), 0);
  EXPECT_NEAR(s.U[6], M_PI / 3, 1e-15);
  EXPECT_EQ(s.U[7], 0.125);
  s.U_old = s.U;
  for (double f : s.call(map_hopf_rhs, 0).f) EXPECT_NEAR(f, 0.0, 1e-10);
}

using StartsDeathTest = Starts;

TEST_F(StartsDeathTest, HopfStartsRefuseAPointWithoutItsPeriod) {
  struct Case {
    ae_start_entry start;
    int ips;
    double period;
    const char* shown;
  };
  for (const Case& c : {Case{hopf_start, 1, 0.0, "0"},
                        Case{map_hopf_start, -1, std::numeric_limits<double>::infinity(), "inf"},
                        Case{map_hopf_start, -1, 0.0, "0"},
                        Case{hopf_start, 1, std::nan(""), "nan"}}) {
    System s(Model::brusselator, 8, 2, c.ips, {0, 1});
    s.PAR[10] = c.period;
    restart_from(&s, {1, 2}, 3, 1, 8);
    // A period that is not finite is refused as the block is read.
    const std::string message =
        c.period == 0.0 ? std::string("Error:  restart label 1 has PAR\\(10\\) = ") + c.shown +
                              "; a Hopf point needs its period there"
                        : std::string("Error:  fort.3 line [0-9]+: the block with label 1 holds "
                                      "a value that is not a finite number");
    EXPECT_EXIT(c.start(&s.ic, &s.rc, s.PAR.data(), s.par_index, s.U.data()),
                ::testing::ExitedWithCode(1), message);
    std::fclose(fort8_file);
    fort8_file = nullptr;
  }
}

TEST(OptimisationStart, ObjectiveValueAndSecondParameter) {
  System s(Model::analytic, 3, 2, 5, {9, 2});
  s.ic.NFREE = 1;
  ASSERT_EQ(opt_start(&s.ic, &s.rc, s.PAR.data(), s.par_index, s.U.data()), 0);
  EXPECT_EQ(s.ic.NFREE, 2);
  EXPECT_EQ(s.U[0], 0.3);
  EXPECT_EQ(s.U[1], -0.2);
  EXPECT_EQ(s.U[2], 1.9);
  double g = 0, gu[2], gp[4];
  user_objective(2, s.U.data(), s.par_index, s.PAR.data(), 0, &g, gu, gp);
  EXPECT_DOUBLE_EQ(s.PAR[9], g);
}

TEST_F(Starts, KktStartSolvesTheAdjointEquations) {
  // The extremum of g over p1 = PAR[0] on f = 0 with p2 = PAR[1] = 0: u = p1 = 1/2. There
  // J = 1, f_p1 = -1, g_u = 1, g_p1 = -1: (w, l0) is (1, -1) / sqrt 2 up to its sign.
  System s(Model::manifold, 5, 1, 5, {9, 0, 1});
  s.PAR[0] = 0.5, s.PAR[1] = 0.0, s.PAR[9] = 7.0;
  restart_from(&s, {0.5, 0.5}, 2, 2, 5);
  s.ic.NFREE = 3;
  ASSERT_EQ(opt_kkt_start(&s.ic, &s.rc, s.PAR.data(), s.par_index, s.U.data()), 0);
  EXPECT_EQ(s.ic.NFREE, 3);
  EXPECT_EQ(s.U[0], 0.5);
  EXPECT_NEAR(std::fabs(s.U[1]), 1 / std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(s.U[1] + s.U[2], 0.0, 1e-14);
  EXPECT_DOUBLE_EQ(s.PAR[9], -0.5);  // the objective value there
  EXPECT_EQ(s.U[3], 0.5);
  EXPECT_EQ(s.U[4], 0.0);
  for (double f : s.call(opt_kkt_rhs, 0).f) EXPECT_NEAR(f, 0.0, 1e-14);
}

}  // namespace
