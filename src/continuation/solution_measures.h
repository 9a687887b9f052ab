// Measures of a collocation solution (arrays of mesh_rows rows, NDIM*NCOL columns) that
// the diagram output reads.
#ifndef CONTINUATION_SOLUTION_MEASURES_H
#define CONTINUATION_SOLUTION_MEASURES_H

#include "continuation/constants.h"

// Largest and smallest value of component c (1-based) over the stored points.
double bvp_component_max(int_constants* ic, int* mesh_rows, int* c, double* u_sol);
double bvp_component_min(int_constants* ic, int* mesh_rows, int* c, double* u_sol);

// Weighted squared norm of the first nc components over [0, 1].
double bvp_norm_squared(int_constants* ic, int* nc, int* mesh_rows, double* u,
                        double* mesh_steps, double* u_weight);

#endif
