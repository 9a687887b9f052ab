// Problem types: the choice of the function table, the adjustment of the constants to the
// chosen type, and the work arrays that the problem-type entries share.
#ifndef CONTINUATION_PROBLEM_TYPES_H
#define CONTINUATION_PROBLEM_TYPES_H

#include "continuation/constants.h"

// Work arrays of the problem-type entries, sized by the adjusted NDIM and NBC; reallocated
// by every call of alloc_work_arrays and kept until the next one.
extern double* work_jac_u;    // NDIM by NDIM, column-major
extern double* work_jac_par;  // NDIM by 36, column p by PAR[p]
extern double* work_u_minus;  // NDIM each: the difference quotients of the extended systems
extern double* work_u_plus;
extern double* work_f_minus;
extern double* work_f_plus;
extern int* rotation_counts;  // NBC: rotations of the components of a periodic orbit

// Fills the table with the entries of the problem type given by IPS, ISW, TY, IRS and NFREE
// (TY and NFREE as the restart-label search left them). A combination that no problem type
// takes writes "\nInitialization Error" on standard output, the same with fort.2, the line of
// the set and the values on standard error, and ends the process with exit code 1. Returns 0.
// The constants are taken by value and never written.
int select_problem_functions(int_constants ic, problem_functions* table);

// Rewrites the constants for the chosen problem type: dimensions of the extended system,
// boundary and integral conditions, free parameters and their indices, step-size defaults
// (fort.12 is read for IPS 9). Returns 0.
int adjust_constants(int_constants* ic, real_constants* rc, int* par_index, double* PAR);

// Frees and reallocates the work arrays for the adjusted NDIM and NBC; a failed allocation
// ends the process with a message and exit code 1.
void alloc_work_arrays(int_constants ic);

#endif
