// Real generalised eigenproblem A x = lambda B x by the QZ method (EISPACK RGG path).
#ifndef CONTINUATION_KERNELS_QZ_H
#define CONTINUATION_KERNELS_QZ_H

// Conventions shared by every routine here:
// - Matrices are column-major with leading dimension nm >= n; element (i, j), 1 <= i, j <= n,
//   is at (i-1) + (j-1)*nm. A pointer into a larger array with a smaller order is allowed.
// - Eigenvalue j is (alfr[j] + i*alfi[j]) / beta[j] (0-based arrays of n doubles). beta >= 0;
//   beta = 0 marks an infinite eigenvalue (alfr, alfi stay finite); nothing divides by beta.
//   A complex conjugate pair takes consecutive positions, positive imaginary part first. The
//   values come in the order of the diagonal blocks of the quasi-triangular form (not sorted).
// - Eigenvectors (matz != 0) are columns of z: a real eigenvalue's vector in its own column; for
//   a pair (j, j+1) column j holds the real and column j+1 the imaginary part of the vector of
//   eigenvalue j (the conjugate belongs to j+1). Each vector is scaled so that its component of
//   largest modulus has modulus 1. With matz == 0, z is never read or written.
// - Nothing is printed and nothing allocated: the work is done in the caller's arrays, which are
//   overwritten. The routines keep their locals in static storage and are not reentrant.
// - Cost: O(n^3) operations; with matz == 0 every sweep transforms only the active block.

// Driver: eigenvalues, and with matz != 0 eigenvectors, of the pencil (a, b) of order n.
//   ierr = 0 on success; 10*n when nm < n (then nothing else is touched); otherwise the index en
//   of the eigenvalue at which the budget of 30*n QZ sweeps ran out: every triple is still
//   filled but only those with index above en are reliable, and z then holds the accumulated
//   transformations, not eigenvectors. Returns 0.
int rgg(int nm, int n, double* a, double* b, double* alfr, double* alfi, double* beta, int matz,
        double* z, int* ierr);

// Stage 1 (QZHES): reduces a to upper Hessenberg and b to upper triangular form by orthogonal
// transformations. With matz, z is set to the identity first and accumulates the right-hand
// transformations. Returns 0.
int qz_reduce(int nm, int n, double* a, double* b, int matz, double* z);

// Stage 2 (QZIT): QZ sweeps that bring the Hessenberg a to quasi-triangular form (1x1 and 2x2
// diagonal blocks) while b stays triangular. eps1 > 0 is the relative tolerance; 0 or less means
// the machine epsilon. With matz, the right-hand transformations are accumulated in z (which
// holds the output of qz_reduce). Sets ierr as rgg does; for n > 1 leaves the tolerance epsb
// in b(n, 1), where qz_values and qz_vectors read it. Returns 0.
int qz_iterate(int nm, int n, double* a, double* b, double eps1, int matz, double* z, int* ierr);

// Stage 3 (QZVAL): splits the 2x2 blocks with real eigenvalues and extracts every eigenvalue
// triple. With matz, the block reductions are accumulated in z. Keeps epsb in b(n, 1).
// Returns 0.
int qz_values(int nm, int n, double* a, double* b, double* alfr, double* alfi, double* beta,
              int matz, double* z);

// Stage 4 (QZVEC): eigenvectors of the triangular pencil by back-substitution into the upper
// triangle of b, transformed by z (the accumulated transformations of stages 1 to 3) and
// normalised as described above. Returns 0.
int qz_vectors(int nm, int n, double* a, double* b, const double* alfr, const double* alfi,
               const double* beta, double* z);

#endif
