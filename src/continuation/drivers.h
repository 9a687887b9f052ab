// The two continuation drivers that the main program runs for a constant set.
#ifndef CONTINUATION_DRIVERS_H
#define CONTINUATION_DRIVERS_H

#include "continuation/constants.h"

// Follows the branches of an algebraic problem type; returns 0.
int run_ae_continuation(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                        rhs_entry rhs, ae_start_entry start, ae_output_entry output,
                        double* par_weight, double* u_weight, int* uzr_par, double* uzr_value);

// Follows the branches of a boundary-value problem type; returns 0.
int run_bvp_continuation(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                         rhs_entry rhs, bc_entry bc, ic_entry ic_conditions,
                         bvp_start_entry start, bvp_output_entry output, double* par_weight,
                         double* u_weight, int* uzr_par, double* uzr_value);

#endif
