// Tests of the orthogonal Hessenberg reduction and the ordered real Schur form: residuals,
// orthogonality, the ordering rules, eigenvalues against LAPACK's dgeev and invariant subspaces
// against dgees (with its dtrsen reordering) through their orthogonal projectors.
#include "continuation/kernels/schur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <vector>

extern "C" {
void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
            double* wr, double* wi, double* vl, const int* ldvl, double* vr, const int* ldvr,
            double* work, const int* lwork, int* info, std::size_t, std::size_t);
typedef int (*dgees_select)(const double* wr, const double* wi);
void dgees_(const char* jobvs, const char* sort, dgees_select select, const int* n, double* a,
            const int* lda, int* sdim, double* wr, double* wi, double* vs, const int* ldvs,
            double* work, const int* lwork, int* bwork, int* info, std::size_t, std::size_t);
}

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

using Mat = std::vector<double>;  // n x n, column-major, leading dimension n

double& at(Mat& m, int n, int i, int j) { return m[std::size_t(i) + std::size_t(j) * n]; }
double at(const Mat& m, int n, int i, int j) { return m[std::size_t(i) + std::size_t(j) * n]; }

Mat multiply(const Mat& x, const Mat& y, int n, bool transpose_x = false) {
  Mat r(std::size_t(n) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k) {
      const double ykj = at(y, n, k, j);
      for (int i = 0; i < n; ++i) at(r, n, i, j) += (transpose_x ? at(x, n, k, i) : at(x, n, i, k)) * ykj;
    }
  return r;
}

double frobenius(const Mat& m) {
  double s = 0.0;
  for (double d : m) s += d * d;
  return std::sqrt(s);
}

double difference(const Mat& x, const Mat& y) {
  double s = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) s += (x[i] - y[i]) * (x[i] - y[i]);
  return std::sqrt(s);
}

Mat random_matrix(int n, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  Mat m(std::size_t(n) * n);
  for (double& x : m) x = d(gen);
  return m;
}

struct Schur {
  int n = 0;
  Mat t, v;
  std::vector<double> er, ei;
  std::vector<int> type;
};

// The caller's sequence: reduce, accumulate, clear below the subdiagonal, ordered Schur form.
Schur ordered_schur(const Mat& a, int n, int ordering, double eps = 1e-13) {
  Schur s;
  s.n = n;
  s.t = a;
  s.v.assign(std::size_t(n) * n, 0.0);
  s.er.assign(std::size_t(n), 99.0);
  s.ei.assign(std::size_t(n), 99.0);
  s.type.assign(std::size_t(n), 99);
  std::vector<double> ort(std::size_t(n) + 1, 0.0);
  const int one = 1;
  hessenberg_reduce(&n, &n, &one, &n, s.t.data(), ort.data());
  hessenberg_accumulate(&n, &n, &one, &n, s.t.data(), ort.data(), s.v.data());
  for (int j = 0; j < n; ++j)
    for (int i = j + 2; i < n; ++i) at(s.t, n, i, j) = 0.0;
  hessenberg_qr_vectors(s.t.data(), s.v.data(), &n, &one, &n, &eps, s.er.data(), s.ei.data(),
                        s.type.data(), &n, &n, &ordering);
  return s;
}

// ||A V - V T|| and ||V^T V - I|| relative to ||A|| and 1.
void check_decomposition(const Mat& a, const Schur& s, double factor = 20.0) {
  const int n = s.n;
  const double tol = factor * kEps * n;
  EXPECT_LE(difference(multiply(a, s.v, n), multiply(s.v, s.t, n)), tol * std::max(frobenius(a), 1.0));
  Mat vtv = multiply(s.v, s.v, n, true);
  for (int i = 0; i < n; ++i) at(vtv, n, i, i) -= 1.0;
  EXPECT_LE(frobenius(vtv), tol);
}

