// Problem types: selection of the function table, adjustment of the constants, work arrays.
#include "continuation/problem_types.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>

#include "continuation/constants_file.h"
#include "continuation/problem_entries.h"
#include "continuation/run_check.h"
#include "continuation/unit_files.h"
#include "platform/process_end.h"

// Scratch arrays shared by the extended-system entries. alloc_work_arrays sizes them from NDIM as
// it stands at that call.
double* work_jac_u = nullptr;
double* work_jac_par = nullptr;
double* work_u_minus = nullptr;
double* work_u_plus = nullptr;
double* work_f_minus = nullptr;
double* work_f_plus = nullptr;
// One rotation count per boundary condition, NBC entries in all.
int* rotation_counts = nullptr;

namespace {

// The range is inclusive at both ends.
bool in_range(long value, long low, long high) { return value >= low && value <= high; }

// Installs the algebraic entries (kind 0), with ae_parameter_output as the output entry in every
// case. It returns true so a match can return it directly.
bool set_ae(problem_functions* table, rhs_entry rhs, ae_start_entry start) {
  table->kind = 0;
  table->ae_rhs = rhs;
  table->ae_start = start;
  table->ae_output = ae_parameter_output;
  return true;
}

// Installs the boundary-value entries (kind 1). Only the homoclinic type passes an output entry of
// its own.
bool set_bvp(problem_functions* table, rhs_entry rhs, bc_entry bc, ic_entry ic,
             bvp_start_entry start, bvp_output_entry output = bvp_parameter_output) {
  table->kind = 1;
  table->bvp_rhs = rhs;
  table->bvp_bc = bc;
  table->bvp_ic = ic;
  table->bvp_start = start;
  table->bvp_output = output;
  return true;
}

// The algebraic problem types; false when none matches. The setters return true.
bool select_ae(const int_constants& c, problem_functions* table) {
  // The absolute values are used for the range tests, while ty keeps its sign for the exact
  // matches.
  const long ips = c.IPS, isw = std::labs(c.ISW), ty = c.TY, aty = std::labs(c.TY);
  // Any IRS other than 0 restarts here, whereas select_bvp uses the user start for every IRS up to
  // 0.
  ae_start_entry user_or_restart = c.IRS == 0 ? ae_user_start : ae_restart_start;
  // Plain continuation matches any ISW except ±2. IPS -2 below matches every ISW.
  if ((ips == 0 || ips == 1) && isw != 2) return set_ae(table, plain_rhs, user_or_restart);
  if (ips == 11 && isw != 2) return set_ae(table, wave_rhs, user_or_restart);
  if (ips == -1 && isw != 2) return set_ae(table, map_rhs, user_or_restart);
  if (ips == -2) return set_ae(table, euler_step_rhs, user_or_restart);
  if (ips == 5) {
    // Adds one free parameter under the same test that adjust_constants uses. A count of exactly
    // two picks opt_rhs, for example NFREE 1 with IRS 0.
    const int free = (ty % 10 == 2 || c.IRS == 0) ? c.NFREE + 1 : c.NFREE;
    if (free == 2)
      set_ae(table, opt_rhs, c.IRS <= 0 ? opt_start : ae_restart_start);
    else
      set_ae(table, opt_kkt_rhs, ty % 10 == 2 ? opt_kkt_start : ae_restart_start);
    // IPS 5 matches whatever ISW and TY are.
    return true;
  }
  // Past this point only |ISW| 2 is handled.
  if (isw != 2) return false;
  if (ips == 0 || ips == 1 || ips == -1) {
    // TY 1 or 2 starts the fold system afresh, and |TY| 10..29 restarts a fold branch.
    if (ty == 1 || ty == 2) return set_ae(table, fold_rhs, fold_start);
    if (in_range(aty, 10, 29)) return set_ae(table, fold_rhs, ae_restart_start);
  }
  if (ips == 0 || ips == 1) {
    // TY 3 starts the Hopf system and |TY| 30..39 restarts one. The wave and map variants below
    // follow the same rule.
    if (ty == 3) return set_ae(table, hopf_rhs, hopf_start);
    if (in_range(aty, 30, 39)) return set_ae(table, hopf_rhs, ae_restart_start);
  }
  if (ips == 11) {
    if (ty == 3) return set_ae(table, wave_hopf_rhs, wave_hopf_start);
    if (in_range(aty, 30, 39)) return set_ae(table, wave_hopf_rhs, ae_restart_start);
  }
  if (ips == -1) {
    if (ty == 3) return set_ae(table, map_hopf_rhs, map_hopf_start);
    if (in_range(aty, 30, 39)) return set_ae(table, map_hopf_rhs, ae_restart_start);
  }
  return false;
}

// The boundary-value problem types; false when none matches.
bool select_bvp(const int_constants& c, problem_functions* table) {
  const long ips = c.IPS, isw = std::labs(c.ISW), ty = c.TY, aty = std::labs(c.TY);
  bvp_start_entry user_or_restart = c.IRS <= 0 ? bvp_user_start : bvp_restart_start;
  if (ips == 2 && isw != 2) {
    // At a Hopf label the periodic branch starts with periodic_hopf_start.
    const bool at_hopf = ty == 3 || in_range(aty, 30, 39);
    set_bvp(table, periodic_rhs, periodic_bc, periodic_ic,
            at_hopf ? periodic_hopf_start : user_or_restart);
    return true;
  }
  if (ips == 12 && isw != 2) {
    set_bvp(table, periodic_wave_rhs, periodic_bc, periodic_ic,
            ty == 3 ? periodic_wave_hopf_start : user_or_restart);
    return true;
  }
  if ((ips == 4 || ips == 7) && isw != 2)
    return set_bvp(table, plain_rhs, plain_bc, plain_ic, user_or_restart);
  // Only abs(ISW) 0 or 1 reaches the reading of fort.12 in adjust_constants.
  if (ips == 9 && isw <= 1) {
    set_bvp(table, homoclinic_rhs, homoclinic_bc, homoclinic_ic,
            c.IRS <= 0 ? homoclinic_start : bvp_restart_start, homoclinic_output);
    return true;
  }
  // IPS 14 and 16 pair pde_step_rhs with periodic and plain conditions respectively. None of IPS
  // 14, 16 and 17 has integral conditions.
  if (ips == 14)
    return set_bvp(table, pde_step_rhs, periodic_bc, no_integral_conditions, user_or_restart);
  if (ips == 16)
    return set_bvp(table, pde_step_rhs, plain_bc, no_integral_conditions, user_or_restart);
  if (ips == 17)
    return set_bvp(table, pde_steady_rhs, plain_bc, no_integral_conditions, user_or_restart);
  // Only ISW 1 is accepted. More than five free parameters uses the plain restart; otherwise
  // po_opt_start builds the solution from the base orbit.
  if (ips == 15 && isw == 1) {
    set_bvp(table, po_opt_rhs, po_opt_bc, po_opt_ic,
            c.NFREE > 5 ? bvp_restart_start : po_opt_start);
    return true;
  }
  if (isw != 2) return false;
  if (ips == 2) {
    // TY 5 or 6 starts a fold, and |TY| 50..69 restarts one. Period doublings (7 and 70..79) and
    // torus points (8 and 80..89) follow the same pattern.
    if (ty == 5 || ty == 6)
      return set_bvp(table, po_fold_rhs, po_fold_bc, po_fold_ic, po_fold_start);
    if (in_range(aty, 50, 69))
      return set_bvp(table, po_fold_rhs, po_fold_bc, po_fold_ic, bvp_restart_start);
    if (ty == 7) return set_bvp(table, po_pd_rhs, po_pd_bc, po_pd_ic, po_pd_start);
    if (in_range(aty, 70, 79))
      return set_bvp(table, po_pd_rhs, po_pd_bc, po_pd_ic, bvp_restart_start);
    if (ty == 8) return set_bvp(table, po_torus_rhs, po_torus_bc, po_torus_ic, po_torus_start);
    if (in_range(aty, 80, 89))
      return set_bvp(table, po_torus_rhs, po_torus_bc, po_torus_ic, bvp_restart_start);
  }
  if (ips == 4) {
    if (ty == 5 || ty == 6)
      return set_bvp(table, bvp_fold_rhs, bvp_fold_bc, bvp_fold_ic, bvp_fold_start);
    if (in_range(aty, 50, 69))
      return set_bvp(table, bvp_fold_rhs, bvp_fold_bc, bvp_fold_ic, bvp_restart_start);
  }
  return false;
}

// Problem type 15: the user's non-negative parameters packed to the front, followed by the
// objective (9), the adjoint norm (12) and the period factor (13), then the parameters that
// negative marks -21..-31 ask for.
void adjust_periodic_optimisation(int_constants* c, int* par_index) {
  // Without user parameters only the objective and the two multipliers are free. NDIM doubles to
  // hold u and w.
  if (c->N_USER_PAR <= 0) {
    c->NDIM *= 2;
    c->NBC = c->NDIM;
    c->NINT = 2;
    c->NFREE = 3;
    par_index[0] = 9;
    par_index[1] = 12;
    par_index[2] = 13;
    c->N_USER_PAR = 0;
    return;
  }
  int user_list[NPARX];
  const int n = c->N_USER_PAR;
  int k = 0;
  // Takes a copy, because par_index is rewritten in place below.
  for (int i = 0; i < n; ++i) user_list[i] = par_index[i];
  for (int i = 0; i < n; ++i)
    if (user_list[i] >= 0) par_index[k++] = user_list[i];
  c->NDIM *= 2;
  c->NBC = c->NDIM;
  c->NINT = k + 2;
  c->NFREE = k + 3;
  // For example, the user list {1, 2, -22} gives k 2, par_index {1, 2, 9, 12, 13, 2}, NINT 4 and
  // NFREE 5.
  par_index[k] = 9;
  par_index[k + 1] = 12;
  par_index[k + 2] = 13;
  int next = c->NFREE;
  for (int i = 0; i < n; ++i) {
    const int mark = std::abs(user_list[i]);
    // Marks -21..-31 name PAR[1..11]. They are appended after the free parameters and are not made
    // free.
    if (user_list[i] < 0 && mark >= 21 && mark <= 31) par_index[next++] = mark - 20;
  }
  // The integral conditions after the third read one multiplier mark each.
  const int marks = next - c->NFREE;
  // Conditions 3 to NINT - 1, which number k - 1, each read one mark. Fewer marks end the run with
  // exit code 1.
  if (marks < k - 1) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Error:  IPS=15 with %ld user parameters needs at least %ld entries between "
                 "-31 and -21 in the user list, found %ld\n",
                 static_cast<long>(k), static_cast<long>(k - 1), static_cast<long>(marks));
    KUTA::exitAsTheProgram(1);
  }
  // The packed user parameters are copied again into the entries from NPARX on.
  for (int i = 0; i < k; ++i) par_index[NPARX + i] = par_index[i];
  c->N_USER_PAR = k;
}

