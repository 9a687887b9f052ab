// Block-bordered solution of the collocation system: after the condensation of every
// interval the chain of n by n mesh-point blocks is reduced from the left to the right end
// of the mesh with row pivoting across neighbouring intervals (about N n^3 operations), one
// dense system of size 2n + NFREE is solved by complete pivoting, and the corrections are
// found by back substitution over the mesh points and then inside every interval.
#include "continuation/collocation/bordered_solve.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "continuation/collocation/collocation_system.h"
#include "continuation/elimination.h"
#include "continuation/unit_files.h"

namespace {

// Block j of an array of n by n blocks, element (r, c) column-major.
inline double& block(double* base, long j, int n, int r, int c) {
  // Each block occupies n·n consecutive values; with n = 3, block 2, r = 1, c = 2 is at 18 + 1 + 6
  // = 25.
  return base[j * n * n + r + static_cast<long>(n) * c];
}

// Values of one row of the full-system print: a break before every twelfth value.
void write_row_value(FILE* f, int* count, double value) {
  // The break comes before values 13, 25 and so on; it is never written before the first value.
  if (*count > 0 && *count % 12 == 0)
    std::fputc('\n', f);
  std::fprintf(f, " %10.3E", value);
  ++*count;
}

}  // namespace

// Dumps the uncondensed system. For each interval it prints every row of AA (coll_cols entries,
// stored row by row), followed by the BB entries for that row and its FA entry. It then prints the
// border rows of CC per interval, and DD with FC.
int print_full_system(int*, int* intervals, int* coll_rows, int* coll_cols, int* nfree,
                      int* border_rows, double* AA, double* BB, double* CC, double* DD, double* FA,
                      double* FC) {
  FILE* f = fort9_file;
  const long cr = *coll_rows, cc = *coll_cols, br = *border_rows, nf = *nfree;
  std::fprintf(f, "AA , BB , FA (Full dimension) :\n");
  for (long j = 0; j < *intervals; ++j) {
    std::fprintf(f, "I=%3ld\n", j + 1);
    for (long r = 0; r < cr; ++r) {
      int count = 0;
      for (long c = 0; c < cc; ++c) write_row_value(f, &count, AA[(j * cr + r) * cc + c]);
      for (long q = 0; q < nf; ++q) write_row_value(f, &count, BB[(j * cr + r) * nf + q]);
      write_row_value(f, &count, FA[j * cr + r]);
      std::fputc('\n', f);
    }
  }
  std::fprintf(f, "CC (Full dimension) :\n");
  for (long j = 0; j < *intervals; ++j) {
    std::fprintf(f, "I=%3ld\n", j + 1);
    for (long b = 0; b < br; ++b) {
      int count = 0;
      for (long c = 0; c < cc; ++c) write_row_value(f, &count, CC[(j * br + b) * cc + c]);
      std::fputc('\n', f);
    }
  }
  std::fprintf(f, "DD , FC\n");
  for (long b = 0; b < br; ++b) {
    int count = 0;
    for (long q = 0; q < nf; ++q) write_row_value(f, &count, DD[b * nf + q]);
    std::fprintf(f, " %10.3E\n", FC[b]);
  }
  return 0;
}

// Zeroes the interval right-hand sides (intervals·coll_rows) and the border right-hand sides
// before a solve with a nonzero right_hand_side_mode.
int clear_rhs(double* FA, double* FC, int* intervals, int* coll_rows, int* border_rows) {
  const long count = static_cast<long>(*intervals) * *coll_rows;
  for (long i = 0; i < count; ++i) FA[i] = 0.0;
  for (int i = 0; i < *border_rows; ++i) FC[i] = 0.0;
  return 0;
}

