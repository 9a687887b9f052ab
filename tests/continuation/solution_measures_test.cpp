// Tests of the measures of a collocation solution: integrals, L2 norms and inner products
// against analytic values, and the extremes with their ties and end points.
#include "continuation/solution_measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "collocation_arrays.h"

using collocation_test::constants;
using collocation_test::random_mesh;
using collocation_test::sample;
using collocation_test::steps_of;

namespace {

struct MeshCase {
  int ntst, ncol, ndim;
};
const MeshCase kMeshes[] = {{1, 2, 1}, {3, 3, 2}, {5, 4, 1}, {7, 5, 3}, {4, 6, 2}, {6, 7, 1}};

std::string name(const MeshCase& m) {
  return "NTST " + std::to_string(m.ntst) + " NCOL " + std::to_string(m.ncol) + " NDIM " +
         std::to_string(m.ndim);
}

TEST(SolutionMeasures, IntegralsAndNormsOnNonUniformMeshes) {
  for (const MeshCase& m : kMeshes) {
    SCOPED_TRACE(name(m));
    int_constants ic = constants(m.ndim, m.ntst, m.ncol);
    const std::vector<double> mesh = random_mesh(m.ntst, 11u * m.ntst + m.ncol);
    std::vector<double> steps = steps_of(mesh);
    int rows = m.ntst + 1;
    // Component k is 1 (k = 0), t (k = 1) and t^2 (k = 2).
    std::vector<double> u =
        sample(mesh, m.ncol, m.ndim, rows, [](double t, int k) { return std::pow(t, k); });
    EXPECT_NEAR(bvp_component_integral(&ic, &rows, 1, u.data(), steps.data()), 1.0, 1e-15);
    int c = 1;
    EXPECT_NEAR(bvp_component_l2_norm(&ic, &rows, &c, u.data(), steps.data()), 1.0, 1e-15);
    if (m.ndim >= 2) {
      c = 2;
      EXPECT_NEAR(bvp_component_integral(&ic, &rows, 2, u.data(), steps.data()), 0.5, 1e-15);
      EXPECT_NEAR(bvp_component_l2_norm(&ic, &rows, &c, u.data(), steps.data()),
                  std::sqrt(1.0 / 3.0), 1e-15);
    }
    if (m.ndim >= 3) {
      EXPECT_NEAR(bvp_component_integral(&ic, &rows, 3, u.data(), steps.data()), 1.0 / 3.0, 1e-15);
      // Weighted: 2 * int 1 + 3 * int t^2 + 5 * int t^4.
      double weight[3] = {2.0, 3.0, 5.0};
      int nc = 3;
      EXPECT_NEAR(bvp_norm_squared(&ic, &nc, &rows, u.data(), steps.data(), weight),
                  2.0 + 1.0 + 1.0, 1e-14);
    }
  }
}

TEST(SolutionMeasures, IntegralOfNoIntervalsIsZero) {
  int_constants ic = constants(1, 0, 3);
  int rows = 1;
  double u[3] = {5.0, 5.0, 5.0};
  double steps[1] = {1.0};
  EXPECT_EQ(bvp_component_integral(&ic, &rows, 1, u, steps), 0.0);
}

TEST(SolutionMeasures, InnerProductIgnoresTrailingComponents) {
  const int ntst = 4, ncol = 3, ndim = 3;
  int_constants ic = constants(ndim, ntst, ncol);
  const std::vector<double> mesh = random_mesh(ntst, 5);
  std::vector<double> steps = steps_of(mesh);
  int rows = ntst + 1;
  // u = (t, 1, 1e6), v = (t^2, t, -1e6): components 1 and 2 give int t^3 + int t.
  std::vector<double> u = sample(mesh, ncol, ndim, rows, [](double t, int k) {
    return k == 0 ? t : k == 1 ? 1.0 : 1e6;
  });
  std::vector<double> v = sample(mesh, ncol, ndim, rows, [](double t, int k) {
    return k == 0 ? t * t : k == 1 ? t : -1e6;
  });
  double weight[3] = {1.0, 2.0, 1.0};
  int nc = 2;
  EXPECT_NEAR(bvp_inner_product(&ic, &nc, &rows, u.data(), v.data(), steps.data(), weight),
              0.25 + 2.0 * 0.5, 1e-15);
  nc = 3;
  EXPECT_NEAR(bvp_inner_product(&ic, &nc, &rows, u.data(), v.data(), steps.data(), weight),
              0.25 + 1.0 - 1e12, 1e-3);
}

// Component 2 of a 2-component array with NTST 3, NCOL 2, with one value set at a chosen place.
struct ExtremeCase {
  const char* name;
  int row, point;  // where the value goes; row 3 is u(1)
  double value;
  double max, min;
};

TEST(SolutionMeasures, ExtremesIncludeTheEndAndTheLastInterval) {
  const ExtremeCase cases[] = {
      {"largest at u(1)", 3, 0, 9.0, 9.0, 0.0},
      {"smallest at u(1)", 3, 0, -9.0, 1.0, -9.0},
      {"largest inside the last interval", 2, 1, 7.0, 7.0, 0.0},
      {"smallest inside the last interval", 2, 1, -7.0, 1.0, -7.0},
      {"largest at the first point", 0, 0, 4.0, 4.0, 0.0},
  };
  const int ntst = 3, ncol = 2, ndim = 2;
  int_constants ic = constants(ndim, ntst, ncol);
  int rows = ntst + 1;
  for (const ExtremeCase& e : cases) {
    SCOPED_TRACE(e.name);
    // Component 2 runs between 0 and 1; component 1 holds larger values that must not count.
    std::vector<double> u(rows * ndim * ncol, 0.0);
    for (int j = 0; j < ntst; ++j)
      for (int i = 0; i < ncol; ++i) {
        u[j + rows * (i * ndim + 0)] = 100.0 * (j + 1);
        u[j + rows * (i * ndim + 1)] = (j * ncol + i) % 2;
      }
    u[ntst + rows * 0] = -100.0;
    u[ntst + rows * 1] = 0.5;
    u[e.row + rows * (e.point * ndim + 1)] = e.value;
    int c = 2;
    EXPECT_EQ(bvp_component_max(&ic, &rows, &c, u.data()), e.max);
    EXPECT_EQ(bvp_component_min(&ic, &rows, &c, u.data()), e.min);
  }
}

TEST(SolutionMeasures, TiesKeepTheEarlierValue) {
  // -0.0 and +0.0 compare equal: the value kept shows which one was taken.
  const int ntst = 2, ncol = 2, ndim = 1;
  int_constants ic = constants(ndim, ntst, ncol);
  int rows = ntst + 1;
  int c = 1;
  std::vector<double> u(rows * ncol, 0.0);
  u[0] = -0.0;
  EXPECT_TRUE(std::signbit(bvp_component_max(&ic, &rows, &c, u.data())));
  EXPECT_TRUE(std::signbit(bvp_component_min(&ic, &rows, &c, u.data())));
  u[0] = 0.0;
  u[ntst] = -0.0;  // u(1) ties with the rest
  EXPECT_FALSE(std::signbit(bvp_component_max(&ic, &rows, &c, u.data())));
  EXPECT_FALSE(std::signbit(bvp_component_min(&ic, &rows, &c, u.data())));
}

}  // namespace
