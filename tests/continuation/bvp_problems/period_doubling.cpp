// The Hopf normal form at p = 1 (PAR[1]) with a pair w that follows it:
//   w' = (1/2) J w + ((a + b)/2) w + ((a - b)/2) [[u1, u2], [u2, -u1]] w,  J = [[0, -1], [1, 0]],
// a = PAR[0], b = -1. On the orbit u = (cos 2 pi t, sin 2 pi t), w = 0, the multipliers of w
// are -exp(2 pi a) and -exp(-2 pi): a period doubling at a = 0. The start value of a is
// BVP_A0, or -0.2.
#include <cmath>
#include <cstdlib>

#include "continuation/user_functions.h"
#include "oscillator.h"

int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double a = PAR[0], b = -1.0;
  oscillator::rhs(ndim, PAR[1], u, ijac, f, dfdu, dfdp, 1);
  const double u1 = u[0], u2 = u[1], w1 = u[2], w2 = u[3];
  const double s = 0.5 * (a + b), d = 0.5 * (a - b);
  f[2] = -0.5 * w2 + s * w1 + d * (u1 * w1 + u2 * w2);
  f[3] = 0.5 * w1 + s * w2 + d * (u2 * w1 - u1 * w2);
  if (ijac >= 1) {
    auto J = [&](int i, int j) -> double& { return dfdu[i + ndim * j]; };
    J(2, 0) = d * w1, J(2, 1) = d * w2, J(2, 2) = s + d * u1, J(2, 3) = -0.5 + d * u2;
    J(3, 0) = -d * w2, J(3, 1) = d * w1, J(3, 2) = 0.5 + d * u2, J(3, 3) = s - d * u1;
  }
  if (ijac >= 2) {
    dfdp[2] = 0.5 * w1 + 0.5 * (u1 * w1 + u2 * w2);
    dfdp[3] = 0.5 * w2 + 0.5 * (u2 * w1 - u1 * w2);
  }
  return 0;
}

int user_start_point(int, double t, double* u, double* PAR) {
  const char* a0 = std::getenv("BVP_A0");
  PAR[0] = a0 ? std::atof(a0) : -0.2;
  PAR[1] = 1.0;
  PAR[10] = 2.0 * M_PI;
  oscillator::orbit(1.0, t, u);
  u[2] = u[3] = 0.0;
  return 0;
}

int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 0;
}
