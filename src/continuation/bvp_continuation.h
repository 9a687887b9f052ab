// Boundary-value continuation: pseudo-arclength continuation of a branch of solutions of a
// boundary-value problem (periodic orbits among them) in the collocation representation, with
// a secant predictor, Newton corrections on the collocation system, special-point tests,
// mesh adaptation and step-size control.
//
// Collocation arrays have mesh_rows = NTST + 1 rows and NDIM*NCOL columns, column-major
// (continuation/collocation/collocation_data.h); the free parameters are par_sol[0..NFREE-1],
// the values of PAR[par_index[0..NFREE-1]].
#ifndef CONTINUATION_BVP_CONTINUATION_H
#define CONTINUATION_BVP_CONTINUATION_H

#include <complex>

#include "continuation/constants.h"

// run_bvp_continuation (continuation/drivers.h), bvp_user_start and bvp_parameter_output
// (continuation/problem_entries.h) are declared with the other entries.

// The run: checks the sizes, builds the start solution, finds a direction when it has none,
// then predicts, corrects, tests, writes and adapts until a stop condition holds. Sizes that
// cannot make a square collocation system, and a non-zero status of any entry, end the
// process with a message and exit code 1. Returns 0.
int bvp_continuation(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                     rhs_entry rhs, bc_entry bc, ic_entry icnd, bvp_start_entry start,
                     bvp_output_entry output, double* par_weight, double* u_weight, int* uzr_par,
                     double* uzr_value);

// Bytes that the arrays of a boundary-value run take at most at once: the run's solution
// arrays, the start data (sized for the run and for a restart block of start_ntst intervals of
// start_ncol points, which are the run's own without restart), the collocation system kept
// between solves and the work arrays of a solve and of a mesh adaptation. NTST, NCOL, NDIM,
// NBC, NINT and NUZR of ic size them. A double: absurd sizes exceed every integer type.
double bvp_run_array_bytes(const int_constants* ic, long start_ntst, long start_ncol);

// The memory that a boundary-value run takes at most: bvp_run_array_bytes and the room that
// the allocator takes beside the arrays (the heap grown beyond a request, whole pages for the
// large arrays) and the buffers of the output files.
double bvp_run_bytes(const int_constants* ic, long start_ntst, long start_ncol);

// Before anything of the run is allocated: when bvp_run_bytes exceeds the machine's physical
// memory, or, where an address-space limit is set (ulimit -v), what that limit leaves beside the
// address space that the process holds already (its program, libraries and heap) when that is
// less, a message with the figures and the constants that size the run on standard error and
// exit code 1.
void check_bvp_run_memory(const int_constants* ic, long start_ntst, long start_ncol);

// Start solution on the run's mesh: the start entry fills work arrays sized for the run and
// the restart data, which are moved onto the run's NTST and NCOL when they differ; then
// u_sol_old := u_sol and, unless the start entry supplied it, the right-hand side at the
// stored points. *mesh_rows is NTST + 1.
int bvp_start_data(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                   rhs_entry rhs, bvp_start_entry start, double* step, double* par_sol,
                   double* par_sol_old, double* par_sol_dir, int* mesh_rows, double* u_sol,
                   double* u_sol_old, double* u_sol_dir, double* u_sol_rhs_old,
                   double* u_sol_diff, double* mesh, double* mesh_steps,
                   std::complex<double>* multipliers, int* no_direction, double* par_weight,
                   double* u_weight);

// Direction of the branch at the current point: the null vector of the collocation system,
// scaled to unit weighted norm with a non-negative first parameter component. keep 0 clears
// the old direction first (keep 1 lets it enter the system).
int bvp_starting_direction(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                           rhs_entry rhs, bc_entry bc, ic_entry icnd, double* par_sol,
                           double* par_sol_old, double* par_sol_dir, int mesh_rows,
                           double* u_sol, double* u_sol_diff, double* u_sol_old,
                           double* u_sol_dir, double* u_sol_rhs_old, double* u_sol_corr,
                           double* end_corr, double* mesh_steps, int keep, double* C0,
                           double* C1, double* par_weight, double* u_weight);

// Newton corrections of the predicted point. An attempt fails when it does not converge in ITNW
// iterations, diverges, meets a non-finite correction or reaches an iterate where the problem
// is not defined (USER_POINT_FAILED). A failed attempt shrinks *step and retries from
// the previous point; with DS_ADAPT 0, or below DSMIN, the previous point is restored, a note
// goes to fort.9 and STOP := 1.
int bvp_step(int_constants* ic, real_constants* rc, double* PAR, int* par_index, rhs_entry rhs,
             bc_entry bc, ic_entry icnd, bvp_output_entry output, double* step, double* par_sol,
             double* par_sol_old, double* par_sol_dir, int* mesh_rows, double* u_sol,
             double* u_sol_diff, double* u_sol_old, double* u_sol_dir, double* u_sol_rhs_old,
             double* u_sol_corr, double* end_corr, double* mesh, double* mesh_steps, double* C0,
             double* C1, double* par_weight, double* u_weight);

