// Branch switching of algebraic branches: the store of located branch points with the direction
// of the crossing branch, the retrieval of the next stored point, and the corrector that
// computes the first point on the crossing branch.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "continuation/ae_continuation.h"
#include "continuation/elimination.h"
#include "continuation/unit_files.h"

namespace {

// The trace line of the branch-switching corrector: BR, point, iteration, the parameter and up
// to six components of u.
void write_branch_trace(const int_constants* ic, long ntop, int nit, int p0, double par_cur,
                        const double* u) {
  std::fprintf(fort9_file, " Branch %2ld N=%5ld IT=%2ld PAR(%2ld)=%11.3E U=",
               static_cast<long>(ic->BR), ntop, static_cast<long>(nit), static_cast<long>(p0),
               par_cur);
  const int shown = ic->NDIM < 6 ? ic->NDIM : 6;
  for (int i = 0; i < shown; ++i) std::fprintf(fort9_file, "%11.3E", u[i]);
  std::fputc('\n', fort9_file);
}

}  // namespace

int ae_store_branch_point(int_constants* ic, real_constants*, double*, int* par_index, int* lda,
                          double* aa, int slots, double* bp_u_dir, double* bp_u, double* bp_par,
                          double* bp_par_dir, double* par_cur, double*, double* par_dir,
                          double* u, double* du, double* u_dir, double* dfdu, double* dfdp,
                          double* par_weight, double* u_weight) {
  const int n = ic->NDIM;
  const int m = *lda;
  const int p0 = par_index[0];
  const int k = ic->N_BRANCH_PTS;
  if (k > slots) {
    ic->N_BRANCH_PTS = slots;
    return 0;
  }
  if (k < 1) return 0;  // the caller counts the point before it stores it
  if (k == slots && ic->NODE == 0)
    std::fprintf(fort9_file, "%4li%6li NOTE:No more branch points can be stored\n",
                 static_cast<long>(ic->BR), next_point(ic));
  // The direction of the crossing branch: the null vector of the Jacobian bordered by the
  // direction of the current branch.
  fill_bordered_rows(n, m, aa, dfdu, dfdp, p0);
  for (int j = 0; j < n; ++j) aa[n + static_cast<long>(m) * j] = u_dir[j];
  aa[n + static_cast<long>(m) * n] = *par_dir;
  nlvc(n + 1, m, 1, aa, du);
  double q = par_weight[p0] * du[n] * du[n];
  for (int j = 0; j < n; ++j) q += u_weight[j] * du[j] * du[j];
  const double scale = 1.0 / std::sqrt(q);
  for (int j = 0; j <= n; ++j) du[j] *= scale;

  const int slot = k - 1;
  bp_par_dir[slot] = du[n];
  for (int i = 0; i < n; ++i) {
    bp_u[slot + static_cast<long>(slots) * i] = u[i];
    bp_u_dir[slot + static_cast<long>(slots) * i] = du[i];
  }
  bp_par[slot] = *par_cur;
  return 0;
}

int ae_take_branch_point(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                         double* step, int slots, double* bp_u_dir, double* bp_u,
                         double* bp_par, double* bp_par_dir, double* par_cur, double*,
                         double* par_dir, double* u, double* u_dir) {
  const int n = ic->NDIM;
  *step = ic->SWITCH_SIDE != 0 ? rc->DS : -rc->DS;
  *par_cur = bp_par[0];
  PAR[par_index[0]] = bp_par[0];
  *par_dir = bp_par_dir[0];
  for (int i = 0; i < n; ++i) {
    u[i] = bp_u[static_cast<long>(slots) * i];
    u_dir[i] = bp_u_dir[static_cast<long>(slots) * i];
  }
  // The last component of an extended system is the second parameter.
  if (std::labs(ic->ISW) == 2) PAR[par_index[1]] = u[n - 1];
  if (ic->MXBF >= 0) ic->SWITCH_SIDE = 1 - ic->SWITCH_SIDE;
  if (ic->SWITCH_SIDE != 0) {
    // Slot 0 is used up: the other stored points move down by one.
    for (int k = 1; k < ic->N_BRANCH_PTS && k < slots; ++k) {
      bp_par[k - 1] = bp_par[k];
      bp_par_dir[k - 1] = bp_par_dir[k];
      for (int i = 0; i < n; ++i) {
        const long at = k + static_cast<long>(slots) * i;
        bp_u[at - 1] = bp_u[at];
        bp_u_dir[at - 1] = bp_u_dir[at];
      }
    }
  }
  return 0;
}