// After conpar, the last n rows of each interval (selected through the 1-based cond_row_order)
// involve only the mesh-point and parameter unknowns. Their left-mesh-point columns 0..n−1 go to
// cond_left, the columns starting at offset coll_rows go to cond_right, and BB goes to cond_par.
// border_at_mesh then gathers each border row's coefficients per mesh point. An interior point i
// adds the right block of interval i−1 to the left block of interval i, because both intervals
// share it; with N = 2, point 1 = right of interval 0 + left of interval 1.
int copy_condensed_system(int*, int*, int* intervals, int* n, int* coll_rows, int* coll_cols,
                          double* AA, int* nfree, double* BB, int* border_rows, double* CC,
                          double* cond_left, double* cond_right, double* cond_par,
                          double* border_at_mesh, int* cond_row_order) {
  const int nn = *n, nf = *nfree, N = *intervals;
  const long cr = *coll_rows, cc = *coll_cols, br = *border_rows;
  for (long j = 0; j < N; ++j)
    for (int t = 0; t < nn; ++t) {
      const long X = cond_row_order[j * cr + cr - nn + t] - 1;
      const double* row = AA + (j * cr + X) * cc;
      for (int d = 0; d < nn; ++d) {
        block(cond_left, j, nn, t, d) = row[d];
        block(cond_right, j, nn, t, d) = row[cr + d];
      }
      for (int q = 0; q < nf; ++q)
        cond_par[j * nn * nf + t + static_cast<long>(nn) * q] = BB[(j * cr + X) * nf + q];
    }
  for (long i = 0; i <= N; ++i)
    for (long b = 0; b < br; ++b)
      for (int d = 0; d < nn; ++d) {
        double value;
        if (i == 0)
          value = CC[(0 * br + b) * cc + d];
        else if (i == N)
          value = CC[((N - 1) * br + b) * cc + cr + d];
        else
          value = CC[((i - 1) * br + b) * cc + cr + d] + CC[(i * br + b) * cc + d];
        border_at_mesh[i * br * nn + b * nn + d] = value;
      }
  return 0;
}

// Picks out, for each interval, the right-hand-side entries of the same n condensed rows that
// copy_condensed_system used.
int copy_condensed_rhs(int* intervals, int* n, int* coll_rows, double* cond_rhs, double* FA,
                       int* cond_row_order) {
  const int nn = *n;
  const long cr = *coll_rows;
  for (long j = 0; j < *intervals; ++j)
    for (int t = 0; t < nn; ++t)
      cond_rhs[j * nn + t] = FA[j * cr + cond_row_order[j * cr + cr - nn + t] - 1];
  return 0;
}

