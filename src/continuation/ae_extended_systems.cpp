// Algebraic extended systems: folds and Hopf points (of equations, travelling waves and maps)
// followed in two parameters, and extrema of an objective on the solution branch, with the
// start procedures that build their variables from a point of fort.3.
//
// Layouts of the variables U (n = NDIM_BASE, q = the second free parameter PAR[par_index[1]]):
//   fold_rhs           u (n), null vector v (n), q
//   hopf_rhs           u (n), eigenvector a + i b (2n), s = 1/omega, q
//   wave_hopf_rhs      as hopf_rhs, on the travelling-wave system
//   map_hopf_rhs       u (n), eigenvector a + i b (2n), angle theta, q
//   opt_rhs            u (n), q
//   opt_kkt_rhs        u (n), adjoint w (n), multiplier l0, PAR[par_index[1..NFREE-1]]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "continuation/ae_continuation.h"
#include "continuation/difference_quotients.h"
#include "continuation/elimination.h"
#include "continuation/plain_problem.h"
#include "continuation/problem_entries.h"
#include "continuation/problem_types.h"
#include "continuation/restart_file.h"
#include "continuation/unit_files.h"
#include "continuation/user_functions.h"
#include "platform/process_end.h"

namespace {

constexpr int kPeriod = 10;  // PAR[10]: period of the Hopf orbit
constexpr double kTwoPi = 6.283185307179586476925286766559;

// The inner right-hand side (f, J into work_jac_u with leading dimension n, f_p into
// work_jac_par) on the base dimension n.
struct inner_problem {
  int_constants* ic;
  real_constants* rc;
  rhs_entry rhs;
  int n;
  double* u_old;
  int* par_index;
  double* PAR;

  int evaluate(double* u, int ijac, double* f) const {
    return rhs(ic, rc, n, u, u_old, par_index, PAR, ijac, f, work_jac_u, work_jac_par);
  }
  double J(int i, int j) const { return work_jac_u[i + static_cast<long>(n) * j]; }
  double fp(int i, int p) const { return work_jac_par[i + static_cast<long>(n) * p]; }
};

// (J x)_i over the base dimension.
double jacobian_times(const inner_problem& inner, int i, const double* x) {
  double s = 0.0;
  for (int j = 0; j < inner.n; ++j) s += inner.J(i, j) * x[j];
  return s;
}

// The difference scheme of the extended systems for a system eval(U, F): the Jacobian over U
// and the parameter column par_index[0], with the work arrays as scratch.
template <class Eval>
int with_difference_jacobian(int_constants* ic, double* U, int* par_index, double* PAR,
                             int npar, int ijac, double* f, double* dfdu, double* dfdp,
                             Eval&& eval) {
  return extended_system_derivatives(ic->NDIM, U, par_index, PAR, npar, ijac, f, dfdu, dfdp,
                                     work_u_minus, work_u_plus, work_f_minus, work_f_plus, eval);
}

// The Hopf equations shared by hopf_rhs and wave_hopf_rhs at U (layout above).
int hopf_equations(const inner_problem& inner, double* U, const double* U_old, double* F) {
  const int n = inner.n;
  const double* a = U + n;
  const double* b = U + 2 * n;
  const double s = U[3 * n];
  const double* a_old = U_old + n;
  const double* b_old = U_old + 2 * n;
  const int status = inner.evaluate(U, 1, F);
  if (status != 0) return status;
  double norm = 0.0, phase = 0.0;
  for (int i = 0; i < n; ++i) {
    F[n + i] = b[i] + s * jacobian_times(inner, i, a);
    F[2 * n + i] = -a[i] + s * jacobian_times(inner, i, b);
    norm += a[i] * a[i] + b[i] * b[i];
    phase += b_old[i] * (a[i] - a_old[i]) - a_old[i] * (b[i] - b_old[i]);
  }
  F[3 * n] = norm - 1.0;
  F[3 * n + 1] = phase;
  return 0;
}

int hopf_system(int_constants* ic, real_constants* rc, rhs_entry inner_rhs, bool sets_period,
                double* U, double* u_old, int* par_index, double* PAR, int ijac,
                double* f, double* dfdu, double* dfdp) {
  const int n = ic->NDIM_BASE;
  const inner_problem inner{ic, rc, inner_rhs, n, u_old, par_index, PAR};
  auto eval = [&](double* x, double* out) {
    PAR[par_index[1]] = x[3 * n + 1];
    if (sets_period) PAR[kPeriod] = kTwoPi * x[3 * n];
    return hopf_equations(inner, x, u_old, out);
  };
  return with_difference_jacobian(ic, U, par_index, PAR, 1, ijac, f, dfdu, dfdp, eval);
}

}  // namespace

