// Tests of the standard eigenproblem stages (balancing, Hessenberg reduction by elimination, QR
// iteration and eigenvectors, back-transformation), with LAPACK dgeev as the oracle.
#include "continuation/kernels/eigen_standard.h"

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

// The two trailing size_t arguments are the hidden lengths of the character arguments jobvl and
// jobvr, which gfortran-style Fortran calls take after the named ones; the call below passes 1 for
// each "N".
extern "C" void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a,
                       const int* lda, double* wr, double* wi, double* vl, const int* ldvl,
                       double* vr, const int* ldvr, double* work, const int* lwork, int* info,
                       std::size_t, std::size_t);

namespace {

using Complex = std::complex<double>;
constexpr double kEps = std::numeric_limits<double>::epsilon();
// Padding rows and unset outputs are filled with NaN so that any read or write outside the
// intended range shows up as a NaN in a result or a failed comparison.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A square matrix of order n with leading dimension nm (rows n+1..nm hold NaN).
struct Matrix {
  std::string name;
  int n;
  int nm;
  std::vector<double> v;
  // Column-major and 1-based: element (i, j) sits at (i-1) + (j-1)*nm, so with n = 9 and nm = 12,
  // element (2, 3) is v[1 + 2*12] = v[25]; the cast to size_t keeps the product from overflowing
  // int.
  double& operator()(int i, int j) { return v[(i - 1) + static_cast<std::size_t>(j - 1) * nm]; }
  double operator()(int i, int j) const {
    return v[(i - 1) + static_cast<std::size_t>(j - 1) * nm];
  }
};

Matrix zeros(std::string name, int n, int nm = 0) {
  if (nm == 0) nm = n;
  Matrix m{std::move(name), n, nm, std::vector<double>(static_cast<std::size_t>(nm) * n, kNaN)};
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) m(i, j) = 0.0;
  }
  return m;
}

// A fixed seed makes every table matrix the same on each run; entries are standard normal.
Matrix random_matrix(std::string name, int n, unsigned seed, int nm = 0) {
  Matrix m = zeros(std::move(name), n, nm);
  std::mt19937 gen(seed);
  std::normal_distribution<double> dist;
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) m(i, j) = dist(gen);
  }
  return m;
}

// Largest column sum of absolute values, over the n-by-n block only, so the NaN padding never
// enters.
double norm1(const Matrix& a) {
  double best = 0.0;
  for (int j = 1; j <= a.n; ++j) {
    double s = 0.0;
    for (int i = 1; i <= a.n; ++i) s += std::fabs(a(i, j));
    best = std::max(best, s);
  }
  return best;
}

// Copies into a packed n-by-n array with lda = n because dgeev overwrites its input and does not
// accept the NaN padding rows; with jobs "N" no vectors are formed, so one dummy with leading
// dimension 1 serves for both vl and vr.
std::vector<Complex> dgeev_eigenvalues(const Matrix& m) {
  int n = m.n, one = 1, info = 0, lwork = std::max(1, 4 * n);
  std::vector<double> a(static_cast<std::size_t>(n) * n), wr(n), wi(n), work(lwork);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) a[(i - 1) + (j - 1) * n] = m(i, j);
  }
  double dummy = 0.0;
  dgeev_("N", "N", &n, a.data(), &n, wr.data(), wi.data(), &dummy, &one, &dummy, &one,
         work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  std::vector<Complex> out;
  for (int j = 0; j < n; ++j) out.emplace_back(wr[j], wi[j]);
  return out;
}

// Greedy matching: each computed eigenvalue takes the nearest remaining reference value, which is
// then erased, so a triple eigenvalue like the jordan case must be matched three times; want is
// taken by value so the erasures stay local.
void expect_same_set(const std::vector<Complex>& got, std::vector<Complex> want, double tol,
                     const std::string& name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t j = 0; j < got.size(); ++j) {
    auto best = std::min_element(want.begin(), want.end(), [&](Complex u, Complex v) {
      return std::abs(got[j] - u) < std::abs(got[j] - v);
    });
    ASSERT_LT(std::abs(got[j] - *best), tol) << name << ": eigenvalue " << j << " = " << got[j];
    want.erase(best);
  }
}