// Sets up a short generating run of at most 5 steps with ISW -2 and with ISP and ILP cleared. Only
// node 0 prints the message.
void start_generation_run(int_constants* c) {
  if (c->NODE == 0) std::printf("\nGenerating starting data :\n Restart at EP label below :\n");
  c->NMX = 5;
  c->ISW = -2;
  c->ISP = 0;
  c->ILP = 0;
}

// Continuation of the special point of the restart block in more parameters.
void adjust_special_point(int_constants* c, int* par_index) {
  const long ty = c->TY, aty = std::labs(c->TY);
  const int ips = c->IPS;
  // For the algebraic types a fold gives 2 NDIM + 1 unknowns and a Hopf point 3 NDIM + 2, so NDIM
  // 3 gives 7 and 11.
  if (ips == -1 || ips == 0 || ips == 1) {
    if (ty == 1 || ty == 2 || in_range(aty, 10, 29)) {
      c->NDIM = 2 * c->NDIM + 1;
      c->NFREE = 2;
    } else if (ty == 3 || in_range(aty, 30, 39)) {
      c->NDIM = 3 * c->NDIM + 2;
      c->NFREE = 2;
    }
    return;
  }
  // True when the third active entry already holds the period, or when the user gave exactly two
  // parameters.
  const bool period_second = par_index[2] == 10 || c->N_USER_PAR == 2;
  if (ips == 2) {
    // A fresh fold of periodic orbits runs a generating run on the doubled system with four free
    // parameters.
    if (ty == 5 || ty == 6) {
      start_generation_run(c);
      c->NDIM *= 2;
      if (period_second) {
        par_index[1] = 12;
        par_index[2] = 10;
        par_index[3] = 11;
      } else {
        par_index[2] = 12;
        par_index[3] = 11;
      }
      c->NBC = c->NDIM;
      c->NINT = 3;
      c->NFREE = 4;
    } else if (in_range(aty, 50, 69)) {
      // When a fold branch restarts, the period is made the third entry only if there are two user
      // parameters.
      c->NDIM *= 2;
      if (c->N_USER_PAR == 2) par_index[2] = 10;
      par_index[3] = 11;
      c->NBC = c->NDIM;
      c->NINT = 3;
      c->NFREE = 4;
    } else if (ty == 7) {
      start_generation_run(c);
      c->NDIM *= 2;
      if (period_second) {
        par_index[1] = 10;
        par_index[2] = 12;
      } else {
        par_index[2] = 12;
      }
      c->NBC = c->NDIM;
      c->NINT = 2;
      c->NFREE = 3;
    } else if (in_range(aty, 70, 79)) {
      c->NDIM *= 2;
      if (c->N_USER_PAR == 2) par_index[2] = 10;
      c->NBC = c->NDIM;
      c->NINT = 2;
      c->NFREE = 3;
    } else if (ty == 8) {
      start_generation_run(c);
      // Torus points triple the system.
      c->NDIM *= 3;
      par_index[1] = 10;
      par_index[2] = 11;
      par_index[3] = 12;
      c->NBC = c->NDIM;
      c->NINT = 3;
      c->NFREE = 4;
    } else if (in_range(aty, 80, 89)) {
      c->NDIM *= 3;
      par_index[2] = 10;
      par_index[3] = 11;
      c->NBC = c->NDIM;
      c->NINT = 3;
      c->NFREE = 4;
    }
    return;
  }
  if (ips == 4 && (ty == 5 || ty == 6 || in_range(aty, 50, 69))) {
    if (ty == 5 || ty == 6) start_generation_run(c);
    // For example, NBC 2, NINT 0 and NDIM 2 become NBC 4, NINT 1, NDIM 4 and NFREE 2, so h is 1
    // and par_index[1] becomes 11.
    c->NBC *= 2;
    c->NINT = 2 * c->NINT + 1;
    c->NDIM *= 2;
    c->NFREE = c->NBC + c->NINT - c->NDIM + 1;
    // h free parameters of the base run; the new ones follow them. More than 36 in all is
    // refused by check_npar, so only entries that the active list holds are written.
    const int h = c->NFREE / 2;
    if (h >= 0 && h < NPARX) par_index[h] = h + 10;
    // With h 3 this sets par_index[3] = 13, par_index[4] = 10 and par_index[5] = 11.
    for (int k = 1; k < h && h + k < NPARX; ++k) par_index[h + k] = 9 + k;
  }
}