// Eliminates the interior mesh points one at a time, from left to right, using the condensed
// blocks. For each pair (i1, i2), the shared mesh point i2 appears as A2 (the right block of i1)
// and A1 (the left block of i2). fill_first collects the coupling to mesh point 0, and fill_next
// the coupling to mesh point i2+1. Row swaps are recorded in reduce_pivot_row, column orders in
// the two order arrays, and multipliers in place of the eliminated entries. reduce_rhs and
// back_substitute_mesh_points read these records back.
int reduce_mesh_points(int*, int*, int*, double* cond_left, double* cond_right, double* cond_par,
                       double* border_at_mesh, double* DD, int* intervals, int* n, int* nfree,
                       int* border_rows, double* fill_first, double* fill_next, double*,
                       int* reduce_left_order, int* reduce_right_order, int*, int* reduce_pivot_row,
                       int* nbc) {
  const int nn = *n, nf = *nfree, N = *intervals, br = *border_rows;
  const long nn2 = static_cast<long>(nn) * nn;
  auto par = [&](long j, int r, int q) -> double& {
    return cond_par[j * nn * nf + r + static_cast<long>(nn) * q];
  };
  auto bam = [&](long i, int b, int d) -> double& {
    return border_at_mesh[i * br * nn + static_cast<long>(b) * nn + d];
  };

  // Orders start as the identity (1-based) and the fill blocks start at zero for every interval.
  for (long j = 0; j < N; ++j) {
    for (int t = 0; t < nn; ++t) {
      reduce_left_order[j * nn + t] = t + 1;
      reduce_right_order[j * nn + t] = t + 1;
      reduce_pivot_row[j * nn + t] = t + 1;
    }
    for (long e = 0; e < nn2; ++e) fill_first[j * nn2 + e] = fill_next[j * nn2 + e] = 0.0;
  }
  // The left block of interval 0 already couples to mesh point 0, so it seeds fill_first.
  for (long e = 0; e < nn2; ++e) fill_first[e] = cond_left[e];

  // With a single interval the loop does not run and nothing is reduced.
  for (long i2 = 1; i2 < N; ++i2) {
    const long i1 = i2 - 1;
    int* O2 = reduce_right_order + i1 * nn;
    int* O1 = reduce_left_order + i2 * nn;
    auto A2 = [&](int r, int c) -> double& { return block(cond_right, i1, nn, r, c); };
    auto A1 = [&](int r, int c) -> double& { return block(cond_left, i2, nn, r, c); };
    for (int c = 0; c < nn; ++c) {
      // Pivot candidates in this interval's remaining rows and in all rows of the next.
      int r1 = c, q1 = c;
      double best1 = 0.0;
      for (int r = c; r < nn; ++r)
        for (int q = c; q < nn; ++q) {
          const double v = std::fabs(A2(r, O2[q] - 1));
          if (v > best1) {
            best1 = v;
            r1 = r;
            q1 = q;
          }
        }
      // Rows of the next interval are all candidates, so this search starts at row 0.
      int r2 = 0, q2 = c;
      double best2 = 0.0;
      for (int r = 0; r < nn; ++r)
        for (int q = c; q < nn; ++q) {
          const double v = std::fabs(A1(r, O1[q] - 1));
          if (v > best2) {
            best2 = v;
            r2 = r;
            q2 = q;
          }
        }

      // The comparison is strict, so ties keep the pivot row in the current interval. A row taken
      // from the next interval is recorded as n + r2 + 1, so reduce_rhs can tell the two cases
      // apart.
      if (best2 > best1) {
        reduce_pivot_row[i1 * nn + c] = nn + r2 + 1;
        // The same column exchange is applied to both order arrays, so both blocks keep referring
        // to the same mesh-point unknowns.
        std::swap(O2[c], O2[q2]);
        std::swap(O1[c], O1[q2]);
        for (int d = 0; d < nn; ++d) {
          std::swap(block(fill_first, i1, nn, c, d), block(fill_first, i2, nn, r2, d));
          // A row of interval i2 reaches mesh point i2+1 through its right block, which is why
          // that block is exchanged with fill_next of i1.
          std::swap(block(fill_next, i1, nn, c, d), block(cond_right, i2, nn, r2, d));
        }
        for (int q = c; q < nn; ++q) std::swap(A2(c, O2[q] - 1), A1(r2, O2[q] - 1));
        for (int q = 0; q < nf; ++q) std::swap(par(i1, c, q), par(i2, r2, q));
      } else {
        reduce_pivot_row[i1 * nn + c] = r1 + 1;
        std::swap(O2[c], O2[q1]);
        std::swap(O1[c], O1[q1]);
        if (r1 != c) {
          for (int d = 0; d < nn; ++d) {
            std::swap(block(fill_first, i1, nn, c, d), block(fill_first, i1, nn, r1, d));
            std::swap(block(fill_next, i1, nn, c, d), block(fill_next, i1, nn, r1, d));
          }
          for (int q = c; q < nn; ++q) std::swap(A2(c, O2[q] - 1), A2(r1, O2[q] - 1));
          for (int q = 0; q < nf; ++q) std::swap(par(i1, c, q), par(i1, r1, q));
        }
      }

      // k is the pivot's column in the block's own numbering; the elimination below uses k for A2
      // and O1[c]−1 for A1.
      const int k = O2[c] - 1;
      const double pivot = A2(c, k);
      for (int r = c + 1; r < nn; ++r) {
        const double mu = A2(r, k) / pivot;
        // The multiplier replaces the eliminated entry, where reduce_rhs reads it back.
        A2(r, k) = mu;
        // A zero multiplier leaves the row unchanged, so its update is skipped.
        if (mu == 0.0)
          continue;
        for (int q = c + 1; q < nn; ++q) A2(r, O2[q] - 1) -= mu * A2(c, O2[q] - 1);
        for (int d = 0; d < nn; ++d) {
          block(fill_next, i1, nn, r, d) -= mu * block(fill_next, i1, nn, c, d);
          block(fill_first, i1, nn, r, d) -= mu * block(fill_first, i1, nn, c, d);
        }
        for (int q = 0; q < nf; ++q) par(i1, r, q) -= mu * par(i1, c, q);
      }
      // The pivot column is eliminated from every row of the next interval, and the fill moves
      // into its right block and fill_first.
      for (int r = 0; r < nn; ++r) {
        const double mu = A1(r, O1[c] - 1) / pivot;
        A1(r, O1[c] - 1) = mu;
        if (mu == 0.0)
          continue;
        for (int q = c + 1; q < nn; ++q) A1(r, O1[q] - 1) -= mu * A2(c, O2[q] - 1);
        for (int d = 0; d < nn; ++d) {
          block(cond_right, i2, nn, r, d) -= mu * block(fill_next, i1, nn, c, d);
          block(fill_first, i2, nn, r, d) -= mu * block(fill_first, i1, nn, c, d);
        }
        for (int q = 0; q < nf; ++q) par(i2, r, q) -= mu * par(i1, c, q);
      }
      // Only border rows from nbc onwards are eliminated here; fill goes to mesh point 0, to mesh
      // point i2+1, and to DD for the parameters.
      for (int b = *nbc; b < br; ++b) {
        const double mu = bam(i2, b, k) / pivot;
        bam(i2, b, k) = mu;
        if (mu == 0.0)
          continue;
        for (int q = c + 1; q < nn; ++q) bam(i2, b, O2[q] - 1) -= mu * A2(c, O2[q] - 1);
        for (int d = 0; d < nn; ++d) {
          bam(0, b, d) -= mu * block(fill_first, i1, nn, c, d);
          bam(i2 + 1, b, d) -= mu * block(fill_next, i1, nn, c, d);
        }
        for (int q = 0; q < nf; ++q) DD[b * nf + q] -= mu * par(i1, c, q);
      }
    }
  }
  // The right block of the last interval is not reduced, so its column order is reset to the
  // identity.
  for (int t = 0; t < nn; ++t) reduce_right_order[(N - 1L) * nn + t] = t + 1;
  return 0;
}

