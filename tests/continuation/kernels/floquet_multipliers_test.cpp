// Tests of the Floquet multipliers of the circuit pencil and of the Householder routines and the
// matrix copy behind them, with LAPACK dgeev/dggev and explicit matrix products as oracles.
#include "continuation/kernels/floquet_multipliers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "continuation/kernels/svd.h"
#include "continuation/problems/test_support.h"
#include "continuation/unit_files.h"

extern "C" {
void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
            double* wr, double* wi, double* vl, const int* ldvl, double* vr, const int* ldvr,
            double* work, const int* lwork, int* info, std::size_t, std::size_t);
void dggev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
            double* b, const int* ldb, double* alphar, double* alphai, double* beta, double* vl,
            const int* ldvl, double* vr, const int* ldvr, double* work, const int* lwork, int* info,
            std::size_t, std::size_t);
}

namespace {

using cplx = std::complex<double>;
using continuation_test::contents;
using continuation_test::read_file;
using Matrix = std::vector<double>;  // column-major, leading dimension = its row count

const double kPi = 3.14159265358979323846;
const char kInfiniteNote[] =
    " NOTE : Warning from subroutine FLOWKM : Infinite Floquet multiplier represented by "
    "CMPLX( 1.0D+30, 1.0D+30 )\n";
const char kSvdNote[] = "SVDINF";

double& at(Matrix& a, int rows, int i, int j) {  // 1-based
  return a[(i - 1) + static_cast<std::size_t>(j - 1) * rows];
}

Matrix identity(int n) {
  Matrix a(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 1; i <= n; ++i) at(a, n, i, i) = 1.0;
  return a;
}

Matrix multiply(int n, const Matrix& a, const Matrix& b) {
  Matrix c(static_cast<std::size_t>(n) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < n; ++i) c[i + j * n] += a[i + k * n] * b[k + j * n];
  return c;
}

Matrix transpose(int n, const Matrix& a) {
  Matrix t(a.size());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) t[j + i * n] = a[i + j * n];
  return t;
}

Matrix negated(Matrix a) {
  for (double& x : a) x = -x;
  return a;
}

// Random orthogonal matrix: Gram-Schmidt, twice, on normal columns.
Matrix random_orthogonal(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> dist;
  Matrix q(static_cast<std::size_t>(n) * n);
  for (double& x : q) x = dist(gen);
  for (int j = 0; j < n; ++j) {
    for (int pass = 0; pass < 2; ++pass) {
      for (int k = 0; k < j; ++k) {
        double dot = 0.0;
        for (int i = 0; i < n; ++i) dot += q[i + k * n] * q[i + j * n];
        for (int i = 0; i < n; ++i) q[i + j * n] -= dot * q[i + k * n];
      }
    }
    double norm = 0.0;
    for (int i = 0; i < n; ++i) norm += q[i + j * n] * q[i + j * n];
    for (int i = 0; i < n; ++i) q[i + j * n] /= std::sqrt(norm);
  }
  return q;
}

// I + 0.3 * (normal random matrix): invertible with a moderate condition number.
Matrix random_near_identity(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> dist;
  Matrix a = identity(n);
  for (double& x : a) x += 0.3 * dist(gen);
  return a;
}

// Block diagonal matrix with the given real eigenvalues and, for each (r, theta), a block
// r * [cos -sin; sin cos] with eigenvalues r e^(+-i theta).
Matrix block_diagonal(const std::vector<double>& reals,
                      const std::vector<std::pair<double, double>>& pairs, int* order) {
  const int n = static_cast<int>(reals.size() + 2 * pairs.size());
  Matrix d(static_cast<std::size_t>(n) * n, 0.0);
  int k = 1;
  for (double r : reals) {
    at(d, n, k, k) = r;
    ++k;
  }
  for (const auto& p : pairs) {
    const double c = p.first * std::cos(p.second), s = p.first * std::sin(p.second);
    at(d, n, k, k) = c;
    at(d, n, k, k + 1) = -s;
    at(d, n, k + 1, k) = s;
    at(d, n, k + 1, k + 1) = c;
    k += 2;
  }
  *order = n;
  return d;
}