// The reaction-diffusion types keep the diffusion coefficient of component i in PAR[14 + i]:
// at most 22 components fit below PAR[36].
void refuse_too_many_diffusion_components(const int_constants& c) {
  constexpr int kFirstDiffusion = 14;
  const int ips = c.IPS;
  if (ips != 11 && ips != 12 && ips != 14 && ips != 16 && ips != 17) return;
  // Up to 22 components pass. adjust_constants calls this before the wave types double NDIM, so it
  // checks the user's dimension.
  if (c.NDIM <= NPARX - kFirstDiffusion) return;
  std::fflush(stdout);
  std::fprintf(stderr,
               "Error:  IPS=%d allows at most %d components (diffusion coefficients PAR(%d) to "
               "PAR(%d)); the base dimension is %d\n",
               ips, NPARX - kFirstDiffusion, kFirstDiffusion, NPARX - 1, c.NDIM);
  KUTA::exitAsTheProgram(1);
}

}  // namespace

int select_problem_functions(int_constants ic, problem_functions* table) {
  // On a match the table is filled and 0 is returned. Otherwise only node 0 reports the error, but
  // every node exits with code 1.
  if (select_ae(ic, table) || select_bvp(ic, table)) return 0;
  if (ic.NODE == 0) {
    std::printf("\nInitialization Error\n");
    std::fflush(stdout);
    char restart[64] = "";
    // The restart clause appears only when IRS is above 0.
    if (ic.IRS > 0) std::snprintf(restart, sizeof restart, " at a restart point of type %d", ic.TY);
    std::fprintf(stderr,
                 "Error:  fort.2 line %ld: Initialization Error: no problem type takes IPS=%d "
                 "with ISW=%d%s\n",
                 constants_set_line(), ic.IPS, ic.ISW, restart);
  }
  KUTA::exitAsTheProgram(1);
}

