// The records of one continuation run: integer and real constants with the run state kept
// beside them, the parameter arrays, and the table of problem functions of a problem type.
#ifndef CONTINUATION_CONSTANTS_H
#define CONTINUATION_CONSTANTS_H

// Continuation parameters stored in solution files and weighted in norms. PAR and
// par_index hold twice as many entries: par_index[36..71] is the user parameter list.
constexpr int NPARX = 36;
constexpr int PAR_SIZE = 2 * NPARX;

// The integer constants of a run (41 ints, in this order). The fields from NDIM_BASE on,
// except N_USER_PAR, are run state that every constant set resets.
struct int_constants {
  int NDIM;          // dimension of the system; enlarged for extended systems
  int IPS;           // problem type
  int IRS;           // label of the restart solution in fort.3; 0: user start point
  int ILP;           // 1 enables the fold test
  int NTST;          // mesh intervals of boundary-value problems
  int NCOL;          // collocation points per interval
  int IAD;           // mesh adaptation every IAD steps
  int DS_ADAPT;      // step-size adaptation every DS_ADAPT steps; 0 keeps the step fixed
  int ISP;           // non-zero enables the branch-point test
  int ISW;           // branch switch; abs(ISW) 2 continues a special point
  int IPLT;          // choice of the diagram measure
  int NBC;           // number of boundary conditions
  int NINT;          // number of integral conditions
  int NMX;           // maximum number of points on a branch
  int NUZR;          // number of user zeros
  int NPR;           // a regular labelled point every NPR points; 0 none
  int MXBF;          // branch-switching limit
  int IID;           // diagnostic level of fort.9
  int ITMX;          // iteration limit of special-point location
  int ITNW;          // iteration limit of Newton's method
  int NWTN;          // read by the boundary-value step
  int JAC;           // 1: the user functions supply derivatives
  int NDIM_BASE;     // dimension of the base problem
  int NBC_DIM;       // NBC, or 1 when NBC is 0
  int NINT_DIM;      // NINT, or 1 when NINT is 0
  int UZR_INDEX;     // index of the user zero under test
  int TY;            // type code of the current point
  int START_TY;      // type of the restart special point when abs(ISW) is 2
  int NFREE;         // number of free parameters
  int BR;            // branch number
  int IT;            // Newton iterations of the last step
  int PT;            // point counter of the branch
  int N_STABLE;      // stable eigenvalues or multipliers at the last point
  int STOP;          // 0 running, 1 branch ended, -1 stop requested at a user zero
  int N_BRANCH_PTS;  // branch points stored for switching
  int SWITCH_SIDE;   // side flag of branch switching
  int LAB;           // last label used
  int N_USER_PAR;    // length of the user parameter list
  int NODE;          // number of this process: 0
  int N_NODES;       // number of processes: 1
  int PARALLEL;      // 1 when N_NODES is at least 2
};

// The real constants of a run (18 doubles, in this order).
struct real_constants {
  double DS;          // step size; its sign gives the direction
  double DSMIN;       // smallest step size
  double DSMAX;       // largest step size
  double DS_LAST;     // step of the last attempted step
  double PAR_MIN;     // lower bound of the principal parameter
  double PAR_MAX;     // upper bound of the principal parameter
  double NORM_MIN;    // lower bound of the diagram measure
  double NORM_MAX;    // upper bound of the diagram measure
  double PLOT_VALUE;  // diagram measure of the current point
  double EPSL;        // relative convergence tolerance of the parameters
  double EPSU;        // relative convergence tolerance of the solution
  double EPSS;        // tolerance of special-point location
  double DET;         // determinant left by the last elimination
  double PREV_PAR;    // principal parameter (time) of the previous point
  double FOLD_FN;     // last fold test value
  double HOPF_FN;     // last Hopf test value
  double BP_FN;       // last boundary-value branch-point test value
  double SPB_FN;      // last secondary-periodic-bifurcation test value
};

// Entries of a problem type; every entry returns 0 on success. Matrices are column-major.
// Right-hand side: f (ndim), dfdu (ndim by ndim), dfdp (ndim by 36, column p by PAR[p]);
// ijac 0 asks for f only, 1 also for dfdu, 2 also for dfdp.
using rhs_function = int(int_constants*, real_constants*, int ndim, double* u, double* u_old,
                          int* par_index, double* PAR, int ijac, double* f, double* dfdu,
                          double* dfdp);
using rhs_entry = rhs_function*;
using bc_function = int(int_constants*, real_constants*, int ndim, double* PAR, int* par_index,
                         int nbc, double* u0, double* u1, double* f, int ijac, double* dbc);
using bc_entry = bc_function*;
using ic_function = int(int_constants*, real_constants*, int ndim, double* PAR, int* par_index,
                         int nint, double* u, double* u_old, double* u_dot, double* u_prime_old,
                         double* f, int ijac, double* dint);
using ic_entry = ic_function*;
using bvp_start_function = int(int_constants*, real_constants*, double* PAR, int* par_index,
                                int* ntst_read, int* ncol_read, double* par_sol,
                                double* par_sol_dir, int* mesh_rows, double* u_sol,
                                double* u_sol_dir, double* u_sol_rhs_old, double* mesh,
                                double* mesh_steps, int* no_direction, double* par_weight,
                                double* u_weight);
using bvp_start_entry = bvp_start_function*;
using bvp_output_function = int(int_constants*, real_constants*, int* par_index,
                                 double* mesh_steps, int* mesh_rows, double* u_sol, int* ndim,
                                 double* C0, double* C1, double* PAR);
using bvp_output_entry = bvp_output_function*;
using ae_start_function = int(int_constants*, real_constants*, double* PAR, int* par_index,
                               double* u);
using ae_start_entry = ae_start_function*;
using ae_output_function = int(int_constants*, real_constants*, double* u, double* PAR);
using ae_output_entry = ae_output_function*;

// The entries of one problem type, filled by select_problem_functions.
struct problem_functions {
  int kind;  // 0 algebraic problem, 1 boundary-value problem
  rhs_entry bvp_rhs;
  bc_entry bvp_bc;
  ic_entry bvp_ic;
  bvp_start_entry bvp_start;
  bvp_output_entry bvp_output;
  rhs_entry ae_rhs;
  ae_start_entry ae_start;
  ae_output_entry ae_output;
};

#endif