// Quasi-triangular shape, types and eigenvalues that agree with the diagonal blocks.
void check_blocks(const Schur& s) {
  const int n = s.n;
  for (int j = 0; j < n; ++j)
    for (int i = j + 2; i < n; ++i) ASSERT_EQ(at(s.t, n, i, j), 0.0);
  for (int k = 0; k < n; ++k) {
    const bool pair_start = k + 1 < n && at(s.t, n, k + 1, k) != 0.0;
    if (pair_start) {
      ASSERT_EQ(s.type[k], 1) << k;
      ASSERT_EQ(s.type[k + 1], 2) << k;
      ASSERT_TRUE(k + 2 >= n || at(s.t, n, k + 2, k + 1) == 0.0);
      const double a11 = at(s.t, n, k, k), a22 = at(s.t, n, k + 1, k + 1);
      EXPECT_NEAR(s.er[k], 0.5 * (a11 + a22), 1e-14 * (std::fabs(a11) + std::fabs(a22) + 1));
      EXPECT_EQ(s.er[k + 1], s.er[k]);
      EXPECT_GT(s.ei[k], 0.0);
      EXPECT_EQ(s.ei[k + 1], -s.ei[k]);
      ++k;
    } else {
      ASSERT_EQ(s.type[k], 0) << k;
      EXPECT_EQ(s.er[k], at(s.t, n, k, k));
      EXPECT_EQ(s.ei[k], 0.0);
    }
  }
}

// Real parts in the requested order down the diagonal.
void check_order(const Schur& s, int ordering, double slack) {
  for (int k = 0; k + 1 < s.n; ++k) {
    if (ordering == 1)
      EXPECT_GE(s.er[k], s.er[k + 1] - slack) << k;
    else
      EXPECT_LE(s.er[k], s.er[k + 1] + slack) << k;
  }
}

