// Special points of algebraic branches: the test functions of user zeros, folds, branch points
// and Hopf points, the eigenvalues of the linearisation, and the location of a zero of a test
// function by corrected steps of secant and quadratic length.
#include "continuation/ae_special_points.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "continuation/ae_continuation.h"
#include "continuation/elimination.h"
#include "continuation/kernels/qz.h"
#include "continuation/mass_matrix.h"
#include "continuation/problem_entries.h"
#include "continuation/unit_files.h"
#include "continuation/user_functions.h"
#include "platform/process_end.h"

double* bridge_mass_matrix = nullptr;

namespace {

constexpr int kPeriod = 10;  // PAR[10] receives the period of a Hopf point
constexpr double kTwoPi = 6.283185307179586476925286766559;

// Ends the process with a message on standard error and exit code 1.
[[noreturn]] void refuse(const char* message, int a, int b) {
  std::fflush(stdout);
  if (fort9_file) std::fflush(fort9_file);
  std::fprintf(stderr, message, a, b);
  KUTA::exitAsTheProgram(1);
}

// The step from s towards the end of the bracket [s0, s1] whose value has the opposite sign
// of q (the end that stays in the bracket), by the secant through the two; half the distance
// when the two values are equal. Finite for finite arguments.
double secant_towards_bracket(double q0, double q1, double q, double s0, double s1, double s) {
  const bool keep_s1 = q1 * q < 0.0;
  const double qb = keep_s1 ? q1 : q0;
  const double sb = keep_s1 ? s1 : s0;
  const double dq = q - qb;
  const double r = dq != 0.0 ? -q * (s - sb) / dq : 0.5 * (sb - s);
  return std::isfinite(r) ? r : 0.0;
}

// Sorts the eigenvalues by real part, largest first: at each position the largest remaining
// real part (a later equal one preferred) is swapped into place.
void sort_by_real_part(int n, std::complex<double>* ev) {
  for (int i = 0; i + 1 < n; ++i) {
    int best = i;
    for (int j = i + 1; j < n; ++j)
      if (ev[j].real() >= ev[best].real()) best = j;
    std::swap(ev[i], ev[best]);
  }
}

// The generalized eigenvalue problem (a, b) of order n by QZ (b has leading dimension lda):
// ev := alfa / beta, an infinite one (beta 0) written as (-5, 0). A failed iteration sets
// *ierr := 1 and notes it on fort.9.
void pencil_eigenvalues(const int_constants* ic, int n, int lda, double* a, double* b,
                        std::complex<double>* ev, int* ierr) {
  std::vector<double> alfr(n), alfi(n), beta(n);
  double no_vectors = 0.0;
  *ierr = 0;
  rgg(lda, n, a, b, alfr.data(), alfi.data(), beta.data(), 0, &no_vectors, ierr);
  for (int k = 0; k < n; ++k) {
    ev[k] = beta[k] == 0.0 ? std::complex<double>(-5.0, 0.0)
                           : std::complex<double>(alfr[k] / beta[k], alfi[k] / beta[k]);
  }
  if (*ierr != 0) {
    *ierr = 1;
    if (ic->NODE == 0)
      std::fprintf(fort9_file, "%4li%6li NOTE:Error return from EISPACK routine RGG\n",
                   static_cast<long>(ic->BR), next_point(ic));
  }
}

// The eigenvalues of the travelling-wave system u' = v, v' = -(f(u) + c v) / D: an explicit
// system of order n (twice the model's), so the pencil is (its Jacobian, identity) and no user
// function is called.
void wave_eigenvalues(const int_constants* ic, int n, int lda, double* a,
                      std::complex<double>* ev, int* ierr) {
  std::vector<double> b(static_cast<size_t>(lda) * n, 0.0);
  for (int i = 0; i < n; ++i) b[i + static_cast<size_t>(lda) * i] = 1.0;
  pencil_eigenvalues(ic, n, lda, a, b.data(), ev, ierr);
}

}  // namespace