// Replays the row swaps and the stored multipliers of reduce_mesh_points on cond_rhs and FC, in
// the same interval and column order. This lets a new right-hand side be reduced without redoing
// the factorisation. For example, with n = 3, P = 5 swaps with row 1 of the next interval.
int reduce_rhs(int*, int*, int*, double* cond_left, double* cond_right, double* border_at_mesh,
               double* cond_rhs, double* FC, int* intervals, int* n, int*, int* border_rows,
               double*, int* reduce_left_order, int* reduce_right_order, int*,
               int* reduce_pivot_row, int* nbc) {
  const int nn = *n, N = *intervals, br = *border_rows;
  for (long i2 = 1; i2 < N; ++i2) {
    const long i1 = i2 - 1;
    const int* O2 = reduce_right_order + i1 * nn;
    const int* O1 = reduce_left_order + i2 * nn;
    double* g1 = cond_rhs + i1 * nn;
    double* g2 = cond_rhs + i2 * nn;
    for (int c = 0; c < nn; ++c) {
      const int P = reduce_pivot_row[i1 * nn + c];
      if (P > nn)
        std::swap(g1[c], g2[P - nn - 1]);
      else
        std::swap(g1[c], g1[P - 1]);
      const int k = O2[c] - 1;
      for (int r = c + 1; r < nn; ++r) g1[r] -= g1[c] * block(cond_right, i1, nn, r, k);
      for (int r = 0; r < nn; ++r) g2[r] -= g1[c] * block(cond_left, i2, nn, r, O1[c] - 1);
      for (int b = *nbc; b < br; ++b)
        FC[b] -= g1[c] * border_at_mesh[i2 * br * nn + static_cast<long>(b) * nn + k];
    }
  }
  return 0;
}

