// Floquet multipliers of a periodic orbit from the circuit pencil (C0, C1) of its condensed
// collocation system, with the Householder routines and the matrix copy that serve it.
#ifndef CONTINUATION_KERNELS_FLOQUET_MULTIPLIERS_H
#define CONTINUATION_KERNELS_FLOQUET_MULTIPLIERS_H

#include <complex>

// The multipliers of the periodic orbit: the eigenvalues mu of C0 x = -mu C1 x, by the FLOWKM
// deflation. The trivial multiplier (the flow direction, 1 in exact arithmetic) is split off
// with the right singular vectors of C0 + C1 and a Householder reflection; the other ndim - 1
// come from the QZ method on the deflated pencil of order ndim - 1.
//   ndim         order of the pencil (>= 1);
//   c0, c1       ndim x ndim, column-major, leading dimension ndim; overwritten (c1 is negated,
//                then both are transformed and scaled);
//   iid          above 4: the undeflated and the deflated pencils are printed on fort.9;
//   w            ndim x ndim work matrix;
//   multipliers  ndim values out; [0] is the trivial one. An infinite multiplier (a zero beta
//                of QZ, or a zero C1(1, ndim) after the deflation for the trivial one) is
//                (1.0e30, 1.0e30), with one note on fort.9.
// SVD and QZ failures are notes on fort.9 ("may be wrong"), never errors: the multipliers are
// computed from what the routines left. A singular value decomposition that misses tolerance
// 1e-16 is repeated once with 10 machine epsilons before the note is written. With ndim 1 the
// QZ stages are not called. Work storage is allocated per call; not reentrant (the kernels it
// calls keep static locals). Cost O(ndim^3). Returns 0.
int flowkm(const int* ndim, double* c0, double* c1, const int* iid, double* w,
           std::complex<double>* multipliers);

// Householder reflection H = I - beta v v^T that maps entries k..j (1-based) of the vector x,
// read with stride incx (x(k), x(k + incx), ...), onto a multiple of the k-th unit vector.
// Entries k..j of v (length n) are written; the others are not touched. An all-zero x gives
// beta = 0 and v(k..j) = 0, that is H = I. The argument checks (1 <= k <= j, j <= n, incx > 0)
// write "Domain error for K in DHHPR", "... J ..." or "... INCX ..." on fort.9 (standard error
// when fort.9 is not open) and end the process with exit code 1. Returns 0.
int dhhpr(const int* k, const int* j, const int* n, const double* x, const int* incx, double* beta,
          double* v);

// Applies the reflection of dhhpr to the n-row matrix a (leading dimension lda):
//   job 1: a := H a on rows k..j of each of the q columns (requires j <= n);
//   job 2: a := a H on columns k..j of each of the n rows (requires j <= q).
// Bad arguments write "Domain error for JOB in DHHAP", "... K ..." or "... J ..." and end the
// process as in dhhpr. Cost O(q (j - k)) or O(n (j - k)). Returns 0.
int dhhap(const int* k, const int* j, const int* n, const int* q, const double* beta,
          const double* v, const int* job, double* a, const int* lda);

// Copies the m x n matrix a (leading dimension lda) into b (leading dimension ldb): transpose 0
// gives b(i, j) := a(i, j), any other value b(j, i) := a(i, j). Returns 0.
int copy_matrix(const int* m, const int* n, const double* a, const int* lda, double* b,
                const int* ldb, const int* transpose);

#endif
