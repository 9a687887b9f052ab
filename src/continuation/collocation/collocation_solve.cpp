// The solver entry of the collocation system and the right-hand sides of a solve that reuses
// the Jacobian; the arrays of the system live here between solves.
#include "continuation/collocation/collocation_solve.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "continuation/collocation/bordered_solve.h"
#include "continuation/collocation/collocation_data.h"
#include "continuation/collocation/collocation_system.h"
#include "continuation/solution_measures.h"
#include "continuation/unit_files.h"
#include "platform/process_end.h"

namespace {

// The system blocks, the reduction arrays and the sizes of the last successful set-up persist here
// between calls, so a solve without set-up can reuse the factorisation; kept_collocation_arrays
// exposes them read-only.
collocation_arrays kept;

// Sequence numbers of the dump files: each dump takes the current value and then increments it,
// giving names ending 000, 001 and so on.
int ups_rlcur_count = 0;
int jacobian_count = 0;

// a * b * c as a size, or false when it does not fit.
bool size_product(long a, long b, long c, std::size_t* out) {
  // Negative factors are rejected, and the multiplication is done in unsigned long with the
  // builtin overflow checks, so a wrap-around returns false instead of a small size.
  unsigned long ab, abc;
  if (a < 0 || b < 0 || c < 0)
    return false;
  if (__builtin_mul_overflow(static_cast<unsigned long>(a), static_cast<unsigned long>(b), &ab))
    return false;
  if (__builtin_mul_overflow(ab, static_cast<unsigned long>(c), &abc))
    return false;
  *out = abc;
  return true;
}

[[noreturn]] void out_of_memory(const int_constants* ic) {
  end_run_out_of_memory("not enough memory for the collocation system of NTST=%ld NCOL=%ld NDIM=%ld",
                        static_cast<long>(ic->NTST), static_cast<long>(ic->NCOL),
                        static_cast<long>(ic->NDIM));
}

// Ends the process with the memory message when the sizes of the system do not fit an int
// (the counts passed to the stages) or its arrays could not be addressed.
void check_system_size(const int_constants* ic) {
  // Long arithmetic keeps ncol * n and the row counts from overflowing before they are compared.
  // Once cc and br fit an int, cr = ncol * n is no larger than cc, so the int counts that
  // collocation_solve computes fit as well.
  const long n = ic->NDIM, ncol = ic->NCOL, blocks = ic->NTST + 1L;
  const long cr = ncol * n, cc = (ncol + 1) * n, br = ic->NBC + ic->NINT + 1L;
  constexpr long kMaxInt = 2147483647L;
  constexpr std::size_t kMaxDoubles = static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(double);
  if (n < 0 || ncol < 0 || br < 1 || cc > kMaxInt || br > kMaxInt)
    out_of_memory(ic);
  std::size_t size;
  // These are the distinct array shapes of allocate_kept_arrays. Each element count must stay
  // below PTRDIFF_MAX / sizeof(double), so that its byte size and pointer differences are
  // representable.
  const long shapes[][3] = {{cr, cc, blocks}, {cr, NPARX, blocks}, {cc, br, blocks},
                            {n, br, blocks},  {n, n, blocks},      {n, NPARX, blocks}};
  for (const auto& shape : shapes)
    if (!size_product(shape[0], shape[1], shape[2], &size) || size >= kMaxDoubles)
      out_of_memory(ic);
}

// Frees the kept arrays and allocates them with the sizes of the current constants.
void allocate_kept_arrays(const int_constants* ic) {
  const long n = ic->NDIM, ntst = ic->NTST, ncol = ic->NCOL;
  const long cr = ncol * n, cc = (ncol + 1) * n, br = ic->NBC + ic->NINT + 1L;
  const long blocks = ntst + 1;
  // Assigning a fresh record releases the old vectors before the new ones are allocated, which
  // lowers peak memory. It also resets the recorded sizes and the set-up flag to their defaults.
  kept = collocation_arrays{};
  try {
    std::size_t size;
    auto doubles = [&](std::vector<double>* v, long a, long b, long c, long extra = 0) {
      // extra is added after the product and checked for wrap-around; border_at_mesh is the only
      // array with an extra element. A bad_alloc from assign is turned into the same memory
      // message below.
      if (!size_product(a, b, c, &size) || size + extra < size)
        out_of_memory(ic);
      v->assign(size + extra, 0.0);
    };
    auto ints = [&](std::vector<int>* v, long a, long b, long c) {
      if (!size_product(a, b, c, &size))
        out_of_memory(ic);
      v->assign(size, 0);
    };
    doubles(&kept.AA, cr, cc, blocks);
    doubles(&kept.BB, cr, NPARX, blocks);
    doubles(&kept.CC, cc, br, blocks);
    doubles(&kept.DD, br, NPARX, 1);
    doubles(&kept.cond_left, n, n, blocks);
    doubles(&kept.cond_right, n, n, blocks);
    doubles(&kept.fill_first, n, n, blocks);
    doubles(&kept.fill_next, n, n, blocks);
    doubles(&kept.cond_par, n, NPARX, blocks);
    doubles(&kept.border_at_mesh, n, br, blocks, 1);
    doubles(&kept.cond_rhs, n, 1, blocks);
    doubles(&kept.work_matrix, n, n, 1);
    ints(&kept.cond_col_order, cc, 1, blocks);
    ints(&kept.cond_row_order, cr, 1, blocks);
    ints(&kept.reduce_pivot_row, n, 1, blocks);
    ints(&kept.reduce_left_order, n, 1, blocks);
    ints(&kept.reduce_right_order, n, 1, blocks);
    ints(&kept.work_order, n, 1, 1);
  } catch (const std::bad_alloc&) {
    out_of_memory(ic);
  }
}

}  // namespace

