// Tests of the plain entries and the difference quotients: analytic derivatives of a test
// problem against the difference quotients, the steps, the exact restoration of perturbed
// values, the columns that are (not) written, and the status of a failing user function.
#include "continuation/plain_problem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "continuation/difference_quotients.h"
#include "continuation/user_functions.h"
#include "continuation/ae_problems/analytic_problem.h"

namespace {

// What the user functions saw.
struct Recorder {
  // Counts every call to any of the four user functions below; tests compare it with the number of
  // evaluations that a value-only or difference-quotient run needs.
  int calls = 0;
  // Largest ijac any user function was given; it starts at -1, so a JAC 0 run that still leaves 0
  // here shows that the user functions were only asked for values.
  int max_ijac = -1;
  // Setting it to 1 makes every user function fail, which lets a test check that the plain entries
  // pass the status on.
  int status = 0;                 // returned by every user function
  std::vector<double> points;     // every u (or u0) the user rhs saw, component 0
  // Assigning a default-constructed Recorder restores every field, including max_ijac back to -1
  // and an empty points list.
  void reset() { *this = Recorder(); }
} recorder;

}  // namespace

// Evaluates the analytic test problem, filling dfdu only for ijac 1 or more and dfdp only for ijac
// 2, so the difference quotients must supply whatever is not filled; each call records u[0], which
// exposes the perturbed points.
int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  // Every call in this file uses a two-component system.
  EXPECT_EQ(ndim, 2);
  recorder.calls++;
  recorder.max_ijac = std::max(recorder.max_ijac, ijac);
  recorder.points.push_back(u[0]);
  analytic_problem::f(u, PAR, f);
  if (ijac >= 1) analytic_problem::jacobian(u, PAR, dfdu);
  if (ijac >= 2) analytic_problem::parameters(u, PAR, dfdp, ndim);
  // The outputs are filled before the status is returned, so a failing status still comes with
  // written values.
  return recorder.status;
}

// Boundary conditions: g0 = u0_0 * u1_1 - P0, g1 = u0_1^2 + P1 * u1_0, g2 = u1_0 * u1_1.
int user_boundary_conditions(int ndim, double* PAR, int*, int nbc, double* u0, double* u1,
                             double* f, int ijac, double* dbc) {
  recorder.calls++;
  recorder.max_ijac = std::max(recorder.max_ijac, ijac);
  f[0] = u0[0] * u1[1] - PAR[0];
  f[1] = u0[1] * u0[1] + PAR[1] * u1[0];
  f[2] = u1[0] * u1[1];
  if (ijac >= 1) {
    // The derivative block is column-major with nbc rows and 2 * ndim + NPARX columns: u0
    // components, then u1 components, then parameters; zeroing first leaves every entry not set
    // below at 0.
    std::memset(dbc, 0, sizeof(double) * nbc * (2 * ndim + NPARX));
    // Column-major access: with nbc 3, row 1 of column ndim (the first u1 column, ndim 2) is dbc[1
    // + 3 * 2] = dbc[7].
    auto d = [&](int i, int j) -> double& { return dbc[i + nbc * j]; };
    // Row 0 is g0 = u0_0 * u1_1 - P0: d/du0_0 = u1_1 in column 0 and d/du1_1 = u0_0 in column ndim
    // + 1.
    d(0, 0) = u1[1], d(0, ndim + 1) = u0[0];
    d(1, 1) = 2 * u0[1], d(1, ndim) = PAR[1];
    d(2, ndim) = u1[1], d(2, ndim + 1) = u1[0];
    // Parameter columns start at 2 * ndim and are written only when ijac asks for them: dg0/dP0 =
    // -1 and dg1/dP1 = u1_0.
    if (ijac >= 2) d(0, 2 * ndim + 0) = -1, d(1, 2 * ndim + 1) = u1[0];
  }
  return recorder.status;
}

