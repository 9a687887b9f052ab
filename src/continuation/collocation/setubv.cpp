// Set-up of the linearised collocation system: Jacobian blocks and right-hand sides of the
// collocation equations at the Gauss points, the boundary and integral conditions and the
// pseudo-arclength equation.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "continuation/collocation/collocation_data.h"
#include "continuation/collocation/collocation_system.h"
#include "continuation/solution_measures.h"

namespace {

// Stored value of component d at point l (0..m) of interval j of a solution array: point m is
// the first point of the next row.
inline double at_point(const double* u, long rows, int n, int m, long row, int l, int d) {
  // With m = 3 and n = 2, component 1 of point 1 is at column 3 of the row, and point 3, the right
  // mesh point, is at column 1 of the next row.
  if (l == m)
    return u[row + 1 + rows * d];
  return u[row + rows * (static_cast<long>(l) * n + d)];
}

// The right-hand-side work set of one evaluation at a Gauss point.
struct rhs_work {
  // The work set is allocated once per worker call and reused at every Gauss point; dfdu and dfdp
  // are read column by column with leading dimension n.
  std::vector<double> u, u_old, f, dfdu, dfdp, par;
  explicit rhs_work(int n)
      : u(n),
        u_old(n),
        f(n),
        dfdu(static_cast<std::size_t>(n) * n),
        dfdp(static_cast<std::size_t>(n) * NPARX),
        par(PAR_SIZE) {}
};

// u and u_old at Gauss point k of the interval whose solution row is row, then the
// right-hand side with derivatives on a copy of PAR.
int rhs_at_gauss_point(int n, int m, long rows, long row, int k, const double* V, double* u_sol,
                       double* u_sol_old, rhs_entry rhs, int_constants* ic, real_constants* rc,
                       double* PAR, int* par_index, rhs_work* w) {
  // u at Gauss point k is the sum over l of V[l + (m+1) k] times stored point l, over the m + 1
  // points that include the right mesh point; u_old is formed the same way.
  for (int d = 0; d < n; ++d) {
    double u = 0.0, u_old = 0.0;
    for (int l = 0; l <= m; ++l) {
      const double v = V[l + (m + 1) * k];
      u += v * at_point(u_sol, rows, n, m, row, l, d);
      u_old += v * at_point(u_sol_old, rows, n, m, row, l, d);
    }
    w->u[d] = u;
    w->u_old[d] = u_old;
  }
  // The entry receives the copy, so anything it writes into its parameters does not reach PAR.
  std::copy(PAR, PAR + PAR_SIZE, w->par.begin());
  return rhs(ic, rc, n, w->u.data(), w->u_old.data(), par_index, w->par.data(), 2, w->f.data(),
             w->dfdu.data(), w->dfdp.data());
}

// The boundary conditions at u(0) and u(1) with their derivatives.
int boundary_conditions(const setubv_record& r, std::vector<double>* values,
                        std::vector<double>* dbc) {
  const int n = r.NDIM;
  const long rows = r.mesh_rows;
  std::vector<double> u0(n), u1(n);
  // Row j holds the left point of interval j, so row intervals, past the last interval, holds the
  // right end u(1).
  const long last = r.intervals + 0L;  // row of u(1)
  for (int d = 0; d < n; ++d) {
    u0[d] = r.u_sol[rows * d];
    u1[d] = r.u_sol[last + rows * d];
  }
  values->assign(r.NBC, 0.0);
  // dbc has NBC rows: column d is the derivative by u(0)_d, column n + d by u(1)_d, and column 2n
  // + p by parameter p.
  dbc->assign(static_cast<std::size_t>(r.NBC) * (2 * n + NPARX), 0.0);
  return r.bcnd(r.ic, r.rc, n, r.PAR, r.par_index, r.NBC, u0.data(), u1.data(), values->data(), 2,
                dbc->data());
}

// The integral conditions at point l of the interval whose solution row is row.
int integral_conditions(const setubv_record& r, long row, int l, std::vector<double>* values,
                        std::vector<double>* dint) {
  const int n = r.NDIM, m = r.NCOL;
  const long rows = r.mesh_rows;
  std::vector<double> u(n), u_old(n), u_dot(n), u_prime_old(n);
  for (int d = 0; d < n; ++d) {
    u[d] = at_point(r.u_sol, rows, n, m, row, l, d);
    u_old[d] = at_point(r.u_sol_old, rows, n, m, row, l, d);
    u_dot[d] = at_point(r.u_sol_dir, rows, n, m, row, l, d);
    u_prime_old[d] = at_point(r.u_sol_rhs_old, rows, n, m, row, l, d);
  }
  values->assign(r.NINT, 0.0);
  // dint has NINT rows: column d for u_d and column n + p for parameter p.
  dint->assign(static_cast<std::size_t>(r.NINT) * (n + NPARX), 0.0);
  return r.icnd(r.ic, r.rc, n, r.PAR, r.par_index, r.NINT, u.data(), u_old.data(), u_dot.data(),
                u_prime_old.data(), values->data(), 2, dint->data());
}

}  // namespace

