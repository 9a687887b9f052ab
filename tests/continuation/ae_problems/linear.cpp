// A linear problem whose branch is exact: u_i = (i + 1) p + i / 2 for any NDIM (p = PAR[0]),
// started at p = 0. PAR[1] scales nothing; it is there to be listed.
#include "continuation/user_functions.h"

int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  for (int i = 0; i < ndim; ++i) f[i] = (i + 1) * PAR[0] + 0.5 * i - u[i];
  if (ijac >= 1) {
    for (int k = 0; k < ndim * ndim; ++k) dfdu[k] = 0.0;
    for (int i = 0; i < ndim; ++i) dfdu[i + ndim * i] = -1.0;
  }
  if (ijac >= 2)
    for (int i = 0; i < ndim; ++i) dfdp[i] = i + 1.0;
  return 0;
}

int user_start_point(int ndim, double, double* u, double* PAR) {
  for (int i = 0; i < ndim; ++i) u[i] = 0.5 * i;
  PAR[0] = 0.0;
  PAR[1] = 3.0;
  return 0;
}
