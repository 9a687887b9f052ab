// The absolute value of a symmetric matrix, by Jacobi's eigenvalue method: the descent's second
// derivatives where they are indefinite (see verdict.cpp).
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace ipopt_kuta {

// Replaces the symmetric matrix M (size by size, row-major) by its absolute value V |L| V', L
// its eigenvalues and V their eigenvectors, found by Jacobi's cyclic rotations: each sweep
// annihilates every off-diagonal entry in turn, until they are below 1e-15 of the diagonal (a
// few sweeps for the handful of unknowns a fit has).
inline void absoluteValue(std::vector<double>& M, int size) {
  std::vector<double> V(static_cast<size_t>(size) * size, 0.0);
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
  std::vector<double> eigenvalue(static_cast<size_t>(size));
  for (int e = 0; e < size; ++e) eigenvalue[e] = std::fabs(at(M, e, e));
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < size; ++j) {
      double sum = 0.0;
      for (int e = 0; e < size; ++e) sum += at(V, i, e) * eigenvalue[e] * at(V, j, e);
      at(M, i, j) = sum;
    }
}

}  // namespace ipopt_kuta
