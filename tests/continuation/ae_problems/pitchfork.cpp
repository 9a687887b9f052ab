// The pitchfork f = p u - u^3 (NDIM 1, p = PAR[0]), started on the trivial branch at u = 0,
// p = -1. The branches u = +sqrt(p) and u = -sqrt(p) cross it at p = 0.
#include "continuation/user_functions.h"
#include "explicit_mass.h"

int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double p = PAR[0];
  f[0] = p * u[0] - u[0] * u[0] * u[0];
  if (ijac >= 1) {
    dfdu[0] = p - 3.0 * u[0] * u[0];
    supply_explicit_mass_matrix(1);
  }
  if (ijac >= 2) dfdp[0] = u[0];
  return 0;
}

int user_start_point(int, double, double* u, double* PAR) {
  u[0] = 0.0;
  PAR[0] = -1.0;
  return 0;
}