int adjust_constants(int_constants* ic, real_constants* rc, int* par_index, double* PAR) {
  int_constants& c = *ic;
  refuse_too_many_diffusion_components(c);
  // ISW 0 counts as 1.
  if (c.ISW == 0) c.ISW = 1;
  if (rc->DS == 0.0) rc->DS = 0.1;
  // When DS was defaulted to 0.1, DSMIN becomes 1e-5.
  if (rc->DSMIN == 0.0) rc->DSMIN = 1.0e-4 * std::fabs(rc->DS);

  // The wave types become plain 1 or 2 on a doubled system, so the tests below in this function
  // see IPS 1 or 2.
  if (c.IPS == 11 || c.IPS == 12) {
    c.IPS = c.IPS == 11 ? 1 : 2;
    c.NDIM *= 2;
    c.NDIM_BASE = c.NDIM;
  }
  const long isw = std::labs(c.ISW), aty = std::labs(c.TY);
  if ((c.IPS == -1 || c.IPS == 0 || c.IPS == 1) && c.ISW == 1) c.NFREE = 1;
  if (c.IPS == -2) {
    c.NFREE = 1;
    c.ISP = 0;
    c.ILP = 0;
    // IPS -2 continues in PAR[13] alone, with ISP and ILP cleared.
    par_index[0] = 13;
  }
  if (c.IPS == 2 && isw == 1) {
    // Turns ISW -1 into 1 at a Hopf label.
    if (c.TY == 3 || in_range(aty, 30, 39)) c.ISW = 1;
    // With one user parameter, the period PAR[10] becomes the second free one.
    if (c.N_USER_PAR == 1) par_index[1] = 10;
    c.NBC = c.NDIM;
    c.NINT = 1;
    c.NFREE = 2;
  }
  // The free count comes from the condition counts: NBC 2, NINT 1 and NDIM 2 give 2.
  if ((c.IPS == 4 || c.IPS == 7) && isw == 1) c.NFREE = c.NBC + c.NINT - c.NDIM + 1;
  if (c.IPS == 9 && isw == 1) {
    // read_fort12 resizes NDIM, NBC and NINT before the free count is taken.
    read_fort12(ic, par_index, PAR);
    c.NFREE = c.NBC + c.NINT - c.NDIM + 1;
  }
  if (c.IPS == 14 || c.IPS == 16) {
    // NDIM doubles, and PAR[13] is the only free parameter for IPS 14 and 16.
    c.NDIM *= 2;
    c.NBC = c.NDIM;
    c.NINT = 0;
    c.NFREE = 1;
    par_index[0] = 13;
    c.ISP = 0;
    c.ILP = 0;
  }
  if (c.IPS == 17) {
    c.NDIM *= 2;
    c.NBC = c.NDIM;
    c.NINT = 0;
    c.NFREE = 1;
  }
  if (c.IPS == 15) adjust_periodic_optimisation(ic, par_index);
  if (c.IPS == 5) {
    if (c.TY % 10 == 2 || c.IRS == 0) c.NFREE += 1;
    // NFREE 2 adds one unknown. Otherwise, for example, NDIM 3 with NFREE 3 gives 2 * 3 + 3 = 9.
    c.NDIM = c.NFREE == 2 ? c.NDIM + 1 : 2 * c.NDIM + c.NFREE;
    par_index[0] = 9;
  }
  // Only restarts with |ISW| 2 go on to the special-point sizing, after all the type-specific
  // changes above.
  if (c.IRS > 0 && std::labs(c.ISW) == 2) adjust_special_point(ic, par_index);

  // DS and DSMAX grow, and DSMIN shrinks, by the factor 1.0000001.
  rc->DS *= 1.0000001;
  rc->DSMAX *= 1.0000001;
  rc->DSMIN /= 1.0000001;
  return 0;
}

