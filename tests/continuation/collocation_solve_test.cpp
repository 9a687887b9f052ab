// Tests of the collocation solver entry against a dense LAPACK solve of the full-dimension
// system over a grid of sizes: Newton corrections, the unit pseudo-arclength right-hand side,
// null vectors, reuse of the factorisation, the circuit pencil of a linear periodic problem
// against the matrix exponential, and the orderly stops.
#include "continuation/collocation/collocation_solve.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "collocation_problem.h"
#include "continuation/collocation/collocation_system.h"
#include "continuation/unit_files.h"

// Declaration of the LAPACK dense solver used as the reference. It overwrites a with its LU
// factors and b with the solution, so callers pass copies.
extern "C" void dgesv_(int* n, int* nrhs, double* a, int* lda, int* ipiv, double* b, int* ldb,
                       int* info);
// Declaration of the LAPACK generalised eigenvalue routine, used only for the pencil built from C0
// and C1 in the periodic test.
extern "C" void dggev_(const char* jobvl, const char* jobvr, const int* n, double* a,
                       const int* lda, double* b, const int* ldb, double* alphar, double* alphai,
                       double* beta, double* vl, const int* ldvl, double* vr, const int* ldvr,
                       double* work, const int* lwork, int* info);

using collocation_test::collocation_case;
using collocation_test::make_problem;
using collocation_test::problem;

namespace {

// Each test gets fort9_file pointing at a fresh std::tmpfile; TearDown closes it and resets the
// pointer to null.
class CollocationSolve : public ::testing::Test {
protected:
  void SetUp() override { fort9_file = std::tmpfile(); }
  void TearDown() override {
    std::fclose(fort9_file);
    fort9_file = nullptr;
  }
};

// Wraps collocation_solve, passing set_up, mode and ds by address and defaulting the entries to
// the random test problem. In the tests, set_up 1 forms and factors the system while 0 reuses what
// was kept; mode 0 is a Newton correction, -1 the unit pseudo-arclength right-hand side and 1 a
// null vector.
int solve(collocation_case* c, int set_up, int mode, double ds,
          rhs_entry rhs = collocation_test::test_rhs, bc_entry bc = collocation_test::test_bc,
          ic_entry icnd = collocation_test::test_ic) {
  return collocation_solve(&set_up, &c->ic, &c->rc, c->PAR, c->par_index, rhs, bc, icnd, &ds, &mode,
                           c->par_sol.data(), c->par_sol_old.data(), c->par_sol_dir.data(),
                           &c->mesh_rows, c->u_sol.data(), c->u_sol_diff.data(),
                           c->u_sol_old.data(), c->u_sol_dir.data(), c->u_sol_rhs_old.data(),
                           c->steps.data(), c->u_sol_corr.data(), c->end_corr.data(), c->C0.data(),
                           c->C1.data(), c->par_weight.data(), c->u_weight.data());
}

// The solver's result as one vector in the order of the full system.
std::vector<double> result_vector(const collocation_case& c) {
  // u_sol_corr is column-major with mesh_rows rows, and row j holds interval j's cr unknowns, so
  // reading across row j gives the columns j*cr+k of the full matrix. end_corr then adds n + NFREE
  // entries, which equals NBC + NINT + 1 by the definition of NFREE, so the length matches the
  // full size N*cr + br.
  const int n = c.ic.NDIM, N = c.ic.NTST, cr = c.ic.NCOL * n;
  std::vector<double> x;
  for (int j = 0; j < N; ++j)
    for (int k = 0; k < cr; ++k) x.push_back(c.u_sol_corr[j + c.mesh_rows * k]);
  for (int i = 0; i < n + c.ic.NFREE; ++i) x.push_back(c.end_corr[i]);
  return x;
}

// The full-dimension matrix and right-hand side of a set-up at the case's point (the case
// itself is not changed).
struct dense_system {
  int size = 0;
  std::vector<double> J, F;
};

// The case is taken by value, so setubv's writes to the copy leave the caller's case untouched. BB
// and DD are sized with NPARX columns, but full_matrix reads only NFREE of them per row.
dense_system full_system(collocation_case c, double ds) {
  const int n = c.ic.NDIM, N = c.ic.NTST, m = c.ic.NCOL, nf = c.ic.NFREE;
  const int cr = m * n, cc = (m + 1) * n, br = c.ic.NBC + c.ic.NINT + 1;
  std::vector<double> AA(static_cast<size_t>(cr) * cc * N), BB(cr * NPARX * N),
      CC(static_cast<size_t>(cc) * br * N), DD(br * NPARX), FA(cr * (N + 1)), FC(br);
  EXPECT_EQ(
      setubv(n, c.ic.IPS, N, m, c.ic.NBC, c.ic.NINT, nf, br, cr, cc, collocation_test::test_rhs,
             collocation_test::test_bc, collocation_test::test_ic, c.mesh_rows, &c.ic, &c.rc, c.PAR,
             c.par_index, ds, AA.data(), BB.data(), CC.data(), DD.data(), FA.data(), FC.data(),
             c.par_sol.data(), c.par_sol_old.data(), c.par_sol_dir.data(), c.u_sol.data(),
             c.u_sol_old.data(), c.u_sol_dir.data(), c.u_sol_rhs_old.data(), c.u_sol_diff.data(),
             c.steps.data(), c.par_weight.data(), c.u_weight.data(), nullptr, nullptr),
      0);
  dense_system d;
  d.J = collocation_test::full_matrix(c.ic, AA, BB, CC, DD, &d.size);
  // Only the first N*cr entries of FA are collocation residuals; the border residuals in FC
  // follow, in the same row order as full_matrix.
  d.F.assign(FA.begin(), FA.begin() + N * cr);
  d.F.insert(d.F.end(), FC.begin(), FC.end());
  return d;
}

// Both arguments are copies because dgesv_ overwrites J with its factors and rhs with the
// solution; a nonzero info fails the test.
std::vector<double> dense_solve(dense_system d, std::vector<double> rhs) {
  int n = d.size, nrhs = 1, info = 0;
  std::vector<int> pivots(n);
  dgesv_(&n, &nrhs, d.J.data(), &n, pivots.data(), rhs.data(), &n, &info);
  EXPECT_EQ(info, 0);
  return rhs;
}

// The tolerance is relative to the largest magnitude in expected. An all-zero expected vector
// therefore demands exact equality.
void expect_close(const std::vector<double>& got, const std::vector<double>& expected,
                  double tolerance) {
  ASSERT_EQ(got.size(), expected.size());
  double scale = 0.0;
  for (double v : expected) scale = std::max(scale, std::fabs(v));
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], expected[i], tolerance * scale) << "unknown " << i;
}

