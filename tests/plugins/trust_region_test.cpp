// The trust-region subproblem against its characterisation (Moré and Sorensen; Nocedal & Wright,
// Theorem 4.1): p is the global minimiser of g'p + p'Bp/2 within ||p|| <= radius exactly when,
// for some lambda >= 0, (B + lambda I) p = -g, lambda (radius - ||p||) = 0 and B + lambda I is
// positive semidefinite, its least eigenvalue (by LAPACK's dsyev) plus lambda non-negative.
#include "ipopt_kuta/trust_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info);

namespace {

// B is taken by value because dsyev overwrites it; symmetry makes row and column order the same.
// With "N" only eigenvalues are computed, in ascending order, so w[0] is the least. The work size
// 12n exceeds the 3n - 1 LAPACK requires.
double leastEigenvalue(std::vector<double> B, int n) {
  std::vector<double> w(static_cast<size_t>(n)), work(static_cast<size_t>(std::max(1, 3 * n)) * 4);
  const int lwork = static_cast<int>(work.size());
  int info = 0;
  dsyev_("N", "U", &n, B.data(), &n, w.data(), work.data(), &lwork, &info);
  EXPECT_EQ(info, 0);
  return w[0];
}

TEST(TrustRegionStep, MeetsTheOptimalityConditions) {
  struct Case {
    const char* name;
    std::vector<double> B, g;
    double radius;
    bool onTheEdge;
  };
  // In the first case the Newton step is -B^-1 g = (-5/11, 9/11), norm about 0.94, inside radius
  // 10, so lambda must be 0. In the hard case lambda is 2, the negated least eigenvalue, and p =
  // (-1/3, ±sqrt(9 - 1/9)).
  const Case cases[] = {
      {"definite, the Newton step inside", {4.0, 1.0, 1.0, 3.0}, {1.0, -2.0}, 10.0, false},
      {"definite, the Newton step outside", {4.0, 1.0, 1.0, 3.0}, {10.0, -20.0}, 0.5, true},
      {"indefinite", {1.0, 0.0, 0.0, -2.0}, {1.0, 1.0}, 1.0, true},
      {"negative definite", {-1.0, 0.5, 0.5, -3.0}, {0.1, 0.0}, 2.0, true},
      {"the hard case: g orthogonal to the least eigenvector", {1.0, 0.0, 0.0, -2.0}, {1.0, 0.0}, 3.0, true},
      {"singular, g in its range", {2.0, 0.0, 0.0, 0.0}, {1.0, 0.0}, 5.0, false},
      {"graded by twelve orders", {1e12, 3e5, 3e5, 1.0}, {1e6, -1.0}, 1e-3, true},
      {"three unknowns, indefinite",
       {2.0, 1.0, 0.0, 1.0, -1.0, 0.5, 0.0, 0.5, 0.3},
       {0.2, -0.4, 1.0},
       0.7,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.g.size());
    const ipopt_kuta::TrustRegionStep step = ipopt_kuta::trustRegionStep(c.B, c.g, n, c.radius);
    double norm = 0.0, value = 0.0, scale = 0.0;
    // For each row, the residual of (B + lambda I) p = -g; scale is a running maximum of |B| and
    // |g| over the rows seen so far, so the tolerance is relative, about 100 in absolute terms for
    // the graded case.
    for (int i = 0; i < n; ++i) {
      double shifted = step.lambda * step.p[i] + c.g[i];
      for (int j = 0; j < n; ++j) shifted += c.B[i * n + j] * step.p[j];
      for (int j = 0; j < n; ++j) scale = std::max(scale, std::fabs(c.B[i * n + j]));
      scale = std::max(scale, std::fabs(c.g[i]));
      EXPECT_NEAR(shifted, 0.0, 1e-10 * scale) << "row " << i;
      norm += step.p[i] * step.p[i];
      value += c.g[i] * step.p[i];
      // Recomputes g'p + p'Bp/2 to compare with the value the step reports.
      for (int j = 0; j < n; ++j) value += 0.5 * step.p[i] * c.B[i * n + j] * step.p[j];
    }
    norm = std::sqrt(norm);
    EXPECT_GE(step.lambda, 0.0);
    EXPECT_LE(norm, c.radius * (1.0 + 1e-10));
    // Complementarity: a step on the boundary must have norm equal to radius; an interior step
    // must have lambda exactly 0.
    if (c.onTheEdge) EXPECT_NEAR(norm, c.radius, 1e-10 * c.radius);
    else EXPECT_EQ(step.lambda, 0.0);
    // Positive semidefiniteness of B + lambda I, checked through the least eigenvalue against the
    // full scale.
    EXPECT_GE(leastEigenvalue(c.B, n) + step.lambda, -1e-10 * scale);
    EXPECT_NEAR(step.value, value, 1e-10 * std::max(1.0, std::fabs(value)));
  }
}

}  // namespace