void alloc_work_arrays(int_constants ic) {
  for (double** array :
       {&work_jac_u, &work_jac_par, &work_u_minus, &work_u_plus, &work_f_minus, &work_f_plus}) {
    // The earlier arrays are freed first, so the function can run again after the constants
    // change.
    delete[] * array;
    *array = nullptr;
  }
  delete[] rotation_counts;
  rotation_counts = nullptr;

  // Negative counts are taken as 0.
  const size_t n = ic.NDIM > 0 ? static_cast<size_t>(ic.NDIM) : 0;
  const size_t nbc = ic.NBC > 0 ? static_cast<size_t>(ic.NBC) : 0;
  work_jac_u = new (std::nothrow) double[n * n];
  work_jac_par = new (std::nothrow) double[n * NPARX];
  work_u_minus = new (std::nothrow) double[n];
  work_u_plus = new (std::nothrow) double[n];
  work_f_minus = new (std::nothrow) double[n];
  work_f_plus = new (std::nothrow) double[n];
  // Sized by NBC, one entry per boundary condition.
  rotation_counts = new (std::nothrow) int[nbc];
  // Any failed allocation ends the run through end_run_out_of_memory.
  if (!work_jac_u || !work_jac_par || !work_u_minus || !work_u_plus || !work_f_minus ||
      !work_f_plus || !rotation_counts) {
    end_run_out_of_memory("not enough memory for the work arrays of NDIM=%ld",
                          static_cast<long>(ic.NDIM));
  }
}

