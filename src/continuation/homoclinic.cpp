// Homoclinic and heteroclinic orbits: the eigen-analysis of the equilibrium, the projection
// bases, the test functions and the entries of the problem type.
#include "continuation/homoclinic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "continuation/collocation/collocation_data.h"
#include "continuation/difference_quotients.h"
#include "continuation/elimination.h"
#include "continuation/kernels/qz.h"
#include "continuation/kernels/schur.h"
#include "continuation/unit_files.h"
#include "continuation/user_functions.h"

namespace {

// Scale of f in the adjoint equations that rhs_values builds when twist is 1.
constexpr int kAdjointScale = 9;  // PAR[9]
constexpr int kLength = 10;       // PAR[10]: length T of the time interval
constexpr int kEquilibrium = 11;  // PAR[11..10+n]; the second one follows
// homoclinic_output stores test function t in PAR[19 + t], so test 16, the highest number with a
// case, lands in PAR[35].
constexpr int kTestValues = 19;   // PAR[19 + t]: value of test function t

// Noted on fort.9 when the eigenvalue or Schur step reports a failure; the callers still go on
// with whatever values that step returned.
constexpr const char* kEigenFailed = "EISPACK EIGENVALUE ROUTINE FAILED !\n";

// With no open fort.9 unit (a null file) the note is dropped.
void note_on_fort9(const char* text) {
  if (fort9_file) std::fputs(text, fort9_file);
}

// J (n by n, column-major) of the model at x, from user_rhs with ijac 1.
int model_jacobian(int n, int* par_index, double* PAR, const double* x, double* J) {
  // x is copied because user_rhs takes non-const arrays; u_dot is zero and the parameter
  // derivatives written into dfdp are discarded.
  std::vector<double> u(x, x + n), u_dot(n, 0.0), f(n), dfdp(static_cast<size_t>(n) * NPARX);
  return user_rhs(n, u.data(), u_dot.data(), par_index, PAR, 1, f.data(), J, dfdp.data());
}

// f(x) of the model (n values), from user_rhs with ijac 0.
int model_rhs(int n, int* par_index, double* PAR, const double* x, double* f) {
  // The same call with ijac 0; J and dfdp are scratch that the caller never sees.
  std::vector<double> u(x, x + n), u_dot(n, 0.0), J(static_cast<size_t>(n) * n),
      dfdp(static_cast<size_t>(n) * NPARX);
  return user_rhs(n, u.data(), u_dot.data(), par_index, PAR, 0, f, J.data(), dfdp.data());
}

// J or J transposed at x, column-major.
int analysed_matrix(int n, int* par_index, double* PAR, int which, const double* x,
                    std::vector<double>& A) {
  // which 1 yields J transposed, the matrix of the adjoint analysis; every other value yields J
  // itself. The status of user_rhs is passed back, but A is filled from J either way.
  std::vector<double> J(static_cast<size_t>(n) * n);
  const int status = model_jacobian(n, par_index, PAR, x, J.data());
  A.assign(J.size(), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      A[i + static_cast<size_t>(n) * j] = which == 1 ? J[j + static_cast<size_t>(n) * i]
                                                     : J[i + static_cast<size_t>(n) * j];
  return status;
}

double dot(int n, const double* p, const double* q) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += p[i] * q[i];
  return s;
}

// Start of block k of n entries: row k in the layout of homoclinic_eigen's vectors, or column k of
// an n by n column-major array.
const double* row(const std::vector<double>& m, int n, int k) {
  return m.data() + static_cast<size_t>(n) * k;
}

// The equilibria x and x2 from PAR (x2 = x unless IEQUIB is -2).
void equilibria(const double* PAR, std::vector<double>& x, std::vector<double>& x2) {
  // With IEQUIB -2 the second equilibrium is read from the n entries right after the first,
  // PAR[11+n..10+2n]; otherwise x2 is a copy of x, so later code treats both cases alike.
  const int n = homoclinic.n;
  x.assign(PAR + kEquilibrium, PAR + kEquilibrium + n);
  if (homoclinic.IEQUIB == -2)
    x2.assign(PAR + kEquilibrium + n, PAR + kEquilibrium + 2 * n);
  else
    x2 = x;
}

// Both analyses at x: J into rr, ri, v; J transposed into a (its eigenvalues are dropped).
void analyse_both(int_constants* ic, int* par_index, double* PAR, double* x) {
  // which 2 gives J, so the eigenvalues rr, ri and the sorted vectors v of J land in the shared
  // settings; which 1 puts the vectors of J transposed into s.a, and its eigenvalues go to local
  // arrays and are dropped. Each call also updates its own sign-continuity reference.
  homoclinic_settings& s = homoclinic;
  std::vector<double> rr(s.n), ri(s.n);
  homoclinic_eigen(ic, par_index, PAR, 2, x, s.rr.data(), s.ri.data(), s.v.data());
  homoclinic_eigen(ic, par_index, PAR, 1, x, rr.data(), ri.data(), s.a.data());
}

// The boundary conditions without derivatives, appended to F.
int boundary_values(int_constants* ic, int* par_index, double* PAR, const double* u0,
                    const double* u1, std::vector<double>& F) {
  // Builds the boundary conditions in a fixed order by appending to F; homoclinic_bc keeps only
  // the first nbc. The copies into s.u0 and s.u1 must come first, because homoclinic_test_function
  // reads the ends from there. They copy as many values as those vectors hold, so u0 and u1 must
  // be at least that long.
  homoclinic_settings& s = homoclinic;
  const int n = s.n, ns = s.n_stable, nu = s.n_unstable;
  F.clear();
  std::copy(u0, u0 + s.u0.size(), s.u0.begin());
  std::copy(u1, u1 + s.u1.size(), s.u1.begin());
  std::vector<double> x, x2;
  equilibria(PAR, x, x2);
  std::vector<double> basis(static_cast<size_t>(n) * n);
  std::vector<double> rr(n), ri(n);
  // ISTART 3 is the homotopy start: u0 must leave x along the vectors of v from row ns on (past
  // the n_stable lowest real parts), and the projections of u1 - x2 on the matching adjoint
  // vectors must equal free parameters. With nu 1 this reads u0 = x + PAR[off-1] PAR[off] v_ns,
  // which gives n equations.
  if (s.ISTART == 3) {
    analyse_both(ic, par_index, PAR, x.data());
    const int off = homoclinic_homotopy_offset();
    if (nu == 1) {
      for (int i = 0; i < n; ++i)
        F.push_back(u0[i] - x[i] - PAR[off - 1] * PAR[off] * row(s.v, n, ns)[i]);
    } else {
      // With several unstable directions u0 - x is a combination with coefficients
      // PAR[off..off+nu-1], and one more equation ties their sum of squares to PAR[off-1].
      double sum_squares = 0.0;
      for (int i = 0; i < n; ++i) {
        double value = u0[i] - x[i];
        for (int k = 0; k < nu; ++k) value -= PAR[off + k] * row(s.v, n, ns + k)[i];
        F.push_back(value);
      }
      for (int k = 0; k < nu; ++k) sum_squares += PAR[off + k] * PAR[off + k];
      F.push_back(sum_squares - PAR[off - 1]);
    }
    // The projection parameters follow the coefficients: with nu 1 they start at off+1, otherwise
    // at off+nu; nu 2, for example, puts them at PAR[off+2] and PAR[off+3]. start_point writes its
    // values to the same places.
    const int p = nu == 1 ? off + 1 : off + nu;
    for (int k = 0; k < nu; ++k) {
      double value = -PAR[p + k];
      for (int i = 0; i < n; ++i) value += (u1[i] - x2[i]) * row(s.a, n, ns + k)[i];
      F.push_back(value);
    }
  } else {
    // Projection conditions: which 1 (J transposed), side -1 and end 0 put the n_stable basis
    // vectors at x into blocks 0..ns-1, and u0 - x must be orthogonal to each of them.
    homoclinic_projection(ic, par_index, PAR, 1, x.data(), -1, 0, basis.data());
    for (int k = 0; k < ns; ++k) {
      double value = 0.0;
      for (int i = 0; i < n; ++i) value += (u0[i] - x[i]) * row(basis, n, k)[i];
      F.push_back(value);
    }
    // Without reversibility the n_unstable vectors at x2 (side 1, end 1) go into the last nu
    // blocks of the same buffer, and u1 - x2 must be orthogonal to them; only those blocks are
    // read here.
    if (s.n_reversible == 0) {
      homoclinic_projection(ic, par_index, PAR, 1, x2.data(), 1, 1, basis.data());
      for (int k = n - nu; k < n; ++k) {
        double value = 0.0;
        for (int i = 0; i < n; ++i) value += (u1[i] - x2[i]) * row(basis, n, k)[i];
        F.push_back(value);
      }
    } else {
      // Reversible case: flag 1 asks for sin(u1[i]) = 0 and any larger flag for u1[i] = 0; a flag
      // of 0 or below adds no condition.
      for (int i = 0; i < n; ++i) {
        const int flag = s.reversible_flags[static_cast<size_t>(i)];
        if (flag > 0) F.push_back(flag == 1 ? std::sin(u1[i]) : u1[i]);
      }
    }
    // Each fixed test function is appended as a condition. J is analysed once here; the adjoint
    // analysis runs at most once and only when a test numbered above 10 occurs, since the tests up
    // to 10 read no adjoint vectors.
    if (s.n_fixed_tests > 0) {
      homoclinic_eigen(ic, par_index, PAR, 2, x.data(), s.rr.data(), s.ri.data(), s.v.data());
      bool adjoint_done = false;
      for (int k = 0; k < s.n_fixed_tests; ++k) {
        const int t = s.fixed_tests[static_cast<size_t>(k)];
        if (t > 10 && !adjoint_done) {
          homoclinic_eigen(ic, par_index, PAR, 1, x.data(), rr.data(), ri.data(), s.a.data());
          adjoint_done = true;
        }
        F.push_back(homoclinic_test_function(ic, par_index, PAR, t, s.rr.data(), s.ri.data(),
                                             s.v.data(), s.a.data()));
      }
    }
  }
  // IEQUIB other than 0 and -1 makes the equilibrium part of the unknowns: f(x) = 0 adds n values,
  // -2 also adds f(x2) = 0, and 2 adds the real part rr[ns] after a fresh analysis. A failing
  // user_rhs returns its status with F only partly built.
  if (s.IEQUIB != 0 && s.IEQUIB != -1) {
    std::vector<double> f(n);
    int status = model_rhs(n, par_index, PAR, x.data(), f.data());
    if (status != 0) return status;
    F.insert(F.end(), f.begin(), f.end());
    if (s.IEQUIB == -2) {
      status = model_rhs(n, par_index, PAR, x2.data(), f.data());
      if (status != 0) return status;
      F.insert(F.end(), f.begin(), f.end());
    }
    if (s.IEQUIB == 2) {
      homoclinic_eigen(ic, par_index, PAR, 2, x.data(), s.rr.data(), s.ri.data(), s.v.data());
      F.push_back(s.rr[static_cast<size_t>(ns)]);
    }
  }
  // With twist, the adjoint part stored after the first n entries of each end must be orthogonal
  // to the n_unstable vectors of J at x (for u0) and to the n_stable vectors at x2 (for u1). These
  // calls use which 2, so their continuity slots differ from those of the projections above.
  if (s.twist == 1 && s.ISTART != 3) {
    homoclinic_projection(ic, par_index, PAR, 2, x.data(), 1, 0, basis.data());
    for (int k = n - nu; k < n; ++k) F.push_back(dot(n, row(basis, n, k), u0 + n));
    homoclinic_projection(ic, par_index, PAR, 2, x2.data(), -1, 1, basis.data());
    for (int k = 0; k < ns; ++k) F.push_back(dot(n, row(basis, n, k), u1 + n));
  }
  // The user conditions are evaluated without derivatives (ijac 0); dbc is only space shaped for
  // 2n + NPARX columns. Only the first n entries of each end are passed.
  if (s.user_bc_count > 0) {
    std::vector<double> f(static_cast<size_t>(s.user_bc_count));
    std::vector<double> w0(u0, u0 + n), w1(u1, u1 + n);
    std::vector<double> dbc(static_cast<size_t>(s.user_bc_count) * (2 * n + NPARX));
    const int status = user_boundary_conditions(n, PAR, par_index, s.user_bc_count, w0.data(),
                                                w1.data(), f.data(), 0, dbc.data());
    if (status != 0) return status;
    F.insert(F.end(), f.begin(), f.end());
  }
  return 0;
}

// The boundary values into f: as many as there are places (nbc), zeros for places left over.
void copy_values(const std::vector<double>& F, int count, double* f) {
  // Extra values are dropped and missing ones become 0: with 5 values and nbc 7, f[5] and f[6] are
  // 0.
  for (int i = 0; i < count; ++i)
    f[i] = i < static_cast<int>(F.size()) ? F[static_cast<size_t>(i)] : 0.0;
}

// The right-hand side without derivatives.
int rhs_values(int_constants* ic, real_constants* rc, int* par_index, double* PAR,
               const double* U, double* F) {
  // Time is scaled to [0, 1], so each of the first n components is T f. plain_rhs is asked for the
  // Jacobian only when twist needs it.
  const int n = homoclinic.n;
  const double T = PAR[kLength];
  std::vector<double> u(U, U + n), f(n), J(static_cast<size_t>(n) * n),
      dfdp(static_cast<size_t>(n) * NPARX, 0.0);
  const int ijac = homoclinic.twist == 1 ? 1 : 0;
  const int status = plain_rhs(ic, rc, n, u.data(), u.data(), par_index, PAR, ijac, f.data(),
                               J.data(), dfdp.data());
  if (status != 0) return status;
  for (int i = 0; i < n; ++i) F[i] = T * f[i];
  if (homoclinic.twist == 1) {
    const double* w = U + n;
    for (int i = 0; i < n; ++i) {
      double jtw = 0.0;
      // J[j + n i] is entry (j, i), so jtw is (J^T w)_i, and the adjoint part becomes T(-J^T w +
      // PAR[9] f).
      for (int j = 0; j < n; ++j) jtw += J[j + static_cast<size_t>(n) * i] * w[j];
      F[n + i] = T * (-jtw + PAR[kAdjointScale] * f[i]);
    }
  }
  return 0;
}

// The integral conditions without derivatives.
int integral_values(int nint, int* par_index, double* PAR, const double* u, const double* u_old,
                    double* u_dot, const double* u_prime_old, double* F) {
  // Gives the phase condition (u - u_old)·u'_old unless the problem is reversible, then with twist
  // the adjoint condition w_old·(w - w_old). What is left of nint goes to the user conditions,
  // which see only the first n entries of u, u_old and u'_old. If the built-in conditions already
  // exceed nint, copy_values drops the surplus.
  const homoclinic_settings& s = homoclinic;
  const int n = s.n;
  std::vector<double> values;
  if (s.n_reversible == 0) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += (u[i] - u_old[i]) * u_prime_old[i];
    values.push_back(sum);
  }
  if (s.twist == 1) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += u_old[n + i] * (u[n + i] - u_old[n + i]);
    values.push_back(sum);
  }
  const int rest = nint - static_cast<int>(values.size());
  if (rest > 0) {
    std::vector<double> f(static_cast<size_t>(rest)), dint(static_cast<size_t>(rest) * (n + NPARX));
    std::vector<double> uc(u, u + n), uo(u_old, u_old + n), up(u_prime_old, u_prime_old + n);
    const int status = user_integral_conditions(n, PAR, par_index, rest, uc.data(), uo.data(),
                                                u_dot, up.data(), f.data(), 0, dint.data());
    if (status != 0) return status;
    values.insert(values.end(), f.begin(), f.end());
  }
  copy_values(values, nint, F);
  return 0;
}

