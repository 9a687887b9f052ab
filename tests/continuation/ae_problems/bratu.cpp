// The discretised Bratu problem u'' + p exp(u) = 0 on (0, 1) with u(0) = u(1) = 0, on NDIM
// interior points (p = PAR[0]), started at u = 0, p = 0. The branch has a fold near p = 3.51.
#include <cmath>

#include "continuation/user_functions.h"

int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double h = 1.0 / (ndim + 1);
  const double s = 1.0 / (h * h);
  const double p = PAR[0];
  for (int i = 0; i < ndim; ++i) {
    const double left = i > 0 ? u[i - 1] : 0.0;
    const double right = i + 1 < ndim ? u[i + 1] : 0.0;
    f[i] = s * (left - 2.0 * u[i] + right) + p * std::exp(u[i]);
  }
  if (ijac >= 1) {
    for (int k = 0; k < ndim * ndim; ++k) dfdu[k] = 0.0;
    for (int i = 0; i < ndim; ++i) {
      dfdu[i + ndim * i] = -2.0 * s + p * std::exp(u[i]);
      if (i > 0) dfdu[i + ndim * (i - 1)] = s;
      if (i + 1 < ndim) dfdu[i + ndim * (i + 1)] = s;
    }
  }
  if (ijac >= 2)
    for (int i = 0; i < ndim; ++i) dfdp[i] = std::exp(u[i]);
  return 0;
}

int user_start_point(int ndim, double, double* u, double* PAR) {
  for (int i = 0; i < ndim; ++i) u[i] = 0.0;
  PAR[0] = 0.0;
  return 0;
}
