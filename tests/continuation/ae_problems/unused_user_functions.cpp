// The user functions that algebraic test problems do not use, left empty.
#include "continuation/user_functions.h"

int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 0;
}
int user_integral_conditions(int, double*, int*, int, double*, double*, double*, double*,
                             double*, int, double*) {
  return 0;
}
int user_objective(int, double*, int*, double*, int, double*, double*, double*) { return 0; }
int user_parameter_output(int, double*, double*) { return 0; }
