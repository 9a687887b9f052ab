// Tests of the pieces of the algebraic special points: the quadratic step of the locator, the
// eigenvalues of the pencil (Jacobian, minus the mass matrix) against LAPACK dggev, and the
// Hopf test function with its sorting, stable count, period and map multipliers.
#include "continuation/ae_special_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "continuation/ae_continuation.h"
#include "continuation/mass_matrix.h"
#include "continuation/problem_entries.h"
#include "continuation/problems/test_support.h"
#include "continuation/unit_files.h"
#include "continuation/user_functions.h"

extern "C" void dggev_(const char* jobvl, const char* jobvr, const int* n, double* a,
                       const int* lda, double* b, const int* ldb, double* alphar, double* alphai,
                       double* beta, double* vl, const int* ldvl, double* vr, const int* ldvr,
                       double* work, const int* lwork, int* info, std::size_t, std::size_t);

// The user functions of these tests: a start point of zeros and a right-hand side whose only
// purpose is the mass matrix (test_mass, n by n), supplied when derivatives are asked for. The
// dimension and ijac of the last call are recorded.
namespace {
std::vector<double> test_mass;
bool supply_mass = true;
// The mass matrix is -(u[0] + PAR[0]) times the identity, a state and parameter dependent one.
bool mass_of_the_point = false;
int rhs_ndim = -1, rhs_ijac = -1, start_ndim = -1;
}  // namespace

int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double*,
             double*) {
  rhs_ndim = ndim;
  rhs_ijac = ijac;
  for (int i = 0; i < ndim; ++i) f[i] = 0.0;
  if (mass_of_the_point) {
    test_mass.assign(static_cast<size_t>(ndim) * ndim, 0.0);
    for (int i = 0; i < ndim; ++i) test_mass[i + static_cast<size_t>(ndim) * i] = -(u[0] + PAR[0]);
  }
  bridge_mass_matrix = supply_mass ? test_mass.data() : nullptr;
  return 0;
}
int user_start_point(int ndim, double, double* u, double*) {
  start_ndim = ndim;
  for (int i = 0; i < ndim; ++i) u[i] = 0.0;
  return 0;
}
#include "continuation/ae_problems/unused_user_functions.cpp"