struct GridCase {
  int n, ntst, ncol, nbc, nint;
};

// The grid has 3 n values, 4 NCOL values and 4 NTST values, giving 48 cases. k is never reset, so
// each n cycles through its border list starting where the count stands. For example, the first
// n=2 case has k=16, and 16 % 5 = 1 gives NBC 0 and NINT 2. Every pair listed gives NFREE = NBC +
// NINT + 1 - n of at least 1.
std::vector<GridCase> grid() {
  const std::vector<std::vector<std::pair<int, int>>> borders = {
      {{1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}, {1, 2}},
      {{2, 0}, {0, 2}, {1, 1}, {2, 1}, {2, 2}},
      {{3, 0}, {0, 3}, {3, 1}, {3, 2}}};
  std::vector<GridCase> cases;
  int k = 0;
  for (int n = 1; n <= 3; ++n)
    for (int ncol : {2, 3, 4, 7})
      for (int ntst : {1, 2, 3, 5}) {
        const auto& b = borders[n - 1][k++ % borders[n - 1].size()];
        cases.push_back({n, ntst, ncol, b.first, b.second});
      }
  return cases;
}

std::string name(const GridCase& g) {
  return "n " + std::to_string(g.n) + " NTST " + std::to_string(g.ntst) + " NCOL " +
         std::to_string(g.ncol) + " NBC " + std::to_string(g.nbc) + " NINT " +
         std::to_string(g.nint);
}

