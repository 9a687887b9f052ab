// The map (x, y) -> (y, -b x + r y - y^3) (NDIM 2, b = PAR[0], r = PAR[1]) at its fixed point
// 0, started with b = 0.5, r = 1. The multipliers solve m^2 - r m + b = 0: for |r| < 2 a
// complex pair of modulus sqrt(b), on the unit circle at b = 1 with the angle arccos(r / 2).
#include "continuation/user_functions.h"
#include "explicit_mass.h"

int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double x = u[0], y = u[1], b = PAR[0], r = PAR[1];
  f[0] = y;
  f[1] = -b * x + r * y - y * y * y;
  if (ijac >= 1) {
    dfdu[0] = 0.0;
    dfdu[1] = -b;
    dfdu[2] = 1.0;
    dfdu[3] = r - 3.0 * y * y;
    supply_explicit_mass_matrix(2);
  }
  if (ijac >= 2) {
    dfdp[0] = 0.0;
    dfdp[1] = -x;
    dfdp[2] = 0.0;
    dfdp[3] = y;
  }
  return 0;
}

int user_start_point(int, double, double* u, double* PAR) {
  u[0] = u[1] = 0.0;
  PAR[0] = 0.5;
  PAR[1] = 1.0;
  return 0;
}
