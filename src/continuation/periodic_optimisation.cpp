// Optimisation of periodic orbits: the orbit u (n = NDIM_BASE components) with the adjoint
// function w, the objective value PAR[9] = the integral of g(u) over the orbit, and the
// multipliers PAR[12], PAR[13] and PAR[e + 20] of the parameters e that the user list marks.
//   u' = T f(u),  w' = -T J^T w + PAR[12] T f(u) + PAR[13] g_u(u)   (T = PAR[10])
#include <algorithm>
#include <cmath>
#include <vector>

#include "continuation/difference_quotients.h"
#include "continuation/plain_problem.h"
#include "continuation/problem_entries.h"
#include "continuation/problem_types.h"
#include "continuation/reformulated_problems.h"
#include "continuation/restart_file.h"
#include "continuation/solution_measures.h"
#include "continuation/user_functions.h"

namespace {

// Index of the period T in PAR. T scales f in both the orbit equation and the adjoint, and its
// multiplier sits at PAR[30].
constexpr int kPeriod = 10;
// Index of the PAR entry that, multiplied by rotation_counts[i], offsets the periodicity condition
// of a rotating component.
constexpr int kRotation = 18;

// Column-major index into an array that is rows high: cell(2, 3, 5) = 2 + 5 * 3 = 17.
inline long cell(long row, long column, long rows) { return row + rows * column; }

// True only when rotation is on, the counts are allocated and component i has a nonzero count.
// Such a component is left out of the phase condition and gets the offset in the boundary
// conditions.
bool rotates(int i) {
  return rotation_active && rotation_counts != nullptr && rotation_counts[i] != 0;
}

// The residuals of the integral conditions at U.
int opt_ic_values(int_constants* ic, real_constants* rc, double* PAR, int* par_index, int nint,
                  double* U, double* u_old, double* u_prime_old, double* F) {
  // U holds the orbit u in its first n entries and the adjoint w in the next n.
  const int n = ic->NDIM_BASE;
  const double* w = U + n;
  double phase = 0.0, norm = 0.0;
  for (int i = 0; i < n; ++i) {
    // The phase term pairs u with the derivative of the previous solution and skips rotating
    // components.
    if (!rotates(i)) phase += U[i] * u_prime_old[i];
    norm += w[i] * w[i];
  }
  double g = 0.0;
  std::vector<double> gu(n, 0.0), gp(NPARX, 0.0);
  // The parameter derivatives gp are asked for (ijac 2) only when multiplier conditions follow.
  // Otherwise only the value g is used.
  int status = plain_objective(ic, rc, n, U, par_index, PAR, nint > 3 ? 2 : 0, &g, gu.data(),
                               gp.data());
  if (status != 0) return status;
  F[0] = phase;
  F[1] = PAR[9] - g;
  // Ties the squared size of w plus both squared multipliers to PAR[11].
  F[2] = norm + PAR[12] * PAR[12] + PAR[13] * PAR[13] - PAR[11];
  // With three conditions there are no multiplier conditions, so f, J and the parameter
  // derivatives are never evaluated.
  if (nint <= 3) return 0;
  std::vector<double> f(n), J(static_cast<size_t>(n) * n), fp(static_cast<size_t>(n) * NPARX);
  status = plain_rhs(ic, rc, n, U, u_old, par_index, PAR, 2, f.data(), J.data(), fp.data());
  if (status != 0) return status;
  for (int i = 3; i < nint; ++i) {
    // Condition i reads the (i - 3)-th entry after the free parameters, one of the marks that
    // adjust_periodic_optimisation appended. With NFREE 5 and nint 4, condition 3 reads
    // par_index[5].
    const int e = par_index[ic->NFREE + i - 3];
    double s = 0.0;
    // The derivative of T f by T is f itself, so the dot product carries no factor T. The
    // multiplier of the period is PAR[30] = PAR[10 + 20].
    if (e == kPeriod) {
      for (int j = 0; j < n; ++j) s += f[j] * w[j];
      F[i] = -PAR[13] * gp[kPeriod] - PAR[30] + s;
    } else {
      // Column e of the parameter derivatives starts at cell(0, e, n). Marks -21..-31 give e from
      // 1 to 11, so PAR[e + 20] stays within PAR[21..31].
      for (int j = 0; j < n; ++j) s += fp[cell(j, e, n)] * w[j];
      F[i] = -PAR[13] * gp[e] - PAR[e + 20] + PAR[kPeriod] * s;
    }
  }
  return 0;
}

}  // namespace