// The seed 7*NTST + NCOL differs between the sizes of one n. The dense system is built from the
// same point before any solve.
TEST_F(CollocationSolve, AgreesWithTheDenseSolveOfTheFullSystem) {
  for (const GridCase& g : grid()) {
    SCOPED_TRACE(name(g));
    collocation_case c = make_problem(g.n, g.ntst, g.ncol, g.nbc, g.nint, 7u * g.ntst + g.ncol);
    const double ds = 0.05;
    const dense_system d = full_system(c, ds);

    // Newton correction.
    ASSERT_EQ(solve(&c, 1, 0, ds), 0);
    expect_close(result_vector(c), dense_solve(d, d.F), 1e-10);
    // DET comes from the set-up; the next call reuses the factorisation, so DET must come back
    // bit-identical.
    const double det = c.rc.DET;
    EXPECT_NE(det, 0.0);

    // The unit right-hand side in the pseudo-arclength row, with the same factorisation.
    std::vector<double> unit(d.size, 0.0);
    // The last row of the full system is the pseudo-arclength row, the final border row.
    unit.back() = 1.0;
    ASSERT_EQ(solve(&c, 0, -1, 0.0), 0);
    expect_close(result_vector(c), dense_solve(d, unit), 1e-10);
    EXPECT_EQ(c.rc.DET, det);

    // A null vector of the system without the pseudo-arclength row (a zero direction makes
    // that row zero); DET keeps its value.
    std::fill(c.u_sol_dir.begin(), c.u_sol_dir.end(), 0.0);
    std::fill(c.par_sol_dir.begin(), c.par_sol_dir.end(), 0.0);
    c.rc.DET = 123.0;
    ASSERT_EQ(solve(&c, 1, 1, 0.0), 0);
    EXPECT_EQ(c.rc.DET, 123.0);
    const std::vector<double> x = result_vector(c);
    double norm_x = 0.0, norm_jx = 0.0;
    for (double v : x) norm_x += v * v;
    // Computes ||Jx|| over every row but the last and requires it to be at most 1e-10 times ||x||,
    // with x nonzero.
    for (int r = 0; r + 1 < d.size; ++r) {
      double sum = 0.0;
      for (int col = 0; col < d.size; ++col)
        sum += d.J[r + static_cast<size_t>(d.size) * col] * x[col];
      norm_jx += sum * sum;
    }
    EXPECT_GT(norm_x, 0.0);
    EXPECT_LE(std::sqrt(norm_jx), 1e-10 * std::sqrt(norm_x));
  }
}

// Nothing in the point changes between the two calls, so solving again with the kept factorisation
// must give bitwise equal corrections.
TEST_F(CollocationSolve, ReusedFactorisationGivesTheSameCorrections) {
  collocation_case c = make_problem(2, 4, 3, 1, 2, 77);
  ASSERT_EQ(solve(&c, 1, 0, 0.1), 0);
  const std::vector<double> first = result_vector(c);
  ASSERT_EQ(solve(&c, 0, 0, 0.1), 0);
  EXPECT_EQ(result_vector(c), first);
}

TEST_F(CollocationSolve, ChordIterationsFormOnlyTheRightHandSides) {
  // Newton with NWTN 1 and ITNW 3: a set-up, then two solves without.
  const int n = 2, N = 3, m = 4, nbc = 2, nint = 1;
  collocation_case c = make_problem(n, N, m, nbc, nint, 8);
  // With m=4 and N=3, a set-up makes 24 right-hand-side calls, 2 boundary calls and 30 integral
  // calls. A residual-only call makes half of each: 12, 1 and 15.
  const int counts_set_up[3] = {2 * m * N, 2, 2 * (m + 1) * N};
  const int counts_residuals[3] = {m * N, 1, (m + 1) * N};
  for (int it = 1; it <= 3; ++it) {
    // The counters are reset before each iteration, so each call is counted alone.
    problem.rhs_calls = problem.bc_calls = problem.ic_calls = 0;
    ASSERT_EQ(solve(&c, it <= 1 ? 1 : 0, 0, 0.1), 0);
    const int* expected = it <= 1 ? counts_set_up : counts_residuals;
    EXPECT_EQ(problem.rhs_calls, expected[0]) << "iteration " << it;
    EXPECT_EQ(problem.bc_calls, expected[1]) << "iteration " << it;
    EXPECT_EQ(problem.ic_calls, expected[2]) << "iteration " << it;
    // A small Newton update, so that the right-hand sides change.
    for (int j = 0; j < N; ++j)
      for (int k = 0; k < m * n; ++k)
        c.u_sol[j + c.mesh_rows * k] += 0.1 * c.u_sol_corr[j + c.mesh_rows * k];
  }
}

