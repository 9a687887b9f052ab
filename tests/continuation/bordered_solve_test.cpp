// Tests of the block-bordered solve on systems built by hand: pivots of the reduction taken
// from the next interval, a triangular chain that keeps its orders, one interval, the traces
// of the solver on fort.9 against golden files, and the dump of the full-dimension matrix.
#include "continuation/collocation/bordered_solve.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "collocation_problem.h"
#include "continuation/collocation/collocation_solve.h"
#include "continuation/problems/test_support.h"
#include "continuation/unit_files.h"

// Checks the block-bordered collocation solve against LAPACK's dgesv on the same system assembled
// densely. bordered_system owns the blocks and every scratch array that bordered_solve fills.
// randomise or hand edits set the entries. dense_solution must run before solve, because the solve
// leaves its answer in FA and FC, which solution then reads back. Other tests inspect the pivot
// and order arrays left by the reduction, the trace text written to fort9_file, the determinant in
// mode 1, and the files the dump routines write.
extern "C" void dgesv_(int* n, int* nrhs, double* a, int* lda, int* ipiv, double* b, int* ldb,
                       int* info);

namespace {

// A collocation system given by its blocks, with every array of the reduction.
struct bordered_system {
  // The derived sizes follow from the constructor: nfree = nbc + nint + 1 - n, cr = ncol*n, cc =
  // (ncol+1)*n and br = nbc + nint + 1. For (n, N, ncol, nbc, nint) = (2, 2, 1, 2, 0) this gives
  // nfree 1, cr 2, cc 4 and br 3; br always equals n + nfree.
  int n, N, ncol, nbc, nint, nfree, cr, cc, br;
  std::vector<double> AA, BB, CC, DD, FA, FC, C0, C1;
  std::vector<double> cond_left, cond_right, cond_par, border_at_mesh, cond_rhs, work_matrix,
      fill_first, fill_next;
  std::vector<int> work_order, reduce_pivot_row, reduce_left_order, reduce_right_order,
      cond_row_order, cond_col_order;

  bordered_system(int n_, int N_, int ncol_, int nbc_, int nint_)
      : n(n_),
        N(N_),
        ncol(ncol_),
        nbc(nbc_),
        nint(nint_),
        nfree(nbc_ + nint_ + 1 - n_),
        cr(ncol_ * n_),
        cc((ncol_ + 1) * n_),
        br(nbc_ + nint_ + 1) {
    // The per-interval arrays are sized for N + 1 intervals, while randomise fills only the first
    // N, so the last block stays zero.
    AA.assign(cr * cc * (N + 1), 0.0);
    BB.assign(cr * NPARX * (N + 1), 0.0);
    CC.assign(cc * br * (N + 1), 0.0);
    DD.assign(br * NPARX, 0.0);
    FA.assign(cr * (N + 1), 0.0);
    FC.assign(br, 0.0);
    C0.assign(n * n, 0.0);
    C1.assign(n * n, 0.0);
    for (auto* v : {&cond_left, &cond_right, &fill_first, &fill_next})
      v->assign(n * n * (N + 1), 0.0);
    cond_par.assign(n * NPARX * (N + 1), 0.0);
    border_at_mesh.assign(n * br * (N + 1) + 1, 0.0);
    cond_rhs.assign(n * (N + 1), 0.0);
    work_matrix.assign(n * n, 0.0);
    work_order.assign(n, 0);
    for (auto* v : {&reduce_pivot_row, &reduce_left_order, &reduce_right_order})
      v->assign(n * (N + 1), 0);
    cond_row_order.assign(cr * (N + 1), 0);
    cond_col_order.assign(cc * (N + 1), 0);
  }
  // Blocks lie one after another, row-major inside each: with cr 2 and cc 4, A(1, 0, 2) sits at
  // (1*2 + 0)*4 + 2 = 10.
  double& A(int j, int r, int c) { return AA[(j * cr + r) * cc + c]; }
  double& C(int j, int b, int c) { return CC[(j * br + b) * cc + c]; }