std::vector<cplx> lapack_eigenvalues(int n, Matrix a) {
  std::vector<double> wr(n), wi(n);
  int lwork = -1, info = 0, one = 1;
  double query = 0.0, dummy = 0.0;
  dgeev_("N", "N", &n, a.data(), &n, wr.data(), wi.data(), &dummy, &one, &dummy, &one, &query,
         &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  dgeev_("N", "N", &n, a.data(), &n, wr.data(), wi.data(), &dummy, &one, &dummy, &one, work.data(),
         &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  std::vector<cplx> out;
  for (int j = 0; j < n; ++j) out.emplace_back(wr[j], wi[j]);
  return out;
}

// Finite eigenvalues of a x = mu b x (the caller's pencils have no infinite ones).
std::vector<cplx> lapack_pencil_eigenvalues(int n, Matrix a, Matrix b) {
  std::vector<double> ar(n), ai(n), be(n);
  int lwork = -1, info = 0, one = 1;
  double query = 0.0, dummy = 0.0;
  dggev_("N", "N", &n, a.data(), &n, b.data(), &n, ar.data(), ai.data(), be.data(), &dummy, &one,
         &dummy, &one, &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  dggev_("N", "N", &n, a.data(), &n, b.data(), &n, ar.data(), ai.data(), be.data(), &dummy, &one,
         &dummy, &one, work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  std::vector<cplx> out;
  for (int j = 0; j < n; ++j) {
    EXPECT_NE(be[j], 0.0);
    out.emplace_back(ar[j] / be[j], ai[j] / be[j]);
  }
  return out;
}

// Matches each value to a distinct expected value within tol.
void expect_same_set(const std::vector<cplx>& got, std::vector<cplx> want, double tol,
                     const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t j = 0; j < got.size(); ++j) {
    auto best = std::min_element(want.begin(), want.end(), [&](cplx u, cplx v) {
      return std::abs(got[j] - u) < std::abs(got[j] - v);
    });
    EXPECT_LT(std::abs(got[j] - *best), tol) << what << ": multiplier " << j << " = " << got[j];
    want.erase(best);
  }
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class FlowkmTest : public ::testing::Test {
 protected:
  void SetUp() override { fort9_file = std::tmpfile(); }
  void TearDown() override {
    std::fclose(fort9_file);
    fort9_file = nullptr;
  }

  // flowkm on copies of (c0, c1).
  std::vector<cplx> run(int n, Matrix c0, Matrix c1, int iid = 0) {
    Matrix w(static_cast<std::size_t>(n) * n, 0.0);
    std::vector<cplx> mu(n, cplx(-7.0, -7.0));
    EXPECT_EQ(flowkm(&n, c0.data(), c1.data(), &iid, w.data(), mu.data()), 0);
    for (const cplx& m : mu) EXPECT_TRUE(std::isfinite(m.real()) && std::isfinite(m.imag()));
    return mu;
  }
  std::string fort9() { return contents(fort9_file); }
};

// ---------------------------------------------------------------------------------------------
// Monodromy matrices: C0 = M, C1 = -I.

struct MonodromyCase {
  const char* name;
  std::vector<double> reals;  // the first is the trivial multiplier 1
  std::vector<std::pair<double, double>> pairs;
};

TEST_F(FlowkmTest, MonodromyMatrixGivesTrivialMultiplierFirstAndTheEigenvaluesOfM) {
  const MonodromyCase cases[] = {
      {"real spectrum", {1.0, 0.5, -2.0, 0.1}, {}},
      {"complex pair", {1.0}, {{0.8, 0.7}}},
      {"pair and reals", {1.0, -0.3, 3.0}, {{1.2, 2.5}, {0.05, 0.1}}},
  };
  unsigned seed = 1;
  for (const MonodromyCase& c : cases) {
    int n = 0;
    const Matrix d = block_diagonal(c.reals, c.pairs, &n);
    const Matrix q = random_orthogonal(n, seed++);
    const Matrix m = multiply(n, multiply(n, q, d), transpose(n, q));
    const std::vector<cplx> mu = run(n, m, negated(identity(n)));
    EXPECT_NEAR(mu[0].real(), 1.0, 1e-12) << c.name;
    EXPECT_EQ(mu[0].imag(), 0.0) << c.name;
    // The others against LAPACK's eigenvalues of M with the one nearest 1 taken out.
    std::vector<cplx> want = lapack_eigenvalues(n, m);
    want.erase(std::min_element(want.begin(), want.end(), [](cplx u, cplx v) {
      return std::abs(u - 1.0) < std::abs(v - 1.0);
    }));
    expect_same_set(std::vector<cplx>(mu.begin() + 1, mu.end()), want, 1e-12, c.name);
  }
  EXPECT_EQ(fort9(), "");
}

TEST_F(FlowkmTest, TrivialMultiplierIsExactlyOneWhenTheFlowDirectionIsAUnitVector) {
  // M = diag(1, 0.5, 3) and a permutation of it: the deflation works in exact arithmetic.
  Matrix m(9, 0.0);
  at(m, 3, 1, 1) = 1.0, at(m, 3, 2, 2) = 0.5, at(m, 3, 3, 3) = 3.0;
  std::vector<cplx> mu = run(3, m, negated(identity(3)));
  EXPECT_EQ(mu[0], cplx(1.0, 0.0));
  expect_same_set({mu[1], mu[2]}, {0.5, 3.0}, 1e-14, "diagonal");
  Matrix p(9, 0.0);
  at(p, 3, 1, 1) = 3.0, at(p, 3, 2, 2) = 1.0, at(p, 3, 3, 3) = 0.5;
  mu = run(3, p, negated(identity(3)));
  EXPECT_EQ(mu[0], cplx(1.0, 0.0));
}

// General pencils C0 = P D R, C1 = -P R (P, R invertible): the multipliers are the eigenvalues
// of D, known in closed form for the linear periodic systems named below.
TEST_F(FlowkmTest, GeneralPencilsGiveTheMultipliersOfTheirLinearPeriodicSystems) {
  const double a = -0.2;
  const MonodromyCase cases[] = {
      // Hopf normal form x' = x - y - x r^2, y' = x + y - y r^2 on its orbit r = 1.
      {"Hopf orbit", {1.0, std::exp(-4.0 * kPi)}, {}},
      // The orbit with a pair that flips once per period (period doubling).
      {"flip pair",
       {1.0, std::exp(-4.0 * kPi), -std::exp(2.0 * kPi * a), -std::exp(-2.0 * kPi)},
       {}},
      // The orbit with a pair rotating by omega = 0.2 turns per period (torus).
      {"rotating pair", {1.0, std::exp(-4.0 * kPi)}, {{std::exp(2.0 * kPi * a), 2.0 * kPi * 0.2}}},
      {"larger", {1.0, 0.9, -0.4, 1.7, 0.01}, {{0.6, 1.0}, {1.1, 0.3}}},
  };
  unsigned seed = 11;
  for (const MonodromyCase& c : cases) {
    int n = 0;
    const Matrix d = block_diagonal(c.reals, c.pairs, &n);
    const Matrix p = random_near_identity(n, seed++);
    const Matrix r = random_near_identity(n, seed++);
    const Matrix c0 = multiply(n, multiply(n, p, d), r);
    const Matrix c1 = negated(multiply(n, p, r));
    const std::vector<cplx> mu = run(n, c0, c1);
    EXPECT_NEAR(mu[0].real(), 1.0, 1e-12) << c.name;
    EXPECT_EQ(mu[0].imag(), 0.0) << c.name;
    std::vector<cplx> exact;
    for (double x : c.reals) exact.emplace_back(x);
    for (const auto& pr : c.pairs) {
      exact.push_back(std::polar(pr.first, pr.second));
      exact.push_back(std::polar(pr.first, -pr.second));
    }
    expect_same_set(mu, exact, 1e-11, std::string(c.name) + " (closed form)");
    expect_same_set(mu, lapack_pencil_eigenvalues(n, c0, negated(c1)), 1e-11,
                    std::string(c.name) + " (dggev)");
  }
  EXPECT_EQ(fort9(), "");
}

TEST_F(FlowkmTest, ZeroBetaGivesTheInfiniteRepresentationAndOneNote) {
  // C0 = I, C1 = -diag(1, 1, 0): multipliers 1, 1 and infinity.
  Matrix c1(9, 0.0);
  at(c1, 3, 1, 1) = -1.0, at(c1, 3, 2, 2) = -1.0;
  const std::vector<cplx> mu = run(3, identity(3), c1);
  EXPECT_NEAR(mu[0].real(), 1.0, 1e-14);
  EXPECT_EQ(std::count(mu.begin(), mu.end(), cplx(1.0e30, 1.0e30)), 1);
  expect_same_set(mu, {1.0, 1.0, cplx(1.0e30, 1.0e30)}, 1e-14, "infinite");
  EXPECT_EQ(fort9(), kInfiniteNote);
}

// Last columns of the transformed C0 or C1 that vanish: the other one alone defines the
// reflection, no division by a zero norm, and a zero C1(1, n) is the infinite representation.
TEST_F(FlowkmTest, VanishingLastColumnsAreHandledWithoutNonNumbers) {
  struct Case {
    const char* name;
    double c0_11, c0_22, c1_11, c1_22;  // C1 as passed (before its negation)
    cplx trivial, other;
    bool note;
  };
  const double kInf = 1.0e30;
  const Case cases[] = {
      {"C0 column zero", 0.0, 2.0, -0.1, -1.0, cplx(0.0, 0.0), cplx(2.0, 0.0), false},
      {"C1 column zero", 0.1, 1.0, 0.0, -2.0, cplx(kInf, kInf), cplx(0.5, 0.0), true},
      {"both zero", 0.0, 1.0, 0.0, -2.0, cplx(kInf, kInf), cplx(0.5, 0.0), true},
  };
  for (const Case& c : cases) {
    std::fclose(fort9_file);
    fort9_file = std::tmpfile();
    const std::vector<cplx> mu = run(2, {c.c0_11, 0.0, 0.0, c.c0_22}, {c.c1_11, 0.0, 0.0, c.c1_22});
    EXPECT_EQ(mu[0], c.trivial) << c.name;
    EXPECT_NEAR(std::abs(mu[1] - c.other), 0.0, 1e-15) << c.name;
    EXPECT_EQ(fort9(), c.note ? kInfiniteNote : "") << c.name;
  }
}

TEST_F(FlowkmTest, OrderOneNeedsNoQzAndDividesTheTwoEntries) {
  std::vector<cplx> mu = run(1, {2.5}, {-1.0});
  EXPECT_DOUBLE_EQ(mu[0].real(), 2.5);
  EXPECT_EQ(mu[0].imag(), 0.0);
  EXPECT_EQ(fort9(), "");
  mu = run(1, {-0.75}, {0.0});
  EXPECT_EQ(mu[0], cplx(1.0e30, 1.0e30));
  EXPECT_EQ(fort9(), kInfiniteNote);
}

// Each printed row of a matrix: n numbers of the form " %23.16f".
Matrix parse_rows(std::istringstream& in, int n, const std::string& header, std::string* line) {
  EXPECT_TRUE(std::getline(in, *line));
  EXPECT_EQ(*line + "\n", header);
  Matrix a(static_cast<std::size_t>(n) * n);
  for (int i = 1; i <= n; ++i) {
    EXPECT_TRUE(std::getline(in, *line));
    EXPECT_EQ(line->size(), static_cast<std::size_t>(24 * n));
    for (int j = 1; j <= n; ++j) {
      const std::string field = line->substr(24 * (j - 1), 24);
      EXPECT_EQ(field[0], ' ');
      EXPECT_EQ(field.find('.'), 24u - 17u) << field;
      at(a, n, i, j) = std::stod(field);
    }
  }
  return a;
}

TEST_F(FlowkmTest, TraceAboveFourPrintsBothPencilsAndNothingAtFour) {
  // C1 = -B with B = [2 1 0; 0 1 1; 1 0 1] and C0 = B diag(1, 0.5, -0.25).
  const Matrix c1 = {-2.0, 0.0, -1.0, -1.0, -1.0, 0.0, 0.0, -1.0, -1.0};
  const Matrix c0 = {2.0, 0.0, 1.0, 0.5, 0.5, 0.0, 0.0, -0.25, -0.25};
  std::vector<cplx> mu = run(3, c0, c1, 4);
  EXPECT_EQ(fort9(), "");
  mu = run(3, c0, c1, 5);
  EXPECT_NEAR(mu[0].real(), 1.0, 1e-14);
  expect_same_set(mu, {1.0, 0.5, -0.25}, 1e-14, "printed pencil");

  const std::string text = fort9();
  const std::string undeflated =
      " Undeflated circuit pencil (C0, C1) \n"
      "   C0 : \n"
      "      2.0000000000000000      0.5000000000000000      0.0000000000000000\n"
      "      0.0000000000000000      0.5000000000000000     -0.2500000000000000\n"
      "      1.0000000000000000      0.0000000000000000     -0.2500000000000000\n"
      "   C1 : \n"  // the negated C1: its zeros print as -0
      "      2.0000000000000000      1.0000000000000000     -0.0000000000000000\n"
      "     -0.0000000000000000      1.0000000000000000      1.0000000000000000\n"
      "      1.0000000000000000     -0.0000000000000000      1.0000000000000000\n";
  ASSERT_EQ(text.substr(0, undeflated.size()), undeflated);

  // The deflated pencil: the last column is a multiple of e1, its largest first entry is 1, and
  // the printed pencil has the multipliers as its eigenvalues.
  std::istringstream in(text.substr(undeflated.size()));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, " Deflated cicuit pencil (H2^T)*(C0, C1)*(H1) ");
  Matrix d0 = parse_rows(in, 3, "   (H2^T)*C0*(H1) : \n", &line);
  Matrix d1 = parse_rows(in, 3, "   (H2^T)*C1*(H1) : \n", &line);
  EXPECT_FALSE(std::getline(in, line)) << line;
  for (int i = 2; i <= 3; ++i) {
    EXPECT_NEAR(at(d0, 3, i, 3), 0.0, 1e-15);
    EXPECT_NEAR(at(d1, 3, i, 3), 0.0, 1e-15);
  }
  EXPECT_DOUBLE_EQ(std::max(std::fabs(at(d0, 3, 1, 3)), std::fabs(at(d1, 3, 1, 3))), 1.0);
  expect_same_set(mu, lapack_pencil_eigenvalues(3, d0, d1), 1e-14, "deflated pencil as printed");
}

// W = C0 - (-C1) = X below is a symmetric matrix on which the decomposition misses tolerance
// 1e-16 (its entries are multiples of 1/8, so C0 = X + I gives W = X exactly). Symmetry makes
// the deflation exact: the trivial multiplier is the eigenvalue of C0 nearest 1.
TEST_F(FlowkmTest, DecompositionThatMissesTheTightToleranceIsRepeatedWithoutANote) {
  const Matrix x = {9.0 / 8, 10.0 / 8, -9.0 / 8, 10.0 / 8, -7.0 / 8,
                    7.0 / 8, -9.0 / 8, 7.0 / 8,  15.0 / 8};
  {
    int n = 3, ld = 3, job = 1, info = 0, ldu = 1;
    double tol = 1e-16, u = 0.0;
    Matrix w = x, s(4), e(3), v(9), work(3);
    svd(w.data(), &ld, &n, &n, s.data(), e.data(), &u, &ldu, v.data(), &ld, work.data(), &job,
        &info, &tol);
    ASSERT_GT(info, 0) << "the stored matrix no longer shows the first decomposition failing";
  }
  Matrix c0 = x;
  for (int i = 1; i <= 3; ++i) at(c0, 3, i, i) += 1.0;
  const std::vector<cplx> mu = run(3, c0, negated(identity(3)));
  std::vector<cplx> want = lapack_eigenvalues(3, c0);
  const auto nearest = std::min_element(want.begin(), want.end(), [](cplx u, cplx v) {
    return std::abs(u - 1.0) < std::abs(v - 1.0);
  });
  EXPECT_NEAR(std::abs(mu[0] - *nearest), 0.0, 1e-13);
  expect_same_set(mu, want, 1e-13, "retried decomposition");
  EXPECT_EQ(count(fort9(), kSvdNote), 0u) << fort9();
}

// ---------------------------------------------------------------------------------------------
// Householder reflections.

TEST(Dhhpr, ReflectsThreeFourOntoMinusFive) {
  const double x[] = {3.0, 4.0};
  double v[] = {-1.0, -1.0}, beta = -1.0;
  const int k = 1, j = 2, n = 2, inc = 1;
  EXPECT_EQ(dhhpr(&k, &j, &n, x, &inc, &beta, v), 0);
  EXPECT_DOUBLE_EQ(v[0], 2.0);
  EXPECT_DOUBLE_EQ(v[1], 1.0);
  EXPECT_DOUBLE_EQ(beta, 0.4);
  double hx[] = {3.0, 4.0};
  const int q = 1, job = 1, lda = 2;
  dhhap(&k, &j, &n, &q, &beta, v, &job, hx, &lda);
  EXPECT_NEAR(hx[0], -5.0, 1e-15);
  EXPECT_NEAR(hx[1], 0.0, 1e-15);
}

TEST(Dhhpr, UsesEntriesKToJWithTheStrideAndLeavesTheRestOfV) {
  // Entries 2..3 read with stride 2 are x[1] = 3 and x[3] = 4.
  const double x[] = {100.0, 3.0, 100.0, 4.0, 100.0};
  double v[] = {7.0, -1.0, -1.0, 7.0}, beta = -1.0;
  const int k = 2, j = 3, n = 4, inc = 2;
  dhhpr(&k, &j, &n, x, &inc, &beta, v);
  EXPECT_EQ(v[0], 7.0);
  EXPECT_DOUBLE_EQ(v[1], 2.0);
  EXPECT_DOUBLE_EQ(v[2], 1.0);
  EXPECT_EQ(v[3], 7.0);
  EXPECT_DOUBLE_EQ(beta, 0.4);
}

TEST(Dhhpr, ZeroLeadingEntryTakesThePositiveSignAndZeroVectorGivesTheIdentity) {
  const int k = 1, j = 2, n = 2, inc = 1;
  for (double lead : {0.0, -0.0}) {
    const double x[] = {lead, -2.0};
    double v[2], beta = -1.0;
    dhhpr(&k, &j, &n, x, &inc, &beta, v);
    EXPECT_EQ(v[0], 1.0);  // 0 + sigma with the scaled entries (0, -1)
    EXPECT_EQ(v[1], -1.0);
    EXPECT_EQ(beta, 1.0);
  }
  const double zero[] = {0.0, 0.0};
  double v[] = {5.0, 5.0}, beta = -1.0;
  dhhpr(&k, &j, &n, zero, &inc, &beta, v);
  EXPECT_EQ(beta, 0.0);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[1], 0.0);
}

// H = I - beta v v^T acting on indices k..j of an order-`order` space, as a dense matrix.
Matrix explicit_reflection(int order, int k, int j, double beta, const std::vector<double>& v) {
  Matrix h = identity(order);
  for (int c = k; c <= j; ++c)
    for (int r = k; r <= j; ++r) at(h, order, r, c) -= beta * v[r - 1] * v[c - 1];
  return h;
}

TEST(Dhhap, MatchesTheExplicitProductsAndKeepsThePadding) {
  std::mt19937 gen(5);
  std::normal_distribution<double> dist;
  const double kPad = 777.0;
  struct Case {
    int job, n, q, k, j;
  };
  const Case cases[] = {{1, 5, 4, 2, 4}, {1, 4, 3, 1, 4}, {2, 5, 6, 2, 5}, {2, 3, 4, 1, 4}};
  for (const Case& c : cases) {
    const int lda = c.n + 2;
    const int order = c.job == 1 ? c.n : c.q;
    std::vector<double> x(order), v(order, kPad);
    for (double& e : x) e = dist(gen);
    double beta = 0.0;
    const int inc = 1;
    dhhpr(&c.k, &c.j, &order, x.data(), &inc, &beta, v.data());
    Matrix a(static_cast<std::size_t>(lda) * c.q, kPad);
    Matrix dense(static_cast<std::size_t>(c.n) * c.q);  // the same matrix, leading dimension n
    for (int col = 0; col < c.q; ++col)
      for (int row = 0; row < c.n; ++row) a[row + col * lda] = dense[row + col * c.n] = dist(gen);
    dhhap(&c.k, &c.j, &c.n, &c.q, &beta, v.data(), &c.job, a.data(), &lda);
    const Matrix h = explicit_reflection(order, c.k, c.j, beta, v);
    for (int col = 0; col < c.q; ++col) {
      for (int row = 0; row < c.n; ++row) {
        double want = 0.0;
        if (c.job == 1) {
          for (int t = 0; t < c.n; ++t) want += h[row + t * c.n] * dense[t + col * c.n];
        } else {
          for (int t = 0; t < c.q; ++t) want += dense[row + t * c.n] * h[t + col * c.q];
        }
        EXPECT_NEAR(a[row + col * lda], want, 1e-13)
            << "job " << c.job << " (" << row << ", " << col << ")";
      }
      for (int row = c.n; row < lda; ++row) EXPECT_EQ(a[row + col * lda], kPad);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Matrix copy.

TEST(CopyMatrix, CopiesAndTransposesEveryShapeAroundTheGroupsOfSeven) {
  for (int m : {1, 6, 7, 8, 13, 14, 15, 22}) {
    for (int n : {1, 3}) {
      for (int transpose : {0, 1}) {
        const int lda = m + 2;
        const int rows_b = transpose ? n : m, cols_b = transpose ? m : n;
        const int ldb = rows_b + 3;
        Matrix a(static_cast<std::size_t>(lda) * n);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>(i) + 0.5;
        Matrix b(static_cast<std::size_t>(ldb) * cols_b, -1.0);
        EXPECT_EQ(copy_matrix(&m, &n, a.data(), &lda, b.data(), &ldb, &transpose), 0);
        for (int col = 0; col < cols_b; ++col) {
          for (int row = 0; row < ldb; ++row) {
            const double got = b[row + static_cast<std::size_t>(col) * ldb];
            if (row >= rows_b) {
              EXPECT_EQ(got, -1.0);
            } else {
              const int ai = transpose ? col : row, aj = transpose ? row : col;
              EXPECT_EQ(got, a[ai + static_cast<std::size_t>(aj) * lda])
                  << "m " << m << " n " << n << " transpose " << transpose;
            }
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Argument checks end the process with exit code 1 and their message on fort.9.

struct DomainCase {
  const char* routine;  // "dhhpr" or "dhhap"
  int k, j, n, incx_or_q, job;
  const char* message;
};

void run_domain_case(const DomainCase& c, const char* path) {
  fort9_file = std::fopen(path, "w");
  double x[8] = {1, 2, 3, 4, 5, 6, 7, 8}, v[8] = {}, a[64] = {}, beta = 0.5;
  const int lda = 8;
  if (std::string(c.routine) == "dhhpr") {
    dhhpr(&c.k, &c.j, &c.n, x, &c.incx_or_q, &beta, v);
  } else {
    dhhap(&c.k, &c.j, &c.n, &c.incx_or_q, &beta, v, &c.job, a, &lda);
  }
}

TEST(HouseholderDeathTest, BadArgumentsEndTheProcessWithTheirMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const DomainCase cases[] = {
      {"dhhpr", 0, 2, 3, 1, 0, "Domain error for K in DHHPR\n"},
      {"dhhpr", 3, 2, 3, 1, 0, "Domain error for K in DHHPR\n"},
      {"dhhpr", 1, 4, 3, 1, 0, "Domain error for J in DHHPR\n"},
      {"dhhpr", 1, 2, 3, 0, 0, "Domain error for INCX in DHHPR\n"},
      {"dhhpr", 1, 2, 3, -1, 0, "Domain error for INCX in DHHPR\n"},
      {"dhhap", 1, 2, 3, 3, 0, "Domain error for JOB in DHHAP\n"},
      {"dhhap", 1, 2, 3, 3, 3, "Domain error for JOB in DHHAP\n"},
      {"dhhap", 0, 2, 3, 3, 1, "Domain error for K in DHHAP\n"},
      {"dhhap", 2, 1, 3, 3, 2, "Domain error for K in DHHAP\n"},
      {"dhhap", 1, 4, 3, 5, 1, "Domain error for J in DHHAP\n"},  // job 1: n < j
      {"dhhap", 1, 4, 5, 3, 2, "Domain error for J in DHHAP\n"},  // job 2: q < j
  };
  const char* path = "householder_fort9.txt";
  for (const DomainCase& c : cases) {
    std::remove(path);
    EXPECT_EXIT(run_domain_case(c, path), ::testing::ExitedWithCode(1), "") << c.message;
    EXPECT_EQ(read_file(path), c.message);
  }
}

}  // namespace
