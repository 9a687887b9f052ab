// User functions for unit tests that link problem-type entries but never evaluate a problem:
// a call fails the test process. Include from exactly one source of a test program.
#ifndef TESTS_CONTINUATION_PROBLEMS_UNUSED_USER_FUNCTIONS_H
#define TESTS_CONTINUATION_PROBLEMS_UNUSED_USER_FUNCTIONS_H

#include <cstdio>
#include <cstdlib>

#include "continuation/user_functions.h"

namespace continuation_test {

[[noreturn]] inline void user_function_called(const char* name) {
  std::fprintf(stderr, "test error: user function %s called by a test that evaluates none\n",
               name);
  std::abort();
}

}  // namespace continuation_test

int user_rhs(int, double*, double*, int*, double*, int, double*, double*, double*) {
  continuation_test::user_function_called("user_rhs");
}
int user_start_point(int, double, double*, double*) {
  continuation_test::user_function_called("user_start_point");
}
int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  continuation_test::user_function_called("user_boundary_conditions");
}
int user_integral_conditions(int, double*, int*, int, double*, double*, double*, double*,
                             double*, int, double*) {
  continuation_test::user_function_called("user_integral_conditions");
}
int user_objective(int, double*, int*, double*, int, double*, double*, double*) {
  continuation_test::user_function_called("user_objective");
}
int user_parameter_output(int, double*, double*) {
  continuation_test::user_function_called("user_parameter_output");
}

#endif
