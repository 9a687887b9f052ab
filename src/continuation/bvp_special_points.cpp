// Special points of boundary-value branches: the test functions of user zeros, folds, branch
// points and secondary bifurcations of periodic orbits (with the Floquet multipliers), their
// locator, the type of a located secondary bifurcation and the rotation counts.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "continuation/ae_continuation.h"
#include "continuation/ae_special_points.h"
#include "continuation/bvp_continuation.h"
#include "continuation/collocation/collocation_solve.h"
#include "continuation/elimination.h"
#include "continuation/kernels/floquet_multipliers.h"
#include "continuation/problem_types.h"
#include "continuation/reformulated_problems.h"
#include "continuation/unit_files.h"

namespace {

// Column-major index of element (row, column) in an array whose leading dimension is rows; for
// example, at(2, 3, 10) = 2 + 10·3 = 32.
inline long at(long row, long column, long rows) { return row + rows * column; }

// One line per multiplier.
void write_multiplier_values(const int_constants* ic, const std::complex<double>* multipliers) {
  // The branch number is printed as its absolute value, and the point number comes from
  // next_point.
  const long br = std::labs(ic->BR), pt = next_point(ic);
  for (int i = 0; i < ic->NDIM; ++i)
    std::fprintf(fort9_file, "%4li%6li        Multiplier %3li %14.6E %14.6E\n", br, pt,
                 static_cast<long>(i), multipliers[i].real(), multipliers[i].imag());
}

// Writes one line with the number of multipliers that the caller counted as stable.
void write_stable_count(const int_constants* ic, int stable) {
  std::fprintf(fort9_file, "%4li%6li        Multipliers:   Stable: %3li\n", std::labs(ic->BR),
               next_point(ic), static_cast<long>(stable));
}

}  // namespace

// The user-zero test is PAR[|uzr_par[i]|] − uzr_value[i] for the entry i chosen by ic->UZR_INDEX.
// For example, PAR[3] = 2.5 with a target of 2.0 gives 0.5. It changes sign when the parameter
// passes the target. Because change is always set to 1, the locator acts on any sign change of
// this function.
double bvp_user_zero_function(int_constants* ic, real_constants*, double* PAR, int*, int* change,
                              rhs_entry, bc_entry, ic_entry, double*, double*,
                              std::complex<double>*, double*, double*, double*, int*, double*,
                              double*, double*, double*, double*, double*, double*, double*,
                              double*, double*, double*, int* uzr_par, double* uzr_value) {
  const int i = ic->UZR_INDEX;
  // The parameter index is taken as an absolute value, so a negative entry in uzr_par selects the
  // same parameter as its magnitude.
  const double value = PAR[std::abs(uzr_par[i])] - uzr_value[i];
  *change = 1;
  if (ic->IID >= 3)
    std::fprintf(fort9_file, "%4li%6li        User Func. %3li %14.6E\n", std::labs(ic->BR),
                 next_point(ic), static_cast<long>(i), value);
  return value;
}

