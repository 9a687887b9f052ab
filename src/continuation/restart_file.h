// Readers of the restart file "fort.3": line skipping, the search for a restart label, the
// scan for the label and branch numbers of a new run, and the restart start entries.
#ifndef CONTINUATION_RESTART_FILE_H
#define CONTINUATION_RESTART_FILE_H

#include <vector>

#include "continuation/constants.h"

// The twelve integers of a block header, in file order.
struct restart_header {
  long BR, PT, TY, LAB, NFREE, ISW, STORED_POINTS, POINT_VALUES, BLOCK_LINES, NTST, NCOL, NPARX;
};

// Skips *count lines of fort.3; *end_of_file := 1 when the file ends first, else 0.
void skip_lines(int* count, int* end_of_file);

// Searches fort.3 for the block with the label; when found, *found := 1 and fort.3 is left
// at the first character of its header line. Every header read sets BR and TY (the block's)
// and *nfree; a found block sets START_TY. The end of the file ends the search; a header cut
// short or garbled ends the process with a message naming fort.3 and the line, and a label
// below 1 (IRS of a problem type that starts from fort.3) one naming fort.2 and the line of
// the set (exit code 1).
void find_restart_label(int_constants* ic, real_constants* rc, int label, int* nfree,
                        int* found);

// find_restart_label for the restart label IRS, which must be there: a label that fort.3 does
// not hold ends the process with "Restart label N not found" (exit code 1). *nfree as there.
void find_restart_label_or_exit(int_constants* ic, real_constants* rc, int* nfree);

// LAB := the largest label of fort.3; BR for a new run (see the scan in restart_file.cpp).
// A block whose branch number or label is the largest int, which leaves none for a new
// one, ends the process with a message naming fort.3 and the line (exit code 1).
void scan_restart_labels(int_constants* ic);

// Labels and branch numbers count on from the largest in fort.3. next_label stores LAB + 1
// into LAB and returns it; next_branch_number returns branch + 1. When the number is the
// largest int already, none is left: a message on standard error and exit code 1.
int next_label(int_constants* ic);
int next_branch_number(int branch);

// Reads the twelve header integers at the current position of fort.3 and checks them before
// anything is sized from them: counts in range and consistent with each other, no more
// numbers than the rest of the file can hold, and as many numbers in the block's BLOCK_LINES
// lines as the header gives (the block's numbers are then read in free format, wherever its
// lines break). A header that cannot be read or fails the checks ends the process with a
// message naming fort.3 and the line (exit code 1).
void read_restart_header(restart_header* header);

// Reads the algebraic block at the current position of fort.3 into u (its first NDIM
// components) and PAR[0..35]. A short or garbled block, and a block of a boundary-value run
// (NTST above 0), end the process with a message naming fort.3 and the header line (exit
// code 1).
void read_ae_restart(int_constants* ic, real_constants* rc, double* u, double* PAR);

// The start of a run that restarts, for a look before its start entry reads the block: the first
// ndim components of the first stored point of the block with the label (t dropped; components
// that the block lacks are 0) into u, and the block's parameters into PAR[0..35]. Algebraic and
// boundary-value blocks alike; nothing is printed but the errors of a bad block, which end the
// process as in the other readers. False when the label is not found. fort.3 is left wherever
// the read ends.
bool read_restart_start_point(int label, int ndim, double* u, double* PAR);

// Algebraic start entry of runs that restart: the block with label IRS into u and PAR.
int ae_restart_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                     double* u);

// Boundary-value start entry of runs that restart: the block with label IRS into the
// collocation arrays (mesh_rows rows, NDIM*ncol columns). A point of an algebraic run (NTST 0)
// and a block whose mesh does not fit the rows end the process with a message naming fort.3
// and the header line (exit code 1), as in read_base_restart_block.
int bvp_restart_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                      int* ntst_read, int* ncol_read, double* par_sol, double* par_sol_dir,
                      int* mesh_rows, double* u_sol, double* u_sol_dir, double* u_sol_rhs_old,
                      double* mesh, double* mesh_steps, int* no_direction, double* par_weight,
                      double* u_weight);

// Reads the boundary-value block with label IRS of a run of the base problem for the starts of
// the extended systems: the solution into the first NDIM_BASE components of u_sol (NDIM*ncol
// columns, *mesh_rows rows) and the mesh, the free-parameter indices and directions (as many
// as the block's header says), the direction into the first NDIM_BASE components of
// u_sol_dir, and the parameters. A block with more than 36 parameters prints the warning line
// and skipped_line (a format with the number 36) and fills PAR[0..35] only. BR := the block's.
void read_base_restart_block(int_constants* ic, real_constants* rc, int* ntst_read,
                             int* ncol_read, int* mesh_rows, double* u_sol, double* u_sol_dir,
                             double* mesh, std::vector<long>* stored_index,
                             std::vector<double>* stored_dir, double* PAR,
                             const char* skipped_line);

#endif