// Three parts fill the record's blocks. First come the collocation rows of AA and BB, per interval
// and Gauss point. Next come the boundary rows of CC in the first and last interval of the mesh.
// Last come the integral rows and the pseudo-arclength row of CC, per interval. Entries not
// written keep the zeros the caller put there, and the first non-zero status of an entry ends the
// set-up.
int setubv_blocks(setubv_record* record) {
  const setubv_record& r = *record;
  const int n = r.NDIM, m = r.NCOL, nfree = r.NFREE;
  const long cr = r.COLL_ROWS, cc = r.COLL_COLS, br = r.BORDER_ROWS, rows = r.mesh_rows;
  const double* V = r.value_weights;
  const double* Vd = r.derivative_weights;
  rhs_work w(n);

  for (int j = r.first; j < r.end; ++j) {
    // j indexes the blocks of the record and row the global solution rows; they coincide when
    // row_offset is 0.
    const long row = j + r.row_offset;
    const double h = r.mesh_steps[row];
    double* A = r.AA + j * cr * cc;
    double* B = r.BB + j * cr * nfree;
    for (int k = 0; k < m; ++k) {
      const int status = rhs_at_gauss_point(n, m, rows, row, k, V, r.u_sol, r.u_sol_old, r.rhs,
                                            r.ic, r.rc, r.PAR, r.par_index, &w);
      if (status != 0)
        return status;
      for (int l = 0; l <= m; ++l) {
        // g differentiates the interval's polynomial in the mesh variable, which runs over a
        // length h; v evaluates it.
        const double g = Vd[l + (m + 1) * k] / h;
        const double v = V[l + (m + 1) * k];
        // Each entry is minus the derivative of f - u' by unknown d at point l: g on the diagonal
        // minus v dfdu[c, d]. With n = 1, g = 2 and v dfdu = 0.5, the entry is 1.5.
        for (int c = 0; c < n; ++c)
          for (int d = 0; d < n; ++d)
            A[(k * n + c) * cc + l * n + d] = (c == d ? g : 0.0) - v * w.dfdu[c + n * d];
      }
      // Only the free parameters, par_index[q], get a column of BB, holding minus dfdp.
      for (int c = 0; c < n; ++c)
        for (int q = 0; q < nfree; ++q)
          B[(k * n + c) * nfree + q] = -w.dfdp[c + static_cast<long>(n) * r.par_index[q]];
    }
  }

  if (r.NBC > 0) {
    std::vector<double> values, dbc;
    const int status = boundary_conditions(r, &values, &dbc);
    if (status != 0)
      return status;
    for (int b = 0; b < r.NBC; ++b)
      for (int d = 0; d < n; ++d) {
        // u(0) is the left mesh point of interval 0, in columns 0..n-1; u(1) is the right mesh
        // point of the last interval, in columns cr + d = m n + d. Each is written only when the
        // record reaches that end of the mesh.
        if (r.first + r.row_offset == 0)
          r.CC[(0 * br + b) * cc + d] = dbc[b + r.NBC * d];
        if (r.end + r.row_offset == r.intervals)
          r.CC[((r.end - 1) * br + b) * cc + cr + d] = dbc[b + r.NBC * (n + d)];
      }
  }

  if (r.NINT > 0) {
    std::vector<double> values, dint;
    for (int j = r.first; j < r.end; ++j) {
      const long row = j + r.row_offset;
      const double h = r.mesh_steps[row];
      for (int l = 0; l <= m; ++l) {
        const int status = integral_conditions(r, row, l, &values, &dint);
        if (status != 0)
          return status;
        // The integral over the interval is a Newton-Cotes sum over the m + 1 stored points, each
        // weighted by h times its weight.
        const double omega = h * r.newton_cotes[l];
        for (int b = 0; b < r.NINT; ++b)
          for (int d = 0; d < n; ++d)
            r.CC[(j * br + r.NBC + b) * cc + l * n + d] = omega * dint[b + r.NINT * d];
      }
    }
  }

  for (int j = r.first; j < r.end; ++j) {
    const long row = j + r.row_offset;
    const double h = r.mesh_steps[row];
    // The last border row is the pseudo-arclength row: the same quadrature of u_weight times the
    // direction u_sol_dir.
    for (int l = 0; l <= m; ++l)
      for (int d = 0; d < n; ++d)
        r.CC[(j * br + br - 1) * cc + l * n + d] =
            h * r.newton_cotes[l] * r.u_weight[d] * at_point(r.u_sol_dir, rows, n, m, row, l, d);
  }
  return 0;
}

