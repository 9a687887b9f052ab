// The solver entry of the collocation system of a boundary-value continuation: it keeps the
// system's arrays and their factorisation from one call to the next, so that later Newton
// iterations and the fold test can reuse the Jacobian of the last set-up.
#ifndef CONTINUATION_COLLOCATION_COLLOCATION_SOLVE_H
#define CONTINUATION_COLLOCATION_COLLOCATION_SOLVE_H

#include <vector>

#include "continuation/constants.h"

// Solves one linear system of the collocation problem at u_sol, par_sol (sizes from ic).
// *set_up 1 forms and factorises the Jacobian anew; another value forms only the right-hand
// sides and reuses the factorisation of the last set-up, which must have had the current
// NTST, NCOL, NDIM, NBC, NINT and NFREE (else the call sets up). right_hand_side_mode: 0 the
// Newton correction, negative the solution for a 1 in the pseudo-arclength row, positive k a
// null vector of a null space of dimension k. Results: u_sol_corr rows 0..NTST-1 (corrections
// of u_sol), end_corr (u(1), then the free parameters), the circuit pencil C0, C1 and DET
// (kept for a positive mode). Also sets the free parameters in PAR, u_sol_diff and, for IPS
// 14 and 16, PREV_PAR.
//
// Returns 0, or the first non-zero status of a table entry, in which case nothing is solved.
// NTST below 1 writes "NTST is less than the number of nodes" on standard output and ends the
// process (exit code 1); so does a system too large to allocate, with a message on standard
// error.
int collocation_solve(int* set_up, int_constants* ic, real_constants* rc, double* PAR,
                      int* par_index, rhs_entry rhs, bc_entry bcnd, ic_entry icnd, double* ds,
                      int* right_hand_side_mode, double* par_sol, double* par_sol_old,
                      double* par_sol_dir, int* mesh_rows, double* u_sol, double* u_sol_diff,
                      double* u_sol_old, double* u_sol_dir, double* u_sol_rhs_old,
                      double* mesh_steps, double* u_sol_corr, double* end_corr, double* C0,
                      double* C1, double* par_weight, double* u_weight);

// Bytes of the collocation system of a run with the sizes of ic (NTST, NCOL, NDIM, NBC, NINT):
// the arrays kept between solves, and the work arrays of one solve. Doubles, as the figures may
// exceed every integer type for absurd sizes.
double collocation_kept_bytes(const int_constants* ic);
double collocation_solve_bytes(const int_constants* ic);

// The right-hand sides FA (interval j at j COLL_ROWS) and FC that a set-up would form at the
// same point, without the Jacobian. Returns 0 or the first non-zero status of a table entry.
int collocation_residuals(int* n, int* ips, int* intervals, int* ntst, int* intervals_per_node,
                          int* ncol, int* nbc, int* nint, int* nfree, int* border_rows,
                          int* coll_rows, int* coll_cols, int* node, int* n_nodes,
                          int* several_nodes, rhs_entry rhs, bc_entry bcnd, ic_entry icnd,
                          int* mesh_rows, int_constants* ic, real_constants* rc, double* PAR,
                          int* par_index, double* ds, double* FA, double* FC, double* par_sol,
                          double* par_sol_old, double* par_sol_dir, double* u_sol,
                          double* u_sol_old, double* u_sol_dir, double* u_sol_rhs_old,
                          double* u_sol_diff, double* mesh_steps, double* par_weight,
                          double* u_weight, double* C0, double* C1);

// Intervals of each node: NTST / N_NODES each, one more for the first NTST mod N_NODES.
int split_intervals(int* ntst, int* n_nodes, int* intervals_per_node);

// Debug dumps: the collocation corrections and end values; the solution array and free
// parameters into "ups_rlcur%03d"; the full-dimension matrix of the last set-up (before its
// factorisation) into "jacobian%03d", NTST COLL_ROWS + BORDER_ROWS rows of NTST COLL_ROWS +
// NDIM + NFREE values. Each file is written anew; the counters of the numbered files start at
// 0 in a process.
int dump_collocation_solution(int_constants ic, double* values, double* end_values,
                              const char* name);
int dump_ups_rlcur(int_constants ic, double* u_sol, double* par);
int dump_jacobian(int_constants ic, double* AA, double* BB, double* CC, double* DD);

// destination[i + ld c] := source[i block_length + c] for i < blocks, c < block_length.
int copy_rows_to_mesh_layout(double* source, double* destination, int* blocks, int* block_length,
                             int* ld);

// The sum of the first *count entries.
int sum_counts(int* count, int* values);

// The arrays kept between solves, for tests and traces: sizes of the last set-up, the
// factorised blocks and the reduction arrays (layouts of collocation_system.h and
// bordered_solve.h).
struct collocation_arrays {
  int set_up_done = 0;
  int NTST = 0, NCOL = 0, NDIM = 0, NBC = 0, NINT = 0, NFREE = 0;
  std::vector<double> AA, BB, CC, DD, cond_left, cond_right, fill_first, fill_next, cond_par,
      border_at_mesh, cond_rhs, work_matrix;
  std::vector<int> cond_col_order, cond_row_order, reduce_pivot_row, reduce_left_order,
      reduce_right_order, work_order;
  int intervals_per_node[2] = {0, 0};
};
const collocation_arrays& kept_collocation_arrays();

#endif