double collocation_kept_bytes(const int_constants* ic) {
  // The shapes of allocate_kept_arrays.
  const double n = ic->NDIM, ncol = ic->NCOL, blocks = ic->NTST + 1.0;
  const double cr = ncol * n, cc = (ncol + 1) * n, br = ic->NBC + ic->NINT + 1.0;
  // The count is kept in double so that large meshes cannot overflow. The terms follow
  // allocate_kept_arrays one by one, including the extra element of border_at_mesh and the
  // single-block DD, work_matrix and work_order.
  const double doubles = cr * cc * blocks + cr * NPARX * blocks + cc * br * blocks + br * NPARX +
                         4 * n * n * blocks + n * NPARX * blocks + (n * br * blocks + 1) +
                         n * blocks + n * n;
  const double ints = cc * blocks + cr * blocks + 3 * n * blocks + n;
  return doubles * sizeof(double) + ints * sizeof(int);
}

double collocation_solve_bytes(const int_constants* ic) {
  // The right-hand side FA and the work arrays of the bordered solve: the reduced system and
  // three vectors over the mesh.
  const double n = ic->NDIM, blocks = ic->NTST + 1.0;
  // s is NDIM plus the border rows; with NDIM = 2, NBC = 2 and NINT = 0 it is 5, so the reduced
  // system takes 25 doubles.
  const double cr = ic->NCOL * n, s = n + ic->NBC + ic->NINT + 1.0;
  return (cr * blocks + s * s + s + 3 * blocks * n) * sizeof(double);
}

namespace {

bool kept_arrays_fit(const int_constants* ic) {
  // A set-up is reusable only when it completed and every size that shapes the blocks still
  // matches; a change of NFREE alone forces a new set-up.
  return kept.set_up_done == 1 && kept.NTST == ic->NTST && kept.NCOL == ic->NCOL &&
         kept.NDIM == ic->NDIM && kept.NBC == ic->NBC && kept.NINT == ic->NINT &&
         kept.NFREE == ic->NFREE;
}

// Value of component d at point l (0..ncol) of the interval whose solution row is row.
inline double at_point(const double* u, long rows, int n, int ncol, long row, int l, int d) {
  // Point ncol is the interval's right end, which is the first stored point of the next row. With
  // ncol = 2 and n = 3, point 1 of component 2 is in column 1*3 + 2 = 5.
  if (l == ncol)
    return u[row + 1 + rows * d];
  return u[row + rows * (static_cast<long>(l) * n + d)];
}

FILE* open_dump(const char* name) {
  FILE* f = std::fopen(name, "w");
  if (f == nullptr) {
    // errno is saved first because fflush and fprintf can change it.
    const int reason = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "Error:  Could not open %s: %s\n", name, std::strerror(reason));
    KUTA::exitAsTheProgram(1);
  }
  return f;
}

