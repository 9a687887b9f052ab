// The context of the solution query: the records of the run whose point has just been
// computed, stored by the parameter-output entries before they call the user function.
#ifndef CONTINUATION_QUERY_CONTEXT_H
#define CONTINUATION_QUERY_CONTEXT_H

#include "continuation/constants.h"

// Process-wide; null until a parameter-output entry has run.
extern int_constants* query_int_constants;
extern real_constants* query_real_constants;
extern double* query_mesh_steps;  // boundary-value runs only

// Store the records (and the mesh steps); return 0.
int store_query_context(int_constants* ic, real_constants* rc);
int store_query_context_steps(int_constants* ic, real_constants* rc, double* mesh_steps);

#endif