// old := current, current += *step * direction (parameters and rows 0..NTST).
int bvp_predictor(int_constants* ic, real_constants* rc, rhs_entry rhs, double* step,
                  double* par_sol, double* par_sol_old, double* par_sol_dir, int* mesh_rows,
                  double* u_sol, double* u_sol_old, double* u_sol_dir);

// Direction from the last two points (divided by DS_LAST, then normalised), the prediction of
// bvp_predictor and the right-hand side at the stored points of the new old point.
int bvp_secant_predictor(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                         rhs_entry rhs, double* step, double* par_sol, double* par_sol_old,
                         double* par_sol_dir, int* mesh_rows, double* u_sol, double* u_sol_old,
                         double* u_sol_dir, double* u_sol_rhs_old, double* mesh_steps,
                         double* par_weight, double* u_weight);

// Scales (direction, par_dir) to unit norm: the weighted integral norm of the NDIM components
// together with the weighted free parameters.
int normalize_bvp_vector(int_constants* ic, int* par_index, int* mesh_rows, double* direction,
                         double* par_dir, double* mesh_steps, double* par_weight,
                         double* u_weight);

// Counts the point, types it (regular point, end point at a bound or NMX), labels it and
// writes it to fort.7, fort.9, standard output and (labelled) fort.8.
int bvp_output_point(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                     double* par_sol_dir, int* mesh_rows, double* u_sol, double* u_sol_dir,
                     double* mesh, double* mesh_steps, double* par_weight, double* u_weight);

// The dimension of the user's own functions: half of NDIM for the problem types that double
// the system (IPS 12, 14, 16, 17), NDIM_BASE otherwise.
int bvp_user_dimension(const int_constants* ic);

// ---------------------------------------------------------------------------------------------
// Special points of boundary-value branches.

// A test function; *change := 1 when a sign change of its value counts.
using bvp_test_function =
    double(int_constants*, real_constants*, double* PAR, int* par_index, int* change,
           rhs_entry rhs, bc_entry bc, ic_entry icnd, double* C0, double* C1,
           std::complex<double>* multipliers, double* par_sol, double* par_sol_old,
           double* par_sol_dir, int* mesh_rows, double* u_sol, double* u_sol_old,
           double* u_sol_dir, double* u_sol_rhs_old, double* u_sol_corr, double* end_corr,
           double* u_sol_diff, double* mesh, double* mesh_steps, double* par_weight,
           double* u_weight, int* uzr_par, double* uzr_value);

// User zero UZR_INDEX: PAR[|uzr_par[i]|] - uzr_value[i].
// Fold: the first parameter component of the tangent (which it stores as the direction).
// Branch point: the ratio of the previous determinant of the reduced system to det C1.
// Multipliers: the Floquet multipliers (sorted, printed), the number of stable ones
// (N_STABLE) and the secondary-bifurcation test |mu_1| - 1, counted when the number of stable
// multipliers changed; the state of ISP (2, -2 while the trivial multiplier is inaccurate).
bvp_test_function bvp_user_zero_function, bvp_fold_function, bvp_bp_function,
    bvp_multiplier_function;

// Evaluates the test and, when its sign changed since *last_value and the change counts,
// drives it to zero by secant and quadratic steps along the branch (TY := -1 when located;
// "Possible special point" after ITMX iterations). Returns 0.
int bvp_locate_special_point(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                             bvp_test_function* test, rhs_entry rhs, bc_entry bc, ic_entry icnd,
                             bvp_output_entry output, double* last_value, double* par_sol,
                             double* par_sol_old, double* par_sol_dir, int* mesh_rows,
                             double* u_sol, double* u_sol_diff, double* u_sol_old,
                             double* u_sol_dir, double* u_sol_rhs_old, double* u_sol_corr,
                             double* end_corr, double* mesh, double* mesh_steps, double* C0,
                             double* C1, std::complex<double>* multipliers, double* par_weight,
                             double* u_weight, int* uzr_par, double* uzr_value);

// Sorts the multipliers: the one closest to 1 first, then by increasing distance of the
// modulus from 1 (ties to the later position).
void sort_multipliers(int n, std::complex<double>* multipliers);

// Type of a located secondary bifurcation from the multipliers: torus (PAR[11] := the angle of
// the critical pair), period doubling, or 0. Returns 0.
int secondary_bifurcation_type(int_constants* ic, real_constants* rc, double* PAR,
                               int* par_index, std::complex<double>* multipliers);

// PAR[18] := 2 pi; rotation_counts[i] := the whole turns of component i over the orbit for
// i < min(NBC, NDIM), 0 for the others; rotation_active when any is non-zero. Returns 0.
int count_rotations(int_constants* ic, int ntst, int* mesh_rows, double* u_sol, double* PAR);

#endif
