// Tests of plane_rotation and svd_2x2: exact cases, the defining identities on random input,
// and the singular values against LAPACK's dlasv2.
#include "continuation/kernels/svd_2x2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

extern "C" void dlasv2_(const double* f, const double* g, const double* h, double* ssmin,
                        double* ssmax, double* snr, double* csr, double* snl, double* csl);

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

struct RotationCase {
  double a, b, c, s;
};

TEST(PlaneRotation, ExactCases) {
  const RotationCase cases[] = {
      {0.0, 0.0, 1.0, 0.0},  {0.0, -2.0, 0.0, -1.0}, {3.0, 4.0, 0.6, 0.8},
      {-3.0, 4.0, -0.6, 0.8}, {5.0, 0.0, 1.0, 0.0},  {-5.0, 0.0, -1.0, 0.0},
      {0.0, 7.0, 0.0, 1.0},  {-0.0, -0.0, 1.0, 0.0},
  };
  for (const RotationCase& k : cases) {
    double c = -9.0, s = -9.0;
    plane_rotation(&k.a, &k.b, &c, &s);
    EXPECT_NEAR(c, k.c, 2 * kEps) << k.a << ' ' << k.b;
    EXPECT_NEAR(s, k.s, 2 * kEps) << k.a << ' ' << k.b;
  }
}

// c a + s b = r >= 0, -s a + c b = 0, c^2 + s^2 = 1, signs of c and s those of a and b.
TEST(PlaneRotation, DefiningIdentitiesOnRandomInput) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-300, 300);
  for (int trial = 0; trial < 20000; ++trial) {
    double a = std::ldexp(mant(gen), expo(gen) / (trial % 3 == 0 ? 1 : 30));
    double b = std::ldexp(mant(gen), expo(gen) / (trial % 3 == 0 ? 1 : 30));
    if (trial % 11 == 0) b = 0.0;
    if (trial % 13 == 0) a = 0.0;
    double c, s;
    plane_rotation(&a, &b, &c, &s);
    ASSERT_TRUE(std::isfinite(c) && std::isfinite(s));
    EXPECT_NEAR(c * c + s * s, 1.0, 4 * kEps);
    const double r = std::hypot(a, b);
    if (r == 0.0) continue;
    EXPECT_NEAR((c * a + s * b) / r, 1.0, 4 * kEps);
    EXPECT_LE(std::fabs(-s * a + c * b) / r, 4 * kEps);
    if (a != 0.0) {
      EXPECT_EQ(std::signbit(c), std::signbit(a));
    }
    if (b != 0.0) {
      EXPECT_EQ(std::signbit(s), std::signbit(b));
    }
  }
}

struct Svd2Result {
  double ssmin, ssmax, snr, csr, snl, csl;
};

Svd2Result run(double f, double g, double h) {
  Svd2Result r{};
  svd_2x2(&f, &g, &h, &r.ssmin, &r.ssmax, &r.snr, &r.csr, &r.snl, &r.csl);
  return r;
}

// Largest deviation of [csl snl; -snl csl] [f g; 0 h] [csr -snr; snr csr] from
// diag(ssmax, ssmin), relative to the largest input modulus.
double identity_error(double f, double g, double h, const Svd2Result& r) {
  const double t11 = r.csl * f, t12 = r.csl * g + r.snl * h;
  const double t21 = -r.snl * f, t22 = -r.snl * g + r.csl * h;
  const double m11 = t11 * r.csr + t12 * r.snr, m12 = -t11 * r.snr + t12 * r.csr;
  const double m21 = t21 * r.csr + t22 * r.snr, m22 = -t21 * r.snr + t22 * r.csr;
  const double scale = std::max({std::fabs(f), std::fabs(g), std::fabs(h)});
  const double err = std::max({std::fabs(m11 - r.ssmax), std::fabs(m12), std::fabs(m21),
                               std::fabs(m22 - r.ssmin)});
  return scale == 0.0 ? err : err / scale;
}

struct Svd2Case {
  double f, g, h, ssmin, ssmax;
  bool identity_rotations;
};

// Values of [1 1; 0 0.5]: sqrt((9/4 +- sqrt(65/16)) / 2), the smaller as det / larger.
TEST(Svd2x2, ExactCases) {
  const Svd2Case cases[] = {
      {1.0, 0.0, 1.0, 1.0, 1.0, true},
      {3.0, 0.0, 1.0, 1.0, 3.0, true},
      {0.0, 0.0, 0.0, 0.0, 0.0, true},
      {1.0, 1.0, 0.5, 0.34237082449104994, 1.4604048132409446, false},
  };
  for (const Svd2Case& k : cases) {
    const Svd2Result r = run(k.f, k.g, k.h);
    EXPECT_NEAR(r.ssmin, k.ssmin, 1e-15) << k.f << ' ' << k.g << ' ' << k.h;
    EXPECT_NEAR(r.ssmax, k.ssmax, 1e-15) << k.f << ' ' << k.g << ' ' << k.h;
    if (k.identity_rotations) {
      EXPECT_EQ(r.csr, 1.0);
      EXPECT_EQ(r.snr, 0.0);
      EXPECT_EQ(r.csl, 1.0);
      EXPECT_EQ(r.snl, 0.0);
    }
    EXPECT_LE(identity_error(k.f, k.g, k.h, r), 4 * kEps);
  }
}

// Random triples that visit every branch: zeros, equal moduli of f and h, |g| equal to the
// larger diagonal modulus, all sign patterns and widely different magnitudes.
TEST(Svd2x2, IdentityAndLapackOnRandomInput) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-60, 60);
  std::uniform_int_distribution<int> pick(0, 9);
  for (int trial = 0; trial < 50000; ++trial) {
    double v[3];
    for (double& x : v) x = std::ldexp(mant(gen), trial % 2 ? expo(gen) : expo(gen) / 20);
    double& f = v[0];
    double& g = v[1];
    double& h = v[2];
    switch (pick(gen)) {
      case 0: f = 0.0; break;
      case 1: h = 0.0; break;
      case 2: g = 0.0; break;
      case 3: h = (trial % 4 < 2 ? 1 : -1) * std::fabs(f); break;
      case 4: g = (trial % 4 < 2 ? 1 : -1) * std::max(std::fabs(f), std::fabs(h)); break;
      case 5: f = h = 0.0; break;
      case 6: h = -f; g = f; break;
      default: break;
    }
    const Svd2Result r = run(f, g, h);
    ASSERT_LE(identity_error(f, g, h, r), 8 * kEps) << f << ' ' << g << ' ' << h;
    EXPECT_GE(std::fabs(r.ssmax), std::fabs(r.ssmin));
    EXPECT_NEAR(r.csr * r.csr + r.snr * r.snr, 1.0, 4 * kEps);
    EXPECT_NEAR(r.csl * r.csl + r.snl * r.snl, 1.0, 4 * kEps);
    Svd2Result o{};
    dlasv2_(&f, &g, &h, &o.ssmin, &o.ssmax, &o.snr, &o.csr, &o.snl, &o.csl);
    const double scale = std::max({std::fabs(f), std::fabs(g), std::fabs(h)});
    EXPECT_NEAR(std::fabs(r.ssmax), std::fabs(o.ssmax), 8 * kEps * scale);
    // The smaller value to high relative accuracy, as LAPACK computes it.
    EXPECT_NEAR(std::fabs(r.ssmin), std::fabs(o.ssmin), 16 * kEps * std::fabs(o.ssmin));
  }
}

}  // namespace
