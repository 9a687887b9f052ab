// Output of the computed points: the constants header, column headers and point lines of
// the bifurcation diagram "fort.7", the diagnostics file "fort.9" and standard output, the
// Newton trace of the boundary-value driver and the dump of an extended linear system.
#ifndef CONTINUATION_DIAGRAM_OUTPUT_H
#define CONTINUATION_DIAGRAM_OUTPUT_H

#include <cstdio>

#include "continuation/constants.h"

// Output units of write_column_headers.
constexpr int UNIT_STDOUT = 6;
constexpr int UNIT_FORT7 = 7;
constexpr int UNIT_FORT9 = 9;

// A line of 80 "=" (written as two pieces of 40, the second ending the line).
void write_equals_line(FILE* file);

// The constants of the run at the head of fort.7.
void write_fort7_header(int_constants* ic, real_constants* rc, double* PAR, int* par_index);

// The columns of a point line: par_columns parameters and u_columns solution values.
void point_line_columns(const int_constants* ic, int* par_columns, int* u_columns);

// The column header of a point line on unit 6, 7 or 9; user_list is the user parameter list
// (par_index + 36).
void write_column_headers(int_constants* ic, real_constants* rc, double* PAR, int* user_list,
                          int unit, int* par_columns, int* u_columns);

// One computed point: its line in fort.9 (after a column header), in fort.7 and, for a
// labelled point, on standard output; the first point of a branch also writes the column
// headers of standard output and fort.7. values are the solution values of the point.
void write_point_line(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                      int* user_list, int* br, int* pt, int* label, double* measure,
                      double* values);

// Computes PLOT_VALUE of a collocation solution and writes the Newton trace line (and, for
// IID 5 and above, the solution) on fort.9.
void bvp_iteration_trace(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                         double* par_sol, int* mesh_rows, double* u_sol, double* mesh,
                         double* mesh_steps, double* unused, double* u_weight);

// The fort.9 part of bvp_iteration_trace for the measure already computed.
void write_bvp_trace(int_constants* ic, double* par_sol, int* mesh_rows, double* u_sol,
                     double* mesh, double* mesh_steps, double measure);

// The right-hand side (n values) and the matrix (n by n, leading dimension m) of a linear
// system on fort.9.
void write_jacobian_trace(int_constants* ic, int* n, int* m, double* a, double* rhs);

#endif
