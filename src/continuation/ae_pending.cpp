// Placeholders for the special-point tests and the branch switching of the algebraic driver,
// which are not built yet: each ends the run with a message naming itself and exit code 1.
// A routine that lands in its own file is removed from this list.
#include <cstdio>
#include <cstdlib>

#include "continuation/ae_continuation.h"

namespace {

// Every placeholder below calls this; because it is [[noreturn]], the functions that return double
// or int need no return statement after the call.
[[noreturn]] void not_built_yet(const char* routine) {
  // Standard output is flushed first so that the error line comes after anything the run has
  // already printed there.
  std::fflush(stdout);
  std::fprintf(stderr, "Error:  %s is not built yet; switch its test off (ILP, ISP, NUZR) or "
               "use a problem type without it\n", routine);
  // Ends the whole process with code 1, so no caller ever gets a value back from a placeholder.
  std::exit(1);
}

}  // namespace

// The parameters are unnamed because nothing is read from them; only the signature matters here.
double ae_user_zero_function(int_constants*, real_constants*, double*, int*, int*, rhs_entry,
                             int*, double*, double*, double*, double*, double*, double*, double*,
                             double*, double*, double*, int*, double*) {
  not_built_yet("ae_user_zero_function");
}
double ae_fold_function(int_constants*, real_constants*, double*, int*, int*, rhs_entry, int*,
                        double*, double*, double*, double*, double*, double*, double*, double*,
                        double*, double*, int*, double*) {
  not_built_yet("ae_fold_function");
}
// The branch-point test fails the same way as the fold and Hopf tests, whichever problem type
// reaches it.
double ae_bp_function(int_constants*, real_constants*, double*, int*, int*, rhs_entry, int*,
                      double*, double*, double*, double*, double*, double*, double*, double*,
                      double*, double*, int*, double*) {
  not_built_yet("ae_bp_function");
}
double ae_hopf_function(int_constants*, real_constants*, double*, int*, int*, rhs_entry, int*,
                        double*, double*, double*, double*, double*, double*, double*, double*,
                        double*, double*, int*, double*) {
  not_built_yet("ae_hopf_function");
}

// The name passed here also lists the kinds of points this routine would locate, so the message
// shows which tests to switch off.
int ae_locate_special_point(int_constants*, real_constants*, double*, int*, ae_test_function*,
                            rhs_entry, int*, double*, double*, double*, double*, double*,
                            double*, double*, double*, double*, double*, double*, double*,
                            double*, double*, double*, int*, double*) {
  not_built_yet("ae_locate_special_point (location of user zeros, folds, branch and Hopf points)");
}

// Storing a branch point and taking it up again are both unavailable, so a run that reaches either
// one stops here.
int ae_store_branch_point(int_constants*, real_constants*, double*, int*, int*, double*, int,
                          double*, double*, double*, double*, double*, double*, double*, double*,
                          double*, double*, double*, double*, double*, double*) {
  not_built_yet("ae_store_branch_point");
}
int ae_take_branch_point(int_constants*, real_constants*, double*, int*, double*, int, double*,
                         double*, double*, double*, double*, double*, double*, double*,
                         double*) {
  not_built_yet("ae_take_branch_point");
}
// Like the others, any call ends the run before it reads an argument.
int ae_switch_branch(int_constants*, real_constants*, double*, int*, rhs_entry, int*, double*,
                     double*, double*, double*, double*, double*, double*, double*, double*,
                     double*, double*, double*, double*, double*, double*) {
  not_built_yet("ae_switch_branch");
}