// Runs setubv_blocks on its own copy of the record; this wrapper returns 0 whatever the status.
int run_setubv_blocks(setubv_record record) {
  setubv_blocks(&record);
  return 0;
}

// FA is f - u' at each Gauss point, minus the residual of u' = f, with u' taken from the
// derivative weights over h as in setubv_blocks; the unnamed parameters are not read.
int setubv_residuals(int ndim, int, int ncol, int, int, int, int, int coll_rows, int, int,
                     rhs_entry rhs, ic_entry, int mesh_rows, int_constants* ic, real_constants* rc,
                     double* PAR, int* par_index, double*, double*, double*, double*, double* FA,
                     double*, double* u_sol, double* u_sol_old, double*, double*,
                     double* mesh_steps, int first, int end, int row_offset,
                     double* derivative_weights, double* value_weights) {
  const int n = ndim, m = ncol;
  const long rows = mesh_rows;
  rhs_work w(n);
  for (int j = first; j < end; ++j) {
    const long row = j + row_offset;
    const double h = mesh_steps[row];
    for (int k = 0; k < m; ++k) {
      const int status = rhs_at_gauss_point(n, m, rows, row, k, value_weights, u_sol, u_sol_old,
                                            rhs, ic, rc, PAR, par_index, &w);
      if (status != 0)
        return status;
      for (int d = 0; d < n; ++d) {
        double derivative = 0.0;
        for (int l = 0; l <= m; ++l)
          derivative +=
              derivative_weights[l + (m + 1) * k] / h * at_point(u_sol, rows, n, m, row, l, d);
        // Row k n + d of interval j, the same row as in AA.
        FA[j * static_cast<long>(coll_rows) + k * n + d] = w.f[d] - derivative;
      }
    }
  }
  return 0;
}

// Fills FC and the parameter columns of DD in the signs of the header: FC is minus the conditions
// and DD minus their derivatives by the free parameters, which gives +dbc for the boundary rows
// and +omega dint for the integral rows. The integral rows add up over intervals, so FC and DD
// must start at zero. u_sol_diff, over all m n columns of rows 0..intervals, is set before the
// pseudo-arclength row, which reads it.
int setubv_border(setubv_border_record record) {
  const setubv_record& r = record.base;
  const int n = r.NDIM, m = r.NCOL, nfree = r.NFREE;
  const long br = r.BORDER_ROWS, rows = r.mesh_rows;

  if (r.NBC > 0) {
    std::vector<double> values, dbc;
    const int status = boundary_conditions(r, &values, &dbc);
    if (status != 0)
      return status;
    for (int b = 0; b < r.NBC; ++b) {
      r.FC[b] = -values[b];
      for (int q = 0; q < nfree; ++q)
        r.DD[b * nfree + q] = dbc[b + r.NBC * (2L * n + r.par_index[q])];
    }
  }
  // The step taken since the last point, for the pseudo-arclength row.
  for (long c = 0; c < r.COLL_ROWS; ++c)
    for (long i = 0; i <= r.intervals; ++i)
      record.u_sol_diff[i + rows * c] = r.u_sol[i + rows * c] - r.u_sol_old[i + rows * c];

  if (r.NINT > 0) {
    std::vector<double> values, dint;
    for (int j = r.first; j < r.end; ++j) {
      const long row = j + r.row_offset;
      const double h = r.mesh_steps[row];
      for (int l = 0; l <= m; ++l) {
        const int status = integral_conditions(r, row, l, &values, &dint);
        if (status != 0)
          return status;
        const double omega = h * r.newton_cotes[l];
        for (int b = 0; b < r.NINT; ++b) {
          r.FC[r.NBC + b] -= omega * values[b];
          for (int q = 0; q < nfree; ++q)
            r.DD[(r.NBC + b) * nfree + q] += omega * dint[b + r.NINT * (n + r.par_index[q])];
        }
      }
    }
  }

  double par_term = 0.0;
  for (int q = 0; q < nfree; ++q) {
    // par_weight is indexed by parameter number, while par_sol_dir and par_sol are indexed by free
    // position q.
    const double weighted = r.par_weight[r.par_index[q]] * r.par_sol_dir[q];
    r.DD[(br - 1) * nfree + q] = weighted;
    par_term += weighted * (record.par_sol[q] - record.par_sol_old[q]);
  }
  int nc = n;
  int mesh_rows = r.mesh_rows;
  // FC is ds minus the weighted projection of the step on the direction, so it is zero when the
  // point lies ds along the direction. Its minus derivative by par_sol[q] is the weighted
  // direction stored in DD.
  r.FC[br - 1] = record.ds -
                 bvp_inner_product(r.ic, &nc, &mesh_rows, r.u_sol_dir, record.u_sol_diff,
                                   r.mesh_steps, r.u_weight) -
                 par_term;
  return 0;
}

