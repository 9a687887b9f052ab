// Condensation of parameters: elimination of the unknowns at the interior collocation points
// of every interval, by Gaussian elimination with complete pivoting inside the interval's
// block, applied to the collocation rows and the non-boundary border rows.
#include <cmath>
#include <utility>

#include "continuation/collocation/collocation_system.h"

// For each interval j in [first, end), step s eliminates the unknown at column position n + s. It
// takes the largest |entry| among row positions s..cr and column positions n+s..cc-n, swaps it
// into positions (s, n+s) of the orders, and subtracts multiples of the pivot row from the later
// rows and the border rows. Column positions 1..n and the last n are never swapped, so they stay
// the left and right mesh-point unknowns.
int conpar_intervals(conpar_record* record) {
  const int n = *record->n, nfree = *record->nfree, nbc = *record->nbc;
  const long cr = *record->coll_rows, cc = *record->coll_cols, br = *record->border_rows;
  double* DD = record->DD;
  // DD has one row block for the whole mesh, so the updates of every interval add into the same
  // entries.
  for (long j = record->first; j < record->end; ++j) {
    double* A = record->AA + j * cr * cc;
    double* B = record->BB + j * cr * nfree;
    double* K = record->CC + j * br * cc;
    // Orders by 1-based position.
    int* R0 = record->cond_row_order + j * cr;
    int* C0 = record->cond_col_order + j * cc;
    auto R = [&](int position) -> int& { return R0[position - 1]; };
    auto C = [&](int position) -> int& { return C0[position - 1]; };
    // 1-based row and column numbers of the block.
    auto a = [&](int row, int col) -> double& { return A[(row - 1) * cc + col - 1]; };
    auto b = [&](int row, int q) -> double& { return B[(row - 1) * nfree + q]; };
    auto k = [&](int row, int col) -> double& { return K[(row - 1) * cc + col - 1]; };

    // The interior unknowns number cc - 2n = cr - n, one per step; with n = 2, m = 3 (cr 6, cc 8),
    // steps s = 1..4 pivot at column positions 3..6.
    for (int s = 1; s <= cr - n; ++s) {
      const int p = n + s;
      int best_r = s, best_c = p;
      // If every candidate is zero, the pivot stays at positions s, p.
      double best = 0.0;
      for (int r = s; r <= cr; ++r)
        for (int c = p; c <= cc - n; ++c) {
          const double v = std::fabs(a(R(r), C(c)));
          if (v > best) {
            best = v;
            best_r = r;
            best_c = c;
          }
        }
      std::swap(C(p), C(best_c));
      std::swap(R(s), R(best_r));
      const int P = R(s), Q = C(p);
      const double pivot = a(P, Q);

      for (int r = s + 1; r <= cr; ++r) {
        const int X = R(r);
        const double mu = a(X, Q) / pivot;
        // The multiplier takes the place of the eliminated entry, which is where conpar_rhs reads
        // it back.
        a(X, Q) = mu;
        if (mu == 0.0)
          continue;
        // Columns 1..n are used by number, as their positions never move. The rest are reached by
        // position past p, which covers the later interior columns and the right mesh point.
        for (int c = 1; c <= n; ++c) a(X, c) -= mu * a(P, c);
        for (int t = p + 1; t <= cc; ++t) a(X, C(t)) -= mu * a(P, C(t));
        for (int q = 0; q < nfree; ++q) b(X, q) -= mu * b(P, q);
      }
      // Rows 1..nbc are skipped: setubv_blocks writes boundary rows only in mesh-point columns, so
      // they hold nothing to eliminate.
      for (int row = nbc + 1; row <= br; ++row) {
        const double mu = k(row, Q) / pivot;
        k(row, Q) = mu;
        if (mu == 0.0)
          continue;
        for (int c = 1; c <= n; ++c) k(row, c) -= mu * a(P, c);
        for (int t = p + 1; t <= cc; ++t) k(row, C(t)) -= mu * a(P, C(t));
        for (int q = 0; q < nfree; ++q) DD[(row - 1) * nfree + q] -= mu * b(P, q);
      }
    }
  }
  return 0;
}

int conpar_all_intervals(int* n, int* intervals, int* coll_rows, int* coll_cols, double* AA,
                         int* nfree, double* BB, int* nbc, int* border_rows, double* CC, double* DD,
                         int* cond_row_order, int* cond_col_order) {
  conpar_record record{n,  coll_rows,      coll_cols,      AA, nfree,     BB, nbc, border_rows, CC,
                       DD, cond_row_order, cond_col_order, 0,  *intervals};
  return conpar_intervals(&record);
}

// Condensation over the whole mesh. With NCOL = 1, COLL_COLS is 2n and there are no interior
// unknowns, so only the orders are set.
int conpar(int* n, int* intervals, int* coll_rows, int* coll_cols, double* AA, int* nfree,
           double* BB, int* nbc, int* border_rows, double* CC, double* DD, int* cond_row_order,
           int* cond_col_order) {
  const long cr = *coll_rows, cc = *coll_cols;
  // The orders start as the identity, also when there is nothing to condense: the later
  // stages read them.
  for (long j = 0; j < *intervals; ++j) {
    for (int i = 0; i < cr; ++i) cond_row_order[j * cr + i] = i + 1;
    for (int i = 0; i < cc; ++i) cond_col_order[j * cc + i] = i + 1;
  }
  if (cc == 2L * *n)
    return 0;
  return conpar_all_intervals(n, intervals, coll_rows, coll_cols, AA, nfree, BB, nbc, border_rows,
                              CC, DD, cond_row_order, cond_col_order);
}

// Replays the steps of conpar on the right-hand sides, in the same order. For each step s, the
// pivot row R(s) times the multiplier stored in column C(n + s) is subtracted from each later row
// and from the border rows past nbc. The order matters, as F(P) must already hold the corrections
// of earlier steps; AA, CC and the orders must come from conpar.
int conpar_rhs(int* n, int* intervals, int* coll_rows, int* coll_cols, double* AA, int* nbc,
               int* border_rows, double* CC, double* FA, double* FC, int* cond_row_order,
               int* cond_col_order) {
  const int nn = *n;
  const long cr = *coll_rows, cc = *coll_cols, br = *border_rows;
  if (cc == 2L * nn)
    return 0;
  for (long j = 0; j < *intervals; ++j) {
    const double* A = AA + j * cr * cc;
    const double* K = CC + j * br * cc;
    const int* R0 = cond_row_order + j * cr;
    const int* C0 = cond_col_order + j * cc;
    double* F0 = FA + j * cr;
    auto R = [&](int position) { return R0[position - 1]; };
    auto C = [&](int position) { return C0[position - 1]; };
    auto F = [&](int row) -> double& { return F0[row - 1]; };
    for (int s = 1; s <= cr - nn; ++s) {
      const int P = R(s), Q = C(nn + s);
      for (int r = s + 1; r <= cr; ++r) {
        const int X = R(r);
        const double mu = A[(X - 1) * cc + Q - 1];
        if (mu != 0.0)
          F(X) -= mu * F(P);
      }
      for (int b = *nbc + 1; b <= br; ++b) {
        const double mu = K[(b - 1) * cc + Q - 1];
        if (mu != 0.0)
          FC[b - 1] -= mu * F(P);
      }
    }
  }
  return 0;
}