// The orbit of the start at time t (NDIM values; the adjoint part stays 0).
int start_point(int_constants* ic, int* par_index, double* PAR, double t, double* u,
                bool write_lines) {
  homoclinic_settings& s = homoclinic;
  const int n = s.n;
  // All NDIM entries are cleared first, so whatever user_start_point does not write, the adjoint
  // part included, is 0.
  std::fill(u, u + ic->NDIM, 0.0);
  int status = user_start_point(n, t, u, PAR);
  // Any ISTART other than 3 keeps the user's point as it is.
  if (status != 0 || s.ISTART != 3) return status;
  status = user_parameter_output(n, u, PAR);
  if (status != 0) return status;
  std::vector<double> x(PAR + kEquilibrium, PAR + kEquilibrium + n);
  analyse_both(ic, par_index, PAR, x.data());
  const int off = homoclinic_homotopy_offset(), ns = s.n_stable, nu = s.n_unstable;
  // The homotopy starts with coefficient 1 on the first unstable direction and 0 on the others.
  PAR[off] = 1.0;
  for (int k = 1; k < nu; ++k) PAR[off + k] = 0.0;
  const double T = PAR[kLength], lambda = s.rr[static_cast<size_t>(ns)];
  // An orbit leaving x along v_ns at rate rr[ns]. At time 0 it equals x + PAR[off-1] PAR[off]
  // v_ns, which meets the ISTART 3 condition on u0 for nu 1 exactly.
  auto orbit = [&](double time, int i) {
    return x[i] + row(s.v, n, ns)[i] * PAR[off - 1] * PAR[off] * std::exp(lambda * time * T);
  };
  for (int i = 0; i < n; ++i) {
    u[i] = orbit(t, i);
    if (write_lines && fort9_file) std::fprintf(fort9_file, "stpho %20.10f\n", u[i]);
  }
  if (write_lines && fort9_file) std::fputc('\n', fort9_file);
  // The projection parameters are taken from the orbit at time 1, so that, when x2 is x, the
  // conditions on u1 hold for u1 = orbit(1).
  for (int k = 0; k < nu; ++k) {
    double value = 0.0;
    for (int i = 0; i < n; ++i) value += (orbit(1.0, i) - x[i]) * row(s.a, n, ns + k)[i];
    PAR[off + nu + k] = value;
  }
  return 0;
}

}  // namespace

