// Orthogonal reduction to Hessenberg form and the real Schur form with its diagonal blocks
// ordered by real part (HQR3 with block exchanges, ordering by real part).
#ifndef PEXA_CONTINUATION_KERNELS_SCHUR_H
#define PEXA_CONTINUATION_KERNELS_SCHUR_H

// Matrices are column-major with 1-based element (i, j) at (i-1) + (j-1) * ld.  Every argument
// is passed by address; the routines keep their locals in static storage (not reentrant),
// print nothing and allocate nothing.

// Householder reduction of rows and columns low..igh of the n x n matrix a (leading dimension
// nm) to upper Hessenberg form (EISPACK ORTHES).  The Householder vectors are left in a below
// the subdiagonal and in ort (at least igh doubles).  About (10/3) n^3 flops.
int hessenberg_reduce(const int* nm, const int* n, const int* low, const int* igh, double* a,
                      double* ort);

// The orthogonal matrix z (n x n, leading dimension nm) of that reduction (EISPACK ORTRAN); a
// and ort must be unchanged since hessenberg_reduce.  ort is overwritten.
int hessenberg_accumulate(const int* nm, const int* n, const int* low, const int* igh,
                          const double* a, double* ort, double* z);

// Ordered real Schur form of the upper Hessenberg matrix a (entries below the first
// subdiagonal must be zero): a := T, quasi-upper-triangular, v := v Q.  Only eigenvalues
// nlow..nup are computed.  Diagonal blocks are ordered by real part, decreasing down the
// diagonal when ordering = 1, increasing otherwise; equal real parts are never exchanged.
// er, ei (n doubles) receive real and imaginary parts; type (n ints): 0 real, 1 and 2 the
// first and second of a complex pair (positive imaginary part first), -1 not computed
// (after more than 30 steps for one eigenvalue or a failed exchange; er and ei are then not
// written there).  eps is the relative size below which a subdiagonal entry counts as zero.
// Francis double-shift QR, about 10 n^3 flops plus the exchanges.
int hessenberg_qr_vectors(double* a, double* v, const int* n, const int* nlow, const int* nup,
                          const double* eps, double* er, double* ei, int* type, const int* na,
                          const int* nv, const int* ordering);

// One implicit double-shift QR step on rows and columns nl..nu of a, the shift given by the
// first column (p, q, r); the transformations are applied to all of a's rows and columns that
// they reach and to v.
int schur_qr_step(double* a, double* v, const double* p, const double* q, const double* r,
                  const int* nl, const int* nu, const int* n, const int* na, const int* nv);

// Exchanges the adjacent diagonal blocks of orders b1 and b2 (each 1 or 2) starting at (l, l)
// by an orthogonal similarity, accumulated in v.  fail := 1 when the exchange of a block of
// order 2 did not settle within 30 steps, else 0.
int schur_swap_blocks(double* a, double* v, const int* n, const int* l, const int* b1,
                      const int* b2, const double* eps, int* fail, const int* na, const int* nv);

// Examines the 2x2 block at (l, l): a complex pair gives e1 = real part, e2 = positive imaginary
// part and leaves a unchanged; real eigenvalues are split by a rotation (accumulated in v) that
// makes a(l+1, l) = 0 with the eigenvalue of larger modulus at (l, l), e1 and e2 the new
// diagonal entries.
int schur_split_block(double* a, double* v, const int* n, const int* l, double* e1, double* e2,
                      const int* na, const int* nv);

#endif