// Solves the collocation system once and assembles a direction vector from the correction it
// returns. The end correction fills the last mesh row and the free-parameter part, and u_sol_corr
// fills rows 0 to NTST−1. After normalisation, the component of the first free parameter is the
// fold test. It is stored in rc->FOLD_FN, and it changes sign where that component passes through
// zero.
double bvp_fold_function(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                         int* change, rhs_entry rhs, bc_entry bc, ic_entry icnd, double* C0,
                         double* C1, std::complex<double>*, double* par_sol, double* par_sol_old,
                         double* par_sol_dir, int* mesh_rows, double* u_sol, double* u_sol_old,
                         double* u_sol_dir, double* u_sol_rhs_old, double* u_sol_corr,
                         double* end_corr, double* u_sol_diff, double*, double* mesh_steps,
                         double* par_weight, double* u_weight, int*, double*) {
  const int ndim = ic->NDIM, ntst = ic->NTST, nfree = ic->NFREE;
  const long rows = *mesh_rows;
  const long columns = static_cast<long>(ndim) * ic->NCOL;
  // set_up = 0, mode = -1 and ds = 0 are passed by address to the solver; require_ok reports a
  // failure under the given name.
  int set_up = 0, mode = -1;
  double ds = 0.0;
  require_ok(collocation_solve(&set_up, ic, rc, PAR, par_index, rhs, bc, icnd, &ds, &mode,
                               par_sol, par_sol_old, par_sol_dir, mesh_rows, u_sol, u_sol_diff,
                               u_sol_old, u_sol_dir, u_sol_rhs_old, mesh_steps, u_sol_corr,
                               end_corr, C0, C1, par_weight, u_weight),
             ic, "the collocation solver");
  // Mesh row NTST (the last mesh point) takes the first NDIM entries of end_corr, and par_sol_dir
  // takes the following NFREE entries.
  for (int k = 0; k < ndim; ++k) u_sol_dir[at(ntst, k, rows)] = end_corr[k];
  for (int i = 0; i < nfree; ++i) par_sol_dir[i] = end_corr[ndim + i];
  // Every interior column (NDIM·NCOL of them) in mesh rows 0 to NTST−1 is copied from the
  // collocation correction.
  for (long c = 0; c < columns; ++c)
    for (int j = 0; j < ntst; ++j) u_sol_dir[at(j, c, rows)] = u_sol_corr[at(j, c, rows)];
  normalize_bvp_vector(ic, par_index, mesh_rows, u_sol_dir, par_sol_dir, mesh_steps, par_weight,
                       u_weight);
  if (ic->IID > 1 && ic->NODE == 0)
    std::fprintf(fort9_file, "%4li%6li        Fold Function %14.6E\n", std::labs(ic->BR),
                 next_point(ic), par_sol_dir[0]);
  rc->FOLD_FN = par_sol_dir[0];
  *change = 1;
  return par_sol_dir[0];
}

// The branch-point test is the ratio of the previous determinant of C1 to the current one. The
// ratio is negative exactly when the determinant has changed sign; for example, d_old = 2 and d =
// −4 give −0.5. The new determinant is kept in rc->DET for the next call. A zero determinant
// returns 0 with change = 0, so the locator ignores that point.
double bvp_bp_function(int_constants* ic, real_constants* rc, double*, int*, int* change,
                       rhs_entry, bc_entry, ic_entry, double*, double* C1, std::complex<double>*,
                       double*, double*, double*, int*, double*, double*, double*, double*,
                       double*, double*, double*, double*, double*, double*, double*, int*,
                       double*) {
  const int n = ic->NDIM;
  const double d_old = rc->DET;
  // ge is given a copy of C1, so C1 itself is left as passed in.
  std::vector<double> a(C1, C1 + static_cast<long>(n) * n);
  double d = 0.0;
  // No right-hand side is passed; ge only supplies the determinant in d.
  ge(n, n, a.data(), 0, n, nullptr, n, nullptr, &d);
  rc->DET = d;
  double value = 0.0;
  if (d == 0.0) {
    *change = 0;
  } else {
    value = d_old / d;
    *change = 1;
  }
  rc->BP_FN = value;
  if (ic->IID > 1 && ic->NODE == 0)
    std::fprintf(fort9_file, "%4li%6li        BP   Function %14.6E\n", std::labs(ic->BR),
                 next_point(ic), value);
  return value;
}

// Puts the multiplier closest to 1 first. The rest are then ordered by selection, ascending in the
// distance of their modulus from 1; ties go to the later index. For example, {0.2, 1.01, −0.9}
// becomes {1.01, 0.2, −0.9} after the first pass and {1.01, −0.9, 0.2} after the second, because
// ||−0.9| − 1| = 0.1 < 0.8.
void sort_multipliers(int n, std::complex<double>* mu) {
  if (n < 1) return;
  int best = 0;
  for (int k = 1; k < n; ++k)
    if (std::abs(mu[k] - 1.0) <= std::abs(mu[best] - 1.0)) best = k;
  std::swap(mu[0], mu[best]);
  for (int j = 1; j + 1 < n; ++j) {
    best = j;
    for (int k = j + 1; k < n; ++k)
      if (std::fabs(std::abs(mu[k]) - 1.0) <= std::fabs(std::abs(mu[best]) - 1.0)) best = k;
    std::swap(mu[j], mu[best]);
  }
}

