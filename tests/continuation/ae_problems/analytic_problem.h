// A small nonlinear test problem with analytic derivatives: two components, parameters 0..3.
//   f0 = P0 u0^2 + sin(u1) - P1 + P3 u0
//   f1 = u0 u1 + exp(P0 u1) - P2
#ifndef TESTS_CONTINUATION_AE_PROBLEMS_ANALYTIC_PROBLEM_H
#define TESTS_CONTINUATION_AE_PROBLEMS_ANALYTIC_PROBLEM_H

#include <cmath>

namespace analytic_problem {

inline void f(const double* u, const double* P, double* out) {
  out[0] = P[0] * u[0] * u[0] + std::sin(u[1]) - P[1] + P[3] * u[0];
  out[1] = u[0] * u[1] + std::exp(P[0] * u[1]) - P[2];
}

// dfdu, 2 by 2, column-major.
inline void jacobian(const double* u, const double* P, double* J) {
  J[0] = 2 * P[0] * u[0] + P[3];
  J[1] = u[1];
  J[2] = std::cos(u[1]);
  J[3] = u[0] + P[0] * std::exp(P[0] * u[1]);
}

// Columns 0..3 of dfdp with leading dimension ld.
inline void parameters(const double* u, const double* P, double* dp, int ld) {
  dp[0] = u[0] * u[0];
  dp[1] = u[1] * std::exp(P[0] * u[1]);
  dp[ld] = -1, dp[ld + 1] = 0;
  dp[2 * ld] = 0, dp[2 * ld + 1] = -1;
  dp[3 * ld] = u[0], dp[3 * ld + 1] = 0;
}

}  // namespace analytic_problem

#endif
