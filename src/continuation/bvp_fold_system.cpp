// Folds of a general boundary-value problem followed in more parameters: the solution u of the
// user's problem together with its null function v, both of n = NDIM_BASE components.
//
// With h = NFREE / 2 free parameters of the base run, the parameter par_index[k] (k = 1..h-1)
// has the companion PAR[par_index[h + k]], its component of the null vector; PAR[h + 10] =
// PAR[par_index[h]] is the norm of (v, companions). The linearised equations are
//   v' = J v + sum_k f_p(., par_index[k]) PAR[par_index[h + k]],
// with the user's boundary and integral conditions linearised in the same way.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "continuation/difference_quotients.h"
#include "continuation/plain_problem.h"
#include "continuation/problem_entries.h"
#include "continuation/problem_types.h"
#include "continuation/restart_file.h"

namespace {

// Column-major index into an array of `rows` rows: for example, row 2, column 3 with 5 rows gives
// 2 + 5*3 = 17.
inline long cell(long row, long column, long rows) { return row + rows * column; }

// Integer half: NFREE 4 gives h = 2, so k = 1 is the only linearised parameter, par_index[1], and
// its companion is PAR[par_index[3]].
int half_free(const int_constants* ic) { return ic->NFREE / 2; }

// The residuals of the extended boundary conditions at (U0, U1), user's derivatives in db.
int fold_bc_values(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                   double* U0, double* U1, double* f, std::vector<double>* db) {
  // The user's nbc conditions fill f[0..nbc-1], and their linearisations along v fill
  // f[nbc..2nbc-1]; the extended point stores u in components 0..n-1 and v in n..2n-1.
  const int n = ic->NDIM_BASE, nbc = ic->NBC / 2, h = half_free(ic);
  const long cols = 2L * n + NPARX;
  // At least one row, so db->data() is usable when nbc is 0. The columns are dB/dU0, dB/dU1, then
  // one per parameter, the layout read by cell() below.
  db->assign(static_cast<size_t>(std::max(nbc, 1)) * cols, 0.0);
  // With derivative flag 2, plain_bc leaves the user's derivatives in db; the linearisation below
  // reads them, so a failing status returns before db is used.
  const int status = plain_bc(ic, rc, n, PAR, par_index, nbc, U0, U1, f, 2, db->data());
  if (status != 0) return status;
  for (int i = 0; i < nbc; ++i) {
    double s = 0.0;
    for (int j = 0; j < n; ++j)
      s += (*db)[cell(i, j, nbc)] * U0[n + j] + (*db)[cell(i, n + j, nbc)] * U1[n + j];
    for (int k = 1; k < h; ++k)
      s += (*db)[cell(i, 2 * n + par_index[k], nbc)] * PAR[par_index[h + k]];
    f[nbc + i] = s;
  }
  return 0;
}

// The residuals of the extended integral conditions at U.
int fold_ic_values(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                   double* U, double* U_old, double* U_dot, double* U_prime_old, double* f,
                   std::vector<double>* di) {
  // One integral condition is the norm condition, so NINT 3 gives nint 1: f[0] is the user's
  // condition, f[1] its linearisation and f[2] the norm.
  const int n = ic->NDIM_BASE, nint = (ic->NINT - 1) / 2, h = half_free(ic);
  const long cols = static_cast<long>(n) + NPARX;
  di->assign(static_cast<size_t>(std::max(nint, 1)) * cols, 0.0);
  // Without user's integral conditions, plain_ic is not called and di stays zero; only the norm
  // condition is set.
  if (nint > 0) {
    const int status = plain_ic(ic, rc, n, PAR, par_index, nint, U, U_old, U_dot, U_prime_old,
                                f, 2, di->data());
    if (status != 0) return status;
  }
  for (int i = 0; i < nint; ++i) {
    double s = 0.0;
    for (int j = 0; j < n; ++j) s += (*di)[cell(i, j, nint)] * U[n + j];
    for (int k = 1; k < h; ++k)
      s += (*di)[cell(i, n + par_index[k], nint)] * PAR[par_index[h + k]];
    f[nint + i] = s;
  }
  double norm = 0.0;
  for (int j = 0; j < n; ++j) norm += U[n + j] * U[n + j];
  for (int k = 1; k < h; ++k) norm += PAR[par_index[h + k]] * PAR[par_index[h + k]];
  // Integrand of the norm condition: |v|^2 plus the squared companions, less the target PAR[h +
  // 10].
  f[2 * nint] = norm - PAR[h + 10];
  return 0;
}

}  // namespace