int homoclinic_eigen(int_constants*, int* par_index, double* PAR, int which, double* x,
                     double* rr, double* ri, double* vectors) {
  homoclinic_settings& s = homoclinic;
  const int n = s.n;
  if (n < 1) return 0;
  std::vector<double> A;
  analysed_matrix(n, par_index, PAR, which, x, A);
  std::vector<double> B(static_cast<size_t>(n) * n, 0.0), z(B.size()), alfr(n), alfi(n),
      beta(n);
  for (int i = 0; i < n; ++i) B[i + static_cast<size_t>(n) * i] = 1.0;
  int ierr = 0;
  rgg(n, n, A.data(), B.data(), alfr.data(), alfi.data(), beta.data(), 1, z.data(), &ierr);
  if (ierr != 0) note_on_fort9(kEigenFailed);
  // Real parts of the vectors: row k of vectors is the vector of eigenvalue k.
  for (int k = 0; k < n; ++k) {
    rr[k] = alfr[k] / beta[k];
    ri[k] = alfi[k] / beta[k];
    // For the member of a complex pair with a negative imaginary part the column before it is
    // taken, so both rows of the pair get the same real vector.
    const int column = (alfi[k] < 0.0 && k > 0) ? k - 1 : k;
    for (int i = 0; i < n; ++i)
      vectors[static_cast<size_t>(n) * k + i] = z[i + static_cast<size_t>(n) * column];
  }
  // Sort by increasing real part by exchange; equal real parts stay in place.
  for (int i = 0; i < n - 1; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (rr[j] < rr[i]) {
        std::swap(rr[i], rr[j]);
        std::swap(ri[i], ri[j]);
        std::swap_ranges(vectors + static_cast<size_t>(n) * i,
                         vectors + static_cast<size_t>(n) * (i + 1),
                         vectors + static_cast<size_t>(n) * j);
      }
    }
  }
  // Sign continuity against the vectors of the last call of this kind.
  std::vector<double>& stored = s.stored_vectors[which == 1 ? 0 : 1];
  // Slot 0 is for which 1 and slot 1 for every other which. The first call of a slot stores its
  // vectors before the comparison, so nothing is flipped then.
  bool& filled = s.vectors_stored[which == 1 ? 0 : 1];
  if (!filled) {
    std::copy(vectors, vectors + static_cast<size_t>(n) * n, stored.begin());
    filled = true;
  }
  // A vector whose dot product with the stored vector of the same index is negative is negated.
  // The result becomes the next reference, so the signs follow the continuation step by step.
  for (int k = 0; k < n; ++k) {
    double* vk = vectors + static_cast<size_t>(n) * k;
    if (dot(n, vk, row(stored, n, k)) < 0.0)
      for (int i = 0; i < n; ++i) vk[i] = -vk[i];
  }
  std::copy(vectors, vectors + static_cast<size_t>(n) * n, stored.begin());
  return 0;
}

