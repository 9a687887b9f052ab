// Block-bordered solution of the collocation system: condensation of every interval,
// reduction of the chain of mesh-point blocks from left to right, a dense system in the
// corrections at both ends of the mesh and the free parameters, and back substitution.
//
// Reduction arrays, per interval j (n by n column-major unless stated): cond_left (rows by
// v_j), cond_right (rows by v_(j+1)), fill_first (by v_0), fill_next (by v_(j+2)), cond_par
// (n by NFREE, column-major), cond_rhs (n values); border_at_mesh per mesh point
// 0..N (BORDER_ROWS by n, row-major); reduce_pivot_row, reduce_left_order and
// reduce_right_order (n ints per interval, 1-based).
#ifndef CONTINUATION_COLLOCATION_BORDERED_SOLVE_H
#define CONTINUATION_COLLOCATION_BORDERED_SOLVE_H

// Solves the system that setubv formed. set_up 1 factorises AA, BB, CC, DD in place first;
// otherwise the factorisation of the last set-up serves the new right-hand sides.
// right_hand_side_mode 0 solves with FA, FC; a negative mode solves for the unit right-hand
// side in the pseudo-arclength row; a positive k gives a null vector of a reduced system
// whose null space has dimension k. On return FA holds the corrections of the stored values
// of every interval, FC those of u(1) (n values) and of the free parameters, C0 and C1 the
// circuit pencil and *det the determinant of the reduced system (not written for a positive
// mode). The n by n work matrix and n-int order serve only several nodes. Returns 0.
int bordered_solve(double* AA, double* BB, double* CC, double* DD, double* FA, double* FC,
                   double* C0, double* C1, int* set_up, int* iid, int* right_hand_side_mode,
                   double* det, int* n, int* intervals, int* nbc, int* coll_rows, int* coll_cols,
                   int* nfree, int* border_rows, int* node, int* n_nodes, int* several_nodes,
                   double* cond_left, double* cond_right, double* cond_par, double* border_at_mesh,
                   double* cond_rhs, double* work_matrix, double* fill_first, double* fill_next,
                   int* work_order, int* reduce_pivot_row, int* reduce_left_order,
                   int* reduce_right_order, int* cond_row_order, int* cond_col_order);

// The stages, in the order bordered_solve calls them.
int print_full_system(int* n, int* intervals, int* coll_rows, int* coll_cols, int* nfree,
                      int* border_rows, double* AA, double* BB, double* CC, double* DD, double* FA,
                      double* FC);
int clear_rhs(double* FA, double* FC, int* intervals, int* coll_rows, int* border_rows);
int copy_condensed_system(int* node, int* n_nodes, int* intervals, int* n, int* coll_rows,
                          int* coll_cols, double* AA, int* nfree, double* BB, int* border_rows,
                          double* CC, double* cond_left, double* cond_right, double* cond_par,
                          double* border_at_mesh, int* cond_row_order);
int copy_condensed_rhs(int* intervals, int* n, int* coll_rows, double* cond_rhs, double* FA,
                       int* cond_row_order);
int reduce_mesh_points(int* node, int* n_nodes, int* several_nodes, double* cond_left,
                       double* cond_right, double* cond_par, double* border_at_mesh, double* DD,
                       int* intervals, int* n, int* nfree, int* border_rows, double* fill_first,
                       double* fill_next, double* work_matrix, int* reduce_left_order,
                       int* reduce_right_order, int* work_order, int* reduce_pivot_row, int* nbc);
int reduce_rhs(int* node, int* n_nodes, int* several_nodes, double* cond_left, double* cond_right,
               double* border_at_mesh, double* cond_rhs, double* FC, int* intervals, int* n,
               int* nfree, int* border_rows, double* work_matrix, int* reduce_left_order,
               int* reduce_right_order, int* work_order, int* reduce_pivot_row, int* nbc);
int solve_reduced_system(int* node, int* n_nodes, int* several_nodes, double* E,
                         double* border_at_mesh, double* DD, double* FC, int* set_up,
                         int* intervals, int* border_rows, int* n, int* nfree, int* iid,
                         int* right_hand_side_mode, double* x, double* C0, double* C1, double* det,
                         double* fill_first, double* cond_right, double* cond_rhs,
                         double* cond_par);
int back_substitute_mesh_points(int* node, int* n_nodes, int* several_nodes, double* fill_first,
                                double* fill_next, double* cond_right, double* cond_par,
                                double* cond_rhs, double* FC, double* x, double* left,
                                double* right, double* work, int* intervals, int* n, int* nfree,
                                int* reduce_right_order);
int solve_interior_points(int* node, int* several_nodes, double* AA, double* BB, double* FA,
                          double* left, double* right, double* FC, int* intervals, int* n,
                          int* coll_rows, int* coll_cols, int* nfree, int* cond_row_order,
                          int* cond_col_order);

// Sums a vector over the nodes; with one node there is nothing to do.
int combine_node_sums(int* node, int* n_nodes, double* values, int* length);

#endif
