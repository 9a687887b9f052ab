// Tests of the homoclinic problem type: eigen-analysis and projection bases against LAPACK,
// test functions on fixed spectra, the right-hand side and boundary conditions on a saddle,
// and the adjustment of restarted orbits.
#include "continuation/homoclinic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "continuation/unit_files.h"
#include "continuation/user_functions.h"

extern "C" {
// These LAPACK routines are called through their Fortran symbols. The trailing size_t arguments
// carry the lengths of the character arguments, as gfortran passes them.
void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
            double* wr, double* wi, double* vl, const int* ldvl, double* vr, const int* ldvr,
            double* work, const int* lwork, int* info, std::size_t, std::size_t);
// Select callback for dgees_: a nonzero return places that eigenvalue in the leading block of the
// ordered Schur form.
typedef int (*dgees_select)(const double* wr, const double* wi);
void dgees_(const char* jobvs, const char* sort, dgees_select select, const int* n, double* a,
            const int* lda, int* sdim, double* wr, double* wi, double* vs, const int* ldvs,
            double* work, const int* lwork, int* bwork, int* info, std::size_t, std::size_t);
}

namespace {

// The model: a linear field f = M (u - PAR[11..]) with a matrix set by the test, or the saddle
// x' = y, y' = a x - x^2 + mu y with a = PAR[1] and mu = PAR[2].
bool saddle_model = false;
// Read by user_rhs in the linear model. Its size must be the square of the dimension passed in,
// because the whole vector is copied into dfdu.
std::vector<double> M;  // column-major

}  // namespace

// With saddle_model set, the Jacobian at (x, y) is [[0, 1], [a - 2x, mu]], stored column by
// column. At the origin with mu = 0 its eigenvalues are -sqrt(a) and sqrt(a), e.g. -2 and 2 for a
// = 4, as the saddle tests assume.
int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double*) {
  const int n = ndim;
  if (saddle_model) {
    const double a = PAR[1], mu = PAR[2];
    f[0] = u[1];
    f[1] = a * u[0] - u[0] * u[0] + mu * u[1];
    // dfdu is left untouched when ijac is 0.
    if (ijac != 0) {
      dfdu[0] = 0.0;
      dfdu[1] = a - 2.0 * u[0];
      dfdu[2] = 1.0;
      dfdu[3] = mu;
    }
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    f[i] = 0.0;
    // The linear field vanishes at u = PAR[11..11+n-1], so those entries place the equilibrium.
    // With them at 0, as SetUp leaves them, f = M u.
    for (int j = 0; j < n; ++j) f[i] += M[i + std::size_t(n) * j] * (u[j] - PAR[11 + j]);
  }
  if (ijac != 0) std::copy(M.begin(), M.end(), dfdu);
  return 0;
}
// The saddle's start: the equilibrium, with the radius PAR[13] of a start along the unstable
// eigenvector.
int user_start_point(int, double, double* u, double* PAR) {
  // Only the saddle provides a start point; the linear model returns 1.
  if (!saddle_model) return 1;
  u[0] = u[1] = 0.0;
  // PAR[13] becomes the radius eps0 that the homotopy start test expects to scale its orbit: 1e-3
  // times exp(2T) at the end.
  PAR[13] = 1e-3;
  return 0;
}
// The remaining user hooks do no work. Each returns 1, except the parameter output, which returns
// 0.
int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 1;
}
int user_integral_conditions(int, double*, int*, int, double*, double*, double*, double*,
                             double*, int, double*) {
  return 1;
}
int user_objective(int, double*, int*, double*, int, double*, double*, double*) { return 1; }
int user_parameter_output(int, double*, double*) { return 0; }

