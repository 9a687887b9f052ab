// Algebraic continuation: pseudo-arclength continuation of a branch of solutions of
// f(u, p) = 0 with a secant predictor, a Newton corrector on the system extended by a distance
// equation, step-size control, special-point tests and branch switching.
#ifndef CONTINUATION_AE_CONTINUATION_H
#define CONTINUATION_AE_CONTINUATION_H

#include "continuation/constants.h"

// run_ae_continuation (continuation/drivers.h), ae_user_start and ae_parameter_output
// (continuation/problem_entries.h) are declared with the other entries.

// The driver: follows the branch from the start entry's point (or a restart), writes every
// point to fort.7 and fort.9 and labelled points to fort.8 and standard output, and then
// switches to stored branch points. A non-zero status of an entry or user function ends the
// process with a message on standard error and exit code 1. Returns 0.
int ae_continuation(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                    rhs_entry rhs, ae_start_entry start, ae_output_entry output,
                    double* par_weight, double* u_weight, int* uzr_par, double* uzr_value);

// Secant predictor: directions from the last two points (divided by DS_LAST), then one step
// of length *step from the current point. For IPS -2 PREV_PAR := the previous parameter.
void ae_predictor(int_constants* ic, real_constants* rc, double* step, double* par_cur,
                  double* par_old, double* par_dir, double* u, double* u_old, double* u_dir);

// Newton corrector for the predicted point (u, *par_cur) on f = 0 plus the distance equation
// (the weighted squared distance from (u_old, *par_old) divided by *step equals *step). An
// attempt fails when it does not converge in ITNW iterations, diverges, meets a non-finite
// correction or reaches an iterate where the problem is not defined (USER_POINT_FAILED); a
// failed attempt shrinks *step and retries from the previous point (never with DS_ADAPT 0,
// never below DSMIN). When every attempt fails the previous point is restored, the reason goes
// to fort.9 and STOP := 1. lda is the leading dimension of aa (NDIM + 1).
void ae_step(int_constants* ic, real_constants* rc, double* PAR, int* par_index, rhs_entry rhs,
             double* step, int* lda, double* aa, double* rhs_ext, double* par_cur,
             double* par_old, double* par_dir, double* u, double* du, double* u_old,
             double* u_dir, double* f, double* dfdu, double* dfdp, double* par_weight,
             double* u_weight);

// Direction of the branch at the start point (the null vector of [dfdu | dfdp], scaled to
// weighted length 1 with a non-negative parameter component) and the first corrected step.
void ae_starting_direction(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                           rhs_entry rhs, double* step, int* lda, double* aa, double* rhs_ext,
                           double* par_cur, double* par_old, double* par_dir, double* u,
                           double* du, double* u_old, double* u_dir, double* f, double* dfdu,
                           double* dfdp, double* par_weight, double* u_weight);

// Step-size control by the iterations IT of the last step (ITNW the limit): IT <= 1 doubles,
// IT 2 multiplies by 1.5, IT up to lo by 1.1, IT below hi keeps, else halves (lo, hi =
// ITNW/2, ITNW when ITNW > 3, else 2, 3); the result is capped at DSMAX. Writes the
// "Iterations" and "Stepsize" lines on fort.9.
void adapt_step_size(int_constants* ic, real_constants* rc, double* step);

// The step-size control after a failed step (IT := ITNW): the table of adapt_step_size, but a
// step that the table would keep or grow (ITNW below 3) is halved instead, so that retries
// always shrink the step. Writes the same fort.9 lines.
void shrink_step_size(int_constants* ic, real_constants* rc, double* step);

// Numbers, types, labels and writes one point: fort.7, fort.9, and for labelled points
// standard output and fort.8. Ends the branch (STOP := 1, type EP) at a bound or at NMX.
void ae_output_point(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                     double* par_cur, double* u);

// v := v / ||v||_2.
void normalize_vector(int* n, double* v);

// Helpers shared by the algebraic routines.