  // Fills every block, the right-hand sides and the parameter columns at random.
  void randomise(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int j = 0; j < N; ++j) {
      for (int r = 0; r < cr; ++r) {
        for (int c = 0; c < cc; ++c) A(j, r, c) = unit(gen);
        // BB is filled with row stride nfree rather than NPARX, so its parameter entries are
        // packed nfree to a row.
        for (int q = 0; q < nfree; ++q) BB[(j * cr + r) * nfree + q] = unit(gen);
        FA[j * cr + r] = unit(gen);
      }
      for (int b = 0; b < br; ++b)
        for (int c = 0; c < cc; ++c) {
          // Boundary conditions touch only u(0) and u(1).
          const bool boundary = b < nbc;
          // at_end marks the first n columns of interval 0 and the columns from cr on of interval
          // N-1. Boundary rows are zero everywhere else, while the other border rows get random
          // entries in every column. With n 2 and ncol 1, that is columns 0-1 in the first
          // interval and columns 2-3 in the last.
          const bool at_end = (j == 0 && c < n) || (j == N - 1 && c >= cr);
          C(j, b, c) = boundary && !at_end ? 0.0 : unit(gen);
        }
    }
    for (int b = 0; b < br; ++b) {
      for (int q = 0; q < nfree; ++q) DD[b * nfree + q] = unit(gen);
      FC[b] = unit(gen);
    }
  }

  int_constants constants() const {
    int_constants ic = collocation_test::constants(n, N, ncol);
    ic.NBC = nbc;
    ic.NINT = nint;
    ic.NFREE = nfree;
    return ic;
  }

  // The dense solution of the full system as it stands (before the solve).
  std::vector<double> dense_solution() const {
    int size;
    // The assembled matrix is column-major, as dgesv expects. The right-hand side stacks the N
    // interval blocks of FA and then all br entries of FC, and dgesv overwrites it with the
    // solution; a nonzero info, which dgesv gives for an exactly singular matrix, fails the check.
    std::vector<double> J = collocation_test::full_matrix(constants(), AA, BB, CC, DD, &size);
    std::vector<double> x(FA.begin(), FA.begin() + N * cr);
    x.insert(x.end(), FC.begin(), FC.end());
    int nrhs = 1, info = 0;
    std::vector<int> pivots(size);
    dgesv_(&size, &nrhs, J.data(), &size, pivots.data(), x.data(), &size, &info);
    EXPECT_EQ(info, 0);
    return x;
  }

  double solve(int iid = 0, int mode = 0) {
    // set_up 1 on a single node of one; iid 3, 4 and 5 each produce the trace compared with its
    // own golden file, and the determinant comes back through det.
    int set_up = 1, node = 0, n_nodes = 1, several = 0;
    double det = 0.0;
    EXPECT_EQ(
        bordered_solve(AA.data(), BB.data(), CC.data(), DD.data(), FA.data(), FC.data(), C0.data(),
                       C1.data(), &set_up, &iid, &mode, &det, &n, &N, &nbc, &cr, &cc, &nfree, &br,
                       &node, &n_nodes, &several, cond_left.data(), cond_right.data(),
                       cond_par.data(), border_at_mesh.data(), cond_rhs.data(), work_matrix.data(),
                       fill_first.data(), fill_next.data(), work_order.data(),
                       reduce_pivot_row.data(), reduce_left_order.data(), reduce_right_order.data(),
                       cond_row_order.data(), cond_col_order.data()),
        0);
    return det;
  }

  std::vector<double> solution() const {
    std::vector<double> x(FA.begin(), FA.begin() + N * cr);
    // n + nfree equals br, so this vector has the same length as dense_solution's and the two
    // compare entry by entry.
    x.insert(x.end(), FC.begin(), FC.begin() + n + nfree);
    return x;
  }
};

void expect_close(const std::vector<double>& got, const std::vector<double>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  double scale = 0.0;
  // The tolerance scales with the largest expected magnitude: if that is 40, each unknown may
  // differ by 4e-9. An empty expected vector gives scale 0 and no checks.
  for (double v : expected) scale = std::max(scale, std::fabs(v));
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], expected[i], 1e-10 * scale) << "unknown " << i;
}

class BorderedSolve : public ::testing::Test {
protected:
  // Each test gets a fresh temporary fort9_file for the solver's traces, so no output carries over
  // between tests.
  void SetUp() override { fort9_file = std::tmpfile(); }
  void TearDown() override {
    std::fclose(fort9_file);
    fort9_file = nullptr;
  }
};

