// Algebraic continuation: pseudo-arclength continuation of a branch of solutions of
// f(u, p) = 0 with a secant predictor, a Newton corrector on the system extended by a distance
// equation, step-size control, special-point tests and branch switching.
#include "continuation/ae_continuation.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "continuation/ae_special_points.h"
#include "continuation/diagram_output.h"
#include "continuation/drivers.h"
#include "continuation/elimination.h"
#include "continuation/problem_entries.h"
#include "continuation/query_context.h"
#include "continuation/restart_file.h"
#include "continuation/solution_file.h"
#include "continuation/unit_files.h"
#include "continuation/user_functions.h"
#include "platform/process_end.h"

// Returns the number the point being computed will get, wrapping at 10000: PT = 9999 gives 0. The
// traces and notes print this number.
long next_point(const int_constants* ic) { return (ic->PT + 1) % 10000; }

// Optional hook that require_ok calls just before exiting, and only when the status is
// USER_POINT_FAILED.
void (*user_point_failure_report)() = nullptr;

// Any nonzero status is fatal. Both output streams are flushed first so the error message follows
// everything already written. The message names the current branch and the next point number, and
// the process then exits with code 1.
void require_ok(int status, const int_constants* ic, const char* what) {
  if (status == 0) return;
  std::fflush(stdout);
  if (fort9_file) std::fflush(fort9_file);
  if (status == USER_POINT_FAILED && user_point_failure_report) user_point_failure_report();
  std::fprintf(stderr, "Error:  %s returned status %d (branch %d, point %ld); exiting\n", what,
               status, ic->BR, next_point(ic));
  KUTA::exitAsTheProgram(1);
}

// Separates the one status a corrector can recover from, USER_POINT_FAILED, which returns true so
// the caller drops the attempt. Any other nonzero status ends the run through require_ok; zero
// returns false.
bool iterate_failed(int status, const int_constants* ic, const char* what) {
  if (status == USER_POINT_FAILED) return true;
  require_ok(status, ic, what);
  return false;
}

bool all_finite(int n, const double* v) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Solves the bordered (n+1)-system aa·du = rhs_ext with ge, which also leaves the determinant in
// rc->DET. It then adds du[0..n-1] to u and du[n] to the parameter. dumx is the largest |du_i| and
// umx the largest |u_i| after the update; the callers use them for the relative convergence test.
bool ae_newton_update(int_constants* ic, real_constants* rc, int* lda, double* aa,
                      double* rhs_ext, double* du, double* u, double* par_cur, double* dumx,
                      double* umx) {
  const int n = ic->NDIM;
  if (ic->IID >= 5) {
    int n1 = n + 1;
    write_jacobian_trace(ic, &n1, lda, aa, rhs_ext);
  }
  ge(n + 1, *lda, aa, 1, n + 1, du, n + 1, rhs_ext, &rc->DET);
  if (!all_finite(n + 1, du)) return false;  // a failed attempt, never a step to NaN
  *dumx = 0.0;
  *umx = 0.0;
  for (int i = 0; i < n; ++i) {
    u[i] += du[i];
    *dumx = std::fmax(*dumx, std::fabs(du[i]));
    *umx = std::fmax(*umx, std::fabs(u[i]));
  }
  *par_cur += du[n];
  return std::isfinite(*par_cur) && std::isfinite(*umx);  // overflowed: failed too
}

// aa is column-major with leading dimension lda. Columns 0..n-1 get the columns of dfdu, which has
// leading dimension n, and column n gets column p0 of dfdp. Row n is left for the caller's extra
// equation. Example n = 2, lda = 3: aa[0..1] = dfdu[0..1], aa[3..4] = dfdu[2..3], aa[6..7] =
// dfdp[2*p0..2*p0+1], while aa[2], aa[5] and aa[8] are untouched.
void fill_bordered_rows(int n, int lda, double* aa, const double* dfdu, const double* dfdp,
                        int p0) {
  for (int j = 0; j < n; ++j)
    std::memcpy(aa + static_cast<long>(lda) * j, dfdu + static_cast<long>(n) * j,
                sizeof(double) * n);
  std::memcpy(aa + static_cast<long>(lda) * n, dfdp + static_cast<long>(n) * p0,
              sizeof(double) * n);
}

