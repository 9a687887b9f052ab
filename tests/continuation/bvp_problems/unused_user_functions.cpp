// The user functions that the boundary-value test problems do not use. The parameter output
// is left out when the program defines its own (CUSTOM_PARAMETER_OUTPUT).
#include "continuation/user_functions.h"

int user_integral_conditions(int, double*, int*, int, double*, double*, double*, double*,
                             double*, int, double*) {
  return 0;
}
int user_objective(int, double*, int*, double*, int, double*, double*, double*) { return 0; }
#ifndef CUSTOM_PARAMETER_OUTPUT
int user_parameter_output(int, double*, double*) { return 0; }
#endif
