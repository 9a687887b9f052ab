// Special points of algebraic branches: the test functions of user zeros, folds, branch points
// and Hopf points (declared with the driver in continuation/ae_continuation.h), their locator,
// the eigenvalues of the linearisation, and the quadratic step that both continuation kinds use
// to find the zero of a test function.
#ifndef CONTINUATION_AE_SPECIAL_POINTS_H
#define CONTINUATION_AE_SPECIAL_POINTS_H

#include <complex>

#include "continuation/constants.h"

// Eigenvalues of the pencil (a, B) of order *n: a has leading dimension *nm (it is overwritten),
// B is minus the mass matrix of the user's equations with zero time derivatives, taken at the
// point (u_point, par_point: *n values and the whole PAR array) whose Jacobian a is, or at the
// user's start point when they are null (the user functions are called with dimension *n). ev receives *n values; an
// infinite eigenvalue (beta 0) is written as (-5, 0), counted as stable. *ierr := 1, with a note
// on fort.9, when the QZ iteration did not converge (the values are taken as computed), else 0.
// The mass matrix must have been supplied (continuation/mass_matrix.h); without it the process
// ends with a message and exit code 1. Returns 0.
int ae_eigenvalues(int_constants* ic, int* n, int* nm, double* a, std::complex<double>* ev,
                   int* ierr, int* par_index, const double* u_point = nullptr,
                   const double* par_point = nullptr);

// Fits a parabola through the test values q0, q1, q at the positions s0, s1, s and returns in
// *r the step from s to its zero of smaller distance (the secant step when the values lie on a
// straight line). When the parabola has no real zero, or the fit is degenerate, *r is the secant
// step from s towards the end of the bracket [s0, s1] that keeps the sign change; *r is finite
// for finite arguments. Then the bracket is updated: q1 * q < 0 moves (q1, s1) to (q0, s0);
// (q, s) becomes (q1, s1).
void quadratic_root_step(double* q0, double* q1, double* q, double* s0, double* s1, double* s,
                         double* r);

// The dimension that the user functions of the problem type with right-hand side rhs are set up
// for: half of NDIM_BASE for travelling waves, NDIM_BASE otherwise.
int user_dimension(const int_constants* ic, rhs_entry rhs);

#endif