void require_hopf_period(const int_constants* ic, const double* PAR) {
  const double period = PAR[kPeriod];
  if (period != 0.0 && std::isfinite(period)) return;
  std::fflush(stdout);
  std::fprintf(stderr,
               "Error:  restart label %d has PAR(10) = %g; a Hopf point needs its period there\n",
               ic->IRS, period);
  KUTA::exitAsTheProgram(1);
}

namespace {

// The normalised null vector of the 2n by 2n matrix [[A, B], [-B, A]] (leading dimension
// 2 NDIM) whose null space is two-dimensional; A = cJ - d I, B = e I.
void hopf_null_vector(const int_constants* ic, const inner_problem& inner, double c, double d,
                      double e, double* ab) {
  const int n = inner.n;
  const int m = 2 * ic->NDIM;
  std::vector<double> M(static_cast<size_t>(m) * 2 * n, 0.0);
  auto at = [&](int i, int j) -> double& { return M[i + static_cast<size_t>(m) * j]; };
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double a = c * inner.J(i, j) - (i == j ? d : 0.0);
      at(i, j) = a;
      at(n + i, n + j) = a;
    }
    at(j, n + j) = e;
    at(n + j, j) = -e;
  }
  nlvc(2 * n, m, 2, M.data(), ab);
  int n2 = 2 * n;
  normalize_vector(&n2, ab);
}

// The restart point of a Hopf start, its Jacobian J (work arrays) and the null vector (a, b)
// into U[n..3n-1]: of [[s J, I], [-I, s J]] with s = PAR[10] / 2 pi for equations and waves,
// of [[J - cos(theta) I, sin(theta) I], [-sin(theta) I, J - cos(theta) I]] with
// theta = 2 pi / PAR[10] for maps. U[3n] := s or theta, U[3n+1] := q.
int hopf_start_common(int_constants* ic, real_constants* rc, rhs_entry inner_rhs, bool map,
                      double* PAR, int* par_index, double* U) {
  ae_restart_start(ic, rc, PAR, par_index, U);
  require_hopf_period(ic, PAR);
  const int n = ic->NDIM_BASE;
  const inner_problem inner{ic, rc, inner_rhs, n, U, par_index, PAR};
  const int status = inner.evaluate(U, 1, work_f_minus);
  if (status != 0) return status;
  const double period = PAR[kPeriod];
  if (map) {
    const double theta = kTwoPi / period;
    hopf_null_vector(ic, inner, 1.0, std::cos(theta), std::sin(theta), U + n);
    U[3 * n] = theta;
  } else {
    const double s = period / kTwoPi;
    hopf_null_vector(ic, inner, s, 0.0, 1.0, U + n);
    U[3 * n] = s;
  }
  U[3 * n + 1] = PAR[par_index[1]];
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Folds and Hopf points.

int fold_rhs(int_constants* ic, real_constants* rc, int, double* U, double* u_old,
             int* par_index, double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  const int n = ic->NDIM_BASE;
  const inner_problem inner{ic, rc, ic->IPS == -1 ? map_rhs : plain_rhs, n, u_old, par_index,
                            PAR};
  auto eval = [&](double* x, double* out) {
    PAR[par_index[1]] = x[2 * n];
    const int status = inner.evaluate(x, 1, out);
    if (status != 0) return status;
    const double* v = x + n;
    double norm = 0.0;
    for (int i = 0; i < n; ++i) {
      out[n + i] = jacobian_times(inner, i, v);
      norm += v[i] * v[i];
    }
    out[2 * n] = norm - 1.0;
    return 0;
  };
  return with_difference_jacobian(ic, U, par_index, PAR, 1, ijac, f, dfdu, dfdp, eval);
}

int hopf_rhs(int_constants* ic, real_constants* rc, int, double* U, double* u_old,
             int* par_index, double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  return hopf_system(ic, rc, plain_rhs, true, U, u_old, par_index, PAR, ijac, f, dfdu,
                     dfdp);
}

int wave_hopf_rhs(int_constants* ic, real_constants* rc, int, double* U, double* u_old,
                  int* par_index, double* PAR, int ijac, double* f, double* dfdu,
                  double* dfdp) {
  return hopf_system(ic, rc, wave_rhs, false, U, u_old, par_index, PAR, ijac, f, dfdu,
                     dfdp);
}

int map_hopf_rhs(int_constants* ic, real_constants* rc, int, double* U, double* u_old,
                 int* par_index, double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  const int n = ic->NDIM_BASE;
  const inner_problem inner{ic, rc, plain_rhs, n, u_old, par_index, PAR};
  auto eval = [&](double* x, double* out) {
    PAR[par_index[1]] = x[3 * n + 1];
    const int status = inner.evaluate(x, 1, out);
    if (status != 0) return status;
    const double* a = x + n;
    const double* b = x + 2 * n;
    const double c = std::cos(x[3 * n]);
    const double s = std::sin(x[3 * n]);
    const double* a_old = u_old + n;
    const double* b_old = u_old + 2 * n;
    double norm = 0.0, phase = 0.0;
    for (int i = 0; i < n; ++i) {
      out[i] -= x[i];
      out[n + i] = s * b[i] + jacobian_times(inner, i, a) - c * a[i];
      out[2 * n + i] = -s * a[i] + jacobian_times(inner, i, b) - c * b[i];
      norm += a[i] * a[i] + b[i] * b[i];
      phase += a[i] * b_old[i] - a_old[i] * b[i];
    }
    out[3 * n] = norm - 1.0;
    out[3 * n + 1] = phase;
    return 0;
  };
  return with_difference_jacobian(ic, U, par_index, PAR, 1, ijac, f, dfdu, dfdp, eval);
}

int fold_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index, double* U) {
  ae_restart_start(ic, rc, PAR, par_index, U);
  const int n = ic->NDIM_BASE;
  const inner_problem inner{ic, rc, ic->IPS == -1 ? map_rhs : plain_rhs, n, U, par_index, PAR};
  const int status = inner.evaluate(U, 1, work_f_minus);
  if (status != 0) return status;
  std::vector<double> J(work_jac_u, work_jac_u + static_cast<size_t>(n) * n);
  double* v = U + n;
  nlvc(n, n, 1, J.data(), v);
  int count = n;
  normalize_vector(&count, v);
  U[2 * n] = PAR[par_index[1]];
  return 0;
}

