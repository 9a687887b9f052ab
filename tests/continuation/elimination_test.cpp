// Tests of the dense elimination kernels: pivot listings, solves and determinants against
// LAPACK, null vectors of rank-deficient matrices, and the end on a zero pivot.
#include "continuation/elimination.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "continuation/unit_files.h"

extern "C" void dgetrf_(int* m, int* n, double* a, int* lda, int* ipiv, int* info);

namespace {

// Points fort9_file at a scratch file for the life of the object and returns what was written.
class Fort9Capture {
public:
  Fort9Capture() : saved_(fort9_file), file_(std::tmpfile()) { fort9_file = file_; }
  ~Fort9Capture() {
    fort9_file = saved_;
    std::fclose(file_);
  }
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    int c;
    while ((c = std::fgetc(file_)) != EOF) out.push_back(static_cast<char>(c));
    return out;
  }

private:
  FILE* saved_;
  FILE* file_;
};

// Column-major matrix from rows as written on paper.
std::vector<double> from_rows(int n, std::initializer_list<double> rows) {
  std::vector<double> values(rows), a(values.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i + n * j] = values[i * n + j];
  return a;
}

struct ListingCase {
  const char* name;
  int n;
  std::vector<double> a;  // column-major
  const char* listing;
  double det;
};

std::vector<double> diagonal(std::initializer_list<double> d) {
  const int n = static_cast<int>(d.size());
  std::vector<double> a(n * n, 0.0);
  int i = 0;
  for (double v : d) a[i + n * i] = v, ++i;
  return a;
}

class PivotListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(PivotListing, ListsPivotsAndReturnsDeterminantAndSolution) {
  const ListingCase& c = GetParam();
  std::vector<double> a = c.a, a0 = c.a;
  std::vector<double> x_true(c.n), rhs(c.n, 0.0), x(c.n, -99.0);
  for (int i = 0; i < c.n; ++i) x_true[i] = i + 1.0;
  for (int i = 0; i < c.n; ++i)
    for (int j = 0; j < c.n; ++j) rhs[i] += a0[i + c.n * j] * x_true[j];
  double det = 0.0;
  Fort9Capture fort9;
  EXPECT_EQ(ge(c.n, c.n, a.data(), 1, c.n, x.data(), c.n, rhs.data(), &det), 0);
  EXPECT_EQ(fort9.text(), c.listing);
  EXPECT_DOUBLE_EQ(det, c.det);
  for (int i = 0; i < c.n; ++i) EXPECT_NEAR(x[i], x_true[i], 1e-12 * (i + 1)) << i;
}

