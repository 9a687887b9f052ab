// The Brusselator x' = A - (B + 1) x + x^2 y, y' = B x - x^2 y (NDIM 2, B = PAR[0], A = PAR[1])
// with A = 1, started at its steady state x = A, y = B / A with B = 1. The Jacobian there has
// trace B - 2 and determinant 1: a Hopf point at B = 2 with frequency 1. PAR[14] and PAR[15]
// are set to 1 for a travelling-wave run.
#include "continuation/user_functions.h"
#include "explicit_mass.h"

int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double x = u[0], y = u[1], B = PAR[0], A = PAR[1];
  f[0] = A - (B + 1.0) * x + x * x * y;
  f[1] = B * x - x * x * y;
  if (ijac >= 1) {
    dfdu[0] = -(B + 1.0) + 2.0 * x * y;
    dfdu[1] = B - 2.0 * x * y;
    dfdu[2] = x * x;
    dfdu[3] = -x * x;
    supply_explicit_mass_matrix(2);
  }
  if (ijac >= 2) {
    dfdp[0] = -x;
    dfdp[1] = x;
    dfdp[2] = 1.0;
    dfdp[3] = 0.0;
  }
  return 0;
}

int user_start_point(int, double, double* u, double* PAR) {
  PAR[0] = 1.0;
  PAR[1] = 1.0;
  PAR[14] = PAR[15] = 1.0;
  u[0] = PAR[1];
  u[1] = PAR[0] / PAR[1];
  return 0;
}
