// x' = p x - w y + x r^2 - x r^4, y' = w x + p y + y r^2 - y r^4 (p = PAR[0], w = PAR[1],
// r^2 = x^2 + y^2): circular orbits of period 2 pi / w with p + r^2 - r^4 = 0, which fold at
// p = -1/4, r^2 = 1/2 for every w. Started on the outer orbit at p = -0.1, w = 1.
#include <cmath>

#include "continuation/user_functions.h"

int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double x = u[0], y = u[1], p = PAR[0], w = PAR[1], r2 = x * x + y * y;
  const double g = p + r2 - r2 * r2, dg = 1.0 - 2.0 * r2;  // dg: d g / d r^2
  f[0] = g * x - w * y;
  f[1] = w * x + g * y;
  if (ijac >= 1) {
    dfdu[0] = g + 2 * x * x * dg, dfdu[1] = w + 2 * x * y * dg;
    dfdu[ndim] = -w + 2 * x * y * dg, dfdu[ndim + 1] = g + 2 * y * y * dg;
  }
  if (ijac >= 2) {
    for (int k = 0; k < ndim * 36; ++k) dfdp[k] = 0.0;
    dfdp[0] = x, dfdp[1] = y;
    dfdp[ndim] = -y, dfdp[ndim + 1] = x;
  }
  return 0;
}

int user_start_point(int, double t, double* u, double* PAR) {
  PAR[0] = -0.1;
  PAR[1] = 1.0;
  PAR[10] = 2.0 * M_PI;
  const double r = std::sqrt((1.0 + std::sqrt(1.0 + 4.0 * PAR[0])) / 2.0);
  u[0] = r * std::cos(2.0 * M_PI * t);
  u[1] = r * std::sin(2.0 * M_PI * t);
  return 0;
}

int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 0;
}
