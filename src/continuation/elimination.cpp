// Dense Gaussian elimination with complete pivoting: linear solves with the determinant, and
// null vectors of singular matrices.
#include "continuation/elimination.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "continuation/unit_files.h"

namespace {

constexpr double kSmallPivot = 1e-30;

// Entry (row position r, column position c) of a under the row and column orders.
inline double& at(double* a, int m, const int* irow, const int* icol, int r, int c) {
  return a[irow[r] + static_cast<long>(m) * icol[c]];
}

// Complete pivot search of stage j: the entry of largest absolute value over row positions
// j..n-1 and column positions j..n-1. Of equal entries the one first met row by row (rows
// outer, columns inner) is kept; the scan itself runs column by column for the memory order.
void find_pivot(int n, int m, const double* a, const int* irow, const int* icol, int j,
                int* prow, int* pcol, double* pmax) {
  int best_r = j;
  int best_c = j;
  double best = std::fabs(a[irow[j] + static_cast<long>(m) * icol[j]]);
  for (int c = j; c < n; ++c) {
    const double* col = a + static_cast<long>(m) * icol[c];
    for (int r = j; r < n; ++r) {
      const double v = std::fabs(col[irow[r]]);
      if (v > best || (v == best && r < best_r)) {
        best = v;
        best_r = r;
        best_c = c;
      }
    }
  }
  *prow = best_r;
  *pcol = best_c;
  *pmax = best;
}

// Brings the pivot of stage j to position (j, j) and eliminates the rows after j, also in
// nrhs right-hand sides (leading dimension m1f). The multipliers are kept in the pivot column
// below the diagonal, which nothing reads afterwards. An exactly zero pivot means the rest of
// the matrix is zero: nothing is eliminated, so no 0/0 reaches the matrix.
void eliminate_stage(int n, int m, double* a, int* irow, int* icol, int j, int prow, int pcol,
                     int nrhs, int m1f, double* rhs) {
  std::swap(irow[j], irow[prow]);
  std::swap(icol[j], icol[pcol]);
  const double pivot = at(a, m, irow, icol, j, j);
  if (pivot == 0.0) return;
  double* pcolumn = a + static_cast<long>(m) * icol[j];
  for (int l = j + 1; l < n; ++l) pcolumn[irow[l]] /= pivot;
  for (int c = j + 1; c < n; ++c) {
    double* column = a + static_cast<long>(m) * icol[c];
    const double top = column[irow[j]];
    if (top == 0.0) continue;
    for (int l = j + 1; l < n; ++l) {
      const double factor = pcolumn[irow[l]];
      if (factor != 0.0) column[irow[l]] -= factor * top;
    }
  }
  for (int r = 0; r < nrhs; ++r) {
    double* column = rhs + static_cast<long>(m1f) * r;
    const double top = column[irow[j]];
    for (int l = j + 1; l < n; ++l) {
      const double factor = pcolumn[irow[l]];
      if (factor != 0.0) column[irow[l]] -= factor * top;
    }
  }
}

}  // namespace

int ge(int n, int m1a, double* a, int nrhs, int ndx, double* x, int m1f, double* rhs,
       double* det) {
  std::vector<int> irow(n), icol(n);
  for (int i = 0; i < n; ++i) irow[i] = icol[i] = i;
  double d = 1.0;
  bool zero_pivot = false;
  for (int j = 0; j < n - 1; ++j) {
    int prow, pcol;
    double pmax;
    find_pivot(n, m1a, a, irow.data(), icol.data(), j, &prow, &pcol, &pmax);
    d *= a[irow[prow] + static_cast<long>(m1a) * icol[pcol]];
    if (j == 0) {
      std::fprintf(fort9_file, "\n Pivots in GE\n");
    } else if (j % 6 == 0) {
      std::fputc('\n', fort9_file);
    }
    std::fprintf(fort9_file, " %4d %12.3e ", j, pmax);
    if (prow != j) d = -d;
    if (pcol != j) d = -d;
    if (pmax < kSmallPivot) {
      std::fprintf(fort9_file, "         NOTE:Pivot %3li < %10.3E, in GE\n", static_cast<long>(j),
                   kSmallPivot);
    }
    if (pmax == 0.0) zero_pivot = true;
    eliminate_stage(n, m1a, a, irow.data(), icol.data(), j, prow, pcol, nrhs, m1f, rhs);
  }
  const double last = at(a, m1a, irow.data(), icol.data(), n - 1, n - 1);
  d *= last;
  if ((n - 1) % 6 == 0) std::fputc('\n', fort9_file);
  std::fprintf(fort9_file, " %4d %12.3e \n", n - 1, last);
  if (last == 0.0) zero_pivot = true;
  *det = zero_pivot ? 0.0 : d;
  if (nrhs <= 0) return 0;
  if (zero_pivot) {
    std::printf("Division by Zero, exiting\n");
    std::exit(1);
  }
  for (int r = 0; r < nrhs; ++r) {
    const double* b = rhs + static_cast<long>(m1f) * r;
    double* xr = x + static_cast<long>(ndx) * r;
    for (int q = n - 1; q >= 0; --q) {
      double sum = b[irow[q]];
      for (int s = q + 1; s < n; ++s) sum -= at(a, m1a, irow.data(), icol.data(), q, s) * xr[icol[s]];
      xr[icol[q]] = sum / at(a, m1a, irow.data(), icol.data(), q, q);
    }
  }
  return 0;
}

int nlvc(int n, int m, int k, double* a, double* u) {
  std::vector<int> irow(n), icol(n);
  for (int i = 0; i < n; ++i) irow[i] = icol[i] = i;
  for (int j = 0; j < n - k; ++j) {
    int prow, pcol;
    double pmax;
    find_pivot(n, m, a, irow.data(), icol.data(), j, &prow, &pcol, &pmax);
    if (pmax < kSmallPivot) {
      std::fprintf(fort9_file,
                   "        NOTE:Pivot %3li < %10.3E  in NLVC : A null space may be "
                   "multi-dimensional\n",
                   static_cast<long>(j), kSmallPivot);
    }
    eliminate_stage(n, m, a, irow.data(), icol.data(), j, prow, pcol, 0, 0, nullptr);
  }
  for (int t = 0; t < k; ++t) u[icol[n - 1 - t]] = 1.0;
  for (int q = n - k - 1; q >= 0; --q) {
    double sum = 0.0;
    for (int s = q + 1; s < n; ++s) sum += at(a, m, irow.data(), icol.data(), q, s) * u[icol[s]];
    const double pivot = at(a, m, irow.data(), icol.data(), q, q);
    // An exactly zero pivot leaves this component free; 0 keeps u a null vector.
    u[icol[q]] = pivot == 0.0 ? 0.0 : -sum / pivot;
  }
  return 0;
}
