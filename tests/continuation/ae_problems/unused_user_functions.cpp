// The user functions that algebraic test problems do not use, left empty. They are weak, so
// that a problem which needs one of them (an objective, a parameter output) defines its own.
#include "continuation/user_functions.h"

__attribute__((weak)) int user_boundary_conditions(int, double*, int*, int, double*, double*,
                                                   double*, int, double*) {
  return 0;
}
__attribute__((weak)) int user_integral_conditions(int, double*, int*, int, double*, double*,
                                                   double*, double*, double*, int, double*) {
  return 0;
}
__attribute__((weak)) int user_objective(int, double*, int*, double*, int, double*, double*,
                                         double*) {
  return 0;
}
__attribute__((weak)) int user_parameter_output(int, double*, double*) { return 0; }