std::vector<std::complex<double>> lapack_eigenvalues(const Mat& a, int n) {
  Mat copy = a;
  std::vector<double> wr(static_cast<std::size_t>(n)), wi(static_cast<std::size_t>(n));
  double dummy = 0.0, query = 0.0;
  int lwork = -1, info = 0;
  const int one = 1;
  dgeev_("N", "N", &n, copy.data(), &n, wr.data(), wi.data(), &dummy, &one, &dummy, &one, &query,
         &lwork, &info, 1, 1);
  lwork = int(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgeev_("N", "N", &n, copy.data(), &n, wr.data(), wi.data(), &dummy, &one, &dummy, &one,
         work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  std::vector<std::complex<double>> w;
  for (int i = 0; i < n; ++i) w.emplace_back(wr[i], wi[i]);
  return w;
}

void check_eigenvalues(const Mat& a, const Schur& s, double tol) {
  std::vector<std::complex<double>> ref = lapack_eigenvalues(a, s.n);
  std::vector<bool> used(ref.size(), false);
  for (int k = 0; k < s.n; ++k) {
    const std::complex<double> mine(s.er[k], s.ei[k]);
    int best = -1;
    for (int j = 0; j < s.n; ++j)
      if (!used[j] && (best < 0 || std::abs(ref[j] - mine) < std::abs(ref[best] - mine))) best = j;
    used[best] = true;
    EXPECT_LE(std::abs(ref[best] - mine), tol) << "eigenvalue " << k << " " << mine;
  }
}

double g_select_threshold = 0.0;
int g_select_ordering = 1;
int select_leading(const double* wr, const double* /*wi*/) {
  return g_select_ordering == 1 ? *wr > g_select_threshold : *wr < g_select_threshold;
}

// Orthonormal basis of LAPACK's invariant subspace of the eigenvalues on the leading side of
// the threshold; its dimension in sdim.
Mat lapack_subspace(const Mat& a, int n, int ordering, double threshold, int* sdim) {
  Mat copy = a, vs(std::size_t(n) * n);
  std::vector<double> wr(static_cast<std::size_t>(n)), wi(static_cast<std::size_t>(n));
  std::vector<int> bwork(static_cast<std::size_t>(n));
  g_select_threshold = threshold;
  g_select_ordering = ordering;
  double query = 0.0;
  int lwork = -1, info = 0;
  dgees_("V", "S", select_leading, &n, copy.data(), &n, sdim, wr.data(), wi.data(), vs.data(), &n,
         &query, &lwork, bwork.data(), &info, 1, 1);
  lwork = int(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgees_("V", "S", select_leading, &n, copy.data(), &n, sdim, wr.data(), wi.data(), vs.data(), &n,
         work.data(), &lwork, bwork.data(), &info, 1, 1);
  EXPECT_EQ(info, 0);
  return vs;
}

// Projector onto the span of the first k columns of the orthonormal q.
Mat projector(const Mat& q, int n, int k) {
  Mat p(std::size_t(n) * n, 0.0);
  for (int c = 0; c < k; ++c)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) at(p, n, i, j) += at(q, n, i, c) * at(q, n, j, c);
  return p;
}

// At every block boundary where the real parts are well separated, the leading Schur vectors
// span the same subspace as LAPACK's sorted Schur vectors.
void check_subspaces(const Mat& a, const Schur& s, int ordering) {
  const int n = s.n;
  for (int k = 1; k < n; ++k) {
    if (s.type[k] == 2) continue;  // inside a complex pair
    const double gap = std::fabs(s.er[k - 1] - s.er[k]);
    if (gap < 0.05) continue;
    int sdim = -1;
    const Mat vs = lapack_subspace(a, n, ordering, 0.5 * (s.er[k - 1] + s.er[k]), &sdim);
    ASSERT_EQ(sdim, k);
    EXPECT_LE(difference(projector(s.v, n, k), projector(vs, n, k)), 1e-11 / gap) << "k " << k;
  }
}

// S diag(values) S^-1 with a fixed well-conditioned S (unit upper triangular times a rotation).
Mat similar_to(const Mat& d, int n) {
  Mat s(std::size_t(n) * n, 0.0), sinv(std::size_t(n) * n, 0.0);
  // S = I + 0.5 N (N strictly upper with ones), S^-1 = sum of (-0.5 N)^k.
  for (int i = 0; i < n; ++i) {
    at(s, n, i, i) = 1.0;
    for (int j = i + 1; j < n; ++j) at(s, n, i, j) = 0.5;
  }
  Mat x = s;
  // Inverse of the unit upper triangular S by back substitution.
  for (int j = 0; j < n; ++j) {
    at(sinv, n, j, j) = 1.0;
    for (int i = j - 1; i >= 0; --i) {
      double t = 0.0;
      for (int k = i + 1; k <= j; ++k) t += at(x, n, i, k) * at(sinv, n, k, j);
      at(sinv, n, i, j) = -t;
    }
  }
  return multiply(multiply(s, d, n), sinv, n);
}

TEST(HessenbergReduce, PartialRangeLeavesIsolatedRowsAndColumns) {
  const int n = 6, low = 2, igh = 4;
  std::mt19937_64 gen(4);
  Mat a = random_matrix(n, gen);
  // Rows and columns outside low..igh isolate their eigenvalues, as balancing leaves them.
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i)
      if (j < low - 1 || i > igh - 1) at(a, n, i, j) = 0.0;
  Mat h = a, z(std::size_t(n) * n, -1.0);
  std::vector<double> ort(std::size_t(n), 0.0);
  hessenberg_reduce(&n, &n, &low, &igh, h.data(), ort.data());
  hessenberg_accumulate(&n, &n, &low, &igh, h.data(), ort.data(), z.data());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      if (i > j + 1) at(h, n, i, j) = 0.0;
      const bool inside = i >= low - 1 && i <= igh - 1 && j >= low - 1 && j <= igh - 1;
      if (!inside) {
        EXPECT_EQ(at(z, n, i, j), i == j ? 1.0 : 0.0) << i << ',' << j;
      }
    }
  EXPECT_LE(difference(multiply(a, z, n), multiply(z, h, n)), 20 * kEps * n * frobenius(a));
  Mat ztz = multiply(z, z, n, true);
  for (int i = 0; i < n; ++i) at(ztz, n, i, i) -= 1.0;
  EXPECT_LE(frobenius(ztz), 20 * kEps * n);
}

struct RandomCase {
  int n;
  int ordering;
  unsigned seed;
};