int bvp_fold_rhs(int_constants* ic, real_constants* rc, int ndim, double* U, double* u_old,
                 int* par_index, double* PAR, int ijac, double* f, double* dfdu, double* dfdp) {
  const int n = ic->NDIM_BASE, h = half_free(ic);
  // Evaluates the extended right-hand side at x: plain_rhs gives f(u), and the Jacobians it leaves
  // in work_jac_u and work_jac_par give J v plus the companion-weighted parameter derivatives.
  // Parameter derivatives are requested (flag 2) only when h > 1, that is, when companions exist.
  auto eval = [&](double* x, double* F) {
    const int status = plain_rhs(ic, rc, n, x, u_old, par_index, PAR, h > 1 ? 2 : 1, F,
                                 work_jac_u, work_jac_par);
    if (status != 0) return status;
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += work_jac_u[cell(i, j, n)] * x[n + j];
      for (int k = 1; k < h; ++k)
        s += work_jac_par[cell(i, par_index[k], n)] * PAR[par_index[h + k]];
      F[n + i] = s;
    }
    return 0;
  };
  return extended_system_derivatives(ndim, U, par_index, PAR, ic->NFREE, ijac, f, dfdu, dfdp,
                                     work_u_minus, work_u_plus, work_f_minus, work_f_plus, eval);
}

int bvp_fold_bc(int_constants* ic, real_constants* rc, int ndim, double* PAR, int* par_index,
                int nbc, double* u0, double* u1, double* f, int ijac, double* dbc) {
  std::vector<double> db;
  int status = fold_bc_values(ic, rc, PAR, par_index, u0, u1, f, &db);
  // With ijac 0, or after a failure, only the residuals in f are produced.
  if (status != 0 || ijac == 0) return status;
  // dbc has nbc rows and columns u0 (ndim), u1 (ndim), then NPARX parameters. It is zeroed so the
  // columns of parameters that are not free stay 0.
  for (long k = 0; k < static_cast<long>(nbc) * (2 * ndim + NPARX); ++k) dbc[k] = 0.0;
  std::vector<double> x(ndim), fm(nbc), fp(nbc), scratch;
  // Perturbs only u0 and keeps u1 fixed; the evaluations at perturbed points write their user's
  // derivatives into scratch.
  auto at_u0 = [&](double* point, double* out) {
    return fold_bc_values(ic, rc, PAR, par_index, point, u1, out, &scratch);
  };
  auto at_u1 = [&](double* point, double* out) {
    return fold_bc_values(ic, rc, PAR, par_index, u0, point, out, &scratch);
  };
  status = central_difference_columns(ndim, u0, difference_step(ndim, u0), nbc, dbc, nbc,
                                      x.data(), fm.data(), fp.data(), at_u0);
  if (status != 0) return status;
  const double h1 = difference_step(ndim, u1);
  // The u1 columns start after the ndim columns of u0.
  status = central_difference_columns(ndim, u1, h1, nbc, dbc + static_cast<long>(nbc) * ndim,
                                      nbc, x.data(), fm.data(), fp.data(), at_u1);
  if (status != 0) return status;
  // One forward-difference column per free parameter, placed at column 2*ndim + p. It uses the
  // step of u1, with f, the residuals at the unperturbed point, as the base.
  for (int k = 0; k < ic->NFREE; ++k) {
    const int p = par_index[k];
    status = forward_difference_column(
        PAR, p, h1, nbc, f, dbc + static_cast<long>(nbc) * (2 * ndim + p), fp.data(),
        [&](double* out) { return fold_bc_values(ic, rc, PAR, par_index, u0, u1, out, &scratch); });
    if (status != 0) return status;
  }
  return 0;
}

