// f = u sin(pi p) (NDIM 1, p = PAR[0]), started on the trivial branch at u = 0, p = 0.5. The
// lines p = k (k an integer) cross the trivial branch: a branch point at every integer p.
#include <cmath>

#include "continuation/user_functions.h"
#include "explicit_mass.h"

int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double pi = 3.14159265358979323846;
  const double p = PAR[0];
  f[0] = u[0] * std::sin(pi * p);
  if (ijac >= 1) {
    dfdu[0] = std::sin(pi * p);
    supply_explicit_mass_matrix(1);
  }
  if (ijac >= 2) dfdp[0] = pi * u[0] * std::cos(pi * p);
  return 0;
}

int user_start_point(int, double, double* u, double* PAR) {
  u[0] = 0.0;
  PAR[0] = 0.5;
  return 0;
}