class RandomSchur : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomSchur, DecompositionOrderEigenvaluesAndSubspaces) {
  const RandomCase c = GetParam();
  std::mt19937_64 gen(c.seed);
  const Mat a = random_matrix(c.n, gen);
  const Schur s = ordered_schur(a, c.n, c.ordering);
  check_blocks(s);
  check_decomposition(a, s);
  check_order(s, c.ordering, 1e-12);
  check_eigenvalues(a, s, 1e-10);
  check_subspaces(a, s, c.ordering);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RandomSchur,
                         ::testing::Values(RandomCase{2, 1, 1}, RandomCase{2, 0, 2},
                                           RandomCase{3, 1, 3}, RandomCase{4, 0, 4},
                                           RandomCase{5, 1, 5}, RandomCase{7, 0, 6},
                                           RandomCase{10, 1, 7}, RandomCase{10, 0, 8},
                                           RandomCase{16, 1, 9}, RandomCase{25, 0, 10},
                                           RandomCase{40, 1, 11}),
                         [](const ::testing::TestParamInfo<RandomCase>& i) {
                           return "n" + std::to_string(i.param.n) + "_ordering" +
                                  std::to_string(i.param.ordering) + "_seed" +
                                  std::to_string(i.param.seed);
                         });

TEST(OrderedSchur, RealEigenvaluesInBothOrders) {
  const int n = 3;
  Mat d(9, 0.0);
  at(d, n, 0, 0) = 1.0;
  at(d, n, 1, 1) = -3.0;
  at(d, n, 2, 2) = 2.0;
  const Mat a = similar_to(d, n);
  const double expected[2][3] = {{-3.0, 1.0, 2.0}, {2.0, 1.0, -3.0}};
  for (int ordering : {0, 1}) {
    SCOPED_TRACE("ordering " + std::to_string(ordering));
    const Schur s = ordered_schur(a, n, ordering);
    check_blocks(s);
    check_decomposition(a, s);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(at(s.t, n, k, k), expected[ordering][k], 1e-13);
    check_subspaces(a, s, ordering);
  }
}

TEST(OrderedSchur, ComplexPairBetweenRealEigenvalues) {
  // Eigenvalues 1, 0 and 0.5 +- 2i.
  const int n = 4;
  Mat d(16, 0.0);
  at(d, n, 0, 0) = 0.0;
  at(d, n, 1, 1) = 0.5;
  at(d, n, 1, 2) = 2.0;
  at(d, n, 2, 1) = -2.0;
  at(d, n, 2, 2) = 0.5;
  at(d, n, 3, 3) = 1.0;
  const Mat a = similar_to(d, n);
  const Schur s = ordered_schur(a, n, 1);
  check_blocks(s);
  check_decomposition(a, s);
  const int types[] = {0, 1, 2, 0};
  for (int k = 0; k < n; ++k) EXPECT_EQ(s.type[k], types[k]);
  EXPECT_NEAR(s.er[0], 1.0, 1e-13);
  EXPECT_NEAR(s.er[1], 0.5, 1e-13);
  EXPECT_NEAR(s.ei[1], 2.0, 1e-13);
  EXPECT_NEAR(s.er[3], 0.0, 1e-13);
  check_subspaces(a, s, 1);
  const Schur up = ordered_schur(a, n, 0);
  check_blocks(up);
  const int up_types[] = {0, 1, 2, 0};
  for (int k = 0; k < n; ++k) EXPECT_EQ(up.type[k], up_types[k]);
  EXPECT_NEAR(up.er[0], 0.0, 1e-13);
  EXPECT_NEAR(up.er[3], 1.0, 1e-13);
}