// Builds the record in the declaration order of its fields.
setubv_record make_setubv_record(int ndim, int ips, int ncol, int nbc, int nint, int nfree,
                                 int border_rows, int coll_rows, int coll_cols, int intervals,
                                 rhs_entry rhs, ic_entry icnd, int mesh_rows, int_constants* ic,
                                 real_constants* rc, double* PAR, int* par_index, double* AA,
                                 double* BB, double* CC, double* DD, double* FA, double* FC,
                                 double* u_sol, double* u_sol_old, double* u_sol_dir,
                                 double* u_sol_rhs_old, double* mesh_steps, int first, int end,
                                 int row_offset, double* derivative_weights, double* value_weights,
                                 double* newton_cotes, double* u_weight, double* par_weight,
                                 double* par_sol_dir, bc_entry bcnd) {
  return setubv_record{ndim,
                       ips,
                       ncol,
                       nbc,
                       nint,
                       nfree,
                       border_rows,
                       coll_rows,
                       coll_cols,
                       intervals,
                       rhs,
                       icnd,
                       mesh_rows,
                       ic,
                       rc,
                       PAR,
                       par_index,
                       AA,
                       BB,
                       CC,
                       DD,
                       FA,
                       FC,
                       u_sol,
                       u_sol_old,
                       u_sol_dir,
                       u_sol_rhs_old,
                       mesh_steps,
                       first,
                       end,
                       row_offset,
                       derivative_weights,
                       value_weights,
                       newton_cotes,
                       u_weight,
                       par_weight,
                       par_sol_dir,
                       bcnd};
}

// The record over intervals [0, intervals) with row_offset 0, so block rows and solution rows
// agree.
int make_setubv_record_whole_mesh(int ndim, int ips, int intervals, int ncol, int nbc, int nint,
                                  int nfree, int border_rows, int coll_rows, int coll_cols,
                                  rhs_entry rhs, ic_entry icnd, int mesh_rows, int_constants* ic,
                                  real_constants* rc, double* PAR, int* par_index, double* AA,
                                  double* BB, double* CC, double* DD, double* FA, double* FC,
                                  double* u_sol, double* u_sol_old, double* u_sol_dir,
                                  double* u_sol_rhs_old, double* mesh_steps,
                                  double* derivative_weights, double* value_weights,
                                  double* newton_cotes, double* u_weight, double* par_weight,
                                  double* par_sol_dir, bc_entry bcnd, setubv_record* record) {
  *record = make_setubv_record(ndim, ips, ncol, nbc, nint, nfree, border_rows, coll_rows, coll_cols,
                               intervals, rhs, icnd, mesh_rows, ic, rc, PAR, par_index, AA, BB, CC,
                               DD, FA, FC, u_sol, u_sol_old, u_sol_dir, u_sol_rhs_old, mesh_steps,
                               0, intervals, 0, derivative_weights, value_weights, newton_cotes,
                               u_weight, par_weight, par_sol_dir, bcnd);
  return 0;
}