// Gives a basis of the stable (side other than 1) or unstable (side 1) invariant subspace of J
// (which 2) or J transposed (which 1) at x, from an ordered real Schur form. The vectors go into
// basis from block first on: the stable ones at 0..n_stable-1, the unstable ones at
// n-n_unstable..n-1. Other blocks are not written.
int homoclinic_projection(int_constants*, int* par_index, double* PAR, int which, double* x,
                          int side, int end, double* basis) {
  homoclinic_settings& s = homoclinic;
  const int n = s.n;
  if (n < 1) return 0;
  std::vector<double> A;
  analysed_matrix(n, par_index, PAR, which, x, A);
  std::vector<double> ort(n), V(static_cast<size_t>(n) * n), er(n), ei(n);
  std::vector<int> type(n);
  const int one = 1;
  hessenberg_reduce(&n, &n, &one, &n, A.data(), ort.data());
  hessenberg_accumulate(&n, &n, &one, &n, A.data(), ort.data(), V.data());
  // Below the subdiagonal the reduction leaves data of its transformations, which are already
  // accumulated in V; the QR step needs a clean Hessenberg matrix.
  for (int j = 0; j < n; ++j)
    for (int i = j + 2; i < n; ++i) A[i + static_cast<size_t>(n) * j] = 0.0;
  // side 1 passes ordering 1 to the Schur step, and side -1 or any other value passes 0; either
  // way the first count Schur vectors are taken as the basis.
  const int ordering = side == 1 ? 1 : 0;
  hessenberg_qr_vectors(A.data(), V.data(), &n, &one, &n, &s.homoclinic_eps, er.data(),
                        ei.data(), type.data(), &n, &n, &ordering);
  if (std::find(type.begin(), type.end(), -1) != type.end()) note_on_fort9(kEigenFailed);

  const int count = side == 1 ? s.n_unstable : s.n_stable;
  const int first = side == 1 ? n - s.n_unstable : 0;
  if (count < 1) return 0;
  // Q: the first count Schur vectors, column-major n by count.
  std::vector<double> Q(V.begin(), V.begin() + static_cast<long>(n) * count);
  // There are four continuity slots, one for each pair of which (1 or not) and end (0 or not), so
  // each call site in boundary_values compares with its own previous basis.
  const int slot = 2 * (which == 1 ? 0 : 1) + (end == 0 ? 0 : 1);
  std::vector<double>& S = s.stored_basis[slot];  // n by count, column-major
  // X makes S^T(QX) equal to S^T S, so the basis moves smoothly from step to step instead of
  // jumping with the raw Schur vectors. ge ends the process with exit code 1 when S^T Q has an
  // exactly zero pivot.
  if (s.basis_stored[slot]) {
    // X solves (S^T Q) X = S^T S; Q X stays in the span of Q and near S.
    std::vector<double> StQ(static_cast<size_t>(count) * count),
        StS(static_cast<size_t>(count) * count), X(StS.size());
    for (int i = 0; i < count; ++i) {
      for (int j = 0; j < count; ++j) {
        StQ[i + static_cast<size_t>(count) * j] =
            dot(n, S.data() + static_cast<size_t>(n) * i, Q.data() + static_cast<size_t>(n) * j);
        StS[i + static_cast<size_t>(count) * j] =
            dot(n, S.data() + static_cast<size_t>(n) * i, S.data() + static_cast<size_t>(n) * j);
      }
    }
    double det = 0.0;
    ge(count, count, StQ.data(), count, count, X.data(), count, StS.data(), &det);
    std::vector<double> QX(Q.size(), 0.0);
    for (int j = 0; j < count; ++j)
      for (int l = 0; l < count; ++l)
        for (int i = 0; i < n; ++i)
          QX[i + static_cast<size_t>(n) * j] +=
              Q[i + static_cast<size_t>(n) * l] * X[l + static_cast<size_t>(count) * j];
    Q = QX;
  }
  // The adjusted basis, not the raw Schur vectors, becomes the next reference. When count is below
  // 1 the function returned earlier, so the slot stays unchanged.
  std::copy(Q.begin(), Q.end(), S.begin());
  s.basis_stored[slot] = true;
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < n; ++i)
      basis[static_cast<size_t>(n) * (first + k) + i] = Q[i + static_cast<size_t>(n) * k];
  return 0;
}

