// Floquet multipliers by the FLOWKM deflation of the circuit pencil: singular value
// decomposition and a Householder reflection split off the trivial multiplier, QZ finds the rest.
#include "continuation/kernels/floquet_multipliers.h"

#include <cblas.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "continuation/kernels/column_major.h"
#include "continuation/kernels/qz.h"
#include "continuation/kernels/svd.h"
#include "continuation/unit_files.h"
#include "platform/process_end.h"

namespace {

const double kInfiniteMultiplier = 1.0e30;
const double kSvdTolerance = 1e-16;
// The retry tolerance: 10 machine epsilons.
const double kSvdRetryTolerance = 2.220446049250313e-15;

// Where the notes go: fort.9, or standard error when the program has not opened it.
FILE* diagnostics() { return fort9_file ? fort9_file : stderr; }

[[noreturn]] void domain_error(const char* message) {
  std::fflush(stdout);
  FILE* out = diagnostics();
  std::fputs(message, out);
  std::fflush(out);
  KUTA::exitAsTheProgram(1);
}

// Each row of the n x n matrix on one line, every entry " %23.16f".
void print_rows(FILE* out, int n, const double* a) {
  const ColumnMajor m{const_cast<double*>(a), n};
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) std::fprintf(out, " %23.16f", m(i, j));
    std::fputc('\n', out);
  }
}

// a := a * v for the n x n matrices a and v, through the work matrix w.
void multiply_right(int n, double* a, const double* v, double* w) {
  static const int kNoTranspose = 0;
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a, n, v, n, 0.0, w, n);
  copy_matrix(&n, &n, w, &n, a, &n, &kNoTranspose);
}

}  // namespace

int flowkm(const int* ndim, double* c0, double* c1, const int* iid, double* w,
           std::complex<double>* multipliers) {
  const int n = *ndim;
  if (n < 1) return 0;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  FILE* out = diagnostics();

  // Singular values and super-diagonal, right singular vectors, QZ triples, the reflection
  // and the SVD work vector; a saved copy of the decomposed matrix for its retry.
  std::vector<double> s(n + 1), e(n), v(nn), alfr(n), alfi(n), beta(n), x(n), hv(n), work(n);
  std::vector<double> saved(nn);

  for (std::size_t i = 0; i < nn; ++i) c1[i] = -c1[i];
  if (*iid > 4) {
    std::fprintf(out, " Undeflated circuit pencil (C0, C1) \n");
    std::fprintf(out, "   C0 : \n");
    print_rows(out, n, c0);
    std::fprintf(out, "   C1 : \n");
    print_rows(out, n, c1);
  }

  // Right singular vectors of C0 - C1; the last one (smallest singular value) is the
  // direction of the trivial multiplier.
  for (std::size_t i = 0; i < nn; ++i) w[i] = saved[i] = c0[i] - c1[i];
  static const int kRightVectorsOnly = 1;
  int ldu = 1, info = 0;
  double u_unused = 0.0;
  double tol = kSvdTolerance;
  svd(w, &n, &n, &n, s.data(), e.data(), &u_unused, &ldu, v.data(), &n, work.data(),
      &kRightVectorsOnly, &info, &tol);
  if (info != 0) {
    // Tolerance 1e-16 lies below the machine epsilon and may leave the smallest singular
    // value, the one the deflation needs, unconverged: try once more at 10 epsilons.
    for (std::size_t i = 0; i < nn; ++i) w[i] = saved[i];
    tol = kSvdRetryTolerance;
    svd(w, &n, &n, &n, s.data(), e.data(), &u_unused, &ldu, v.data(), &n, work.data(),
        &kRightVectorsOnly, &info, &tol);
    if (info != 0) {
      std::fprintf(out,
                   " NOTE : Warning from subroutine FLOWKM SVD routine returned SVDINF = %4ld"
                   "        Floquet multiplier calculations may be wrong\n",
                   static_cast<long>(info));
    }
  }

  multiply_right(n, c0, v.data(), w);
  multiply_right(n, c1, v.data(), w);

  // The reflection that takes the mean of the unit last columns of C0 and C1 onto the first
  // unit vector; a zero last column leaves the other alone.
  const ColumnMajor C0{c0, n}, C1{c1, n};
  const double a = cblas_dnrm2(n, &C0(1, n), 1);
  const double b = cblas_dnrm2(n, &C1(1, n), 1);
  for (int i = 1; i <= n; ++i) {
    const double from_c0 = a != 0.0 ? C0(i, n) / a : 0.0;
    const double from_c1 = b != 0.0 ? C1(i, n) / b : 0.0;
    x[i - 1] = 0.5 * (from_c0 + from_c1);
  }
  static const int kFirst = 1, kUnitStride = 1, kFromLeft = 1;
  double hbeta = 0.0;
  dhhpr(&kFirst, &n, &n, x.data(), &kUnitStride, &hbeta, hv.data());
  dhhap(&kFirst, &n, &n, &n, &hbeta, hv.data(), &kFromLeft, c0, &n);
  dhhap(&kFirst, &n, &n, &n, &hbeta, hv.data(), &kFromLeft, c1, &n);

  const double scale = std::fmax(std::fabs(C0(1, n)), std::fabs(C1(1, n)));
  if (scale != 0.0) {
    for (std::size_t i = 0; i < nn; ++i) {
      c0[i] /= scale;
      c1[i] /= scale;
    }
  }
  if (*iid > 4) {
    std::fprintf(out, " Deflated cicuit pencil (H2^T)*(C0, C1)*(H1) \n");
    std::fprintf(out, "   (H2^T)*C0*(H1) : \n");
    print_rows(out, n, c0);
    std::fprintf(out, "   (H2^T)*C1*(H1) : \n");
    print_rows(out, n, c1);
  }

  // QZ on rows 2..n and columns 1..n-1 (leading dimension n); row 1 and column n, which hold
  // the trivial multiplier, are not touched.
  const int order = n - 1;
  if (order > 0) {
    int ierr = 0;
    qz_reduce(n, order, c0 + 1, c1 + 1, 0, nullptr);
    qz_iterate(n, order, c0 + 1, c1 + 1, 0.0, 0, nullptr, &ierr);
    if (ierr != 0) {
      std::fprintf(out,
                   " NOTE : Warning from subroutine FLOWKM : QZ routine returned QZIERR = %4ld"
                   "        Floquet multiplier calculations may be wrong \n",
                   static_cast<long>(ierr));
    }
    qz_values(n, order, c0 + 1, c1 + 1, alfr.data(), alfi.data(), beta.data(), 0, nullptr);
  }

  bool infinite = false;
  if (C1(1, n) != 0.0) {
    multipliers[0] = {C0(1, n) / C1(1, n), 0.0};
  } else {
    multipliers[0] = {kInfiniteMultiplier, kInfiniteMultiplier};
    infinite = true;
  }
  for (int i = 1; i < n; ++i) {
    if (beta[i - 1] != 0.0) {
      multipliers[i] = {alfr[i - 1] / beta[i - 1], alfi[i - 1] / beta[i - 1]};
    } else {
      multipliers[i] = {kInfiniteMultiplier, kInfiniteMultiplier};
      infinite = true;
    }
  }
  if (infinite) {
    std::fprintf(out,
                 " NOTE : Warning from subroutine FLOWKM : Infinite Floquet multiplier "
                 "represented by CMPLX( 1.0D+30, 1.0D+30 )\n");
  }
  return 0;
}

