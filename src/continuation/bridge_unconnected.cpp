// The user functions of pexa until the bridge to the modelling engine is built: each says
// so on standard error and ends the process with exit code 1.
#include <cstdio>
#include <cstdlib>

#include "continuation/user_functions.h"

namespace {

[[noreturn]] void not_connected() {
  std::fflush(stdout);
  std::fprintf(stderr,
               "Error:  the modelling engine is not connected to pexa yet; "
               "no model can be evaluated\n");
  std::exit(1);
}

}  // namespace

int user_rhs(int, double*, double*, int*, double*, int, double*, double*, double*) {
  not_connected();
}
int user_start_point(int, double, double*, double*) { not_connected(); }
int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  not_connected();
}
int user_integral_conditions(int, double*, int*, int, double*, double*, double*, double*,
                             double*, int, double*) {
  not_connected();
}
int user_objective(int, double*, int*, double*, int, double*, double*, double*) {
  not_connected();
}
int user_parameter_output(int, double*, double*) { not_connected(); }