// An upper triangular input deflates at once; only exchanges act, and equal real parts are
// never exchanged (negative couplings make a needless exchange visible as a sign change): with
// diagonal 3, 1, 3 the 3 found last (the top one) stays first, so
// column 1 of V is untouched.
TEST(OrderedSchur, TriangularInputAndEqualMeasures) {
  const int n = 3;
  Mat a(9, 0.0);
  const double diag[] = {3.0, 1.0, 3.0};
  for (int j = 0; j < n; ++j) {
    at(a, n, j, j) = diag[j];
    for (int i = 0; i < j; ++i) at(a, n, i, j) = -0.3 * (i + 1) - 0.1 * j;
  }
  const Schur s = ordered_schur(a, n, 1);
  check_blocks(s);
  check_decomposition(a, s);
  EXPECT_EQ(at(s.v, n, 0, 0), 1.0);
  EXPECT_EQ(at(s.v, n, 1, 0), 0.0);
  EXPECT_EQ(at(s.v, n, 2, 0), 0.0);
  EXPECT_EQ(at(s.t, n, 0, 0), 3.0);
  EXPECT_NEAR(at(s.t, n, 1, 1), 3.0, 1e-14);
  EXPECT_NEAR(at(s.t, n, 2, 2), 1.0, 1e-14);

  // All equal: nothing moves at all.
  Mat b = a;
  for (int j = 0; j < n; ++j) at(b, n, j, j) = 2.0;
  const Schur same = ordered_schur(b, n, 1);
  EXPECT_EQ(same.t, b);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) EXPECT_EQ(at(same.v, n, i, j), i == j ? 1.0 : 0.0);

  const int two = 2;
  const Mat pair = {2.0, 0.0, -1.0, 2.0};
  const Schur still = ordered_schur(pair, two, 1);
  EXPECT_EQ(still.t, pair);
  EXPECT_EQ(still.v, (Mat{1.0, 0.0, 0.0, 1.0}));

  // A longer triangular case, in both orders.
  const int m = 5;
  Mat c(25, 0.0);
  const double cd[] = {1.0, 3.0, -2.0, 5.0, 0.5};
  for (int j = 0; j < m; ++j) {
    at(c, m, j, j) = cd[j];
    for (int i = 0; i < j; ++i) at(c, m, i, j) = 1.0 / (1 + i + j);
  }
  for (int ordering : {0, 1}) {
    const Schur sc = ordered_schur(c, m, ordering);
    check_blocks(sc);
    check_decomposition(c, sc);
    check_order(sc, ordering, 0.0);
    check_subspaces(c, sc, ordering);
  }
}

TEST(OrderedSchur, OrderZeroTouchesNothing) {
  const int n = 0, one = 1, ordering = 1;
  const double eps = 1e-13;
  hessenberg_reduce(&n, &n, &one, &n, nullptr, nullptr);
  hessenberg_accumulate(&n, &n, &one, &n, nullptr, nullptr, nullptr);
  hessenberg_qr_vectors(nullptr, nullptr, &n, &one, &n, &eps, nullptr, nullptr, nullptr, &n, &n,
                        &ordering);
}

TEST(OrderedSchur, OrderOneAndSingleEigenvalueRange) {
  const int n = 1, one = 1;
  double a = -4.5, v = 1.0, er = 0.0, ei = 7.0, eps = 1e-13;
  int type = 5, ordering = 1;
  double ort = 0.0;
  hessenberg_reduce(&n, &n, &one, &n, &a, &ort);
  hessenberg_accumulate(&n, &n, &one, &n, &a, &ort, &v);
  hessenberg_qr_vectors(&a, &v, &n, &one, &n, &eps, &er, &ei, &type, &n, &n, &ordering);
  EXPECT_EQ(a, -4.5);
  EXPECT_EQ(v, 1.0);
  EXPECT_EQ(er, -4.5);
  EXPECT_EQ(ei, 0.0);
  EXPECT_EQ(type, 0);

  // nlow = nup inside a larger matrix: that one eigenvalue, no iteration, nothing else written.
  const int m = 3, k = 2;
  Mat h = {1.0, 0.0, 0.0, 2.0, 5.0, 0.0, 3.0, 4.0, 6.0};
  const Mat h0 = h;
  Mat vv(9, 0.0);
  for (int i = 0; i < m; ++i) at(vv, m, i, i) = 1.0;
  std::vector<double> wr(3, 9.0), wi(3, 9.0);
  std::vector<int> types(3, 9);
  hessenberg_qr_vectors(h.data(), vv.data(), &m, &k, &k, &eps, wr.data(), wi.data(), types.data(),
                        &m, &m, &ordering);
  EXPECT_EQ(h, h0);
  EXPECT_EQ(types, (std::vector<int>{9, 0, 9}));
  EXPECT_EQ(wr[1], 5.0);
  EXPECT_EQ(wi[1], 0.0);
  EXPECT_EQ(wr[0], 9.0);
  EXPECT_EQ(wr[2], 9.0);
}

