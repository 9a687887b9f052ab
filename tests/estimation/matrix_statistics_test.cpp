// Matrix statistics: edge values, LU factors checked by reconstruction, pseudo-inverses.
#include "estimation/matrix_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

namespace {

using NEWMAT::ColumnVector;
using NEWMAT::Matrix;
using NEWMAT::RowVector;

// Reads values row by row into NEWMAT's 1-based indices, so values must hold at least m*n numbers.
Matrix fromRows(int m, int n, std::initializer_list<double> values) {
  Matrix A(m, n);
  auto it = values.begin();
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= n; ++j) A(i, j) = *it++;
  }
  return A;
}

ColumnVector column(std::initializer_list<double> values) {
  ColumnVector v(static_cast<int>(values.size()));
  int i = 0;
  for (double x : values) v(++i) = x;
  return v;
}

// Runs f and returns newmat's exception text, or "" when nothing is thrown.
std::string newmatMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (NEWMAT::BaseException&) {
    // what() is called on the class, not on the caught object, so the text is read from static
    // storage in newmat.
    return NEWMAT::BaseException::what();
  }
  return "";
}

TEST(MatrixStatistics, EdgeValues) {
  struct Case {
    const char* name;
    double got;
    double want;
  };
  const Matrix c3 = column({3, 1, 2});
  const Matrix c4 = column({4, 1, 3, 2});
  const Matrix v4 = column({1, 2, 3, 4});
  // The second row is twice the first, so the wide matrix has rank 1.
  const Matrix rank1 = fromRows(2, 3, {1, 2, 3, 2, 4, 6});
  const ColumnVector x = column({0.5, 1.5, -2, 7, 3});
  // y1 is an exact increasing linear function of x and y2 an exact decreasing one, so their
  // correlations are 1 and -1.
  const ColumnVector y1 = 2.0 * x + 1.0;
  const ColumnVector y2 = -x;
  // The singular values are 1 and 1e-10. The default tolerance leaves out 1e-10, and an explicit
  // tolerance of 0.99e-10 counts it, giving rank 2.
  const Matrix singular = fromRows(2, 2, {1e-10, 0, 0, 1});
  // Median of {4,1,3,2}: sorted 1,2,3,4, it is (2+3)/2 = 2.5. Variance of 1..4: squared deviations
  // from 2.5 sum to 5, so 5/3 with the default n-1 divisor and 1.25 with divisor 4.
  const Case cases[] = {
      {"zeros(3) rows", double(KUTA::zeros(3).Nrows()), 3},
      {"zeros(3) cols", double(KUTA::zeros(3).Ncols()), 3},
      {"ones(3) cols", double(KUTA::ones(3).Ncols()), 3},
      {"ones(3) sum", KUTA::ones(3).Sum(), 9},
      {"zeros(2,0) rows", double(KUTA::zeros(2, 0).Nrows()), 2},
      {"zeros(2,0) cols", double(KUTA::zeros(2, 0).Ncols()), 0},
      {"median odd", KUTA::median(c3)(1, 1), 2},
      {"median even", KUTA::median(c4)(1, 1), 2.5},
      {"variance default", KUTA::variance(v4)(1), 5.0 / 3.0},
      {"variance divisor 4", KUTA::variance(v4, 4)(1), 1.25},
      {"std default", KUTA::stdDeviation(v4)(1), std::sqrt(5.0 / 3.0)},
      {"std divisor 4", KUTA::stdDeviation(v4, 4)(1), std::sqrt(1.25)},
      {"rank of wide rank-1", double(KUTA::matrixRank(rank1)), 1},
      {"singular value 1e-10 not counted", double(KUTA::matrixRank(singular)), 1},
      {"singular value above tol counted", double(KUTA::matrixRank(singular, 0.99e-10)), 2},
      {"correlation 2x+1", KUTA::correlation(x, y1), 1},
      {"correlation -x", KUTA::correlation(x, y2), -1},
      {"mean", KUTA::mean(v4)(1, 1), 2.5},
  };
  // The tolerance is relative to want, so a case that wants 0, such as the zero column count, must
  // match exactly.
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 1e-14 * std::fabs(c.want)) << c.name;

  RowVector columns, rows;
  Matrix sums = fromRows(1, 4, {0, 5e-11, 2e-11, 1e-11});
  // Both scans are strict: 1e-11 equals the threshold and is neither above nor below it. Only
  // 5e-11 and 2e-11 (columns 2 and 3) are above, and only 0 (column 1) is below.
  KUTA::findAbove(sums, 1e-11, columns, rows);
  ASSERT_EQ(columns.Ncols(), 2);
  EXPECT_EQ(columns(1), 2);
  EXPECT_EQ(columns(2), 3);
  ASSERT_EQ(rows.Ncols(), 2);
  EXPECT_EQ(rows(1), 1);
  EXPECT_EQ(rows(2), 1);
  KUTA::findBelow(sums, 1e-11, columns, rows);
  ASSERT_EQ(columns.Ncols(), 1);
  EXPECT_EQ(columns(1), 1);
}

