// Placeholders for the routines of the continuation program that are not built yet: each
// ends the run with a message naming itself and exit code 1. A routine that lands in its
// own file is removed from this list.
#include <cstdio>
#include <cstdlib>

#include "continuation/problem_entries.h"

namespace {

// Never returns, so every placeholder below can be declared to return int and still end without a
// return statement.
[[noreturn]] void not_built_yet(const char* routine) {
  // Standard output goes out first, so whatever the run printed before stands ahead of the error
  // when both streams lead to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "Error:  %s is not built yet; this problem type cannot run\n", routine);
  // std::exit runs the exit handlers and flushes the streams, unlike a quick exit; the exit code
  // is always 1.
  std::exit(1);
}

}  // namespace

// The parameters are left unnamed because no argument is read, and #name turns the function's name
// into the text of the message. The list has to match the declaration the callers use, since a
// different list would define an overload instead of the called function.
#define PLACEHOLDER_RHS(name)                                                               \
  int name(int_constants*, real_constants*, int, double*, double*, int*, double*, int,      \
           double*, double*, double*) {                                                     \
    not_built_yet(#name);                                                                   \
  }
// Boundary-condition form, with eleven parameters.
#define PLACEHOLDER_BC(name)                                                                \
  int name(int_constants*, real_constants*, int, double*, int*, int, double*, double*,      \
           double*, int, double*) {                                                         \
    not_built_yet(#name);                                                                   \
  }
// Integral-condition form, with thirteen parameters: two more than the boundary conditions.
#define PLACEHOLDER_IC(name)                                                                \
  int name(int_constants*, real_constants*, int, double*, int*, int, double*, double*,      \
           double*, double*, double*, int, double*) {                                       \
    not_built_yet(#name);                                                                   \
  }
// Start form, with seventeen parameters.
#define PLACEHOLDER_BVP_START(name)                                                         \
  int name(int_constants*, real_constants*, double*, int*, int*, int*, double*, double*,    \
           int*, double*, double*, double*, double*, double*, int*, double*, double*) {     \
    not_built_yet(#name);                                                                   \
  }


// One definition per line; a problem type that reaches any of these entries stops at the first
// call.
PLACEHOLDER_RHS(po_opt_rhs)
PLACEHOLDER_RHS(po_fold_rhs)
PLACEHOLDER_RHS(po_pd_rhs)
PLACEHOLDER_RHS(po_torus_rhs)
PLACEHOLDER_RHS(bvp_fold_rhs)
PLACEHOLDER_BC(po_opt_bc)
PLACEHOLDER_BC(po_fold_bc)
PLACEHOLDER_BC(po_pd_bc)
PLACEHOLDER_BC(po_torus_bc)
PLACEHOLDER_BC(bvp_fold_bc)
PLACEHOLDER_IC(po_opt_ic)
PLACEHOLDER_IC(po_fold_ic)
PLACEHOLDER_IC(po_pd_ic)
PLACEHOLDER_IC(po_torus_ic)
PLACEHOLDER_IC(bvp_fold_ic)
PLACEHOLDER_BVP_START(po_opt_start)
PLACEHOLDER_BVP_START(po_fold_start)
PLACEHOLDER_BVP_START(po_pd_start)
PLACEHOLDER_BVP_START(po_torus_start)
PLACEHOLDER_BVP_START(bvp_fold_start)
PLACEHOLDER_BVP_START(periodic_hopf_start)
PLACEHOLDER_BVP_START(periodic_wave_hopf_start)

PLACEHOLDER_RHS(homoclinic_rhs)
PLACEHOLDER_BC(homoclinic_bc)
PLACEHOLDER_IC(homoclinic_ic)
PLACEHOLDER_BVP_START(homoclinic_start)
int homoclinic_output(int_constants*, real_constants*, int*, double*, int*, double*, int*,
                      double*, double*, double*) {
  not_built_yet("homoclinic_output");
}
// The remaining placeholders each have a signature of their own, so they are written out instead
// of built from a macro.
int read_fort12(int_constants*, int*, double*) { not_built_yet("read_fort12"); }
int homoclinic_restart_adjust(int*, int*, int*, int*, int*, double*, double*, double*,
                              double*) {
  not_built_yet("homoclinic_restart_adjust");
}
int double_period_solution(int_constants*, double*, int*, int*, int*, double*, double*,
                           double*) {
  not_built_yet("double_period_solution");
}
