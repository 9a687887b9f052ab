// Tests of the QZ kernel for the real generalised eigenproblem, with LAPACK dggev as the oracle.
#include "continuation/kernels/qz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" void dggev_(const char* jobvl, const char* jobvr, const int* n, double* a,
                       const int* lda, double* b, const int* ldb, double* alphar, double* alphai,
                       double* beta, double* vl, const int* ldvl, double* vr, const int* ldvr,
                       double* work, const int* lwork, int* info, std::size_t, std::size_t);

namespace {

using Complex = std::complex<double>;
constexpr double kEps = std::numeric_limits<double>::epsilon();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An eigenvalue as the pair (alpha, beta) with lambda = alpha / beta.
struct Eigen {
  Complex alpha;
  double beta;
};

// A pencil of order n stored with leading dimension nm (rows n+1..nm hold NaN, which no routine
// may read).
struct Pencil {
  std::string name;
  int n;
  int nm;
  std::vector<double> a, b;
  double& A(int i, int j) { return a[(i - 1) + static_cast<std::size_t>(j - 1) * nm]; }
  double& B(int i, int j) { return b[(i - 1) + static_cast<std::size_t>(j - 1) * nm]; }
};

Pencil make_pencil(std::string name, int n, int nm = 0) {
  if (nm == 0) nm = n;
  Pencil p{std::move(name), n, nm, std::vector<double>(static_cast<std::size_t>(nm) * n, kNaN),
           std::vector<double>(static_cast<std::size_t>(nm) * n, kNaN)};
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) p.A(i, j) = p.B(i, j) = 0.0;
  }
  return p;
}

Pencil random_pencil(std::string name, int n, unsigned seed, int nm = 0) {
  Pencil p = make_pencil(std::move(name), n, nm);
  std::mt19937 gen(seed);
  std::normal_distribution<double> dist;
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) {
      p.A(i, j) = dist(gen);
      p.B(i, j) = dist(gen);
    }
  }
  return p;
}

// Dense n x n copy (leading dimension n) of the pencil's matrix.
std::vector<double> packed(const Pencil& p, const std::vector<double>& m) {
  std::vector<double> out(static_cast<std::size_t>(p.n) * p.n);
  for (int j = 0; j < p.n; ++j) {
    for (int i = 0; i < p.n; ++i) {
      out[i + static_cast<std::size_t>(j) * p.n] = m[i + static_cast<std::size_t>(j) * p.nm];
    }
  }
  return out;
}