int user_dimension(const int_constants* ic, rhs_entry rhs) {
  if (rhs == wave_rhs || rhs == wave_hopf_rhs) return ic->NDIM_BASE / 2;
  return ic->NDIM_BASE;
}

// ---------------------------------------------------------------------------------------------
// Test functions.

double ae_user_zero_function(int_constants* ic, real_constants*, double* PAR, int*, int* change,
                             rhs_entry, int*, double*, double*, double*, double*, double*,
                             double*, double*, double*, double*, double*, int* uzr_par,
                             double* uzr_value) {
  const int j = ic->UZR_INDEX;
  const double value = PAR[std::abs(uzr_par[j])] - uzr_value[j];
  *change = 1;
  if (ic->IID >= 3 && ic->NODE == 0)
    std::fprintf(fort9_file, "%4li%6li        User Func. %3li %16.6E\n", std::labs(ic->BR),
                 next_point(ic), static_cast<long>(j), value);
  return value;
}

double ae_fold_function(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                        int* change, rhs_entry rhs, int* lda, double* aa, double* par_cur,
                        double*, double* par_dir, double* u, double* u_old, double* u_dir,
                        double* rhs_ext, double* dfdu, double* dfdp, int*, double*) {
  const int n = ic->NDIM;
  const int m = *lda;
  const int p0 = par_index[0];
  PAR[p0] = *par_cur;
  require_ok(rhs(ic, rc, n, u, u_old, par_index, PAR, 2, rhs_ext, dfdu, dfdp), ic,
             "the right-hand side");
  fill_bordered_rows(n, m, aa, dfdu, dfdp, p0);
  for (int j = 0; j < n; ++j) aa[n + static_cast<long>(m) * j] = u_dir[j];
  aa[n + static_cast<long>(m) * n] = *par_dir;
  for (int i = 0; i < n; ++i) rhs_ext[i] = 0.0;
  rhs_ext[n] = 1.0;
  std::vector<double> v(n + 1);
  ge(n + 1, m, aa, 1, n + 1, v.data(), m, rhs_ext, &rc->DET);
  int n1 = n + 1;
  normalize_vector(&n1, v.data());
  const double value = v[n];
  rc->FOLD_FN = value;
  *change = 1;
  if (ic->IID >= 2 && ic->NODE == 0)
    std::fprintf(fort9_file, "%4li%6li        Fold Function %14.6E\n", std::labs(ic->BR),
                 next_point(ic), value);
  return value;
}

double ae_bp_function(int_constants* ic, real_constants* rc, double*, int*, int* change,
                      rhs_entry, int*, double*, double*, double*, double*, double*, double*,
                      double*, double*, double*, double*, int*, double*) {
  const double value = rc->DET;
  *change = 1;
  if (ic->IID >= 2 && ic->NODE == 0)
    std::fprintf(fort9_file, "%4li%6li        BP   Function %14.6E\n",
                 static_cast<long>(ic->BR), next_point(ic), value);
  return value;
}

