// Tests of the set-up of the collocation system (blocks against central differences of the
// right-hand sides, the step ds, the refresh of u_sol_diff, PREV_PAR, a failing entry) and
// of the condensation without interior points.
#include "continuation/collocation/collocation_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "collocation_problem.h"

using collocation_test::collocation_case;
using collocation_test::make_problem;
using collocation_test::problem;

namespace {

// Holds the blocks and right-hand sides that setubv fills; run_setubv sizes every vector before
// each call, so one instance can be reused.
struct system_arrays {
  std::vector<double> AA, BB, CC, DD, FA, FC;
};

// setubv at the case's point; returns its status.
int run_setubv(collocation_case* c, double ds, system_arrays* s) {
  // cr is the row count of a collocation block (NCOL * NDIM), cc its column count including the
  // interval's end point ((NCOL + 1) * NDIM), and br the border rows NBC + NINT + 1, whose last
  // row holds the step ds.
  const int n = c->ic.NDIM, N = c->ic.NTST, m = c->ic.NCOL, nf = c->ic.NFREE;
  const int cr = m * n, cc = (m + 1) * n, br = c->ic.NBC + c->ic.NINT + 1;
  // Every entry starts at -7.0, so an entry setubv leaves unwritten stands out instead of passing
  // as zero; each interval array gets N + 1 blocks although residual_vector reads only the first
  // N.
  s->AA.assign(static_cast<size_t>(cr) * cc * (N + 1), -7.0);
  s->BB.assign(static_cast<size_t>(cr) * NPARX * (N + 1), -7.0);
  s->CC.assign(static_cast<size_t>(cc) * br * (N + 1), -7.0);
  s->DD.assign(static_cast<size_t>(br) * NPARX, -7.0);
  s->FA.assign(static_cast<size_t>(cr) * (N + 1), -7.0);
  s->FC.assign(br, -7.0);
  return setubv(n, c->ic.IPS, N, m, c->ic.NBC, c->ic.NINT, nf, br, cr, cc,
                collocation_test::test_rhs, collocation_test::test_bc, collocation_test::test_ic,
                c->mesh_rows, &c->ic, &c->rc, c->PAR, c->par_index, ds, s->AA.data(), s->BB.data(),
                s->CC.data(), s->DD.data(), s->FA.data(), s->FC.data(), c->par_sol.data(),
                c->par_sol_old.data(), c->par_sol_dir.data(), c->u_sol.data(), c->u_sol_old.data(),
                c->u_sol_dir.data(), c->u_sol_rhs_old.data(), c->u_sol_diff.data(), c->steps.data(),
                c->par_weight.data(), c->u_weight.data(), c->C0.data(), c->C1.data());
}

// The unknowns in the order of the full system: u_sol(j, c) for c < COLL_ROWS by interval,
// then u(1), then the free parameters.
double* unknown(collocation_case* c, int index) {
  // u_sol is column-major with leading dimension mesh_rows: row j is interval j, column c the
  // component within its collocation block; e.g. with cr = 6, index 8 gives interval 1, column 2,
  // that is u_sol[1 + mesh_rows * 2].
  const int n = c->ic.NDIM, N = c->ic.NTST, cr = c->ic.NCOL * n;
  if (index < N * cr)
    return &c->u_sol[index / cr + c->mesh_rows * (index % cr)];
  // After the N * cr interior unknowns come the n values of row N (the end point), then par_sol.
  index -= N * cr;
  if (index < n)
    return &c->u_sol[N + c->mesh_rows * index];
  return &c->par_sol[index - n];
}

// The right-hand sides (FA intervals 0..N-1, then FC) as one vector.
std::vector<double> residual_vector(collocation_case* c, double ds) {
  // Each call runs a full setubv at the current point, so perturbing an unknown through unknown()
  // and calling this again yields the shifted right-hand sides in the same order as the columns of
  // full_matrix.
  system_arrays s;
  EXPECT_EQ(run_setubv(c, ds, &s), 0);
  const int cr = c->ic.NCOL * c->ic.NDIM;
  std::vector<double> F(s.FA.begin(), s.FA.begin() + c->ic.NTST * cr);
  F.insert(F.end(), s.FC.begin(), s.FC.end());
  return F;
}

struct GridCase {
  int n, ntst, ncol, nbc, nint;
};

std::vector<GridCase> grid() {
  // Every NCOL and NTST with each dimension, the border combinations rotating.
  const std::vector<std::vector<std::pair<int, int>>> borders = {
      {{1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}, {1, 2}},
      {{2, 0}, {0, 2}, {1, 1}, {2, 1}, {2, 2}},
      {{3, 0}, {0, 3}, {3, 1}, {3, 2}}};
  std::vector<GridCase> cases;
  // k runs on across all dimensions, so the borders rotate rather than restarting at 0: n = 1 uses
  // entries 0..5 cyclically for its 16 cases, n = 2 starts at 16 % 5 = 1, giving {0, 2}.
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

TEST(Setubv, BlocksAreMinusTheDerivativesOfTheRightHandSides) {
  for (const GridCase& g : grid()) {
    SCOPED_TRACE(name(g));
    collocation_case c = make_problem(g.n, g.ntst, g.ncol, g.nbc, g.nint, 31u * g.ntst + g.ncol);
    system_arrays s;
    ASSERT_EQ(run_setubv(&c, 0.01, &s), 0);
    int size;
    const std::vector<double> J =
        collocation_test::full_matrix(c.ic, s.AA, s.BB, s.CC, s.DD, &size);
    // Central differences per column with a step relative to the unknown, e.g. saved = 3 gives h =
    // 3e-6; the blocks hold minus the derivative, hence the sign in difference.
    for (int col = 0; col < size; ++col) {
      double* x = unknown(&c, col);
      const double saved = *x, h = 1e-6 * std::max(1.0, std::fabs(saved));
      *x = saved + h;
      const std::vector<double> plus = residual_vector(&c, 0.01);
      *x = saved - h;
      const std::vector<double> minus = residual_vector(&c, 0.01);
      *x = saved;
      for (int row = 0; row < size; ++row) {
        const double difference = -(plus[row] - minus[row]) / (2.0 * h);
        // full_matrix returns the system column-major with leading dimension size.
        const double value = J[row + static_cast<size_t>(size) * col];
        EXPECT_NEAR(value, difference, 1e-6 * std::max(1.0, std::fabs(value)))
            << "row " << row << " column " << col;
      }
    }
  }
}

TEST(Setubv, StepEntersOnlyThePseudoArclengthRow) {
  collocation_case c = make_problem(2, 3, 3, 1, 1, 5);
  system_arrays a, b;
  ASSERT_EQ(run_setubv(&c, 0.01, &a), 0);
  ASSERT_EQ(run_setubv(&c, -0.25, &b), 0);
  EXPECT_EQ(a.AA, b.AA);
  EXPECT_EQ(a.BB, b.BB);
  EXPECT_EQ(a.CC, b.CC);
  EXPECT_EQ(a.DD, b.DD);
  EXPECT_EQ(a.FA, b.FA);
  for (size_t i = 0; i + 1 < a.FC.size(); ++i) EXPECT_EQ(a.FC[i], b.FC[i]);
  // 0.26 = 0.01 - (-0.25): the last right-hand side entry carries ds with coefficient one and
  // nothing else changes.
  EXPECT_NEAR(a.FC.back() - b.FC.back(), 0.26, 1e-15);
}

TEST(Setubv, RefreshesTheStepTakenAlsoWithoutBoundaryConditions) {
  for (int nbc : {0, 2}) {
    // NINT = 3 - nbc keeps three border conditions; with nbc 0 no boundary condition is evaluated,
    // yet u_sol_diff must still be refreshed.
    collocation_case c = make_problem(2, 3, 2, nbc, 2 - nbc + 1, 9);
    system_arrays s;
    ASSERT_EQ(run_setubv(&c, 0.0, &s), 0);
    for (size_t i = 0; i < c.u_sol.size(); ++i)
      EXPECT_EQ(c.u_sol_diff[i], c.u_sol[i] - c.u_sol_old[i]) << "NBC " << nbc << " entry " << i;
    EXPECT_EQ(c.PAR[0], c.par_sol[0]);
  }
}

TEST(Setubv, PreviousTimeFollowsTheProblemType) {
  // Only IPS 14 and 16 make setubv store par_sol_old[0] in PREV_PAR; the other types leave the 42
  // in place.
  for (int ips : {4, 14, 16, 2}) {
    collocation_case c = make_problem(1, 2, 2, 1, 0, 3);
    c.ic.IPS = ips;
    c.rc.PREV_PAR = 42.0;
    system_arrays s;
    ASSERT_EQ(run_setubv(&c, 0.0, &s), 0);
    EXPECT_EQ(c.rc.PREV_PAR, ips == 14 || ips == 16 ? c.par_sol_old[0] : 42.0) << "IPS " << ips;
  }
}

TEST(Setubv, FailingRightHandSideStopsTheSetUp) {
  collocation_case c = make_problem(2, 3, 3, 2, 1, 4);
  // The returned status equals the number of right-hand side calls made, 5, and no
  // boundary-condition call follows, so the set-up stops at the failing call.
  problem.fail_rhs_at = 4;
  system_arrays s;
  EXPECT_EQ(run_setubv(&c, 0.0, &s), 5);
  EXPECT_EQ(problem.rhs_calls, 5);
  EXPECT_EQ(problem.bc_calls, 0);
}

TEST(Conpar, NothingToCondenseLeavesIdentityOrders) {
  // NCOL 1: an interval has no interior unknowns; the orders must still be the identity.
  int n = 2, N = 3, cr = 2, cc = 4, nfree = 1, nbc = 1, br = 2;
  // cc = 2 * cr means NCOL + 1 = 2 with NDIM 2, so each interval holds only end-point unknowns.
  std::vector<double> AA(cr * cc * N, 1.5), BB(cr * N, 2.0), CC(br * cc * N, 3.0), DD(br, 4.0);
  // Filling with -1 shows that conpar writes every order entry.
  std::vector<int> rows(cr * N, -1), cols(cc * N, -1);
  const std::vector<double> AA0 = AA, CC0 = CC, DD0 = DD;
  EXPECT_EQ(conpar(&n, &N, &cr, &cc, AA.data(), &nfree, BB.data(), &nbc, &br, CC.data(), DD.data(),
                   rows.data(), cols.data()),
            0);
  for (int j = 0; j < N; ++j) {
    // The orders are 1-based: the identity is 1, 2, ..., cr.
    for (int i = 0; i < cr; ++i) EXPECT_EQ(rows[j * cr + i], i + 1);
    for (int i = 0; i < cc; ++i) EXPECT_EQ(cols[j * cc + i], i + 1);
  }
  EXPECT_EQ(AA, AA0);
  EXPECT_EQ(CC, CC0);
  EXPECT_EQ(DD, DD0);
  std::vector<double> FA(cr * N, 1.0), FC(br, 1.0);
  // With identity orders and no interior unknowns, conpar_rhs has nothing to eliminate and must
  // leave FA and FC as they were.
  conpar_rhs(&n, &N, &cr, &cc, AA.data(), &nbc, &br, CC.data(), FA.data(), FC.data(), rows.data(),
             cols.data());
  EXPECT_EQ(FA, std::vector<double>(cr * N, 1.0));
  EXPECT_EQ(FC, std::vector<double>(br, 1.0));
}

}  // namespace
