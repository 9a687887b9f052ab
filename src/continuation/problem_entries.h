// The entries of the problem types that select_problem_functions installs, and the
// routines of the problem types that the restart reader and the adjustment call.
#ifndef CONTINUATION_PROBLEM_ENTRIES_H
#define CONTINUATION_PROBLEM_ENTRIES_H

#include "continuation/constants.h"

// Plain problems and the problem types that reformulate the user's right-hand side.
rhs_function plain_rhs, map_rhs, euler_step_rhs, wave_rhs, periodic_rhs, periodic_wave_rhs,
    pde_step_rhs, pde_steady_rhs;
bc_function plain_bc, periodic_bc;
ic_function plain_ic, periodic_ic, no_integral_conditions;

// Start and parameter-output entries of the two continuation kinds.
ae_start_function ae_user_start, ae_restart_start;
ae_output_function ae_parameter_output;
bvp_start_function bvp_user_start, bvp_restart_start;
bvp_output_function bvp_parameter_output;

// Algebraic extended systems: optimisation, folds and Hopf points.
rhs_function opt_rhs, opt_kkt_rhs, fold_rhs, hopf_rhs, wave_hopf_rhs, map_hopf_rhs;
ae_start_function opt_start, opt_kkt_start, fold_start, hopf_start, wave_hopf_start,
    map_hopf_start;

// Boundary-value extended systems: optimisation of periodic orbits, folds, period doublings
// and torus bifurcations of periodic orbits, folds of boundary-value problems.
rhs_function po_opt_rhs, po_fold_rhs, po_pd_rhs, po_torus_rhs, bvp_fold_rhs;
bc_function po_opt_bc, po_fold_bc, po_pd_bc, po_torus_bc, bvp_fold_bc;
ic_function po_opt_ic, po_fold_ic, po_pd_ic, po_torus_ic, bvp_fold_ic;
bvp_start_function po_opt_start, po_fold_start, po_pd_start, po_torus_start, bvp_fold_start,
    periodic_hopf_start, periodic_wave_hopf_start;

// Ends the process (exit code 1) with a message naming the restart label when PAR[10], the
// period of a Hopf point, is 0 or not finite.
void require_hopf_period(const int_constants* ic, const double* PAR);

// Homoclinic orbits.
rhs_function homoclinic_rhs;
bc_function homoclinic_bc;
ic_function homoclinic_ic;
bvp_start_function homoclinic_start;
bvp_output_function homoclinic_output;

// Reads "fort.12" and sizes the homoclinic problem (NDIM, NBC, NINT, NDIM_BASE, par_index).
int read_fort12(int_constants* ic, int* par_index, double* PAR);

// Adjusts a restarted homoclinic solution (new components, cyclic shift of the mesh).
int homoclinic_restart_adjust(int* mesh_rows, int* ntst_read, int* ndim_stored, int* ndim,
                              int* ncol_read, double* u_sol, double* u_sol_dir, double* mesh,
                              double* PAR);

// Switches a restarted periodic orbit to the doubled branch at a period doubling: doubles
// the period and the mesh intervals (the arrays need room for 2 *ntst_read + 1 rows).
int double_period_solution(int_constants* ic, double* PAR, int* ntst_read, int* ncol_read,
                           int* mesh_rows, double* u_sol, double* u_sol_dir, double* mesh);

#endif