double ae_hopf_function(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                        int* change, rhs_entry rhs, int*, double*, double* par_cur, double*,
                        double*, double* u, double*, double*, double*, double* dfdu, double*,
                        int*, double*) {
  *change = 0;
  int n = ic->NDIM_BASE;
  int nm = ic->NDIM;
  const int user_n = user_dimension(ic, rhs);
  const bool wave = (rhs == wave_rhs || rhs == wave_hopf_rhs) && n == 2 * user_n;
  if (user_n != n && !wave)
    refuse("Error:  this problem type cannot be continued: its stability test would call the "
           "user functions with dimension %d, but they are set up for dimension %d\n",
           n, user_n);
  // The eigenvalue computation overwrites its matrix: it works on a copy of the Jacobian.
  std::vector<double> a(dfdu, dfdu + static_cast<long>(nm) * n);
  std::vector<std::complex<double>> ev(n);
  int ierr = 0;
  if (wave) {
    wave_eigenvalues(ic, n, nm, a.data(), ev.data(), &ierr);
  } else {
    // The mass matrix of the point whose Jacobian dfdu is: the current one.
    std::vector<double> par_point(PAR, PAR + PAR_SIZE);
    if (par_cur != nullptr) par_point[static_cast<size_t>(par_index[0])] = *par_cur;
    ae_eigenvalues(ic, &n, &nm, a.data(), ev.data(), &ierr, par_index, u, par_point.data());
  }

  const bool map = ic->IPS == -1;
  if (map) {
    // The eigenvalues are those of g(u) - u: logarithms of the multipliers 1 + e.
    for (std::complex<double>& e : ev)
      e = e == std::complex<double>(-1.0, 0.0) ? std::complex<double>(-1e30, 0.0)
                                               : std::log(1.0 + e);
  }
  sort_by_real_part(n, ev.data());

  double value = 0.0;
  double bound = 1e30;
  int closest = -1;
  for (int k = 0; k < n; ++k) {
    if (ev[k].imag() != 0.0 && std::fabs(ev[k].real()) <= bound) {
      bound = std::fabs(ev[k].real());
      closest = k;
    }
  }
  if (closest >= 0) {
    value = ev[closest].real();
    PAR[kPeriod] = kTwoPi / std::fabs(ev[closest].imag());
  }
  int stable = 0;
  if (ic->ISW == 2) {
    for (const std::complex<double>& e : ev)
      if (e.real() <= 1e-7) ++stable;
    value = 0.0;
  } else {
    for (const std::complex<double>& e : ev)
      if (e.real() <= 0.0) ++stable;
  }
  rc->HOPF_FN = value;
  if (stable != ic->N_STABLE) *change = 1;
  ic->N_STABLE = stable;

  if (ic->NODE != 0) return value;
  const long br = std::labs(ic->BR);
  const long pt = next_point(ic);
  if (ic->IID >= 2)
    std::fprintf(fort9_file, "%4li%6li        Hopf Function %14.6E\n", br, pt, value);
  std::fprintf(fort9_file,
               "%4li%6li        Eigenvalues:                                 Stable:%3li\n", br,
               pt, static_cast<long>(stable));
  for (int k = 0; k < n; ++k) {
    const std::complex<double> shown = map ? std::exp(ev[k]) : ev[k];
    std::fprintf(fort9_file, "%4li%6li        Eigenvalue%3li %14.6E%14.6E\n", br, pt,
                 static_cast<long>(k + 1), shown.real(), shown.imag());
  }
  return value;
}

int ae_eigenvalues(int_constants* ic, int* n, int* nm, double* a, std::complex<double>* ev,
                   int* ierr, int* par_index, const double* u_point, const double* par_point) {
  *ierr = 0;
  const int dim = *n;
  const int lda = *nm;
  // The mass matrix with zero time derivatives at the given point, or at the start point.
  std::vector<double> u(dim, 0.0), u_dot(dim, 0.0), f(dim, 0.0);
  std::vector<double> jac(static_cast<size_t>(dim) * dim, 0.0);
  std::vector<double> dfdp(static_cast<size_t>(dim) * NPARX, 0.0);
  double par[PAR_SIZE] = {};
  if (u_point != nullptr && par_point != nullptr) {
    std::copy(u_point, u_point + dim, u.begin());
    std::copy(par_point, par_point + PAR_SIZE, par);
  } else {
    require_ok(user_start_point(dim, 0.0, u.data(), par), ic, "the user start point");
  }
  require_ok(user_rhs(dim, u.data(), u_dot.data(), par_index, par, 1, f.data(), jac.data(),
                      dfdp.data()),
             ic, "the right-hand side");
  if (bridge_mass_matrix == nullptr)
    refuse("Error:  the user functions supplied no mass matrix (%d by %d); the eigenvalues "
           "cannot be computed\n",
           dim, dim);
  std::vector<double> b(static_cast<size_t>(lda) * dim, 0.0);
  for (int j = 0; j < dim; ++j)
    for (int i = 0; i < dim; ++i)
      b[i + static_cast<size_t>(lda) * j] = -bridge_mass_matrix[i + static_cast<size_t>(dim) * j];
  pencil_eigenvalues(ic, dim, lda, a, b.data(), ev, ierr);
  return 0;
}

// ---------------------------------------------------------------------------------------------

