// The fixed data of orthogonal collocation on a mesh of [0, 1] and the routines that move a
// collocation solution between meshes.
//
// A collocation solution array has mesh_rows rows and NDIM*NCOL columns, column-major: row j
// (0 <= j < NTST) holds interval j, column i*NDIM + k is component k at the stored point
// mesh[j] + (i/NCOL) * mesh_steps[j]; row NTST holds u(1) in columns 0..NDIM-1. On interval j
// the solution is the polynomial of degree NCOL through the NCOL stored points of row j and
// the first stored point of row j+1.
#ifndef CONTINUATION_COLLOCATION_COLLOCATION_DATA_H
#define CONTINUATION_COLLOCATION_COLLOCATION_DATA_H

#include "continuation/constants.h"

// Number of collocation points a run may use.
constexpr int MIN_NCOL = 2;
constexpr int MAX_NCOL = 7;

// mesh[i] := i/NTST for i = 0..NTST.
int uniform_mesh(int_constants* ic, real_constants* rc, double* mesh);

// The ncol Gauss-Legendre points of [0, 1] in increasing order. An ncol outside 2..7 writes
// the two "Dimension exceeded" lines on standard error and ends the process (exit code 1).
int gauss_points(int ncol, double* points);

// Lagrange basis of the equally spaced points x_l = l/ncol (l = 0..ncol) at the Gauss points
// z_k: values(l, k) = L_l(z_k), derivatives(l, k) = L_l'(z_k) on the unit interval, stored at
// l + ld*k. Ends the process like gauss_points for an ncol outside 2..7.
int collocation_weights(int ncol, int ld, double* values, double* derivatives);

// The n closed Newton-Cotes weights of [0, 1] for n = 3..8 points, as the exact fractions
// rounded to double. The callers ask for NCOL+1 points: another n ends the process with the
// NCOL message of gauss_points for NCOL = n-1.
int newton_cotes_weights(int n, double* weights);

// Lagrange weights of the *n nodes at the point *z.
int interpolation_weights(int_constants* ic, real_constants* rc, int* n, double* z, double* nodes,
                          double* weights);

// For each of the *k points (increasing) the 1-based number of the interval of the mesh of
// *m points that holds it: a point equal to an interior mesh point belongs to the interval it
// starts, points beyond the ends to the first or last interval. With *m < 2 every number is
// -1. The two records are not read.
int locate_in_mesh(int_constants* ic, real_constants* rc, int* m, double* mesh, int* k,
                   double* points, int* intervals);

// pi * x, computed as (4x) * (pi/4).
double pi_times(double x);

// Interpolates old_array (mesh of *n_old_points points, *ncol_old points per interval) onto
// the mesh of *n_new_points points with *ncol_new points per interval, into new_array; both
// arrays have *mesh_rows rows and *ndim components per point. work_points and
// work_intervals hold n_new_points - 1 entries.
int interpolate_solution(int_constants* ic, real_constants* rc, int* ndim, int* n_old_points,
                         int* ncol_old, double* old_mesh, int* mesh_rows, double* old_array,
                         int* n_new_points, int* ncol_new, double* new_mesh, double* new_array,
                         double* work_points, int* work_intervals);

// Fills u_sol_rhs_old with the right-hand side of u_sol_old at every stored point, with the
// free parameters at par_sol_old (u_old := 2 u_sol_old - u_sol for IPS 14 and 16). PAR holds
// the free parameters of par_sol on return. The first non-zero status of rhs ends the
// evaluation and is returned; 0 otherwise. par_sol_dir is not read.
int bvp_rhs_at_points(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                      rhs_entry rhs, double* par_sol, double* par_sol_old, double* par_sol_dir,
                      int* mesh_rows, double* u_sol, double* u_sol_old, double* u_sol_rhs_old);

#endif
