// Tests of the routines over the stored points of a collocation solution: interpolation onto
// another mesh and the right-hand side at every point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "collocation_arrays.h"
#include "continuation/collocation/collocation_data.h"

using collocation_test::constants;
using collocation_test::point;
using collocation_test::random_mesh;
using collocation_test::sample;
using collocation_test::uniform;

namespace {

// Interpolates old (mesh_o, ncol_o) onto (mesh_n, ncol_n); both arrays have rows rows.
std::vector<double> interpolate(int ndim, std::vector<double> mesh_o, int ncol_o,
                                std::vector<double> old, std::vector<double> mesh_n, int ncol_n,
                                int rows) {
  // ic takes NTST and NCOL from the new mesh. The mesh vectors hold nodes, so the interval count
  // is size - 1, and the work arrays hold one entry per new interval.
  int_constants ic = constants(ndim, static_cast<int>(mesh_n.size()) - 1, ncol_n);
  real_constants rc{};
  int n_old = static_cast<int>(mesh_o.size());
  int n_new = static_cast<int>(mesh_n.size());
  std::vector<double> out(static_cast<size_t>(rows) * ndim * ncol_n, 0.0);
  std::vector<double> work_points(n_new - 1);
  std::vector<int> work_intervals(n_new - 1);
  EXPECT_EQ(interpolate_solution(&ic, &rc, &ndim, &n_old, &ncol_o, mesh_o.data(), &rows, old.data(),
                                 &n_new, &ncol_n, mesh_n.data(), out.data(), work_points.data(),
                                 work_intervals.data()),
            0);
  return out;
}

// Interpolating onto the same mesh and degree must reproduce every stored value to 1e-15. Row NTST
// holds only the endpoint, so only its first ndim columns are checked.
TEST(InterpolateSolution, SameMeshReproducesTheArray) {
  struct Case {
    int ntst, ncol, ndim;
  };
  for (const Case& c : {Case{1, 2, 1}, Case{4, 3, 2}, Case{6, 5, 2}, Case{9, 7, 3}}) {
    SCOPED_TRACE("NTST " + std::to_string(c.ntst) + " NCOL " + std::to_string(c.ncol));
    const std::vector<double> mesh = random_mesh(c.ntst, 3u + c.ntst);
    const int rows = c.ntst + 1;
    const std::vector<double> u = sample(mesh, c.ncol, c.ndim, rows,
                                         [](double t, int k) { return std::sin(7.0 * t + k) + k; });
    const std::vector<double> v = interpolate(c.ndim, mesh, c.ncol, u, mesh, c.ncol, rows);
    for (int j = 0; j <= c.ntst; ++j)
      for (int col = 0; col < (j < c.ntst ? c.ndim * c.ncol : c.ndim); ++col)
        EXPECT_NEAR(v[j + rows * col], u[j + rows * col], 1e-15) << "row " << j << " col " << col;
  }
}

// The old solution uses 7 intervals and degree 4, the new one 13 intervals and degree 3. Both
// share a 14-row array, so the old endpoint sits in row 7 and the new one in row 13. The cubic
// must be reproduced at every new point to 1e-13, and the endpoint is copied exactly.
TEST(InterpolateSolution, CubicMovesExactlyToAnotherMeshAndDegree) {
  const int ndim = 2, rows = 14;
  auto cubic = [](double t, int k) {
    return k == 0 ? 1.0 - 2.0 * t + 3.0 * t * t - 4.0 * t * t * t : 0.5 * t * t * t - t;
  };
  const std::vector<double> mesh_o = random_mesh(7, 42);
  const std::vector<double> mesh_n = random_mesh(13, 43);
  const std::vector<double> u = sample(mesh_o, 4, ndim, rows, cubic);
  const std::vector<double> v = interpolate(ndim, mesh_o, 4, u, mesh_n, 3, rows);
  for (int j = 0; j < 13; ++j)
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < ndim; ++k)
        EXPECT_NEAR(v[j + rows * (i * ndim + k)], cubic(point(mesh_n, j, i, 3), k), 1e-13);
  for (int k = 0; k < ndim; ++k) EXPECT_EQ(v[13 + rows * k], u[7 + rows * k]);
}

// A right-hand side that records what it was called with: f_k = 10 u_k + u_old_k + PAR[0].
struct RhsLog {
  std::vector<double> par0;  // PAR[0] at each call
  int calls = 0;
  int fail_at = -1;  // call number that returns status 3
};
RhsLog rhs_log;

int recording_rhs(int_constants*, real_constants*, int ndim, double* u, double* u_old, int*,
                  double* PAR, int ijac, double* f, double*, double*) {
  // The points are evaluated without any Jacobian, so every call must have ijac 0.
  EXPECT_EQ(ijac, 0);
  rhs_log.par0.push_back(PAR[0]);
  if (rhs_log.calls++ == rhs_log.fail_at)
    return 3;
  for (int k = 0; k < ndim; ++k) f[k] = 10.0 * u[k] + u_old[k] + PAR[0];
  return 0;
}