// Evaluates the test functions by number, with rr, ri, v and a from homoclinic_eigen sorted by
// increasing real part, so positions ns-1 and ns sit on either side of the n_stable lowest.
// Indices are not checked: each case needs the positions it reads to exist, so case 7, for
// example, needs ns of at least 3. An unknown number gives 0.
double homoclinic_test_function(int_constants*, int* par_index, double* PAR, int number,
                                const double* rr, const double* ri, const double* v,
                                const double* a) {
  const homoclinic_settings& s = homoclinic;
  const int n = s.n, ns = s.n_stable;
  const double T = PAR[kLength], eps = s.homoclinic_eps;
  // f at the stored end u0 or u1, that is, at the ends of the last boundary evaluation. The status
  // of user_rhs is not used, and f stays 0 wherever it is not written.
  auto at_end = [&](int which_end, std::vector<double>& f) {
    f.assign(static_cast<size_t>(n), 0.0);
    const std::vector<double>& u = which_end == 0 ? s.u0 : s.u1;
    model_rhs(n, par_index, PAR, u.data(), f.data());
  };
  auto vec = [&](const double* m, int k) { return m + static_cast<size_t>(n) * k; };
  std::vector<double> f0, f1;
  switch (number) {
    // Case 0 compares f and the adjoint parts w at both ends: -(f1·w0)(f0·w1) /
    // sqrt(|f1|²|w0|²|w1|²|f0|²), which lies in [-1, 1] by Cauchy–Schwarz and is 0 when any of the
    // four vectors is zero. homoclinic_output reports a negative value as non-orientable.
    case 0: {
      at_end(0, f0);
      at_end(1, f1);
      const double* w0 = s.u0.data() + n;
      const double* w1 = s.u1.data() + n;
      const double root = std::sqrt(dot(n, f1.data(), f1.data()) * dot(n, w0, w0) *
                                    dot(n, w1, w1) * dot(n, f0.data(), f0.data()));
      if (root == 0.0) return 0.0;
      return -dot(n, f1.data(), w0) * dot(n, f0.data(), w1) / root;
    }
    case 1: return rr[ns - 1] + rr[ns] + ri[ns - 1] + ri[ns];
    // The sign tells a complex pair from a real one. A pair -1 ± 2i at positions ns-2 and ns-1 has
    // imaginary parts differing by ±4 and gives -16; a real pair -3, -1 gives (-1 - (-3))² = 4.
    // Both tend to 0 where the two eigenvalues meet. This case needs ns of at least 2.
    case 2: {
      if (std::fabs(ri[ns - 1]) > eps) {
        const double d = ri[ns - 1] - ri[ns - 2];
        return -d * d;
      }
      const double d = rr[ns - 1] - rr[ns - 2];
      return d * d;
    }
    // The same test for positions ns and ns+1, above the split; it needs ns+1 below n.
    case 3: {
      if (std::fabs(ri[ns]) > eps) {
        const double d = ri[ns] - ri[ns + 1];
        return -d * d;
      }
      const double d = rr[ns] - rr[ns + 1];
      return d * d;
    }
    case 4: return rr[ns - 1] + rr[ns];
    case 5: return rr[ns - 2] + rr[ns - 1] + rr[ns];
    case 6: return rr[ns + 1] + rr[ns - 1] + rr[ns];
    case 7: return rr[ns - 1] - rr[ns - 3];
    case 8: return rr[ns] - rr[ns + 2];
    case 9: return rr[ns - 1];
    case 10: return rr[ns];
    // Cases 11 and 12 project f at u1 or u0 on adjoint vector ns-1 or ns, scaled by exp(-T
    // rr[ns-1]/2) or exp(T rr[ns]/2). They need the adjoint analysis, which the callers run before
    // them.
    case 11:
      if (n < 1) return 0.0;
      at_end(1, f1);
      return dot(n, f1.data(), vec(a, ns - 1)) * std::exp(-T * rr[ns - 1] / 2.0);
    case 12:
      if (n < 1) return 0.0;
      at_end(0, f0);
      return dot(n, f0.data(), vec(a, ns)) * std::exp(T * rr[ns] / 2.0);
    // Cases 13 and 14 project the adjoint parts stored after the first n entries of u0 and u1 on
    // v_{ns-1} and v_ns, so the stored ends must hold those entries.
    case 13:
      if (n < 1) return 0.0;
      return dot(n, vec(v, ns - 1), s.u0.data() + n) * std::exp(-T * rr[ns - 1] / 2.0);
    case 14:
      if (n < 1) return 0.0;
      return dot(n, vec(v, ns), s.u1.data() + n) * std::exp(T * rr[ns] / 2.0);
    // Case 15 gives (x - u1)·v_ns and case 16 gives (x - u0)·v_ns, with x read from PAR[11..10+n].
    case 15: {
      double sum = 0.0;
      for (int i = 0; i < n; ++i)
        sum += (PAR[kEquilibrium + i] - s.u1[static_cast<size_t>(i)]) * vec(v, ns)[i];
      return sum;
    }
    case 16: {
      double sum = 0.0;
      for (int i = 0; i < n; ++i)
        sum += (PAR[kEquilibrium + i] - s.u0[static_cast<size_t>(i)]) * vec(v, ns)[i];
      return sum;
    }
    default: return 0.0;
  }
}