TEST(OrderedSchur, ZeroMatrixAndZeroColumns) {
  const int n = 4;
  const Mat zero(16, 0.0);
  const Schur s = ordered_schur(zero, n, 1);
  check_blocks(s);
  for (double x : s.t) EXPECT_EQ(x, 0.0);
  check_decomposition(zero, s);
  // Columns whose part below the diagonal vanishes are skipped by the reduction.
  std::mt19937_64 gen(8);
  Mat a = random_matrix(n, gen);
  for (int i = 1; i < n; ++i) at(a, n, i, 0) = 0.0;
  for (int i = 2; i < n; ++i) at(a, n, i, 1) = 0.0;
  const Schur t = ordered_schur(a, n, 0);
  check_blocks(t);
  check_decomposition(a, t);
  check_eigenvalues(a, t, 1e-12);
}

// With a negative tolerance no subdiagonal entry is ever negligible, so the first eigenvalue
// fails after 30 steps: every type stays -1, nothing is written to er and ei, and the diagonal
// carries no leftover exceptional shift (A V = V T still holds).
TEST(OrderedSchur, NonConvergenceLeavesTypesAndRestoresShift) {
  const int n = 5;
  std::mt19937_64 gen(21);
  const Mat a = random_matrix(n, gen);
  const Schur s = ordered_schur(a, n, 1, -1.0);
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(s.type[k], -1);
    EXPECT_EQ(s.er[k], 99.0);
    EXPECT_EQ(s.ei[k], 99.0);
  }
  check_decomposition(a, s, 200.0);
}

// A real eigenvalue just below the real part of a badly conditioned complex pair beneath it
// must pass that pair; the exchange does not settle, so both blocks are marked not computed
// and left unwritten, while A V = V T still holds.
TEST(OrderedSchur, FailedExchangeMarksBothBlocks) {
  const int n = 3, one = 1, ordering = 1;
  const double eps = 1e-13, d = 1e-4, coupling = 1000.0;
  const Mat a = {1.0 - d, 0.0, 0.0, coupling, 1.0, -d * d, coupling, 1.0, 1.0};
  Schur s;
  s.n = n;
  s.t = a;
  s.v = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  s.er.assign(n, 99.0);
  s.ei.assign(n, 99.0);
  s.type.assign(n, 99);
  hessenberg_qr_vectors(s.t.data(), s.v.data(), &n, &one, &n, &eps, s.er.data(), s.ei.data(),
                        s.type.data(), &n, &n, &ordering);
  EXPECT_EQ(s.type, (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(s.er, (std::vector<double>{99.0, 99.0, 99.0}));
  EXPECT_EQ(s.ei, (std::vector<double>{99.0, 99.0, 99.0}));
  check_decomposition(a, s, 1e3);
}

TEST(SchurSplitBlock, RealAndComplexBlocks) {
  const int n = 2, l = 1;
  // Real eigenvalues 1 and -4: the larger modulus goes first.
  Mat a = {-3.0, 2.0, 2.0, 0.0};
  const Mat a0 = a;
  Mat v = {1.0, 0.0, 0.0, 1.0};
  double e1 = 0, e2 = 0;
  schur_split_block(a.data(), v.data(), &n, &l, &e1, &e2, &n, &n);
  EXPECT_EQ(a[1], 0.0);
  EXPECT_NEAR(e1, -4.0, 1e-14);
  EXPECT_NEAR(e2, 1.0, 1e-14);
  Schur s;
  s.n = 2;
  s.t = a;
  s.v = v;
  check_decomposition(a0, s);
  // Complex pair 1 +- 2i: the block is left alone.
  Mat c = {1.0, -2.0, 2.0, 1.0};
  const Mat c0 = c;
  schur_split_block(c.data(), v.data(), &n, &l, &e1, &e2, &n, &n);
  EXPECT_EQ(c, c0);
  EXPECT_EQ(e1, 1.0);
  EXPECT_EQ(e2, 2.0);
}

}  // namespace