namespace {

// Capacity of the branch-point store. The stored vectors are indexed slot + slots*i, so the slot
// index runs fastest.
constexpr int kBranchPointSlots = 20;

// The components of the model in a travelling-wave run (the wave system has twice as many),
// 0 in any other run; set by the driver from its right-hand side. The start without restart
// and the parameter output hand the user functions the model's dimension.
int wave_components = 0;

// Remainder with the sign of the dividend, as the type codes use it.
inline int last_digit(int ty) { return ty % 10; }

// The Newton trace line of iteration nit: BR, point, nit, the parameter and up to six
// components of u.
void write_newton_trace(const int_constants* ic, long ntop, int nit, double par_cur,
                        const double* u) {
  std::fprintf(fort9_file, "%4li%6li%4li    %14.6E              ", static_cast<long>(ic->BR),
               ntop, static_cast<long>(nit), par_cur);
  const int shown = ic->NDIM < 6 ? ic->NDIM : 6;
  for (int i = 0; i < shown; ++i) std::fprintf(fort9_file, "%14.6E", u[i]);
  std::fputc('\n', fort9_file);
}

// The step-size table of adapt_step_size; failed says that the step did not converge.
void step_size_rule(int_constants* ic, real_constants* rc, double* step, bool failed) {
  const int it = ic->IT;
  const int itnw = ic->ITNW;
  // The iteration bounds of the table. With ITNW = 8, lo = 4 and hi = 8: 1 iteration doubles the
  // step, 2 multiply it by 1.5, 3–4 by 1.1, 5–7 leave it, and 8 or more halve it. ITNW ≤ 3 uses lo
  // = 2 and hi = 3.
  const int lo = itnw > 3 ? itnw / 2 : 2;
  const int hi = itnw > 3 ? itnw : 3;
  const double old = *step;
  if (it <= 1) {
    *step = 2.0 * old;
  } else if (it == 2) {
    *step = 1.5 * old;
  } else if (it <= lo) {
    *step = 1.1 * old;
  } else if (it < hi) {
    // unchanged
  } else {
    *step = 0.5 * old;
  }
  // A failed step must shrink. With ITNW = 1, IT = ITNW = 1 would double the step in the table, so
  // here it is halved instead.
  if (failed && !(std::fabs(*step) < std::fabs(old))) *step = 0.5 * old;
  // Caps the magnitude at DSMAX while keeping the sign, which is the direction along the branch.
  if (std::fabs(*step) > rc->DSMAX) *step = std::copysign(rc->DSMAX, *step);
  // The iteration count is reported against the point just finished, and the new step size against
  // the next one.
  std::fprintf(fort9_file, "%4li%6li        Iterations     %3li\n", std::labs(ic->BR),
               next_point(ic) - 1, static_cast<long>(it));
  std::fprintf(fort9_file, "%4li%6li        Stepsize      %14.6E\n", std::labs(ic->BR),
               next_point(ic), *step);
}

// The last values of the test functions of the current branch.
struct test_values {
  double fold = 0.0;
  double bp = 0.0;
  double hopf = 0.0;
  std::vector<double> uzr;

