// The linearised collocation system of a boundary-value Newton step and its first
// elimination stage.
//
// Sizes: n = NDIM, m = NCOL, COLL_ROWS = m n collocation equations per interval,
// COLL_COLS = (m+1) n unknowns that an interval touches (its m stored points, then its right
// mesh point), BORDER_ROWS = NBC + NINT + 1 (boundary conditions, integral conditions, the
// pseudo-arclength equation). Blocks are stored row by row: AA block j element (r, c) at
// (j COLL_ROWS + r) COLL_COLS + c; BB block j row r at (j COLL_ROWS + r) NFREE; CC block j
// row r at (j BORDER_ROWS + r) COLL_COLS; DD row r at r NFREE; FA interval j at j COLL_ROWS.
// AA, BB, CC and DD are minus the derivatives of FA and FC, which are minus the residuals.
#ifndef CONTINUATION_COLLOCATION_COLLOCATION_SYSTEM_H
#define CONTINUATION_COLLOCATION_COLLOCATION_SYSTEM_H

#include "continuation/constants.h"

// What the set-up workers need; the handled intervals are [first, end) and their solution
// rows start at row_offset.
struct setubv_record {
  int NDIM;
  int IPS;
  int NCOL;
  int NBC;
  int NINT;
  int NFREE;
  int BORDER_ROWS;
  int COLL_ROWS;
  int COLL_COLS;
  int intervals;
  rhs_entry rhs;
  ic_entry icnd;
  int mesh_rows;
  int_constants* ic;
  real_constants* rc;
  double* PAR;
  int* par_index;
  double* AA;
  double* BB;
  double* CC;
  double* DD;
  double* FA;
  double* FC;
  double* u_sol;
  double* u_sol_old;
  double* u_sol_dir;
  double* u_sol_rhs_old;
  double* mesh_steps;
  int first;
  int end;
  int row_offset;
  double* derivative_weights;
  double* value_weights;
  double* newton_cotes;
  double* u_weight;
  double* par_weight;
  double* par_sol_dir;
  bc_entry bcnd;
};

// The record of the border worker: the set-up record and what the border rows need more.
struct setubv_border_record {
  setubv_record base;
  double* u_sol_diff;
  double* par_sol;
  double* par_sol_old;
  double ds;
};

// Forms AA, BB, CC, DD, FA and FC at u_sol, par_sol: the collocation equations of every
// interval at its Gauss points, the boundary and integral conditions and the
// pseudo-arclength equation with step ds. Also sets the free parameters in PAR, u_sol_diff
// := u_sol - u_sol_old and, for IPS 14 and 16, PREV_PAR := par_sol_old[0]. C0 and C1 are not
// used. Returns 0, or the first non-zero status of a table entry (the set-up stops there).
int setubv(int ndim, int ips, int intervals, int ncol, int nbc, int nint, int nfree,
           int border_rows, int coll_rows, int coll_cols, rhs_entry rhs, bc_entry bcnd,
           ic_entry icnd, int mesh_rows, int_constants* ic, real_constants* rc, double* PAR,
           int* par_index, double ds, double* AA, double* BB, double* CC, double* DD, double* FA,
           double* FC, double* par_sol, double* par_sol_old, double* par_sol_dir, double* u_sol,
           double* u_sol_old, double* u_sol_dir, double* u_sol_rhs_old, double* u_sol_diff,
           double* mesh_steps, double* par_weight, double* u_weight, double* C0, double* C1);

// AA, BB and the derivative rows of CC over the record's intervals; the blocks must be zero
// on entry. Returns 0 or the first non-zero status of a table entry.
int setubv_blocks(setubv_record* record);
int run_setubv_blocks(setubv_record record);