// Point number of the step being computed, as the diagnostics show it: (PT + 1) mod 10000.
long next_point(const int_constants* ic);

// A non-zero status of an entry or a user function leaves values unset and the run cannot go
// on: "Error:  <what> returned status ..." on standard error (after the user functions' reason
// for USER_POINT_FAILED) and exit code 1.
void require_ok(int status, const int_constants* ic, const char* what);

// The status of an evaluation at a Newton iterate: true for USER_POINT_FAILED (the problem is
// not defined there: a failed attempt, whose step the caller cuts), false for 0; any other
// status ends the run as require_ok does.
bool iterate_failed(int status, const int_constants* ic, const char* what);

// Whether the n values of v are all finite.
bool all_finite(int n, const double* v);

// One Newton correction of a bordered system of NDIM + 1 equations: the matrix aa (leading
// dimension *lda, listed on fort.9 for IID 5 and above) is solved for rhs_ext by ge into du
// (DET := its determinant), u += du[0..NDIM-1] and *par_cur += du[NDIM]; *dumx and *umx receive
// the largest absolute correction and component. Returns false when the correction or the
// updated point is not finite (a failed attempt).
bool ae_newton_update(int_constants* ic, real_constants* rc, int* lda, double* aa,
                      double* rhs_ext, double* du, double* u, double* par_cur, double* dumx,
                      double* umx);

// Fills rows 0..n-1 of the bordered matrix aa (leading dimension lda): [dfdu | dfdp(., p0)].
void fill_bordered_rows(int n, int lda, double* aa, const double* dfdu, const double* dfdp,
                        int p0);

// ---------------------------------------------------------------------------------------------
// Special-point tests and branch switching, called by the driver.

// A test function of a special point; *change := 1 when a zero of it may be located.
using ae_test_function = double(int_constants*, real_constants*, double* PAR, int* par_index,
                                 int* change, rhs_entry rhs, int* lda, double* aa,
                                 double* par_cur, double* par_old, double* par_dir, double* u,
                                 double* u_old, double* u_dir, double* rhs_ext, double* dfdu,
                                 double* dfdp, int* uzr_par, double* uzr_value);

ae_test_function ae_user_zero_function, ae_fold_function, ae_bp_function, ae_hopf_function;

// Evaluates the test at the current point and, when it changed sign since *last_value,
// locates its zero by corrected steps (TY := -1 when located). Returns 0.
int ae_locate_special_point(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                            ae_test_function* test, rhs_entry rhs, int* lda, double* aa,
                            double* rhs_ext, double* par_cur, double* par_old, double* par_dir,
                            double* u, double* du, double* u_old, double* u_dir, double* f,
                            double* dfdu, double* dfdp, double* last_value, double* par_weight,
                            double* u_weight, int* uzr_par, double* uzr_value);

// Stores the current point with the direction of the crossing branch in slot
// N_BRANCH_PTS - 1 of the store (slots 20).
int ae_store_branch_point(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                          int* lda, double* aa, int slots, double* bp_u_dir, double* bp_u,
                          double* bp_par, double* bp_par_dir, double* par_cur, double* par_old,
                          double* par_dir, double* u, double* du, double* u_dir, double* dfdu,
                          double* dfdp, double* par_weight, double* u_weight);

// Restores the first stored branch point and its direction, sets *step to DS or -DS and
// updates SWITCH_SIDE and the store.
int ae_take_branch_point(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                         double* step, int slots, double* bp_u_dir, double* bp_u,
                         double* bp_par, double* bp_par_dir, double* par_cur, double* par_old,
                         double* par_dir, double* u, double* u_dir);

// The first point on the crossing branch; STOP := 1 when it fails.
int ae_switch_branch(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                     rhs_entry rhs, int* lda, double* aa, double* rhs_ext, double* par_cur,
                     double* par_old, double* par_dir, double* u, double* du, double* u_old,
                     double* u_dir, double* f, double* dfdu, double* dfdp, double* step,
                     double* par_weight, double* u_weight);

#endif