// Integral conditions: h0 = u0 * u'0 + P0 * u1^2, h1 = sin(u0 + P1).
int user_integral_conditions(int ndim, double* PAR, int*, int nint, double* u, double*, double*,
                             double* u_prime_old, double* f, int ijac, double* dint) {
  recorder.calls++;
  recorder.max_ijac = std::max(recorder.max_ijac, ijac);
  f[0] = u[0] * u_prime_old[0] + PAR[0] * u[1] * u[1];
  f[1] = std::sin(u[0] + PAR[1]);
  if (ijac >= 1) {
    // The block has nint rows and ndim + NPARX columns, u components before parameters, and is
    // zeroed so unset entries read 0.
    std::memset(dint, 0, sizeof(double) * nint * (ndim + NPARX));
    auto d = [&](int i, int j) -> double& { return dint[i + nint * j]; };
    // Row 0 differentiates h0 = u0 * u'0 + P0 * u1^2: u'0 in the u0 column and 2 * P0 * u1 in the
    // u1 column.
    d(0, 0) = u_prime_old[0], d(0, 1) = 2 * PAR[0] * u[1];
    d(1, 0) = std::cos(u[0] + PAR[1]);
    // Parameter columns sit at ndim + p: dh0/dP0 = u1^2 and dh1/dP1 = cos(u0 + P1).
    if (ijac >= 2) d(0, ndim + 0) = u[1] * u[1], d(1, ndim + 1) = std::cos(u[0] + PAR[1]);
  }
  return recorder.status;
}

// Objective g = u0^2 u1 + P0 u1 + P1^2.
int user_objective(int, double* u, int*, double* PAR, int ijac, double* value, double* du,
                   double* dp) {
  recorder.calls++;
  recorder.max_ijac = std::max(recorder.max_ijac, ijac);
  *value = u[0] * u[0] * u[1] + PAR[0] * u[1] + PAR[1] * PAR[1];
  // Gradient in u: dg/du0 = 2 u0 u1 and dg/du1 = u0^2 + P0.
  if (ijac >= 1) du[0] = 2 * u[0] * u[1], du[1] = u[0] * u[0] + PAR[0];
  // Only the two parameters that appear in g get derivatives; the other dp entries are left as
  // they were.
  if (ijac >= 2) dp[0] = u[1], dp[1] = 2 * PAR[1];
  return recorder.status;
}

// Both stubs do nothing and report success.
int user_start_point(int, double, double*, double*) { return 0; }
int user_parameter_output(int, double*, double*) { return 0; }

namespace {

// Sets up a two-component problem with three free parameters listed as 0, 3, 1, so PAR[2] is not
// free and its derivative column can be checked for being untouched.
class PlainProblem : public ::testing::Test {
protected:
  void SetUp() override {
    recorder.reset();
    // Zeroing both constant blocks leaves every field not set below, JAC among them, at 0.
    std::memset(&ic, 0, sizeof ic);
    std::memset(&rc, 0, sizeof rc);
    ic.NDIM = ic.NDIM_BASE = 2;
    ic.NFREE = 3;
    // Identity for the first NPARX entries and 0 beyond, before the free list is overwritten.
    for (int i = 0; i < PAR_SIZE; ++i) par_index[i] = i < NPARX ? i : 0;
    par_index[0] = 0, par_index[1] = 3, par_index[2] = 1;  // free: 0, 3, 1 (not 2)
    PAR.assign(PAR_SIZE, 0.0);
    // Every parameter gets a distinct value, so a mixed-up column shows up as a wrong derivative.
    PAR[0] = 0.7, PAR[1] = -0.3, PAR[2] = 1.9, PAR[3] = 0.45;
  }