TEST(MatrixStatistics, ScanOrderAndShapes) {
  const Matrix A = fromRows(2, 3, {5, 0, 7, 9, 1, 8});
  RowVector columns, rows;
  KUTA::findAbove(A, 4.5, columns, rows);  // row by row: (1,1) (1,3) (2,1) (2,3)
  ASSERT_EQ(columns.Ncols(), 4);
  const double wantColumns[] = {1, 3, 1, 3}, wantRows[] = {1, 1, 2, 2};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(columns(k + 1), wantColumns[k]);
    EXPECT_EQ(rows(k + 1), wantRows[k]);
  }
  const ColumnVector v = KUTA::vectorize(A);  // column by column
  const double wantV[] = {5, 9, 0, 1, 7, 8};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(v(k + 1), wantV[k]);
  // Columns are centred on their own means. Column 1 has mean 7, so 5 becomes -2; column 3 has
  // mean 7.5, so 8 becomes 0.5.
  const Matrix centred = KUTA::center(A);
  EXPECT_DOUBLE_EQ(centred(1, 1), -2);
  EXPECT_DOUBLE_EQ(centred(2, 3), 0.5);
  // {1,2,3} has mean 2 and an n-1 standard deviation of 1, giving -1, 0 and 1.
  const Matrix z = KUTA::standardize(fromRows(3, 1, {1, 2, 3}));
  EXPECT_DOUBLE_EQ(z(1, 1), -1);
  EXPECT_DOUBLE_EQ(z(3, 1), 1);
  const Matrix d = KUTA::diagMatrix(column({1, 2}));
  EXPECT_EQ(d(1, 2), 0);
  EXPECT_EQ(d(2, 2), 2);
  EXPECT_EQ(KUTA::diagVector(A)(2), 1);
  EXPECT_EQ(KUTA::identity(3).Trace(), 3);
  // The right-hand side comes first and the matrix second. [2]x = {2,4} gives x = {1,2}, and
  // [[2,1],[1,1]]x = {3,2} gives x = {1,1}.
  EXPECT_DOUBLE_EQ(KUTA::leftDivide(column({2, 4}), fromRows(1, 1, {2}))(2, 1), 2);
  EXPECT_DOUBLE_EQ(KUTA::leftDivide(column({3, 2}), fromRows(2, 2, {2, 1, 1, 1}))(2, 1), 1);
  // Element-wise operations follow IEEE results instead of throwing: the square root of -2 is NaN
  // and 1/0 is infinite.
  EXPECT_TRUE(std::isnan(KUTA::elementPower(fromRows(1, 1, {-2}), 0.5)(1, 1)));
  EXPECT_TRUE(std::isinf(KUTA::elementDivide(fromRows(1, 1, {1}), fromRows(1, 1, {0}))(1, 1)));
  EXPECT_NE(newmatMessage([] { KUTA::median(Matrix(0, 1)); }), "");
}

// The infinity norm, the largest row sum of absolute values.
double infNorm(const Matrix& A) {
  double worst = 0.0;
  for (int i = 1; i <= A.Nrows(); ++i) {
    double row = 0.0;
    for (int j = 1; j <= A.Ncols(); ++j) row += std::fabs(A(i, j));
    worst = std::max(worst, row);
  }
  return worst;
}

// Every entry must be exactly 0 or 1, and every row and every column must sum to 1.
void expectPermutation(const Matrix& P) {
  ASSERT_EQ(P.Nrows(), P.Ncols());
  for (int i = 1; i <= P.Nrows(); ++i) {
    double rowSum = 0.0, columnSum = 0.0;
    for (int j = 1; j <= P.Ncols(); ++j) {
      EXPECT_TRUE(P(i, j) == 0.0 || P(i, j) == 1.0);
      rowSum += P(i, j);
      columnSum += P(j, i);
    }
    EXPECT_EQ(rowSum, 1.0);
    EXPECT_EQ(columnSum, 1.0);
  }
}

