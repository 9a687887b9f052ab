// The plain entries of the problem types: the user functions called one to one, with
// difference quotients for the derivatives that the user functions do not supply (JAC not 1).
#ifndef CONTINUATION_PLAIN_PROBLEM_H
#define CONTINUATION_PLAIN_PROBLEM_H

#include "continuation/constants.h"
#include "continuation/problem_entries.h"

// plain_rhs, plain_bc, plain_ic and no_integral_conditions are declared with the other
// entries in continuation/problem_entries.h.

// The user's objective g(u, PAR) for the optimisation types: *value := g; with ijac 1 also
// d_value_du (ndim values, by u), with ijac 2 also d_value_dpar (36 values, by PAR[p]; only
// the free parameters are written). Returns the user function's status.
int plain_objective(int_constants* ic, real_constants* rc, int ndim, double* u, int* par_index,
                    double* PAR, int ijac, double* value, double* d_value_du,
                    double* d_value_dpar);

#endif
