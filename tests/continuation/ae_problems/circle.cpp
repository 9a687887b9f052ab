// The circle u^2 + p^2 = 1 (NDIM 1, p = PAR[0]), started at u = 1, p = 0.
#include "continuation/user_functions.h"
#include "faults.h"

int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double p = PAR[0];
  f[0] = 1.0 - u[0] * u[0] - p * p;
  if (ijac >= 1) dfdu[0] = -2.0 * u[0];
  if (ijac >= 2) dfdp[0] = -2.0 * p;
  ae_faults::poison(p, 1, f);
  return ae_faults::status_at(p);
}

int user_start_point(int, double, double* u, double* PAR) {
  u[0] = 1.0;
  PAR[0] = 0.0;
  return 0;
}
