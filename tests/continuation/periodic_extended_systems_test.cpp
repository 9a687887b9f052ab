// Tests of the extended systems of special points of periodic orbits: residuals where the answer
// is known exactly, the analytic boundary- and integral-condition derivatives against central
// differences of the entries themselves, and the start from a stored block of fort.3.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "continuation/problem_entries.h"
#include "continuation/problem_types.h"
#include "continuation/reformulated_problems.h"
#include "continuation/unit_files.h"
#include "continuation/user_functions.h"

// x' = p x - q y - x r^2, y' = q x + p y - y r^2 (p = PAR[0], q = PAR[1], r^2 = x^2 + y^2).
int user_rhs(int, double* u, double*, int*, double* PAR, int ijac, double* f, double* J,
             double* fp) {
  // The right-hand side is the Hopf normal form; J is stored column-major, so J[1] is df1/dx and
  // J[2] is df0/dy.
  const double x = u[0], y = u[1], p = PAR[0], q = PAR[1], r2 = x * x + y * y;
  f[0] = p * x - q * y - x * r2;
  f[1] = q * x + p * y - y * r2;
  if (ijac >= 1) {
    J[0] = p - r2 - 2 * x * x, J[1] = q - 2 * x * y;
    J[2] = -q - 2 * x * y, J[3] = p - r2 - 2 * y * y;
  }
  if (ijac >= 2) {
    // fp holds one two-row column per parameter for 36 parameters, so a caller asking for ijac 2
    // must pass at least 72 doubles; only the columns of PAR[0], (x, y), and PAR[1], (-y, x), are
    // nonzero.
    for (int k = 0; k < 2 * 36; ++k) fp[k] = 0.0;
    fp[0] = x, fp[1] = y, fp[2] = -y, fp[3] = x;
  }
  return 0;
}
// These user entries return 0 and write nothing to their outputs.
int user_start_point(int, double, double*, double*) { return 0; }
int user_objective(int, double*, int*, double*, int, double*, double*, double*) { return 0; }
int user_boundary_conditions(int, double*, int*, int, double*, double*, double*, int, double*) {
  return 0;
}
int user_integral_conditions(int, double*, int*, int, double*, double*, double*, double*,
                             double*, int, double*) {
  return 0;
}
int user_parameter_output(int, double*, double*) { return 0; }

namespace {

// Constants of an extended system with n = 2 and the given NDIM.
struct SystemSetup {
  int_constants ic{};
  real_constants rc{};
  int par_index[PAR_SIZE] = {};
  std::vector<double> PAR = std::vector<double>(PAR_SIZE, 0.0);
  // Sets the base dimension to 2 and copies the free indices into par_index in order; NFREE is
  // their count.
  explicit SystemSetup(int ndim, std::vector<int> free) {
    ic.NDIM = ndim, ic.NDIM_BASE = 2, ic.IPS = 2, ic.JAC = 1;
    ic.NFREE = static_cast<int>(free.size());
    for (size_t k = 0; k < free.size(); ++k) par_index[k] = free[k];
    // PAR[10] and PAR[11] are read back as T and beta in the fold test, so changing them changes
    // its expected values.
    PAR[0] = 0.3, PAR[1] = 1.7, PAR[10] = 5.5, PAR[11] = 0.7, PAR[12] = 0.4;
    // rotation_active is global state, reset here so a test that turns it on does not leak into
    // later setups.
    rotation_active = 0;
    // alloc_work_arrays is called last, so it receives the constants with the final NDIM and
    // NFREE.
    alloc_work_arrays(ic);
  }
};

// Gives distinct deterministic vectors in [-0.5, 0.5]; values(2, 0.2) is about {0.490, 0.035}, and
// different seeds keep u0 and u1 apart.
std::vector<double> values(int n, double seed) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = 0.5 * std::cos(seed + 1.3 * i);
  return v;
}

struct BcCase {
  const char* name;
  bc_function* bc;
  // copies is the number of n = 2 blocks; NDIM = copies * 2, so fold and pd have NDIM 4 and torus
  // has NDIM 6.
  int copies;  // NDIM = copies * 2
};