// The set-up runs in this order. It forms the quadrature and collocation weights for m Gauss
// points and m + 1 stored points, zeroes the blocks, and writes the free parameters into PAR. It
// then runs setubv_blocks, setubv_residuals and setubv_border on one record of the whole mesh. A
// non-zero status stops the chain and leaves the later parts unformed.
int setubv(int ndim, int ips, int intervals, int ncol, int nbc, int nint, int nfree,
           int border_rows, int coll_rows, int coll_cols, rhs_entry rhs, bc_entry bcnd,
           ic_entry icnd, int mesh_rows, int_constants* ic, real_constants* rc, double* PAR,
           int* par_index, double ds, double* AA, double* BB, double* CC, double* DD, double* FA,
           double* FC, double* par_sol, double* par_sol_old, double* par_sol_dir, double* u_sol,
           double* u_sol_old, double* u_sol_dir, double* u_sol_rhs_old, double* u_sol_diff,
           double* mesh_steps, double* par_weight, double* u_weight, double*, double*) {
  const int m = ncol;
  std::vector<double> w(m + 1), V((m + 1) * m), Vd((m + 1) * m);
  newton_cotes_weights(m + 1, w.data());
  collocation_weights(m, m + 1, V.data(), Vd.data());

  // Every block starts at zero: setubv_blocks writes only some entries, and setubv_border adds
  // into the integral rows of FC and DD.
  std::fill(FC, FC + border_rows, 0.0);
  std::fill(DD, DD + static_cast<long>(border_rows) * nfree, 0.0);
  // This must come before any evaluation, because rhs_at_gauss_point copies PAR, so the free
  // parameters must already hold par_sol.
  for (int q = 0; q < nfree; ++q) PAR[par_index[q]] = par_sol[q];
  std::fill(AA, AA + static_cast<long>(intervals) * coll_rows * coll_cols, 0.0);
  std::fill(BB, BB + static_cast<long>(intervals) * coll_rows * nfree, 0.0);
  std::fill(CC, CC + static_cast<long>(intervals) * border_rows * coll_cols, 0.0);
  if (ips == 16 || ips == 14)
    rc->PREV_PAR = par_sol_old[0];

  setubv_record record;
  record.NDIM = ndim;
  record.IPS = ips;
  record.NCOL = ncol;
  record.NBC = nbc;
  record.NINT = nint;
  record.NFREE = nfree;
  record.BORDER_ROWS = border_rows;
  record.COLL_ROWS = coll_rows;
  record.COLL_COLS = coll_cols;
  record.intervals = intervals;
  record.rhs = rhs;
  record.icnd = icnd;
  record.mesh_rows = mesh_rows;
  record.ic = ic;
  record.rc = rc;
  record.PAR = PAR;
  record.par_index = par_index;
  record.AA = AA;
  record.BB = BB;
  record.CC = CC;
  record.DD = DD;
  record.FA = FA;
  record.FC = FC;
  record.u_sol = u_sol;
  record.u_sol_old = u_sol_old;
  record.u_sol_dir = u_sol_dir;
  record.u_sol_rhs_old = u_sol_rhs_old;
  record.mesh_steps = mesh_steps;
  record.first = 0;
  record.end = intervals;
  record.row_offset = 0;
  record.derivative_weights = Vd.data();
  record.value_weights = V.data();
  record.newton_cotes = w.data();
  record.u_weight = u_weight;
  record.par_weight = par_weight;
  record.par_sol_dir = par_sol_dir;
  record.bcnd = bcnd;

  // Each step returns its status at once, so a failing entry leaves the later steps undone.
  int status = setubv_blocks(&record);
  if (status != 0)
    return status;
  status = setubv_residuals(ndim, ips, ncol, nbc, nint, nfree, border_rows, coll_rows, coll_cols,
                            intervals, rhs, icnd, mesh_rows, ic, rc, PAR, par_index, AA, BB, CC, DD,
                            FA, FC, u_sol, u_sol_old, u_sol_dir, u_sol_rhs_old, mesh_steps, 0,
                            intervals, 0, Vd.data(), V.data());
  if (status != 0)
    return status;
  // The border record adds what only the border rows need: u_sol_diff, the parameter values and
  // ds.
  return setubv_border(setubv_border_record{record, u_sol_diff, par_sol, par_sol_old, ds});
}
