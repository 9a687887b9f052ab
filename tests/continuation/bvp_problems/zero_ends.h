// The boundary conditions u(0) = u(1) = 0 on the first component of a second-order equation
// written as a first-order system, shared by the test problems that have them.
#ifndef TESTS_CONTINUATION_BVP_PROBLEMS_ZERO_ENDS_H
#define TESTS_CONTINUATION_BVP_PROBLEMS_ZERO_ENDS_H

// f := (u0[0], u1[0]); with ijac 1 or more, dbc (nbc rows by 2 ndim + 36 columns, column-major:
// u0, then u1, then PAR) holds their derivatives.
inline int zero_ends_conditions(int ndim, int nbc, const double* u0, const double* u1, double* f,
                                int ijac, double* dbc) {
  f[0] = u0[0];
  f[1] = u1[0];
  if (ijac >= 1) {
    for (int k = 0; k < nbc * (2 * ndim + 36); ++k) dbc[k] = 0.0;
    dbc[0] = 1.0;               // df0/du0_0
    dbc[1 + nbc * ndim] = 1.0;  // df1/du1_0
  }
  return 0;
}

#endif
