// Tests of the singular value decomposition: values against LAPACK's dgesvd, vectors through
// residuals and orthogonality, the job and tolerance conventions, and the small helpers.
#include "continuation/kernels/svd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <vector>

extern "C" {
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, std::size_t, std::size_t);
void dlas2_(const double* f, const double* g, const double* h, double* ssmin, double* ssmax);
}

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kSentinel = 12345.0;

// An n x p matrix stored column-major with leading dimension ld >= n.
struct Matrix {
  int n = 0, p = 0, ld = 0;
  std::vector<double> a;
  Matrix(int rows, int cols, int lead) : n(rows), p(cols), ld(lead), a(std::size_t(lead) * cols, kSentinel) {}
  double& operator()(int i, int j) { return a[std::size_t(i) + std::size_t(j) * ld]; }
  double operator()(int i, int j) const { return a[std::size_t(i) + std::size_t(j) * ld]; }
};

Matrix random_matrix(int n, int p, int ld, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  Matrix m(n, p, ld);
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < n; ++i) m(i, j) = d(gen);
  return m;
}

double frobenius(const Matrix& m) {
  double s = 0.0;
  for (int j = 0; j < m.p; ++j)
    for (int i = 0; i < m.n; ++i) s += m(i, j) * m(i, j);
  return std::sqrt(s);
}

struct SvdResult {
  std::vector<double> s, e, u, v;
  int info = -1;
  int ucols = 0;
};

// Runs svd on a copy of x with the given job and tolerance; u and v get leading dimensions
// n + 1 and p + 1 so that writes outside the requested block would show.
SvdResult run_svd(const Matrix& x, int job, double tol, int iteration_factor = 30,
                  int direction = 0) {
  Matrix work_x = x;
  const int n = x.n, p = x.p, ldu = n + 1, ldv = p + 1;
  SvdResult r;
  r.ucols = (job % 100) / 10 == 1 ? n : std::min(n, p);
  r.s.assign(std::size_t(std::min(n + 1, p)) + 1, kSentinel);
  r.e.assign(std::size_t(p) + 1, kSentinel);
  r.u.assign(std::size_t(ldu) * std::max(n, 1), kSentinel);
  r.v.assign(std::size_t(ldv) * std::max(p, 1), kSentinel);
  std::vector<double> work(std::size_t(n) + 1, 0.0);
  bidiagonal_svd(work_x.a.data(), &x.ld, &n, &p, r.s.data(), r.e.data(), r.u.data(), &ldu,
                 r.v.data(), &ldv, work.data(), &job, &r.info, &tol, &iteration_factor,
                 &direction);
  return r;
}

