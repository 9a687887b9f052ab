// The mass matrix of the user's equations: minus the derivatives of the residuals by the time
// derivatives (M u' = f(u)), which the eigenvalue computation of the algebraic stability test
// reads.
#ifndef CONTINUATION_MASS_MATRIX_H
#define CONTINUATION_MASS_MATRIX_H

// ndim by ndim doubles, column-major (entry (i, j) at i + ndim*j), ndim being the dimension
// that the user functions are set up for. Whoever supplies the user functions allocates it and
// fills it at every user_rhs call that asks for derivatives (ijac 1 or more); for an explicit
// system u' = f(u) it holds minus the identity. Null while no provider has set it.
extern double* bridge_mass_matrix;

#endif
