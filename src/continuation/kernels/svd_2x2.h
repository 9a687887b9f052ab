// Plane rotations and the singular value decomposition of a 2x2 upper triangular matrix.
#ifndef PEXA_CONTINUATION_KERNELS_SVD_2X2_H
#define PEXA_CONTINUATION_KERNELS_SVD_2X2_H

// (c, s) := (a/r, b/r) with r = sqrt(a^2 + b^2) >= 0, computed without overflow.  c carries the
// sign of a and s that of b (a negative zero counts as positive); a = b = 0 gives c = 1, s = 0.
// Every argument is passed by address; locals are static (not reentrant).
int plane_rotation(const double* a, const double* b, double* c, double* s);

// Signed singular values and the two rotations of the upper triangular matrix [f g; 0 h]:
//   [csl snl; -snl csl] * [f g; 0 h] * [csr -snr; snr csr] = [ssmax 0; 0 ssmin],
// with |ssmax| >= |ssmin|.  f, g and h are read, the other six are written.  All-zero input
// gives zero values and identity rotations.  Argument order as LAPACK's DLASV2.
int svd_2x2(const double* f, const double* g, const double* h, double* ssmin, double* ssmax,
            double* snr, double* csr, double* snl, double* csl);

#endif