// The values come from rhs_values, which extended_system_derivatives receives as eval together
// with ijac, the derivative arrays and four ndim vectors of work space. The second array argument
// is not read.
int homoclinic_rhs(int_constants* ic, real_constants* rc, int ndim, double* u, double*,
                   int* par_index, double* PAR, int ijac, double* f, double* dfdu,
                   double* dfdp) {
  std::vector<double> u_minus(ndim), u_plus(ndim), f_minus(ndim), f_plus(ndim);
  auto eval = [&](const double* U, double* F) {
    return rhs_values(ic, rc, par_index, PAR, U, F);
  };
  return extended_system_derivatives(ndim, u, par_index, PAR, ic->NFREE, ijac, f, dfdu, dfdp,
                                     u_minus.data(), u_plus.data(), f_minus.data(),
                                     f_plus.data(), eval);
}

// The values are copied into f before any Jacobian work, because every difference evaluation below
// rebuilds F and updates s.u0, s.u1 and the continuity references. Central differences in u0 fill
// the first ndim column blocks of nbc rows in dbc, those in u1 fill the next ndim, and each free
// parameter p gets a forward-difference column at block 2 ndim + p, taken against the base values
// in f.
int homoclinic_bc(int_constants* ic, real_constants*, int ndim, double* PAR, int* par_index,
                  int nbc, double* u0, double* u1, double* f, int ijac, double* dbc) {
  std::vector<double> F;
  int status = boundary_values(ic, par_index, PAR, u0, u1, F);
  if (status != 0) return status;
  copy_values(F, nbc, f);
  if (ijac == 0) return 0;
  // Each buffer has at least one entry, so it is valid even when nbc is 0.
  std::vector<double> x_work(ndim), f_minus(std::max(nbc, 1)), f_plus(std::max(nbc, 1));
  auto at_u0 = [&](const double* x, double* out) {
    const int st = boundary_values(ic, par_index, PAR, x, u1, F);
    copy_values(F, nbc, out);
    return st;
  };
  auto at_u1 = [&](const double* x, double* out) {
    const int st = boundary_values(ic, par_index, PAR, u0, x, F);
    copy_values(F, nbc, out);
    return st;
  };
  status = central_difference_columns(ndim, u0, difference_step(ndim, u0), nbc, dbc, nbc,
                                      x_work.data(), f_minus.data(), f_plus.data(), at_u0);
  if (status != 0) return status;
  const double h1 = difference_step(ndim, u1);
  status = central_difference_columns(ndim, u1, h1, nbc, dbc + static_cast<long>(nbc) * ndim,
                                      nbc, x_work.data(), f_minus.data(), f_plus.data(), at_u1);
  if (status != 0) return status;
  // The parameter columns use the step h1 chosen for u1.
  auto at_par = [&](double* out) { return at_u1(u1, out); };
  for (int k = 0; k < ic->NFREE; ++k) {
    const int p = par_index[k];
    status = forward_difference_column(PAR, p, h1, nbc, f,
                                       dbc + static_cast<long>(nbc) * (2 * ndim + p),
                                       f_plus.data(), at_par);
    if (status != 0) return status;
  }
  return 0;
}

