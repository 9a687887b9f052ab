// Tests of the scalar helpers of the eigenvalue kernels: machine epsilon, complex division and
// the sign transfer.
#include "continuation/kernels/scalar_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>

namespace {

// A modulus of 4 scales the result by four, so -4.0 must give 4 × 2.220446049250313e-16 =
// 8.881784197001252e-16, and zero gives exactly zero.
TEST(EpsilonOf, IsTheMachineEpsilonTimesTheModulus) {
  EXPECT_EQ(epsilon_of(1.0), 2.220446049250313e-16);
  EXPECT_EQ(epsilon_of(-4.0), 8.881784197001252e-16);
  EXPECT_EQ(epsilon_of(0.0), 0.0);
  EXPECT_EQ(epsilon_of(1.0), std::numeric_limits<double>::epsilon());
  // The published run-time estimate gives the same value in double precision.
  volatile double a = 4.0 / 3.0;
  // The volatile stores keep each step rounded to double. 4/3 is not exact in binary, so b misses
  // 1/3 by a rounding error and c = 3b misses 1 by the machine epsilon.
  volatile double b = a - 1.0;
  volatile double c = b + b + b;
  EXPECT_EQ(epsilon_of(1.0), std::fabs(c - 1.0));
}

TEST(ComplexDivide, PublishedExample) {
  const double ar = 1.0, ai = 0.0, br = 0.0, bi = 1.0;
  double cr = 7.0, ci = 7.0;
  // The expected quotient is (1 + 0i) / (0 + 1i) = -i. Both outputs start at 7 so that stale
  // values would show.
  complex_divide(&ar, &ai, &br, &bi, &cr, &ci);
  EXPECT_EQ(cr, 0.0);
  EXPECT_EQ(ci, -1.0);
}

TEST(ComplexDivide, QuotientTimesDivisorGivesTheDividend) {
  std::mt19937 gen(42);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-300, 300);
  for (int trial = 0; trial < 2000; ++trial) {
    // Halving the exponent keeps each scale within 2^±150, so the quotients stay in range.
    const double scale_a = std::ldexp(1.0, exponent(gen) / 2);
    const double scale_b = std::ldexp(1.0, exponent(gen) / 2);
    const double ar = mantissa(gen) * scale_a, ai = mantissa(gen) * scale_a;
    const double br = mantissa(gen) * scale_b, bi = mantissa(gen) * scale_b;
    double cr = 0.0, ci = 0.0;
    complex_divide(&ar, &ai, &br, &bi, &cr, &ci);
    const std::complex<double> back = std::complex<double>(cr, ci) * std::complex<double>(br, bi);
    EXPECT_LT(std::abs(back - std::complex<double>(ar, ai)),
              8 * std::numeric_limits<double>::epsilon() * std::abs(std::complex<double>(ar, ai)))
        << trial;
  }
  // No overflow or underflow for operands near the ends of the range.
  const double big = 1e300, tiny = 1e-300;
  double cr = 0.0, ci = 0.0;
  // Equal operands must give exactly 1 + 0i, even though |b|² = 2e600 would overflow.
  complex_divide(&big, &big, &big, &big, &cr, &ci);
  EXPECT_EQ(cr, 1.0);
  EXPECT_EQ(ci, 0.0);
  // The quotient (tiny + big i) / (big + tiny i) is about i, with a real part near 2e-600 that may
  // underflow to zero.
  complex_divide(&tiny, &big, &big, &tiny, &cr, &ci);
  EXPECT_TRUE(std::isfinite(cr) && std::isfinite(ci));
  EXPECT_NEAR(ci, 1.0, 1e-15);
}

TEST(ComplexDivide, OutputsMayAliasInputs) {
  double ar = 3.0, ai = 4.0;
  const double br = 1.0, bi = 2.0;
  // The outputs alias ar and ai: (3 + 4i)(1 - 2i) / 5 = (11 - 2i) / 5, so ai must be read before
  // ar is overwritten.
  complex_divide(&ar, &ai, &br, &bi, &ar, &ai);  // (3 + 4i) / (1 + 2i) = 2.2 - 0.4i
  EXPECT_NEAR(ar, 2.2, 1e-15);
  EXPECT_NEAR(ai, -0.4, 1e-15);
}

TEST(TransferSign, TreatsBothZerosAsPositive) {
  EXPECT_EQ(transfer_sign(-3.0, 0.0), 3.0);
  // Unlike std::copysign, a negative zero here still counts as positive.
  EXPECT_EQ(transfer_sign(-3.0, -0.0), 3.0);
  EXPECT_EQ(transfer_sign(3.0, -1e-300), -3.0);
  EXPECT_EQ(transfer_sign(-3.0, 2.0), 3.0);
}

}  // namespace
