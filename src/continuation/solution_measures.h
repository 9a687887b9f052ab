// Measures of a collocation solution (arrays of mesh_rows rows, NDIM*NCOL columns): extremes,
// integrals and norms of components and the weighted inner product. Integrals use the
// closed Newton-Cotes rule of the NCOL+1 points of each interval (the stored points and the
// first point of the next row).
#ifndef CONTINUATION_SOLUTION_MEASURES_H
#define CONTINUATION_SOLUTION_MEASURES_H

#include "continuation/constants.h"

// Largest and smallest value of component c (1-based) over the stored points of rows
// 0..NTST-1 and u(1); of equal values the earlier is kept.
double bvp_component_max(int_constants* ic, int* mesh_rows, int* c, double* u_sol);
double bvp_component_min(int_constants* ic, int* mesh_rows, int* c, double* u_sol);

// Integral of component c (1-based) over [0, 1]; 0 when NTST <= 0.
double bvp_component_integral(int_constants* ic, int* mesh_rows, int c, double* u_sol,
                              double* mesh_steps);

// Square root of the integral of the square of component c (1-based), without weight.
double bvp_component_l2_norm(int_constants* ic, int* mesh_rows, int* c, double* u_sol,
                             double* mesh_steps);

// Integral of the sum over the first nc components of u_weight[k] u_k v_k; the points are
// NDIM columns apart, so nc may be below NDIM.
double bvp_inner_product(int_constants* ic, int* nc, int* mesh_rows, double* u, double* v,
                         double* mesh_steps, double* u_weight);

// Weighted squared norm of the first nc components over [0, 1].
double bvp_norm_squared(int_constants* ic, int* nc, int* mesh_rows, double* u,
                        double* mesh_steps, double* u_weight);

#endif