TEST_F(BorderedSolve, TinyRightBlockTakesItsPivotsFromTheNextInterval) {
  // One collocation row block per interval (no interior points): cond_right of interval 0
  // has a tiny diagonal and small entries, cond_left of interval 1 large ones.
  bordered_system s(2, 2, 1, 2, 0);
  s.randomise(3);
  s.A(0, 0, 2) = 1e-9, s.A(0, 0, 3) = 0.01;
  s.A(0, 1, 2) = 0.02, s.A(0, 1, 3) = 1e-9;
  s.A(1, 0, 0) = 2.0, s.A(1, 0, 1) = 0.1;
  s.A(1, 1, 0) = 0.2, s.A(1, 1, 1) = 3.0;
  const std::vector<double> expected = s.dense_solution();
  s.solve();
  // Orders are recorded 1-based (the triangular test expects t + 1), so a first pivot row above n
  // lies beyond interval 0's own rows.
  EXPECT_GT(s.reduce_pivot_row[0], s.n);
  expect_close(s.solution(), expected);
}

TEST_F(BorderedSolve, TriangularChainKeepsItsOrders) {
  bordered_system s(3, 3, 1, 3, 1);
  s.randomise(4);
  for (int j = 0; j < s.N; ++j)
    for (int r = 0; r < s.n; ++r)
      for (int d = 0; d < s.n; ++d) {
        // The right block is upper triangular, with 10 on the diagonal and at most two 1s beside
        // it, so each diagonal entry dominates its row; the test expects every row and column
        // order to stay as it is.
        s.A(j, r, s.n + d) = r == d ? 10.0 : (d > r ? 1.0 : 0.0);  // right block
        s.A(j, r, d) = 0.5 * s.A(j, r, d);                         // left block
      }
  const std::vector<double> expected = s.dense_solution();
  s.solve();
  for (int j = 0; j < s.N; ++j)
    for (int t = 0; t < s.n; ++t) {
      EXPECT_EQ(s.reduce_pivot_row[j * s.n + t], t + 1) << "interval " << j;
      EXPECT_EQ(s.reduce_left_order[j * s.n + t], t + 1) << "interval " << j;
      EXPECT_EQ(s.reduce_right_order[j * s.n + t], t + 1) << "interval " << j;
    }
  expect_close(s.solution(), expected);
}

TEST_F(BorderedSolve, RandomSystemsOfOneAndSeveralIntervals) {
  struct Case {
    int n, N, ncol, nbc, nint;
  };
  // The cases include single intervals, with and without integral conditions, and one with no
  // boundary conditions: for {2, 6, 2, 0, 3}, nfree = 0 + 3 + 1 - 2 = 2. The seeds 10*N + n differ
  // across all six cases.
  for (const Case& c : {Case{1, 1, 3, 1, 0}, Case{2, 1, 2, 1, 2}, Case{3, 1, 4, 3, 1},
                        Case{2, 2, 3, 2, 0}, Case{2, 6, 2, 0, 3}, Case{3, 4, 3, 2, 3}}) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " N " + std::to_string(c.N));
    bordered_system s(c.n, c.N, c.ncol, c.nbc, c.nint);
    s.randomise(10u * c.N + c.n);
    const std::vector<double> expected = s.dense_solution();
    s.solve();
    expect_close(s.solution(), expected);
  }
}

// The system of make_collocation_traces.py.
bordered_system trace_system() {
  // (1, 1, 1, 1, 0) gives nfree 1, cr 1, cc 2 and br 2, so the full system is 3 by 3, and DD[0]
  // and DD[1] form the parameter column of the two border rows.
  bordered_system s(1, 1, 1, 1, 0);
  s.A(0, 0, 0) = 2.0, s.A(0, 0, 1) = -1.0;
  s.BB[0] = 0.5;
  s.FA[0] = 1.25;
  s.C(0, 0, 0) = 1.0, s.C(0, 0, 1) = -3.0;
  s.C(0, 1, 0) = 0.2, s.C(0, 1, 1) = 0.3;
  s.DD[0] = 0.25, s.DD[1] = 1.5;
  s.FC[0] = 0.5, s.FC[1] = -0.75;
  return s;
}

TEST_F(BorderedSolve, TracesMatchGoldenFiles) {
  for (int iid : {3, 4, 5}) {
    // The file is replaced for each iid, so each golden comparison sees only that run's trace;
    // TearDown closes the last one.
    std::fclose(fort9_file);
    fort9_file = std::tmpfile();
    bordered_system s = trace_system();
    s.solve(iid);
    EXPECT_EQ(continuation_test::contents(fort9_file),
              continuation_test::golden("collocation_trace_iid" + std::to_string(iid) + ".txt"))
        << "IID " << iid;
  }
}

