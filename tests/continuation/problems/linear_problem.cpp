// Analytic test problem: f(u, p) = p - u for every component (NDIM any), so the branch
// through the start point u = 0, p = 0 is u_i = PAR[0]. Derivatives are exact.
#include "continuation/user_functions.h"

int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  for (int i = 0; i < ndim; ++i) f[i] = PAR[0] - u[i];
  if (ijac == 0) return 0;
  for (int i = 0; i < ndim * ndim; ++i) dfdu[i] = 0.0;
  for (int i = 0; i < ndim; ++i) dfdu[i + ndim * i] = -1.0;
  if (ijac == 1) return 0;
  for (int i = 0; i < ndim * 36; ++i) dfdp[i] = 0.0;
  for (int i = 0; i < ndim; ++i) dfdp[i] = 1.0;
  return 0;
}

int user_start_point(int ndim, double, double* u, double* PAR) {
  for (int i = 0; i < ndim; ++i) u[i] = 0.0;
  PAR[0] = 0.0;
  return 0;
}

int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 0;
}

int user_integral_conditions(int, double*, int*, int, double*, double*, double*, double*,
                             double*, int, double*) {
  return 0;
}

int user_objective(int, double*, int*, double*, int, double* value, double*, double*) {
  *value = 0.0;
  return 0;
}

int user_parameter_output(int, double*, double*) { return 0; }
