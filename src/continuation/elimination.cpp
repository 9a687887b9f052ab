// Dense Gaussian elimination with complete pivoting: linear solves with the determinant, and
// null vectors of singular matrices.
#include "continuation/elimination.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "continuation/unit_files.h"
#include "platform/process_end.h"

namespace {

constexpr double kSmallPivot = 1e-30;

// The elimination exchanges rows and columns of a in place, so that row and column position j
// are row and column j of the array and every inner loop runs down a column; the column order
// is kept to map the positions back to the unknowns.

// Complete pivot search of stage j: the entry of largest absolute value over rows and columns
// j..n-1. Of equal entries the one first met row by row (rows outer, columns inner) is kept;
// the scan itself runs column by column for the memory order.
void find_pivot(int n, long m, const double* a, int j, int* prow, int* pcol, double* pmax) {
  int best_r = j;
  int best_c = j;
  double best = std::fabs(a[j + m * j]);
  for (int c = j; c < n; ++c) {
    const double* col = a + m * c;
    // The largest magnitude of the column first (a plain reduction), then its first row.
    double col_max = 0.0;
    for (int r = j; r < n; ++r) {
      const double v = std::fabs(col[r]);
      col_max = v > col_max ? v : col_max;
    }
    if (!(col_max >= best)) continue;
    int r = j;
    while (std::fabs(col[r]) != col_max) ++r;
    if (col_max > best || r < best_r) {
      best = col_max;
      best_r = r;
      best_c = c;
    }
  }
  *prow = best_r;
  *pcol = best_c;
  *pmax = best;
}

// Subtracts factor[l] * top from column[l] for l in [begin, end). A zero factor changes
// nothing (0 * top is 0 for a finite top), so only a non-finite top needs the test per entry.
inline void update_column(double* column, const double* factor, double top, int begin, int end) {
  if (std::isfinite(top)) {
    for (int l = begin; l < end; ++l) column[l] -= factor[l] * top;
  } else {
    for (int l = begin; l < end; ++l)
      if (factor[l] != 0.0) column[l] -= factor[l] * top;
  }
}

// Brings the pivot of stage j to (j, j) by exchanging rows j and prow (also in the nrhs
// right-hand sides, leading dimension m1f) and columns j and pcol (also in icol), then
// eliminates the rows after j. The multipliers are kept below the diagonal of column j, which
// nothing reads afterwards. An exactly zero pivot means the rest of the matrix is zero:
// nothing is eliminated, so no 0/0 reaches the matrix.
void eliminate_stage(int n, long m, double* a, int* icol, int j, int prow, int pcol, int nrhs,
                     long m1f, double* rhs) {
  if (prow != j) {
    for (int c = j; c < n; ++c) std::swap(a[j + m * c], a[prow + m * c]);
    for (int r = 0; r < nrhs; ++r) std::swap(rhs[j + m1f * r], rhs[prow + m1f * r]);
  }
  if (pcol != j) {
    for (int r = 0; r < n; ++r) std::swap(a[r + m * j], a[r + m * pcol]);
    std::swap(icol[j], icol[pcol]);
  }
  double* pcolumn = a + m * j;
  const double pivot = pcolumn[j];
  if (pivot == 0.0) return;
  for (int l = j + 1; l < n; ++l) pcolumn[l] /= pivot;
  for (int c = j + 1; c < n; ++c) {
    double* column = a + m * c;
    if (column[j] != 0.0) update_column(column, pcolumn, column[j], j + 1, n);
  }
  for (int r = 0; r < nrhs; ++r) {
    double* column = rhs + m1f * r;
    update_column(column, pcolumn, column[j], j + 1, n);
  }
}

}  // namespace

int ge(int n, int m1a, double* a, int nrhs, int ndx, double* x, int m1f, double* rhs,
       double* det) {
  const long m = m1a;
  std::vector<int> icol(n);
  for (int i = 0; i < n; ++i) icol[i] = i;
  double d = 1.0;
  bool zero_pivot = false;
  for (int j = 0; j < n - 1; ++j) {
    int prow, pcol;
    double pmax;
    find_pivot(n, m, a, j, &prow, &pcol, &pmax);
    d *= a[prow + m * pcol];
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
    eliminate_stage(n, m, a, icol.data(), j, prow, pcol, nrhs, m1f, rhs);
  }
  const double last = a[(n - 1) + m * (n - 1)];
  d *= last;
  if ((n - 1) % 6 == 0) std::fputc('\n', fort9_file);
  std::fprintf(fort9_file, " %4d %12.3e \n", n - 1, last);
  if (last == 0.0) zero_pivot = true;
  *det = zero_pivot ? 0.0 : d;
  if (nrhs <= 0) return 0;
  if (zero_pivot) {
    std::printf("Division by Zero, exiting\n");
    KUTA::exitAsTheProgram(1);
  }
  // Back substitution column by column on the triangle; the positions map to the unknowns
  // through the column order.
  std::vector<double> y(n);
  for (int r = 0; r < nrhs; ++r) {
    double* b = rhs + static_cast<long>(m1f) * r;
    for (int q = n - 1; q >= 0; --q) {
      const double* column = a + m * q;
      y[q] = b[q] / column[q];
      for (int i = 0; i < q; ++i) b[i] -= column[i] * y[q];
    }
    double* xr = x + static_cast<long>(ndx) * r;
    for (int q = 0; q < n; ++q) xr[icol[q]] = y[q];
  }
  return 0;
}

int nlvc(int n, int m, int k, double* a, double* u) {
  const long ld = m;
  std::vector<int> icol(n);
  for (int i = 0; i < n; ++i) icol[i] = i;
  for (int j = 0; j < n - k; ++j) {
    int prow, pcol;
    double pmax;
    find_pivot(n, ld, a, j, &prow, &pcol, &pmax);
    if (pmax < kSmallPivot) {
      std::fprintf(fort9_file,
                   "        NOTE:Pivot %3li < %10.3E  in NLVC : A null space may be "
                   "multi-dimensional\n",
                   static_cast<long>(j), kSmallPivot);
    }
    eliminate_stage(n, ld, a, icol.data(), j, prow, pcol, 0, 0, nullptr);
  }
  // Positions n-k..n-1 are free and set to 1; the others follow from the triangle, column by
  // column.
  std::vector<double> y(n, 0.0), sum(n, 0.0);
  for (int t = n - k; t < n; ++t) y[t] = 1.0;
  for (int s = n - k; s < n; ++s)
    for (int i = 0; i < n - k; ++i) sum[i] += a[i + ld * s];
  for (int q = n - k - 1; q >= 0; --q) {
    const double pivot = a[q + ld * q];
    // An exactly zero pivot leaves this component free; 0 keeps u a null vector.
    y[q] = pivot == 0.0 ? 0.0 : -sum[q] / pivot;
    for (int i = 0; i < q; ++i) sum[i] += a[i + ld * q] * y[q];
  }
  for (int q = 0; q < n; ++q) u[icol[q]] = y[q];
  return 0;
}
