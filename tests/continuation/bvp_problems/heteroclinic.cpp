// The connection x' = y, y' = a (x^3 - x) + mu y (a = PAR[1], mu = PAR[2]) between the saddles
// (-1, 0) and (1, 0): at mu = 0 the orbit x = tanh(sqrt(a / 2) t) joins them. The start is
// that orbit at a = 1 on the interval of length PAR[10] = 30 centred on x = 0, with the
// equilibria in PAR[11..12] and PAR[13..14].
#include <cmath>

#include "continuation/user_functions.h"

int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double a = PAR[1], mu = PAR[2], x = u[0];
  f[0] = u[1];
  f[1] = a * (x * x * x - x) + mu * u[1];
  if (ijac >= 1) {
    dfdu[0] = 0.0, dfdu[1] = a * (3.0 * x * x - 1.0);
    dfdu[2] = 1.0, dfdu[3] = mu;
  }
  if (ijac >= 2) {
    for (int k = 0; k < 2 * 36; ++k) dfdp[k] = 0.0;
    dfdp[1 + 2 * 1] = x * x * x - x;
    dfdp[1 + 2 * 2] = u[1];
  }
  return 0;
}

int user_start_point(int, double t, double* u, double* PAR) {
  const double a = 1.0, k = std::sqrt(a / 2.0);
  PAR[1] = a;
  PAR[2] = 0.0;
  PAR[10] = 30.0;
  PAR[11] = -1.0, PAR[12] = 0.0, PAR[13] = 1.0, PAR[14] = 0.0;
  const double s = k * (t - 0.5) * PAR[10];
  const double th = std::tanh(s);
  u[0] = th;
  u[1] = k * (1.0 - th * th);
  return 0;
}

int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 0;
}