// The kept arrays belong to a case with other sizes, so a call with set_up 0 must form a new
// set-up. That takes 2*m*N = 18 right-hand-side evaluations for m=3 and N=3, and afterwards the
// kept NTST is that of c.
TEST_F(CollocationSolve, WithoutAMatchingSetUpTheCallSetsUp) {
  // A set-up with other sizes first; then a call without set-up must not reuse it.
  collocation_case other = make_problem(1, 2, 2, 1, 0, 1);
  ASSERT_EQ(solve(&other, 1, 0, 0.0), 0);
  collocation_case c = make_problem(2, 3, 3, 2, 1, 2);
  const dense_system d = full_system(c, 0.02);
  problem.rhs_calls = 0;
  ASSERT_EQ(solve(&c, 0, 0, 0.02), 0);
  EXPECT_EQ(problem.rhs_calls, 2 * 3 * 3);  // a set-up's evaluations
  expect_close(result_vector(c), dense_solve(d, d.F), 1e-10);
  EXPECT_EQ(kept_collocation_arrays().NTST, 3);
}

// fail_rhs_at 2 makes the third call fail, because the counter is compared before its increment.
// So exactly 3 calls happen, and the sentinel 9.0 in u_sol_corr shows no solve followed. For
// set_up 0, a successful set-up is made first, so that the failing call is a residual-only one.
TEST_F(CollocationSolve, FailingEntryIsReturnedWithoutASolve) {
  collocation_case c = make_problem(2, 3, 3, 2, 1, 2);
  for (int set_up : {1, 0}) {
    if (set_up == 0) {
      ASSERT_EQ(solve(&c, 1, 0, 0.0), 0);
    }
    std::fill(c.u_sol_corr.begin(), c.u_sol_corr.end(), 9.0);
    problem.rhs_calls = 0;
    problem.fail_rhs_at = 2;
    EXPECT_EQ(solve(&c, set_up, 0, 0.0), 5) << "set-up " << set_up;
    EXPECT_EQ(problem.rhs_calls, 3);
    EXPECT_EQ(c.u_sol_corr[0], 9.0);
    problem.fail_rhs_at = -1;
  }
  // A failed set-up leaves no factorisation to reuse: the next call sets up.
  problem.rhs_calls = 0;
  // A failure on the very first evaluation; the following call with set_up 0 must then make all 18
  // evaluations of a full set-up.
  problem.fail_rhs_at = 0;
  EXPECT_EQ(solve(&c, 1, 0, 0.0), 5);
  problem.fail_rhs_at = -1;
  problem.rhs_calls = 0;
  ASSERT_EQ(solve(&c, 0, 0, 0.0), 0);
  EXPECT_EQ(problem.rhs_calls, 2 * 3 * 3);
}

// Here NBC is 0, NINT is 3 and n is 2, so NFREE is 2. After a call without set-up, u_sol_diff must
// hold exactly u_sol - u_sol_old, overwriting the 5.0 fill.
TEST_F(CollocationSolve, RefreshesTheStepTakenWithoutBoundaryConditions) {
  collocation_case c = make_problem(2, 3, 2, 0, 3, 12);
  ASSERT_EQ(solve(&c, 1, 0, 0.0), 0);
  std::fill(c.u_sol_diff.begin(), c.u_sol_diff.end(), 5.0);
  ASSERT_EQ(solve(&c, 0, 0, 0.0), 0);
  for (size_t i = 0; i < c.u_sol.size(); ++i)
    EXPECT_EQ(c.u_sol_diff[i], c.u_sol[i] - c.u_sol_old[i]);
}

