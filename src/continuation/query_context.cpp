// The context of the solution query: the records of the run whose point has just been
// computed, stored by the parameter-output entries before they call the user function.
#include "continuation/query_context.h"

int_constants* query_int_constants = nullptr;
real_constants* query_real_constants = nullptr;
double* query_mesh_steps = nullptr;

int store_query_context(int_constants* ic, real_constants* rc) {
  query_int_constants = ic;
  query_real_constants = rc;
  return 0;
}

int store_query_context_steps(int_constants* ic, real_constants* rc, double* mesh_steps) {
  store_query_context(ic, rc);
  query_mesh_steps = mesh_steps;
  return 0;
}
