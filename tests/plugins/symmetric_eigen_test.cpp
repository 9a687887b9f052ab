// The eigenvalues and eigenvectors of a symmetric matrix by Jacobi's rotations, against LAPACK's
// dsyev: the matrix V f(L) V' for f the identity and the absolute value, which sees every
// eigenvalue and eigenvector (up to the order and the signs, which it does not depend on).
#include "ipopt_kuta/symmetric_eigen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info);

namespace {

// V |L| V' by LAPACK (column-major, but the matrix is symmetric).
std::vector<double> lapackAbsoluteValue(std::vector<double> M, int n) {
  std::vector<double> w(static_cast<size_t>(n)), work(static_cast<size_t>(std::max(1, 3 * n)) * 4);
  const int lwork = static_cast<int>(work.size());
  int info = 0;
  dsyev_("V", "U", &n, M.data(), &n, w.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  std::vector<double> A(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int e = 0; e < n; ++e) A[i * n + j] += M[e * n + i] * std::fabs(w[e]) * M[e * n + j];
  return A;
}

// V |L| V' and V L V' from Jacobi's eigenvalues and eigenvectors.
std::vector<double> jacobiProduct(const std::vector<double>& M, int n, bool absolute) {
  std::vector<double> values, V;
  ipopt_kuta::symmetricEigen(M, n, values, V);
  std::vector<double> A(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int e = 0; e < n; ++e)
        A[i * n + j] += V[i * n + e] * (absolute ? std::fabs(values[e]) : values[e]) * V[j * n + e];
  return A;
}

double largest(const std::vector<double>& M) {
  double m = 0.0;
  for (double v : M) m = std::max(m, std::fabs(v));
  return m;
}

// Q diag(eigenvalues) Q' for a random orthogonal Q (Gram-Schmidt of random columns).
std::vector<double> withEigenvalues(const std::vector<double>& eigenvalues, std::mt19937& random) {
  const int n = static_cast<int>(eigenvalues.size());
  std::normal_distribution<double> normal;
  std::vector<double> Q(static_cast<size_t>(n) * n);
  for (double& q : Q) q = normal(random);
  for (int c = 0; c < n; ++c) {
    for (int d = 0; d < c; ++d) {
      double dot = 0.0;
      for (int r = 0; r < n; ++r) dot += Q[r * n + c] * Q[r * n + d];
      for (int r = 0; r < n; ++r) Q[r * n + c] -= dot * Q[r * n + d];
    }
    double norm = 0.0;
    for (int r = 0; r < n; ++r) norm += Q[r * n + c] * Q[r * n + c];
    for (int r = 0; r < n; ++r) Q[r * n + c] /= std::sqrt(norm);
  }
  std::vector<double> M(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int e = 0; e < n; ++e) M[i * n + j] += Q[i * n + e] * eigenvalues[e] * Q[j * n + e];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) M[i * n + j] = M[j * n + i];
  return M;
}

TEST(SymmetricEigen, MatchesLapacksEigenvectorsAndEigenvalues) {
  std::mt19937 random(17);
  struct Case {
    const char* name;
    std::vector<double> eigenvalues;
  };
  const Case cases[] = {
      {"one positive", {3.0}},
      {"one negative", {-2.5}},
      {"definite", {1.0, 2.0, 5.0}},
      {"negative definite", {-1.0, -4.0, -0.5}},
      {"saddle", {2.0, -3.0}},
      {"indefinite with a zero", {4.0, 0.0, -1.0, 2.0}},
      {"a double eigenvalue of each sign", {1.0, 1.0, -1.0, -1.0, 3.0}},
      {"eigenvalues of sizes 1e-6 to 1e6", {1e6, -1e-6, 3e2, -7.0, 1e-3, -2e4}},
      {"eight mixed", {0.3, -0.2, 5.0, -9.0, 1.0, 2.0, -0.01, 7.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.eigenvalues.size());
    const std::vector<double> M = withEigenvalues(c.eigenvalues, random);
    const std::vector<double> jacobi = jacobiProduct(M, n, true), back = jacobiProduct(M, n, false);
    const std::vector<double> lapack = lapackAbsoluteValue(M, n);
    const double scale = largest(M);
    for (int k = 0; k < n * n; ++k) {
      EXPECT_NEAR(jacobi[k], lapack[k], 1e-12 * scale) << "entry " << k;
      EXPECT_NEAR(back[k], M[k], 1e-12 * scale) << "entry " << k;
    }
  }
}

// A matrix whose entries differ by twenty orders, as the descent's second derivatives do in
// units of a far start (the objective bends a trillion times more along one unknown than along
// another), and a diagonal one, which is its own eigenvector basis.
TEST(SymmetricEigen, GradedAndDiagonalMatrices) {
  const std::vector<double> lapack = lapackAbsoluteValue({4.2e12, 3.1e3, 3.1e3, -1.6e-2}, 2);
  const std::vector<double> graded = jacobiProduct({4.2e12, 3.1e3, 3.1e3, -1.6e-2}, 2, true);
  EXPECT_NEAR(graded[0], lapack[0], 1e-12 * 4.2e12);
  EXPECT_NEAR(graded[1], lapack[1], 1e-9 * 3.1e3);
  // The small eigenvalue's magnitude, about 0.016 + 3.1e3^2 / 4.2e12, to its own accuracy.
  EXPECT_NEAR(graded[3], lapack[3], 1e-6 * std::fabs(lapack[3]));

  std::vector<double> values, V;
  ipopt_kuta::symmetricEigen({-2.0, 0.0, 0.0, 0.0, 5.0, 0.0, 0.0, 0.0, -1e-9}, 3, values, V);
  EXPECT_EQ(values, (std::vector<double>{-2.0, 5.0, -1e-9}));
  EXPECT_EQ(V, (std::vector<double>{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}));
}

}  // namespace
