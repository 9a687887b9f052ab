// The Hopf normal form x' = p x - y - x r^2, y' = x + p y - y r^2 and its orbit of radius
// sqrt(p), the base of the periodic test problems.
#ifndef TESTS_CONTINUATION_BVP_PROBLEMS_OSCILLATOR_H
#define TESTS_CONTINUATION_BVP_PROBLEMS_OSCILLATOR_H

#include <cmath>

namespace oscillator {

// f[0..1] and, for ijac >= 1, rows 0..1 of dfdu (leading dimension ndim, columns 0..1); for
// ijac >= 2 the column p_column of dfdp when p is a continuation parameter (p_column >= 0).
inline void rhs(int ndim, double p, const double* u, int ijac, double* f, double* dfdu,
                double* dfdp, int p_column) {
  const double x = u[0], y = u[1], r2 = x * x + y * y;
  f[0] = p * x - y - x * r2;
  f[1] = x + p * y - y * r2;
  if (ijac >= 1) {
    for (int k = 0; k < ndim * ndim; ++k) dfdu[k] = 0.0;
    dfdu[0] = p - r2 - 2 * x * x;
    dfdu[1] = 1.0 - 2 * x * y;
    dfdu[ndim] = -1.0 - 2 * x * y;
    dfdu[ndim + 1] = p - r2 - 2 * y * y;
  }
  if (ijac >= 2) {
    for (int k = 0; k < ndim * 36; ++k) dfdp[k] = 0.0;
    if (p_column >= 0) dfdp[ndim * p_column] = x, dfdp[ndim * p_column + 1] = y;
  }
}

// The orbit at time t in [0, 1] of the period.
inline void orbit(double p, double t, double* u) {
  const double r = std::sqrt(p);
  u[0] = r * std::cos(2.0 * M_PI * t);
  u[1] = r * std::sin(2.0 * M_PI * t);
}

}  // namespace oscillator

#endif