  void reset_fold_bp_hopf() { fold = bp = hopf = 0.0; }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

int ae_user_start(int_constants* ic, real_constants*, double* PAR, int*, double* u) {
  // For a travelling wave, the user fills only the first c components. Components c..2c-1, bounded
  // by NDIM, are then zeroed.
  if (wave_components == 0) return user_start_point(ic->NDIM, 0.0, u, PAR);
  // A travelling wave starts from a steady state of the model: u from the user, u' = 0.
  const int c = wave_components;
  const int status = user_start_point(c, 0.0, u, PAR);
  for (int i = c; i < 2 * c && i < ic->NDIM; ++i) u[i] = 0.0;
  return status;
}

int ae_parameter_output(int_constants* ic, real_constants* rc, double* u, double* PAR) {
  // Stores the query context before the user output runs, so the user code can read the current
  // constants.
  store_query_context(ic, rc);
  return user_parameter_output(wave_components != 0 ? wave_components : ic->NDIM_BASE, u, PAR);
}

// Scales v in place to unit Euclidean length, with no weights.
void normalize_vector(int* n, double* v) {
  double s = 0.0;
  for (int i = 0; i < *n; ++i) s += v[i] * v[i];
  s = std::sqrt(s);
  for (int i = 0; i < *n; ++i) v[i] /= s;
}

void adapt_step_size(int_constants* ic, real_constants* rc, double* step) {
  // Passes the iteration count of the last converged step to the table.
  step_size_rule(ic, rc, step, false);
}

void shrink_step_size(int_constants* ic, real_constants* rc, double* step) {
  // Forcing IT to ITNW puts a failed step on the halving row of the table.
  ic->IT = ic->ITNW;
  step_size_rule(ic, rc, step, true);
}

// Secant predictor. The direction is the last secant divided by DS_LAST, the step that produced
// it, and the next point is predicted with the new step. Example: par_old = 1.0, par_cur = 1.1,
// DS_LAST = 0.1 gives par_dir = 1. With step 0.2 this makes par_old = 1.1 and par_cur = 1.3.
void ae_predictor(int_constants* ic, real_constants* rc, double* step, double* par_cur,
                  double* par_old, double* par_dir, double* u, double* u_old, double* u_dir) {
  const int n = ic->NDIM;
  *par_dir = (*par_cur - *par_old) / rc->DS_LAST;
  for (int i = 0; i < n; ++i) u_dir[i] = (u[i] - u_old[i]) / rc->DS_LAST;
  *par_old = *par_cur;
  *par_cur = *par_cur + *step * *par_dir;
  for (int i = 0; i < n; ++i) {
    u_old[i] = u[i];
    u[i] = u[i] + *step * u_dir[i];
  }
  if (ic->IPS == -2) rc->PREV_PAR = *par_old;
}

// Corrects the predicted point with Newton on f = 0 plus a distance equation. The distance
// equation divides (Σ w_k (u_k−u_old_k)² + wp (p−p_old)²) by step and requires it to equal step.
// If an attempt fails, the step is shrunk and the point re-predicted from u_old.
void ae_step(int_constants* ic, real_constants* rc, double* PAR, int* par_index, rhs_entry rhs,
             double* step, int* lda, double* aa, double* rhs_ext, double* par_cur,
             double* par_old, double* par_dir, double* u, double* du, double* u_old,
             double* u_dir, double* f, double* dfdu, double* dfdp, double* par_weight,
             double* u_weight) {
  // Static, so retries of the same point, even across calls, print the separator line only once.
  static long separator_point = -1;  // point number of the last separator line
  const int n = ic->NDIM;
  const int m = *lda;
  const int p0 = par_index[0];
  const double wp = par_weight[p0];
  const bool trace = ic->IID >= 2 && ic->NODE == 0;
  bool fixed_step = false;  // which of the two notes ends the step
  long ntop = 0;
  for (;;) {
    rc->DS_LAST = *step;
    ic->IT = 0;
    ntop = next_point(ic);
    const double s = 1.0 / *step;
    if (trace) {
      if (ntop != separator_point) {
        write_equals_line(fort9_file);
        separator_point = ntop;
      }
      std::fprintf(fort9_file, "  BR    PT  IT\n");
      write_newton_trace(ic, ntop, 0, *par_cur, u);
    }
    bool converged = false;
    double dref = 0.0;
    // A non-finite step cannot give a finite point: it fails like a diverging attempt.
    for (int nit = 1; nit <= ic->ITNW && std::isfinite(*step); ++nit) {
      ic->IT = nit;
      PAR[p0] = *par_cur;
      if (iterate_failed(rhs(ic, rc, n, u, u_old, par_index, PAR, 2, f, dfdu, dfdp), ic,
                         "the right-hand side"))
        break;  // not defined at this iterate: a failed attempt
      fill_bordered_rows(n, m, aa, dfdu, dfdp, p0);
      double dist = 0.0;
      for (int k = 0; k < n; ++k) {
        const double d = u[k] - u_old[k];
        aa[n + static_cast<long>(m) * k] = s * 2.0 * u_weight[k] * d;
        dist += u_weight[k] * d * d;
        rhs_ext[k] = -f[k];
      }
      const double dp = *par_cur - *par_old;
      aa[n + static_cast<long>(m) * n] = s * 2.0 * wp * dp;
      rhs_ext[n] = *step - s * dist - s * wp * dp * dp;
      double dumx = 0.0, umx = 0.0;
      if (!ae_newton_update(ic, rc, lda, aa, rhs_ext, du, u, par_cur, &dumx, &umx)) break;
      if (trace) write_newton_trace(ic, ntop, nit, *par_cur, u);
      // Relative corrections. For example, du[n] = 1e-7 at parameter 9 gives rdp = 1e-8.
      const double rdp = std::fabs(du[n]) / (1.0 + std::fabs(*par_cur));
      const double rdu = dumx / (1.0 + umx);
      if (rdp <= rc->EPSL && rdu <= rc->EPSU) {
        converged = true;
        break;
      }
      // The first iteration sets the divergence bound at 20 times its correction. A later
      // iteration above that bound abandons the attempt. Example: d = 1e-3 gives dref = 2e-2, so d
      // = 0.05 at iteration 3 stops.
      const double d = std::fmax(rdp, rdu);
      if (nit == 1) {
        dref = 20.0 * d;
      } else if (d > dref) {
        break;  // diverging
      }
    }
    if (converged) {
      require_ok(ae_parameter_output(ic, rc, u, PAR), ic, "the parameter output");
      if (trace) std::fputc('\n', fort9_file);
      return;
    }
    // With DS_ADAPT = 0 there is no retry with a smaller step.
    if (ic->DS_ADAPT == 0) {
      fixed_step = true;
      break;
    }
    shrink_step_size(ic, rc, step);
    if (!std::isfinite(*step) || std::fabs(*step) < rc->DSMIN) break;
    *par_cur = *par_old + *step * *par_dir;
    for (int i = 0; i < n; ++i) u[i] = u_old[i] + *step * u_dir[i];
    if (trace) std::fprintf(fort9_file, " NOTE:Retrying step\n");
  }
  if (ic->NODE == 0 && fixed_step) {
    std::fprintf(fort9_file, "%4li%6li NOTE:No convergence with fixed step size\n",
                 static_cast<long>(ic->BR), ntop);
  } else if (ic->NODE == 0) {
    std::fprintf(fort9_file, "%4li%6li NOTE:No convergence using minimum step size\n",
                 static_cast<long>(ic->BR), ntop);
  }
  *par_cur = *par_old;
  PAR[p0] = *par_old;
  for (int i = 0; i < n; ++i) u[i] = u_old[i];
  ic->STOP = 1;
}

void ae_starting_direction(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                           rhs_entry rhs, double* step, int* lda, double* aa, double* rhs_ext,
                           double* par_cur, double* par_old, double* par_dir, double* u,
                           double* du, double* u_old, double* u_dir, double* f, double* dfdu,
                           double* dfdp, double* par_weight, double* u_weight) {
  const int n = ic->NDIM;
  const int m = *lda;
  const int p0 = par_index[0];
  *par_old = PAR[p0];
  for (int i = 0; i < n; ++i) u_old[i] = u[i];
  require_ok(rhs(ic, rc, n, u, u_old, par_index, PAR, 2, f, dfdu, dfdp), ic,
             "the right-hand side");
  // Row n is zeroed, so nlvc returns a null vector of the n×(n+1) Jacobian [dfdu | dfdp_p0].
  fill_bordered_rows(n, m, aa, dfdu, dfdp, p0);
  for (int j = 0; j <= n; ++j) aa[n + static_cast<long>(m) * j] = 0.0;
  // rhs_ext is not passed to nlvc; it only appears in the trace below.
  for (int i = 0; i < n; ++i) rhs_ext[i] = f[i];
  rhs_ext[n] = 0.0;
  int n1 = n + 1;
  if (ic->IID >= 3) write_jacobian_trace(ic, &n1, lda, aa, rhs_ext);
  nlvc(n1, m, 1, aa, du);
  double q = par_weight[p0] * du[n] * du[n];
  for (int i = 0; i < n; ++i) q += u_weight[i] * du[i] * du[i];
  // Normalises in the weighted norm and flips the sign so the parameter component is not negative.
  // Example n = 1, unit weights, du = (0.6, −0.8): q = 1, scale = −1, du becomes (−0.6, 0.8).
  const double scale = (du[n] < 0.0 ? -1.0 : 1.0) / std::sqrt(q);
  for (int i = 0; i <= n; ++i) du[i] *= scale;
  for (int i = 0; i < n; ++i) {
    u_dir[i] = du[i];
    u[i] = u_old[i] + *step * u_dir[i];
  }
  *par_dir = du[n];
  *par_cur = *par_old + *step * *par_dir;
  ae_step(ic, rc, PAR, par_index, rhs, step, lda, aa, rhs_ext, par_cur, par_old, par_dir, u, du,
          u_old, u_dir, f, dfdu, dfdp, par_weight, u_weight);
}

void ae_output_point(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                     double* par_cur, double* u) {
  // PT counts the output points of the branch; the first output is point 1.
  ic->PT += 1;
  require_ok(ae_parameter_output(ic, rc, u, PAR), ic, "the parameter output");
  const int start = ic->START_TY;
  // Every NPR-th point that has no other type is typed as regular output. Example START_TY = 1,
  // NPR = 10, PT = 20 gives TY = 14.
  if (ic->NPR != 0 && ic->PT % ic->NPR == 0 && last_digit(ic->TY) == 0) ic->TY = 10 * start + 4;

  const int n = ic->NDIM;
  const int iplt = ic->IPLT;
  // Chooses the measure by IPLT. |IPLT| in 1..n, IPLT in n+1..2n and IPLT in 2n+1..3n each pick
  // one component; example n = 3: IPLT = 5 and IPLT = −2 both pick u[1]. Any other value gives the
  // Euclidean norm of the first NDIM_BASE components.
  const long m = std::labs(iplt);
  double measure;
  if (m >= 1 && m <= n) {
    measure = u[m - 1];
  } else if (iplt >= n + 1 && iplt <= 2 * n) {
    measure = u[iplt - n - 1];
  } else if (iplt >= 2 * n + 1 && iplt <= 3 * n) {
    measure = u[iplt - 2 * n - 1];
  } else {
    double s = 0.0;
    for (int i = 0; i < ic->NDIM_BASE; ++i) s += u[i] * u[i];
    measure = std::sqrt(s);
  }
  rc->PLOT_VALUE = measure;

  // STOP = 1 comes from a failed correction and is typed with a negative end code. STOP = −1 comes
  // from a stopping user zero. Otherwise, leaving the parameter or measure bounds, or reaching NMX
  // points, ends the branch here.
  if (ic->STOP == 1) {
    ic->TY = -(10 * start + 9);
  } else if (ic->STOP == -1) {
    ic->TY = 10 * start + 9;
  } else if (*par_cur < rc->PAR_MIN || *par_cur > rc->PAR_MAX || measure < rc->NORM_MIN ||
             measure > rc->NORM_MAX || ic->PT == ic->NMX) {
    ic->STOP = 1;
    ic->TY = 10 * start + 9;
  }

  int label = 0;
  // Only typed points get a label, negative types included: −19 % 10 = −9.
  if (last_digit(ic->TY) != 0) label = next_label(ic);
  int pt = ic->PT;
  if (std::labs(ic->IPS) == 1 && ic->PT > 1 && std::labs(ic->ISW) != 2 &&
      ic->N_STABLE == ic->NDIM)
    pt = -pt;
  int br = ic->BR;
  write_point_line(ic, rc, PAR, par_index, par_index + NPARX, &br, &pt, &label, &measure, u);
  // The full solution is written only for labelled points.
  if (label != 0) write_ae_solution(ic, rc, PAR, par_index, &label, par_cur, u);
}

// ---------------------------------------------------------------------------------------------

int ae_continuation(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                    rhs_entry rhs, ae_start_entry start, ae_output_entry output,
                    double* par_weight, double* u_weight, int* uzr_par, double* uzr_value) {
  const int n = ic->NDIM;
  int lda = n + 1;
  // This file-level value must be set before the start and output calls below, which read it.
  wave_components = rhs == wave_rhs || rhs == wave_hopf_rhs ? user_dimension(ic, rhs) : 0;
  std::vector<double> u(n, 0.0), u_old(n, 0.0), u_dir(n, 0.0), f(n, 0.0);
  std::vector<double> dfdu(static_cast<size_t>(n) * n, 0.0);
  std::vector<double> dfdp(static_cast<size_t>(n) * NPARX, 0.0);
  std::vector<double> aa(static_cast<size_t>(lda) * lda, 0.0), rhs_ext(lda, 0.0), du(lda, 0.0);
  std::vector<double> bp_u(static_cast<size_t>(kBranchPointSlots) * n, 0.0);
  std::vector<double> bp_u_dir(static_cast<size_t>(kBranchPointSlots) * n, 0.0);
  std::vector<double> bp_par(kBranchPointSlots, 0.0), bp_par_dir(kBranchPointSlots, 0.0);
  test_values last;
  // A negative NUZR counts as none.
  last.uzr.assign(ic->NUZR > 0 ? ic->NUZR : 0, 0.0);

  int branch_counter = ic->BR;
  double step = rc->DS;
  double par_cur = 0.0, par_old = 0.0, par_dir = 0.0;

  ic->N_STABLE = 0;
  ic->IT = 0;
  rc->DS_LAST = rc->DS;
  ic->N_BRANCH_PTS = 0;
  ic->SWITCH_SIDE = 1;
  ic->PT = 0;
  ic->LAB = 0;

  require_ok(start(ic, rc, PAR, par_index, u.data()), ic, "the start entry");
  require_ok(output(ic, rc, u.data(), PAR), ic, "the parameter output");
  scan_restart_labels(ic);
  write_fort7_header(ic, rc, PAR, par_index);

  ic->STOP = 0;
  // A fresh start types its first point as an end point so it is labelled, e.g. START_TY = 1 gives
  // 19. A restart leaves it untyped.
  ic->TY = ic->IRS != 0 ? 0 : 10 * ic->START_TY + 9;
  const int p0 = par_index[0];
  par_cur = PAR[p0];
  ae_output_point(ic, rc, PAR, par_index, &par_cur, u.data());

  // The arguments that every step, test and switch shares.
  auto corrected_step = [&](double* s) {
    ae_step(ic, rc, PAR, par_index, rhs, s, &lda, aa.data(), rhs_ext.data(), &par_cur, &par_old,
            &par_dir, u.data(), du.data(), u_old.data(), u_dir.data(), f.data(), dfdu.data(),
            dfdp.data(), par_weight, u_weight);
  };
  // Runs one test through the locator; true when it located a zero (TY := -1). The typing
  // below never leaves TY at -1, so an earlier type of the point is kept when nothing is found.
  auto locate = [&](ae_test_function* test, double* last_value) {
    const int ty_before = ic->TY;
    require_ok(ae_locate_special_point(ic, rc, PAR, par_index, test, rhs, &lda, aa.data(),
                                       rhs_ext.data(), &par_cur, &par_old, &par_dir, u.data(),
                                       du.data(), u_old.data(), u_dir.data(), f.data(),
                                       dfdu.data(), dfdp.data(), last_value, par_weight,
                                       u_weight, uzr_par, uzr_value),
               ic, "the special-point location");
    const bool located = ic->TY == -1;
    if (!located) ic->TY = ty_before;
    return located;
  };

  // Skips the first step when the first point already ended the branch, e.g. by lying outside the
  // bounds.
  if (ic->STOP != 1) {
    ae_starting_direction(ic, rc, PAR, par_index, rhs, &step, &lda, aa.data(), rhs_ext.data(),
                          &par_cur, &par_old, &par_dir, u.data(), du.data(), u_old.data(),
                          u_dir.data(), f.data(), dfdu.data(), dfdp.data(), par_weight, u_weight);
  }
  bool branch_ended = ic->STOP == 1;
  if (!branch_ended) ic->TY = 0;
  int branch_points_used = 0;
  const int start_ty = ic->START_TY;

  for (;;) {
    if (!branch_ended) {
      ae_predictor(ic, rc, &step, &par_cur, &par_old, &par_dir, u.data(), u_old.data(),
                   u_dir.data());
      corrected_step(&step);
      if (ic->STOP != 1) {
        bool stop_tests = false;
        for (int j = 0; j < ic->NUZR && !stop_tests; ++j) {
          ic->UZR_INDEX = j;
          if (locate(ae_user_zero_function, &last.uzr[j])) {
            // A user zero with a negative parameter index ends the branch after this point. The
            // others mark the point and clear every user-zero value.
            if (uzr_par[j] < 0) {
              ic->STOP = -1;
              ic->TY = 0;  // typed EP by the output of the point
            } else {
              ic->TY = -(10 * start_ty + 4);
              for (double& v : last.uzr) v = 0.0;
            }
          }
          stop_tests = ic->STOP == 1;
        }
        if (!stop_tests && ic->ILP == 1 && locate(ae_fold_function, &last.fold)) {
          last.reset_fold_bp_hopf();
          ic->TY = 10 * start_ty + 2;
        }
        if (!stop_tests && ic->ISP != 0) {
          if (locate(ae_bp_function, &last.bp)) {
            // The count is raised before storing, because the store writes into slot
            // N_BRANCH_PTS−1 and ignores a count below 1.
            ic->N_BRANCH_PTS += 1;
            ic->TY = 10 * start_ty + 1;
            ae_store_branch_point(ic, rc, PAR, par_index, &lda, aa.data(), kBranchPointSlots,
                                  bp_u_dir.data(), bp_u.data(), bp_par.data(), bp_par_dir.data(),
                                  &par_cur, &par_old, &par_dir, u.data(), du.data(), u_dir.data(),
                                  dfdu.data(), dfdp.data(), par_weight, u_weight);
            last.reset_fold_bp_hopf();
          }
          stop_tests = ic->STOP == 1;
        }
        if (!stop_tests && std::labs(ic->IPS) == 1 && locate(ae_hopf_function, &last.hopf)) {
          last.hopf = 0.0;
          ic->TY = 10 * start_ty + 3;
        }
      }
      ae_output_point(ic, rc, PAR, par_index, &par_cur, u.data());
      const int digit = last_digit(ic->TY);
      // Only plain or regular-output points adapt the step. Example: a user-zero point has TY =
      // −14, and −14 % 10 = −4, so it does not adapt.
      if (ic->DS_ADAPT != 0 && ic->PT % ic->DS_ADAPT == 0 && (digit == 0 || digit == 4))
        adapt_step_size(ic, rc, &step);
      ic->TY = 0;
      // Both STOP = 1 and STOP = −1 fall through to branch switching.
      if (ic->STOP == 0) continue;
    }

    // The branch has ended: switch to the next stored branch point, if any is left.
    branch_ended = false;
    // MXBF bounds how many stored points are used up.
    if (ic->N_BRANCH_PTS == 0 || branch_points_used >= std::labs(ic->MXBF)) break;
    ae_take_branch_point(ic, rc, PAR, par_index, &step, kBranchPointSlots, bp_u_dir.data(),
                         bp_u.data(), bp_par.data(), bp_par_dir.data(), &par_cur, &par_old,
                         &par_dir, u.data(), u_dir.data());
    // With MXBF ≥ 0 each point is taken twice. The first take steps +DS and sets SWITCH_SIDE to 0;
    // the second steps −DS, sets it back to 1, and shifts the store down, so only then is the
    // point counted as used. With MXBF < 0, SWITCH_SIDE stays 1 and each point is used once.
    if (ic->SWITCH_SIDE == 1) {
      ic->N_BRANCH_PTS -= 1;
      branch_points_used += 1;
    }
    last.reset_fold_bp_hopf();
    for (double& v : last.uzr) v = 0.0;
    // Both sides of one branch point share a branch number; the number advances only on the first
    // side, or on every point when MXBF < 0.
    if (ic->MXBF < 0 || ic->SWITCH_SIDE == 0) branch_counter = next_branch_number(branch_counter);
    ic->BR = branch_counter;
    rc->DS_LAST = step;
    ic->PT = 0;
    ic->STOP = 0;
    ic->TY = 0;
    ic->IT = 0;
    // Outputs the branch point again as point 1 of the new branch.
    ae_output_point(ic, rc, PAR, par_index, &par_cur, u.data());
    if (ic->STOP == 1) {
      branch_ended = true;
      continue;
    }
    ae_switch_branch(ic, rc, PAR, par_index, rhs, &lda, aa.data(), rhs_ext.data(), &par_cur,
                     &par_old, &par_dir, u.data(), du.data(), u_old.data(), u_dir.data(),
                     f.data(), dfdu.data(), dfdp.data(), &step, par_weight, u_weight);
    if (ic->STOP == 1) {
      // The failed switch left the branch point in u, and that point is output as the end of this
      // branch.
      ae_output_point(ic, rc, PAR, par_index, &par_cur, u.data());
      branch_ended = true;
      continue;
    }
    ae_output_point(ic, rc, PAR, par_index, &par_cur, u.data());
    if (ic->STOP == 1) {
      branch_ended = true;
      continue;
    }
    last.reset_fold_bp_hopf();
  }
  return 0;
}

int run_ae_continuation(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                        rhs_entry rhs, ae_start_entry start, ae_output_entry output,
                        double* par_weight, double* u_weight, int* uzr_par, double* uzr_value) {
  // The result of the continuation is discarded; this wrapper returns 0.
  ae_continuation(ic, rc, PAR, par_index, rhs, start, output, par_weight, u_weight, uzr_par,
                  uzr_value);
  return 0;
}
