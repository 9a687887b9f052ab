// The Hopf normal form x' = p x - y - x r^2, y' = x + p y - y r^2 (p = PAR[0], r^2 = x^2 + y^2),
// started at its steady state u = 0 with p = -0.3: a Hopf point at p = 0 with period 2 pi, from
// which the orbits of radius sqrt(p) grow for p > 0.
#include "../ae_problems/explicit_mass.h"
#include "continuation/user_functions.h"
#include "oscillator.h"

int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  oscillator::rhs(ndim, PAR[0], u, ijac, f, dfdu, dfdp, 0);
  if (ijac >= 1) supply_explicit_mass_matrix(ndim);
  return 0;
}

int user_start_point(int, double, double* u, double* PAR) {
  PAR[0] = -0.3;
  u[0] = u[1] = 0.0;
  return 0;
}

int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 0;
}
