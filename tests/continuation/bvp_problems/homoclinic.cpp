// The saddle x' = y, y' = a x - x^2 + mu y (a = PAR[1], mu = PAR[2]), whose equilibrium 0 has
// the homoclinic orbit x = 1.5 a sech^2(sqrt(a) t / 2) at mu = 0. The start is that orbit on
// the interval of length PAR[10] = 40 / sqrt(a) centred on its peak, at a = 1; with
// HOM_AT_EQUILIBRIUM set it is the equilibrium, with PAR[13] = 1e-4 the radius of a start
// along the unstable eigenvector and the length PAR[10] = 1.
#include <cmath>
#include <cstdlib>

#include "continuation/user_functions.h"

int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double a = PAR[1], mu = PAR[2];
  f[0] = u[1];
  f[1] = a * u[0] - u[0] * u[0] + mu * u[1];
  if (ijac >= 1) {
    dfdu[0] = 0.0, dfdu[1] = a - 2.0 * u[0];
    dfdu[2] = 1.0, dfdu[3] = mu;
  }
  if (ijac >= 2) {
    for (int k = 0; k < 2 * 36; ++k) dfdp[k] = 0.0;
    dfdp[0 + 2 * 1] = 0.0, dfdp[1 + 2 * 1] = u[0];
    dfdp[0 + 2 * 2] = 0.0, dfdp[1 + 2 * 2] = u[1];
  }
  return 0;
}

int user_start_point(int ndim, double t, double* u, double* PAR) {
  const double a = 1.0;
  PAR[1] = a;
  PAR[2] = 0.0;
  PAR[10] = 40.0 / std::sqrt(a);
  for (int i = 0; i < 2 * ndim && i < 4; ++i) PAR[11 + i] = 0.0;
  if (std::getenv("HOM_AT_EQUILIBRIUM")) {
    PAR[13] = 1e-4;
    PAR[10] = 1.0;
    u[0] = u[1] = 0.0;
    return 0;
  }
  const double s = std::sqrt(a) * (t - 0.5) * PAR[10] / 2.0;
  const double sech = 1.0 / std::cosh(s);
  u[0] = 1.5 * a * sech * sech;
  u[1] = -1.5 * a * std::sqrt(a) * sech * sech * std::tanh(s);
  return 0;
}

int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 0;
}
