// One component with f(u) = u - u^3 + P0 u^2 (NDIM 1; P0 = PAR[0] is 0 in the runs), for
// travelling waves: speed PAR[9] from -1, diffusion PAR[14] = 2. The wave system at u = 0 has
// the Jacobian [[0, 1], [-1/D, -c/D]]: a Hopf point at c = 0 with the period 2 pi sqrt(D).
// The start point and the parameter output insist on the model's own dimension, 1.
// WAVE_DIFFUSION=d in the environment starts with PAR[14] = d instead.
#include <cstdlib>

#include "continuation/user_functions.h"

int user_rhs(int ndim, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  if (ndim != 1) return 1;
  const double x = u[0];
  f[0] = x - x * x * x + PAR[0] * x * x;
  if (ijac >= 1) dfdu[0] = 1.0 - 3.0 * x * x + 2.0 * PAR[0] * x;
  if (ijac >= 2) dfdp[0] = x * x;
  return 0;
}

int user_start_point(int ndim, double, double* u, double* PAR) {
  if (ndim != 1) return 1;
  u[0] = 0.0;
  PAR[9] = -1.0;
  const char* diffusion = std::getenv("WAVE_DIFFUSION");
  PAR[14] = diffusion ? std::atof(diffusion) : 2.0;
  return 0;
}

int user_parameter_output(int ndim, double*, double*) { return ndim == 1 ? 0 : 1; }