int dhhpr(const int* k, const int* j, const int* n, const double* x, const int* incx, double* beta,
          double* v) {
  if (*k < 1 || *j < *k) domain_error("Domain error for K in DHHPR\n");
  if (*n < *j) domain_error("Domain error for J in DHHPR\n");
  if (*incx <= 0) domain_error("Domain error for INCX in DHHPR\n");

  const int m = *j - *k + 1;
  const double* xk = x + (*k - 1);
  double* vk = v + (*k - 1);
  const std::size_t largest = cblas_idamax(m, xk, *incx);
  const double scale = std::fabs(xk[largest * static_cast<std::size_t>(*incx)]);
  if (scale == 0.0) {
    // Nothing to reflect: the identity.
    for (int i = 0; i < m; ++i) vk[i] = 0.0;
    *beta = 0.0;
    return 0;
  }
  for (int i = 0; i < m; ++i) vk[i] = xk[static_cast<std::size_t>(i) * *incx] / scale;
  const double sigma = cblas_dnrm2(m, vk, 1);
  *beta = 1.0 / (sigma * (sigma + std::fabs(vk[0])));
  vk[0] += vk[0] >= 0.0 ? sigma : -sigma;
  return 0;
}

int dhhap(const int* k, const int* j, const int* n, const int* q, const double* beta,
          const double* v, const int* job, double* a, const int* lda) {
  if (*job != 1 && *job != 2) domain_error("Domain error for JOB in DHHAP\n");
  if (*k < 1 || *j < *k) domain_error("Domain error for K in DHHAP\n");
  if ((*job == 1 && *n < *j) || (*job == 2 && *q < *j)) {
    domain_error("Domain error for J in DHHAP\n");
  }

  const int m = *j - *k + 1;
  const double* vk = v + (*k - 1);
  const ColumnMajor A{a, *lda};
  if (*job == 1) {
    for (int c = 1; c <= *q; ++c) {
      double* col = &A(*k, c);
      const double t = *beta * cblas_ddot(m, vk, 1, col, 1);
      cblas_daxpy(m, -t, vk, 1, col, 1);
    }
  } else {
    for (int r = 1; r <= *n; ++r) {
      double* row = &A(r, *k);
      const double t = *beta * cblas_ddot(m, vk, 1, row, *lda);
      cblas_daxpy(m, -t, vk, 1, row, *lda);
    }
  }
  return 0;
}

int copy_matrix(const int* m, const int* n, const double* a, const int* lda, double* b,
                const int* ldb, const int* transpose) {
  const std::ptrdiff_t la = *lda, lb = *ldb;
  const int rest = *m % 7;
  for (int j = 0; j < *n; ++j) {
    const double* from = a + j * la;
    if (*transpose == 0) {
      double* to = b + j * lb;
      for (int i = 0; i < rest; ++i) to[i] = from[i];
      for (int i = rest; i < *m; i += 7) {
        to[i] = from[i];
        to[i + 1] = from[i + 1];
        to[i + 2] = from[i + 2];
        to[i + 3] = from[i + 3];
        to[i + 4] = from[i + 4];
        to[i + 5] = from[i + 5];
        to[i + 6] = from[i + 6];
      }
    } else {
      // Column j of a becomes row j of b.
      double* to = b + j;
      for (int i = 0; i < rest; ++i) to[i * lb] = from[i];
      for (int i = rest; i < *m; i += 7) {
        for (int r = 0; r < 7; ++r) to[(i + r) * lb] = from[i + r];
      }
    }
  }
  return 0;
}
