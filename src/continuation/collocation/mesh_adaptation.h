// Mesh adaptation of a collocation solution: the mesh points are moved so that an estimate
// of the error of the piecewise polynomial, from its (NCOL+1)-th derivative, is spread evenly
// over the intervals, and the solution arrays are interpolated onto the new mesh.
#ifndef CONTINUATION_COLLOCATION_MESH_ADAPTATION_H
#define CONTINUATION_COLLOCATION_MESH_ADAPTATION_H

#include "continuation/constants.h"

// coefficients[l] := (-1)^(n-l) C(n, l) n^n for l = 0..*n: applied to the n+1 equally spaced
// values of an interval of length h and divided by h^n they give the n-th derivative.
int difference_coefficients(int* n, double* coefficients);

// values[0..*ntst_old] := the cumulative error measure at the mesh points of a solution with
// *ntst_old intervals, *ndim components and *ncol_old points per interval. mesh_steps needs
// *ntst_old + 1 entries: the last one is overwritten by the extension past the end (with the
// first step when *periodic is 1, else with the last). A solution whose NCOL-th derivatives
// are all at most 1e-7 gives values[j] := j.
int equidistribution_function(int_constants* ic, real_constants* rc, int* ntst_old, int* ndim,
                              int* ncol_old, double* mesh_steps, int* mesh_rows, double* u_sol,
                              double* values, int* periodic);

// new_mesh_points[0..*ntst_new] := the mesh of *ntst_new intervals on which the error measure
// of u_sol is equidistributed; the first point is 0, the last 1.
int new_mesh(int_constants* ic, real_constants* rc, int* mesh_rows, double* u_sol, int* ntst_old,
             int* ncol_old, double* mesh, double* mesh_steps, int* ntst_new,
             double* new_mesh_points, int* periodic);

// Replaces mesh and mesh_steps by the mesh of *ntst_new intervals that new_mesh makes from
// first_array and interpolates both arrays onto it with *ncol_new points per interval. The
// problem counts as periodic (the estimate wraps round) when IPS is 2 and |ISW| is not 2.
// The arrays have *mesh_rows rows, room for both layouts; mesh and mesh_steps hold
// max(ntst_old, ntst_new) + 1 entries.
int adapt_mesh(int_constants* ic, real_constants* rc, int* ntst_old, int* ncol_old, int* ntst_new,
               int* ncol_new, double* mesh, double* mesh_steps, int* mesh_rows, double* first_array,
               double* second_array);

#endif