void close_dump(FILE* f, const char* name) {
  // Buffered output is written at close, so a failing fclose is reported as a write error.
  if (std::fclose(f) != 0) {
    const int reason = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "Error:  Could not write %s: %s\n", name, std::strerror(reason));
    KUTA::exitAsTheProgram(1);
  }
}

}  // namespace

const collocation_arrays& kept_collocation_arrays() {
  return kept;
}

int split_intervals(int* ntst, int* n_nodes, int* intervals_per_node) {
  // The first ntst % n_nodes nodes take one extra interval: ntst = 10 over 3 nodes gives 4, 3, 3.
  const int each = *ntst / *n_nodes, extra = *ntst % *n_nodes;
  for (int i = 0; i < *n_nodes; ++i) intervals_per_node[i] = each + (i < extra ? 1 : 0);
  return 0;
}

int sum_counts(int* count, int* values) {
  // Called with the node number as the count, this adds up the intervals of all earlier nodes,
  // which is the offset of the node's first interval; node 2 with 4, 3, 3 gets 7.
  int sum = 0;
  for (int i = 0; i < *count; ++i) sum += values[i];
  return sum;
}

int copy_rows_to_mesh_layout(double* source, double* destination, int* blocks, int* block_length,
                             int* ld) {
  // Row i of the source occupies block_length consecutive values, so source[i*block_length + c]
  // lands at column c of row i of the column-major destination with leading dimension ld.
  for (long i = 0; i < *blocks; ++i)
    for (long c = 0; c < *block_length; ++c)
      destination[i + static_cast<long>(*ld) * c] = source[i * *block_length + c];
  return 0;
}