class BcDerivatives : public ::testing::TestWithParam<BcCase> {};

TEST_P(BcDerivatives, AnalyticRowsEqualCentralDifferences) {
  const BcCase c = GetParam();
  // dbc is nbc by cols, column-major: ndim columns for u0, ndim for u1, then NPARX parameter
  // columns, e.g. 8 + NPARX for NDIM 4.
  const int ndim = 2 * c.copies, nbc = ndim, cols = 2 * ndim + NPARX;
  SystemSetup s(ndim, {0, 1, 10, 11});
  std::vector<double> u0 = values(ndim, 0.2), u1 = values(ndim, 1.1), f(nbc);
  // Prefilling with 99 makes any entry the analytic call leaves unwritten fail the comparison.
  std::vector<double> dbc(static_cast<size_t>(nbc) * cols, 99.0), scratch(dbc.size());
  ASSERT_EQ(c.bc(&s.ic, &s.rc, ndim, s.PAR.data(), s.par_index, nbc, u0.data(), u1.data(),
                 f.data(), 1, dbc.data()),
            0);
  // The lambda takes its arguments by value, so each perturbation starts from clean copies; ijac 0
  // leaves scratch unread.
  auto value = [&](std::vector<double> a, std::vector<double> b, std::vector<double> P) {
    std::vector<double> out(nbc);
    c.bc(&s.ic, &s.rc, ndim, P.data(), s.par_index, nbc, a.data(), b.data(), out.data(), 0,
         scratch.data());
    return out;
  };
  // Central differences have O(h^2) error, about 1e-12 for these smooth terms, well inside the
  // 1e-7 tolerance.
  const double h = 1e-6;
  for (int j = 0; j < cols; ++j) {
    std::vector<double> a0 = u0, b0 = u1, a1 = u0, b1 = u1, P0 = s.PAR, P1 = s.PAR;
    // Maps column j to one input; with ndim 4, j = 5 perturbs u1[1] and j = 9 perturbs PAR[1].
    if (j < ndim) a0[j] -= h, a1[j] += h;
    else if (j < 2 * ndim) b0[j - ndim] -= h, b1[j - ndim] += h;
    else P0[j - 2 * ndim] -= h, P1[j - 2 * ndim] += h;
    const auto fm = value(a0, b0, P0), fp = value(a1, b1, P1);
    // Every parameter column is checked, free or not, so the analytic rows must also hold the
    // zeros of the unused parameters.
    for (int i = 0; i < nbc; ++i)
      EXPECT_NEAR(dbc[i + static_cast<size_t>(nbc) * j], (fp[i] - fm[i]) / (2 * h), 1e-7)
          << c.name << " row " << i << " column " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Systems, BcDerivatives,
                         ::testing::Values(BcCase{"fold", po_fold_bc, 2},
                                           BcCase{"pd", po_pd_bc, 2},
                                           BcCase{"torus", po_torus_bc, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// nint is the number of integral conditions the entry writes, and so the row count of dint.
struct IcCase {
  const char* name;
  ic_function* icnd;
  int copies, nint;
};

class IcDerivatives : public ::testing::TestWithParam<IcCase> {};

TEST_P(IcDerivatives, AnalyticRowsEqualCentralDifferences) {
  const IcCase c = GetParam();
  // Integral conditions have a single state argument, so there are ndim state columns and then
  // NPARX parameter columns.
  const int ndim = 2 * c.copies, nint = c.nint, cols = ndim + NPARX;
  SystemSetup s(ndim, {0, 1, 10, 11});
  std::vector<double> u = values(ndim, 0.4), u_old = values(ndim, 2.0),
                      up_old = values(ndim, 3.0), f(nint);
  std::vector<double> dint(static_cast<size_t>(nint) * cols, 99.0), scratch(dint.size());
  ASSERT_EQ(c.icnd(&s.ic, &s.rc, ndim, s.PAR.data(), s.par_index, nint, u.data(), u_old.data(),
                   u.data(), up_old.data(), f.data(), 1, dint.data()),
            0);
  // x fills both the current-point slot and the third slot, so a perturbation moves both together,
  // as in the analytic call above.
  auto value = [&](std::vector<double> x, std::vector<double> P) {
    std::vector<double> out(nint);
    c.icnd(&s.ic, &s.rc, ndim, P.data(), s.par_index, nint, x.data(), u_old.data(), x.data(),
           up_old.data(), out.data(), 0, scratch.data());
    return out;
  };
  const double h = 1e-6;
  for (int j = 0; j < cols; ++j) {
    std::vector<double> x0 = u, x1 = u, P0 = s.PAR, P1 = s.PAR;
    if (j < ndim) x0[j] -= h, x1[j] += h;
    else P0[j - ndim] -= h, P1[j - ndim] += h;
    const auto fm = value(x0, P0), fp = value(x1, P1);
    for (int i = 0; i < nint; ++i)
      EXPECT_NEAR(dint[i + static_cast<size_t>(nint) * j], (fp[i] - fm[i]) / (2 * h), 1e-7)
          << c.name << " row " << i << " column " << j;
  }
}

// Fold and torus write three integral conditions and pd writes two.
INSTANTIATE_TEST_SUITE_P(Systems, IcDerivatives,
                         ::testing::Values(IcCase{"fold", po_fold_ic, 2, 3},
                                           IcCase{"pd", po_pd_ic, 2, 2},
                                           IcCase{"torus", po_torus_ic, 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// u1 repeats u0's first two components and negates its last two, which makes every pd boundary
// residual exactly zero.
TEST(PeriodDoublingSystem, BoundaryConditionsVanishForAFlippedEigenfunction) {
  SystemSetup s(4, {0, 1, 12});
  // d has 4 rows and 2 * 4 + 36 = 44 columns, the same layout as in the derivative tests.
  std::vector<double> u0 = {0.3, -0.2, 0.5, 0.7}, u1 = {0.3, -0.2, -0.5, -0.7}, f(4), d(4 * 44);
  po_pd_bc(&s.ic, &s.rc, 4, s.PAR.data(), s.par_index, 4, u0.data(), u1.data(), f.data(), 0,
           d.data());
  for (double v : f) EXPECT_EQ(v, 0.0);
}

TEST(TorusSystem, AngleZeroLeavesPeriodicEigenfunctions) {
  SystemSetup s(6, {0, 1, 10, 11});
  // With PAR[11] at zero, the last four rows reduce to plain periodicity.
  s.PAR[11] = 0.0;
  std::vector<double> u0 = values(6, 0.1), u1 = values(6, 0.9), f(6), d(6 * 48);
  po_torus_bc(&s.ic, &s.rc, 6, s.PAR.data(), s.par_index, 6, u0.data(), u1.data(), f.data(), 0,
              d.data());
  // The first two rows are u0 - u1 and the last four are u1 - u0, so the sign differs between the
  // two groups.
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(f[i], i < 2 ? u0[i] - u1[i] : u1[i] - u0[i]) << i;
}

TEST(FoldSystem, LastTermIsTheFieldOrItsDerivativeBySecondParameter) {
  for (int third : {10, 12}) {
    SystemSetup s(4, {0, 1, third, 11});
    // U is passed as both the current and the old point; P has a two-row column for each of 36
    // parameters.
    std::vector<double> U = {0.4, -0.3, 0.2, 0.6}, f(4), J(16), P(4 * 36);
    ASSERT_EQ(po_fold_rhs(&s.ic, &s.rc, 4, U.data(), U.data(), s.par_index, s.PAR.data(), 0,
                          f.data(), J.data(), P.data()),
              0);
    double fu[2], Ju[4], fpu[72];
    // user_rhs with ijac 2 supplies the field, its Jacobian and its parameter derivatives to
    // rebuild the expected residuals.
    user_rhs(2, U.data(), nullptr, nullptr, s.PAR.data(), 2, fu, Ju, fpu);
    const double T = s.PAR[10], beta = s.PAR[11];
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(f[i], T * fu[i], 1e-14);
      // J times the eigenfunction (U[2], U[3]); column-major, so Ju[i] and Ju[i + 2] form row i.
      const double Jv = Ju[i] * U[2] + Ju[i + 2] * U[3];
      // With the third free index 10 the last term is the field itself; otherwise it is the
      // derivative by PAR[1], the column at fpu[2..3].
      const double X = third == 10 ? fu[i] : fpu[i + 2 * 1];
      EXPECT_NEAR(f[2 + i], T * Jv + beta * X, 1e-14) << third;
    }
  }
}

TEST(ExtendedSystems, RightHandSideJacobiansEqualCentralDifferences) {
  struct Case {
    rhs_function* rhs;
    int ndim;
    std::vector<int> free;
  };
  // pd has three free parameters, and the others have four.
  for (const Case& c : {Case{po_fold_rhs, 4, {0, 1, 10, 11}}, Case{po_pd_rhs, 4, {0, 1, 10}},
                        Case{po_torus_rhs, 6, {0, 1, 10, 11}}}) {
    SystemSetup s(c.ndim, c.free);
    const int n = c.ndim;
    // P starts at zero because only the free columns are checked below.
    std::vector<double> U = values(n, 0.7), f(n), J(n * n), P(n * 36, 0.0), g(n), scratch(n * n),
                        scratch_p(n * 36);
    // ijac 2 asks for both J and the parameter columns P.
    ASSERT_EQ(c.rhs(&s.ic, &s.rc, n, U.data(), U.data(), s.par_index, s.PAR.data(), 2, f.data(),
                    J.data(), P.data()),
              0);
    const double h = 1e-6;
    // The lambda always passes U as the old point, so only the first argument is differentiated.
    auto at = [&](std::vector<double> x, std::vector<double> Pv) {
      c.rhs(&s.ic, &s.rc, n, x.data(), U.data(), s.par_index, Pv.data(), 0, g.data(),
            scratch.data(), scratch_p.data());
      return g;
    };
    for (int j = 0; j < n; ++j) {
      std::vector<double> a = U, b = U;
      a[j] -= h, b[j] += h;
      const auto fm = at(a, s.PAR), fp = at(b, s.PAR);
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(J[i + n * j], (fp[i] - fm[i]) / (2 * h), 1e-6) << i << " " << j;
    }
    // Only free parameter columns are checked, each at offset n * p in P.
    for (int p : c.free) {
      std::vector<double> a = s.PAR, b = s.PAR;
      a[p] -= h, b[p] += h;
      const auto fm = at(U, a), fp = at(U, b);
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(P[i + n * p], (fp[i] - fm[i]) / (2 * h), 1e-6) << i << " PAR " << p;
    }
  }
}

// A block of a periodic orbit (NTST 1, NCOL 2, two components) with nparx parameters i + 1,
// and two or three free parameters (the third with index 1 and direction 0.7).
std::string orbit_block(int nparx, int nfree = 2) {
  // The block is a header, three lines of time and two components, a line of free indices and one
  // of their directions, then three direction rows and the parameters.
  std::string block = "1 5 7 1 " + std::to_string(nfree) + " 0 3 3 14 1 2 " +
                      std::to_string(nparx) + "\n0 1 0\n0.5 -1 0\n1 1 0\n";
  block += nfree == 3 ? "0 10 1\n0.3 0.4 0.7\n" : "0 10\n0.3 0.4\n";
  block += "0.1 0.2\n0.3 0.4\n0.5 0.6\n";
  // Parameters are written seven per line; nparx 36 gives five full lines and one line with 36.
  for (int i = 0; i < nparx; ++i) block += std::to_string(i + 1) + (i % 7 == 6 ? "\n" : " ");
  return block + "\n";
}

TEST(FoldAndTorusStarts, StoredDirectionsAndEigenfunctions) {
  struct Case {
    bvp_start_function* start;
    int copies;
    std::vector<int> free;
    std::vector<double> par_dir;
  };
  // The expected directions put the stored 0.3 and 0.4, in order, in the slots of free parameters
  // other than 11 and 12, and put zero in the slots of 11 and 12.
  for (const Case& c : {Case{po_fold_start, 2, {0, 12, 10, 11}, {0.3, 0.0, 0.4, 0.0}},
                        Case{po_fold_start, 2, {0, 1, 12, 11}, {0.3, 0.4, 0.0, 0.0}},
                        Case{po_torus_start, 3, {0, 10, 11, 12}, {0.3, 0.4, 0.0, 0.0}}}) {
    // The torus block has three free parameters: the count of its header is read.
    const std::string block = orbit_block(36, c.copies == 3 ? 3 : 2);
    FILE* file = std::tmpfile();
    std::fputs(block.c_str(), file);
    std::rewind(file);
    // fort3_file is global; it is closed and reset below so that later tests do not read a closed
    // stream.
    fort3_file = file;
    const int ndim = 2 * c.copies;
    SystemSetup s(ndim, c.free);
    s.ic.IRS = 1, s.ic.NTST = 1, s.ic.NCOL = 2;
    // no_direction and par_dir start at 9 so the test sees that the start overwrote them.
    int rows = 4, ntst_read = 0, ncol_read = 0, no_direction = 9;
    // u holds rows by ndim * NCOL values and is prefilled with 7, so any entry the start does not
    // write shows up.
    std::vector<double> u(rows * ndim * 2, 7.0), dir(u.size(), 7.0), rhs(u.size()), mesh(rows),
        steps(rows), par_sol(4), par_dir(4, 9.0), weights(PAR_SIZE, 1.0);
    ASSERT_EQ(c.start(&s.ic, &s.rc, s.PAR.data(), s.par_index, &ntst_read, &ncol_read,
                      par_sol.data(), par_dir.data(), &rows, u.data(), dir.data(), rhs.data(),
                      mesh.data(), steps.data(), &no_direction, weights.data(), weights.data()),
              0);
    std::fclose(file);
    fort3_file = nullptr;
    EXPECT_EQ(no_direction, 0);
    EXPECT_EQ(par_dir, c.par_dir) << c.free[1];
    EXPECT_EQ(s.PAR[12], 0.0);
    EXPECT_EQ(s.PAR[35], 36.0);
    // par_sol holds the PAR value of each free parameter, in free order.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(par_sol[k], s.PAR[c.free[k]]) << k;
    auto at = [&](const std::vector<double>& v, int r, int col) { return v[r + rows * col]; };
    EXPECT_EQ(at(u, 0, ndim), -1.0);  // the second point's first component
    // The second stored direction row is 0.3 0.4; its second component lands in column ndim + 1.
    EXPECT_EQ(at(dir, 0, ndim + 1), 0.4);
    // The eigenfunction columns 2..ndim - 1 of the first point and of the end point are expected
    // to be cleared.
    for (int i = 2; i < ndim; ++i) {
      EXPECT_EQ(at(dir, 0, i), 0.0) << i;
      EXPECT_EQ(at(dir, 1, i), 0.0) << i;
      EXPECT_EQ(at(u, 1, i), 0.0) << i;  // the end point
    }
    if (c.copies == 3) {
      // 1e-4 sin(t) and 1e-4 cos(t) at the stored times 0 and 1/2.
      EXPECT_EQ(at(u, 0, 2), 0.0);
      EXPECT_EQ(at(u, 0, 4), 1e-4);
      EXPECT_DOUBLE_EQ(at(u, 0, ndim + 3), 1e-4 * std::sin(0.5));
      EXPECT_DOUBLE_EQ(at(u, 0, ndim + 5), 1e-4 * std::cos(0.5));
    } else {
      // The fold start is expected to zero PAR[11] and leave the first point's eigenfunction at
      // zero.
      EXPECT_EQ(s.PAR[11], 0.0);
      for (int i = 2; i < 4; ++i) EXPECT_EQ(at(u, 0, i), 0.0) << i;
    }
  }
}

TEST(PeriodDoublingStart, BlockWithFortyParametersFillsTheFirst36) {
  const std::string block = orbit_block(40);
  FILE* file = std::tmpfile();
  std::fputs(block.c_str(), file);
  std::rewind(file);
  fort3_file = file;
  SystemSetup s(4, {0, 10, 12});
  s.ic.IRS = 1;
  s.ic.NDIM = 4;
  s.ic.NTST = 1, s.ic.NCOL = 2;
  // Prefilling PAR with -5 shows which entries the start overwrites: 0..35, with PAR[12] cleared,
  // while PAR[36] keeps -5.
  s.PAR.assign(PAR_SIZE, -5.0);
  int rows = 4, ntst_read = 0, ncol_read = 0, no_direction = 9;
  std::vector<double> u(rows * 8, 7.0), dir(rows * 8, 7.0), rhs(rows * 8), mesh(rows),
      steps(rows), par_sol(3), par_dir(3), weights(PAR_SIZE, 1.0);
  // stdout is captured so the warning text can be compared exactly.
  testing::internal::CaptureStdout();
  ASSERT_EQ(po_pd_start(&s.ic, &s.rc, s.PAR.data(), s.par_index, &ntst_read, &ncol_read,
                        par_sol.data(), par_dir.data(), &rows, u.data(), dir.data(), rhs.data(),
                        mesh.data(), steps.data(), &no_direction, weights.data(),
                        weights.data()),
            0);
  const std::string out = testing::internal::GetCapturedStdout();
  std::fclose(file);
  fort3_file = nullptr;
  EXPECT_EQ(out,
            "Warning : NPARX too small for restart data\nPAR(i) set to zero, fot i >  36\n");
  for (int i = 0; i < 36; ++i) EXPECT_EQ(s.PAR[i], i == 12 ? 0.0 : i + 1.0) << i;
  EXPECT_EQ(s.PAR[36], -5.0);
  EXPECT_EQ(ntst_read, 1);
  EXPECT_EQ(ncol_read, 2);
  EXPECT_EQ(no_direction, 0);
  // The free list is 0, 10, 12; the stored directions 0.3 and 0.4 go to the first two and 0 to
  // index 12.
  EXPECT_EQ(par_dir, (std::vector<double>{0.3, 0.4, 0.0}));
  EXPECT_EQ(par_sol, (std::vector<double>{1.0, 11.0, 0.0}));  // PAR[12] := 0
  // Row 0 holds the points t = 0 and 1/2; the eigenfunction part is cleared.
  auto at = [&](const std::vector<double>& v, int r, int c) { return v[r + rows * c]; };
  // Row 0 begins at t = 0 with x = 1, column 4 is the point t = 1/2 with x = -1, and row 1 is the
  // end point t = 1.
  EXPECT_EQ(at(u, 0, 0), 1.0);
  EXPECT_EQ(at(u, 0, 4), -1.0);
  EXPECT_EQ(at(u, 1, 0), 1.0);
  // Direction rows are 0.1 0.2, 0.3 0.4, 0.5 0.6, so column 4 of row 0 is 0.3 and column 1 of row
  // 1 is 0.6.
  EXPECT_EQ(at(dir, 0, 4), 0.3);
  EXPECT_EQ(at(dir, 1, 1), 0.6);
  // Columns 2, 3, 6 and 7 are the eigenfunction parts of the two points in row 0.
  for (int c : {2, 3, 6, 7}) {
    EXPECT_EQ(at(u, 0, c), 0.0) << c;
    EXPECT_EQ(at(dir, 0, c), 0.0) << c;
  }
  // The mesh comes from the times that start each row, 0 and 1.
  EXPECT_EQ(mesh[0], 0.0);
  EXPECT_EQ(mesh[1], 1.0);
}

}  // namespace