namespace {

using continuation_test::contents;
using cplx = std::complex<double>;

// ---------------------------------------------------------------------------------------------

struct QuadraticCase {
  const char* name;
  double q0, q1, q, s0, s1, s;
  double r;                   // expected step
  double q0_after, s0_after;  // bracket end kept after the update
};

TEST(QuadraticRootStep, TableOfCases) {
  const auto line = [](double s) { return 0.3 - 0.7 * s; };
  const QuadraticCase cases[] = {
      // The parabola through (0, 1), (0.5, 0.5), (1, -1): A = -2, B = -2.
      {"example", 1, -1, 0.5, 0, 1, 0.5, std::sqrt(0.5) - 0.5, -1, 1},
      // q = 1 - 2s exactly: A = 0, the secant step to s = 0.5.
      {"straight line", 1, -1, 0.5, 0, 1, 0.25, 0.25, -1, 1},
      // A straight line whose fit leaves A at rounding level: still the secant step.
      {"nearly straight", line(0), line(0.1), line(0.123), 0, 0.1, 0.123, 0.3 / 0.7 - 0.123,
       line(0), 0},
      // q = (s - 0.3)(s + 2): the zero at 0.3 is nearer to s = 0.5 than the one at -2.
      {"parabola", -0.6, 2.1, 0.5, 0, 1, 0.5, -0.2, -0.6, 0},
      {"parabola from the other side", 2.1, -0.6, 0.5, 1, 0, 0.5, -0.2, -0.6, 0},
      // No real zero: the secant from s towards the end that keeps the sign change.
      {"no real zero", 1, 2, 0.5, 0, 1, 0.5, 0.5, 1, 0},
      // s at the position of s1: the fit is degenerate; the secant towards s0 instead.
      {"degenerate positions", 1, -0.5, -0.5, 0, 1, 1, -1.0 / 3.0, 1, 0},
  };
  for (const QuadraticCase& c : cases) {
    double q0 = c.q0, q1 = c.q1, q = c.q, s0 = c.s0, s1 = c.s1, s = c.s, r = -99;
    quadratic_root_step(&q0, &q1, &q, &s0, &s1, &s, &r);
    EXPECT_NEAR(r, c.r, 1e-12) << c.name;
    EXPECT_EQ(q0, c.q0_after) << c.name;
    EXPECT_EQ(s0, c.s0_after) << c.name;
    EXPECT_EQ(q1, c.q) << c.name;
    EXPECT_EQ(s1, c.s) << c.name;
  }
}

TEST(QuadraticRootStep, NeverNaN) {
  // Values without a sign change, coincident positions, a flat parabola: a finite step always.
  const double v[] = {0.0, 1.0, -1.0, 2.0, 1e-300, 1e300};
  for (double q0 : v)
    for (double q1 : v)
      for (double q : v)
        for (double s : {0.0, 0.5, 1.0}) {
          double a0 = q0, a1 = q1, a = q, s0 = 0, s1 = 1, ss = s, r = 0;
          quadratic_root_step(&a0, &a1, &a, &s0, &s1, &ss, &r);
          EXPECT_TRUE(std::isfinite(r)) << q0 << " " << q1 << " " << q << " " << s;
        }
}

// ---------------------------------------------------------------------------------------------

// Records and unit files of one test function call.
class SpecialPoints : public ::testing::Test {
protected:
  void SetUp() override {
    fort9_file = std::tmpfile();
    ic = int_constants{};
    rc = real_constants{};
    ic.BR = 3;
    ic.PT = 6;
    ic.IPS = 1;
    ic.ISW = 1;
    ic.IID = 2;
    for (int i = 0; i < 2 * NPARX; ++i) par_index[i] = i < NPARX ? i : 0;
    supply_mass = true;
  }
  void TearDown() override {
    std::fclose(fort9_file);
    fort9_file = nullptr;
    bridge_mass_matrix = nullptr;
  }

  // The explicit system u' = f(u) of dimension n: the mass matrix is minus the identity.
  static void explicit_mass(int n) {
    test_mass.assign(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) test_mass[i + static_cast<size_t>(n) * i] = -1.0;
  }

  // The Hopf test on the Jacobian J (n by n) of a problem of that dimension with rhs entry rhs.
  double hopf(const std::vector<double>& J, int n, rhs_entry rhs = plain_rhs) {
    ic.NDIM = ic.NDIM_BASE = n;
    dfdu = J;
    return ae_hopf_function(&ic, &rc, PAR, par_index, &change, rhs, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, dfdu.data(),
                            nullptr, nullptr, nullptr);
  }

