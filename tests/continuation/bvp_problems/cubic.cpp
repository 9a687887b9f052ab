// u1' = u2, u2' = 6 u3, u3' = 1 with u1(0) = 0, u3(0) = 0, u1(1) = p (p = PAR[0] + PAR[1], so
// that either may be continued): the solution is u1 = t^3 + (p - 1) t, u2 = 3 t^2 + p - 1,
// u3 = t, exact in the collocation polynomials of degree 3 and above. Started from the exact
// solution at p = 0.
#include "continuation/user_functions.h"

int user_rhs(int ndim, double* u, double*, int*, double*, int ijac, double* f, double* dfdu,
             double* dfdp) {
  f[0] = u[1];
  f[1] = 6.0 * u[2];
  f[2] = 1.0;
  if (ijac >= 1) {
    for (int k = 0; k < ndim * ndim; ++k) dfdu[k] = 0.0;
    dfdu[0 + ndim * 1] = 1.0;
    dfdu[1 + ndim * 2] = 6.0;
  }
  if (ijac >= 2)
    for (int k = 0; k < ndim; ++k) dfdp[k] = 0.0;
  return 0;
}

int user_start_point(int, double t, double* u, double* PAR) {
  PAR[0] = PAR[1] = 0.0;
  u[0] = t * t * t - t;
  u[1] = 3.0 * t * t - 1.0;
  u[2] = t;
  return 0;
}

int user_boundary_conditions(int ndim, double* PAR, int*, int nbc, double* u0, double* u1,
                             double* f, int ijac, double* dbc) {
  f[0] = u0[0];
  f[1] = u0[2];
  f[2] = u1[0] - PAR[0] - PAR[1];
  if (ijac >= 1) {
    for (int k = 0; k < nbc * (2 * ndim + 36); ++k) dbc[k] = 0.0;
    dbc[0 + nbc * 0] = 1.0;
    dbc[1 + nbc * 2] = 1.0;
    dbc[2 + nbc * ndim] = 1.0;
    dbc[2 + nbc * (2 * ndim + 0)] = -1.0;
    dbc[2 + nbc * (2 * ndim + 1)] = -1.0;
  }
  return 0;
}
