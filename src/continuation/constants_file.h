// The constants file "fort.2": the reader of one constant set per run and the check of the
// number of free parameters.
#ifndef CONTINUATION_CONSTANTS_FILE_H
#define CONTINUATION_CONSTANTS_FILE_H

#include "continuation/constants.h"

// Largest NDIM that fort.2 may give: dense matrices of the (extended) system are indexed
// with int arithmetic, which must not overflow.
constexpr int MAX_NDIM = 10000;

// Largest NBC and NINT that fort.2 may give: a run takes at most NDIM + 35 conditions in
// all, since NBC + NINT - NDIM + 1 free parameters must not exceed 36.
constexpr int MAX_CONDITIONS = MAX_NDIM + NPARX;

// Reads the next constant set of "fort.2" (opened on the first call, kept open, never
// rewound). On success fills every record, sets *end_of_input to 0 and hands over new
// arrays u_weight (8*NDIM), uzr_par and uzr_value (NUZR each, null when NUZR is 0); arrays
// from an earlier set are released first. When the file ends before the first number of a
// set, *end_of_input is 1: PAR, par_index and par_weight hold the resets, the constants
// records keep their previous contents and the arrays are null. A set cut short by the end
// of the file, text where a number belongs and a value out of range end the process with a
// message naming fort.2 and the line (exit 1); so does a fort.2 that is no regular file or
// fails to read ("Error:  fort.2 cannot be read"). Returns 0.
int read_constants(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                   double* par_weight, double** u_weight, int** uzr_par, double** uzr_value,
                   int* end_of_input);

// Line of fort.2 that holds the first line (NDIM IPS IRS ILP) of the last set read; 0
// before the first.
long constants_set_line();

// Notes the free parameters of the last set's run (par_index[0..NFREE-1], as the problem type
// left them) for check_bound_parameters.
void note_free_parameters(const int_constants* ic, const int* par_index);

// For a problem whose parameters are bound by name (the first bound PAR entries): refuses,
// with its line of fort.2 (exit code 1), a free parameter of the last set's user list or the
// parameter of one of its user zeros that lies beyond them and has no role of its own in the
// problem type. Entries of the user list that the run only shows with each point need no
// binding (until note_free_parameters is called every entry counts as free). Each set is
// checked once; before the first set nothing is checked.
void check_bound_parameters(int bound);

// Releases the arrays handed over by read_constants and nulls the pointers.
void release_constant_arrays(double** u_weight, int** uzr_par, double** uzr_value);

// Returns when NFREE is at most 36; otherwise writes "Dimension exceeded ..." on standard
// output and ends the process with exit code 1.
void check_npar(int_constants* ic);

#endif