int bvp_fold_ic(int_constants* ic, real_constants* rc, int ndim, double* PAR, int* par_index,
                int nint, double* u, double* u_old, double* u_dot, double* u_prime_old,
                double* f, int ijac, double* dint) {
  std::vector<double> di;
  int status = fold_ic_values(ic, rc, PAR, par_index, u, u_old, u_dot, u_prime_old, f, &di);
  if (status != 0 || ijac == 0) return status;
  // dint has nint rows: ndim columns for u, then NPARX parameter columns. Parameters that are not
  // free keep 0.
  for (long k = 0; k < static_cast<long>(nint) * (ndim + NPARX); ++k) dint[k] = 0.0;
  std::vector<double> x(ndim), fm(nint), fp(nint), scratch;
  auto at_u = [&](double* point, double* out) {
    return fold_ic_values(ic, rc, PAR, par_index, point, u_old, u_dot, u_prime_old, out,
                          &scratch);
  };
  // The same step serves the u columns and the parameter columns.
  const double h = difference_step(ndim, u);
  status = central_difference_columns(ndim, u, h, nint, dint, nint, x.data(), fm.data(),
                                      fp.data(), at_u);
  if (status != 0) return status;
  for (int k = 0; k < ic->NFREE; ++k) {
    const int p = par_index[k];
    status = forward_difference_column(
        PAR, p, h, nint, f, dint + static_cast<long>(nint) * (ndim + p), fp.data(),
        [&](double* out) {
          return fold_ic_values(ic, rc, PAR, par_index, u, u_old, u_dot, u_prime_old, out,
                                &scratch);
        });
    if (status != 0) return status;
  }
  return 0;
}

int bvp_fold_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                   int* ntst_read, int* ncol_read, double* par_sol, double* par_sol_dir,
                   int* mesh_rows, double* u_sol, double* u_sol_dir, double*, double* mesh,
                   double*, int* no_direction, double*, double*) {
  std::vector<long> stored_index;
  std::vector<double> stored_dir;
  // Reads the base run's solution, its direction and the stored parameter direction, and reports
  // the PAR entries beyond the stored ones as set to zero.
  read_base_restart_block(ic, rc, ntst_read, ncol_read, mesh_rows, u_sol, u_sol_dir, mesh,
                          &stored_index, &stored_dir, PAR, "PAR(i) set to zero, for i > %3ld\n");
  const int n = ic->NDIM_BASE, ndim = ic->NDIM, h = half_free(ic);
  const long rows = *mesh_rows;
  // Parameter direction components that the restart block lacks default to 0.
  for (int k = 0; k < h; ++k)
    par_sol_dir[k] = k < static_cast<int>(stored_dir.size()) ? stored_dir[k] : 0.0;
  // The null function starts as the direction of the base branch.
  for (int j = 0; j <= *ntst_read; ++j) {
    // Row ntst_read holds only the end point, so it has one block of ndim columns; the other rows
    // have ncol_read blocks.
    for (int c = 0; c < (j < *ntst_read ? *ncol_read : 1); ++c) {
      for (int i = 0; i < n; ++i) {
        const long base = static_cast<long>(c) * ndim;
        u_sol[cell(j, base + n + i, rows)] = u_sol_dir[cell(j, base + i, rows)];
        // The direction is cleared after the copy, and no_direction := 1 asks the run to compute a
        // fresh one.
        u_sol_dir[cell(j, base + i, rows)] = 0.0;
      }
    }
  }
  // Each companion starts as the base branch's direction component of its parameter.
  for (int k = 1; k < h; ++k) PAR[par_index[h + k]] = par_sol_dir[k];
  // The norm target starts at 0. It is PAR[par_index[h]], a free parameter, so the Newton
  // corrections move it to the actual norm.
  PAR[h + 10] = 0.0;
  // Runs after the companions and the norm are set, so par_sol carries their start values.
  for (int k = 0; k < ic->NFREE; ++k) par_sol[k] = PAR[par_index[k]];
  *no_direction = 1;
  return 0;
}