// Uses the same scheme for the integral conditions: the values go into f, central differences in u
// fill the first ndim column blocks of nint rows, and forward differences fill block ndim + p for
// each free parameter p.
int homoclinic_ic(int_constants* ic, real_constants*, int ndim, double* PAR, int* par_index,
                  int nint, double* u, double* u_old, double* u_dot, double* u_prime_old,
                  double* f, int ijac, double* dint) {
  int status = integral_values(nint, par_index, PAR, u, u_old, u_dot, u_prime_old, f);
  if (status != 0 || ijac == 0) return status;
  std::vector<double> x_work(ndim), f_minus(std::max(nint, 1)), f_plus(std::max(nint, 1));
  auto at_u = [&](const double* x, double* out) {
    return integral_values(nint, par_index, PAR, x, u_old, u_dot, u_prime_old, out);
  };
  const double h = difference_step(ndim, u);
  status = central_difference_columns(ndim, u, h, nint, dint, nint, x_work.data(),
                                      f_minus.data(), f_plus.data(), at_u);
  if (status != 0) return status;
  auto at_par = [&](double* out) { return at_u(u, out); };
  for (int k = 0; k < ic->NFREE; ++k) {
    const int p = par_index[k];
    status = forward_difference_column(PAR, p, h, nint, f,
                                       dint + static_cast<long>(nint) * (ndim + p),
                                       f_plus.data(), at_par);
    if (status != 0) return status;
  }
  return 0;
}

// Fills the starting solution on a uniform mesh. Row j of u_sol holds interval j, with collocation
// point i in columns i*ndim..i*ndim+ndim-1, and the last row holds a single point at the end of
// the mesh.
int homoclinic_start(int_constants* ic, real_constants* rc, double* PAR, int* par_index,
                     int* ntst_read, int* ncol_read, double* par_sol, double*, int* mesh_rows,
                     double* u_sol, double*, double*, double* mesh, double*, int* no_direction,
                     double*, double*) {
  const int ndim = ic->NDIM, ntst = ic->NTST, ncol = ic->NCOL;
  const long rows = *mesh_rows;
  uniform_mesh(ic, rc, mesh);
  std::vector<double> u(ndim, 0.0);
  auto store = [&](double t, long r, long column0) {
    const int status = start_point(ic, par_index, PAR, t, u.data(), true);
    if (status != 0) return status;
    for (int k = 0; k < ndim; ++k) u_sol[r + rows * (column0 + k)] = u[k];
    return 0;
  };
  for (int j = 0; j <= ntst; ++j) {
    for (int i = 0; i < (j < ntst ? ncol : 1); ++i) {
      // Point i of interval j lies i/(ntst*ncol) past mesh[j]. For example, ntst 2 and ncol 3 on
      // the mesh 0, 0.5, 1 give 0, 1/6, 1/3, then 0.5, 2/3, 5/6, then 1 alone.
      const double t = mesh[j] + static_cast<double>(i) / (static_cast<double>(ntst) * ncol);
      const int status = store(t, j, static_cast<long>(i) * ndim);
      if (status != 0) return status;
    }
  }
  *ntst_read = ntst;
  *ncol_read = ncol;
  // Branch 1 and label 0; no_direction 1 tells the caller that no direction vector is given.
  ic->BR = 1;
  ic->LAB = 0;
  for (int i = 0; i < ic->NFREE; ++i) par_sol[i] = PAR[par_index[i]];
  *no_direction = 1;
  return 0;
}