// Result of the whole chain on a copy of the matrix.
struct Chain {
  std::vector<double> wr, wi;
  Matrix z;
  // ierr starts at -1 so a routine that never sets it fails the ierr == 0 checks.
  int low = 0, igh = 0, ierr = -1;
  std::vector<Complex> eigenvalues() const {
    std::vector<Complex> out;
    for (std::size_t j = 0; j < wr.size(); ++j) out.emplace_back(wr[j], wi[j]);
    return out;
  }
};

// The matrix is passed by value, so the caller's copy stays intact for residuals and dgeev. The
// vector path must run accumulate before eigensystem, because eigensystem multiplies into z and
// needs the reduction's transformations there; balance_back is last and gets n as the number of z
// columns to transform.
Chain run_chain(Matrix a, bool vectors) {
  // z shares a's leading dimension because every routine indexes z with the same nm.
  Chain c{std::vector<double>(a.n, kNaN), std::vector<double>(a.n, kNaN), zeros("z", a.n, a.nm)};
  std::vector<double> scale(a.n, kNaN);
  std::vector<int> interchanges(a.n, -1);
  balance_matrix(&a.nm, &a.n, a.v.data(), &c.low, &c.igh, scale.data());
  hessenberg_reduce_elim(&a.nm, &a.n, &c.low, &c.igh, a.v.data(), interchanges.data());
  if (!vectors) {
    hessenberg_eigenvalues(&a.nm, &a.n, &c.low, &c.igh, a.v.data(), c.wr.data(), c.wi.data(),
                           &c.ierr);
    return c;
  }
  hessenberg_accumulate_elim(&a.nm, &a.n, &c.low, &c.igh, a.v.data(), interchanges.data(),
                             c.z.v.data());
  hessenberg_eigensystem(&a.nm, &a.n, &c.low, &c.igh, a.v.data(), c.wr.data(), c.wi.data(),
                         c.z.v.data(), &c.ierr);
  balance_back(&a.nm, &a.n, &c.low, &c.igh, scale.data(), &a.n, c.z.v.data());
  return c;
}

// The eigenvector of eigenvalue j (0-based) from the columns of z.
std::vector<Complex> eigenvector(const Chain& c, int j) {
  const int n = static_cast<int>(c.wr.size());
  std::vector<Complex> x(n);
  for (int i = 1; i <= n; ++i) {
    if (c.wi[j] == 0.0) {
      x[i - 1] = c.z(i, j + 1);
    } else if (c.wi[j] > 0.0) {
      x[i - 1] = {c.z(i, j + 1), c.z(i, j + 2)};
    } else {
      x[i - 1] = {c.z(i, j), -c.z(i, j + 1)};
    }
  }
  return x;
}

// max_i |(A x - lambda x)_i| / (||A||_1 max_i |x_i|).
double relative_residual(const Matrix& a, const Chain& c, int j) {
  const std::vector<Complex> x = eigenvector(c, j);
  const Complex lambda(c.wr[j], c.wi[j]);
  double res = 0.0, xmax = 0.0;
  for (int i = 1; i <= a.n; ++i) {
    Complex ax = 0.0;
    for (int k = 1; k <= a.n; ++k) ax += a(i, k) * x[k - 1];
    res = std::max(res, std::abs(ax - lambda * x[i - 1]));
    xmax = std::max(xmax, std::abs(x[i - 1]));
  }
  // The scale also uses |lambda|; for the zero matrix, norm1 and lambda are both 0, scale is 0,
  // and the raw residual is returned instead of dividing by zero.
  const double scale = std::max(norm1(a), std::abs(lambda)) * xmax;
  return scale > 0.0 ? res / scale : res;
}