INSTANTIATE_TEST_SUITE_P(
    SmallMatrices, PivotListing,
    ::testing::Values(
        ListingCase{"OneByOne", 1, {2.0}, "\n    0    2.000e+00 \n", 2.0},
        ListingCase{"AntiDiagonal", 2, from_rows(2, {0, 1, 1, 0}),
                    "\n Pivots in GE\n    0    1.000e+00     1    1.000e+00 \n", -1.0},
        ListingCase{"DiagonalWithNegativeLast", 2, diagonal({3, -2}),
                    "\n Pivots in GE\n    0    3.000e+00     1   -2.000e+00 \n", -6.0},
        // Seven stages: a line end before stage 6, here the last one.
        ListingCase{"SevenBySeven", 7, diagonal({1, 2, 3, 4, 5, 6, 7}),
                    "\n Pivots in GE\n    0    7.000e+00     1    6.000e+00     2    5.000e+00 "
                    "    3    4.000e+00     4    3.000e+00     5    2.000e+00 \n    6    1.000e+00 \n",
                    5040.0},
        // Row and column exchanges: the pivot 4 at (1, 2) flips the sign twice.
        ListingCase{"RowAndColumnExchange", 3, from_rows(3, {1, 0, 0, 0, 0, 4, 0, 2, 0}),
                    "\n Pivots in GE\n    0    4.000e+00     1    2.000e+00     2    1.000e+00 \n",
                    -8.0},
        ListingCase{"TinyPivotNote", 3, diagonal({1, 1e-31, 1e-31}),
                    "\n Pivots in GE\n    0    1.000e+00     1    1.000e-31          NOTE:Pivot   1 <"
                    "  1.000E-30, in GE\n    2    1.000e-31 \n",
                    1e-62}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

TEST(Ge, TiesArePickedRowByRow) {
  // All entries equal: the first row and column win, no exchange, so the determinant keeps
  // the sign of the product of the pivots.
  std::vector<double> a = from_rows(2, {1, 1, 1, 2});
  std::vector<double> rhs = {2, 3}, x(2);
  double det = 0;
  Fort9Capture fort9;
  ge(2, 2, a.data(), 1, 2, x.data(), 2, rhs.data(), &det);
  EXPECT_EQ(fort9.text(), "\n Pivots in GE\n    0    2.000e+00     1    5.000e-01 \n");
  EXPECT_DOUBLE_EQ(det, 1.0);
  EXPECT_DOUBLE_EQ(x[0], 1.0);
  EXPECT_DOUBLE_EQ(x[1], 1.0);
}

TEST(Ge, LeadingDimensionsLargerThanTheOrder) {
  // a is 2 by 2 inside a 4-row array, rhs and x inside 3-row arrays: the padding stays put.
  std::vector<double> a = {2, 1, 77, 77, 1, 3, 77, 77};
  std::vector<double> rhs = {3, 4, 55, 1, 2, 55};
  std::vector<double> x(6, 11.0);
  double det = 0;
  Fort9Capture fort9;
  ge(2, 4, a.data(), 2, 3, x.data(), 3, rhs.data(), &det);
  EXPECT_DOUBLE_EQ(det, 5.0);
  EXPECT_NEAR(x[0], 1.0, 1e-15);
  EXPECT_NEAR(x[1], 1.0, 1e-15);
  EXPECT_NEAR(x[3], 0.2, 1e-15);
  EXPECT_NEAR(x[4], 0.6, 1e-15);
  EXPECT_EQ(x[2], 11.0);
  EXPECT_EQ(x[5], 11.0);
  EXPECT_EQ(a[2], 77.0);
  EXPECT_EQ(rhs[2], 55.0);
}

TEST(Ge, DeterminantOnlyOfASingularMatrixIsZero) {
  // No right-hand side: a zero pivot gives the determinant 0 and the call returns.
  std::vector<double> a = from_rows(3, {1, 2, 3, 2, 4, 6, 1, 1, 1});
  double det = 5;
  Fort9Capture fort9;
  ge(3, 3, a.data(), 0, 3, nullptr, 3, nullptr, &det);
  EXPECT_EQ(det, 0.0);
  EXPECT_EQ(fort9.text(),
            "\n Pivots in GE\n    0    6.000e+00     1    6.667e-01     2    0.000e+00 \n");
}

// Runs ge on a singular matrix in a child process whose standard output goes to a file.
void solve_singular_and_capture(std::vector<double> a, const char* out) {
  Fort9Capture fort9;
  std::freopen(out, "w", stdout);
  const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(a.size()))));
  std::vector<double> rhs(n, 1.0), x(n);
  double det;
  ge(n, n, a.data(), 1, n, x.data(), n, rhs.data(), &det);
}

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(GeDeathTest, AnyExactlyZeroPivotEndsTheProcessWithExitCode1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::vector<double> a;
  };
  const Case cases[] = {
      {"zero last pivot", from_rows(2, {1, 2, 2, 4})},
      // The zero pivot comes at stage 1 of 3; the last pivot would be 0/0 without the test.
      {"zero middle pivot", from_rows(3, {1, 2, 3, 2, 4, 6, 1, 2, 3})},
      {"zero matrix", std::vector<double>(4, 0.0)},
  };
  for (const Case& c : cases) {
    std::remove("ge_stdout.txt");
    EXPECT_EXIT(solve_singular_and_capture(c.a, "ge_stdout.txt"), ::testing::ExitedWithCode(1), "")
        << c.what;
    EXPECT_EQ(read_file("ge_stdout.txt"), "Division by Zero, exiting\n") << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Random systems against LAPACK.

std::vector<double> random_matrix(int rows, int cols, std::mt19937& gen) {
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> a(static_cast<size_t>(rows) * cols);
  for (double& v : a) v = dist(gen);
  return a;
}

double lapack_determinant(int n, std::vector<double> a) {
  std::vector<int> ipiv(n);
  int info = 0;
  dgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
  EXPECT_GE(info, 0);
  double det = 1.0;
  for (int i = 0; i < n; ++i) det *= (ipiv[i] != i + 1) ? -a[i + n * i] : a[i + n * i];
  return det;
}

double max_abs(const double* v, int n) {
  double m = 0;
  for (int i = 0; i < n; ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

class RandomSystem : public ::testing::TestWithParam<int> {};

TEST_P(RandomSystem, SolvesEveryRightHandSideAndMatchesTheLapackDeterminant) {
  const int n = GetParam();
  const int nrhs = 3;
  const int lda = n + 2;  // a leading dimension larger than n
  std::mt19937 gen(1234 + n);
  std::vector<double> a = random_matrix(lda, n, gen);
  std::vector<double> b = random_matrix(n, nrhs, gen);
  std::vector<double> square(static_cast<size_t>(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) square[i + n * j] = a[i + lda * j];
  const double det_lapack = lapack_determinant(n, square);

  std::vector<double> work = a, rhs = b, x(static_cast<size_t>(n) * nrhs);
  double det = 0;
  Fort9Capture fort9;
  ge(n, lda, work.data(), nrhs, n, x.data(), n, rhs.data(), &det);
  EXPECT_NEAR(det / det_lapack, 1.0, 1e-10) << det << " " << det_lapack;

  double norm_a = 0;  // infinity norm
  for (int i = 0; i < n; ++i) {
    double row = 0;
    for (int j = 0; j < n; ++j) row += std::fabs(square[i + n * j]);
    norm_a = std::max(norm_a, row);
  }
  for (int r = 0; r < nrhs; ++r) {
    const double* xr = &x[static_cast<size_t>(n) * r];
    const double* br = &b[static_cast<size_t>(n) * r];
    std::vector<double> res(n);
    for (int i = 0; i < n; ++i) {
      double s = -br[i];
      for (int j = 0; j < n; ++j) s += square[i + n * j] * xr[j];
      res[i] = s;
    }
    const double rel = max_abs(res.data(), n) / (norm_a * max_abs(xr, n) + max_abs(br, n));
    EXPECT_LT(rel, 1e-12) << "right-hand side " << r;
  }
  // One pivot entry per stage; the listing starts with the header and ends with a line end.
  const std::string listing = fort9.text();
  EXPECT_EQ(listing.rfind("\n Pivots in GE\n", 0), 0u);
  EXPECT_EQ(listing.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Sizes, RandomSystem, ::testing::Values(50, 200));

// ---------------------------------------------------------------------------------------------
// Null vectors.

struct NullCase {
  int n;
  int rank;
};

class NullVector : public ::testing::TestWithParam<NullCase> {};

TEST_P(NullVector, MapsToZeroAndHasOnesInTheLastPivotColumns) {
  const auto [n, rank] = GetParam();
  const int k = n - rank;
  const int lda = n + 1;
  std::mt19937 gen(77 + 10 * n + k);
  std::vector<double> left = random_matrix(n, rank, gen), right = random_matrix(rank, n, gen);
  std::vector<double> a(static_cast<size_t>(lda) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int l = 0; l < rank; ++l) a[i + lda * j] += left[i + n * l] * right[l + rank * j];
  std::vector<double> work = a, u(n, -5.0);
  Fort9Capture fort9;
  EXPECT_EQ(nlvc(n, lda, k, work.data(), u.data()), 0);
  EXPECT_EQ(fort9.text(), "");  // the pivots of the first rank stages are not small
  EXPECT_EQ(std::count(u.begin(), u.end(), 1.0), k);
  double norm_a = 0;
  for (double v : a) norm_a = std::max(norm_a, std::fabs(v));
  std::vector<double> au(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) au[i] += a[i + lda * j] * u[j];
  EXPECT_LT(max_abs(au.data(), n), 1e-12 * n * norm_a * max_abs(u.data(), n));
}

INSTANTIATE_TEST_SUITE_P(Dimensions, NullVector,
                         ::testing::Values(NullCase{2, 1}, NullCase{6, 5}, NullCase{6, 4},
                                           NullCase{40, 39}, NullCase{40, 38}));

TEST(Nlvc, ExactlySingularMatrixWithLargerNullSpace) {
  // Null space of dimension 2 asked for with k = 1: the note, and still a finite null vector.
  std::vector<double> a = from_rows(3, {1, 2, 3, 2, 4, 6, 1, 2, 3}), a0 = a;
  std::vector<double> u(3);
  Fort9Capture fort9;
  nlvc(3, 3, 1, a.data(), u.data());
  EXPECT_EQ(fort9.text(),
            "        NOTE:Pivot   1 <  1.000E-30  in NLVC : A null space may be multi-dimensional\n");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(std::isfinite(u[i]));
    double s = 0;
    for (int j = 0; j < 3; ++j) s += a0[i + 3 * j] * u[j];
    EXPECT_NEAR(s, 0.0, 1e-14);
  }
}

TEST(Nlvc, ClosedFormNullVector) {
  // Rows (1, 1) and (2, 2): pivot 2 at (1, 0), so column 1 is the last pivot column.
  std::vector<double> a = from_rows(2, {1, 1, 2, 2});
  std::vector<double> u(2);
  Fort9Capture fort9;
  nlvc(2, 2, 1, a.data(), u.data());
  EXPECT_DOUBLE_EQ(u[1], 1.0);
  EXPECT_DOUBLE_EQ(u[0], -1.0);
}

}  // namespace
