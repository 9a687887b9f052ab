// Stages of the standard real eigenproblem A x = lambda x (EISPACK BALANC, BALBAK, ELMHES,
// ELTRAN, HQR, HQR2): balancing, Hessenberg reduction by stabilised elimination, the Francis
// double-shift QR iteration and back-substitution for the eigenvectors.
#ifndef CONTINUATION_KERNELS_EIGEN_STANDARD_H
#define CONTINUATION_KERNELS_EIGEN_STANDARD_H

// Conventions shared by every routine here: matrices are column-major with leading dimension
// *nm >= *n, element (i, j), 1 <= i, j <= n, at (i-1) + (j-1)*nm; every argument is passed by
// address; low and igh are 1-based row indices (as balance_matrix returns them; 1 and n when the
// matrix was not balanced). Nothing is printed and nothing allocated; locals are kept in static
// storage, so the routines are not reentrant. Each returns 0.
//
// The usual chain is balance_matrix, hessenberg_reduce_elim, hessenberg_accumulate_elim,
// hessenberg_eigensystem (or hessenberg_eigenvalues alone), balance_back.

// BALANC: permutes rows and columns that isolate eigenvalues to the bottom and to the left and
// scales rows and columns low..igh by powers of 16 until the row and column norms are close.
// scale[j-1] receives the index exchanged with j for j outside low..igh and the scaling factor
// for j inside. O(n^2) per scaling sweep.
int balance_matrix(const int* nm, const int* n, double* a, int* low, int* igh, double* scale);

// BALBAK: back-transforms the first *m columns of z (eigenvectors of the balanced matrix) to
// those of the original matrix, undoing the scaling and the interchanges of balance_matrix.
int balance_back(const int* nm, const int* n, const int* low, const int* igh,
                 const double* scale, const int* m, double* z);

// ELMHES: reduces rows and columns low..igh of a to upper Hessenberg form by stabilised
// elementary similarity transformations (about 5/6 n^3 flops). The multipliers are left below
// the subdiagonal and the row interchange of step m in interchanges[m-1].
int hessenberg_reduce_elim(const int* nm, const int* n, const int* low, const int* igh, double* a,
                           int* interchanges);

// ELTRAN: sets z to the matrix of the transformations of hessenberg_reduce_elim, from the
// multipliers in a and the interchanges.
int hessenberg_accumulate_elim(const int* nm, const int* n, const int* low, const int* igh,
                               const double* a, const int* interchanges, double* z);

// HQR: eigenvalues of the upper Hessenberg matrix h (destroyed) by the Francis double-shift QR
// iteration (about 10 n^3 flops). Eigenvalue j is wr[j-1] + i*wi[j-1]; a complex pair takes
// consecutive positions, positive imaginary part first. Rows outside low..igh give their
// diagonal elements. ierr = 0 on success; when the budget of 30*n double-shift steps is spent,
// ierr is the index of the eigenvalue being sought and only those above it are correct.
int hessenberg_eigenvalues(const int* nm, const int* n, const int* low, const int* igh, double* h,
                           double* wr, double* wi, int* ierr);

// HQR2: as hessenberg_eigenvalues, and the eigenvectors: z holds the transformation to
// Hessenberg form on entry (from hessenberg_accumulate_elim, or the identity) and the vectors on
// return. A real eigenvalue's vector is its column; a complex pair's vector is the pair of
// columns (real part, imaginary part) at the position of the eigenvalue with positive imaginary
// part. The vectors are not normalised. On ierr != 0 no vectors are computed.
int hessenberg_eigensystem(const int* nm, const int* n, const int* low, const int* igh, double* h,
                           double* wr, double* wi, double* z, int* ierr);

#endif