std::vector<Matrix> matrix_table() {
  std::vector<Matrix> t;
  Matrix m = zeros("order1", 1);
  m(1, 1) = -2.5;
  t.push_back(m);

  // Trace 2 and determinant 7 give eigenvalues 1 ± i√6.
  m = zeros("order2_complex", 2);
  m(1, 1) = 1.0, m(1, 2) = -2.0, m(2, 1) = 3.0, m(2, 2) = 1.0;
  t.push_back(m);

  // Trace 7 and determinant 10 give the real eigenvalues 5 and 2.
  m = zeros("order2_real", 2);
  m(1, 1) = 4.0, m(1, 2) = 1.0, m(2, 1) = 2.0, m(2, 2) = 3.0;
  t.push_back(m);

  // Triple eigenvalue 2 with a single eigenvector.
  m = zeros("jordan", 3);
  m(1, 1) = m(2, 2) = m(3, 3) = 2.0;
  m(1, 2) = m(2, 3) = 1.0;
  t.push_back(m);

  // Seeds 3n give 9, 18, 45 and 120.
  for (int n : {3, 6, 15, 40}) t.push_back(random_matrix("random" + std::to_string(n), n, 3u * n));

  // Badly scaled: D R D^-1 with D spanning twelve orders of magnitude.
  m = random_matrix("badly_scaled", 7, 77);
  for (int j = 1; j <= 7; ++j) {
    // Element (i, j) is multiplied by 10^(2(i-j)), so factors run from 1e-12 (i=1, j=7) to 1e12
    // (i=7, j=1).
    for (int i = 1; i <= 7; ++i) m(i, j) *= std::pow(10.0, 2.0 * (i - j));
  }
  t.push_back(m);

  // Rows and columns that isolate eigenvalues, so that balancing permutes.
  m = random_matrix("isolated", 8, 31);
  // Row 3 keeps only its diagonal, and so does column 6; column 1 is zeroed below the diagonal, so
  // each of the three isolates one eigenvalue.
  for (int j = 1; j <= 8; ++j) {
    if (j != 3) m(3, j) = 0.0;
    if (j != 6) m(j, 6) = 0.0;
  }
  for (int i = 2; i <= 8; ++i) m(i, 1) = 0.0;
  t.push_back(m);

  m = zeros("zero", 3);
  t.push_back(m);

  // Order 9 with leading dimension 12, so rows 10..12 of every column are NaN padding that the
  // routines must skip.
  t.push_back(random_matrix("leading_dimension", 9, 5, 12));
  return t;
}

TEST(StandardChain, EigenvaluesAgreeWithDgeev) {
  for (const Matrix& a : matrix_table()) {
    for (bool vectors : {false, true}) {
      const Chain c = run_chain(a, vectors);
      EXPECT_EQ(c.ierr, 0) << a.name;
      // Tolerance scales with the matrix, e.g. 1e-9 for order1 (norm 2.5 becomes max(1, 2.5) =
      // 2.5, giving 2.5e-9).
      expect_same_set(c.eigenvalues(), dgeev_eigenvalues(a), 1e-9 * std::max(1.0, norm1(a)),
                      a.name);
      for (int j = 0; j < a.n; ++j) {
        // A complex pair must come positive imaginary part first, followed by the exact conjugate;
        // ++j skips the second member.
        if (c.wi[j] > 0.0) {
          EXPECT_EQ(c.wi[j + 1], -c.wi[j]) << a.name;
          EXPECT_EQ(c.wr[j + 1], c.wr[j]) << a.name;
          ++j;
        } else {
          EXPECT_EQ(c.wi[j], 0.0) << a.name;
        }
      }
    }
  }
}

TEST(StandardChain, EigenvectorsHaveSmallResiduals) {
  for (const Matrix& a : matrix_table()) {
    const Chain c = run_chain(a, true);
    ASSERT_EQ(c.ierr, 0) << a.name;
    if (a.name == "jordan") continue;  // defective: one vector for three eigenvalues
    for (int j = 0; j < a.n; ++j) {
      // The bound grows with order: 50 * 40 * eps for random40.
      EXPECT_LT(relative_residual(a, c, j), 50.0 * a.n * kEps) << a.name << " vector " << j;
    }
  }
}