TEST(MatrixStatistics, LuFactorsReconstruct) {
  // A fixed seed gives the same random matrices on each run.
  std::mt19937 rng(35);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto randomMatrix = [&](int m, int n) {
    Matrix A(m, n);
    for (int i = 1; i <= m; ++i) {
      for (int j = 1; j <= n; ++j) A(i, j) = u(rng);
    }
    return A;
  };
  // The third column is zero, so the matrix is rank-deficient and the last pivot of U must come
  // out exactly 0.
  Matrix zeroColumn = fromRows(3, 3, {1, 2, 0, 3, 4, 0, 5, 7, 0});
  // The cases are square, tall, wide and rank-deficient.
  const Matrix cases[] = {randomMatrix(4, 4), randomMatrix(5, 3), randomMatrix(3, 5), zeroColumn};
  for (const Matrix& A : cases) {
    const int m = A.Nrows(), n = A.Ncols();
    SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(n));
    Matrix L, U, P, Q;
    // The asserted shapes are L m×n, U n×n, P m×m and Q n×n. The factors must satisfy P A Q = L U,
    // with L unit lower triangular on its first min(m,n) diagonal entries and U upper triangular.
    KUTA::luFactors(A, L, U, P, Q);
    ASSERT_EQ(L.Nrows(), m);
    ASSERT_EQ(L.Ncols(), n);
    ASSERT_EQ(U.Nrows(), n);
    ASSERT_EQ(U.Ncols(), n);
    expectPermutation(P);
    expectPermutation(Q);
    EXPECT_EQ(P.Nrows(), m);
    EXPECT_EQ(Q.Nrows(), n);
    EXPECT_LE(infNorm(Matrix(P * A * Q - L * U)), 1e-13);
    for (int i = 1; i <= m; ++i) {
      for (int j = i + 1; j <= n; ++j) EXPECT_EQ(L(i, j), 0.0);
      if (i <= n) {
        EXPECT_EQ(L(i, i), 1.0);
      }
    }
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j < i; ++j) EXPECT_EQ(U(i, j), 0.0);
    }
  }
  Matrix L, U, P, Q;
  KUTA::luFactors(zeroColumn, L, U, P, Q);
  EXPECT_EQ(U(3, 3), 0.0);

  // With no columns, L is 2×0, U and Q are empty, and P has trace 2, which for a 2×2 permutation
  // means the identity.
  KUTA::luFactors(Matrix(2, 0), L, U, P, Q);
  EXPECT_EQ(L.Nrows(), 2);
  EXPECT_EQ(L.Ncols(), 0);
  EXPECT_EQ(U.Nrows(), 0);
  EXPECT_EQ(P.Trace(), 2);
  EXPECT_EQ(Q.Nrows(), 0);
  // An all-zero matrix gives an all-zero U and reconstructs exactly.
  KUTA::luFactors(KUTA::zeros(2, 2), L, U, P, Q);
  EXPECT_EQ(infNorm(U), 0.0);
  EXPECT_LE(infNorm(Matrix(P * KUTA::zeros(2, 2) * Q - L * U)), 0.0);
}

TEST(MatrixStatistics, PseudoInverse) {
  // [[2,1],[1,1]] has determinant 1, so its pseudo-inverse is its inverse, [[1,-1],[-1,2]].
  const Matrix inv = KUTA::pinv(fromRows(2, 2, {2, 1, 1, 1}));
  const double want[] = {1, -1, -1, 2};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(inv(k / 2 + 1, k % 2 + 1), want[k], 1e-14);

  // Reference: numpy.linalg.pinv([[1,0],[2,0],[2,0]]) = [[1/9, 2/9, 2/9], [0, 0, 0]].
  const Matrix tall = KUTA::pinv(fromRows(3, 2, {1, 0, 2, 0, 2, 0}));
  ASSERT_EQ(tall.Nrows(), 2);
  ASSERT_EQ(tall.Ncols(), 3);
  const double wantTall[] = {1.0 / 9, 2.0 / 9, 2.0 / 9, 0, 0, 0};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(tall(k / 3 + 1, k % 3 + 1), wantTall[k], 1e-15);
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(tall(2, j), 0.0);

  // The pseudo-inverse of a zero matrix is zero.
  EXPECT_EQ(KUTA::pinv(KUTA::zeros(3, 2)).Sum(), 0.0);
  // A wide 2×3 input makes pinv raise newmat's exception, so pinv takes only matrices with at
  // least as many rows as columns.
  EXPECT_NE(newmatMessage([] { KUTA::pinv(Matrix(KUTA::ones(2, 3))); })
                .find("Want no. Rows >= no. Cols"),
            std::string::npos);
}

}  // namespace