// Computes the Floquet multipliers from copies of C0 and C1, sorts them, and uses d, the distance
// of multipliers[0] from 1, as an accuracy check. With ISP = 2 and d > 0.05, the count is reset to
// 0 and ISP becomes −2. While ISP is negative, the multipliers are only printed until d < 0.01;
// then the sign of ISP is restored. The returned test value is nonzero only when ISP = 2.
double bvp_multiplier_function(int_constants* ic, real_constants* rc, double*, int*, int* change,
                               rhs_entry, bc_entry, ic_entry, double* C0, double* C1,
                               std::complex<double>* multipliers, double*, double*, double*,
                               int*, double*, double*, double*, double*, double*, double*,
                               double*, double*, double*, double*, double*, int*, double*) {
  const int n = ic->NDIM;
  const bool node0 = ic->NODE == 0;
  *change = 0;
  rc->SPB_FN = 0.0;
  // flowkm overwrites its pencil: it works on copies, so C0 and C1 stay as the solver left them.
  const size_t nn = static_cast<size_t>(n) * n;
  std::vector<double> c0(C0, C0 + nn), c1(C1, C1 + nn), work(nn, 0.0);
  flowkm(&n, c0.data(), c1.data(), &ic->IID, work.data(), multipliers);
  sort_multipliers(n, multipliers);
  const double d = std::abs(multipliers[0] - 1.0);

  if (ic->ISP == 2 && d > 0.05) {
    if (ic->IID > 1 && node0)
      std::fprintf(fort9_file, "%4li%6li NOTE:Multiplier inaccurate\n", std::labs(ic->BR),
                   next_point(ic));
    // Inaccurate: the multipliers as they came, then a count of 0.
    if (node0) write_multiplier_values(ic, multipliers);
    // A zero stable count is stored and printed whenever the multipliers are judged inaccurate.
    ic->N_STABLE = 0;
    if (node0) write_stable_count(ic, 0);
    ic->ISP = -2;
    return 0.0;
  }
  if (ic->ISP < 0) {
    if (d >= 0.01) {
      // Suspended: the multipliers without a count.
      if (node0) write_multiplier_values(ic, multipliers);
      return 0.0;
    }
    if (node0)
      std::fprintf(fort9_file, "%4li%6li NOTE:Multiplier accurate again\n", std::labs(ic->BR),
                   next_point(ic));
    ic->ISP = -ic->ISP;
  }

  // When NDIM = 1, the count stays 0. Otherwise multipliers[0] is always counted, plus every other
  // multiplier with modulus ≤ 1.
  int stable = 0;
  double value = 0.0;
  if (n > 1) {
    stable = 1;
    for (int k = 1; k < n; ++k)
      if (std::abs(multipliers[k]) <= 1.0) ++stable;
    if (ic->ISP == 2) {
      const std::complex<double> m1 = multipliers[1];
      // multipliers[1] is the one closest to the unit circle after the first, so |m1| − 1 changes
      // sign when it crosses the circle.
      value = std::abs(m1) - 1.0;
      // A real positive m1, or ISW = 2, forces the value to 0; the locator then sees q1·q0 = 0 and
      // does not locate.
      if (m1.imag() == 0.0 && m1.real() > 0.0) value = 0.0;
      if (ic->ISW == 2) value = 0.0;
      rc->SPB_FN = value;
      // change is raised only when the stable count differs from the one stored at the previous
      // point; N_STABLE is updated just below.
      if (stable != ic->N_STABLE) *change = 1;
    }
  }
  ic->N_STABLE = stable;
  if (ic->IID > 1 && (ic->ISP == 1 || ic->ISP == 2)) {
    // Nodes other than 0 return here without printing.
    if (!node0) return value;
    std::fprintf(fort9_file, "%4li%6li        SPB  Function %14.6E\n", std::labs(ic->BR),
                 next_point(ic), value);
  }
  if (node0) {
    write_stable_count(ic, stable);
    write_multiplier_values(ic, multipliers);
  }
  return value;
}

