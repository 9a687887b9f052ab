// The entry of an analytic test program: the continuation program itself, with the user
// functions that algebraic problems do not use left empty.
#include "continuation/main_program.h"
#include "continuation/user_functions.h"

int main(int argc, char** argv) { return pexa_main(argc, argv); }

int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 0;
}
int user_integral_conditions(int, double*, int*, int, double*, double*, double*, double*,
                             double*, int, double*) {
  return 0;
}
int user_objective(int, double*, int*, double*, int, double*, double*, double*) { return 0; }
int user_parameter_output(int, double*, double*) { return 0; }