// With IPS 14, PREV_PAR is overwritten with par_sol_old[0] even when the call reuses the set-up.
TEST_F(CollocationSolve, PreviousTimeIsSetWithoutSetUpToo) {
  collocation_case c = make_problem(1, 2, 2, 1, 0, 3);
  c.ic.IPS = 14;
  ASSERT_EQ(solve(&c, 1, 0, 0.0), 0);
  c.rc.PREV_PAR = 42.0;
  ASSERT_EQ(solve(&c, 0, 0, 0.0), 0);
  EXPECT_EQ(c.rc.PREV_PAR, c.par_sol_old[0]);
}

// NTST 0 must end the process with exit code 1. dup2 sends standard output into standard error,
// where EXPECT_EXIT matches its pattern.
TEST(CollocationSolveDeathTest, NoIntervalsEndTheProcess) {
  collocation_case c = make_problem(1, 1, 2, 1, 0, 3);
  c.ic.NTST = 0;
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the message goes to standard output
        solve(&c, 1, 0, 0.0);
      },
      ::testing::ExitedWithCode(1), "^NTST is less than the number of nodes\n$");
}

// The requested sizes are far too large to allocate, and the call must exit with code 1 after
// printing the sizes.
TEST(CollocationSolveDeathTest, SystemTooLargeEndsBeforeAllocating) {
  collocation_case c = make_problem(1, 1, 2, 1, 0, 3);
  c.ic.NTST = 2000000000;
  c.ic.NDIM = 100000;
  c.ic.NCOL = 7;
  EXPECT_EXIT(solve(&c, 1, 0, 0.0), ::testing::ExitedWithCode(1),
              "^Error:  not enough memory for the collocation system of NTST=2000000000 "
              "NCOL=7 NDIM=100000\n$");
}

// Seven intervals over three nodes gives {3,2,2}, with the remainder going to the first nodes.
// sum_counts over the first nodes-1 counts equals NTST minus the last count, here 3+2 = 7-2. The
// copy turns blocks row-major rows of length values into column-major layout with leading
// dimension ld: destination[i + ld*k] = source[i*length + k], and the padding rows are left at
// zero.
TEST(CollocationSolveHelpers, IntervalsCountsAndRowCopies) {
  struct Case {
    int ntst, nodes;
    std::vector<int> expected;
  };
  for (const Case& c : {Case{5, 1, {5}}, Case{7, 3, {3, 2, 2}}, Case{2, 2, {1, 1}}}) {
    int ntst = c.ntst, nodes = c.nodes;
    std::vector<int> per_node(nodes, -1);
    EXPECT_EQ(split_intervals(&ntst, &nodes, per_node.data()), 0);
    EXPECT_EQ(per_node, c.expected);
    int count = nodes - 1;
    EXPECT_EQ(sum_counts(&count, per_node.data()), c.ntst - c.expected.back());
  }
  double source[6] = {1, 2, 3, 4, 5, 6}, destination[12] = {};
  int blocks = 2, length = 3, ld = 4;
  copy_rows_to_mesh_layout(source, destination, &blocks, &length, &ld);
  EXPECT_EQ(std::vector<double>(destination, destination + 12),
            (std::vector<double>{1, 4, 0, 0, 2, 5, 0, 0, 3, 6, 0, 0}));
}

// u' = T A u with periodic boundary conditions, a phase condition and T = PAR[10] free.
std::vector<double> linear_A = {-0.2, 1.3, -0.9, 0.1};  // row-major 2 by 2

// The right-hand side is f = T A u with T read from PAR[10]; column 10 of dfdp holds A u.
int linear_rhs(int_constants*, real_constants*, int n, double* u, double*, int*, double* PAR,
               int ijac, double* f, double* dfdu, double* dfdp) {
  const double T = PAR[10];
  for (int c = 0; c < n; ++c) {
    double au = 0.0;
    for (int d = 0; d < n; ++d) au += linear_A[c * n + d] * u[d];
    f[c] = T * au;
    if (ijac >= 1)
      for (int d = 0; d < n; ++d) dfdu[c + n * d] = T * linear_A[c * n + d];
    if (ijac >= 2) {
      for (int p = 0; p < NPARX; ++p) dfdp[c + n * p] = 0.0;
      dfdp[c + n * 10] = au;
      dfdp[c + n * 0] = 1.0;
    }
  }
  return 0;
}