// Evaluates the test function at the new point and compares it with the previous value. If the
// sign is unchanged, or the test reports change = 0, it only stores the new value. Otherwise it
// repeatedly steps along the branch from the current point: a secant predictor, a corrector step,
// and a new evaluation, with quadratic_root_step choosing the next step from the last three (s, q)
// pairs. It returns 0 on every path; the outcome is in ic->TY, ic->STOP and *last_value.
int bvp_locate_special_point(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                             bvp_test_function* test, rhs_entry rhs, bc_entry bc, ic_entry icnd,
                             bvp_output_entry output, double* last_value, double* par_sol,
                             double* par_sol_old, double* par_sol_dir, int* mesh_rows,
                             double* u_sol, double* u_sol_diff, double* u_sol_old,
                             double* u_sol_dir, double* u_sol_rhs_old, double* u_sol_corr,
                             double* end_corr, double* mesh, double* mesh_steps, double* C0,
                             double* C1, std::complex<double>* multipliers, double* par_weight,
                             double* u_weight, int* uzr_par, double* uzr_value) {
  int change = 0;
  auto evaluate = [&]() {
    return test(ic, rc, PAR, par_index, &change, rhs, bc, icnd, C0, C1, multipliers, par_sol,
                par_sol_old, par_sol_dir, mesh_rows, u_sol, u_sol_old, u_sol_dir, u_sol_rhs_old,
                u_sol_corr, end_corr, u_sol_diff, mesh, mesh_steps, par_weight, u_weight, uzr_par,
                uzr_value);
  };
  double q1 = evaluate();
  double q0 = *last_value;
  if (q1 * q0 >= 0.0 || change == 0) {
    *last_value = q1;
    return 0;
  }
  // Scales the convergence test; for example, DS = 0.01 and DSMAX = 1 give 1 + 0.1 = 1.1.
  const double scale = 1.0 + std::sqrt(std::fabs(rc->DS * rc->DSMAX));
  // s0 = 0 is the position of the previous point (value q0) and s1 = DS_LAST that of the current
  // one (value q1).
  double s0 = 0.0, s1 = rc->DS_LAST;
  // Linear interpolation to the zero: DS_LAST = 0.1, q0 = 2 and q1 = −1 give r = 0.1·(−1)/3 ≈
  // −0.033, a step back one third of the way.
  double r = rc->DS_LAST * q1 / (q0 - q1);
  for (int i = 0;; ++i) {
    r *= 1.0000001;
    // Converged once the step is below EPSS in scaled units; TY = −1 marks the point as located.
    if (std::fabs(r) / scale < rc->EPSS) {
      ic->TY = -1;
      std::fprintf(fort9_file, "==> Location of special point : Convergence.    Stepsize =%11.3E\n",
                   r);
      return 0;
    }
    if (ic->IID > 1 && ic->NODE == 0)
      std::fprintf(fort9_file,
                   " ==> Location of special point :  Iteration %3ld   Stepsize =%11.3E\n",
                   static_cast<long>(i), r);
    bvp_secant_predictor(ic, rc, PAR, par_index, rhs, &r, par_sol, par_sol_old, par_sol_dir,
                         mesh_rows, u_sol, u_sol_old, u_sol_dir, u_sol_rhs_old, mesh_steps,
                         par_weight, u_weight);
    bvp_step(ic, rc, PAR, par_index, rhs, bc, icnd, output, &r, par_sol, par_sol_old,
             par_sol_dir, mesh_rows, u_sol, u_sol_diff, u_sol_old, u_sol_dir, u_sol_rhs_old,
             u_sol_corr, end_corr, mesh, mesh_steps, C0, C1, par_weight, u_weight);
    // A stop raised by the step aborts the search and clears the stored value.
    if (ic->STOP != 0) {
      *last_value = 0.0;
      return 0;
    }
    double s = s1 + r;  // the step control may have shortened r
    double q = evaluate();
    *last_value = q;
    // Stops after ITMX + 1 steps without convergence and reports only a possible special point.
    if (i + 1 > ic->ITMX) break;
    quadratic_root_step(&q0, &q1, &q, &s0, &s1, &s, &r);
  }
  if (ic->NODE == 0)
    std::fprintf(fort9_file, "%4li%6li NOTE:Possible special point\n", static_cast<long>(ic->BR),
                 next_point(ic));
  *last_value = 0.0;
  return 0;
}