void quadratic_root_step(double* q0, double* q1, double* q, double* s0, double* s1, double* s,
                         double* r) {
  const double h0 = *s0 - *s;
  const double h1 = *s1 - *s;
  const double d = h0 * h1 * (h1 - h0);
  const double a = (h0 * (*q1 - *q) - h1 * (*q0 - *q)) / d;
  const double b = ((*q0 - *q) * h1 * h1 - (*q1 - *q) * h0 * h0) / d;
  double step;
  bool real_root = true;
  if (std::fabs(a) <= 1e-30) {
    step = -*q / b;
  } else {
    // The zero of smaller magnitude, -c - w for negative c and w - c otherwise, written as the
    // product of the roots over the larger one: no cancellation when the parabola is nearly a
    // straight line (c large).
    const double c = b / (2.0 * a);
    const double disc = c * c - *q / a;
    real_root = disc >= 0.0;
    const double w = real_root ? std::sqrt(disc) : 0.0;
    const double product = *q / a;
    step = c < 0.0 ? product / (w - c) : -product / (w + c);
  }
  if (!real_root || !std::isfinite(step)) step = secant_towards_bracket(*q0, *q1, *q, *s0, *s1, *s);
  *r = step;
  if (*q1 * *q < 0.0) {
    *q0 = *q1;
    *s0 = *s1;
  }
  *q1 = *q;
  *s1 = *s;
}

int ae_locate_special_point(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                            ae_test_function* test, rhs_entry rhs, int* lda, double* aa,
                            double* rhs_ext, double* par_cur, double* par_old, double* par_dir,
                            double* u, double* du, double* u_old, double* u_dir, double* f,
                            double* dfdu, double* dfdp, double* last_value, double* par_weight,
                            double* u_weight, int* uzr_par, double* uzr_value) {
  int change = 0;
  auto evaluate = [&]() {
    return test(ic, rc, PAR, par_index, &change, rhs, lda, aa, par_cur, par_old, par_dir, u,
                u_old, u_dir, rhs_ext, dfdu, dfdp, uzr_par, uzr_value);
  };
  double q1 = evaluate();
  double q0 = *last_value;
  if (!(q0 * q1 < 0.0) || change == 0) {  // no sign change (a NaN value counts as none)
    *last_value = q1;
    return 0;
  }
  double s0 = 0.0;
  double s1 = rc->DS_LAST;
  double r = rc->DS_LAST * q1 / (q0 - q1);
  const double scale = 1.0 + std::sqrt(std::fabs(rc->DS * rc->DSMAX));
  for (int iteration = 0;;) {
    r = 1.0000001 * r;
    double s = s1 + r;
    if (rc->EPSS > std::fabs(r) / scale) {
      ic->TY = -1;
      *last_value = 0.0;
      if (ic->NODE == 0)
        std::fprintf(fort9_file,
                     " ==> Location of special point :  Convergence.    Stepsize =%11.3E\n", r);
      return 0;
    }
    if (ic->IID >= 2 && ic->NODE == 0)
      std::fprintf(fort9_file,
                   " ==> Location of special point :  Iteration %3li   Stepsize =%11.3E\n",
                   static_cast<long>(iteration), r);
    ae_predictor(ic, rc, &r, par_cur, par_old, par_dir, u, u_old, u_dir);
    ae_step(ic, rc, PAR, par_index, rhs, &r, lda, aa, rhs_ext, par_cur, par_old, par_dir, u, du,
            u_old, u_dir, f, dfdu, dfdp, par_weight, u_weight);
    if (ic->STOP == 1) {
      *last_value = 0.0;
      return 0;
    }
    double q = evaluate();
    ++iteration;
    *last_value = q;
    if (iteration > ic->ITMX) break;
    quadratic_root_step(&q0, &q1, &q, &s0, &s1, &s, &r);
  }
  if (ic->NODE == 0)
    std::fprintf(fort9_file, "%4li%6li NOTE:Possible special point\n", static_cast<long>(ic->BR),
                 next_point(ic));
  *last_value = 0.0;
  return 0;
}
