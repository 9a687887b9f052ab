// Tests of mesh adaptation: difference coefficients, the equidistribution function with its
// periodic and extrapolated extensions, new meshes for steep and polynomial solutions, and
// restart data moved onto a finer mesh.
#include "continuation/collocation/mesh_adaptation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "collocation_arrays.h"
#include "continuation/collocation/collocation_data.h"

using collocation_test::constants;
using collocation_test::point;
using collocation_test::random_mesh;
using collocation_test::sample;
using collocation_test::steps_of;
using collocation_test::uniform;

namespace {

TEST(DifferenceCoefficients, SignedBinomialsTimesNToTheN) {
  struct Case {
    int n;
    std::vector<double> expected;
  };
  for (const Case& c : {Case{1, {-1, 1}}, Case{2, {4, -8, 4}}, Case{3, {-27, 81, -81, 27}},
                        Case{4, {256, -1024, 1536, -1024, 256}}}) {
    int n = c.n;
    std::vector<double> out(n + 1);
    EXPECT_EQ(difference_coefficients(&n, out.data()), 0);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(DifferenceCoefficients, GiveTheNthDerivativeOfAnIntervalPolynomial) {
  // t^n on [a, a + h] has n-th derivative n!.
  for (int n = 2; n <= 7; ++n) {
    std::vector<double> c(n + 1);
    difference_coefficients(&n, c.data());
    const double a = 0.3, h = 0.25;
    double sum = 0.0;
    for (int l = 0; l <= n; ++l) sum += c[l] * std::pow(a + l * h / n, n);
    EXPECT_NEAR(sum / std::pow(h, n), std::tgamma(n + 1.0), 1e-9 * std::tgamma(n + 1.0));
  }
}

// Adapts u (and a second array 2u) with the sizes given; returns nothing, changes in place.
struct Adapted {
  std::vector<double> mesh, steps, first, second;
};

Adapted adapt(int ips, int isw, int ndim, std::vector<double> mesh, int ncol_o, int ntst_n,
              int ncol_n, int rows, const std::vector<double>& u) {
  int ntst_o = static_cast<int>(mesh.size()) - 1;
  int_constants ic = constants(ndim, ntst_n, ncol_n);
  ic.IPS = ips;
  ic.ISW = isw;
  real_constants rc{};
  Adapted a;
  a.mesh = mesh;
  a.mesh.resize(std::max(ntst_o, ntst_n) + 1);
  a.steps = steps_of(a.mesh);
  a.steps.resize(a.mesh.size());
  const int columns = ndim * std::max(ncol_o, ncol_n);
  a.first = u;
  a.first.resize(static_cast<size_t>(rows) * columns, 0.0);
  a.second = a.first;
  for (double& v : a.second) v *= 2.0;
  EXPECT_EQ(adapt_mesh(&ic, &rc, &ntst_o, &ncol_o, &ntst_n, &ncol_n, a.mesh.data(), a.steps.data(),
                       &rows, a.first.data(), a.second.data()),
            0);
  return a;
}

// The NCOL-th differences of such a polynomial vanish up to rounding, which the difference
// coefficients (sum of magnitudes (2 NCOL)^NCOL) and the division by h^NCOL amplify: the
// cases keep that below the 1e-7 threshold.
TEST(AdaptMesh, PolynomialBelowNcolKeepsMeshAndArrays) {
  struct Case {
    int ntst, ncol, ips;
  };
  for (const Case& c :
       {Case{1, 2, 4}, Case{5, 3, 4}, Case{8, 4, 2}, Case{2, 5, 4}, Case{1, 7, 4}}) {
    SCOPED_TRACE("NTST " + std::to_string(c.ntst) + " NCOL " + std::to_string(c.ncol));
    const int ndim = 2, rows = c.ntst + 1;
    const std::vector<double> mesh = random_mesh(c.ntst, 100u + c.ntst);
    const int degree = c.ncol - 1;
    const std::vector<double> u = sample(mesh, c.ncol, ndim, rows, [&](double t, int k) {
      return std::pow(t - 0.3, degree) * (k + 1) - k;
    });
    const Adapted a = adapt(c.ips, 1, ndim, mesh, c.ncol, c.ntst, c.ncol, rows, u);
    for (int j = 0; j <= c.ntst; ++j) EXPECT_NEAR(a.mesh[j], mesh[j], 1e-15) << "point " << j;
    for (int j = 0; j < c.ntst; ++j) EXPECT_NEAR(a.steps[j], mesh[j + 1] - mesh[j], 1e-15);
    for (int j = 0; j <= c.ntst; ++j)
      for (int col = 0; col < (j < c.ntst ? ndim * c.ncol : ndim); ++col) {
        EXPECT_NEAR(a.first[j + rows * col], u[j + rows * col], 1e-15);
        EXPECT_NEAR(a.second[j + rows * col], 2.0 * u[j + rows * col], 1e-15);
      }
  }
}

// Largest error of the piecewise interpolant of f stored on mesh with ncol points, checked at
// 10 points per interval.
double interpolation_error(const std::vector<double>& mesh, int ncol, double (*f)(double)) {
  const int ntst = static_cast<int>(mesh.size()) - 1;
  double worst = 0.0;
  for (int j = 0; j < ntst; ++j) {
    std::vector<double> nodes(ncol + 1), w(ncol + 1);
    for (int l = 0; l <= ncol; ++l) nodes[l] = l < ncol ? point(mesh, j, l, ncol) : mesh[j + 1];
    for (int s = 0; s < 10; ++s) {
      double z = mesh[j] + (s + 0.5) / 10.0 * (mesh[j + 1] - mesh[j]);
      int n = ncol + 1;
      interpolation_weights(nullptr, nullptr, &n, &z, nodes.data(), w.data());
      double value = 0.0;
      for (int l = 0; l <= ncol; ++l) value += w[l] * f(nodes[l]);
      worst = std::max(worst, std::fabs(value - f(z)));
    }
  }
  return worst;
}

double steep(double t) {
  return std::tanh((t - 0.5) / 0.02);
}

TEST(AdaptMesh, SteepLayerDrawsThePointsAndCutsTheError) {
  const int ntst = 20, ncol = 4, rows = ntst + 1;
  const std::vector<double> mesh = uniform(ntst);
  const std::vector<double> u = sample(mesh, ncol, 1, rows, [](double t, int) { return steep(t); });
  const Adapted a = adapt(4, 1, 1, mesh, ncol, ntst, ncol, rows, u);
  EXPECT_EQ(a.mesh[0], 0.0);
  EXPECT_EQ(a.mesh[ntst], 1.0);
  for (int j = 0; j < ntst; ++j) EXPECT_GT(a.steps[j], 0.0);
  // The intervals at the middle against those at the ends.
  const auto middle =
      std::upper_bound(a.mesh.begin(), a.mesh.begin() + ntst + 1, 0.5) - 1 - a.mesh.begin();
  EXPECT_LT(a.steps[middle], a.steps[0]);
  EXPECT_LT(a.steps[middle], a.steps[ntst - 1]);
  EXPECT_LT(5.0 * a.steps[middle], std::min(a.steps[0], a.steps[ntst - 1]));
  std::vector<double> adapted(a.mesh.begin(), a.mesh.begin() + ntst + 1);
  const double before = interpolation_error(mesh, ncol, steep);
  const double after = interpolation_error(adapted, ncol, steep);
  EXPECT_LT(5.0 * after, before) << "before " << before << " after " << after;
}

TEST(AdaptMesh, RestartDataOntoAFinerMesh) {
  // Restart data: NTST 10, NCOL 3 on a non-uniform mesh, moved to NTST 20, NCOL 4 in arrays
  // of 21 rows.
  const int ntst_o = 10, ncol_o = 3, ntst_n = 20, ncol_n = 4, ndim = 2, rows = ntst_n + 1;
  auto quadratic = [](double t, int k) { return k == 0 ? 3.0 * t * t - t + 0.5 : -t * t; };
  const std::vector<double> mesh = random_mesh(ntst_o, 9);
  const std::vector<double> u = sample(mesh, ncol_o, ndim, rows, quadratic);
  const Adapted a = adapt(4, 1, ndim, mesh, ncol_o, ntst_n, ncol_n, rows, u);
  EXPECT_EQ(a.mesh[0], 0.0);
  EXPECT_EQ(a.mesh[ntst_n], 1.0);
  for (int j = 0; j < ntst_n; ++j) {
    EXPECT_LT(a.mesh[j], a.mesh[j + 1]);
    EXPECT_NEAR(a.steps[j], a.mesh[j + 1] - a.mesh[j], 1e-16);
  }
  for (int j = 0; j < ntst_n; ++j)
    for (int i = 0; i < ncol_n; ++i)
      for (int k = 0; k < ndim; ++k) {
        const double t = point(a.mesh, j, i, ncol_n);
        EXPECT_NEAR(a.first[j + rows * (i * ndim + k)], quadratic(t, k), 1e-13);
        EXPECT_NEAR(a.second[j + rows * (i * ndim + k)], 2.0 * quadratic(t, k), 1e-13);
      }
  for (int k = 0; k < ndim; ++k) EXPECT_EQ(a.first[ntst_n + rows * k], quadratic(1.0, k));
}

TEST(AdaptMesh, OneIntervalKeepsItsEnds) {
  const int rows = 3;
  const std::vector<double> mesh = {0.0, 1.0};
  const std::vector<double> u = sample(mesh, 2, 1, rows, [](double t, int) { return t * t; });
  // One old interval extends its estimate by itself, so the estimate of the next
  // derivative vanishes: the new mesh follows the index positions.
  for (int ntst_n : {1, 2}) {
    const Adapted a = adapt(4, 1, 1, mesh, 2, ntst_n, 2, rows, u);
    EXPECT_EQ(a.mesh[0], 0.0);
    EXPECT_EQ(a.mesh[ntst_n], 1.0);
    if (ntst_n == 2) {
      EXPECT_EQ(a.mesh[1], 0.5);
    }
    for (int j = 0; j < ntst_n; ++j)
      for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(a.first[j + rows * i], std::pow(point(a.mesh, j, i, 2), 2), 1e-15);
  }
}

// The error measure with the wrap-round and the linear extrapolation: on a mesh of four
// intervals where the NCOL-th derivative D_j of the array is 0, 0, 6, 30, the extension past
// the end is D_0 = 0 (periodic) or 2 * 30 - 6 = 54 (extrapolated).
TEST(EquidistributionFunction, PeriodicWrapAndExtrapolationDiffer) {
  const int ntst = 4, ncol = 2, ndim = 1, rows = ntst + 1;
  const std::vector<double> mesh = uniform(ntst);
  // Piecewise quadratics with second derivatives 0, 0, 6, 30 on the four intervals.
  const double second[4] = {0.0, 0.0, 6.0, 30.0};
  std::vector<double> u(rows * ndim * ncol, 0.0);
  double value = 1.0;
  for (int j = 0; j < ntst; ++j) {
    // Stored points t_j, t_j + h/2 and the next row's first: values 1, 1 - s h^2/8, 1 (a
    // bump of curvature second[j] over a constant, continuous at the mesh points).
    const double h = mesh[j + 1] - mesh[j];
    u[j] = value;
    u[j + rows * 1] = value - second[j] * h * h / 8.0;
  }
  u[ntst] = value;
  for (int periodic : {0, 1}) {
    SCOPED_TRACE("periodic " + std::to_string(periodic));
    std::vector<double> steps = steps_of(mesh);
    steps[ntst] = -1.0;  // written by the extension
    std::vector<double> e(ntst + 1, -1.0);
    int_constants ic = constants(ndim, ntst, ncol);
    real_constants rc{};
    int n = ntst, nd = ndim, nc = ncol, r = rows, p = periodic;
    EXPECT_EQ(
        equidistribution_function(&ic, &rc, &n, &nd, &nc, steps.data(), &r, u.data(), e.data(), &p),
        0);
    EXPECT_EQ(steps[ntst], 0.25);
    // Third-derivative estimates (D_{j+1} - D_j) / h and E_{j+1} - E_j = h |.|^(1/3).
    const double d_next = periodic ? 0.0 : 54.0;
    double expected = 0.0;
    EXPECT_EQ(e[0], 0.0);
    for (int j = 0; j < ntst; ++j) {
      const double estimate = (j + 1 < ntst ? second[j + 1] : d_next) - second[j];
      expected += 0.25 * std::cbrt(std::fabs(estimate / 0.25));
      EXPECT_NEAR(e[j + 1], expected, 1e-12) << "point " << j + 1;
    }
  }
}

TEST(EquidistributionFunction, SmallDerivativesGiveTheIndexPositions) {
  const int ntst = 3, ncol = 3, ndim = 1, rows = ntst + 1;
  const std::vector<double> mesh = random_mesh(ntst, 1);
  std::vector<double> u =
      sample(mesh, ncol, ndim, rows, [](double t, int) { return 1.0 + t + 1e-9 * t * t * t; });
  std::vector<double> steps = steps_of(mesh);
  std::vector<double> e(ntst + 1, -1.0);
  int_constants ic = constants(ndim, ntst, ncol);
  real_constants rc{};
  int n = ntst, nd = ndim, nc = ncol, r = rows, p = 0;
  equidistribution_function(&ic, &rc, &n, &nd, &nc, steps.data(), &r, u.data(), e.data(), &p);
  EXPECT_EQ(e, (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
}

TEST(NewMesh, PeriodicFlagFollowsTheProblemType) {
  // The same array adapted as a periodic orbit (IPS 2), as a continued special point of one
  // (IPS 2, ISW 2) and as a boundary-value problem (IPS 4): only the first wraps round.
  const int ntst = 4, ncol = 2, ndim = 1, rows = ntst + 1;
  const std::vector<double> mesh = uniform(ntst);
  const double second[4] = {0.0, 0.0, 6.0, 30.0};
  std::vector<double> u(rows * ndim * ncol, 0.0);
  for (int j = 0; j < ntst; ++j) {
    u[j] = 1.0;
    u[j + rows] = 1.0 - second[j] / 128.0;
  }
  u[ntst] = 1.0;
  const Adapted periodic = adapt(2, 1, ndim, mesh, ncol, ntst, ncol, rows, u);
  const Adapted special = adapt(2, -2, ndim, mesh, ncol, ntst, ncol, rows, u);
  const Adapted general = adapt(4, 1, ndim, mesh, ncol, ntst, ncol, rows, u);
  EXPECT_EQ(special.mesh, general.mesh);
  EXPECT_NE(periodic.mesh, general.mesh);
}

TEST(NewMesh, FlatMeasureKeepsDistinctPoints) {
  // Second derivative exactly 2 everywhere (t^2 with NCOL 2 at binary fractions): the
  // estimates of the third derivative are all zero, so the measure vanishes everywhere; the
  // new mesh then follows the index positions instead of collapsing onto one point.
  const int ntst = 4, ncol = 2, ndim = 1, rows = ntst + 1;
  const std::vector<double> mesh = uniform(ntst);
  const std::vector<double> u = sample(mesh, ncol, ndim, rows, [](double t, int) { return t * t; });
  const Adapted a = adapt(4, 1, ndim, mesh, ncol, ntst, ncol, rows, u);
  for (int j = 0; j <= ntst; ++j) EXPECT_EQ(a.mesh[j], mesh[j]);
}

}  // namespace