int collocation_residuals(int* n, int* ips, int* intervals, int* ntst, int* intervals_per_node,
                          int* ncol, int* nbc, int* nint, int* nfree, int* border_rows,
                          int* coll_rows, int*, int* node, int* n_nodes, int* several_nodes,
                          rhs_entry rhs, bc_entry bcnd, ic_entry icnd, int* mesh_rows,
                          int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                          double* ds, double* FA, double* FC, double* par_sol, double* par_sol_old,
                          double* par_sol_dir, double* u_sol, double* u_sol_old, double* u_sol_dir,
                          double* u_sol_rhs_old, double* u_sol_diff, double* mesh_steps,
                          double* par_weight, double* u_weight, double*, double*) {
  *node = ic->NODE;
  *n_nodes = ic->N_NODES;
  *several_nodes = ic->PARALLEL;
  const int nn = *n, m = *ncol, nf = *nfree, N = *intervals, br = *border_rows;
  const long rows = *mesh_rows;
  // These hold the Newton-Cotes weights of the m + 1 points of an interval and the collocation
  // basis, stored with leading dimension m + 1.
  std::vector<double> w(m + 1), V((m + 1) * m), Vd((m + 1) * m);
  newton_cotes_weights(m + 1, w.data());
  collocation_weights(m, m + 1, V.data(), Vd.data());

  // FC is cleared over every border row before the boundary, integral and arclength rows are
  // filled. PAR takes the current free parameters so that every callback sees them.
  std::fill(FC, FC + br, 0.0);
  for (int q = 0; q < nf; ++q) PAR[par_index[q]] = par_sol[q];
  // offset is the global number of this node's first interval; it indexes mesh_steps and the
  // solution rows.
  const int offset = sum_counts(node, intervals_per_node);

  // The same evaluations as a set-up.
  if (*ips == 16 || *ips == 14)
    rc->PREV_PAR = par_sol_old[0];
  // A non-zero status from any evaluation is returned at once, leaving FA and FC only partly
  // filled.
  const int status =
      setubv_residuals(nn, *ips, m, *nbc, *nint, nf, br, *coll_rows, 0, N, rhs, icnd, *mesh_rows,
                       ic, rc, PAR, par_index, nullptr, nullptr, nullptr, nullptr, FA, FC, u_sol,
                       u_sol_old, nullptr, nullptr, mesh_steps, 0, N, offset, Vd.data(), V.data());
  if (status != 0)
    return status;

  if (*nbc > 0) {
    std::vector<double> u0(nn), u1(nn), values(*nbc),
        dbc(static_cast<std::size_t>(*nbc) * (2 * nn + NPARX));
    for (int d = 0; d < nn; ++d) {
      // u(0) is row 0 and u(1) is row NTST of the column-major solution, with component d in
      // column d.
      u0[d] = u_sol[rows * d];
      u1[d] = u_sol[*ntst + rows * d];
    }
    const int status =
        bcnd(ic, rc, nn, PAR, par_index, *nbc, u0.data(), u1.data(), values.data(), 2, dbc.data());
    if (status != 0)
      return status;
    // The boundary values are stored negated as the right-hand side of the boundary rows.
    for (int b = 0; b < *nbc; ++b) FC[b] = -values[b];
  }
  // The difference to the previous solution covers rows 0..NTST, u(1) included, and feeds the
  // arclength inner product below.
  for (long c = 0; c < *coll_rows; ++c)
    for (long i = 0; i <= *ntst; ++i)
      u_sol_diff[i + rows * c] = u_sol[i + rows * c] - u_sol_old[i + rows * c];

  if (*nint > 0) {
    std::vector<double> u(nn), u_old(nn), u_dot(nn), u_prime_old(nn), values(*nint),
        dint(static_cast<std::size_t>(*nint) * (nn + NPARX));
    // Each integral is approximated by closed Newton-Cotes quadrature over the m + 1 points of
    // each of this node's intervals, scaled by the interval length h. Point m is the first point
    // of the next row.
    for (int j = 0; j < N; ++j) {
      const long row = j + offset;
      const double h = mesh_steps[row];
      for (int l = 0; l <= m; ++l) {
        for (int d = 0; d < nn; ++d) {
          u[d] = at_point(u_sol, rows, nn, m, row, l, d);
          u_old[d] = at_point(u_sol_old, rows, nn, m, row, l, d);
          u_dot[d] = at_point(u_sol_dir, rows, nn, m, row, l, d);
          u_prime_old[d] = at_point(u_sol_rhs_old, rows, nn, m, row, l, d);
        }
        const int status = icnd(ic, rc, nn, PAR, par_index, *nint, u.data(), u_old.data(),
                                u_dot.data(), u_prime_old.data(), values.data(), 2, dint.data());
        if (status != 0)
          return status;
        const double omega = h * w[l];
        for (int b = 0; b < *nint; ++b) FC[*nbc + b] -= omega * values[b];
      }
    }
  }

  // The last border row is the pseudo-arclength residual. It is ds minus the weighted inner
  // product of the direction with the solution change, minus the weighted parameter changes taken
  // along their direction.
  double par_term = 0.0;
  for (int q = 0; q < nf; ++q)
    par_term += par_weight[par_index[q]] * par_sol_dir[q] * (par_sol[q] - par_sol_old[q]);
  int nc = nn;
  FC[br - 1] = *ds -
               bvp_inner_product(ic, &nc, mesh_rows, u_sol_dir, u_sol_diff, mesh_steps, u_weight) -
               par_term;
  return 0;
}

