// The fold p = u^2 with p = PAR[2] (NDIM 1), started at u = 1, p = 1: the branch turns at
// p = 0 and passes p = 0.5 at u = +-sqrt(0.5).
#include "continuation/user_functions.h"
#include "explicit_mass.h"

int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  f[0] = PAR[2] - u[0] * u[0];
  if (ijac >= 1) {
    dfdu[0] = -2.0 * u[0];
    supply_explicit_mass_matrix(1);
  }
  if (ijac >= 2) {
    dfdp[0] = dfdp[1] = 0.0;
    dfdp[2] = 1.0;
  }
  return 0;
}

int user_start_point(int, double, double* u, double* PAR) {
  u[0] = 1.0;
  PAR[2] = 1.0;
  return 0;
}