class BvpRhsAtPoints : public ::testing::TestWithParam<int> {};

// The routine makes NTST*NCOL + 1 = 10 calls, one per stored point. Each call sees PAR[0] =
// par_sol_old[0] = -1, and afterwards PAR holds par_sol through par_index {0,5}. The stored value
// is 10*u_old + previous - 1, where previous is 2*u_old - u_sol for IPS 14 and 16. For example, at
// t=0 and k=1 (u_sol 1, u_old -1) this gives -14 for IPS 14 and -12 for the others.
TEST_P(BvpRhsAtPoints, FillsEveryPointAtTheOldParameters) {
  const int ips = GetParam();
  const int ntst = 3, ncol = 3, ndim = 2, rows = ntst + 1;
  int_constants ic = constants(ndim, ntst, ncol);
  ic.IPS = ips;
  ic.NFREE = 2;
  real_constants rc{};
  const std::vector<double> mesh = uniform(ntst);
  std::vector<double> u_sol = sample(mesh, ncol, ndim, rows, [](double t, int k) { return t + k; });
  std::vector<double> u_old =
      sample(mesh, ncol, ndim, rows, [](double t, int k) { return t * t - k; });
  std::vector<double> rhs_old(u_sol.size(), -77.0);
  double PAR[PAR_SIZE] = {};
  int par_index[PAR_SIZE] = {0, 5};
  double par_sol[2] = {1.5, 2.5}, par_sol_old[2] = {-1.0, -2.0}, par_dir[2] = {0.0, 0.0};
  PAR[0] = 99.0;
  rhs_log = RhsLog{};
  int mesh_rows = rows;
  EXPECT_EQ(bvp_rhs_at_points(&ic, &rc, PAR, par_index, recording_rhs, par_sol, par_sol_old,
                              par_dir, &mesh_rows, u_sol.data(), u_old.data(), rhs_old.data()),
            0);
  EXPECT_EQ(rhs_log.calls, ntst + 1 + (ncol - 1) * ntst);
  for (double p : rhs_log.par0) EXPECT_EQ(p, -1.0);
  EXPECT_EQ(PAR[0], 1.5);
  EXPECT_EQ(PAR[5], 2.5);
  const bool extrapolated = ips == 14 || ips == 16;
  for (int j = 0; j <= ntst; ++j)
    for (int i = 0; i < (j < ntst ? ncol : 1); ++i)
      for (int k = 0; k < ndim; ++k) {
        const long at = j + rows * (i * ndim + k);
        const double previous = extrapolated ? 2.0 * u_old[at] - u_sol[at] : u_old[at];
        EXPECT_DOUBLE_EQ(rhs_old[at], 10.0 * u_old[at] + previous - 1.0)
            << "row " << j << " point " << i << " component " << k;
      }
  // The meaningless columns of row NTST are not written.
  for (int col = ndim; col < ndim * ncol; ++col) EXPECT_EQ(rhs_old[ntst + rows * col], -77.0);
}

// Runs the test for IPS 2, 4, 14 and 16; only the last two extrapolate the previous point.
INSTANTIATE_TEST_SUITE_P(ProblemTypes, BvpRhsAtPoints, ::testing::Values(2, 4, 14, 16));

// fail_at 1 makes the second call return 3, and the routine stops there with that status. PAR[0]
// ends at par_sol (4.0) even after the failure. Only point 0 is stored: 10*1 + 1 + 3 = 14, using
// PAR[0] = par_sol_old = 3.
TEST(BvpRhsAtPointsStatus, FirstFailureStopsAndRestoresTheParameters) {
  const int ntst = 2, ncol = 2, ndim = 1, rows = ntst + 1;
  int_constants ic = constants(ndim, ntst, ncol);
  ic.IPS = 4;
  ic.NFREE = 1;
  real_constants rc{};
  std::vector<double> u(rows * ndim * ncol, 1.0), rhs_old(u.size(), -77.0);
  double PAR[PAR_SIZE] = {};
  int par_index[PAR_SIZE] = {0};
  double par_sol[1] = {4.0}, par_sol_old[1] = {3.0}, par_dir[1] = {0.0};
  rhs_log = RhsLog{};
  rhs_log.fail_at = 1;
  int mesh_rows = rows;
  EXPECT_EQ(bvp_rhs_at_points(&ic, &rc, PAR, par_index, recording_rhs, par_sol, par_sol_old,
                              par_dir, &mesh_rows, u.data(), u.data(), rhs_old.data()),
            3);
  EXPECT_EQ(rhs_log.calls, 2);
  EXPECT_EQ(PAR[0], 4.0);
  EXPECT_EQ(rhs_old[0], 14.0);  // the first point was stored, the failed one not
  EXPECT_EQ(rhs_old[1], -77.0);
}

}  // namespace
