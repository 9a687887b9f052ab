// u'' + p u - u^3 = 0 on (0, 1), u(0) = u(1) = 0, as the first-order system u1' = u2,
// u2' = -p u1 + u1^3 (p = PAR[0]), started on the trivial branch u = 0 at p = 1. The trivial
// branch meets the branches of the modes sin(k pi t) at p = (k pi)^2: a branch point at
// p = pi^2 first.
#include "continuation/user_functions.h"
#include "zero_ends.h"

int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double p = PAR[0], v = u[0];
  f[0] = u[1];
  f[1] = -p * v + v * v * v;
  if (ijac >= 1) {
    dfdu[0] = 0.0, dfdu[1] = -p + 3.0 * v * v;
    dfdu[ndim] = 1.0, dfdu[ndim + 1] = 0.0;
  }
  if (ijac >= 2) dfdp[0] = 0.0, dfdp[1] = -v;
  return 0;
}

int user_start_point(int ndim, double, double* u, double* PAR) {
  for (int i = 0; i < ndim; ++i) u[i] = 0.0;
  PAR[0] = 1.0;
  return 0;
}

int user_boundary_conditions(int ndim, double*, int*, int nbc, double* u0, double* u1, double* f,
                             int ijac, double* dbc) {
  return zero_ends_conditions(ndim, nbc, u0, u1, f, ijac, dbc);
}
