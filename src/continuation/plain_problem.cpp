// The plain entries of the problem types: the user functions called one to one, with
// difference quotients for the derivatives that the user functions do not supply (JAC not 1).
#include "continuation/plain_problem.h"

#include <vector>

#include "continuation/difference_quotients.h"
#include "continuation/user_functions.h"

namespace {

// The ijac that the user function is asked for: none at all when JAC is 0.
inline int user_ijac(const int_constants* ic, int ijac) { return ic->JAC == 0 ? 0 : ijac; }

// Whether the entry forms its derivatives itself after the user call.
inline bool needs_differences(const int_constants* ic, int ijac) {
  // Any JAC other than 1 leads to differences whenever derivatives are asked for. With JAC 0 the
  // user was asked for none; with other values the user is asked for derivatives and the
  // differences are formed as well.
  return ijac != 0 && ic->JAC != 1;
}

// Forward differences by the free parameters into columns offset + par_index[k] of jac
// (nf rows, leading dimension nf); eval(double* out) evaluates with the current PAR.
template <class Eval>
int parameter_columns(const int_constants* ic, int* par_index, double* PAR, int nf,
                      const double* f, double* jac, int offset, double* f_step, Eval&& eval) {
  // Each free parameter p fills column offset + p. Columns of parameters that are not free are
  // left as they are.
  for (int k = 0; k < ic->NFREE; ++k) {
    const int p = par_index[k];
    // The step grows with the size of the parameter: PAR[p] = 3 gives 4 * kDifferenceStep.
    const double e = (1.0 + std::fabs(PAR[p])) * kDifferenceStep;
    const int status = forward_difference_column(
        PAR, p, e, nf, f, jac + static_cast<long>(nf) * (offset + p), f_step, eval);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

int plain_rhs(int_constants* ic, real_constants*, int ndim, double* u, double*, int* par_index,
              double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  // The time derivative passed to the user is all zero.
  std::vector<double> u_dot(ndim, 0.0);
  int status = user_rhs(ndim, u, u_dot.data(), par_index, PAR, user_ijac(ic, ijac), f, dfdu, dfdp);
  if (status != 0 || !needs_differences(ic, ijac)) return status;
  std::vector<double> x_work(ndim), f_minus(ndim), f_plus(ndim);
  auto at_u = [&](double* x, double* out) {
    // Evaluations made for the differences ask the user for values only (ijac 0).
    return user_rhs(ndim, x, u_dot.data(), par_index, PAR, 0, out, dfdu, dfdp);
  };
  // dfdu is ndim by ndim with leading dimension ndim, holding one column per component of u.
  status = central_difference_columns(ndim, u, difference_step(ndim, u), ndim, dfdu, ndim,
                                      x_work.data(), f_minus.data(), f_plus.data(), at_u);
  // ijac 1 asks for the u derivatives only, so the parameter columns are skipped.
  if (status != 0 || ijac == 1) return status;
  // Evaluates at the unshifted u while forward_difference_column shifts PAR[p]. f_plus is reused
  // as its scratch.
  auto at_par = [&](double* out) { return at_u(u, out); };
  return parameter_columns(ic, par_index, PAR, ndim, f, dfdp, 0, f_plus.data(), at_par);
}

int plain_bc(int_constants* ic, real_constants*, int ndim, double* PAR, int* par_index, int nbc,
             double* u0, double* u1, double* f, int ijac, double* dbc) {
  int status = user_boundary_conditions(ndim, PAR, par_index, nbc, u0, u1, f, user_ijac(ic, ijac),
                                        dbc);
  if (status != 0 || !needs_differences(ic, ijac)) return status;
  std::vector<double> x_work(ndim), f_minus(nbc), f_plus(nbc);
  auto at_u0 = [&](double* x, double* out) {
    return user_boundary_conditions(ndim, PAR, par_index, nbc, x, u1, out, 0, dbc);
  };
  auto at_u1 = [&](double* x, double* out) {
    return user_boundary_conditions(ndim, PAR, par_index, nbc, u0, x, out, 0, dbc);
  };
  // dbc holds the u(0) columns first, then the u(1) columns starting at nbc * ndim, then parameter
  // p in column 2 ndim + p.
  status = central_difference_columns(ndim, u0, difference_step(ndim, u0), nbc, dbc, nbc,
                                      x_work.data(), f_minus.data(), f_plus.data(), at_u0);
  if (status != 0) return status;
  // u(1) is differenced with u(0) held at its unshifted value, and at_u0 does the reverse.
  status = central_difference_columns(ndim, u1, difference_step(ndim, u1), nbc,
                                      dbc + static_cast<long>(nbc) * ndim, nbc, x_work.data(),
                                      f_minus.data(), f_plus.data(), at_u1);
  if (status != 0 || ijac == 1) return status;
  // Both end points stay unshifted, so only PAR moves.
  auto at_par = [&](double* out) { return at_u0(u0, out); };
  return parameter_columns(ic, par_index, PAR, nbc, f, dbc, 2 * ndim, f_plus.data(), at_par);
}

int plain_ic(int_constants* ic, real_constants*, int ndim, double* PAR, int* par_index, int nint,
             double* u, double* u_old, double* u_dot, double* u_prime_old, double* f, int ijac,
             double* dint) {
  int status = user_integral_conditions(ndim, PAR, par_index, nint, u, u_old, u_dot, u_prime_old,
                                        f, user_ijac(ic, ijac), dint);
  if (status != 0 || !needs_differences(ic, ijac)) return status;
  std::vector<double> x_work(ndim), f_minus(nint), f_plus(nint);
  auto at_u = [&](double* x, double* out) {
    return user_integral_conditions(ndim, PAR, par_index, nint, x, u_old, u_dot, u_prime_old,
                                    out, 0, dint);
  };
  // dint puts the u columns first and parameter p in column ndim + p.
  status = central_difference_columns(ndim, u, difference_step(ndim, u), nint, dint, nint,
                                      x_work.data(), f_minus.data(), f_plus.data(), at_u);
  if (status != 0 || ijac == 1) return status;
  auto at_par = [&](double* out) { return at_u(u, out); };
  return parameter_columns(ic, par_index, PAR, nint, f, dint, ndim, f_plus.data(), at_par);
}

int plain_objective(int_constants* ic, real_constants*, int ndim, double* u, int* par_index,
                    double* PAR, int ijac, double* value, double* d_value_du,
                    double* d_value_dpar) {
  int status = user_objective(ndim, u, par_index, PAR, user_ijac(ic, ijac), value, d_value_du,
                              d_value_dpar);
  if (status != 0 || !needs_differences(ic, ijac)) return status;
  std::vector<double> x_work(ndim);
  double g_minus = 0.0, g_plus = 0.0;
  auto at_u = [&](double* x, double* out) {
    return user_objective(ndim, x, par_index, PAR, 0, out, d_value_du, d_value_dpar);
  };
  // The gradient is a 1 by ndim Jacobian: leading dimension 1.
  status = central_difference_columns(ndim, u, difference_step(ndim, u), 1, d_value_du, 1,
                                      x_work.data(), &g_minus, &g_plus, at_u);
  if (status != 0 || ijac == 1) return status;
  auto at_par = [&](double* out) { return at_u(u, out); };
  return parameter_columns(ic, par_index, PAR, 1, value, d_value_dpar, 0, &g_plus, at_par);
}

// Writes nothing and returns 0. It is installed for the types that set NINT to 0.
int no_integral_conditions(int_constants*, real_constants*, int, double*, int*, int, double*,
                           double*, double*, double*, double*, int, double*) {
  return 0;
}
