// Dense LU factorisation and solve against LAPACK's dgesv.
#include "solver/lu_factor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

// LAPACK's Fortran solver takes every argument by pointer, the matrix column-major, and returns
// ipiv as 1-based row numbers.
extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
                       const int* ldb, int* info);

namespace {

// Largest magnitude among count values starting at index from; 0.0 when count is 0.
double maxAbs(const std::vector<double>& v, std::size_t from, std::size_t count) {
  double m = 0.0;
  for (std::size_t i = from; i < from + count; ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

TEST(LuFactor, AgreesWithDgesvOnRandomMatrices) {
  // A fixed seed gives the same matrices on every run; entries lie between 0.5 and 1.5 in
  // magnitude with a random sign.
  std::mt19937 gen(20261214u);
  std::uniform_real_distribution<double> magnitude(0.5, 1.5);
  std::bernoulli_distribution negative(0.5);
  const int nrhs = 3;
  for (int n = 1; n <= 50; ++n) {
    SCOPED_TRACE(n);
    const std::size_t N = static_cast<std::size_t>(n);
    std::vector<double> a(N * N), b(N * nrhs);
    for (double& v : a) v = negative(gen) ? -magnitude(gen) : magnitude(gen);
    for (double& v : b) v = negative(gen) ? -magnitude(gen) : magnitude(gen);

    // LAPACK works on columns: hand it the transpose of the row-major array.
    std::vector<double> colMajor(N * N);
    for (std::size_t i = 0; i < N; ++i)
      for (std::size_t j = 0; j < N; ++j) colMajor[j * N + i] = a[i * N + j];
    // dgesv overwrites this copy of b with the solution, each right-hand side a block of n values,
    // the same layout luSolve uses for x.
    std::vector<double> expected = b;
    std::vector<int> ipiv(N);
    int info = -1;
    dgesv_(&n, &nrhs, colMajor.data(), &n, ipiv.data(), expected.data(), &n, &info);
    ASSERT_EQ(info, 0);

    // -7 exposes any pivot luFactor leaves unwritten.
    std::vector<int> pivots(N, -7);
    std::vector<double> lu = a;
    ASSERT_EQ(KUTA::luFactor(n, pivots.data(), lu.data()), 0);
    EXPECT_EQ(pivots[N - 1], n - 1);
    // luFactor's pivots are 0-based, so each LAPACK ipiv entry is one more.
    for (int k = 0; k < n - 1; ++k) EXPECT_EQ(pivots[k], ipiv[k] - 1) << "k = " << k;

    std::vector<double> x = b;
    KUTA::luSolve(n, nrhs, pivots.data(), lu.data(), x.data());
    for (int r = 0; r < nrhs; ++r) {
      const std::size_t from = static_cast<std::size_t>(r) * N;
      const double scale = maxAbs(expected, from, N);
      for (std::size_t i = 0; i < N; ++i) {
        // The tolerance scales with the largest value of that solution.
        EXPECT_LE(std::fabs(x[from + i] - expected[from + i]), 1e-12 * scale) << "rhs " << r << " i " << i;
      }
    }
  }
}

struct FactorCase {
  const char* name;
  int n;
  std::vector<double> a;
  // The expected luFactor return: 0 without a zero pivot, otherwise the 1-based step of the first
  // one, e.g. {1, 2, 2, 4} picks row 1 and leaves 2 - 0.5 * 4 = 0 at step 2.
  int result;
};

TEST(LuFactor, ZeroPivotsAndTies) {
  const FactorCase cases[] = {
      {"regular", 2, {1, 2, 3, 4}, 0},
      {"last diagonal becomes zero", 2, {1, 2, 2, 4}, 2},
      {"zero first column", 3, {0, 1, 2, 0, 3, 4, 0, 5, 7}, 1},
      {"zero second column after elimination", 3, {1, 2, 3, 2, 4, 5, 3, 6, 1}, 2},
      {"single zero", 1, {0}, 1},
      {"single value", 1, {5}, 0},
  };
  for (const FactorCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> a = c.a;
    std::vector<int> pivots(static_cast<std::size_t>(c.n), 0);
    EXPECT_EQ(KUTA::luFactor(c.n, pivots.data(), a.data()), c.result);
  }

  // A tie in column 0 keeps the diagonal row; a strictly larger later row wins.
  std::vector<double> tie = {-2, 1, 2, 3};
  std::vector<int> pivots(2, -1);
  ASSERT_EQ(KUTA::luFactor(2, pivots.data(), tie.data()), 0);
  EXPECT_EQ(pivots[0], 0);
  std::vector<double> larger = {-2, 1, 2.5, 3};
  // 2.5 beats |-2| strictly, so pivots[0] is overwritten with 1.
  ASSERT_EQ(KUTA::luFactor(2, pivots.data(), larger.data()), 0);
  EXPECT_EQ(pivots[0], 1);
  // The stored multiplier is the negated ratio, and U keeps the pivot row.
  EXPECT_DOUBLE_EQ(larger[0], 2.5);
  EXPECT_DOUBLE_EQ(larger[1], 3.0);
  // The swapped row -2, 1 has ratio -2 / 2.5 = -0.8, stored as 0.8, and its last entry becomes 1 -
  // (-0.8) * 3 = 3.4.
  EXPECT_DOUBLE_EQ(larger[2], 2.0 / 2.5);
  EXPECT_DOUBLE_EQ(larger[3], 1.0 + 3.0 * 0.8);
}

}  // namespace