std::vector<double> lapack_values(const Matrix& x) {
  Matrix a = x;
  const int n = x.n, p = x.p, one = 1;
  std::vector<double> s(std::size_t(std::min(n, p)));
  double dummy = 0.0, query = 0.0;
  int lwork = -1, info = 0;
  dgesvd_("N", "N", &n, &p, a.a.data(), &a.ld, s.data(), &dummy, &one, &dummy, &one, &query,
          &lwork, &info, 1, 1);
  lwork = int(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgesvd_("N", "N", &n, &p, a.a.data(), &a.ld, s.data(), &dummy, &one, &dummy, &one,
          work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  return s;
}

// Largest |(Q^T Q - I)(i, j)| over the first k columns of an n-row array with leading dim ld.
double orthogonality_error(const std::vector<double>& q, int rows, int k, int ld) {
  double err = 0.0;
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) {
      double d = 0.0;
      for (int i = 0; i < rows; ++i) d += q[i + std::size_t(a) * ld] * q[i + std::size_t(b) * ld];
      err = std::max(err, std::fabs(d - (a == b ? 1.0 : 0.0)));
    }
  return err;
}

// Checks the full decomposition of job 11: values against LAPACK, X V = U S, U^T X = S V^T,
// orthogonality, e zero and the values sorted.
void check_full(const Matrix& x, const SvdResult& r, double value_tol) {
  const int n = x.n, p = x.p, k = std::min(n, p), ldu = n + 1, ldv = p + 1;
  ASSERT_EQ(r.info, 0);
  const double norm = std::max(frobenius(x), 1e-300);
  const std::vector<double> ref = lapack_values(x);
  for (int i = 0; i < k; ++i) {
    EXPECT_NEAR(r.s[i], ref[i], value_tol * norm) << "value " << i;
    if (i > 0) {
      EXPECT_GE(r.s[i - 1], r.s[i]);
    }
    EXPECT_GE(r.s[i], 0.0);
  }
  for (int i = 0; i < p; ++i) EXPECT_EQ(r.e[i], 0.0) << i;
  const double tol = 50.0 * kEps * std::max(n, p);
  EXPECT_LE(orthogonality_error(r.u, n, r.ucols, ldu), tol);
  EXPECT_LE(orthogonality_error(r.v, p, p, ldv), tol);
  // Column j of X V equals s_j times column j of U (and is zero beyond the values).
  for (int j = 0; j < p; ++j) {
    for (int i = 0; i < n; ++i) {
      double xv = 0.0;
      for (int l = 0; l < p; ++l) xv += x(i, l) * r.v[l + std::size_t(j) * ldv];
      const double us = j < k ? r.s[j] * r.u[i + std::size_t(j) * ldu] : 0.0;
      EXPECT_NEAR(xv, us, tol * norm) << i << ',' << j;
    }
  }
  // Nothing written outside the requested blocks.
  for (int j = 0; j < r.ucols; ++j) EXPECT_EQ(r.u[n + std::size_t(j) * ldu], kSentinel);
  for (int j = 0; j < p; ++j) EXPECT_EQ(r.v[p + std::size_t(j) * ldv], kSentinel);
}

struct Shape {
  int n, p, extra_ld;
};

class SvdShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(SvdShapes, RandomMatricesAgainstLapack) {
  const Shape sh = GetParam();
  std::mt19937_64 gen(1000 + sh.n * 31 + sh.p);
  for (int trial = 0; trial < 3; ++trial) {
    const Matrix x = random_matrix(sh.n, sh.p, sh.n + sh.extra_ld, gen);
    for (int job : {11, 21}) {
      SCOPED_TRACE("job " + std::to_string(job));
      check_full(x, run_svd(x, job, 1e-16), 20 * kEps);
    }
    // Both chase directions on every block give the same decomposition.
    for (int direction : {1, 2}) {
      SCOPED_TRACE("direction " + std::to_string(direction));
      check_full(x, run_svd(x, 11, 1e-16, 30, direction), 20 * kEps);
    }
    SCOPED_TRACE("absolute threshold");
    check_full(x, run_svd(x, 11, -1e-15), 20 * kEps);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SvdShapes,
                         ::testing::Values(Shape{1, 1, 0}, Shape{2, 2, 0}, Shape{1, 4, 2},
                                           Shape{4, 1, 0}, Shape{3, 3, 1}, Shape{6, 6, 0},
                                           Shape{9, 4, 3}, Shape{4, 9, 0}, Shape{5, 6, 0},
                                           Shape{6, 5, 2}, Shape{25, 25, 0}, Shape{30, 12, 1},
                                           Shape{12, 30, 0}),
                         [](const ::testing::TestParamInfo<Shape>& i) {
                           return std::to_string(i.param.n) + "x" + std::to_string(i.param.p) +
                                  "_ld" + std::to_string(i.param.n + i.param.extra_ld);
                         });

// Rows and columns scaled over many orders of magnitude, and matrices of lower rank.
TEST(Svd, GradedAndRankDeficientMatrices) {
  std::mt19937_64 gen(5);
  for (int n : {5, 12, 20}) {
    Matrix x = random_matrix(n, n, n, gen);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) x(i, j) *= std::pow(10.0, -0.7 * (i + j));
    SCOPED_TRACE("graded " + std::to_string(n));
    check_full(x, run_svd(x, 11, 1e-16), 20 * kEps);
  }
  for (int rank : {0, 1, 3}) {
    for (const Shape sh : {Shape{8, 8, 0}, Shape{10, 6, 0}, Shape{6, 10, 0}}) {
      const Matrix a = random_matrix(sh.n, std::max(rank, 1), sh.n, gen);
      const Matrix b = random_matrix(std::max(rank, 1), sh.p, std::max(rank, 1), gen);
      Matrix x(sh.n, sh.p, sh.n);
      for (int j = 0; j < sh.p; ++j)
        for (int i = 0; i < sh.n; ++i) {
          double t = 0.0;
          for (int l = 0; l < rank; ++l) t += a(i, l) * b(l, j);
          x(i, j) = t;
        }
      SCOPED_TRACE("rank " + std::to_string(rank) + " " + std::to_string(sh.n) + "x" +
                   std::to_string(sh.p));
      for (double tol : {1e-16, -1e-15}) {
        const SvdResult r = run_svd(x, 11, tol);
        check_full(x, r, 20 * kEps);
        for (int i = rank; i < std::min(sh.n, sh.p); ++i) EXPECT_LE(r.s[i], 50 * kEps * frobenius(x));
      }
    }
  }
}

// Upper bidiagonal input is reduced without rounding, so the iteration alone decides the
// accuracy: every value, however small, to high relative accuracy.
TEST(Svd, GradedBidiagonalValuesToHighRelativeAccuracy) {
  const int n = 12;
  Matrix x(n, n, n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) x(i, j) = 0.0;
  for (int i = 0; i < n; ++i) {
    x(i, i) = std::pow(10.0, -2.5 * i) * (1.0 + 0.1 * i);
    if (i + 1 < n) x(i, i + 1) = std::pow(10.0, -2.5 * i - 1.0) * (0.5 + 0.05 * i);
  }
  const std::vector<double> ref = lapack_values(x);
  for (int direction : {0, 1, 2}) {
    const SvdResult r = run_svd(x, 11, 1e-16, 30, direction);
    ASSERT_EQ(r.info, 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(r.s[i] / ref[i], 1.0, 1e-13) << i;
  }
}

TEST(Svd, DiagonalMatrixGivesAbsoluteValuesAndSignedPermutation) {
  const double diag[] = {0.5, -3.0, 2.0, 0.0, -1.0};
  const int n = 5;
  Matrix x(n, n, n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) x(i, j) = i == j ? diag[i] : 0.0;
  const SvdResult r = run_svd(x, 11, 1e-16);
  ASSERT_EQ(r.info, 0);
  const double expect[] = {3.0, 2.0, 1.0, 0.5, 0.0};
  const int from[] = {1, 2, 4, 0, 3};
  for (int j = 0; j < n; ++j) {
    EXPECT_EQ(r.s[j], expect[j]);
    for (int i = 0; i < n; ++i) {
      const double vij = r.v[i + std::size_t(j) * (n + 1)];
      EXPECT_EQ(std::fabs(vij), i == from[j] ? 1.0 : 0.0) << i << ',' << j;
    }
  }
}

// job digits: tens for U (0 none, 1 all n, >= 2 the first min(n, p)), units for V, higher
// digits ignored.  Arrays that are not asked for are never touched.
TEST(Svd, JobConventions) {
  std::mt19937_64 gen(9);
  const Matrix tall = random_matrix(7, 4, 7, gen);
  const Matrix wide = random_matrix(4, 7, 4, gen);
  const std::vector<double> ref_tall = lapack_values(tall);
  for (int job : {0, 1, 10, 11, 20, 21, 31, 101, 211}) {
    SCOPED_TRACE("job " + std::to_string(job));
    for (const Matrix* x : {&tall, &wide}) {
      const SvdResult r = run_svd(*x, job, 1e-16);
      ASSERT_EQ(r.info, 0);
      const bool wantu = (job % 100) / 10 != 0, wantv = job % 10 != 0;
      const bool all_u_untouched = std::all_of(r.u.begin(), r.u.end(), [](double d) { return d == kSentinel; });
      const bool all_v_untouched = std::all_of(r.v.begin(), r.v.end(), [](double d) { return d == kSentinel; });
      EXPECT_EQ(all_u_untouched, !wantu);
      EXPECT_EQ(all_v_untouched, !wantv);
      if (wantu && wantv) check_full(*x, r, 20 * kEps);
      if (wantu) {
        // Columns beyond the requested number stay untouched.
        const int ldu = x->n + 1;
        for (int j = r.ucols; j < x->n; ++j)
          EXPECT_EQ(r.u[std::size_t(j) * ldu], kSentinel) << "column " << j;
        EXPECT_LE(orthogonality_error(r.u, x->n, r.ucols, ldu), 100 * kEps);
      }
      if (x == &tall) {
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.s[i], ref_tall[i], 20 * kEps * frobenius(tall));
      }
    }
  }
}

// The Floquet code's call: right vectors only, with no array behind u and ldu.
TEST(Svd, RightVectorsOnlyNeedNoLeftArrays) {
  std::mt19937_64 gen(13);
  const int n = 6, job = 1;
  Matrix x = random_matrix(n, n, n, gen);
  const Matrix x0 = x;
  std::vector<double> s(n + 1), e(n), v(std::size_t(n) * n), work(n);
  int info = -1;
  const double tol = 1e-16;
  svd(x.a.data(), &n, &n, &n, s.data(), e.data(), nullptr, nullptr, v.data(), &n, work.data(),
      &job, &info, &tol);
  ASSERT_EQ(info, 0);
  const std::vector<double> ref = lapack_values(x0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(s[i], ref[i], 20 * kEps * frobenius(x0));
  EXPECT_LE(orthogonality_error(v, n, n, n), 50 * kEps * n);
}

TEST(Svd, EmptyOneByOneAndZeroMatrices) {
  // Order 0: returns at once, reads and writes nothing.
  for (const Shape sh : {Shape{0, 0, 1}, Shape{0, 3, 1}, Shape{3, 0, 3}}) {
    double sentinel = kSentinel;
    int info = -1;
    const int job = 11, ld = std::max(sh.n, 1);
    const double tol = 1e-16;
    svd(&sentinel, &ld, &sh.n, &sh.p, &sentinel, &sentinel, &sentinel, &ld, &sentinel, &ld,
        &sentinel, &job, &info, &tol);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(sentinel, kSentinel);
  }
  // Order 1: the modulus, U = 1 and V the sign.
  for (double value : {-2.5, 0.0, 4.0}) {
    Matrix x(1, 1, 1);
    x(0, 0) = value;
    const SvdResult r = run_svd(x, 11, 1e-16);
    EXPECT_EQ(r.info, 0);
    EXPECT_EQ(r.s[0], std::fabs(value));
    EXPECT_EQ(r.e[0], 0.0);
    EXPECT_EQ(r.u[0], 1.0);
    EXPECT_EQ(r.v[0], value < 0.0 ? -1.0 : 1.0);
  }
  // A zero matrix: zero values, orthogonal vectors, nothing infinite or NaN.
  for (const Shape sh : {Shape{5, 5, 0}, Shape{6, 3, 0}, Shape{3, 6, 0}}) {
    Matrix x(sh.n, sh.p, sh.n);
    std::fill(x.a.begin(), x.a.end(), 0.0);
    for (double tol : {1e-16, -1e-15, 0.0}) {
      const SvdResult r = run_svd(x, 11, tol);
      EXPECT_EQ(r.info, 0);
      for (int i = 0; i < std::min(sh.n, sh.p); ++i) EXPECT_EQ(r.s[i], 0.0);
      EXPECT_LE(orthogonality_error(r.u, sh.n, sh.n, sh.n + 1), 0.0);
      EXPECT_LE(orthogonality_error(r.v, sh.p, sh.p, sh.p + 1), 0.0);
    }
  }
}

// Exact zeros inside the bidiagonal matrix, at its top, middle and bottom, with a relative and
// an absolute threshold.
TEST(Svd, ZeroDiagonalEntriesDeflateWithoutNaN) {
  const int n = 6;
  for (int zero_at = 0; zero_at < n; ++zero_at) {
    Matrix x(n, n, n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) x(i, j) = 0.0;
    for (int i = 0; i < n; ++i) {
      x(i, i) = i == zero_at ? 0.0 : 1.0 + 0.3 * i;
      if (i + 1 < n) x(i, i + 1) = 0.7 - 0.1 * i;
    }
    for (double tol : {1e-16, -1e-15}) {
      SCOPED_TRACE("zero at " + std::to_string(zero_at) + " tol " + std::to_string(tol));
      const SvdResult r = run_svd(x, 11, tol);
      check_full(x, r, 20 * kEps);
      EXPECT_LE(r.s[n - 1], 10 * kEps);
    }
  }
}

// With no budget at all, any QR sweep fails: a larger matrix reports the bottom of its
// unfinished block, while a 2x2 matrix, finished by the 2x2 decomposition, still succeeds.
TEST(Svd, ExhaustedBudgetReportsPosition) {
  std::mt19937_64 gen(3);
  const Matrix x = random_matrix(8, 8, 8, gen);
  const SvdResult r = run_svd(x, 11, 1e-16, 0);
  EXPECT_GE(r.info, 3);
  EXPECT_LE(r.info, 8);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(std::isfinite(r.s[i]));
  const Matrix two = random_matrix(2, 2, 2, gen);
  check_full(two, run_svd(two, 11, 1e-16, 0), 8 * kEps);
}

TEST(SigmaMin2x2, ExactCasesAndLapack) {
  const double f1 = 3, g1 = 0, h1 = 4, f2 = 0, g2 = 1, h2 = 5;
  EXPECT_EQ(sigma_min_2x2(&f1, &g1, &h1), 3.0);
  EXPECT_EQ(sigma_min_2x2(&f2, &g2, &h2), 0.0);
  std::mt19937_64 gen(17);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-40, 40);
  for (int trial = 0; trial < 20000; ++trial) {
    const double f = std::ldexp(mant(gen), expo(gen));
    const double g = trial % 7 == 0 ? 0.0 : std::ldexp(mant(gen), expo(gen));
    const double h = std::ldexp(mant(gen), expo(gen));
    double smin = 0.0, smax = 0.0;
    dlas2_(&f, &g, &h, &smin, &smax);
    EXPECT_NEAR(sigma_min_2x2(&f, &g, &h), smin, 8 * kEps * smin) << f << ' ' << g << ' ' << h;
  }
}

TEST(RotationGenerate, Identities) {
  const double cases[][2] = {{0, 0}, {0, -2}, {3, 4}, {-3, 4}, {5, 1e-300}, {1e-300, -7}, {2, 2}};
  for (const auto& c : cases) {
    double f = c[0], cs = 0, sn = 0;
    rotation_generate(&f, &c[1], &cs, &sn);
    EXPECT_NEAR(cs * cs + sn * sn, 1.0, 2 * kEps);
    EXPECT_NEAR(cs * c[1] - sn * c[0], 0.0, 2 * kEps * std::hypot(c[0], c[1]));
    EXPECT_NEAR(f, cs * c[0] + sn * c[1], 2 * kEps * std::hypot(c[0], c[1]));
    EXPECT_NEAR(std::fabs(f), std::hypot(c[0], c[1]), 2 * kEps * std::hypot(c[0], c[1]));
  }
}

TEST(PrintSingularTrace, BlockLayout) {
  const double s[] = {1.0, 2.0, 3.0}, e[] = {0.5, 0.25, 0.0};
  const int ll = 2, m = 3, n = 3, p = 3;
  ::testing::internal::CaptureStdout();
  print_singular_trace(&ll, &m, &n, &p, s, e);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "                      s(.)                       e(.) for ll,m=2,3\n"
            "       2.00000000000000000        0.25000000000000000\n"
            "       3.00000000000000000\n");
}

}  // namespace
