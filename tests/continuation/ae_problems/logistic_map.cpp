// The delayed logistic map (x, y) -> (y, r y (1 - x)) (NDIM 2, r = PAR[0]), started at its
// fixed point x = y = 1 - 1/r with r = 1.5. The multipliers there solve m^2 - m + r - 1 = 0:
// a complex pair that leaves the unit circle at r = 2, at the angle pi/3.
#include "continuation/user_functions.h"
#include "explicit_mass.h"

int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double x = u[0], y = u[1], r = PAR[0];
  f[0] = y;
  f[1] = r * y * (1.0 - x);
  if (ijac >= 1) {
    dfdu[0] = 0.0;
    dfdu[1] = -r * y;
    dfdu[2] = 1.0;
    dfdu[3] = r * (1.0 - x);
    supply_explicit_mass_matrix(2);
  }
  if (ijac >= 2) {
    dfdp[0] = 0.0;
    dfdp[1] = y * (1.0 - x);
  }
  return 0;
}

int user_start_point(int, double, double* u, double* PAR) {
  PAR[0] = 1.5;
  u[0] = u[1] = 1.0 - 1.0 / PAR[0];
  return 0;
}