int po_opt_rhs(int_constants* ic, real_constants* rc, int ndim, double* U, double* u_old,
               int* par_index, double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  // Builds u' = T f and the adjoint equation at x. extended_system_derivatives forms f and, as
  // ijac asks, dfdu and dfdp from eval using the shared work arrays.
  const int n = ic->NDIM_BASE;
  auto eval = [&](double* x, double* F) {
    // The Jacobian of f by u goes into the shared work_jac_u. alloc_work_arrays sizes that array
    // from NDIM, which is twice n, so the n by n block fits.
    int status = plain_rhs(ic, rc, n, x, u_old, par_index, PAR, 1, F, work_jac_u, work_jac_par);
    if (status != 0) return status;
    double g = 0.0;
    std::vector<double> gu(n, 0.0), gp(NPARX, 0.0);
    status = plain_objective(ic, rc, n, x, par_index, PAR, 1, &g, gu.data(), gp.data());
    if (status != 0) return status;
    const double T = PAR[kPeriod];
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      // work_jac_u[cell(j, i, n)] is df_j/du_i, so the sum over j gives component i of J^T w.
      for (int j = 0; j < n; ++j) s += work_jac_u[cell(j, i, n)] * x[n + j];
      // F[i] still holds the unscaled f here, so PAR[12] T F[i] equals PAR[12] T f_i.
      F[n + i] = -T * s + PAR[12] * T * F[i] + PAR[13] * gu[i];
    }
    // The scaling comes after the adjoint loop, which needs the unscaled f. Done earlier, it would
    // put a second factor T into the adjoint.
    for (int i = 0; i < n; ++i) F[i] *= T;
    return 0;
  };
  return extended_system_derivatives(ndim, U, par_index, PAR, ic->NFREE, ijac, f, dfdu, dfdp,
                                     work_u_minus, work_u_plus, work_f_minus, work_f_plus, eval);
}

int po_opt_bc(int_constants* ic, real_constants*, int ndim, double* PAR, int*, int nbc,
              double* u0, double* u1, double* f, int ijac, double* dbc) {
  // The rotation term goes on the components the user's conditions counted, never past the
  // base solution.
  const int rotating = std::min(ic->NBC_DIM, ic->NDIM_BASE);
  for (int i = 0; i < nbc; ++i) {
    // Enforces periodicity u(0) = u(1) on every condition. Since NBC equals the doubled NDIM, this
    // covers both u and w.
    f[i] = u0[i] - u1[i];
    if (i < rotating && rotates(i)) f[i] += rotation_counts[i] * PAR[kRotation];
  }
  if (ijac == 0) return 0;
  // dbc is nbc rows by 2 ndim + NPARX columns: the u(0) columns, then the u(1) columns from ndim,
  // then the parameter columns. All of them are cleared first.
  for (long k = 0; k < static_cast<long>(nbc) * (2 * ndim + NPARX); ++k) dbc[k] = 0.0;
  for (int i = 0; i < nbc; ++i) {
    // Places the identity on the u(0) block and minus the identity on the u(1) block.
    dbc[cell(i, i, nbc)] = 1.0;
    dbc[cell(i, ndim + i, nbc)] = -1.0;
  }
  return 0;
}