int ae_switch_branch(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                     rhs_entry rhs, int* lda, double* aa, double* rhs_ext, double* par_cur,
                     double* par_old, double* par_dir, double* u, double* du, double* u_old,
                     double* u_dir, double* f, double* dfdu, double* dfdp, double* step,
                     double* par_weight, double* u_weight) {
  const int n = ic->NDIM;
  const int m = *lda;
  const int p0 = par_index[0];
  const double wp = par_weight[p0];
  const bool trace = ic->IID >= 2 && ic->NODE == 0;

  // Predict along the stored direction from the branch point.
  *par_old = *par_cur;
  *par_cur = *par_cur + *step * *par_dir;
  for (int i = 0; i < n; ++i) {
    u_old[i] = u[i];
    u[i] = u[i] + *step * u_dir[i];
  }
  const long ntop = next_point(ic);
  std::vector<double> u1(n);
  bool fixed_step = false;  // which of the two notes ends the switch
  for (;;) {
    rc->DS_LAST = *step;
    ic->IT = 0;
    if (trace) write_branch_trace(ic, ntop, 0, p0, *par_cur, u);
    const double p1 = *par_cur;
    for (int i = 0; i < n; ++i) u1[i] = u[i];
    for (int nit = 1; nit <= ic->ITNW; ++nit) {
      ic->IT = nit;
      PAR[p0] = *par_cur;
      if (iterate_failed(rhs(ic, rc, n, u, u_old, par_index, PAR, 2, f, dfdu, dfdp), ic,
                         "the right-hand side"))
        break;  // not defined at this iterate: a failed attempt
      // f = 0, and the new point in the hyperplane through the predicted point that is
      // orthogonal (in the weighted product) to the stored direction.
      fill_bordered_rows(n, m, aa, dfdu, dfdp, p0);
      double offset = 0.0;
      for (int k = 0; k < n; ++k) {
        rhs_ext[k] = -f[k];
        aa[n + static_cast<long>(m) * k] = u_weight[k] * u_dir[k];
        offset += u_weight[k] * (u[k] - u1[k]) * u_dir[k];
      }
      aa[n + static_cast<long>(m) * n] = wp * *par_dir;
      rhs_ext[n] = -offset - (*par_cur - p1) * wp * *par_dir;
      double dumx = 0.0, umx = 0.0;
      if (!ae_newton_update(ic, rc, lda, aa, rhs_ext, du, u, par_cur, &dumx, &umx)) break;
      if (trace) write_branch_trace(ic, ntop, nit, p0, *par_cur, u);
      if (std::fabs(du[n]) / (1.0 + std::fabs(*par_cur)) < rc->EPSL &&
          dumx / (1.0 + umx) < rc->EPSU)
        return 0;
    }
    if (ic->DS_ADAPT == 0) {
      fixed_step = true;
      break;
    }
    shrink_step_size(ic, rc, step);
    if (!(std::fabs(*step) >= rc->DSMIN)) break;
    // Predict again from the branch point with the smaller step.
    *par_cur = *par_old + *step * *par_dir;
    for (int i = 0; i < n; ++i) u[i] = u_old[i] + *step * u_dir[i];
    if (trace)
      std::fprintf(fort9_file, "%4li%6li NOTE:Retrying step\n", static_cast<long>(ic->BR), ntop);
  }
  if (ic->NODE == 0 && fixed_step) {
    std::fprintf(fort9_file,
                 "%4li%6li NOTE:No convergence when switching branches with fixed step size\n",
                 static_cast<long>(ic->BR), ntop);
  } else if (ic->NODE == 0) {
    std::fprintf(fort9_file,
                 "%4li%6li NOTE:No convergence when switching branches with minimum step size\n",
                 static_cast<long>(ic->BR), ntop);
  }
  *par_cur = *par_old;
  PAR[p0] = *par_old;
  for (int i = 0; i < n; ++i) u[i] = u_old[i];
  ic->STOP = 1;
  return 0;
}