namespace {

using Mat = std::vector<double>;

// Settings as the reader leaves them for a model of dimension n.
void configure(int n, int n_unstable, int twist = 0) {
  // The settings are rebuilt from defaults, so nothing from an earlier test or spectrum carries
  // into the next.
  homoclinic = homoclinic_settings{};
  homoclinic.n = n;
  homoclinic.n_unstable = n_unstable;
  homoclinic.n_stable = n - n_unstable;
  homoclinic.twist = twist;
  homoclinic.ISTART = 1;
  // Test lists are sized to kHomoclinicMaxTests and zeroed. The counts stay 0 unless a test sets
  // them.
  homoclinic.fixed_tests.assign(kHomoclinicMaxTests, 0);
  homoclinic.monitored_tests.assign(kHomoclinicMaxTests, 0);
  homoclinic.reversible_flags.assign(n, 0);
  // The end points and equilibrium hold n (twist + 1) values, because twist adds the adjoint to
  // the state. For n = 2 and twist = 1 this gives 4, the NDIM of the adjoint tests.
  const std::size_t nd = std::size_t(n) * (twist + 1), nn = std::size_t(n) * n;
  for (auto* v : {&homoclinic.u0, &homoclinic.u1, &homoclinic.equilibrium}) v->assign(nd, 0.0);
  for (auto* v : {&homoclinic.rr, &homoclinic.ri}) v->assign(n, 0.0);
  for (auto* v : {&homoclinic.v, &homoclinic.a}) v->assign(nn, 0.0);
  // Every stored vector and basis slot is sized n by n and zeroed.
  for (auto& v : homoclinic.stored_vectors) v.assign(nn, 0.0);
  for (auto& v : homoclinic.stored_basis) v.assign(nn, 0.0);
}

// Transposes a square column-major matrix. Calls with which = 1 are checked against M transposed.
Mat transpose(const Mat& a, int n) {
  Mat t(a.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) t[j + std::size_t(n) * i] = a[i + std::size_t(n) * j];
  return t;
}

// A = Q T Q^T with a random orthogonal Q and a quasi-triangular T whose diagonal blocks have
// the given eigenvalues (a complex pair re +- i im as one 2x2 block).
Mat matrix_with_spectrum(const std::vector<std::pair<double, double>>& blocks, int n,
                         unsigned seed) {
  // A fixed seed per call makes each matrix repeatable across runs.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  Mat T(std::size_t(n) * n, 0.0);
  int k = 0;
  for (const auto& b : blocks) {
    if (b.second == 0.0) {
      T[k + std::size_t(n) * k] = b.first;
      ++k;
    } else {
      // The block [[re, 2 im], [-im/2, re]] has trace 2 re and determinant re^2 + im^2, so its
      // eigenvalues are re +- i im. For example, (-1, 2) gives -1 +- 2i. The unequal off-diagonal
      // entries keep the block from being normal.
      T[k + std::size_t(n) * k] = b.first;
      T[k + 1 + std::size_t(n) * (k + 1)] = b.first;
      T[k + std::size_t(n) * (k + 1)] = b.second * 2.0;
      T[k + 1 + std::size_t(n) * k] = -b.second / 2.0;
      k += 2;
    }
  }
  // Random values above the diagonal leave the eigenvalues of the quasi-triangular T unchanged.
  // The upper entry of a 2 by 2 block, recognised by its nonzero subdiagonal partner, is skipped
  // so the pair stays re +- i im.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i)
      if (T[i + 1 + std::size_t(n) * i] == 0.0 || i + 1 != j) T[i + std::size_t(n) * j] += uni(gen);
  // Gram-Schmidt on a random matrix.
  Mat Q(std::size_t(n) * n);
  // Classical Gram-Schmidt: each column loses its parts along the earlier unit columns and is then
  // scaled to length 1. A random start matrix has full rank with probability one.
  for (double& q : Q) q = uni(gen);
  for (int j = 0; j < n; ++j) {
    for (int l = 0; l < j; ++l) {
      double d = 0.0;
      for (int i = 0; i < n; ++i) d += Q[i + std::size_t(n) * l] * Q[i + std::size_t(n) * j];
      for (int i = 0; i < n; ++i) Q[i + std::size_t(n) * j] -= d * Q[i + std::size_t(n) * l];
    }
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += Q[i + std::size_t(n) * j] * Q[i + std::size_t(n) * j];
    for (int i = 0; i < n; ++i) Q[i + std::size_t(n) * j] /= std::sqrt(s);
  }
  // A = Q T Q^T is similar to T, so it has the chosen spectrum up to rounding, with eigenvectors
  // not aligned to the axes.
  Mat A(std::size_t(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q)
          A[i + std::size_t(n) * j] += Q[i + std::size_t(n) * p] * T[p + std::size_t(n) * q] *
                                       Q[j + std::size_t(n) * q];
  return A;
}

class Homoclinic : public ::testing::Test {
 protected:
  void SetUp() override {
    saddle_model = false;
    // Each test gets a fresh temporary fort9_file, so output from the code under test can be read
    // back. TearDown closes it.
    fort9_file = std::tmpfile();
    // All PAR entries start at 0, so the linear model's equilibrium is the origin, and the
    // saddle's mu = PAR[2] is 0 unless a test sets it.
    for (double& p : PAR) p = 0.0;
    for (int& p : par_index) p = 0;
  }
  void TearDown() override {
    std::fclose(fort9_file);
    fort9_file = nullptr;
  }
  int_constants ic{};
  double PAR[PAR_SIZE];
  int par_index[PAR_SIZE];
};

// Each spectrum sums to dimension 5, with two eigenvalues of positive real part when a complex
// pair counts as two. This matches configure(n, 2) in the eigenvalue test.
const std::vector<std::vector<std::pair<double, double>>> kSpectra = {
    {{-3.0, 0.0}, {-2.0, 0.0}, {-0.5, 0.0}, {1.0, 0.0}, {2.5, 0.0}},
    {{-1.0, 2.0}, {-3.0, 0.0}, {0.7, 0.0}, {1.5, 0.0}},
    {{-2.0, 0.0}, {-0.3, 1.0}, {0.4, 3.0}},
};

// which = 1 is compared with M transposed and which = 2 with M itself. The point x does not matter
// for the linear model, whose Jacobian is constant.
TEST_F(Homoclinic, EigenvaluesAreLapacksSortedByRealPart) {
  unsigned seed = 1;
  for (const auto& spectrum : kSpectra) {
    int n = 0;
    for (const auto& b : spectrum) n += b.second == 0.0 ? 1 : 2;
    configure(n, 2);
    M = matrix_with_spectrum(spectrum, n, seed++);
    for (int which : {1, 2}) {
      SCOPED_TRACE(which);
      std::vector<double> x(n, 0.0), rr(n), ri(n), vectors(std::size_t(n) * n);
      homoclinic_eigen(&ic, par_index, PAR, which, x.data(), rr.data(), ri.data(),
                       vectors.data());
      // A copy is needed because dgeev_ overwrites its matrix.
      Mat copy = which == 1 ? transpose(M, n) : M;
      std::vector<double> wr(n), wi(n), work(20 * n);
      int info = 0, lwork = 20 * n, one = 1;
      double dummy = 0.0;
      // Eigenvalues only: with jobs N and N no vectors are computed, so a dummy with leading
      // dimension 1 is enough.
      dgeev_("N", "N", &n, copy.data(), &n, wr.data(), wi.data(), &dummy, &one, &dummy, &one,
             work.data(), &lwork, &info, 1, 1);
      ASSERT_EQ(info, 0);
      std::vector<std::pair<double, double>> ours, lapack;
      for (int k = 0; k < n; ++k) {
        if (k > 0) {
          // The returned real parts must come in nondecreasing order.
          EXPECT_LE(rr[k - 1], rr[k]);
        }
        ours.emplace_back(rr[k], ri[k]);
        lapack.emplace_back(wr[k], wi[k]);
      }
      // Pairs by real part, then by imaginary part where the real parts agree to rounding.
      auto before = [](const std::pair<double, double>& p, const std::pair<double, double>& q) {
        if (std::fabs(p.first - q.first) > 1e-9) return p.first < q.first;
        return p.second < q.second;
      };
      std::sort(ours.begin(), ours.end(), before);
      std::sort(lapack.begin(), lapack.end(), before);
      for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(ours[k].first, lapack[k].first, 1e-12);
        EXPECT_NEAR(ours[k].second, lapack[k].second, 1e-12);
      }
      // Real eigenvalues: their rows are eigenvectors of the analysed matrix.
      const Mat A = which == 1 ? transpose(M, n) : M;
      for (int k = 0; k < n; ++k) {
        if (ri[k] != 0.0) continue;
        const double* v = vectors.data() + std::size_t(n) * k;
        for (int i = 0; i < n; ++i) {
          double av = 0.0;
          for (int j = 0; j < n; ++j) av += A[i + std::size_t(n) * j] * v[j];
          EXPECT_NEAR(av, rr[k] * v[i], 1e-10);
        }
      }
    }
  }
}

// Repeated calls are expected to turn each new vector to the sign of the one held in
// homoclinic.stored_vectors, with slot 1 serving which = 2.
TEST_F(Homoclinic, EigenvectorsKeepTheirSigns) {
  const int n = 5;
  configure(n, 2);
  M = matrix_with_spectrum(kSpectra[0], n, 7);
  std::vector<double> x(n, 0.0), rr(n), ri(n), first(std::size_t(n) * n), again(first.size());
  homoclinic_eigen(&ic, par_index, PAR, 2, x.data(), rr.data(), ri.data(), first.data());
  // Stored vectors of the other sign: every vector turns round to follow them.
  for (double& s : homoclinic.stored_vectors[1]) s = -s;
  homoclinic_eigen(&ic, par_index, PAR, 2, x.data(), rr.data(), ri.data(), again.data());
  // Exact equality is expected because the second call repeats the same computation and negation
  // changes no digits.
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(again[i], -first[i]);
  EXPECT_EQ(homoclinic.stored_vectors[1], again);
  // The kind J transposed has stores of its own, still empty.
  EXPECT_FALSE(homoclinic.vectors_stored[0]);
}

// Stable means a strictly negative real part, and unstable a strictly positive one. No spectrum
// here has a zero real part.
int select_stable(const double* wr, const double*) { return *wr < 0.0; }
int select_unstable(const double* wr, const double*) { return *wr > 0.0; }

// The invariant subspace of A of the chosen side from LAPACK's ordered Schur form.
Mat lapack_subspace(Mat A, int n, int side, int* count) {
  std::vector<double> wr(n), wi(n), work(20 * n);
  std::vector<int> bwork(n);
  Mat vs(std::size_t(n) * n);
  int info = 0, lwork = 20 * n;
  dgees_("V", "S", side == 1 ? select_unstable : select_stable, &n, A.data(), &n, count,
         wr.data(), wi.data(), vs.data(), &n, work.data(), &lwork, bwork.data(), &info, 1, 1);
  EXPECT_EQ(info, 0);
  return vs;
}

// || (I - B B^T) Q || for the columns of Q against the rows first..first+count-1 of basis.
double distance_to_span(const std::vector<double>& basis, int first, const Mat& Q, int n,
                        int count) {
  double worst = 0.0;
  for (int c = 0; c < count; ++c) {
    std::vector<double> r(Q.begin() + std::size_t(n) * c, Q.begin() + std::size_t(n) * (c + 1));
    for (int k = first; k < first + count; ++k) {
      const double* b = basis.data() + std::size_t(n) * k;
      double d = 0.0;
      for (int i = 0; i < n; ++i) d += b[i] * Q[i + std::size_t(n) * c];
      for (int i = 0; i < n; ++i) r[i] -= d * b[i];
    }
    for (double v : r) worst = std::max(worst, std::fabs(v));
  }
  return worst;
}

// side 1 asks for the unstable subspace, expected in the last n_unstable rows of basis. side -1
// asks for the stable one, in the first n - n_unstable rows.
TEST_F(Homoclinic, ProjectionBasesSpanTheOrderedInvariantSubspaces) {
  unsigned seed = 11;
  for (const auto& spectrum : kSpectra) {
    int n = 0, n_unstable = 0;
    for (const auto& b : spectrum) {
      const int size = b.second == 0.0 ? 1 : 2;
      n += size;
      // A complex pair adds 2 to the unstable count when its real part is positive. For example,
      // the third spectrum gives n_unstable = 2.
      if (b.first > 0.0) n_unstable += size;
    }
    configure(n, n_unstable);
    M = matrix_with_spectrum(spectrum, n, seed++);
    for (int which : {1, 2}) {
      for (int side : {1, -1}) {
        SCOPED_TRACE(::testing::Message() << "n " << n << " which " << which << " side " << side);
        std::vector<double> x(n, 0.0), basis(std::size_t(n) * n, 0.0);
        homoclinic_projection(&ic, par_index, PAR, which, x.data(), side, side == 1 ? 1 : 0,
                              basis.data());
        int count = 0;
        const Mat Q = lapack_subspace(which == 1 ? transpose(M, n) : M, n, side, &count);
        // The count LAPACK selects must match the configured split, or the spans compared next
        // would differ in size.
        ASSERT_EQ(count, side == 1 ? n_unstable : n - n_unstable);
        const int first = side == 1 ? n - n_unstable : 0;
        EXPECT_LE(distance_to_span(basis, first, Q, n, count), 1e-10);
        // Orthonormal rows.
        for (int k = first; k < first + count; ++k)
          for (int l = first; l < first + count; ++l) {
            double d = 0.0;
            for (int i = 0; i < n; ++i)
              d += basis[std::size_t(n) * k + i] * basis[std::size_t(n) * l + i];
            EXPECT_NEAR(d, k == l ? 1.0 : 0.0, 1e-12);
          }
      }
    }
  }
}

// A second call on a matrix moved by at most 1e-6 per entry must give a basis that differs, but by
// at most 100 times that. This shows the new basis is kept close to the previous one rather than
// taking any sign or rotation of the new Schur vectors.
TEST_F(Homoclinic, ProjectionBasesMoveLittleBetweenNearbyMatrices) {
  const int n = 5;
  configure(n, 2);
  const Mat A = matrix_with_spectrum(kSpectra[0], n, 21);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  const double delta = 1e-6;
  for (int side : {1, -1}) {
    // For kSpectra[0], rows 3 and 4 hold the two unstable vectors and rows 0 to 2 the three stable
    // ones.
    const int first = side == 1 ? 3 : 0, count = side == 1 ? 2 : 3;
    std::vector<double> x(n, 0.0), before(std::size_t(n) * n, 0.0), after(before.size(), 0.0);
    M = A;
    homoclinic_projection(&ic, par_index, PAR, 2, x.data(), side, side == 1 ? 0 : 1,
                          before.data());
    // A nearby matrix whose Schur vectors may come with other signs or another rotation.
    for (std::size_t i = 0; i < M.size(); ++i) M[i] = A[i] + delta * uni(gen);
    homoclinic_projection(&ic, par_index, PAR, 2, x.data(), side, side == 1 ? 0 : 1,
                          after.data());
    double change = 0.0;
    for (int k = first; k < first + count; ++k)
      for (int i = 0; i < n; ++i)
        change = std::max(change, std::fabs(after[std::size_t(n) * k + i] -
                                            before[std::size_t(n) * k + i]));
    EXPECT_GT(change, 0.0);
    EXPECT_LE(change, 100 * delta) << "side " << side;
  }
}

// The spectra are given directly, ordered by real part with the n_stable stable eigenvalues first,
// so each test function is checked without any eigen-analysis.
TEST_F(Homoclinic, TestFunctionsOnFixedSpectra) {
  struct Case {
    int n_stable, number;
    std::vector<double> rr, ri;
    double value;
  };
  const Case cases[] = {
      {3, 7, {-3, -2, -1, 1, 2}, {0, 0, 0, 0, 0}, 2.0},
      {2, 8, {-3, -2, -1, 1, 4}, {0, 0, 0, 0, 0}, -5.0},
      {3, 5, {-3, -2, -1, 1, 4}, {0, 0, 0, 0, 0}, -2.0},
      {3, 6, {-3, -2, -1, 1, 4}, {0, 0, 0, 0, 0}, 4.0},
      {2, 1, {-1, -1, 2, 2}, {3, -3, 1, -1}, -1.0},
      // Number 2: a complex stable pair nearest the axis, then only real ones.
      {3, 2, {-4, -1, -1, 2}, {0, 2, -2, 0}, -16.0},
      {3, 2, {-4, -3, -1, 2}, {0, 0, 0, 0}, 4.0},
      // Number 3: a complex unstable pair nearest the axis, then only real ones.
      {1, 3, {-4, 0.5, 0.5, 2}, {0, 1.5, -1.5, 0}, -9.0},
      {1, 3, {-4, 0.5, 2, 2}, {0, 0, 0, 0}, 2.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // The unstable count is what remains after n_stable, e.g. 5 - 3 = 2 for the first case.
    configure(static_cast<int>(c.rr.size()), static_cast<int>(c.rr.size()) - c.n_stable);
    EXPECT_DOUBLE_EQ(homoclinic_test_function(&ic, par_index, PAR, c.number, c.rr.data(),
                                              c.ri.data(), homoclinic.v.data(),
                                              homoclinic.a.data()),
                     c.value);
  }
}

// PAR[2] = mu stays 0, so the eigenvalues at the origin are -sqrt(a) and sqrt(a). Tests 9 and 10
// are expected to return these, and test 4 zero.
TEST_F(Homoclinic, SaddleTestFunctionsFromTheEigenAnalysis) {
  saddle_model = true;
  configure(2, 1);
  for (double a : {0.25, 1.0, 4.0}) {
    PAR[1] = a;
    std::vector<double> x{0.0, 0.0};
    // The eigen-analysis writes into homoclinic.rr, ri and v, the arrays the test functions then
    // read.
    homoclinic_eigen(&ic, par_index, PAR, 2, x.data(), homoclinic.rr.data(),
                     homoclinic.ri.data(), homoclinic.v.data());
    auto psi = [&](int t) {
      return homoclinic_test_function(&ic, par_index, PAR, t, homoclinic.rr.data(),
                                      homoclinic.ri.data(), homoclinic.v.data(),
                                      homoclinic.a.data());
    };
    EXPECT_NEAR(psi(9), -std::sqrt(a), 1e-14);
    EXPECT_NEAR(psi(10), std::sqrt(a), 1e-14);
    EXPECT_NEAR(psi(4), 0.0, 1e-14);
  }
}

// With a = 4, J = [[0, 1], [4, 0]] at the origin. u0 = 1e-3 (1, 2) lies on the unstable line and
// u1 = 1e-3 (1, -2) on the stable one.
TEST_F(Homoclinic, SaddleEndsOnTheirEigenspacesSatisfyTheBoundaryConditions) {
  saddle_model = true;
  configure(2, 1);
  ic.NDIM = 2;
  ic.NFREE = 1;
  par_index[0] = 1;
  PAR[1] = 4.0;  // eigenvalues -2 and 2: unstable vector (1, 2), stable (1, -2)
  const int nbc = 2;
  // dbc has nbc rows and 4 + NPARX columns: the two components of u0, the two of u1, then one
  // column per parameter.
  std::vector<double> f(nbc), dbc(std::size_t(nbc) * (4 + NPARX), 0.0);
  double u0[2] = {1e-3, 2e-3}, u1[2] = {1e-3, -2e-3};
  homoclinic_bc(&ic, nullptr, 2, PAR, par_index, nbc, u0, u1, f.data(), 1, dbc.data());
  // Both residuals vanish: (2, -1)·(1, 2) = 0 at the left end and (2, 1)·(1, -2) = 0 at the right.
  EXPECT_NEAR(f[0], 0.0, 1e-15);
  EXPECT_NEAR(f[1], 0.0, 1e-15);
  // Left: the stable vector of J transposed, (2, -1)/sqrt 5 up to sign; right: (2, 1)/sqrt 5.
  const double s = 1.0 / std::sqrt(5.0);
  // Row 0 against u0 is the left vector: modulus 2/sqrt 5 in its first entry, with a component
  // ratio of -1/2. Row 1 against u1 is the right vector, with ratio 1/2.
  EXPECT_NEAR(std::fabs(dbc[0]), 2 * s, 1e-8);
  EXPECT_NEAR(dbc[2] / dbc[0], -0.5, 1e-8);
  EXPECT_NEAR(std::fabs(dbc[1 + 2 * 2]), 2 * s, 1e-8);
  EXPECT_NEAR(dbc[1 + 2 * 3] / dbc[1 + 2 * 2], 0.5, 1e-8);
  // u0 depends on nothing else, u1 neither.
  EXPECT_NEAR(dbc[1], 0.0, 1e-10);
  EXPECT_NEAR(dbc[0 + 2 * 2], 0.0, 1e-10);
  // The conditions move with a: the eigenvectors turn.
  EXPECT_GT(std::fabs(dbc[0 + 2 * (4 + 1)]), 1e-5);
  // The left end passed in is recorded in homoclinic.u0.
  EXPECT_EQ(homoclinic.u0[1], 2e-3);
}

// With twist the state is (x, y, w1, w2). The expected field is T f for the orbit and T (-J^T w +
// P9 f) for the adjoint, with T = PAR[10] and P9 = PAR[9].
TEST_F(Homoclinic, RightHandSideWithTheAdjointEquation) {
  saddle_model = true;
  configure(2, 1, 1);
  ic.NDIM = 4;
  ic.NFREE = 2;
  ic.JAC = 1;
  par_index[0] = 1;
  par_index[1] = 10;
  const double a = 1.5, mu = 0.3, P9 = 0.2, T = 7.0;
  PAR[1] = a;
  PAR[2] = mu;
  PAR[9] = P9;
  PAR[10] = T;
  double u[4] = {0.4, -0.2, 0.7, 1.1};
  std::vector<double> f(4), dfdu(16), dfdp(4 * NPARX, 0.0);
  homoclinic_rhs(&ic, nullptr, 4, u, u, par_index, PAR, 2, f.data(), dfdu.data(), dfdp.data());
  const double x = u[0], y = u[1], w1 = u[2], w2 = u[3], g = a * x - x * x + mu * y;
  const double F[4] = {T * y, T * g, T * (-(a - 2 * x) * w2 + P9 * y),
                       T * (-(w1 + mu * w2) + P9 * g)};
  // Row i lists the derivatives of F[i] by x, y, w1 and w2 in turn. The 1e-6 tolerance used below
  // also admits derivatives that are not exact.
  const double J[4][4] = {{0, T, 0, 0},
                          {T * (a - 2 * x), T * mu, 0, 0},
                          {T * 2 * w2, T * P9, 0, -T * (a - 2 * x)},
                          {T * P9 * (a - 2 * x), T * P9 * mu, -T, -T * mu}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(f[i], F[i], 1e-14);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(dfdu[i + 4 * j], J[i][j], 1e-6) << i << j;
    // F is linear in T, so its derivative by PAR[10] is F / T.
    EXPECT_NEAR(dfdp[i + 4 * 10], F[i] / T, 1e-6);
  }
  EXPECT_NEAR(dfdp[0 + 4 * 1], 0.0, 1e-6);
  // Of the two orbit rows, only the second depends on a, through a x, so the derivatives by a are
  // 0 and T x.
  EXPECT_NEAR(dfdp[1 + 4 * 1], T * x, 1e-6);
}

// ISTART 3 builds a start orbit along the unstable eigenvector from the saddle at the origin. The
// period is T = PAR[10] = 3 and eps0 = PAR[13] = 1e-3 comes from user_start_point.
TEST_F(Homoclinic, HomotopyStartSatisfiesItsBoundaryConditions) {
  saddle_model = true;
  configure(2, 1);
  homoclinic.ISTART = 3;
  ic.NDIM = 2;
  ic.NTST = 4;
  ic.NCOL = 2;
  ic.NFREE = 2;
  par_index[0] = 10;
  par_index[1] = 15;
  PAR[1] = 4.0;  // unstable eigenvalue 2 with vector (1, 2) / sqrt 5
  PAR[10] = 3.0;
  // rows is NTST + 1 = 5, one row per mesh point. u_sol holds rows times ndim times ncol values.
  int rows = 5, ntst_read = 0, ncol_read = 0, no_direction = 0;
  std::vector<double> u_sol(std::size_t(rows) * 2 * 2, 0.0), mesh(5), steps(5), par_sol(36);
  homoclinic_start(&ic, nullptr, PAR, par_index, &ntst_read, &ncol_read, par_sol.data(), nullptr,
                   &rows, u_sol.data(), nullptr, nullptr, mesh.data(), steps.data(),
                   &no_direction, nullptr, nullptr);
  EXPECT_EQ(PAR[14], 1.0);  // PAR(off), off = n + 12
  EXPECT_EQ(no_direction, 1);
  EXPECT_EQ(par_sol[1], PAR[15]);
  // u(t) = eps0 v exp(2 t T), v = (0.5, 1) scaled to a largest entry of modulus 1; PAR(15)
  // its component at t = 1 along the unstable vector (1, 0.5) of J transposed.
  const double grow = 1e-3 * std::exp(2.0 * 3.0);
  // The end row 4 is eps0 e^6 times the unstable vector scaled to (0.5, 1), so component 0 is 0.5
  // times grow and component 1 is twice that.
  EXPECT_NEAR(std::fabs(u_sol[4]) / grow, 0.5, 1e-12);  // row 4, component 0: the end point
  EXPECT_NEAR(u_sol[4 + rows] / u_sol[4], 2.0, 1e-12);
  // (1, 0.5)·(0.5, 1) = 1, so PAR[15] has modulus grow.
  EXPECT_NEAR(std::fabs(PAR[15]), grow, 1e-12 * grow);
  // One "stpho" line per component at each of the 4 * 2 + 1 stored points.
  const std::string text = [] {
    std::fflush(fort9_file);
    std::rewind(fort9_file);
    std::string t;
    for (int c; (c = std::fgetc(fort9_file)) != EOF;) t += static_cast<char>(c);
    return t;
  }();
  int lines = 0;
  for (std::size_t at = text.find("stpho "); at != std::string::npos;
       at = text.find("stpho ", at + 1))
    ++lines;
  // 4 intervals of 2 points plus the end point give 9 points; with 2 components that makes 18
  // lines.
  EXPECT_EQ(lines, 18);
  double u0[2] = {u_sol[0], u_sol[rows]}, u1[2] = {u_sol[4], u_sol[4 + rows]};
  // f starts at 1.0, so any of the three conditions the call leaves unwritten fails the check.
  std::vector<double> f(3, 1.0), dbc(3 * (4 + NPARX));
  homoclinic_bc(&ic, nullptr, 2, PAR, par_index, 3, u0, u1, f.data(), 0, dbc.data());
  for (double r : f) EXPECT_NEAR(r, 0.0, 1e-15);
}

// With a = 4 the eigenvalues are -2 and 2. Monitored tests 9 and 10 are expected to hold them,
// stored at PAR[19 + number].
TEST_F(Homoclinic, OutputWritesEigenvaluesOrientationAndMonitoredTests) {
  saddle_model = true;
  configure(2, 1, 1);
  ic.NDIM = 4;
  ic.IID = 3;
  homoclinic.n_monitored_tests = 3;
  homoclinic.monitored_tests[0] = 9;
  homoclinic.monitored_tests[1] = 10;
  homoclinic.monitored_tests[2] = 4;
  PAR[1] = 4.0;
  // Ends whose orientation is known: f0 = (0, 3), f1 = (1, 1.75), w0 = (1, 0), w1 = (0, 1).
  homoclinic.u0 = {1.0, 0.0, 1.0, 0.0};
  homoclinic.u1 = {0.5, 1.0, 0.0, 1.0};
  // The expected value is negative, which the output labels as non-orientable.
  const double orientation = -(1.0 * 3.0) / std::sqrt((1.0 + 1.75 * 1.75) * 9.0);
  real_constants rc{};
  int rows = 3, ndim = 4;
  std::vector<double> u_sol(std::size_t(rows) * 4 * 2, 0.0), steps(3, 0.5);
  homoclinic_output(&ic, &rc, par_index, steps.data(), &rows, u_sol.data(), &ndim, nullptr,
                    nullptr, PAR);
  EXPECT_NEAR(PAR[19 + 9], -2.0, 1e-14);
  EXPECT_NEAR(PAR[19 + 10], 2.0, 1e-14);
  EXPECT_NEAR(PAR[19 + 4], 0.0, 1e-14);
  std::fflush(fort9_file);
  std::rewind(fort9_file);
  std::string text;
  for (int c; (c = std::fgetc(fort9_file)) != EOF;) text += static_cast<char>(c);
  // The expected text uses the same formats as the output, so equality checks the layout as well
  // as the values.
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "EIGENVALUES\n (%12.7f %12.7f)\n (%12.7f %12.7f)\n Non-orientable, (%20.10f)\n"
                " PSI( 9)=%20.10f\n PSI(10)=%20.10f\n PSI( 4)=%20.10f\n",
                -2.0, 0.0, 2.0, 0.0, orientation, -2.0, 2.0, PAR[19 + 4]);
  EXPECT_EQ(text, expected);
}

// PAR[11..12] = (0.1, 0.2) and PAR[13..14] = (0.3, 0) are the equilibria. For IEQUIB 1 the tail is
// the saddle field there with a = 4, (0.2, 0.4 - 0.01). IEQUIB -2 adds the field at the second
// equilibrium, (0, 1.2 - 0.09).
TEST_F(Homoclinic, BoundaryConditionsForEquilibriaAndReversibility) {
  saddle_model = true;
  struct Case {
    const char* name;
    int IEQUIB;
    std::vector<int> flags;  // reversibility flags; empty: none
    std::vector<double> tail;  // the last values of F, after the projection conditions
  };
  const double u1_0 = 0.25, u1_1 = -0.5;
  const Case cases[] = {
      {"free equilibrium", 1, {}, {0.2, 4 * 0.1 - 0.01}},
      {"two equilibria", -2, {}, {0.2, 4 * 0.1 - 0.01, 0.0, 4 * 0.3 - 0.09}},
      {"eigenvalue on the axis", 2, {}, {0.2, 4 * 0.1 - 0.01, std::sqrt(4 - 0.2)}},
      {"reversible", 0, {1, 2}, {std::sin(u1_0), u1_1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(2, 1);
    homoclinic.IEQUIB = c.IEQUIB;
    if (!c.flags.empty()) {
      homoclinic.n_reversible = 1;
      homoclinic.reversible_flags = c.flags;
    }
    ic.NDIM = 2;
    PAR[1] = 4.0;
    PAR[11] = 0.1, PAR[12] = 0.2, PAR[13] = 0.3, PAR[14] = 0.0;
    double u0[2] = {0.01, 0.02}, u1[2] = {u1_0, u1_1};
    // Counts the conditions written: one before the tail, the tail itself, and one more when there
    // are no reversibility flags.
    const int used = 1 + static_cast<int>(c.tail.size()) + (c.flags.empty() ? 1 : 0);
    // One place more than the conditions: it is left at 0.
    std::vector<double> f(used + 1, 9.0), dbc(std::size_t(used + 1) * (4 + NPARX));
    homoclinic_bc(&ic, nullptr, 2, PAR, par_index, used + 1, u0, u1, f.data(), 0, dbc.data());
    for (std::size_t k = 0; k < c.tail.size(); ++k)
      EXPECT_NEAR(f[used - c.tail.size() + k], c.tail[k], 1e-12) << k;
    // The spare entry started at 9 and must come back as 0.
    EXPECT_EQ(f[used], 0.0);
  }
}

// Twist gives state and adjoint halves of size 2. The first condition is expected to depend only
// on the state half, and the second only on the adjoint half.
TEST_F(Homoclinic, IntegralConditionsPhaseAndAdjointNormalisation) {
  configure(2, 1, 1);
  ic.NDIM = 4;
  double u[4] = {1.0, 2.0, 3.0, 4.0}, u_old[4] = {0.5, 1.0, 1.0, 2.0};
  double u_prime_old[4] = {2.0, -1.0, 7.0, 7.0}, u_dot[4] = {};
  std::vector<double> f(2), dint(2 * (4 + NPARX), 0.0);
  homoclinic_ic(&ic, nullptr, 4, PAR, par_index, 2, u, u_old, u_dot, u_prime_old, f.data(), 1,
                dint.data());
  EXPECT_DOUBLE_EQ(f[0], 0.5 * 2.0 + 1.0 * -1.0);
  EXPECT_DOUBLE_EQ(f[1], 1.0 * 2.0 + 2.0 * 2.0);
  // Central differences of these linear conditions: the coefficients.
  const double d0[4] = {2.0, -1.0, 0.0, 0.0}, d1[4] = {0.0, 0.0, 1.0, 2.0};
  // dint has 2 rows, and column j is the derivative by u[j].
  for (int j = 0; j < 4; ++j) {
    EXPECT_NEAR(dint[0 + 2 * j], d0[j], 1e-7);
    EXPECT_NEAR(dint[1 + 2 * j], d1[j], 1e-7);
  }
}

// Restarted solution arrays: rows 0..ntst, ndim components at ncol points per row.
struct Stored {
  int rows, ntst, ncol, ndim;
  std::vector<double> u, dir, mesh;
  double& at(std::vector<double>& v, int r, int c) { return v[r + std::size_t(rows) * c]; }
};

// The stored solution has 3 components and the new ndim is 6. The call is expected to set the 3
// new ones to 0.1 at every point of rows 0 to ntst - 1 and at the single point of row ntst.
TEST_F(Homoclinic, RestartFillsTheNewComponents) {
  configure(3, 1, 1);
  homoclinic.ISTART = 2;
  // 5 rows for ntst 3 leave row 4 spare.
  Stored s{5, 3, 2, 6, {}, {}, {}};
  s.u.assign(std::size_t(s.rows) * s.ndim * s.ncol, -1.0);
  s.dir = s.u;
  s.mesh = {0.0, 0.3, 0.6, 1.0};
  int stored = 3;
  homoclinic_restart_adjust(&s.rows, &s.ntst, &stored, &s.ndim, &s.ncol, s.u.data(),
                            s.dir.data(), s.mesh.data(), PAR);
  for (int r = 0; r <= s.ntst; ++r)
    for (int i = 0; i < (r < s.ntst ? s.ncol : 1); ++i)
      for (int c = 0; c < s.ndim; ++c)
        EXPECT_EQ(s.at(s.u, r, i * s.ndim + c), c < 3 ? -1.0 : 0.1) << r << " " << i << " " << c;
  EXPECT_EQ(s.at(s.u, 4, 0), -1.0);  // the spare row is not touched
  EXPECT_EQ(s.dir, std::vector<double>(s.u.size(), -1.0));
  EXPECT_EQ(s.mesh, (std::vector<double>{0.0, 0.3, 0.6, 1.0}));
}

// The call is expected to rotate rows 2, 3, 0 and 1 to the front, starting at the equilibrium, and
// to repeat the new first row as the last, closing the orbit.
TEST_F(Homoclinic, RestartShiftsTheOrbitToStartNearestTheEquilibrium) {
  configure(2, 1);
  homoclinic.ISTART = 1;
  PAR[11] = 1.0;
  PAR[12] = 2.0;
  Stored s{5, 4, 2, 2, {}, {}, {}};
  s.u.assign(std::size_t(s.rows) * s.ndim * s.ncol, 0.0);
  s.dir = s.u;
  s.mesh = {0.0, 0.1, 0.4, 0.7, 1.0};
  // Row r holds 10 r + column; row 2 starts at (1, 2), the equilibrium.
  for (int r = 0; r <= s.ntst; ++r)
    for (int c = 0; c < s.ndim * s.ncol; ++c) {
      s.at(s.u, r, c) = 10.0 * r + c;
      s.at(s.dir, r, c) = -(10.0 * r + c);
    }
  s.at(s.u, 2, 0) = 1.0;
  s.at(s.u, 2, 1) = 2.0;
  const std::vector<double> before = s.u, before_dir = s.dir;
  int stored = 2;
  homoclinic_restart_adjust(&s.rows, &s.ntst, &stored, &s.ndim, &s.ncol, s.u.data(),
                            s.dir.data(), s.mesh.data(), PAR);
  // from[m] is the old row that becomes row m; u and dir move together.
  const int from[4] = {2, 3, 0, 1};
  for (int m = 0; m < 4; ++m)
    for (int c = 0; c < 4; ++c) {
      // 5 is rows, and c runs over the ndim ncol = 4 values of a row.
      EXPECT_EQ(s.u[m + 5 * c], before[from[m] + 5 * c]);
      EXPECT_EQ(s.dir[m + 5 * c], before_dir[from[m] + 5 * c]);
    }
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(s.u[4 + 5 * c], s.u[0 + 5 * c]);
    EXPECT_EQ(s.dir[4 + 5 * c], s.dir[0 + 5 * c]);
  }
  // The interval lengths 0.3, 0.3, 0.1 and 0.3 are kept in the rotated order, so the mesh becomes
  // 0, 0.3, 0.6, 0.7, 1.
  const double times[5] = {0.0, 0.3, 0.6, 0.7, 1.0};
  for (int m = 0; m < 5; ++m) EXPECT_NEAR(s.mesh[m], times[m], 1e-15);
}

}  // namespace
