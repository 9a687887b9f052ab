// An objective on a solution manifold: f = u - p1 - p2 (NDIM 1, p1 = PAR[0], p2 = PAR[1]) and
// g = -(u - 1)^2 - (p1 - p2)^2, started at u = p1 = p2 = 0. For fixed p2, g on f = 0 is
// largest at p1 = 1/2, where it is -2 (p2 - 1/2)^2; over both it is largest at p2 = 1/2.
#include "continuation/user_functions.h"

int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  f[0] = u[0] - PAR[0] - PAR[1];
  if (ijac >= 1) dfdu[0] = 1.0;
  if (ijac >= 2) dfdp[0] = dfdp[1] = -1.0;
  return 0;
}

int user_start_point(int, double, double* u, double* PAR) {
  u[0] = PAR[0] = PAR[1] = 0.0;
  return 0;
}

int user_objective(int, double* u, int*, double* PAR, int ijac, double* value, double* dg_du,
                   double* dg_dp) {
  const double d = u[0] - 1.0, e = PAR[0] - PAR[1];
  *value = -d * d - e * e;
  if (ijac >= 1) dg_du[0] = -2.0 * d;
  if (ijac >= 2) {
    dg_dp[0] = -2.0 * e;
    dg_dp[1] = 2.0 * e;
  }
  return 0;
}
