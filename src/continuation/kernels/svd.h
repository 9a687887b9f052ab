// Singular value decomposition of a dense real matrix: Householder bidiagonalisation followed
// by the bidiagonal QR iteration that computes small singular values to high relative accuracy.
#ifndef PEXA_CONTINUATION_KERNELS_SVD_H
#define PEXA_CONTINUATION_KERNELS_SVD_H

// X = U S V^T for the n x p matrix x (column-major, leading dimension ldx >= n; destroyed).
//   s    min(n+1, p) doubles out: singular values, non-negative and decreasing (the first
//        min(n, p) are meaningful);
//   e    p doubles out: super-diagonal of the final bidiagonal matrix, zero on success;
//   u    ldu x n (job tens digit 1) or ldu x min(n, p) (digit >= 2) left vectors; not touched
//        when the digit is 0;
//   v    ldv x p right vectors when the units digit of job is not 0; not touched otherwise;
//   work n doubles;
//   job  two decimal digits ab (higher digits ignored): a = 0 no left vectors, a = 1 all n,
//        a >= 2 the first min(n, p); b = 0 no right vectors, b != 0 all p;
//   info out: 0 on success, else the index m of the last singular value that did not converge
//        within the iteration budget (values after it are correct);
//   tol  > 0: relative accuracy tol; <= 0: entries below |tol| * max(|s_i|, |e_i|) are set to 0
//        (tol = 0 leaves only underflow as a threshold, and rounding then keeps most
//        super-diagonal entries from ever reaching it: expect info > 0).
// Every argument is passed by address; locals are static (not reentrant).  An empty matrix
// (n or p zero) returns at once with info = 0.  Cost O(n p min(n, p)).
int svd(double* x, const int* ldx, const int* n, const int* p, double* s, double* e, double* u,
        const int* ldu, double* v, const int* ldv, double* work, const int* job, int* info,
        const double* tol);

// The decomposition behind svd.  iteration_factor bounds the total number of inner QR steps by
// iteration_factor * m^2 / 2 (m the order of the bidiagonal matrix); sweep_direction 0 chooses
// the chase direction per block, 1 always chases top to bottom, 2 always bottom to top.
int bidiagonal_svd(double* x, const int* ldx, const int* n, const int* p, double* s, double* e,
                   double* u, const int* ldu, double* v, const int* ldv, double* work,
                   const int* job, int* info, const double* tol, const int* iteration_factor,
                   const int* sweep_direction);

// The smaller singular value of the upper triangular matrix [f g; 0 h], never negative.
double sigma_min_2x2(const double* f, const double* g, const double* h);

// Plane rotation with cs * g - sn * f = 0 and cs^2 + sn^2 = 1; f := the resulting
// r = cs * f + sn * g.  f = g = 0 gives cs = 1, sn = 0.
int rotation_generate(double* f, const double* g, double* cs, double* sn);

// Trace print on standard output of the diagonal s(ll..m) and super-diagonal e(ll..m-1) of one
// block (1-based indices); n and p are not read.
int print_singular_trace(const int* ll, const int* m, const int* n, const int* p, const double* s,
                         const double* e);

#endif