TEST(HessenbergEigenvalues, NegativeDiscriminantGivesAConjugatePairPositiveFirst) {
  int nm = 2, n = 2, low = 1, igh = 2, ierr = -1;
  // Column-major, so h = [[1, -2], [3, 1]]; (1 - lambda)^2 = -6 gives 1 ± i√6.
  double h[4] = {1.0, 3.0, -2.0, 1.0};
  double wr[2], wi[2];
  hessenberg_eigenvalues(&nm, &n, &low, &igh, h, wr, wi, &ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_GT(wi[0], 0.0);
  EXPECT_EQ(wi[1], -wi[0]);
  EXPECT_NEAR(wr[0], 1.0, 4 * kEps);
  EXPECT_NEAR(wi[0], std::sqrt(6.0), 4 * kEps);
}

// Balancing is an exact similarity (scaling by powers of 16 and permutation): back-transforming
// the identity gives X with A X = X A_balanced.
TEST(Balance, IsASimilarityByPowersOfSixteenAndBackTransformsExactly) {
  for (const Matrix& a : matrix_table()) {
    Matrix b = a;
    int low = 0, igh = 0;
    std::vector<double> scale(a.n);
    // b is balanced in place, while a stays as the original for the similarity check.
    balance_matrix(&b.nm, &b.n, b.v.data(), &low, &igh, scale.data());
    ASSERT_GE(low, 1);
    ASSERT_LE(igh, a.n);
    if (a.name == "isolated") {
      // Columns 1 and 6 go to the left, row 3 to the bottom.
      EXPECT_EQ(low, 3);
      EXPECT_EQ(igh, 7);
    }
    for (int j = low; j <= igh; ++j) {
      int e = 0;
      // frexp returns exactly 0.5 only for a power of two 2^(e-1), and (e-1) divisible by 4 makes
      // it a power of 16; scale 16 gives 0.5 and e = 5. Only low..igh are checked, since entries
      // outside hold permutation indices.
      EXPECT_EQ(std::frexp(scale[j - 1], &e), 0.5) << a.name;
      EXPECT_EQ((e - 1) % 4, 0) << a.name;
    }
    Matrix x = zeros("x", a.n, a.nm);
    for (int j = 1; j <= a.n; ++j) x(j, j) = 1.0;
    balance_back(&x.nm, &x.n, &low, &igh, scale.data(), &x.n, x.v.data());
    for (int i = 1; i <= a.n; ++i) {
      for (int j = 1; j <= a.n; ++j) {
        double ax = 0.0, xb = 0.0;
        for (int k = 1; k <= a.n; ++k) {
          ax += a(i, k) * x(k, j);
          xb += x(i, k) * b(k, j);
        }
        // Exact equality is expected: each column of X has one nonzero, a power of two, so each
        // sum has a single exact product.
        EXPECT_EQ(ax, xb) << a.name << " (" << i << ", " << j << ")";
      }
    }
  }
}

TEST(Balance, IsolatesEigenvaluesOfTriangularParts) {
  // Upper triangular: every eigenvalue is isolated and nothing is scaled.
  Matrix a = zeros("triangular", 4);
  for (int j = 1; j <= 4; ++j) {
    // Entries i + 10j on and above the diagonal, zero below.
    for (int i = 1; i <= j; ++i) a(i, j) = i + 10.0 * j;
  }
  int low = 0, igh = 0;
  std::vector<double> scale(4);
  balance_matrix(&a.nm, &a.n, a.v.data(), &low, &igh, scale.data());
  // The active block shrinks to a single row once every eigenvalue is isolated.
  EXPECT_EQ(igh - low, 0);
  // Badly scaled 2x2: scaling brings the off-diagonal elements within a factor 16 of each other.
  Matrix b = zeros("scaled", 2);
  b(1, 1) = 1.0, b(1, 2) = 1e6, b(2, 1) = 1e-6, b(2, 2) = 2.0;
  balance_matrix(&b.nm, &b.n, b.v.data(), &low, &igh, scale.data());
  EXPECT_EQ(low, 1);
  EXPECT_EQ(igh, 2);
  // Diagonal scaling by d multiplies the ratio b(1,2)/b(2,1) by 1/d^2, so powers of 16 move it in
  // steps of 256 from its initial value of 1e12.
  EXPECT_LT(std::fabs(b(1, 2)) / std::fabs(b(2, 1)), 256.0);
  // The product of the off-diagonal pair is unchanged by a diagonal similarity, and exactly so
  // with power-of-two scales.
  EXPECT_EQ(b(1, 2) * b(2, 1), 1e6 * 1e-6);
}

// A NaN or an infinity balances nothing; balancing must still end, and leave the other rows'
// sums to scale.
TEST(Balance, EndsOnNonFiniteElements) {
  for (double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
    Matrix a = random_matrix("non_finite", 5, 12);
    // The bad value at (2, 4) is expected to leave low = 1 and igh = 5, with no row or column
    // isolated.
    a(2, 4) = bad;
    int low = 0, igh = 0;
    std::vector<double> scale(5);
    balance_matrix(&a.nm, &a.n, a.v.data(), &low, &igh, scale.data());
    EXPECT_EQ(low, 1);
    EXPECT_EQ(igh, 5);
  }
}

// A Z = Z H, with H the Hessenberg part left by the reduction and Z its accumulated
// transformations.
TEST(HessenbergElim, AccumulatedTransformationsReproduceTheReduction) {
  for (const Matrix& a : matrix_table()) {
    Matrix h = a;
    int low = 0, igh = 0;
    std::vector<double> scale(a.n);
    std::vector<int> interchanges(a.n);
    balance_matrix(&h.nm, &h.n, h.v.data(), &low, &igh, scale.data());
    // The balanced matrix is saved before reduction, because A in A Z = Z H means the balanced
    // matrix, not the original.
    const Matrix balanced = h;
    hessenberg_reduce_elim(&h.nm, &h.n, &low, &igh, h.v.data(), interchanges.data());
    Matrix z = zeros("z", a.n, a.nm);
    hessenberg_accumulate_elim(&h.nm, &h.n, &low, &igh, h.v.data(), interchanges.data(),
                               z.v.data());
    for (int j = 1; j <= a.n; ++j) {
      // Below the subdiagonal the reduction leaves the multipliers that accumulate reads, so they
      // are zeroed only after accumulation to form the true H.
      for (int i = j + 2; i <= a.n; ++i) h(i, j) = 0.0;
    }
    const double scale_norm = std::max(1.0, norm1(balanced));
    for (int i = 1; i <= a.n; ++i) {
      for (int j = 1; j <= a.n; ++j) {
        double az = 0.0, zh = 0.0;
        for (int k = 1; k <= a.n; ++k) {
          az += balanced(i, k) * z(k, j);
          zh += z(i, k) * h(k, j);
        }
        EXPECT_NEAR(az, zh, 20.0 * a.n * kEps * scale_norm) << a.name;
      }
    }
  }
}

// A block upper triangular Hessenberg matrix whose leading block holds a NaN: the trailing
// eigenvalues converge, then the step budget runs out at the leading block's lower end.
TEST(HessenbergEigen, ReportsTheEigenvalueWhereTheStepBudgetRanOut) {
  for (bool vectors : {false, true}) {
    Matrix h = random_matrix("stalled", 6, 8);
    for (int j = 1; j <= 6; ++j) {
      for (int i = j + 2; i <= 6; ++i) h(i, j) = 0.0;
    }
    // Zeroing h(4,3) splits the Hessenberg matrix into two 3-by-3 diagonal blocks; the NaN at
    // (1,1) keeps the leading block from converging.
    h(4, 3) = 0.0;
    h(1, 1) = kNaN;
    Matrix tail = zeros("tail", 3);
    for (int j = 1; j <= 3; ++j) {
      for (int i = 1; i <= 3; ++i) tail(i, j) = h(i + 3, j + 3);
    }
    int nm = 6, n = 6, low = 1, igh = 6, ierr = -1;
    std::vector<double> wr(6), wi(6);
    Matrix z = zeros("z", 6);
    for (int j = 1; j <= 6; ++j) z(j, j) = 1.0;
    if (vectors) {
      hessenberg_eigensystem(&nm, &n, &low, &igh, h.v.data(), wr.data(), wi.data(), z.v.data(),
                             &ierr);
    } else {
      hessenberg_eigenvalues(&nm, &n, &low, &igh, h.v.data(), wr.data(), wi.data(), &ierr);
    }
    // 3 is the leading block's last row, where iteration stopped after the trailing block's
    // eigenvalues 4..6 were found.
    EXPECT_EQ(ierr, 3);
    std::vector<Complex> got;
    for (int j = 3; j < 6; ++j) got.emplace_back(wr[j], wi[j]);
    expect_same_set(got, dgeev_eigenvalues(tail), 1e-12, "trailing block");
  }
}

// Arrays of exactly the order's size: the sanitizer catches any access outside them.
TEST(StandardChain, OrdersZeroAndOneStayInsideTheirArrays) {
  for (int n : {0, 1}) {
    // new double[0] is valid and non-null, so order 0 must not touch any element.
    std::unique_ptr<double[]> a(new double[n]), z(new double[n]), scale(new double[n]);
    std::unique_ptr<double[]> wr(new double[n]), wi(new double[n]);
    std::unique_ptr<int[]> interchanges(new int[n]);
    if (n == 1) a[0] = -2.5;
    int nm = n, low = -1, igh = -1, ierr = -1;
    balance_matrix(&nm, &n, a.get(), &low, &igh, scale.get());
    EXPECT_EQ(low, 1);
    EXPECT_EQ(igh, n);
    hessenberg_reduce_elim(&nm, &n, &low, &igh, a.get(), interchanges.get());
    hessenberg_accumulate_elim(&nm, &n, &low, &igh, a.get(), interchanges.get(), z.get());
    hessenberg_eigensystem(&nm, &n, &low, &igh, a.get(), wr.get(), wi.get(), z.get(), &ierr);
    balance_back(&nm, &n, &low, &igh, scale.get(), &n, z.get());
    EXPECT_EQ(ierr, 0);
    if (n == 1) {
      EXPECT_EQ(wr[0], -2.5);
      EXPECT_EQ(wi[0], 0.0);
      // For order 1 the accumulated transformation is the 1-by-1 identity, and back-transformation
      // leaves it at 1.
      EXPECT_EQ(z[0], 1.0);
    }
  }
}

// A zero divisor in the back-substitution (an eigenvalue repeated on the diagonal) is replaced
// by a negligible value, never producing an infinity or a NaN.
TEST(HessenbergEigen, RepeatedEigenvaluesGiveFiniteVectors) {
  Matrix h = zeros("repeated", 4);
  // Upper triangular with diagonal 1, 1, 1, 2, so eigenvalue 1 appears three times and
  // back-substitution meets lambda - lambda = 0 divisors.
  h(1, 1) = h(2, 2) = h(3, 3) = 1.0, h(4, 4) = 2.0;
  h(1, 2) = 3.0, h(2, 3) = -1.0, h(1, 4) = 0.5, h(3, 4) = 2.0;
  int nm = 4, n = 4, low = 1, igh = 4, ierr = -1;
  std::vector<double> wr(4), wi(4);
  Matrix z = zeros("z", 4);
  for (int j = 1; j <= 4; ++j) z(j, j) = 1.0;
  hessenberg_eigensystem(&nm, &n, &low, &igh, h.v.data(), wr.data(), wi.data(), z.v.data(),
                         &ierr);
  EXPECT_EQ(ierr, 0);
  for (const double v : z.v) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