  int_constants ic;
  real_constants rc;
  int par_index[PAR_SIZE];
  std::vector<double> PAR;
  double u[2] = {0.8, -1.3};
  double u_old[2] = {0.0, 0.0};
};

// Output arrays are pre-filled with this value; an entry still equal to it afterwards was not
// written.
constexpr double kSentinel = 12345.0;

// Relative agreement of difference quotients with analytic values.
void expect_close(double dq, double exact, const char* what, int i, int j) {
  // The tolerance is 1e-6 absolute near zero and grows with the exact value: for exact 10 it is
  // 1e-6 * 11 = 1.1e-5.
  EXPECT_NEAR(dq, exact, 1e-6 * (1.0 + std::fabs(exact))) << what << " (" << i << ", " << j << ")";
}

// The JAC 1 run gives the user's analytic derivatives, and the JAC 0 run on the same point gives
// difference quotients to compare with them.
TEST_F(PlainProblem, DifferenceQuotientsAgreeWithTheAnalyticRightHandSide) {
  std::vector<double> f1(2), J1(4), P1(2 * NPARX, kSentinel);
  std::vector<double> f0(2), J0(4), P0(2 * NPARX, kSentinel);
  ic.JAC = 1;
  ASSERT_EQ(plain_rhs(&ic, &rc, 2, u, u_old, par_index, PAR.data(), 2, f1.data(), J1.data(),
                      P1.data()), 0);
  ic.JAC = 0;
  recorder.reset();
  ASSERT_EQ(plain_rhs(&ic, &rc, 2, u, u_old, par_index, PAR.data(), 2, f0.data(), J0.data(),
                      P0.data()), 0);
  EXPECT_EQ(recorder.max_ijac, 0);  // JAC 0: the user function is only asked for values
  // One base evaluation, two per state component (a minus and a plus point each), and one per free
  // parameter: 1 + 2 * 2 + 3 = 8.
  EXPECT_EQ(recorder.calls, 1 + 2 * 2 + 3);
  // Both runs take f from the unperturbed evaluation, so the values must be bit-identical.
  EXPECT_EQ(f0, f1);
  // J is column-major with two rows: entry k is row k % 2, column k / 2.
  for (int k = 0; k < 4; ++k) expect_close(J0[k], J1[k], "dfdu", k % 2, k / 2);
  for (int p = 0; p < NPARX; ++p) {
    // The free columns are those named by the fixture's free list 0, 3, 1.
    const bool free_par = p == 0 || p == 1 || p == 3;
    for (int i = 0; i < 2; ++i) {
      if (free_par) {
        expect_close(P0[i + 2 * p], P1[i + 2 * p], "dfdp", i, p);
      } else {
        EXPECT_EQ(P0[i + 2 * p], kSentinel) << "column " << p << " is not free";
      }
    }
  }
}

// With JAC 1 the user function is called once and its outputs pass through unchanged, so the
// comparison is exact rather than approximate.
TEST_F(PlainProblem, JacOneReturnsExactlyWhatTheUserWrote) {
  std::vector<double> f(2), J(4), P(2 * NPARX, kSentinel), fe(2), Je(4), Pe(2 * NPARX, kSentinel);
  ic.JAC = 1;
  plain_rhs(&ic, &rc, 2, u, u_old, par_index, PAR.data(), 2, f.data(), J.data(), P.data());
  EXPECT_EQ(recorder.calls, 1);
  analytic_problem::f(u, PAR.data(), fe.data());
  analytic_problem::jacobian(u, PAR.data(), Je.data());
  analytic_problem::parameters(u, PAR.data(), Pe.data(), 2);
  EXPECT_EQ(f, fe);
  EXPECT_EQ(J, Je);
  EXPECT_EQ(P, Pe);
}

// ijac 1 asks for dfdu only: five calls and no parameter column written; ijac 0 asks for values
// only: one call.
TEST_F(PlainProblem, IjacOneComputesNoParameterColumns) {
  std::vector<double> f(2), J(4), P(2 * NPARX, kSentinel);
  ic.JAC = 0;
  plain_rhs(&ic, &rc, 2, u, u_old, par_index, PAR.data(), 1, f.data(), J.data(), P.data());
  EXPECT_EQ(recorder.calls, 1 + 2 * 2);
  for (double v : P) EXPECT_EQ(v, kSentinel);
  recorder.reset();
  plain_rhs(&ic, &rc, 2, u, u_old, par_index, PAR.data(), 0, f.data(), J.data(), P.data());
  EXPECT_EQ(recorder.calls, 1);
}

// The expected steps fit 1e-7 times (1 + the largest absolute component): {0, 0} gives 1e-7,
// {-999, 3} gives 1e-7 * 1000 = 1e-4, and an empty vector also gives 1e-7.
TEST_F(PlainProblem, StepsFollowTheLargestComponent) {
  EXPECT_DOUBLE_EQ(difference_step(2, std::vector<double>{0, 0}.data()), 1e-7);
  EXPECT_DOUBLE_EQ(difference_step(2, std::vector<double>{-999, 3}.data()), 1e-4);
  EXPECT_DOUBLE_EQ(difference_step(0, nullptr), 1e-7);
  // u = 0: the user function sees u0 = -1e-7 and +1e-7.
  double zero[2] = {0, 0};
  std::vector<double> f(2), J(4), P(2 * NPARX);
  ic.JAC = 0;
  plain_rhs(&ic, &rc, 2, zero, u_old, par_index, PAR.data(), 1, f.data(), J.data(), P.data());
  // Base point, then the minus and plus points of u0, then those of u1; the base comes first and
  // the minus point precedes the plus point.
  ASSERT_EQ(recorder.points.size(), 5u);
  EXPECT_EQ(recorder.points[1], -1e-7);
  EXPECT_EQ(recorder.points[2], 1e-7);
}

// After every perturbation, u and PAR must hold exactly their former bits, which subtracting the
// step again would not give for these values.
TEST_F(PlainProblem, PerturbedValuesComeBackBitForBit) {
  // Values for which (x + e) - e differs from x in floating point.
  ic.JAC = 0;
  for (double x : {0.1, 0.7, 1e-3, 123.456789, -0.3}) {
    PAR[0] = PAR[1] = PAR[3] = x;
    double uu[2] = {x, 3 * x};
    const std::vector<double> par_before = PAR;
    std::vector<double> f(2), J(4), P(2 * NPARX);
    plain_rhs(&ic, &rc, 2, uu, u_old, par_index, PAR.data(), 2, f.data(), J.data(), P.data());
    // memcmp compares bits across all PAR_SIZE entries, including those beyond the free
    // parameters.
    EXPECT_EQ(std::memcmp(PAR.data(), par_before.data(), sizeof(double) * PAR_SIZE), 0) << x;
    EXPECT_EQ(uu[0], x);
    EXPECT_EQ(uu[1], 3 * x);
  }
}

TEST_F(PlainProblem, FailingUserFunctionStatusIsPassedOn) {
  // J is large enough for three boundary conditions with 2 * 2 + NPARX columns, so the same
  // buffers serve plain_rhs, plain_bc and plain_objective.
  std::vector<double> f(3), J(4 * 3 + 3 * NPARX), P(2 * NPARX);
  recorder.status = 1;
  for (int jac : {0, 1}) {
    ic.JAC = jac;
    recorder.calls = 0;
    EXPECT_EQ(plain_rhs(&ic, &rc, 2, u, u_old, par_index, PAR.data(), 2, f.data(), J.data(),
                        P.data()), 1);
    // With JAC 0 a failing base evaluation still means exactly one call.
    EXPECT_EQ(recorder.calls, 1);  // no differences are formed from unset values
  }
  double u1[2] = {0.2, 0.4}, value;
  // The status of 1 comes back from the boundary-condition and objective entries too.
  EXPECT_EQ(plain_bc(&ic, &rc, 2, PAR.data(), par_index, 3, u, u1, f.data(), 2, J.data()), 1);
  EXPECT_EQ(plain_objective(&ic, &rc, 2, u, par_index, PAR.data(), 2, &value, f.data(),
                            P.data()), 1);
}

TEST_F(PlainProblem, BoundaryConditionColumnsByU0U1AndParameters) {
  const int nbc = 3, cols = 2 * 2 + NPARX;
  double u1[2] = {0.25, -0.6};
  std::vector<double> f1(nbc), f0(nbc), d1(nbc * cols), d0(nbc * cols, kSentinel);
  // With two free parameters and par_index starting 0, 1, the free columns are PAR[0] and PAR[1].
  ic.NFREE = 2;
  par_index[1] = 1;
  ic.JAC = 1;
  plain_bc(&ic, &rc, 2, PAR.data(), par_index, nbc, u, u1, f1.data(), 2, d1.data());
  ic.JAC = 0;
  plain_bc(&ic, &rc, 2, PAR.data(), par_index, nbc, u, u1, f0.data(), 2, d0.data());
  EXPECT_EQ(f0, f1);
  // Columns 0 to 3 are u0_0, u0_1, u1_0, u1_1; columns 4 and 5 are the parameters.
  for (int col = 0; col < 4 + 2; ++col)  // u0, u1, then PAR[0] and PAR[1]
    for (int i = 0; i < nbc; ++i) expect_close(d0[i + nbc * col], d1[i + nbc * col], "dbc", i, col);
  // Column 4 + 2 belongs to PAR[2], which is not in the free list, so it keeps the sentinel.
  for (int i = 0; i < nbc; ++i) EXPECT_EQ(d0[i + nbc * (4 + 2)], kSentinel);  // PAR[2] not free
}

TEST_F(PlainProblem, IntegralConditionAndObjectiveGradients) {
  const int nint = 2, cols = 2 + NPARX;
  // u_prime_old is nonzero so that dh0/du0 = u'0 is a nonzero column worth checking.
  double u_dot[2] = {0, 0}, u_prime_old[2] = {1.5, -0.5};
  std::vector<double> f1(nint), f0(nint), d1(nint * cols), d0(nint * cols);
  ic.NFREE = 2;
  par_index[1] = 1;
  ic.JAC = 1;
  plain_ic(&ic, &rc, 2, PAR.data(), par_index, nint, u, u_old, u_dot, u_prime_old, f1.data(), 2,
           d1.data());
  ic.JAC = 0;
  plain_ic(&ic, &rc, 2, PAR.data(), par_index, nint, u, u_old, u_dot, u_prime_old, f0.data(), 2,
           d0.data());
  EXPECT_EQ(f0, f1);
  // Columns 0 and 1 are u, columns 2 and 3 are PAR[0] and PAR[1].
  for (int col : {0, 1, 2, 3})
    for (int i = 0; i < nint; ++i) expect_close(d0[i + nint * col], d1[i + nint * col], "dint", i, col);

  double g1, g0, gu1[2], gu0[2], gp1[NPARX], gp0[NPARX];
  ic.JAC = 1;
  plain_objective(&ic, &rc, 2, u, par_index, PAR.data(), 2, &g1, gu1, gp1);
  ic.JAC = 0;
  plain_objective(&ic, &rc, 2, u, par_index, PAR.data(), 2, &g0, gu0, gp0);
  EXPECT_EQ(g0, g1);
  for (int j = 0; j < 2; ++j) expect_close(gu0[j], gu1[j], "g_u", 0, j);
  // Only the two free parameter entries of gp are compared; the rest of each array is never set.
  for (int p = 0; p < 2; ++p) expect_close(gp0[p], gp1[p], "g_p", 0, p);
}

// With nint 0 it returns 0 and leaves f untouched, even with null pointers for every other
// argument.
TEST(NoIntegralConditions, WritesNothing) {
  double f = kSentinel;
  EXPECT_EQ(no_integral_conditions(nullptr, nullptr, 2, nullptr, nullptr, 0, nullptr, nullptr,
                                   nullptr, nullptr, &f, 1, nullptr), 0);
  EXPECT_EQ(f, kSentinel);
}

TEST(ExtendedSystemDerivatives, CentralAndForwardColumnsOfAnExtendedSystem) {
  // F(U) = (U0 U1 - P5, U1^2 + sin(U2) P5, U0 + U2^3 + P7): the difference scheme against the
  // analytic Jacobian; with npar 1 only column par_index[0] = 5 is formed, also for ijac 1.
  double PAR[PAR_SIZE] = {};
  PAR[5] = 0.3, PAR[7] = -1.1;
  int par_index[2] = {5, 7};
  double U[3] = {1.2, -0.4, 0.9};
  auto eval = [&](const double* x, double* F) {
    F[0] = x[0] * x[1] - PAR[5];
    F[1] = x[1] * x[1] + std::sin(x[2]) * PAR[5];
    F[2] = x[0] + x[2] * x[2] * x[2] + PAR[7];
    return 0;
  };
  // Column-major Jacobian of F: column 0 is (U1, 0, 1), column 1 is (U0, 2 U1, 0), column 2 is (0,
  // cos(U2) P5, 3 U2^2).
  const double J[9] = {U[1], 0, 1, U[0], 2 * U[1], 0, 0, std::cos(U[2]) * PAR[5], 3 * U[2] * U[2]};
  // dF/dP5 = (-1, sin(U2), 0); P7 enters only F2, but its column is not formed here.
  const double P5[3] = {-1, std::sin(U[2]), 0};
  // The twelve work doubles are handed over as four vectors of three, starting at offsets 0, 3, 6
  // and 9.
  std::vector<double> f(3), dfdu(9), dfdp(3 * NPARX, kSentinel), w(12);
  ASSERT_EQ(extended_system_derivatives(3, U, par_index, PAR, 1, 1, f.data(), dfdu.data(),
                                        dfdp.data(), &w[0], &w[3], &w[6], &w[9], eval), 0);
  for (int k = 0; k < 9; ++k) expect_close(dfdu[k], J[k], "dFdU", k % 3, k / 3);
  for (int i = 0; i < 3; ++i) expect_close(dfdp[i + 3 * 5], P5[i], "dFdP", i, 5);
  // Column 7 keeps the sentinel because only one parameter column is requested.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dfdp[i + 3 * 7], kSentinel);
  // U and PAR must hold their original values after the perturbations.
  EXPECT_EQ(U[0], 1.2);
  EXPECT_EQ(PAR[5], 0.3);
  // A failing system status is returned at once.
  int calls = 0;
  // Succeeds on the first two calls and returns 2 on the third.
  auto failing = [&](const double*, double*) { return ++calls == 3 ? 2 : 0; };
  EXPECT_EQ(extended_system_derivatives(3, U, par_index, PAR, 2, 2, f.data(), dfdu.data(),
                                        dfdp.data(), &w[0], &w[3], &w[6], &w[9], failing),
            2);
  // No evaluation follows the failing one.
  EXPECT_EQ(calls, 3);
}

}  // namespace
