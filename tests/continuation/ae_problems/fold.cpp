// The fold p = u^2 (NDIM 1, p = PAR[0]), started at u = 1, p = 1; the branch turns at u = 0.
#include "continuation/user_functions.h"

int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  f[0] = PAR[0] - u[0] * u[0];
  if (ijac >= 1) dfdu[0] = -2.0 * u[0];
  if (ijac >= 2) dfdp[0] = 1.0;
  return 0;
}

int user_start_point(int, double, double* u, double* PAR) {
  u[0] = 1.0;
  PAR[0] = 1.0;
  return 0;
}
