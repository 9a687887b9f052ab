// Scalar helpers of the dense eigenvalue kernels.
#include "continuation/kernels/scalar_helpers.h"

#include <cmath>

double epsilon_of(double x) {
  // The value the run-time estimate |3*(4/3 - 1) - 1| takes in double precision: 2^-52.
  static const double machine_epsilon = 2.220446049250313e-16;
  return machine_epsilon * std::fabs(x);
}

int complex_divide(const double* ar, const double* ai, const double* br, const double* bi,
                   double* cr, double* ci) {
  static double s, ars, ais, brs, bis;
  s = std::fabs(*br) + std::fabs(*bi);
  ars = *ar / s;
  ais = *ai / s;
  brs = *br / s;
  bis = *bi / s;
  s = brs * brs + bis * bis;
  *cr = (ars * brs + ais * bis) / s;
  *ci = (ais * brs - ars * bis) / s;
  return 0;
}
