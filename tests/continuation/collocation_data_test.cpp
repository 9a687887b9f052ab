// Tests of the fixed collocation data: uniform mesh, Gauss points, collocation, Newton-Cotes
// and interpolation weights, the interval search and pi_times.
#include "continuation/collocation/collocation_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "collocation_arrays.h"

namespace {

// The mesh is filled with -1 first, so any entry that uniform_mesh leaves unwritten fails. The
// ends must match exactly, while interior points are allowed 2e-16 for the rounding of i / ntst.
TEST(UniformMesh, EqualStepsFromZeroToOne) {
  for (int ntst : {1, 3, 10}) {
    int_constants ic = collocation_test::constants(1, ntst, 3);
    real_constants rc{};
    std::vector<double> mesh(ntst + 1, -1.0);
    EXPECT_EQ(uniform_mesh(&ic, &rc, mesh.data()), 0);
    EXPECT_EQ(mesh[0], 0.0);
    EXPECT_EQ(mesh[ntst], 1.0);
    for (int i = 1; i < ntst; ++i) EXPECT_NEAR(mesh[i], static_cast<double>(i) / ntst, 2e-16);
  }
}

TEST(GaussPoints, KnownPointsForTwoAndThree) {
  double z[7];
  gauss_points(2, z);
  // The Gauss points on [0, 1] are the Legendre roots mapped by z = (x + 1) / 2. With two points
  // the roots are ±1/sqrt(3), giving 1/2 ± sqrt(3)/6. With three points they are 0 and ±sqrt(3/5),
  // giving 1/2 ± sqrt(15)/10 and an exact middle 0.5, which is why z[1] is compared with
  // EXPECT_EQ.
  EXPECT_NEAR(z[0], 0.5 - std::sqrt(3.0) / 6.0, 1e-16);
  EXPECT_NEAR(z[1], 0.5 + std::sqrt(3.0) / 6.0, 1e-16);
  gauss_points(3, z);
  EXPECT_NEAR(z[0], 0.5 - std::sqrt(15.0) / 10.0, 1e-16);
  EXPECT_EQ(z[1], 0.5);
  EXPECT_NEAR(z[2], 0.5 + std::sqrt(15.0) / 10.0, 1e-16);
}

// Legendre polynomial P_n and its derivative at x by the three-term recurrence.
void legendre(int n, double x, double* p, double* dp) {
  // The recurrence is k P_k = (2k - 1) x P_{k-1} - (k - 1) P_{k-2}, so after the loop p1 = P_n and
  // p0 = P_{n-1}. The derivative then comes from (x^2 - 1) P_n' = n (x P_n - P_{n-1}). For n = 1
  // the loop is skipped and dp = (x^2 - 1) / (x^2 - 1) = 1.
  double p0 = 1.0, p1 = x;
  for (int k = 2; k <= n; ++k) {
    const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
    p0 = p1;
    p1 = p2;
  }
  *p = p1;
  *dp = n * (x * p1 - p0) / (x * x - 1.0);
}

TEST(GaussPoints, SymmetricRootsThatIntegrateExactly) {
  for (int ncol = 2; ncol <= 7; ++ncol) {
    SCOPED_TRACE("NCOL " + std::to_string(ncol));
    double z[7];
    gauss_points(ncol, z);
    std::vector<double> w(ncol);
    for (int i = 0; i < ncol; ++i) {
      if (i > 0) {
        EXPECT_LT(z[i - 1], z[i]);
      }
      // Gauss points are symmetric about 1/2, so each point and its mirror must sum to 1.
      EXPECT_NEAR(z[i] + z[ncol - 1 - i], 1.0, 1e-15);
      double p, dp;
      const double x = 2.0 * z[i] - 1.0;
      legendre(ncol, x, &p, &dp);
      EXPECT_NEAR(p, 0.0, 1e-14);
      // The Gauss-Legendre weight on [-1, 1] is 2 / ((1 - x^2) P_n'^2), and it is halved here
      // because dz = dx / 2.
      w[i] = 1.0 / ((1.0 - x * x) * dp * dp);  // Gauss weight on [0, 1]
    }
    // ncol Gauss points integrate every polynomial up to degree 2 ncol - 1 exactly, so each sum
    // must equal the integral of z^k over [0, 1], which is 1/(k + 1).
    for (int k = 0; k <= 2 * ncol - 1; ++k) {
      double sum = 0.0;
      for (int i = 0; i < ncol; ++i) sum += w[i] * std::pow(z[i], k);
      EXPECT_NEAR(sum, 1.0 / (k + 1), 1e-15) << "x^" << k;
    }
  }
}

// Each regex is anchored at both ends, so the whole printed message must match.
// newton_cotes_weights fails already at 2 points, while the next test starts at 3.
TEST(GaussPointsDeathTest, NcolOutsideTwoToSevenEndsTheProcess) {
  double z[16];
  EXPECT_EXIT(gauss_points(8, z), ::testing::ExitedWithCode(1),
              "^Dimension exceeded : NCOL=    8  maximum=7\nPlease reset NCOL to 7 or smaller\n$");
  EXPECT_EXIT(gauss_points(1, z), ::testing::ExitedWithCode(1),
              "^Dimension exceeded : NCOL=    1  minimum=2\nPlease reset NCOL to 2 or larger\n$");
  double v[64], d[64];
  EXPECT_EXIT(collocation_weights(8, 9, v, d), ::testing::ExitedWithCode(1), "maximum=7");
  EXPECT_EXIT(newton_cotes_weights(2, v), ::testing::ExitedWithCode(1), "minimum=2");
}

TEST(NewtonCotesWeights, ExactFractionsAndTheirMirrorImages) {
  struct Case {
    int n;
    std::vector<std::pair<double, double>> half;  // numerator, denominator
  };
  // Each case lists the first half of the closed weights, scaled so they sum to 1. For 3 points
  // these are Simpson's 1/6, 2/3, 1/6.
  const Case cases[] = {
      {3, {{1, 6}, {2, 3}}},
      {4, {{1, 8}, {3, 8}}},
      {5, {{7, 90}, {16, 45}, {2, 15}}},
      {6, {{19, 288}, {25, 96}, {25, 144}}},
      {7, {{41, 840}, {9, 35}, {9, 280}, {34, 105}}},
      {8, {{751, 17280}, {3577, 17280}, {49, 640}, {2989, 17280}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("points " + std::to_string(c.n));
    double w[8];
    EXPECT_EQ(newton_cotes_weights(c.n, w), 0);
    double sum = 0.0;
    for (int i = 0; i < c.n; ++i) {
      // Weights i and n - 1 - i are the same; for example, n = 5 and i = 3 reads half[1] = 16/45.
      const auto& f = c.half[i < c.n - 1 - i ? i : c.n - 1 - i];
      const double exact = f.first / f.second;
      // Each weight may differ from the exact fraction by at most one step to the next double.
      EXPECT_LE(std::fabs(w[i] - exact), std::nextafter(exact, 1.0) - exact) << "weight " << i;
      sum += w[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-15);
  }
}

TEST(CollocationWeights, ReproduceMonomialsAndTheirDerivatives) {
  for (int ncol = 2; ncol <= 7; ++ncol)
    for (int extra : {1, 4}) {
      SCOPED_TRACE("NCOL " + std::to_string(ncol) + " leading dimension NCOL+" +
                   std::to_string(extra));
      const int ld = ncol + extra;
      std::vector<double> values(ld * ncol, 99.0), derivatives(ld * ncol, 99.0);
      // values[l + ld k] weighs the stored point l / ncol (for l = 0..ncol) to give the value at
      // Gauss point z_k, and derivatives gives the slope there. Interpolation of degree ncol
      // reproduces every monomial up to degree ncol, which the loops below check.
      EXPECT_EQ(collocation_weights(ncol, ld, values.data(), derivatives.data()), 0);
      double z[7];
      gauss_points(ncol, z);
      for (int k = 0; k < ncol; ++k)
        for (int p = 0; p <= ncol; ++p) {
          double v = 0.0, d = 0.0;
          for (int l = 0; l <= ncol; ++l) {
            const double xp = std::pow(static_cast<double>(l) / ncol, p);
            v += values[l + ld * k] * xp;
            d += derivatives[l + ld * k] * xp;
          }
          EXPECT_NEAR(v, std::pow(z[k], p), 1e-13) << "k " << k << " p " << p;
          EXPECT_NEAR(d, p == 0 ? 0.0 : p * std::pow(z[k], p - 1), 1e-13)
              << "k " << k << " p " << p;
        }
      for (int k = 0; k < ncol; ++k)  // the rows past NCOL are not written
        for (int l = ncol + 1; l < ld; ++l) EXPECT_EQ(values[l + ld * k], 99.0);
    }
}

TEST(InterpolationWeights, ReproducePolynomialsOnRandomNodes) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> dist(0.0, 1.0);
  for (int n = 2; n <= 8; ++n) {
    std::vector<double> nodes(n), w(n);
    // Node i lies in [i/n, (i + 0.3)/n), so the nodes are distinct and increasing. Weights on n
    // nodes must reproduce each polynomial below degree n.
    for (int i = 0; i < n; ++i) nodes[i] = (i + 0.3 * dist(gen)) / n;
    double z = dist(gen);
    EXPECT_EQ(interpolation_weights(nullptr, nullptr, &n, &z, nodes.data(), w.data()), 0);
    for (int p = 0; p < n; ++p) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) sum += w[i] * std::pow(nodes[i], p);
      EXPECT_NEAR(sum, std::pow(z, p), 1e-11) << "n " << n << " p " << p;
    }
    z = nodes[n - 1];  // at a node: that node's weight is 1, the others 0
    interpolation_weights(nullptr, nullptr, &n, &z, nodes.data(), w.data());
    for (int i = 0; i < n; ++i) EXPECT_EQ(w[i], i == n - 1 ? 1.0 : 0.0);
  }
}

TEST(LocateInMesh, IntervalNumbersFromOne) {
  struct Case {
    const char* name;
    std::vector<double> mesh, points;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"interior and end points",
       {0.0, 0.25, 0.5, 1.0},
       {0.0, 0.1, 0.25, 0.49, 0.5, 0.75, 1.0},
       {1, 1, 2, 2, 3, 3, 3}},
      {"beyond both ends", {0.0, 0.5, 1.0}, {-1.0, 0.2, 2.0}, {1, 1, 2}},
      {"one interval", {0.0, 1.0}, {0.0, 0.5, 1.0}, {1, 1, 1}},
      {"single mesh point", {0.0}, {0.0, 0.5}, {-1, -1}},
      {"no mesh point", {}, {0.3}, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int m = static_cast<int>(c.mesh.size());
    int k = static_cast<int>(c.points.size());
    std::vector<double> mesh = c.mesh, points = c.points;
    std::vector<int> found(k, 0);
    // Intervals are numbered from 1. A point on an interior mesh point goes to the interval on its
    // right (0.25 gives 2), but the right end goes to the last interval. Points outside the mesh
    // go to the nearest end interval, and fewer than two mesh points give -1.
    EXPECT_EQ(locate_in_mesh(nullptr, nullptr, &m, mesh.data(), &k, points.data(), found.data()),
              0);
    EXPECT_EQ(found, c.expected);
  }
}

TEST(PiTimes, QuarterPiScaled) {
  // The test expects pi_times(1) to equal M_PI bit for bit; the negative case is only checked
  // within 1e-15.
  EXPECT_EQ(pi_times(1.0), M_PI);
  EXPECT_EQ(pi_times(0.0), 0.0);
  EXPECT_NEAR(pi_times(-2.5), -2.5 * M_PI, 1e-15);
}

}  // namespace