int hopf_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index, double* U) {
  return hopf_start_common(ic, rc, plain_rhs, false, PAR, par_index, U);
}

int wave_hopf_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                    double* U) {
  return hopf_start_common(ic, rc, wave_rhs, false, PAR, par_index, U);
}

int map_hopf_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                   double* U) {
  return hopf_start_common(ic, rc, plain_rhs, true, PAR, par_index, U);
}

// ---------------------------------------------------------------------------------------------
// Extrema of an objective.

int opt_rhs(int_constants* ic, real_constants* rc, int ndim, double* U, double* u_old,
            int* par_index, double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  const int n = ic->NDIM_BASE;
  const int p0 = par_index[0];
  const int p1 = par_index[1];
  PAR[p1] = U[n];
  // The assembly reads f_p and g_p, which only ijac 2 delivers.
  const int inner_ijac = ijac == 0 ? 0 : 2;
  int status = plain_rhs(ic, rc, n, U, u_old, par_index, PAR, inner_ijac, f, work_jac_u,
                         work_jac_par);
  if (status != 0) return status;
  double g = 0.0;
  double g_p[NPARX] = {};
  double* g_u = work_u_minus;
  status = plain_objective(ic, rc, n, U, par_index, PAR, inner_ijac, &g, g_u, g_p);
  if (status != 0) return status;
  f[n] = PAR[p0] - g;
  if (ijac == 0) return 0;
  // The inner derivatives have leading dimension n, the system's n + 1.
  const long ld = ndim;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) dfdu[i + ld * j] = work_jac_u[i + static_cast<long>(n) * j];
    dfdu[n + ld * j] = -g_u[j];
  }
  for (int i = 0; i < n; ++i) dfdu[i + ld * n] = work_jac_par[i + static_cast<long>(n) * p1];
  dfdu[n + ld * n] = -g_p[p1];
  for (int p = 0; p < NPARX; ++p) {
    for (int i = 0; i < n; ++i) dfdp[i + ld * p] = work_jac_par[i + static_cast<long>(n) * p];
    dfdp[n + ld * p] = 0.0;
  }
  for (int i = 0; i < n; ++i) dfdp[i + ld * p0] = 0.0;
  dfdp[n + ld * p0] = 1.0;
  return 0;
}

