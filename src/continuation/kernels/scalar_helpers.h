// Scalar helpers of the dense eigenvalue kernels: the machine epsilon and complex division.
#ifndef CONTINUATION_KERNELS_SCALAR_HELPERS_H
#define CONTINUATION_KERNELS_SCALAR_HELPERS_H

#include <cmath>

// |x| with the sign of y, where y = 0 (either signed zero) counts as positive.
inline double transfer_sign(double x, double y) {
  const double m = std::fabs(x);
  return y >= 0.0 ? m : -m;
}

// Returns 2^-52 * |x|: the spacing of doubles at 1 (the machine epsilon) scaled by |x|.
double epsilon_of(double x);

// EISPACK CDIV: (cr, ci) := (ar + i*ai) / (br + i*bi), with the operands scaled by |br| + |bi|
// so that no intermediate overflows. A zero divisor is not guarded against (the quotient is then
// not finite); callers never pass one. Every input is read before an output is written, so the
// outputs may alias the inputs. Not reentrant. Returns 0.
int complex_divide(const double* ar, const double* ai, const double* br, const double* bi,
                   double* cr, double* ci);

#endif
