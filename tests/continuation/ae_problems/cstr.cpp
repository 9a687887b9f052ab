// The stirred tank reactor x1' = -x1 + Da (1 - x1) e(x2), x2' = -x2 + B Da (1 - x1) e(x2)
// - beta x2, e(x2) = exp(x2 / (1 + x2/gamma)) (NDIM 2, Da = PAR[0]) with B = 18, beta = 2,
// gamma = 20: the equations of the bundled reactor model, written out. Started at its steady
// state on the lower branch at Da = 0.05; the steady states lie on Da = x1 / ((1 - x1) e(x2)),
// x1 = (1 + beta) x2 / B.
#include <cmath>

#include "continuation/user_functions.h"
#include "explicit_mass.h"

namespace {

constexpr double B = 18.0, BETA = 2.0, GAMMA = 20.0;

double da_on_branch(double x2) {
  const double x1 = (1.0 + BETA) * x2 / B;
  return x1 / ((1.0 - x1) * std::exp(x2 / (1.0 + x2 / GAMMA)));
}

}  // namespace

int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* dfdu,
             double* dfdp) {
  const double x1 = u[0], x2 = u[1], Da = PAR[0];
  const double s = 1.0 + x2 / GAMMA;
  const double e = std::exp(x2 / s), de = e / (s * s);
  const double r = Da * (1.0 - x1) * e;
  f[0] = -x1 + r;
  f[1] = -x2 + B * r - BETA * x2;
  if (ijac >= 1) {
    dfdu[0] = -1.0 - Da * e;
    dfdu[1] = -B * Da * e;
    dfdu[2] = Da * (1.0 - x1) * de;
    dfdu[3] = -1.0 - BETA + B * Da * (1.0 - x1) * de;
    supply_explicit_mass_matrix(2);
  }
  if (ijac >= 2) {
    dfdp[0] = (1.0 - x1) * e;
    dfdp[1] = B * (1.0 - x1) * e;
  }
  return 0;
}

int user_start_point(int, double, double* u, double* PAR) {
  PAR[0] = 0.05;
  double lo = 0.0, hi = 1.58;  // Da grows from 0 to the first fold over this range of x2
  for (int i = 0; i < 200 && hi - lo > 1e-15; ++i) {
    const double mid = 0.5 * (lo + hi);
    (da_on_branch(mid) < PAR[0] ? lo : hi) = mid;
  }
  u[1] = 0.5 * (lo + hi);
  u[0] = (1.0 + BETA) * u[1] / B;
  return 0;
}