// Builds the dense system E of size S = n + border_rows and solves it. Its rows are the n reduced
// rows of the last interval followed by the border rows. Its columns are mesh point 0 (0..n−1),
// mesh point N (n..2n−1) and the parameters from 2n on. The blocks linking the two end points are
// copied out as C0 and C1. The solution's entries from n onwards (mesh point N, then the
// parameters) are copied into FC.
int solve_reduced_system(int*, int*, int*, double* E, double* border_at_mesh, double* DD,
                         double* FC, int*, int* intervals, int* border_rows, int* n, int* nfree,
                         int* iid, int* right_hand_side_mode, double* x, double* C0, double* C1,
                         double* det, double* fill_first, double* cond_right, double* cond_rhs,
                         double* cond_par) {
  const int nn = *n, nf = *nfree, N = *intervals, br = *border_rows;
  const int S = nn + br;
  const long last = N - 1L;
  std::vector<double> e(S);
  auto Em = [&](int r, int c) -> double& { return E[r + static_cast<long>(S) * c]; };
  for (int r = 0; r < nn; ++r) {
    for (int d = 0; d < nn; ++d) {
      Em(r, d) = block(fill_first, last, nn, r, d);
      Em(r, nn + d) = block(cond_right, last, nn, r, d);
    }
    for (int q = 0; q < nf; ++q)
      Em(r, 2 * nn + q) = cond_par[last * nn * nf + r + static_cast<long>(nn) * q];
    e[r] = cond_rhs[last * nn + r];
  }
  for (int b = 0; b < br; ++b) {
    for (int d = 0; d < nn; ++d) {
      Em(nn + b, d) = border_at_mesh[static_cast<long>(b) * nn + d];
      Em(nn + b, nn + d) = border_at_mesh[static_cast<long>(N) * br * nn + b * nn + d];
    }
    for (int q = 0; q < nf; ++q) Em(nn + b, 2 * nn + q) = DD[b * nf + q];
    e[nn + b] = FC[b];
  }
  for (long i = 0; i < static_cast<long>(nn) * nn; ++i) {
    C0[i] = fill_first[last * nn * nn + i];
    C1[i] = cond_right[last * nn * nn + i];
  }

  FILE* f = fort9_file;
  if (*iid > 2) {
    std::fprintf(f, " Residuals of reduced system:\n ");
    for (int i = 0; i < S; ++i) {
      std::fprintf(f, "%11.3E", e[i]);
      if ((i + 1) % 10 == 0)
        std::fprintf(f, "\n ");
    }
    std::fputc('\n', f);
  }
  if (*iid > 3) {
    std::fprintf(f, " Reduced Jacobian matrix:\n");
    for (int r = 0; r < S; ++r) {
      for (int c = 0; c < S; ++c) {
        std::fprintf(f, " %11.3E", Em(r, c));
        if ((c + 1) % 10 == 0 && c + 1 < S)
          std::fputc('\n', f);
      }
      std::fputc('\n', f);
    }
  }

  // Mode 0 solves with the reduced residual, and ge also returns the determinant. A negative mode
  // solves against the last unit vector; for example, S = 5 gives (0, 0, 0, 0, 1). A positive mode
  // is passed to nlvc with E.
  const int mode = *right_hand_side_mode;
  if (mode == 0) {
    ge(S, S, E, 1, S, x, S, e.data(), det);
  } else if (mode < 0) {
    for (int i = 0; i < S; ++i) e[i] = 0.0;
    e[S - 1] = 1.0;
    ge(S, S, E, 1, S, x, S, e.data(), det);
  } else {
    nlvc(S, S, mode, E, x);
  }

  if (*iid > 3) {
    std::fprintf(f, " Solution vector:\n");
    for (int i = 0; i < S; ++i) {
      std::fprintf(f, " %11.3E", x[i]);
      if ((i + 1) % 7 == 0 && i + 1 < S)
        std::fputc('\n', f);
    }
    std::fputc('\n', f);
  }
  for (int i = 0; i < br; ++i) FC[i] = x[nn + i];
  return 0;
}

