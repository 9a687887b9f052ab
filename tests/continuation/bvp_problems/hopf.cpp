// The Hopf normal form x' = p x - y - x r^2, y' = x + p y - y r^2 (p = PAR[0], r^2 = x^2 + y^2):
// for p > 0 the periodic orbit of radius sqrt(p) and period 2 pi, with the multipliers 1 and
// exp(-4 pi p). Started from the exact orbit at p = 1 (PAR[10] = 2 pi).
#include <cmath>

#include "continuation/user_functions.h"
#include "oscillator.h"

int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  oscillator::rhs(ndim, PAR[0], u, ijac, f, dfdu, dfdp, 0);
  return 0;
}

int user_start_point(int, double t, double* u, double* PAR) {
  PAR[0] = 1.0;
  PAR[10] = 2.0 * M_PI;
  oscillator::orbit(PAR[0], t, u);
  return 0;
}

int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 0;
}