// After the common parameter output, analyses J at the equilibrium from PAR and prints the
// eigenvalues on fort.9 when IID is above 2. With twist it also prints the orientation (test 0),
// and it stores each monitored test t in PAR[19 + t].
int homoclinic_output(int_constants* ic, real_constants* rc, int* par_index, double* mesh_steps,
                      int* mesh_rows, double* u_sol, int* ndim, double* C0, double* C1,
                      double* PAR) {
  int status = bvp_parameter_output(ic, rc, par_index, mesh_steps, mesh_rows, u_sol, ndim, C0,
                                    C1, PAR);
  if (status != 0) return status;
  homoclinic_settings& s = homoclinic;
  const int n = s.n;
  // The analyses take a non-const x, so the equilibrium in PAR is first copied into s.equilibrium.
  for (int i = 0; i < n; ++i) s.equilibrium[static_cast<size_t>(i)] = PAR[kEquilibrium + i];
  double* x = s.equilibrium.data();
  homoclinic_eigen(ic, par_index, PAR, 2, x, s.rr.data(), s.ri.data(), s.v.data());
  const bool print = ic->IID > 2 && fort9_file != nullptr;
  if (print) {
    std::fprintf(fort9_file, "EIGENVALUES\n");
    for (int i = 0; i < n; ++i)
      std::fprintf(fort9_file, " (%12.7f %12.7f)\n", s.rr[static_cast<size_t>(i)],
                   s.ri[static_cast<size_t>(i)]);
  }
  std::vector<double> rr(n), ri(n);
  // The adjoint analysis runs at most once, either for the orientation or for the first monitored
  // test above 10.
  bool adjoint_done = false;
  if (s.twist == 1) {
    homoclinic_eigen(ic, par_index, PAR, 1, x, rr.data(), ri.data(), s.a.data());
    adjoint_done = true;
    const double orientation = homoclinic_test_function(ic, par_index, PAR, 0, s.rr.data(),
                                                        s.ri.data(), s.v.data(), s.a.data());
    if (print)
      std::fprintf(fort9_file,
                   orientation < 0.0 ? " Non-orientable, (%20.10f)\n" : " Orientable (%20.10f)\n",
                   orientation);
  }
  for (int k = 0; k < s.n_monitored_tests; ++k) {
    const int t = s.monitored_tests[static_cast<size_t>(k)];
    if (t > 10 && !adjoint_done) {
      homoclinic_eigen(ic, par_index, PAR, 1, x, rr.data(), ri.data(), s.a.data());
      adjoint_done = true;
    }
    const double value = homoclinic_test_function(ic, par_index, PAR, t, s.rr.data(),
                                                  s.ri.data(), s.v.data(), s.a.data());
    PAR[kTestValues + t] = value;
    if (print) std::fprintf(fort9_file, " PSI(%2ld)=%20.10f\n", static_cast<long>(t), value);
  }
  return 0;
}

// Adjusts a restart solution. Components added beyond the stored dimension start at 0.1 at every
// point, and with ISTART 1 the orbit is shifted in time so that it begins at the mesh point
// nearest the equilibrium.
int homoclinic_restart_adjust(int* mesh_rows, int* ntst_read, int* ndim_stored, int* ndim,
                              int* ncol_read, double* u_sol, double* u_sol_dir, double* mesh,
                              double* PAR) {
  const long rows = *mesh_rows, ntst = *ntst_read, ncol = *ncol_read;
  const int nd = *ndim, stored = *ndim_stored;
  auto at = [rows](long r, long c) { return r + rows * c; };
  if (stored < nd) {
    for (long j = 0; j <= ntst; ++j)
      for (long i = 0; i < (j < ntst ? ncol : 1); ++i)
        for (int c = stored; c < nd; ++c) u_sol[at(j, i * nd + c)] = 0.1;
  }
  if (homoclinic.ISTART != 1 || ntst < 1) return 0;
  // The mesh point nearest the equilibrium; the later of equal distances.
  const int compared = std::min(stored, std::min(nd, homoclinic.n));
  double best = 1e20;
  long shift = 0;
  for (long j = 0; j <= ntst; ++j) {
    double distance = 0.0;
    for (int c = 0; c < compared; ++c) {
      const double d = u_sol[at(j, c)] - PAR[kEquilibrium + c];
      distance += d * d;
    }
    if (distance <= best) {
      best = distance;
      shift = j;
    }
  }
  // A shift of 0 leaves everything as it is; a shift equal to ntst keeps the rows in their order.
  if (shift == 0) return 0;
  const long columns = static_cast<long>(nd) * ncol;
  std::vector<double> sol(static_cast<size_t>(ntst * columns)), dir(sol.size()),
      times(static_cast<size_t>(ntst));
  // Interval m of the new solution is old interval (m + shift) mod ntst, and its start time is
  // measured from mesh[shift], wrapped by adding 1. For example, ntst 4, the mesh 0, .25, .5, .75,
  // 1 and shift 1 take intervals 1, 2, 3, 0 with times 0, .25, .5, .75.
  for (long m = 0; m < ntst; ++m) {
    const long from = (m + shift) % ntst;
    for (long c = 0; c < columns; ++c) {
      sol[static_cast<size_t>(m * columns + c)] = u_sol[at(from, c)];
      dir[static_cast<size_t>(m * columns + c)] = u_sol_dir[at(from, c)];
    }
    double t = mesh[from] - mesh[shift];
    if (t < 0.0) t += 1.0;
    times[static_cast<size_t>(m)] = t;
  }
  for (long m = 0; m < ntst; ++m) {
    for (long c = 0; c < columns; ++c) {
      u_sol[at(m, c)] = sol[static_cast<size_t>(m * columns + c)];
      u_sol_dir[at(m, c)] = dir[static_cast<size_t>(m * columns + c)];
    }
    mesh[m] = times[static_cast<size_t>(m)];
  }
  // The end point closes the loop: the mesh ends at 1 and the first row is copied into the last,
  // in both the solution and its direction.
  mesh[ntst] = 1.0;
  for (long c = 0; c < columns; ++c) {
    u_sol[at(ntst, c)] = u_sol[at(0, c)];
    u_sol_dir[at(ntst, c)] = u_sol_dir[at(0, c)];
  }
  return 0;
}