  int_constants ic{};
  real_constants rc{};
  double PAR[2 * NPARX] = {};
  int par_index[2 * NPARX] = {};
  std::vector<double> dfdu;
  int change = -1;
};

// dggev of the pencil (a, b) of order n: the finite eigenvalues and the number of infinite ones.
void dggev_eigenvalues(int n, std::vector<double> a, std::vector<double> b,
                       std::vector<cplx>* finite, int* infinite) {
  std::vector<double> ar(n), ai(n), be(n);
  double dummy = 0, query = 0;
  int one = 1, lwork = -1, info = 0;
  dggev_("N", "N", &n, a.data(), &n, b.data(), &n, ar.data(), ai.data(), be.data(), &dummy,
         &one, &dummy, &one, &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  dggev_("N", "N", &n, a.data(), &n, b.data(), &n, ar.data(), ai.data(), be.data(), &dummy,
         &one, &dummy, &one, work.data(), &lwork, &info, 1, 1);
  ASSERT_EQ(info, 0);
  finite->clear();
  *infinite = 0;
  double bnorm = 0;
  for (double v : b) bnorm = std::fmax(bnorm, std::fabs(v));
  for (int j = 0; j < n; ++j) {
    if (std::fabs(be[j]) <= 1e-14 * bnorm)
      ++*infinite;
    else
      finite->push_back(cplx(ar[j], ai[j]) / be[j]);
  }
}

TEST_F(SpecialPoints, EigenvaluesAgreeWithDggev) {
  // A few Jacobians of increasing order, with explicit, general and singular mass matrices,
  // also with a leading dimension larger than the order.
  std::mt19937 gen(20261214);
  std::uniform_real_distribution<double> uni(-2.0, 2.0);
  struct Case {
    int n, nm;
    const char* mass;
  };
  const Case cases[] = {{1, 1, "explicit"}, {2, 2, "explicit"}, {3, 5, "general"},
                        {5, 5, "explicit"}, {6, 8, "general"},  {4, 4, "singular"},
                        {7, 7, "singular"}};
  for (const Case& c : cases) {
    const int n = c.n, nm = c.nm;
    std::vector<double> A(static_cast<size_t>(n) * n);
    for (double& v : A) v = uni(gen);
    const std::string kind = c.mass;
    explicit_mass(n);
    if (kind == "general") {
      for (double& v : test_mass) v += 0.3 * uni(gen);
    } else if (kind == "singular") {
      // The last equation is algebraic: one infinite eigenvalue.
      test_mass[(n - 1) + static_cast<size_t>(n) * (n - 1)] = 0.0;
    }
    std::vector<double> B(static_cast<size_t>(n) * n);
    for (size_t k = 0; k < B.size(); ++k) B[k] = -test_mass[k];
    std::vector<cplx> expected;
    int infinite = 0;
    dggev_eigenvalues(n, A, B, &expected, &infinite);

    std::vector<double> a(static_cast<size_t>(nm) * n, 7.0);  // padding rows stay unread
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) a[i + static_cast<size_t>(nm) * j] = A[i + n * j];
    std::vector<cplx> ev(n);
    int ierr = -1, dim = n, lda = nm;
    rhs_ndim = rhs_ijac = start_ndim = -1;
    ASSERT_EQ(ae_eigenvalues(&ic, &dim, &lda, a.data(), ev.data(), &ierr, par_index), 0);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(start_ndim, n);
    EXPECT_EQ(rhs_ndim, n);
    EXPECT_EQ(rhs_ijac, 1);

    int reported_infinite = 0;
    std::vector<bool> used(expected.size(), false);
    for (const cplx& e : ev) {
      if (e == cplx(-5.0, 0.0) && reported_infinite < infinite) {
        ++reported_infinite;
        continue;
      }
      size_t best = expected.size();
      for (size_t k = 0; k < expected.size(); ++k)
        if (!used[k] && (best == expected.size() ||
                         std::abs(expected[k] - e) < std::abs(expected[best] - e)))
          best = k;
      ASSERT_LT(best, expected.size()) << "n " << n;
      used[best] = true;
      EXPECT_LE(std::abs(expected[best] - e), 1e-10 * std::abs(expected[best]))
          << "n " << n << ": " << e << " against " << expected[best];
    }
    EXPECT_EQ(reported_infinite, infinite) << "n " << n;
    EXPECT_EQ(infinite, kind == "singular" ? 1 : 0);
  }
}

TEST_F(SpecialPoints, EigenvaluesTakeTheMassMatrixOfTheGivenPoint) {
  // B = (u[0] + PAR[0]) I at the given point (u[0] = 1.5, PAR[0] = 0.5): the eigenvalues of
  // diag(-1, 4) are halved, and the start point is not asked for.
  mass_of_the_point = true;
  std::vector<double> a = {-1, 0, 0, 4};
  const std::vector<double> u = {1.5, 9.0};
  std::vector<double> par(PAR_SIZE, 0.0);
  par[0] = 0.5;
  std::vector<cplx> ev(2);
  int ierr = 0, n = 2, nm = 2;
  start_ndim = -1;
  ae_eigenvalues(&ic, &n, &nm, a.data(), ev.data(), &ierr, par_index, u.data(), par.data());
  mass_of_the_point = false;
  EXPECT_EQ(start_ndim, -1);
  EXPECT_EQ(rhs_ijac, 1);
  std::vector<double> real = {ev[0].real(), ev[1].real()};
  std::sort(real.begin(), real.end());
  EXPECT_NEAR(real[0], -0.5, 1e-14);
  EXPECT_NEAR(real[1], 2.0, 1e-14);
}

TEST_F(SpecialPoints, HopfValueIsTheRealPartNearestTheAxisAndSetsThePeriod) {
  // The Brusselator at B = 2.5 (complex pair 0.25 +- i sqrt(15)/4) beside a decoupled -3.
  explicit_mass(3);
  const std::vector<double> J = {1.5, -2.5, 0, 1, -1, 0, 0, 0, -3};
  ic.N_STABLE = 0;
  const double value = hopf(J, 3);
  EXPECT_NEAR(value, 0.25, 1e-13);
  EXPECT_NEAR(rc.HOPF_FN, 0.25, 1e-13);
  EXPECT_NEAR(PAR[10], 2 * M_PI / (std::sqrt(15.0) / 4), 1e-12);
  EXPECT_EQ(ic.N_STABLE, 1);
  EXPECT_EQ(change, 1);  // the count changed from 0
  const std::string text = contents(fort9_file);
  EXPECT_NE(text.find("   3     7        Hopf Function   2.500000E-01\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("   3     7        Eigenvalues:                                 "
                      "Stable:  1\n"),
            std::string::npos);
  // Sorted by real part, largest first.
  EXPECT_NE(text.find("   3     7        Eigenvalue  1   2.500000E-01"), std::string::npos);
  EXPECT_NE(text.find("   3     7        Eigenvalue  2   2.500000E-01"), std::string::npos);
  EXPECT_NE(text.find("   3     7        Eigenvalue  3  -3.000000E+00  0.000000E+00\n"),
            std::string::npos);

  hopf(J, 3);
  EXPECT_EQ(change, 0);  // the same count again
}

TEST_F(SpecialPoints, RealEigenvaluesGiveNoHopfValueAndLeavePar10) {
  explicit_mass(2);
  PAR[10] = 17.0;
  const double value = hopf({-1, 0, 0, 2}, 2);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(PAR[10], 17.0);
  EXPECT_EQ(ic.N_STABLE, 1);
}

TEST_F(SpecialPoints, WithIsw2TheValueIsZeroAndSmallRealPartsCountAsStable) {
  explicit_mass(3);
  ic.ISW = 2;
  const std::vector<double> J = {5e-8, 0, 0, 0, 0.1, -1, 0, 1, 0.1};
  EXPECT_EQ(hopf(J, 3), 0.0);
  EXPECT_EQ(ic.N_STABLE, 1);  // only 5e-8 counts: the complex pair lies at 0.1 +- i
  ic.ISW = 1;
  hopf(J, 3);
  EXPECT_EQ(ic.N_STABLE, 0);
}

TEST_F(SpecialPoints, MapEigenvaluesBecomeLogarithmsOfTheMultipliers) {
  // The Jacobian of the map is 1.1 times the rotation by pi/3 beside a multiplier 0; the test
  // reads J - I, as the map entry leaves it.
  explicit_mass(3);
  ic.IPS = -1;
  const double c = 1.1 * std::cos(M_PI / 3), s = 1.1 * std::sin(M_PI / 3);
  const std::vector<double> J_minus_I = {c - 1, s, 0, -s, c - 1, 0, 0, 0, -1};
  const double value = hopf(J_minus_I, 3);
  EXPECT_NEAR(value, std::log(1.1), 1e-13);
  EXPECT_NEAR(PAR[10], 6.0, 1e-12);
  EXPECT_EQ(ic.N_STABLE, 1);  // the multiplier 0
  const std::string text = contents(fort9_file);
  // The multipliers are written: |m| = 1.1 at the angle pi/3, and 0.
  char line[128];
  std::snprintf(line, sizeof line, "Eigenvalue  1 %14.6E%14.6E", c, std::fabs(s));
  const bool first_positive = text.find(line) != std::string::npos;
  std::snprintf(line, sizeof line, "Eigenvalue  1 %14.6E%14.6E", c, -std::fabs(s));
  EXPECT_TRUE(first_positive || text.find(line) != std::string::npos) << text;
  EXPECT_NE(text.find("Eigenvalue  3   0.000000E+00  0.000000E+00\n"), std::string::npos)
      << text;
}

TEST_F(SpecialPoints, ConvergenceFailureOfTheQzIterationIsNoted) {
  // A pencil with a NaN entry cannot converge: the note, and the values as computed.
  explicit_mass(3);
  std::vector<double> a = {1, 2, 3, 4, std::nan(""), 6, 7, 8, 9};
  std::vector<cplx> ev(3);
  int ierr = 0, n = 3, nm = 3;
  ae_eigenvalues(&ic, &n, &nm, a.data(), ev.data(), &ierr, par_index);
  EXPECT_EQ(ierr, 1);
  EXPECT_NE(contents(fort9_file).find("   3     7 NOTE:Error return from EISPACK routine RGG\n"),
            std::string::npos);
}

using SpecialPointsDeathTest = SpecialPoints;

TEST_F(SpecialPointsDeathTest, MissingMassMatrixEndsTheRun) {
  supply_mass = false;
  std::vector<double> a = {1.0};
  std::vector<cplx> ev(1);
  int ierr = 0, n = 1, nm = 1;
  EXPECT_EXIT(ae_eigenvalues(&ic, &n, &nm, a.data(), ev.data(), &ierr, par_index),
              ::testing::ExitedWithCode(1), "the user functions supplied no mass matrix");
}

TEST_F(SpecialPoints, TravellingWavesTakeTheirPencilWithoutTheUserFunctions) {
  // The wave system u' = v, v' = -u (twice the model's dimension) is explicit: its eigenvalues
  // are those of its Jacobian, +-i, and no user function is called with either dimension.
  rhs_ndim = start_ndim = -1;
  const double value = hopf({0, -1, 1, 0}, 2, wave_rhs);
  EXPECT_EQ(rhs_ndim, -1);
  EXPECT_EQ(start_ndim, -1);
  EXPECT_NEAR(value, 0.0, 1e-14);
  EXPECT_NEAR(PAR[10], 2 * M_PI, 1e-12);
  // The wave-Hopf system's Jacobian holds the wave system's in its leading block.
  ic.NDIM_BASE = 2;
  ic.NDIM = 8;
  dfdu.assign(64, 7.0);
  const double wave[4] = {-1, -2, 1, -1};  // eigenvalues -1 +- i sqrt(2): both stable
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) dfdu[i + 8 * j] = wave[i + 2 * j];
  ae_hopf_function(&ic, &rc, PAR, par_index, &change, wave_hopf_rhs, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, dfdu.data(), nullptr,
                   nullptr, nullptr);
  EXPECT_EQ(ic.N_STABLE, 2);
  EXPECT_NEAR(PAR[10], 2 * M_PI / std::sqrt(2.0), 1e-12);
  EXPECT_EQ(rhs_ndim, -1);
}

TEST_F(SpecialPointsDeathTest, OtherDimensionMismatchesAreStillRefused) {
  // A wave system of odd order cannot be the doubled model: the user functions are never
  // called with it.
  explicit_mass(1);
  EXPECT_EXIT(hopf({0, 1, 0, -1, 0, 0, 0, 0, 1}, 3, wave_rhs), ::testing::ExitedWithCode(1),
              "would call the user functions with dimension 3, but they are set up for "
              "dimension 1");
}

}  // namespace