// Recovers the interior mesh-point corrections. M_0 comes from x and M_N from FC. For i from N−2
// down to 0, the reduced rows of interval i are upper triangular in cond_right under the column
// order O. Solving them from the last row up gives M_{i+1} from M_0, M_{i+2} and the parameters.
// For example, with N = 3, i = 1 gives M_2 from M_3, and then i = 0 gives M_1. Finally, each
// interval receives its left and right mesh-point values.
int back_substitute_mesh_points(int*, int*, int*, double* fill_first, double* fill_next,
                                double* cond_right, double* cond_par, double* cond_rhs, double* FC,
                                double* x, double* left, double* right, double* work,
                                int* intervals, int* n, int* nfree, int* reduce_right_order) {
  const int nn = *n, nf = *nfree, N = *intervals;
  // work holds M_i, the correction at mesh point i, at i n.
  double* M = work;
  const double* p = FC + nn;
  for (int d = 0; d < nn; ++d) {
    M[d] = x[d];
    M[static_cast<long>(N) * nn + d] = FC[d];
  }
  for (long i = N - 2L; i >= 0; --i) {
    const int* O = reduce_right_order + i * nn;
    double* Mi1 = M + (i + 1) * nn;
    const double* Mi2 = M + (i + 2) * nn;
    for (int r = nn - 1; r >= 0; --r) {
      double sum = cond_rhs[i * nn + r];
      for (int d = 0; d < nn; ++d) {
        sum -= block(fill_first, i, nn, r, d) * M[d];
        sum -= block(fill_next, i, nn, r, d) * Mi2[d];
      }
      for (int q = 0; q < nf; ++q)
        sum -= cond_par[i * nn * nf + r + static_cast<long>(nn) * q] * p[q];
      for (int t = r + 1; t < nn; ++t) sum -= block(cond_right, i, nn, r, O[t] - 1) * Mi1[O[t] - 1];
      Mi1[O[r] - 1] = sum / block(cond_right, i, nn, r, O[r] - 1);
    }
  }
  for (long j = 0; j < N; ++j)
    for (int d = 0; d < nn; ++d) {
      left[j * nn + d] = M[j * nn + d];
      right[j * nn + d] = M[(j + 1) * nn + d];
    }
  return 0;
}

// Back-substitutes the condensed interior unknowns of each interval. It goes through the conpar
// pivot rows in reverse: pivot s uses row cond_row_order[s−1] and solves for column
// cond_col_order[n+s−1]. The mesh-point values, the parameters and the columns solved earlier are
// subtracted. FA is then overwritten with the interval's full correction: the left mesh point
// first, then columns n+1 to coll_rows.
int solve_interior_points(int*, int*, double* AA, double* BB, double* FA, double* left,
                          double* right, double* FC, int* intervals, int* n, int* coll_rows,
                          int* coll_cols, int* nfree, int* cond_row_order, int* cond_col_order) {
  const int nn = *n, nf = *nfree;
  const long cr = *coll_rows, cc = *coll_cols;
  const double* p = FC + nn;
  std::vector<double> value(cc + 1);  // by 1-based column number
  for (long j = 0; j < *intervals; ++j) {
    const double* A = AA + j * cr * cc;
    const double* B = BB + j * cr * nf;
    const int* R = cond_row_order + j * cr;
    const int* C = cond_col_order + j * cc;
    const double* l = left + j * nn;
    const double* rt = right + j * nn;
    double* F = FA + j * cr;
    for (long s = cr - nn; s >= 1; --s) {
      const long X = R[s - 1] - 1;
      const int Q = C[nn + s - 1];
      const double* row = A + X * cc;
      double sum = F[X];
      for (int d = 0; d < nn; ++d) sum -= row[d] * l[d] + row[cr + d] * rt[d];
      for (int q = 0; q < nf; ++q) sum -= B[X * nf + q] * p[q];
      // Only pivots after s are already known, so the sum runs over their columns.
      for (long t = nn + s + 1; t <= cr; ++t) sum -= row[C[t - 1] - 1] * value[C[t - 1]];
      value[Q] = sum / row[Q - 1];
    }
    for (int d = 0; d < nn; ++d) F[d] = l[d];
    for (long c = nn + 1; c <= cr; ++c) F[c - 1] = value[c];
  }
  return 0;
}

