// The Hopf normal form at p = 1 (PAR[1]) with a pair w' = omega J w + a w, J = [[0, -1], [1, 0]]
// (a = PAR[0], omega = PAR[2], from BVP_OMEGA or 0.2): the multipliers of w are
// exp(2 pi a) exp(+-2 pi i omega), a torus bifurcation at a = 0.
#include <cmath>
#include <cstdlib>

#include "continuation/user_functions.h"
#include "oscillator.h"

int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double a = PAR[0], omega = PAR[2];
  oscillator::rhs(ndim, PAR[1], u, ijac, f, dfdu, dfdp, 1);
  const double w1 = u[2], w2 = u[3];
  f[2] = -omega * w2 + a * w1;
  f[3] = omega * w1 + a * w2;
  if (ijac >= 1) {
    dfdu[2 + ndim * 2] = a, dfdu[2 + ndim * 3] = -omega;
    dfdu[3 + ndim * 2] = omega, dfdu[3 + ndim * 3] = a;
  }
  if (ijac >= 2) {
    dfdp[2] = w1, dfdp[3] = w2;
    dfdp[2 + ndim * 2] = -w2, dfdp[3 + ndim * 2] = w1;
  }
  return 0;
}

int user_start_point(int, double t, double* u, double* PAR) {
  const char* omega = std::getenv("BVP_OMEGA");
  PAR[0] = -0.2;
  PAR[1] = 1.0;
  PAR[2] = omega ? std::atof(omega) : 0.2;
  PAR[10] = 2.0 * M_PI;
  oscillator::orbit(1.0, t, u);
  u[2] = u[3] = 0.0;
  return 0;
}

int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 0;
}