int opt_kkt_rhs(int_constants* ic, real_constants* rc, int ndim, double* U, double* u_old,
                int* par_index, double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  const int n = ic->NDIM_BASE;
  const int nfree = ic->NFREE;
  const int p0 = par_index[0];
  const inner_problem inner{ic, rc, plain_rhs, n, u_old, par_index, PAR};
  std::vector<double> g_u(n > 0 ? n : 1);
  double g_p[NPARX] = {};
  auto eval = [&](double* x, double* out) {
    for (int k = 1; k < nfree; ++k) PAR[par_index[k]] = x[2 * n + k];
    int status = inner.evaluate(x, 2, out);
    if (status != 0) return status;
    double g = 0.0;
    status = plain_objective(ic, rc, n, x, par_index, PAR, 2, &g, g_u.data(), g_p);
    if (status != 0) return status;
    const double* w = x + n;
    const double l0 = x[2 * n];
    double norm = 0.0;
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += inner.J(j, i) * w[j];
      out[n + i] = l0 * g_u[i] + s;
      norm += w[i] * w[i];
    }
    for (int k = 1; k <= nfree - 2; ++k) {
      const int p = par_index[k];
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += w[j] * inner.fp(j, p);
      out[2 * n + k - 1] = l0 * g_p[p] + s;
    }
    out[ndim - 2] = l0 * l0 - 1.0 + norm;
    out[ndim - 1] = PAR[p0] - g;
    return 0;
  };
  const int status =
      with_difference_jacobian(ic, U, par_index, PAR, 0, ijac, f, dfdu, dfdp, eval);
  // The last evaluation of the scheme had a perturbed U: PAR gets the parameters of U back.
  for (int k = 1; k < nfree; ++k) PAR[par_index[k]] = U[2 * n + k];
  if (status != 0 || ijac == 0) return status;
  double* column = dfdp + static_cast<long>(ndim) * p0;
  for (int i = 0; i < ndim - 1; ++i) column[i] = 0.0;
  column[ndim - 1] = 1.0;
  return 0;
}

int opt_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index, double* U) {
  const int n = ic->NDIM_BASE;
  int status = user_start_point(n, 0.0, U, PAR);
  if (status != 0) return status;
  ic->NFREE = 2;
  double g = 0.0;
  double g_p[NPARX] = {};
  status = plain_objective(ic, rc, n, U, par_index, PAR, 0, &g, work_u_minus, g_p);
  if (status != 0) return status;
  PAR[par_index[0]] = g;
  U[n] = PAR[par_index[1]];
  return 0;
}

int opt_kkt_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                  double* U) {
  int nfree = 0;
  find_restart_label_or_exit(ic, rc, &nfree);
  ic->NFREE = nfree + 1;
  read_ae_restart(ic, rc, U, PAR);
  const int n = ic->NDIM_BASE;
  if (ic->NFREE == 3) {
    const inner_problem inner{ic, rc, plain_rhs, n, U, par_index, PAR};
    int status = inner.evaluate(U, 2, work_f_minus);
    if (status != 0) return status;
    double g = 0.0;
    double g_p[NPARX] = {};
    std::vector<double> g_u(n > 0 ? n : 1);
    status = plain_objective(ic, rc, n, U, par_index, PAR, 2, &g, g_u.data(), g_p);
    if (status != 0) return status;
    const int m = n + 1;
    const int p1 = par_index[1];
    std::vector<double> M(static_cast<size_t>(m) * m);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) M[i + static_cast<size_t>(m) * j] = inner.J(j, i);
      M[i + static_cast<size_t>(m) * n] = g_u[i];
      M[n + static_cast<size_t>(m) * i] = inner.fp(i, p1);
    }
    M[n + static_cast<size_t>(m) * n] = g_p[p1];
    std::vector<double> wl(m);
    nlvc(m, m, 1, M.data(), wl.data());
    int mm = m;
    normalize_vector(&mm, wl.data());
    for (int i = 0; i < m; ++i) U[n + i] = wl[i];
    PAR[par_index[0]] = g;
  }
  for (int k = 1; k < ic->NFREE; ++k) U[ic->NDIM - ic->NFREE + k] = PAR[par_index[k]];
  return 0;
}