// Takes no action and returns 0.
int combine_node_sums(int*, int*, double*, int*) {
  return 0;
}

// With set_up = 1, it condenses each interval (conpar), copies the condensed blocks and factors
// the mesh-point chain. Otherwise it reuses the blocks, orders and multipliers stored by an
// earlier set_up = 1 call, which must have been on the same matrices. With right_hand_side_mode 0,
// the right-hand side is condensed and reduced. With any other mode, FA and FC are zeroed and
// reduce_rhs is skipped. On return, FA holds the corrections per interval, and FC holds mesh point
// N followed by the parameters.
int bordered_solve(double* AA, double* BB, double* CC, double* DD, double* FA, double* FC,
                   double* C0, double* C1, int* set_up, int* iid, int* right_hand_side_mode,
                   double* det, int* n, int* intervals, int* nbc, int* coll_rows, int* coll_cols,
                   int* nfree, int* border_rows, int* node, int* n_nodes, int* several_nodes,
                   double* cond_left, double* cond_right, double* cond_par, double* border_at_mesh,
                   double* cond_rhs, double* work_matrix, double* fill_first, double* fill_next,
                   int* work_order, int* reduce_pivot_row, int* reduce_left_order,
                   int* reduce_right_order, int* cond_row_order, int* cond_col_order) {
  const int S = *n + *border_rows;
  // left, right and work are all sized for N+1 mesh points, which work needs for M_0 to M_N.
  const long points = (static_cast<long>(*intervals) + 1) * *n;
  std::vector<double> E(static_cast<std::size_t>(S) * S), x(S);
  std::vector<double> left(points), right(points), work(points);

  // The full system is dumped only for iid > 4 and only on node 0.
  if (*iid > 4 && *node == 0)
    print_full_system(n, intervals, coll_rows, coll_cols, nfree, border_rows, AA, BB, CC, DD, FA,
                      FC);
  if (*set_up == 1) {
    conpar(n, intervals, coll_rows, coll_cols, AA, nfree, BB, nbc, border_rows, CC, DD,
           cond_row_order, cond_col_order);
    copy_condensed_system(node, n_nodes, intervals, n, coll_rows, coll_cols, AA, nfree, BB,
                          border_rows, CC, cond_left, cond_right, cond_par, border_at_mesh,
                          cond_row_order);
  }
  if (*right_hand_side_mode != 0)
    clear_rhs(FA, FC, intervals, coll_rows, border_rows);
  else
    conpar_rhs(n, intervals, coll_rows, coll_cols, AA, nbc, border_rows, CC, FA, FC, cond_row_order,
               cond_col_order);
  copy_condensed_rhs(intervals, n, coll_rows, cond_rhs, FA, cond_row_order);
  if (*set_up == 1)
    reduce_mesh_points(node, n_nodes, several_nodes, cond_left, cond_right, cond_par,
                       border_at_mesh, DD, intervals, n, nfree, border_rows, fill_first, fill_next,
                       work_matrix, reduce_left_order, reduce_right_order, work_order,
                       reduce_pivot_row, nbc);
  if (*right_hand_side_mode == 0)
    reduce_rhs(node, n_nodes, several_nodes, cond_left, cond_right, border_at_mesh, cond_rhs, FC,
               intervals, n, nfree, border_rows, work_matrix, reduce_left_order, reduce_right_order,
               work_order, reduce_pivot_row, nbc);
  solve_reduced_system(node, n_nodes, several_nodes, E.data(), border_at_mesh, DD, FC, set_up,
                       intervals, border_rows, n, nfree, iid, right_hand_side_mode, x.data(), C0,
                       C1, det, fill_first, cond_right, cond_rhs, cond_par);
  back_substitute_mesh_points(node, n_nodes, several_nodes, fill_first, fill_next, cond_right,
                              cond_par, cond_rhs, FC, x.data(), left.data(), right.data(),
                              work.data(), intervals, n, nfree, reduce_right_order);
  solve_interior_points(node, several_nodes, AA, BB, FA, left.data(), right.data(), FC, intervals,
                        n, coll_rows, coll_cols, nfree, cond_row_order, cond_col_order);
  return 0;
}
