// The trust-region subproblem: the step p that minimises the quadratic model g'p + p'Bp/2 within
// ||p|| <= radius, B symmetric and possibly indefinite, as Moré and Sorensen characterise it
// (Computing a trust region step, SIAM J. Sci. Stat. Comput. 4 (1983) 553-572; Nocedal & Wright,
// Numerical Optimization, 2nd ed., Theorem 4.1 and Section 4.3): p = -(B + lambda I)^-1 g with
// B + lambda I positive semidefinite, lambda >= 0 and lambda (radius - ||p||) = 0, and in the
// "hard case" a multiple of the eigenvector of the least eigenvalue added to reach the boundary.
// It is solved in B's eigenvector basis, where ||p(lambda)|| is explicit, by Newton's method on
// 1/||p(lambda)|| - 1/radius (Nocedal & Wright, Alg. 4.3) kept within a bracket of lambda.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "symmetric_eigen.h"

namespace ipopt_kuta {

struct TrustRegionStep {
  std::vector<double> p;
  double lambda = 0.0;  // the multiplier of the trust region's bound
  double value = 0.0;   // g'p + p'Bp/2, the model's change
};

// B is size by size, row-major; radius > 0.
inline TrustRegionStep trustRegionStep(const std::vector<double>& B, const std::vector<double>& g, int size,
                                       double radius) {
  TrustRegionStep out;
  out.p.assign(static_cast<size_t>(size), 0.0);
  if (size == 0) return out;
  std::vector<double> values, V;
  symmetricEigen(B, size, values, V);
  // g in the eigenvector basis.
  std::vector<double> a(static_cast<size_t>(size), 0.0);
  double gNorm = 0.0;
  for (int e = 0; e < size; ++e) {
    for (int i = 0; i < size; ++i) a[e] += V[static_cast<size_t>(i) * size + e] * g[i];
    gNorm += g[e] * g[e];
  }
  gNorm = std::sqrt(gNorm);
  int least = 0;
  for (int e = 1; e < size; ++e)
    if (values[e] < values[least]) least = e;
  double low = std::max(0.0, -values[least]);
  // ||p(lambda)||^2 over the eigenvectors whose shifted eigenvalue is not zero; infinite where
  // g has a part along one whose shifted eigenvalue is.
  auto norm2 = [&](double lambda, double* third) {
    double sum = 0.0, cube = 0.0;
    for (int e = 0; e < size; ++e) {
      double shifted = values[e] + lambda;
      if (shifted <= 0.0) {
        if (a[e] != 0.0) return HUGE_VAL;
        continue;
      }
      sum += a[e] * a[e] / (shifted * shifted);
      cube += a[e] * a[e] / (shifted * shifted * shifted);
    }
    if (third) *third = cube;
    return sum;
  };
  auto stepAt = [&](double lambda) {
    std::vector<double> coefficient(static_cast<size_t>(size), 0.0);
    for (int e = 0; e < size; ++e) {
      double shifted = values[e] + lambda;
      if (shifted > 0.0) coefficient[e] = -a[e] / shifted;
    }
    return coefficient;
  };
  std::vector<double> coefficient;
  double lambda = low;
  if (norm2(low, nullptr) <= radius * radius) {
    // The interior minimiser where B is positive (semi)definite, or the hard case: the rest of
    // the way to the boundary along the eigenvector of the least eigenvalue.
    coefficient = stepAt(low);
    if (low > 0.0) {
      double inside = 0.0;
      for (double c : coefficient) inside += c * c;
      coefficient[least] += std::sqrt(std::max(0.0, radius * radius - inside));
    }
  } else {
    // The root of 1/||p(lambda)|| = 1/radius in (low, high]: ||p(high)|| <= ||g|| / (high +
    // least eigenvalue) <= radius.
    double high = low + gNorm / radius, third = 0.0;  // low moves up with the bracket
    lambda = high;
    for (int iteration = 0; iteration < 200; ++iteration) {
      double n2 = norm2(lambda, &third), norm = std::sqrt(n2);
      if (std::fabs(norm - radius) <= 1e-12 * radius) break;
      if (norm > radius) low = lambda;
      else high = lambda;
      double next = lambda + (norm / radius - 1.0) * n2 / third;
      lambda = next > low && next < high && std::isfinite(next) ? next : 0.5 * (low + high);
      if (!(high - low > 1e-15 * high)) break;
    }
    coefficient = stepAt(lambda);
  }
  out.lambda = lambda;
  for (int i = 0; i < size; ++i)
    for (int e = 0; e < size; ++e) out.p[i] += V[static_cast<size_t>(i) * size + e] * coefficient[e];
  for (int e = 0; e < size; ++e) out.value += a[e] * coefficient[e] + 0.5 * values[e] * coefficient[e] * coefficient[e];
  return out;
}

}  // namespace ipopt_kuta
