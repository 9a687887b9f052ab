// Special points of periodic orbits followed in more parameters: the extended boundary-value
// systems of folds (and branch points), period doublings and torus bifurcations of periodic
// orbits, with the starts that build their first solution from a labelled point of fort.3.
//
// Layouts (n = NDIM_BASE, T = PAR[10] the period, f, J, f_p of the user's right-hand side):
//   po_fold   U = (u, v): u' = T f(u), v' = T J v + PAR[11] X, X = f(u) when the third free
//             parameter is the period, f_p by the second free parameter otherwise
//   po_pd     U = (u, v): u' = T f(u), v' = T J v, v(1) = -v(0)
//   po_torus  U = (u, v, w): u' = T f(u), v' = T J v, w' = T J w, (v + i w)(1) =
//             exp(i PAR[11]) (v + i w)(0)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "continuation/difference_quotients.h"
#include "continuation/plain_problem.h"
#include "continuation/problem_entries.h"
#include "continuation/problem_types.h"
#include "continuation/reformulated_problems.h"
#include "continuation/restart_file.h"

namespace {

// Index of the period T in PAR. The fold system compares the third free parameter, par_index[2],
// with it to choose its right-hand side term.
constexpr int kPeriod = 10;
// PAR index of the term added to the periodicity rows of rotating components.
constexpr int kRotation = 18;

// True only when rotation is switched on, the count array exists and component i has a nonzero
// count. Such components get the rotation term in the boundary rows and drop out of the phase and
// orthogonality integrands.
bool rotates(int i) {
  return rotation_active && rotation_counts != nullptr && rotation_counts[i] != 0;
}

// f(u), J (work_jac_u, leading dimension n) and, for ijac 2, f_p (work_jac_par) on dimension n.
struct base_rhs {
  int_constants* ic;
  real_constants* rc;
  int n;
  double* u_old;
  int* par_index;
  double* PAR;
  // Every call refills the shared work_jac_u and, for ijac 2, work_jac_par, so Jv and fp read the
  // derivatives of the last evaluate. Each eval lambda below calls evaluate first and reads them
  // only after it.
  int evaluate(double* u, int ijac, double* f) const {
    return plain_rhs(ic, rc, n, u, u_old, par_index, PAR, ijac, f, work_jac_u, work_jac_par);
  }
  double Jv(int i, const double* v) const {
    double s = 0.0;
    // Row i of J times v, with J column-major and leading dimension n; the long cast keeps n*j
    // from overflowing int.
    for (int j = 0; j < n; ++j) s += work_jac_u[i + static_cast<long>(n) * j] * v[j];
    return s;
  }
  // p is a PAR index, not a free-parameter position: the fold system passes par_index[1].
  double fp(int i, int p) const { return work_jac_par[i + static_cast<long>(n) * p]; }
};

// The system eval(U, F) with the difference scheme of the extended systems over all of U and
// every free parameter.
template <class Eval>
int difference_system(int_constants* ic, double* U, int* par_index, double* PAR, int ijac,
                      double* f, double* dfdu, double* dfdp, Eval&& eval) {
  return extended_system_derivatives(ic->NDIM, U, par_index, PAR, ic->NFREE, ijac, f, dfdu,
                                     dfdp, work_u_minus, work_u_plus, work_f_minus,
                                     work_f_plus, eval);
}

// Periodicity of the first count components (the rotation term on the first n) with the
// identity pattern of its derivatives; the rows from count on are left to the caller.
void periodic_rows(int ndim, int n, int count, double* PAR, int nbc, double* u0, double* u1,
                   double* f, int ijac, double* dbc) {
  for (int i = 0; i < count; ++i) {
    // Example: with rotation_counts[0] = 1 and PAR[18] = 2, component 0 may grow by 2 over one
    // period and still give a zero residual.
    f[i] = u0[i] - u1[i];
    if (i < n && rotates(i)) f[i] += rotation_counts[i] * PAR[kRotation];
  }
  if (ijac == 0) return;
  // The whole nbc by (2 ndim + NPARX) array is cleared. Columns 0..ndim-1 are derivatives by u0,
  // ndim..2 ndim-1 are derivatives by u1, and parameter p is column 2 ndim + p. The callers' extra
  // rows write only their nonzero entries and rely on this clearing.
  for (long k = 0; k < static_cast<long>(nbc) * (2 * ndim + NPARX); ++k) dbc[k] = 0.0;
  for (int i = 0; i < count; ++i) {
    dbc[i + static_cast<long>(nbc) * i] = 1.0;
    dbc[i + static_cast<long>(nbc) * (ndim + i)] = -1.0;
  }
}

// The phase condition of periodic orbits in row 0, with its derivatives when asked.
void phase_row(int n, int nint, double* u, double* u_prime_old, double* f, int ijac,
               int ndim, double* dint) {
  // The integrand u·u_prime_old runs over the non-rotating base components only; the extra
  // components of the extended systems take no part.
  double phase = 0.0;
  for (int i = 0; i < n; ++i)
    if (!rotates(i)) phase += u[i] * u_prime_old[i];
  f[0] = phase;
  if (ijac == 0) return;
  // dint is nint by (ndim + NPARX): one column per component of U, then parameter p in column ndim
  // + p, as the callers' entries at ndim + 11 and ndim + 12 show. The rows from 1 on are cleared
  // here for the callers too.
  for (long k = 0; k < static_cast<long>(nint) * (ndim + NPARX); ++k) dint[k] = 0.0;
  for (int i = 0; i < n; ++i) dint[static_cast<long>(nint) * i] = rotates(i) ? 0.0 : u_prime_old[i];
}

inline double& entry(double* d, int rows, int i, int j) {
  return d[i + static_cast<long>(rows) * j];
}

// Collocation arrays keep mesh interval j as the row and k*ndim + i (collocation point k,
// component i) as the column.
inline long cell(long row, long column, long rows) { return row + rows * column; }

// Clears components from..to-1 of every stored point of a collocation array.
void clear_components(double* v, long rows, int ntst, int ncol, int ndim, int from, int to) {
  // Intervals 0..ntst-1 hold ncol points each, and the closing mesh point ntst holds only one. For
  // example, ntst 2 and ncol 3 clear 3 + 3 + 1 = 7 points.
  for (int j = 0; j <= ntst; ++j)
    for (int k = 0; k < (j < ntst ? ncol : 1); ++k)
      for (int i = from; i < to; ++i) v[cell(j, static_cast<long>(k) * ndim + i, rows)] = 0.0;
}

constexpr const char* kSkippedParameters = "PAR(i) set to zero, fot i > %3ld\n";

// The base block of fort.3 with the stored parameter directions; par_sol from PAR last.
void read_periodic_base(int_constants* ic, real_constants* rc, double* PAR, int* ntst_read,
                        int* ncol_read, int* mesh_rows, double* u_sol, double* u_sol_dir,
                        double* mesh, std::vector<double>* stored_dir) {
  std::vector<long> stored_index;
  read_base_restart_block(ic, rc, ntst_read, ncol_read, mesh_rows, u_sol, u_sol_dir, mesh,
                          &stored_index, stored_dir, PAR, kSkippedParameters);
  // The starts read r[0] and r[1] without checking. A block that stored fewer directions leaves
  // the missing ones at zero instead of reading out of range.
  stored_dir->resize(std::max<size_t>(stored_dir->size(), 2), 0.0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Right-hand sides.

int po_fold_rhs(int_constants* ic, real_constants* rc, int, double* U, double* u_old,
                int* par_index, double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  const int n = ic->NDIM_BASE;
  const base_rhs base{ic, rc, n, u_old, par_index, PAR};
  // With the period as third free parameter, X is f(u) and ijac 1 is enough. Otherwise ijac 2 is
  // needed so that work_jac_par holds f_p.
  const bool by_period = par_index[2] == kPeriod;
  auto eval = [&](double* x, double* F) {
    const int status = base.evaluate(x, by_period ? 1 : 2, F);
    if (status != 0) return status;
    const double T = PAR[kPeriod], beta = PAR[11];
    for (int i = 0; i < n; ++i) {
      // X reads F[i] before the loop below scales it by T; putting the scaling first would make X
      // equal T f(u).
      const double X = by_period ? F[i] : base.fp(i, par_index[1]);
      F[n + i] = T * base.Jv(i, x + n) + beta * X;
    }
    for (int i = 0; i < n; ++i) F[i] *= T;
    return 0;
  };
  return difference_system(ic, U, par_index, PAR, ijac, f, dfdu, dfdp, eval);
}

int po_pd_rhs(int_constants* ic, real_constants* rc, int, double* U, double* u_old,
              int* par_index, double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  const int n = ic->NDIM_BASE;
  const base_rhs base{ic, rc, n, u_old, par_index, PAR};
  auto eval = [&](double* x, double* F) {
    const int status = base.evaluate(x, 1, F);
    if (status != 0) return status;
    const double T = PAR[kPeriod];
    for (int i = 0; i < n; ++i) {
      // F[i] can be scaled in the same loop because F[n + i] is built from x and J, not from F.
      F[i] *= T;
      F[n + i] = T * base.Jv(i, x + n);
    }
    return 0;
  };
  return difference_system(ic, U, par_index, PAR, ijac, f, dfdu, dfdp, eval);
}

int po_torus_rhs(int_constants* ic, real_constants* rc, int, double* U, double* u_old,
                 int* par_index, double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  const int n = ic->NDIM_BASE;
  const base_rhs base{ic, rc, n, u_old, par_index, PAR};
  auto eval = [&](double* x, double* F) {
    const int status = base.evaluate(x, 1, F);
    if (status != 0) return status;
    const double T = PAR[kPeriod];
    for (int i = 0; i < n; ++i) {
      F[i] *= T;
      F[n + i] = T * base.Jv(i, x + n);
      // v and w are two copies of the same variational equation; only the boundary rows couple
      // them.
      F[2 * n + i] = T * base.Jv(i, x + 2 * n);
    }
    return 0;
  };
  return difference_system(ic, U, par_index, PAR, ijac, f, dfdu, dfdp, eval);
}

// ---------------------------------------------------------------------------------------------
// Boundary conditions.

int po_fold_bc(int_constants* ic, real_constants*, int ndim, double* PAR, int*, int nbc,
               double* u0, double* u1, double* f, int ijac, double* dbc) {
  // All ndim components are periodic, u and v alike; the rotation term applies to the first n
  // only.
  periodic_rows(ndim, ic->NDIM_BASE, ndim, PAR, nbc, u0, u1, f, ijac, dbc);
  return 0;
}

int po_pd_bc(int_constants* ic, real_constants*, int ndim, double* PAR, int*, int nbc,
             double* u0, double* u1, double* f, int ijac, double* dbc) {
  const int n = ic->NDIM_BASE;
  periodic_rows(ndim, n, n, PAR, nbc, u0, u1, f, ijac, dbc);
  for (int i = n; i < 2 * n; ++i) {
    // v(1) = -v(0) is written as u0 + u1 = 0, so both derivative entries are +1 in the array that
    // periodic_rows cleared.
    f[i] = u0[i] + u1[i];
    if (ijac != 0) {
      entry(dbc, nbc, i, i) = 1.0;
      entry(dbc, nbc, i, ndim + i) = 1.0;
    }
  }
  return 0;
}

int po_torus_bc(int_constants* ic, real_constants*, int ndim, double* PAR, int*, int nbc,
                double* u0, double* u1, double* f, int ijac, double* dbc) {
  const int n = ic->NDIM_BASE;
  periodic_rows(ndim, n, n, PAR, nbc, u0, u1, f, ijac, dbc);
  // The real and imaginary parts of (v + i w)(1) = (c + i s)(v + i w)(0) give v1 = c v0 - s w0 and
  // w1 = s v0 + c w0. With PAR[11] = 0 both reduce to plain periodicity.
  const double c = std::cos(PAR[11]), s = std::sin(PAR[11]);
  const double* v0 = u0 + n;
  const double* w0 = u0 + 2 * n;
  for (int i = 0; i < n; ++i) {
    f[n + i] = u1[n + i] - c * v0[i] + s * w0[i];
    f[2 * n + i] = u1[2 * n + i] - c * w0[i] - s * v0[i];
    if (ijac == 0) continue;
    const int rv = n + i, rw = 2 * n + i;
    entry(dbc, nbc, rv, n + i) = -c;
    entry(dbc, nbc, rv, 2 * n + i) = s;
    entry(dbc, nbc, rv, ndim + n + i) = 1.0;
    // Derivative by PAR[11], in parameter column 2 ndim + 11: d/dθ of -c v0 + s w0 is s v0 + c w0.
    entry(dbc, nbc, rv, 2 * ndim + 11) = c * w0[i] + s * v0[i];
    entry(dbc, nbc, rw, n + i) = -s;
    entry(dbc, nbc, rw, 2 * n + i) = -c;
    entry(dbc, nbc, rw, ndim + 2 * n + i) = 1.0;
    entry(dbc, nbc, rw, 2 * ndim + 11) = s * w0[i] - c * v0[i];
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Integral conditions.

int po_fold_ic(int_constants* ic, real_constants*, int ndim, double* PAR, int*, int nint,
               double* u, double*, double*, double* u_prime_old, double* f, int ijac,
               double* dint) {
  const int n = ic->NDIM_BASE;
  phase_row(n, nint, u, u_prime_old, f, ijac, ndim, dint);
  double orth = 0.0, norm = 0.0;
  for (int i = 0; i < n; ++i) {
    if (!rotates(i)) orth += u_prime_old[i] * u[n + i];
    norm += u[n + i] * u[n + i];
  }
  // Orthogonality of v to the previous branch's u_prime_old, over the same non-rotating components
  // as the phase row.
  f[1] = orth;
  // Normalisation |v|^2 + PAR[11]^2 = PAR[12], so a start with v = 0 and PAR[11] = PAR[12] = 0
  // satisfies it.
  f[2] = norm + PAR[11] * PAR[11] - PAR[12];
  if (ijac == 0) return 0;
  for (int i = 0; i < n; ++i) {
    entry(dint, nint, 1, n + i) = rotates(i) ? 0.0 : u_prime_old[i];
    entry(dint, nint, 2, n + i) = 2.0 * u[n + i];
  }
  entry(dint, nint, 2, ndim + 11) = 2.0 * PAR[11];
  entry(dint, nint, 2, ndim + 12) = -1.0;
  return 0;
}

int po_pd_ic(int_constants* ic, real_constants*, int ndim, double* PAR, int*, int nint,
             double* u, double*, double*, double* u_prime_old, double* f, int ijac,
             double* dint) {
  const int n = ic->NDIM_BASE;
  phase_row(n, nint, u, u_prime_old, f, ijac, ndim, dint);
  double norm = 0.0;
  for (int i = 0; i < n; ++i) norm += u[n + i] * u[n + i];
  f[1] = norm - PAR[12];
  if (ijac == 0) return 0;
  for (int i = 0; i < n; ++i) entry(dint, nint, 1, n + i) = 2.0 * u[n + i];
  entry(dint, nint, 1, ndim + 12) = -1.0;
  return 0;
}

int po_torus_ic(int_constants* ic, real_constants*, int ndim, double* PAR, int*, int nint,
                double* u, double* u_old, double*, double* u_prime_old, double* f, int ijac,
                double* dint) {
  const int n = ic->NDIM_BASE;
  phase_row(n, nint, u, u_prime_old, f, ijac, ndim, dint);
  double cross = 0.0, norm = 0.0;
  for (int i = 0; i < n; ++i) {
    const double v = u[n + i], w = u[2 * n + i];
    // Ties the phase of v + i w to the previous solution through v·w_old - w·v_old, where u_old
    // holds the last point's v and w.
    cross += v * u_old[2 * n + i] - w * u_old[n + i];
    norm += v * v + w * w;
  }
  f[1] = cross;
  f[2] = norm - PAR[12];
  if (ijac == 0) return 0;
  for (int i = 0; i < n; ++i) {
    entry(dint, nint, 1, n + i) = u_old[2 * n + i];
    entry(dint, nint, 1, 2 * n + i) = -u_old[n + i];
    entry(dint, nint, 2, n + i) = 2.0 * u[n + i];
    entry(dint, nint, 2, 2 * n + i) = 2.0 * u[2 * n + i];
  }
  entry(dint, nint, 2, ndim + 12) = -1.0;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Starts from a labelled point of a periodic-orbit branch.

int po_fold_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                  int* ntst_read, int* ncol_read, double* par_sol, double* par_sol_dir,
                  int* mesh_rows, double* u_sol, double* u_sol_dir, double*, double* mesh,
                  double*, int* no_direction, double*, double*) {
  std::vector<double> r;
  read_periodic_base(ic, rc, PAR, ntst_read, ncol_read, mesh_rows, u_sol, u_sol_dir, mesh, &r);
  const int n = ic->NDIM_BASE, ndim = ic->NDIM;
  // These are set after the read, which is handed PAR, so these zeros are the values that stay.
  PAR[11] = PAR[12] = 0.0;
  const bool by_period = par_index[2] == kPeriod;
  par_sol_dir[0] = r[0];
  // The second stored direction goes to the second free parameter, or to the third when that one
  // is the period. The slot left over, and slot 3, start at zero.
  par_sol_dir[1] = by_period ? 0.0 : r[1];
  par_sol_dir[2] = by_period ? r[1] : 0.0;
  par_sol_dir[3] = 0.0;
  // v starts at zero in both the solution and its direction, matching PAR[11] = PAR[12] = 0 in the
  // normalisation row.
  clear_components(u_sol, *mesh_rows, *ntst_read, *ncol_read, ndim, n, 2 * n);
  clear_components(u_sol_dir, *mesh_rows, *ntst_read, *ncol_read, ndim, n, 2 * n);
  for (int k = 0; k < ic->NFREE; ++k) par_sol[k] = PAR[par_index[k]];
  *no_direction = 0;
  return 0;
}

int po_pd_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                int* ntst_read, int* ncol_read, double* par_sol, double* par_sol_dir,
                int* mesh_rows, double* u_sol, double* u_sol_dir, double*, double* mesh,
                double*, int* no_direction, double*, double*) {
  std::vector<double> r;
  read_periodic_base(ic, rc, PAR, ntst_read, ncol_read, mesh_rows, u_sol, u_sol_dir, mesh, &r);
  const int n = ic->NDIM_BASE, ndim = ic->NDIM;
  par_sol_dir[0] = r[0];
  par_sol_dir[1] = r[1];
  par_sol_dir[2] = 0.0;
  PAR[12] = 0.0;
  clear_components(u_sol, *mesh_rows, *ntst_read, *ncol_read, ndim, n, 2 * n);
  clear_components(u_sol_dir, *mesh_rows, *ntst_read, *ncol_read, ndim, n, 2 * n);
  for (int k = 0; k < ic->NFREE; ++k) par_sol[k] = PAR[par_index[k]];
  *no_direction = 0;
  return 0;
}

int po_torus_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                   int* ntst_read, int* ncol_read, double* par_sol, double* par_sol_dir,
                   int* mesh_rows, double* u_sol, double* u_sol_dir, double*, double* mesh,
                   double*, int* no_direction, double*, double*) {
  std::vector<double> r;
  read_periodic_base(ic, rc, PAR, ntst_read, ncol_read, mesh_rows, u_sol, u_sol_dir, mesh, &r);
  const int n = ic->NDIM_BASE, ndim = ic->NDIM, ntst = *ntst_read, ncol = *ncol_read;
  const long rows = *mesh_rows;
  // The stored times of the points (t as read, without the factor 2 pi).
  for (int j = 0; j < ntst; ++j) {
    // t = mesh[j] + h k / ncol; for example, mesh[j] = 0, mesh[j+1] = 0.5 and ncol 4 give t = 0,
    // 0.125, 0.25 and 0.375.
    const double h = mesh[j + 1] - mesh[j];
    for (int k = 0; k < ncol; ++k) {
      const double t = mesh[j] + h * k / ncol;
      for (int i = 0; i < n; ++i) {
        // Every component of v gets 1e-4 sin t and every component of w gets 1e-4 cos t, so at t =
        // 0 v is 0 and w is 1e-4. Unlike the other starts, these components are not zero.
        u_sol[cell(j, static_cast<long>(k) * ndim + n + i, rows)] = 1e-4 * std::sin(t);
        u_sol[cell(j, static_cast<long>(k) * ndim + 2 * n + i, rows)] = 1e-4 * std::cos(t);
      }
    }
  }
  // The closing mesh point holds one point (k = 0), so columns n..3n-1 of row ntst cover its v and
  // w.
  for (int i = n; i < 3 * n; ++i) u_sol[cell(ntst, i, rows)] = 0.0;
  clear_components(u_sol_dir, rows, ntst, ncol, ndim, n, 3 * n);
  // Only the first two parameter directions come from the stored block; slots 2 and 3 start at
  // zero.
  par_sol_dir[0] = r[0];
  par_sol_dir[1] = r[1];
  par_sol_dir[2] = par_sol_dir[3] = 0.0;
  PAR[12] = 0.0;
  for (int k = 0; k < ic->NFREE; ++k) par_sol[k] = PAR[par_index[k]];
  *no_direction = 0;
  return 0;
}
