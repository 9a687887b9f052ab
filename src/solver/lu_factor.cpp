// LU factorisation with partial pivoting of a dense row-major matrix, and its solve.
//
// The elimination follows LINPACK's dgefa/dgesl column by column. The update of step k
// touches each remaining element once, so it is done row by row for cache locality; every
// element receives exactly the operations the column-oriented form gives it.
#include "solver/lu_factor.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace KUTA {

int luFactor(int n, int* pivots, double* a) {
  if (n <= 0) return 0;
  const std::size_t N = static_cast<std::size_t>(n);
  auto at = [a, N](int i, int j) -> double& { return a[static_cast<std::size_t>(i) * N + j]; };
  pivots[n - 1] = n - 1;
  int info = 0;
  for (int k = 0; k < n - 1; ++k) {
    int l = k;
    double largest = std::fabs(at(k, k));
    for (int i = k + 1; i < n; ++i) {
      const double v = std::fabs(at(i, k));
      if (v > largest) {
        largest = v;
        l = i;
      }
    }
    pivots[k] = l;
    if (at(l, k) == 0.0) {
      info = k + 1;
      continue;
    }
    if (l != k) std::swap(at(l, k), at(k, k));
    const double t = -1.0 / at(k, k);
    for (int i = k + 1; i < n; ++i) at(i, k) *= t;
    // Row interchange of the columns right of k, then the rank-one update.
    double* rowK = &at(k, 0);
    if (l != k) {
      double* rowL = &at(l, 0);
      for (int j = k + 1; j < n; ++j) std::swap(rowL[j], rowK[j]);
    }
    for (int i = k + 1; i < n; ++i) {
      double* rowI = &at(i, 0);
      const double m = rowI[k];
      for (int j = k + 1; j < n; ++j) {
        const double v = rowK[j];
        if (v != 0.0) rowI[j] += v * m;
      }
    }
  }
  if (at(n - 1, n - 1) == 0.0) return n;
  return info;
}

void luSolve(int n, int nrhs, const int* pivots, const double* lu, double* b) {
  if (n <= 0) return;
  const std::size_t N = static_cast<std::size_t>(n);
  auto at = [lu, N](int i, int j) { return lu[static_cast<std::size_t>(i) * N + j]; };
  for (int r = 0; r < nrhs; ++r) {
    double* x = b + static_cast<std::size_t>(r) * N;
    for (int k = 0; k < n - 1; ++k) {
      const int l = pivots[k];
      const double t = x[l];
      if (l != k) std::swap(x[l], x[k]);
      if (t != 0.0) {
        for (int i = k + 1; i < n; ++i) x[i] += t * at(i, k);
      }
    }
    for (int k = n - 1; k >= 0; --k) {
      x[k] = x[k] * (1.0 / at(k, k));
      if (k > 0 && x[k] != 0.0) {
        const double t = x[k];
        for (int i = 0; i < k; ++i) x[i] -= t * at(i, k);
      }
    }
  }
}

}  // namespace KUTA