// FA over the record's intervals (the fields of the record, in order). Returns 0 or the
// first non-zero status of the right-hand-side entry.
int setubv_residuals(int ndim, int ips, int ncol, int nbc, int nint, int nfree, int border_rows,
                     int coll_rows, int coll_cols, int intervals, rhs_entry rhs, ic_entry icnd,
                     int mesh_rows, int_constants* ic, real_constants* rc, double* PAR,
                     int* par_index, double* AA, double* BB, double* CC, double* DD, double* FA,
                     double* FC, double* u_sol, double* u_sol_old, double* u_sol_dir,
                     double* u_sol_rhs_old, double* mesh_steps, int first, int end, int row_offset,
                     double* derivative_weights, double* value_weights);

// FC, DD and u_sol_diff; FC and DD must be zero on entry. Returns 0 or the first non-zero
// status of a table entry.
int setubv_border(setubv_border_record record);

// The record from its 38 fields, and the record of all intervals of a set-up.
setubv_record make_setubv_record(int ndim, int ips, int ncol, int nbc, int nint, int nfree,
                                 int border_rows, int coll_rows, int coll_cols, int intervals,
                                 rhs_entry rhs, ic_entry icnd, int mesh_rows, int_constants* ic,
                                 real_constants* rc, double* PAR, int* par_index, double* AA,
                                 double* BB, double* CC, double* DD, double* FA, double* FC,
                                 double* u_sol, double* u_sol_old, double* u_sol_dir,
                                 double* u_sol_rhs_old, double* mesh_steps, int first, int end,
                                 int row_offset, double* derivative_weights, double* value_weights,
                                 double* newton_cotes, double* u_weight, double* par_weight,
                                 double* par_sol_dir, bc_entry bcnd);
int make_setubv_record_whole_mesh(int ndim, int ips, int intervals, int ncol, int nbc, int nint,
                                  int nfree, int border_rows, int coll_rows, int coll_cols,
                                  rhs_entry rhs, ic_entry icnd, int mesh_rows, int_constants* ic,
                                  real_constants* rc, double* PAR, int* par_index, double* AA,
                                  double* BB, double* CC, double* DD, double* FA, double* FC,
                                  double* u_sol, double* u_sol_old, double* u_sol_dir,
                                  double* u_sol_rhs_old, double* mesh_steps,
                                  double* derivative_weights, double* value_weights,
                                  double* newton_cotes, double* u_weight, double* par_weight,
                                  double* par_sol_dir, bc_entry bcnd, setubv_record* record);

// Condensation of parameters: eliminates the unknowns at the interior points of every
// interval from its collocation rows and the non-boundary border rows by Gaussian
// elimination with complete pivoting inside the interval block (about COLL_ROWS COLL_COLS
// (COLL_ROWS - n) operations per interval). The multipliers stay in AA and CC and the pivot
// orders (1-based) in cond_row_order (COLL_ROWS per interval) and cond_col_order (COLL_COLS
// per interval); the last n rows of each row order are the condensed rows, in the mesh-point
// unknowns and the free parameters only. Zero pivots are not tested. Returns 0.
int conpar(int* n, int* intervals, int* coll_rows, int* coll_cols, double* AA, int* nfree,
           double* BB, int* nbc, int* border_rows, double* CC, double* DD, int* cond_row_order,
           int* cond_col_order);

// The condensation of the intervals [first, end).
struct conpar_record {
  int* n;
  int* coll_rows;
  int* coll_cols;
  double* AA;
  int* nfree;
  double* BB;
  int* nbc;
  int* border_rows;
  double* CC;
  double* DD;
  int* cond_row_order;
  int* cond_col_order;
  int first;
  int end;
};
int conpar_all_intervals(int* n, int* intervals, int* coll_rows, int* coll_cols, double* AA,
                         int* nfree, double* BB, int* nbc, int* border_rows, double* CC, double* DD,
                         int* cond_row_order, int* cond_col_order);
int conpar_intervals(conpar_record* record);

// Applies the stored condensation to the right-hand sides FA and FC. Returns 0.
int conpar_rhs(int* n, int* intervals, int* coll_rows, int* coll_cols, double* AA, int* nbc,
               int* border_rows, double* CC, double* FA, double* FC, int* cond_row_order,
               int* cond_col_order);

#endif
