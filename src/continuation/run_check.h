// What the user functions are told of a run before its work arrays are allocated, so that a
// problem that cannot serve the run refuses it before any work (or any output) is done.
#ifndef CONTINUATION_RUN_CHECK_H
#define CONTINUATION_RUN_CHECK_H

#include "continuation/constants.h"

// One constant set as the user functions see it.
struct run_requirements {
  int ips;                     // problem type
  int irs;                     // restart label, 0 for a start from the user's start point
  int user_ndim;               // the dimension the user functions will be called with
  int needs_time_derivatives;  // 1 when the run needs the system as u' = f(u)
  int steady_states_only;      // 1 when the run needs only f(u) = 0 and its stability
};

// Set by a provider of the user functions that can refuse a run; null otherwise (the analytic
// problems). Called once per constant set after the problem functions are chosen; returns 0,
// or 1 after printing the reason, which ends the process.
extern int (*user_run_check)(const run_requirements* run);

// The dimension with which the chosen problem functions call the user functions: half of
// NDIM for travelling waves, NDIM otherwise.
int user_dimension_of_run(const int_constants& ic, const problem_functions& table);

// Whether the chosen problem functions integrate, or take periodic or homoclinic orbits of,
// u' = f(u): time integration, periodic and homoclinic orbits and their special points, the
// parabolic problems and Hopf points followed in two parameters. Steady states, their folds
// and branch points need only f(u) = 0.
bool needs_time_derivatives(const problem_functions& table);

// Whether the run follows only steady states of IPS 0 or 1 or their folds: it needs the zeros
// of f, its Jacobian and the mass matrix that the stability test reads, so the user functions
// may give f in their own scaling (an implicit system B(u) u' = f(u) as it stands).
bool needs_steady_states_only(const int_constants& ic, const problem_functions& table);

#endif