// Finds c, the multiplier closest to 1, and b, the other multiplier whose modulus is closest to 1.
// If b has |imag| > sqrt(EPSS), TY becomes 10·START_TY + 8 and its argument is stored in PAR[11];
// for example, EPSS = 1e−4 gives a threshold of 0.01, and b = i stores π/2. If b is real with real
// part < −0.5, TY becomes 10·START_TY + 7. Otherwise, including NDIM < 2 where no b exists, TY is
// 0.
int secondary_bifurcation_type(int_constants* ic, real_constants* rc, double* PAR, int*,
                               std::complex<double>* multipliers) {
  const int n = ic->NDIM;
  int c = 0;
  for (int k = 1; k < n; ++k)
    if (std::abs(multipliers[k] - 1.0) <= std::abs(multipliers[c] - 1.0)) c = k;
  int b = -1;
  for (int k = 0; k < n; ++k) {
    if (k == c) continue;
    if (b < 0 ||
        std::fabs(std::abs(multipliers[k]) - 1.0) <= std::fabs(std::abs(multipliers[b]) - 1.0))
      b = k;
  }
  ic->TY = 0;
  if (b < 0) return 0;
  const std::complex<double> mb = multipliers[b];
  if (std::fabs(mb.imag()) > std::sqrt(rc->EPSS)) {
    ic->TY = 10 * ic->START_TY + 8;
    PAR[11] = std::atan2(mb.imag(), mb.real());
  } else if (mb.real() < -0.5) {
    ic->TY = 10 * ic->START_TY + 7;
  }
  return 0;
}

// Sets PAR[18] to 2π and clears rotation_active. When rotation_counts exists, each of the first
// min(NBC, NDIM) components gets the rounded number of turns between the first and last mesh rows.
// For example, a rise of 12.57 gives 2.0006, which rounds to 2. Remaining entries up to NBC are
// zeroed. rotation_active is set if any count is nonzero.
int count_rotations(int_constants* ic, int ntst, int* mesh_rows, double* u_sol, double* PAR) {
  constexpr double kTwoPi = 6.283185307179586;
  PAR[18] = kTwoPi;
  rotation_active = 0;
  if (!rotation_counts) return 0;
  const long rows = *mesh_rows;
  const int counted = ic->NBC < ic->NDIM ? ic->NBC : ic->NDIM;
  for (int i = 0; i < ic->NBC; ++i) {
    rotation_counts[i] = 0;
    if (i >= counted) continue;
    const double turns = (u_sol[at(ntst, i, rows)] - u_sol[at(0, i, rows)]) / kTwoPi;
    // Magnitudes of 1e9 turns or more give 0, which keeps lround and the int conversion in range.
    rotation_counts[i] = std::fabs(turns) < 1.0e9 ? static_cast<int>(std::lround(turns)) : 0;
    if (rotation_counts[i] != 0) rotation_active = 1;
  }
  return 0;
}