// Starts as null.
int (*user_run_check)(const run_requirements* run) = nullptr;

int user_dimension_of_run(const int_constants& ic, const problem_functions& table) {
  const rhs_entry rhs = table.kind == 0 ? table.ae_rhs : table.bvp_rhs;
  const bool wave = rhs == wave_rhs || rhs == wave_hopf_rhs || rhs == periodic_wave_rhs;
  // adjust_constants doubled NDIM_BASE for the wave types, so half of it is the user's dimension.
  return wave ? ic.NDIM_BASE / 2 : ic.NDIM_BASE;
}

bool needs_time_derivatives(const problem_functions& table) {
  // Among the algebraic types only euler_step_rhs and hopf_rhs need time derivatives. Among the
  // boundary-value types, the ones in the list do.
  if (table.kind == 0) return table.ae_rhs == euler_step_rhs || table.ae_rhs == hopf_rhs;
  for (rhs_entry rhs : {periodic_rhs, periodic_wave_rhs, homoclinic_rhs, pde_step_rhs,
                        po_fold_rhs, po_pd_rhs, po_torus_rhs, po_opt_rhs}) {
    if (table.bvp_rhs == rhs) return true;
  }
  return false;
}

bool needs_steady_states_only(const int_constants& ic, const problem_functions& table) {
  // True only for kind 0 with IPS 0 or 1 and the plain or fold right-hand side.
  return table.kind == 0 && (ic.IPS == 0 || ic.IPS == 1) &&
         (table.ae_rhs == plain_rhs || table.ae_rhs == fold_rhs);
}