int po_opt_ic(int_constants* ic, real_constants* rc, int ndim, double* PAR, int* par_index,
              int nint, double* u, double* u_old, double*, double* u_prime_old, double* f,
              int ijac, double* dint) {
  // The derivatives below are difference quotients of this same function, using one step h for u
  // and for every free parameter.
  int status = opt_ic_values(ic, rc, PAR, par_index, nint, u, u_old, u_prime_old, f);
  if (status != 0 || ijac == 0) return status;
  // dint is nint rows by ndim + NPARX columns, with parameter p in column ndim + p. Columns of
  // parameters that are not free stay zero.
  for (long k = 0; k < static_cast<long>(nint) * (ndim + NPARX); ++k) dint[k] = 0.0;
  std::vector<double> x(ndim), fm(nint), fp(nint);
  auto at = [&](double* point, double* out) {
    return opt_ic_values(ic, rc, PAR, par_index, nint, point, u_old, u_prime_old, out);
  };
  const double h = difference_step(ndim, u);
  status = central_difference_columns(ndim, u, h, nint, dint, nint, x.data(), fm.data(),
                                      fp.data(), at);
  if (status != 0) return status;
  for (int k = 0; k < ic->NFREE; ++k) {
    const int p = par_index[k];
    // Forward differences in PAR[p], taken from the values f already computed and evaluated at the
    // unshifted u.
    status = forward_difference_column(PAR, p, h, nint, f, dint + static_cast<long>(nint) *
                                                                     (ndim + p),
                                       fp.data(), [&](double* out) { return at(u, out); });
    if (status != 0) return status;
  }
  return 0;
}

int po_opt_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                 int* ntst_read, int* ncol_read, double* par_sol, double*, int* mesh_rows,
                 double* u_sol, double* u_sol_dir, double*, double* mesh, double* mesh_steps,
                 int* no_direction, double*, double*) {
  std::vector<long> stored_index;
  std::vector<double> stored_dir;
  read_base_restart_block(ic, rc, ntst_read, ncol_read, mesh_rows, u_sol, u_sol_dir, mesh,
                          &stored_index, &stored_dir, PAR, "PAR(i) set to zero, fot i > %3ld\n");
  const int n = ic->NDIM_BASE, ndim = ic->NDIM, ntst = *ntst_read, ncol = *ncol_read;
  const long rows = *mesh_rows;
  for (int j = 0; j < ntst; ++j) mesh_steps[j] = mesh[j + 1] - mesh[j];
  // The objective at every stored point, integrated over the orbit.
  std::vector<double> values(static_cast<size_t>(rows) * ncol, 0.0), point(n), gu(n), gp(NPARX);
  // Rows 0 to ntst - 1 hold ncol collocation points each. Row ntst holds only the end point, so k
  // takes only the value 0 there.
  for (int j = 0; j <= ntst; ++j) {
    for (int k = 0; k < (j < ntst ? ncol : 1); ++k) {
      // Component i of point k sits in column k * ndim + i. Since ndim is twice n, only the orbit
      // half is read.
      for (int i = 0; i < n; ++i) point[i] = u_sol[cell(j, static_cast<long>(k) * ndim + i, rows)];
      double g = 0.0;
      const int status = user_objective(n, point.data(), par_index, PAR, 0, &g, gu.data(),
                                        gp.data());
      if (status != 0) return status;
      values[cell(j, k, rows)] = g;
    }
  }
  // A copy of the constants with a single component lets the BVP integral routine integrate the
  // values over the same mesh.
  int_constants one = *ic;
  one.NDIM = 1;
  one.NTST = ntst;
  one.NCOL = ncol;
  int value_rows = *mesh_rows;
  PAR[9] = bvp_component_integral(&one, &value_rows, 1, values.data(), mesh_steps);
  // Clears every entry from PAR[11] up, which covers the adjoint size, both multipliers and the
  // marked multipliers PAR[21..31].
  for (int p = 11; p < NPARX; ++p) PAR[p] = 0.0;
  // The adjoint half w starts at zero at every point.
  for (int j = 0; j <= ntst; ++j)
    for (int k = 0; k < (j < ntst ? ncol : 1); ++k)
      for (int i = n; i < 2 * n; ++i) u_sol[cell(j, static_cast<long>(k) * ndim + i, rows)] = 0.0;
  for (int k = 0; k < ic->NFREE; ++k) par_sol[k] = PAR[par_index[k]];
  *no_direction = 1;
  return 0;
}