std::vector<Eigen> lapack_eigenvalues(int n, std::vector<double> a, std::vector<double> b) {
  std::vector<double> ar(n), ai(n), be(n);
  int lwork = -1, info = 0, one = 1;
  double query = 0.0, dummy = 0.0;
  dggev_("N", "N", &n, a.data(), &n, b.data(), &n, ar.data(), ai.data(), be.data(), &dummy,
         &one, &dummy, &one, &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  dggev_("N", "N", &n, a.data(), &n, b.data(), &n, ar.data(), ai.data(), be.data(), &dummy,
         &one, &dummy, &one, work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  std::vector<Eigen> out;
  for (int j = 0; j < n; ++j) out.push_back({{ar[j], ai[j]}, be[j]});
  return out;
}

// Chordal distance between alpha1/beta1 and alpha2/beta2: 0 for the same point of the Riemann
// sphere, meaningful for infinite eigenvalues too.
double chordal(const Eigen& x, const Eigen& y) {
  const double nx = std::hypot(std::abs(x.alpha), x.beta);
  const double ny = std::hypot(std::abs(y.alpha), y.beta);
  return std::abs(x.alpha * y.beta - y.alpha * x.beta) / (nx * ny);
}

// Matches every computed eigenvalue to a distinct reference eigenvalue within tol.
void expect_same_set(const std::vector<Eigen>& got, std::vector<Eigen> want, double tol,
                     const std::string& name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t j = 0; j < got.size(); ++j) {
    auto best = std::min_element(want.begin(), want.end(), [&](const Eigen& u, const Eigen& v) {
      return chordal(got[j], u) < chordal(got[j], v);
    });
    ASSERT_LT(chordal(got[j], *best), tol)
        << name << ": eigenvalue " << j << " = (" << got[j].alpha << ")/" << got[j].beta;
    want.erase(best);
  }
}

struct Result {
  std::vector<double> alfr, alfi, beta, z;
  int ierr = -1;
  std::vector<Eigen> eigen() const {
    std::vector<Eigen> out;
    for (std::size_t j = 0; j < beta.size(); ++j) out.push_back({{alfr[j], alfi[j]}, beta[j]});
    return out;
  }
};

Result run_rgg(Pencil p, bool vectors) {
  Result r;
  r.alfr.assign(p.n, kNaN);
  r.alfi.assign(p.n, kNaN);
  r.beta.assign(p.n, kNaN);
  r.z.assign(static_cast<std::size_t>(p.nm) * std::max(p.n, 1), kNaN);
  double scalar = 0.0;
  rgg(p.nm, p.n, p.a.data(), p.b.data(), r.alfr.data(), r.alfi.data(), r.beta.data(),
      vectors ? 1 : 0, vectors ? r.z.data() : &scalar, &r.ierr);
  if (!vectors) {
    EXPECT_EQ(scalar, 0.0);
  }
  return r;
}

double norm1(const Pencil& p, const std::vector<double>& m) {
  double best = 0.0;
  for (int j = 0; j < p.n; ++j) {
    double s = 0.0;
    for (int i = 0; i < p.n; ++i) s += std::fabs(m[i + static_cast<std::size_t>(j) * p.nm]);
    best = std::max(best, s);
  }
  return best;
}

// The eigenvector of eigenvalue j as complex components.
std::vector<Complex> eigenvector(const Result& r, int n, int nm, int j) {
  std::vector<Complex> x(n);
  auto z = [&](int i, int k) { return r.z[i + static_cast<std::size_t>(k) * nm]; };
  for (int i = 0; i < n; ++i) {
    if (r.alfi[j] == 0.0) {
      x[i] = z(i, j);
    } else if (r.alfi[j] > 0.0) {
      x[i] = {z(i, j), z(i, j + 1)};
    } else {
      x[i] = {z(i, j - 1), -z(i, j)};
    }
  }
  return x;
}

// max_i |(beta A x - alpha B x)_i| relative to (beta ||A|| + |alpha| ||B||) max_i |x_i|.
double relative_residual(const Pencil& p, const Result& r, int j) {
  const std::vector<Complex> x = eigenvector(r, p.n, p.nm, j);
  const Complex alpha(r.alfr[j], r.alfi[j]);
  double res = 0.0, xmax = 0.0;
  for (int i = 0; i < p.n; ++i) {
    Complex ax = 0.0, bx = 0.0;
    for (int k = 0; k < p.n; ++k) {
      ax += p.a[i + static_cast<std::size_t>(k) * p.nm] * x[k];
      bx += p.b[i + static_cast<std::size_t>(k) * p.nm] * x[k];
    }
    res = std::max(res, std::abs(r.beta[j] * ax - alpha * bx));
    xmax = std::max(xmax, std::abs(x[i]));
  }
  const double scale = (r.beta[j] * norm1(p, p.a) + std::abs(alpha) * norm1(p, p.b)) * xmax;
  return scale > 0.0 ? res / scale : res;
}

std::vector<Pencil> pencil_table() {
  std::vector<Pencil> t;
  Pencil p = make_pencil("order1", 1);
  p.A(1, 1) = 3.0;
  p.B(1, 1) = -2.0;
  t.push_back(p);

  p = make_pencil("order2_real", 2);
  p.A(1, 1) = 1.0, p.A(1, 2) = 2.0, p.A(2, 1) = 3.0, p.A(2, 2) = 4.0;
  p.B(1, 1) = 2.0, p.B(1, 2) = 1.0, p.B(2, 1) = -1.0, p.B(2, 2) = 3.0;
  t.push_back(p);

  p = make_pencil("order2_complex", 2);
  p.A(1, 2) = 1.0, p.A(2, 1) = -1.0;
  p.B(1, 1) = p.B(2, 2) = 1.0;
  t.push_back(p);

  for (int n : {3, 5, 10, 24}) t.push_back(random_pencil("random" + std::to_string(n), n, 7u * n));

  p = random_pencil("b_identity", 8, 11);
  for (int j = 1; j <= 8; ++j) {
    for (int i = 1; i <= 8; ++i) p.B(i, j) = i == j ? 1.0 : 0.0;
  }
  t.push_back(p);

  // B of rank n-2: two eigenvalues at infinity.
  p = random_pencil("singular_b", 7, 5);
  for (int i = 1; i <= 7; ++i) {
    p.B(i, 6) = 0.0;
    p.B(i, 7) = 2.0 * p.B(i, 1) - p.B(i, 2);
  }
  t.push_back(p);

  // Exactly zero B: every eigenvalue infinite.
  p = random_pencil("zero_b", 4, 9);
  for (int j = 1; j <= 4; ++j) {
    for (int i = 1; i <= 4; ++i) p.B(i, j) = 0.0;
  }
  t.push_back(p);

  t.push_back(random_pencil("leading_dimension", 6, 13, 9));
  return t;
}

TEST(Rgg, EigenvaluesAgreeWithDggev) {
  for (const Pencil& p : pencil_table()) {
    for (bool vectors : {false, true}) {
      const Result r = run_rgg(p, vectors);
      EXPECT_EQ(r.ierr, 0) << p.name;
      expect_same_set(r.eigen(), lapack_eigenvalues(p.n, packed(p, p.a), packed(p, p.b)),
                      1e-10, p.name);
    }
  }
}

TEST(Rgg, EigenvalueTriplesFollowTheConventions) {
  for (const Pencil& p : pencil_table()) {
    const Result r = run_rgg(p, false);
    for (int j = 0; j < p.n; ++j) {
      SCOPED_TRACE(p.name + " eigenvalue " + std::to_string(j));
      EXPECT_GE(r.beta[j], 0.0);
      EXPECT_TRUE(std::isfinite(r.alfr[j]) && std::isfinite(r.alfi[j]));
      if (r.alfi[j] > 0.0) {
        // A complex pair: positive imaginary part first, the quotients conjugate.
        ASSERT_LT(j + 1, p.n);
        EXPECT_LT(r.alfi[j + 1], 0.0);
        const Complex l1 = Complex(r.alfr[j], r.alfi[j]) / r.beta[j];
        const Complex l2 = Complex(r.alfr[j + 1], r.alfi[j + 1]) / r.beta[j + 1];
        EXPECT_LT(std::abs(l1 - std::conj(l2)), 1e-12 * std::abs(l1));
        ++j;
      } else {
        EXPECT_EQ(r.alfi[j], 0.0);
      }
    }
  }
}

TEST(Rgg, EigenvectorsHaveSmallResidualsAndUnitLargestComponent) {
  for (const Pencil& p : pencil_table()) {
    const Result r = run_rgg(p, true);
    ASSERT_EQ(r.ierr, 0) << p.name;
    for (int j = 0; j < p.n; ++j) {
      SCOPED_TRACE(p.name + " eigenvector " + std::to_string(j));
      EXPECT_LT(relative_residual(p, r, j), 50.0 * p.n * kEps);
      double largest = 0.0;
      for (const Complex& x : eigenvector(r, p.n, p.nm, j)) {
        largest = std::max(largest, std::abs(x));
      }
      EXPECT_NEAR(largest, 1.0, 4 * kEps);
    }
  }
}

TEST(Rgg, LeavesRowsBeyondTheOrderUntouched) {
  Pencil p = random_pencil("padded", 5, 21, 8);
  std::vector<double> alfr(5), alfi(5), beta(5), z(8 * 5, kNaN);
  int ierr = -1;
  rgg(p.nm, p.n, p.a.data(), p.b.data(), alfr.data(), alfi.data(), beta.data(), 1, z.data(),
      &ierr);
  EXPECT_EQ(ierr, 0);
  for (int j = 1; j <= p.n; ++j) {
    for (int i = p.n + 1; i <= p.nm; ++i) {
      EXPECT_TRUE(std::isnan(p.A(i, j)) && std::isnan(p.B(i, j)));
      EXPECT_TRUE(std::isnan(z[(i - 1) + static_cast<std::size_t>(j - 1) * p.nm]));
    }
  }
}

TEST(Rgg, OrderOneFoldsTheSignOfB) {
  Pencil p = make_pencil("order1", 1);
  p.A(1, 1) = 3.0;
  p.B(1, 1) = -2.0;
  const Result r = run_rgg(p, true);
  EXPECT_EQ(r.ierr, 0);
  EXPECT_EQ(r.alfr[0], -3.0);
  EXPECT_EQ(r.alfi[0], 0.0);
  EXPECT_EQ(r.beta[0], 2.0);
  EXPECT_EQ(r.z[0], 1.0);
}

// Arrays of exactly the order's size: the sanitizer catches any access outside them.
TEST(Rgg, OrdersZeroAndOneStayInsideTheirArrays) {
  int ierr = -1;
  {
    std::unique_ptr<double[]> a(new double[0]), b(new double[0]), z(new double[0]);
    std::unique_ptr<double[]> alfr(new double[0]), alfi(new double[0]), beta(new double[0]);
    rgg(0, 0, a.get(), b.get(), alfr.get(), alfi.get(), beta.get(), 1, z.get(), &ierr);
    EXPECT_EQ(ierr, 0);
  }
  for (int matz : {0, 1}) {
    std::unique_ptr<double[]> a(new double[1]{-5.0}), b(new double[1]{0.0}), z(new double[1]);
    std::unique_ptr<double[]> alfr(new double[1]), alfi(new double[1]), beta(new double[1]);
    rgg(1, 1, a.get(), b.get(), alfr.get(), alfi.get(), beta.get(), matz, z.get(), &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(alfr[0], -5.0);
    EXPECT_EQ(alfi[0], 0.0);
    EXPECT_EQ(beta[0], 0.0);
    if (matz != 0) {
      EXPECT_EQ(z[0], 1.0);
    }
  }
}

TEST(Rgg, SingularBGivesExactZeroBeta) {
  Pencil p = make_pencil("diag", 3);
  p.A(1, 1) = 2.0, p.A(2, 2) = 1.0, p.A(3, 3) = -1.0;
  p.B(1, 1) = 1.0, p.B(2, 2) = 0.0, p.B(3, 3) = 4.0;
  Result r = run_rgg(p, true);
  EXPECT_EQ(r.ierr, 0);
  EXPECT_EQ(r.beta[1], 0.0);
  EXPECT_EQ(r.alfr[1], 1.0);
  for (int j = 0; j < 3; ++j) EXPECT_LT(relative_residual(p, r, j), 4 * kEps);

  // Order 2, where the tolerance kept in b(2, 1) lies inside the block being split: it must not
  // leak into b.
  Pencil q = make_pencil("order2", 2);
  q.A(1, 1) = 1.0, q.A(1, 2) = 2.0, q.A(2, 1) = 3.0, q.A(2, 2) = 4.0;
  q.B(1, 1) = 1.0;
  r = run_rgg(q, true);
  EXPECT_EQ(std::min(r.beta[0], r.beta[1]), 0.0);
  for (int j = 0; j < 2; ++j) EXPECT_LT(relative_residual(q, r, j), 4 * kEps);
  q.B(1, 1) = 0.0;
  r = run_rgg(q, true);
  EXPECT_EQ(r.beta[0], 0.0);
  EXPECT_EQ(r.beta[1], 0.0);
}

// Small pencils with entries -1, 0 and 1 meet exact zeros, ties and singular blocks on every
// path of the four stages.
TEST(Rgg, IntegerPencilsGiveFiniteTriplesAndSmallResiduals) {
  std::mt19937 gen(2024);
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 1 + trial % 6;
    Pencil p = make_pencil("integer", n);
    for (int j = 1; j <= n; ++j) {
      for (int i = 1; i <= n; ++i) {
        p.A(i, j) = static_cast<int>(gen() % 3) - 1;
        p.B(i, j) = static_cast<int>(gen() % 3) - 1;
      }
    }
    const Result r = run_rgg(p, true);
    ASSERT_EQ(r.ierr, 0) << trial;
    bool singular = false;
    for (int j = 0; j < n; ++j) {
      ASSERT_TRUE(std::isfinite(r.alfr[j]) && std::isfinite(r.alfi[j]) && r.beta[j] >= 0.0);
      singular = singular || (std::hypot(r.alfr[j], r.alfi[j]) < 1e-10 && r.beta[j] < 1e-10);
    }
    for (double v : r.z) ASSERT_TRUE(std::isfinite(v)) << trial;
    if (singular) continue;  // det(A - lambda B) vanishes identically: no residual to check
    for (int j = 0; j < n; ++j) EXPECT_LT(relative_residual(p, r, j), 1e-12) << trial;
  }
}

// A and B with a common null vector e1: the pencil is singular and its first triple is (0, 0, 0).
// The back-substitution for the complex pair above meets the zero 1x1 pivot, which must not turn
// the vectors into NaN.
TEST(Rgg, SingularPencilGivesFiniteVectors) {
  Pencil p = make_pencil("singular_pencil", 3);
  p.A(2, 3) = 1.0, p.A(3, 2) = -1.0, p.A(1, 2) = 0.5;
  p.B(2, 2) = 1.0, p.B(3, 3) = 1.0, p.B(1, 3) = 0.25;
  const Result r = run_rgg(p, true);
  EXPECT_EQ(r.ierr, 0);
  EXPECT_EQ(r.beta[0], 0.0);
  EXPECT_EQ(r.alfr[0], 0.0);
  for (double v : r.z) EXPECT_TRUE(std::isfinite(v));
  EXPECT_GT(r.alfi[1], 0.0);
  EXPECT_LT(relative_residual(p, r, 1), 10 * kEps);
  EXPECT_LT(relative_residual(p, r, 2), 10 * kEps);
}

TEST(Rgg, LeadingDimensionBelowOrderIsRejectedUntouched) {
  Pencil p = random_pencil("short", 3, 1);
  Result r;
  r.alfr.assign(3, 7.0);
  r.alfi.assign(3, 7.0);
  r.beta.assign(3, 7.0);
  r.z.assign(9, 7.0);
  const std::vector<double> a0 = p.a, b0 = p.b;
  rgg(2, 3, p.a.data(), p.b.data(), r.alfr.data(), r.alfi.data(), r.beta.data(), 1, r.z.data(),
      &r.ierr);
  EXPECT_EQ(r.ierr, 30);
  EXPECT_EQ(p.a, a0);
  EXPECT_EQ(p.b, b0);
  for (const auto* v : {&r.alfr, &r.alfi, &r.beta, &r.z}) {
    for (double x : *v) EXPECT_EQ(x, 7.0);
  }
}

// A block upper triangular Hessenberg pencil whose leading block holds a NaN: the trailing block
// converges, the leading one cannot, and the budget of sweeps runs out at its lower end.
TEST(Rgg, ReportsTheEigenvalueWhereTheIterationBudgetRanOut) {
  for (int matz : {0, 1}) {
    Pencil p = random_pencil("stalled", 6, 3);
    for (int j = 1; j <= 6; ++j) {
      for (int i = j + 2; i <= 6; ++i) p.A(i, j) = 0.0;
      for (int i = 1; i <= 6; ++i) p.B(i, j) = i == j ? 1.0 : 0.0;
    }
    p.A(4, 3) = 0.0;
    p.A(1, 1) = kNaN;
    Pencil tail = make_pencil("tail", 3);
    for (int j = 1; j <= 3; ++j) {
      for (int i = 1; i <= 3; ++i) {
        tail.A(i, j) = p.A(i + 3, j + 3);
        tail.B(i, j) = p.B(i + 3, j + 3);
      }
    }
    const Result r = run_rgg(p, matz != 0);
    EXPECT_EQ(r.ierr, 3);
    const std::vector<Eigen> got = r.eigen();
    expect_same_set({got.begin() + 3, got.end()}, lapack_eigenvalues(3, tail.a, tail.b), 1e-12,
                    "trailing block");
    if (matz != 0) {
      // z holds the orthogonal transformations of the trailing block, not normalised vectors.
      for (int j = 4; j <= 6; ++j) {
        double norm2 = 0.0;
        for (int i = 0; i < 6; ++i) norm2 += r.z[i + (j - 1) * 6] * r.z[i + (j - 1) * 6];
        EXPECT_NEAR(norm2, 1.0, 1e-14);
      }
    }
  }
}

// The stages called one by one on the block of order n-1 in rows 2..n and columns 1..n-1 of an
// n x n array, eigenvalues only.
TEST(QzStages, WorkOnASubBlockOfALargerArray) {
  const int n = 9;
  Pencil p = random_pencil("full", n, 17);
  Pencil block = make_pencil("block", n - 1);
  for (int j = 1; j < n; ++j) {
    for (int i = 1; i < n; ++i) {
      block.A(i, j) = p.A(i + 1, j);
      block.B(i, j) = p.B(i + 1, j);
    }
  }
  std::unique_ptr<double[]> a(new double[n * n]), b(new double[n * n]);
  std::copy(p.a.begin(), p.a.end(), a.get());
  std::copy(p.b.begin(), p.b.end(), b.get());
  std::vector<double> alfr(n - 1), alfi(n - 1), beta(n - 1);
  double unused = 0.0;
  int ierr = -1;
  qz_reduce(n, n - 1, a.get() + 1, b.get() + 1, 0, &unused);
  qz_iterate(n, n - 1, a.get() + 1, b.get() + 1, 0.0, 0, &unused, &ierr);
  qz_values(n, n - 1, a.get() + 1, b.get() + 1, alfr.data(), alfi.data(), beta.data(), 0,
            &unused);
  EXPECT_EQ(ierr, 0);
  std::vector<Eigen> got;
  for (int j = 0; j < n - 1; ++j) got.push_back({{alfr[j], alfi[j]}, beta[j]});
  expect_same_set(got, lapack_eigenvalues(n - 1, block.a, block.b), 1e-10, "sub-block");
  // Row 1 and column n of the array are outside the block.
  for (int j = 1; j <= n; ++j) EXPECT_EQ(a[(j - 1) * n], p.A(1, j));
  for (int i = 1; i <= n; ++i) EXPECT_EQ(a[(i - 1) + (n - 1) * n], p.A(i, n));
}

// The intermediate forms: a Hessenberg and b triangular after the reduction, a quasi-triangular
// after the iteration, with epsb kept in b(n, 1); the transformations stay orthogonal.
TEST(QzStages, ProduceTheDocumentedForms) {
  Pencil p = random_pencil("forms", 7, 29);
  const int n = p.n;
  std::vector<double> z(n * n);
  int ierr = -1;
  qz_reduce(n, n, p.a.data(), p.b.data(), 1, z.data());
  for (int j = 1; j <= n; ++j) {
    for (int i = j + 1; i <= n; ++i) EXPECT_EQ(p.B(i, j), 0.0);
    for (int i = j + 2; i <= n; ++i) EXPECT_EQ(p.A(i, j), 0.0);
  }
  double bnorm = 0.0;
  for (int i = 1; i <= n; ++i) {
    double s = 0.0;
    for (int j = i; j <= n; ++j) s += std::fabs(p.B(i, j));
    bnorm = std::max(bnorm, s);
  }
  qz_iterate(n, n, p.a.data(), p.b.data(), 0.0, 1, z.data(), &ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(p.B(n, 1), kEps * bnorm);
  for (int j = 1; j < n; ++j) {
    if (p.A(j + 1, j) != 0.0 && j + 2 <= n) {
      EXPECT_EQ(p.A(j + 2, j + 1), 0.0);
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < n; ++k) {
      double dot = 0.0;
      for (int i = 0; i < n; ++i) dot += z[i + j * n] * z[i + k * n];
      EXPECT_NEAR(dot, j == k ? 1.0 : 0.0, 20 * kEps);
    }
  }
}

}  // namespace