// Periodic conditions u(0) - u(1), one per component. Here NBC equals n, so n serves as the
// leading dimension of dbc: column r holds +1 for u0 and column n+r holds -1 for u1.
int periodic_conditions(int_constants*, real_constants*, int n, double*, int*, int, double* u0,
                        double* u1, double* f, int ijac, double* dbc) {
  for (int r = 0; r < n; ++r) {
    f[r] = u0[r] - u1[r];
    if (ijac == 0)
      continue;
    for (int c = 0; c < 2 * n + NPARX; ++c) dbc[r + n * c] = 0.0;
    dbc[r + n * r] = 1.0;
    dbc[r + n * (n + r)] = -1.0;
  }
  return 0;
}

// The only integral condition is the phase condition, with integrand u·u_prime_old. With a single
// row, dint is indexed by column alone, and its parameter columns stay zero.
int phase_condition(int_constants*, real_constants*, int n, double*, int*, int, double* u, double*,
                    double*, double* u_prime_old, double* f, int ijac, double* dint) {
  f[0] = 0.0;
  for (int d = 0; d < n; ++d) f[0] += u[d] * u_prime_old[d];
  if (ijac == 0)
    return 0;
  for (int c = 0; c < n + NPARX; ++c) dint[c] = 0.0;
  for (int d = 0; d < n; ++d) dint[d] = u_prime_old[d];
  return 0;
}

// NBC 2 and NINT 1 give NFREE 2, with free parameters T in PAR[10] and PAR[0]. For u' = T A u over
// the unit interval, the multipliers are exp(T λ) for the eigenvalues λ of A.
TEST_F(CollocationSolve, CircuitPencilGivesTheMultipliersOfTheLinearFlow) {
  const int n = 2;
  collocation_case c = make_problem(n, 10, 4, n, 1, 21);
  c.ic.NFREE = 2;
  c.par_index[0] = 10;
  c.par_index[1] = 0;
  c.par_sol[0] = 1.7;  // T
  c.par_sol[1] = 0.0;
  ASSERT_EQ(solve(&c, 1, 0, 0.0, linear_rhs, periodic_conditions, phase_condition), 0);

  // Generalised eigenvalues of (C0, -C1).
  std::vector<double> a = c.C0, b = c.C1;
  // Solves det(C0 + μ C1) = 0 through the pencil (C0, -C1). lwork is 16n, twice the minimum 8n
  // that the routine requires.
  for (double& v : b) v = -v;
  std::vector<double> ar(n), ai(n), beta(n), work(16 * n);
  int info = 0, one = 1, lwork = static_cast<int>(work.size());
  double dummy;
  dggev_("N", "N", &n, a.data(), &n, b.data(), &n, ar.data(), ai.data(), beta.data(), &dummy, &one,
         &dummy, &one, work.data(), &lwork, &info);
  ASSERT_EQ(info, 0);
  std::vector<std::complex<double>> got;
  for (int i = 0; i < n; ++i) got.emplace_back(ar[i] / beta[i], ai[i] / beta[i]);

  // exp(T lambda) for the eigenvalues lambda of A: trace/2 +- sqrt((trace/2)^2 - det).
  const double T = 1.7, half_trace = 0.5 * (linear_A[0] + linear_A[3]);
  const double det = linear_A[0] * linear_A[3] - linear_A[1] * linear_A[2];
  // For this A, the half trace is -0.05 and the determinant is 1.15, so the discriminant is 0.0025
  // - 1.15 < 0. The multipliers are then a complex pair of modulus exp(1.7 × -0.05), about 0.918.
  const std::complex<double> root = std::sqrt(std::complex<double>(half_trace * half_trace - det));
  for (const std::complex<double>& lambda : {half_trace + root, half_trace - root}) {
    const std::complex<double> expected = std::exp(T * lambda);
    double best = 1e300;
    // The eigenvalue order is not fixed, so each expected multiplier is matched to the nearest
    // computed one.
    for (const auto& g : got) best = std::min(best, std::abs(g - expected));
    EXPECT_LE(best, 1e-8) << "multiplier " << expected;
  }
}

}  // namespace
