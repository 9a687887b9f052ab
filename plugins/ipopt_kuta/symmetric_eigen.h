// The eigenvalues and eigenvectors of a symmetric matrix by Jacobi's cyclic method (Golub & Van
// Loan, Matrix Computations, 4th ed., Alg. 8.5.3): the descent's trust-region subproblem (see
// trust_region.h) is solved in the eigenvector basis of its second derivatives.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace ipopt_kuta {

// M (size by size, row-major, symmetric) = V diag(values) V': values the eigenvalues, the
// columns of V (row-major) their eigenvectors. Each sweep annihilates every off-diagonal entry
// in turn, until their sum of squares is below 1e-30 of the diagonal's (the rounding of the
// entries), at most 50 sweeps (a few suffice for the handful of unknowns a fit has).
inline void symmetricEigen(std::vector<double> M, int size, std::vector<double>& values, std::vector<double>& V) {
  V.assign(static_cast<size_t>(size) * size, 0.0);
  auto at = [size](std::vector<double>& A, int i, int j) -> double& { return A[static_cast<size_t>(i) * size + j]; };
  for (int i = 0; i < size; ++i) at(V, i, i) = 1.0;
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0.0, diagonal = 0.0;
    for (int i = 0; i < size; ++i) {
      diagonal += at(M, i, i) * at(M, i, i);
      for (int j = i + 1; j < size; ++j) off += at(M, i, j) * at(M, i, j);
    }
    if (!(off > 1e-30 * diagonal)) break;
    for (int p = 0; p < size; ++p)
      for (int q = p + 1; q < size; ++q) {
        if (at(M, p, q) == 0.0) continue;
        // The rotation by the angle that annihilates (p, q): t = tan, the smaller root.
        double theta = (at(M, q, q) - at(M, p, p)) / (2.0 * at(M, p, q));
        double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        double c = 1.0 / std::sqrt(t * t + 1.0), sn = t * c;
        for (int r = 0; r < size; ++r) {
          double mrp = at(M, r, p), mrq = at(M, r, q);
          at(M, r, p) = c * mrp - sn * mrq;
          at(M, r, q) = sn * mrp + c * mrq;
        }
        for (int r = 0; r < size; ++r) {
          double mpr = at(M, p, r), mqr = at(M, q, r);
          at(M, p, r) = c * mpr - sn * mqr;
          at(M, q, r) = sn * mpr + c * mqr;
          double vrp = at(V, r, p), vrq = at(V, r, q);
          at(V, r, p) = c * vrp - sn * vrq;
          at(V, r, q) = sn * vrp + c * vrq;
        }
      }
  }
  values.assign(static_cast<size_t>(size), 0.0);
  for (int e = 0; e < size; ++e) values[e] = at(M, e, e);
}

}  // namespace ipopt_kuta
