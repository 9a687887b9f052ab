// The cusp f = a + b u - u^3 (NDIM 1, a = PAR[0], b = PAR[1]), started at u = 0, a = 0, b = 3.
// For b > 0 the branch in a turns at u = +-sqrt(b/3); the folds lie on 27 a^2 = 4 b^3, which
// has its cusp at a = b = 0.
#include "continuation/user_functions.h"
#include "explicit_mass.h"

int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double x = u[0], a = PAR[0], b = PAR[1];
  f[0] = a + b * x - x * x * x;
  if (ijac >= 1) {
    dfdu[0] = b - 3.0 * x * x;
    supply_explicit_mass_matrix(1);
  }
  if (ijac >= 2) {
    dfdp[0] = 1.0;
    dfdp[1] = x;
  }
  return 0;
}

int user_start_point(int, double, double* u, double* PAR) {
  u[0] = 0.0;
  PAR[0] = 0.0;
  PAR[1] = 3.0;
  return 0;
}
