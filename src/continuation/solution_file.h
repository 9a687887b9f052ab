// Writers of the solutions file "fort.8": one block per labelled point, in the layout that
// the restart file "fort.3" is read in.
#ifndef CONTINUATION_SOLUTION_FILE_H
#define CONTINUATION_SOLUTION_FILE_H

#include "continuation/constants.h"

// Sets PAR[par_index[0]] := *par_cur and appends an algebraic block with the label.
void write_ae_solution(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                       int* label, double* par_cur, double* u);

// Appends a boundary-value block with label LAB: the solution at every stored point of the
// collocation arrays (mesh_rows rows), the free parameters and their directions, the
// direction of the solution and the parameters.
void write_bvp_solution(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                        double* par_sol_dir, int* mesh_rows, double* u_sol, double* u_sol_dir,
                        double* mesh, double* mesh_steps);

#endif