TEST_F(BorderedSolve, NullVectorLeavesTheDeterminantAlone) {
  bordered_system s = trace_system();
  // mode 1, with det preset to 77: the solve must leave det as it was.
  int set_up = 1, node = 0, n_nodes = 1, several = 0, iid = 0, mode = 1;
  double det = 77.0;
  bordered_solve(s.AA.data(), s.BB.data(), s.CC.data(), s.DD.data(), s.FA.data(), s.FC.data(),
                 s.C0.data(), s.C1.data(), &set_up, &iid, &mode, &det, &s.n, &s.N, &s.nbc, &s.cr,
                 &s.cc, &s.nfree, &s.br, &node, &n_nodes, &several, s.cond_left.data(),
                 s.cond_right.data(), s.cond_par.data(), s.border_at_mesh.data(), s.cond_rhs.data(),
                 s.work_matrix.data(), s.fill_first.data(), s.fill_next.data(), s.work_order.data(),
                 s.reduce_pivot_row.data(), s.reduce_left_order.data(), s.reduce_right_order.data(),
                 s.cond_row_order.data(), s.cond_col_order.data());
  EXPECT_EQ(det, 77.0);
}

TEST(DebugDumps, NumberedFilesHoldTheFullMatrixAndTheSolution) {
  // The dumps land in the current folder, so the test moves into a fresh temporary folder and
  // returns to the saved one at the end.
  char folder[] = "/tmp/pexa_dump_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder), 0);

  bordered_system s(2, 3, 2, 1, 1);
  s.randomise(5);
  const int_constants ic = s.constants();
  int size;
  const std::vector<double> J = collocation_test::full_matrix(ic, s.AA, s.BB, s.CC, s.DD, &size);
  // Two identical calls write jacobian000 and then jacobian001, so the file number advances with
  // each call.
  dump_jacobian(ic, s.AA.data(), s.BB.data(), s.CC.data(), s.DD.data());
  dump_jacobian(ic, s.AA.data(), s.BB.data(), s.CC.data(), s.DD.data());
  const std::string first = continuation_test::read_file("jacobian000");
  EXPECT_EQ(continuation_test::read_file("jacobian001"), first);

  std::string expected;
  char text[64];
  // The expected text has one matrix row per line, each entry as %18.10e plus a space, read from
  // the column-major J.
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) {
      std::snprintf(text, sizeof text, "%18.10e ", J[r + static_cast<size_t>(size) * c]);
      expected += text;
    }
    expected += "\n";
  }
  EXPECT_EQ(first, expected);

  // The solution dumps: the stored values as they lie, then the end values or parameters.
  int_constants small = collocation_test::constants(1, 2, 2);
  small.NFREE = 1;
  // With these constants, ups_rlcur writes five of the six stored values and then the first end
  // value; corrections writes the first four stored values and then both end values, unpadded.
  double values[6] = {1.0, -2.0, 3.0, 0.25, 5.0, 6.0}, end_values[2] = {7.0, -8.5};
  dump_ups_rlcur(small, values, end_values);
  dump_ups_rlcur(small, values, end_values);
  const std::string ups =
      "  1.0000000000e+00\n -2.0000000000e+00\n  3.0000000000e+00\n  2.5000000000e-01\n"
      "  5.0000000000e+00\n  7.0000000000e+00\n";
  EXPECT_EQ(continuation_test::read_file("ups_rlcur000"), ups);
  EXPECT_EQ(continuation_test::read_file("ups_rlcur001"), ups);
  dump_collocation_solution(small, values, end_values, "corrections");
  EXPECT_EQ(continuation_test::read_file("corrections"),
            "  1.0000000000e+00\n -2.0000000000e+00\n  3.0000000000e+00\n  2.5000000000e-01\n"
            "7.0000000000e+00\n-8.5000000000e+00\n");

  // The files go first, because rmdir removes only an empty folder.
  for (const char* file :
       {"jacobian000", "jacobian001", "ups_rlcur000", "ups_rlcur001", "corrections"})
    std::remove(file);
  ASSERT_EQ(chdir(previous), 0);
  rmdir(folder);
}

}  // namespace