int collocation_solve(int* set_up, int_constants* ic, real_constants* rc, double* PAR,
                      int* par_index, rhs_entry rhs, bc_entry bcnd, ic_entry icnd, double* ds,
                      int* right_hand_side_mode, double* par_sol, double* par_sol_old,
                      double* par_sol_dir, int* mesh_rows, double* u_sol, double* u_sol_diff,
                      double* u_sol_old, double* u_sol_dir, double* u_sol_rhs_old,
                      double* mesh_steps, double* u_sol_corr, double* end_corr, double* C0,
                      double* C1, double* par_weight, double* u_weight) {
  // NTST must be positive and at least the number of nodes, so that split_intervals gives each
  // node one interval or more.
  if (ic->NTST < ic->N_NODES || ic->NTST <= 0) {
    std::printf("NTST is less than the number of nodes\n");
    std::fflush(stdout);
    KUTA::exitAsTheProgram(1);
  }
  check_system_size(ic);
  int n = ic->NDIM, ips = ic->IPS, ntst = ic->NTST, ncol = ic->NCOL, nbc = ic->NBC, nint = ic->NINT,
      nfree = ic->NFREE, iid = ic->IID, node = ic->NODE, n_nodes = ic->N_NODES;
  int border_rows = nbc + nint + 1, coll_rows = ncol * n, coll_cols = (ncol + 1) * n;
  int several_nodes = n_nodes >= 2 ? 1 : 0;

  // A call without set-up needs the factorisation of a set-up with the current sizes.
  int setting_up = *set_up == 1 || !kept_arrays_fit(ic) ? 1 : 0;

  // FA is built anew on each call with NTST + 1 blocks of NCOL*NDIM values; only the first NTST
  // blocks are copied out at the end.
  std::vector<double> FA;
  try {
    std::size_t size;
    if (!size_product(coll_rows, ntst + 1L, 1, &size))
      out_of_memory(ic);
    FA.assign(size, 0.0);
  } catch (const std::bad_alloc&) {
    out_of_memory(ic);
  }
  // A set-up, whether requested or forced, rebuilds the kept arrays at the current sizes before
  // setubv writes into them.
  if (setting_up == 1)
    allocate_kept_arrays(ic);

  // intervals is this node's share of the mesh; both branches below and bordered_solve work on
  // that share alone.
  split_intervals(&ntst, &n_nodes, kept.intervals_per_node);
  int intervals = kept.intervals_per_node[node];

  int status;
  if (setting_up == 1) {
    status = setubv(n, ips, intervals, ncol, nbc, nint, nfree, border_rows, coll_rows, coll_cols,
                    rhs, bcnd, icnd, *mesh_rows, ic, rc, PAR, par_index, *ds, kept.AA.data(),
                    kept.BB.data(), kept.CC.data(), kept.DD.data(), FA.data(), end_corr, par_sol,
                    par_sol_old, par_sol_dir, u_sol, u_sol_old, u_sol_dir, u_sol_rhs_old,
                    u_sol_diff, mesh_steps, par_weight, u_weight, C0, C1);
    if (status != 0) {
      kept.set_up_done = 0;  // the blocks are incomplete
      return status;
    }
    // The sizes are recorded only after setubv has succeeded, and they are what kept_arrays_fit
    // checks on the next call.
    kept.set_up_done = 1;
    kept.NTST = ntst, kept.NCOL = ncol, kept.NDIM = n, kept.NBC = nbc, kept.NINT = nint,
    kept.NFREE = nfree;
  } else {
    // Without set-up only the right-hand sides are recomputed; AA..DD keep the factorisation that
    // bordered_solve made at the last set-up.
    status = collocation_residuals(&n, &ips, &intervals, &ntst, kept.intervals_per_node, &ncol,
                                   &nbc, &nint, &nfree, &border_rows, &coll_rows, &coll_cols, &node,
                                   &n_nodes, &several_nodes, rhs, bcnd, icnd, mesh_rows, ic, rc,
                                   PAR, par_index, ds, FA.data(), end_corr, par_sol, par_sol_old,
                                   par_sol_dir, u_sol, u_sol_old, u_sol_dir, u_sol_rhs_old,
                                   u_sol_diff, mesh_steps, par_weight, u_weight, C0, C1);
    if (status != 0)
      return status;
  }

  // det starts from the stored value and is written back only for a mode of zero or below, because
  // a positive mode leaves it unwritten.
  double det = rc->DET;
  // setting_up rather than *set_up is passed, so a forced set-up also refactorises the blocks.
  bordered_solve(
      kept.AA.data(), kept.BB.data(), kept.CC.data(), kept.DD.data(), FA.data(), end_corr, C0, C1,
      &setting_up, &iid, right_hand_side_mode, &det, &n, &intervals, &nbc, &coll_rows, &coll_cols,
      &nfree, &border_rows, &node, &n_nodes, &several_nodes, kept.cond_left.data(),
      kept.cond_right.data(), kept.cond_par.data(), kept.border_at_mesh.data(),
      kept.cond_rhs.data(), kept.work_matrix.data(), kept.fill_first.data(), kept.fill_next.data(),
      kept.work_order.data(), kept.reduce_pivot_row.data(), kept.reduce_left_order.data(),
      kept.reduce_right_order.data(), kept.cond_row_order.data(), kept.cond_col_order.data());

  // The interval corrections in FA, one row of NCOL*NDIM values per interval, are scattered into
  // the column-major layout of u_sol_corr with mesh_rows rows.
  copy_rows_to_mesh_layout(FA.data(), u_sol_corr, &ntst, &coll_rows, mesh_rows);
  if (*right_hand_side_mode <= 0)
    rc->DET = det;
  return 0;
}

