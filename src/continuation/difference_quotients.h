// Difference quotients for the derivatives that a problem does not supply: central differences
// by the solution variables, forward differences by the parameters, and the scheme shared by
// the extended systems.
#ifndef CONTINUATION_DIFFERENCE_QUOTIENTS_H
#define CONTINUATION_DIFFERENCE_QUOTIENTS_H

#include <cmath>

#include "continuation/constants.h"

// Relative step of every difference quotient.
constexpr double kDifferenceStep = 1e-7;

// Step of the central differences over a vector: (1 + max_j abs(x_j)) * 1e-7 (1e-7 for n < 1).
inline double difference_step(int n, const double* x) {
  double m = 0.0;
  for (int j = 0; j < n; ++j) m = std::fmax(m, std::fabs(x[j]));
  return (1.0 + m) * kDifferenceStep;
}

// Central differences of nf function values by the n values of x, one step h for all of them:
// column j of jac (leading dimension ld, starting at jac) := (F(x + h e_j) - F(x - h e_j)) / 2h.
// eval(const double* point, double* values) returns a status; the first non-zero one is
// returned at once. x itself is not changed: point is a copy in x_work (n values) whose
// perturbed entry gets its saved value back after each column. f_minus and f_plus hold nf
// values each.
template <class Eval>
int central_difference_columns(int n, const double* x, double h, int nf, double* jac, long ld,
                               double* x_work, double* f_minus, double* f_plus, Eval&& eval) {
  for (int j = 0; j < n; ++j) x_work[j] = x[j];
  for (int j = 0; j < n; ++j) {
    const double saved = x_work[j];
    x_work[j] = saved - h;
    int status = eval(x_work, f_minus);
    if (status == 0) {
      x_work[j] = saved + h;
      status = eval(x_work, f_plus);
    }
    x_work[j] = saved;
    if (status != 0) return status;
    double* column = jac + ld * j;
    for (int i = 0; i < nf; ++i) column[i] = (f_plus[i] - f_minus[i]) / (2.0 * h);
  }
  return 0;
}

// Forward difference by one parameter: PAR[p] is raised by step, F is evaluated into f_step,
// and PAR[p] gets its saved value back (exactly, whatever the evaluation did with it).
// column[i] := (f_step[i] - f[i]) / step for i < nf.
template <class Eval>
int forward_difference_column(double* PAR, int p, double step, int nf, const double* f,
                              double* column, double* f_step, Eval&& eval) {
  const double saved = PAR[p];
  PAR[p] = saved + step;
  const int status = eval(f_step);
  PAR[p] = saved;
  if (status != 0) return status;
  for (int i = 0; i < nf; ++i) column[i] = (f_step[i] - f[i]) / step;
  return 0;
}

// The difference scheme of the extended systems, for a right-hand-side entry whose system
// eval(const double* U, double* F) cannot give its own Jacobian. F(U) is evaluated once into
// f; when ijac is not 0, dfdu (ndim by ndim) gets central differences over all of U and
// columns par_index[0..npar-1] of dfdp forward differences with the same step
// h = (1 + max abs U_j) * 1e-7 (also for ijac 1). Algebraic systems pass npar 1, boundary-value
// systems NFREE. The scratch vectors are the work arrays of the problem types (ndim values
// each). Returns the first non-zero status of eval, else 0.
template <class Eval>
int extended_system_derivatives(int ndim, double* U, int* par_index, double* PAR, int npar,
                                int ijac, double* f, double* dfdu, double* dfdp,
                                double* u_minus, double* u_plus, double* f_minus,
                                double* f_plus, Eval&& eval) {
  int status = eval(U, f);
  if (status != 0 || ijac == 0) return status;
  const double h = difference_step(ndim, U);
  // The perturbed copies: u_minus carries U_j - h, u_plus U_j + h, each restored after use.
  for (int j = 0; j < ndim; ++j) u_minus[j] = u_plus[j] = U[j];
  for (int j = 0; j < ndim; ++j) {
    u_minus[j] = U[j] - h;
    u_plus[j] = U[j] + h;
    status = eval(u_minus, f_minus);
    if (status == 0) status = eval(u_plus, f_plus);
    u_minus[j] = u_plus[j] = U[j];
    if (status != 0) return status;
    double* column = dfdu + static_cast<long>(ndim) * j;
    for (int i = 0; i < ndim; ++i) column[i] = (f_plus[i] - f_minus[i]) / (2.0 * h);
  }
  for (int k = 0; k < npar; ++k) {
    const int p = par_index[k];
    status = forward_difference_column(PAR, p, h, ndim, f, dfdp + static_cast<long>(ndim) * p,
                                       f_plus, [&](double* out) { return eval(U, out); });
    if (status != 0) return status;
  }
  return 0;
}

#endif
