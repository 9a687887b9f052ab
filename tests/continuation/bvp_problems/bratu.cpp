// Bratu's problem u'' + p exp(u) = 0 on (0, 1), u(0) = u(1) = 0, as the first-order system
// u1' = u2, u2' = -p exp(u1) (p = PAR[0]), started at u = 0, p = 0. The branch has a fold at
// p = 3.5138307191... With BVP_NAN_ABOVE=x the right-hand side is NaN where p exceeds x; with
// BVP_UNDEFINED_ABOVE=x it returns USER_POINT_FAILED (not defined there) where p exceeds x; with
// BVP_FAIL_AFTER=n it returns status 1 from its n-th call on.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "continuation/user_functions.h"
#include "zero_ends.h"

int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  static long calls = 0;
  static const char* fail_after = std::getenv("BVP_FAIL_AFTER");
  if (fail_after && ++calls >= std::atol(fail_after)) return 1;
  static const char* undefined_above = std::getenv("BVP_UNDEFINED_ABOVE");
  if (undefined_above && PAR[0] > std::atof(undefined_above)) return USER_POINT_FAILED;
  const double e = std::exp(u[0]);
  f[0] = u[1];
  f[1] = -PAR[0] * e;
  static const char* nan_above = std::getenv("BVP_NAN_ABOVE");
  if (nan_above && PAR[0] > std::atof(nan_above)) f[1] = std::numeric_limits<double>::quiet_NaN();
  if (ijac >= 1) {
    dfdu[0] = 0.0, dfdu[1] = -PAR[0] * e;
    dfdu[ndim] = 1.0, dfdu[ndim + 1] = 0.0;
  }
  if (ijac >= 2) dfdp[0] = 0.0, dfdp[1] = -e;
  return 0;
}

int user_start_point(int ndim, double, double* u, double* PAR) {
  for (int i = 0; i < ndim; ++i) u[i] = 0.0;
  PAR[0] = 0.0;
  return 0;
}

int user_boundary_conditions(int ndim, double*, int*, int nbc, double* u0, double* u1, double* f,
                             int ijac, double* dbc) {
  return zero_ends_conditions(ndim, nbc, u0, u1, f, ijac, dbc);
}