int dump_collocation_solution(int_constants ic, double* values, double* end_values,
                              const char* name) {
  FILE* f = open_dump(name);
  // values is read as one flat array of NTST*NCOL*NDIM numbers, followed by NDIM + NFREE end
  // values printed with a shorter mantissa.
  const long count = static_cast<long>(ic.NTST) * ic.NCOL * ic.NDIM;
  for (long i = 0; i < count; ++i) std::fprintf(f, "%18.10e\n", values[i]);
  for (long i = 0; i < ic.NDIM + ic.NFREE; ++i) std::fprintf(f, "%10.10e\n", end_values[i]);
  close_dump(f, name);
  return 0;
}

int dump_ups_rlcur(int_constants ic, double* u_sol, double* par) {
  char name[32];
  std::snprintf(name, sizeof name, "ups_rlcur%03d", ups_rlcur_count++);
  FILE* f = open_dump(name);
  // The dump holds the full solution as one flat array, u(1) included, followed by the NFREE
  // parameters; each call writes a new numbered file.
  const long count = (static_cast<long>(ic.NTST) * ic.NCOL + 1) * ic.NDIM;
  for (long i = 0; i < count; ++i) std::fprintf(f, "%18.10e\n", u_sol[i]);
  for (long i = 0; i < ic.NFREE; ++i) std::fprintf(f, "%18.10e\n", par[i]);
  close_dump(f, name);
  return 0;
}

int dump_jacobian(int_constants ic, double* AA, double* BB, double* CC, double* DD) {
  char name[32];
  std::snprintf(name, sizeof name, "jacobian%03d", jacobian_count++);
  FILE* f = open_dump(name);
  const long n = ic.NDIM, N = ic.NTST, nf = ic.NFREE;
  const long cr = ic.NCOL * n, cc = (ic.NCOL + 1) * n, br = ic.NBC + ic.NINT + 1L;
  // The dump is the dense matrix of the whole system, with one column per interval unknown, NDIM
  // columns for u(1) and one per free parameter. AA block j starts at column j*cr and spans cc
  // columns, so it overlaps the first n columns of block j + 1.
  const long columns = N * cr + n + nf;
  for (long j = 0; j < N; ++j)
    for (long r = 0; r < cr; ++r) {
      for (long c = 0; c < columns; ++c) {
        // Columns outside the interval's block and outside the parameter columns print zero. BB
        // rows are laid out like AA rows, with nf values each.
        double value = 0.0;
        if (c >= j * cr && c < j * cr + cc)
          value = AA[(j * cr + r) * cc + c - j * cr];
        else if (c >= N * cr + n)
          value = BB[(j * cr + r) * nf + c - N * cr - n];
        std::fprintf(f, "%18.10e ", value);
      }
      std::fputc('\n', f);
    }
  for (long b = 0; b < br; ++b) {
    for (long c = 0; c < N * cr + n; ++c) {
      const long j = std::min(c / cr, N - 1);  // interval whose left part holds column c
      const long within = c - j * cr;
      // A column shared by two intervals sums the left part of interval j and the right part of
      // interval j - 1. With cr = 4 and n = 2, column 4 adds CC of interval 1 at 0 and CC of
      // interval 0 at 4. Columns from N*cr on fall in the last interval with within at least cr.
      double value = CC[(j * br + b) * cc + within];
      if (j > 0 && within < n)
        value = CC[((j - 1) * br + b) * cc + cr + within] + value;
      std::fprintf(f, "%18.10e ", value);
    }
    // DD is read row-major, with nf values per border row.
    for (long q = 0; q < nf; ++q) std::fprintf(f, "%18.10e ", DD[b * nf + q]);
    std::fputc('\n', f);
  }
  close_dump(f, name);
  return 0;
}
