// Sparse matrices factored by UMFPACK, checked against the dense LU on the same values.
#include "solver/sparse_matrix_direct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/smart_ptr.h"
#include "platform/fox_core.h"
#include "solver/dense_matrix.h"

namespace {

using KUTA::DenseMatrix;
using KUTA::SparseMatrixDirect;
using KUTA::SparsityPattern;

// A random n x n pattern of about density * n * n entries plus the whole diagonal.
SmartPtr<SparsityPattern> randomPattern(int n, double density, std::mt19937& gen) {
  std::bernoulli_distribution take(density);
  std::vector<int> starts{0}, columns;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (i == j || take(gen)) columns.push_back(j);
    }
    starts.push_back(static_cast<int>(columns.size()));
  }
  return new SparsityPattern(n, n, starts, columns);
}

// Writes the same random values into both matrices, a larger diagonal keeps them regular.
void randomValues(const SparsityPattern& p, SparseMatrixDirect& s, DenseMatrix& d, std::mt19937& gen) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<int> rows(p.nonZeros()), cols(p.nonZeros());
  p.getCoordinates(rows.data(), cols.data());
  for (int k = 0; k < p.nonZeros(); ++k) {
    double v = value(gen);
    if (rows[k] == cols[k]) v += v < 0 ? -3.0 : 3.0;
    *s.getElements()[k] = v;
    *d.getElements()[k] = v;
  }
}

void expectSameSolutions(SparseMatrixDirect& s, DenseMatrix& d, int n, std::mt19937& gen) {
  const int nrhs = 3;
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> b(static_cast<std::size_t>(n) * nrhs);
  for (double& v : b) v = value(gen);
  std::vector<double> xs(b.size(), 0.0), xd(b.size(), 0.0);
  ASSERT_EQ(d.factor(), 0);
  ASSERT_EQ(s.factor(), 0);
  ASSERT_EQ(d.solve(b.data(), xd.data(), nrhs), 0);
  ASSERT_EQ(s.solve(b.data(), xs.data(), nrhs), 0);
  double scale = 0.0;
  for (double v : xd) scale = std::max(scale, std::fabs(v));
  for (std::size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(xs[i], xd[i], 1e-10 * scale) << i;
}

TEST(SparseMatrixDirect, AgreesWithTheDenseLuAndRefactorsWithNewValues) {
  std::mt19937 gen(777u);
  const int n = 200;
  SmartPtr<SparsityPattern> p = randomPattern(n, 0.02, gen);
  SmartPtr<SparseMatrixDirect> s = new SparseMatrixDirect(p.get());
  SmartPtr<DenseMatrix> d = new DenseMatrix(p.get());
  randomValues(*p, *s, *d, gen);
  expectSameSolutions(*s, *d, n, gen);

  // New values after reset(false): only the numeric step runs again, and the solution is
  // the one of the new values.
  s->reset(false);
  d->reset(false);
  randomValues(*p, *s, *d, gen);
  expectSameSolutions(*s, *d, n, gen);

  // The permutations are permutations.
  std::vector<int> rowOrder(n, -1), colOrder(n, -1);
  s->permutations(rowOrder.data(), colOrder.data());
  std::sort(rowOrder.begin(), rowOrder.end());
  std::sort(colOrder.begin(), colOrder.end());
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(rowOrder[i], i);
    EXPECT_EQ(colOrder[i], i);
  }
}

TEST(SparseMatrixDirect, TransposedPatternSolvesItsLogicalSystem) {
  // Logical A = [[1, 2], [0, 3]]: stored rows are the logical columns.
  SmartPtr<SparsityPattern> p = new SparsityPattern(2, 2, {0, 1, 3}, {0, 0, 1}, true);
  SmartPtr<SparseMatrixDirect> a = new SparseMatrixDirect(p.get());
  a->element(0, 0) = 1.0;
  a->element(0, 1) = 2.0;
  a->element(1, 1) = 3.0;
  EXPECT_EQ(a->element(1, 0), 0.0);
  ASSERT_EQ(a->factor(), 0);
  const double b[] = {5, 6};  // x = (1, 2)
  double x[2] = {0, 0};
  ASSERT_EQ(a->solve(b, x, 1), 0);
  EXPECT_NEAR(x[0], 1.0, 1e-15);
  EXPECT_NEAR(x[1], 2.0, 1e-15);
  // The transpose product: A^T (1, 1) = (1, 5).
  const double ones[] = {1, 1}, alpha = 1.0, beta = 0.0;
  double y[2] = {0, 0};
  a->product(&alpha, ones, &beta, y);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[1], 5.0);
}

std::string reportOf(SparseMatrixDirect& a, unsigned level) {
  const unsigned saved = FX::fxTraceLevel;
  FX::fxTraceLevel = level;
  ::testing::internal::CaptureStdout();
  a.reportUnsolvable();
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  FX::fxTraceLevel = saved;
  return out;
}

TEST(SparseMatrixDirect, ReportUnsolvableNamesTheUndeterminedIndexes) {
  // Columns 1 and 2 are equal, column 0 stands alone.
  SmartPtr<SparsityPattern> p = new SparsityPattern(3, 3, {0, 1, 3, 5}, {0, 1, 2, 1, 2});
  SmartPtr<SparseMatrixDirect> a = new SparseMatrixDirect(p.get());
  EXPECT_EQ(reportOf(*a, 5), "");  // no factors yet
  a->element(0, 0) = 2.0;
  a->element(1, 1) = 1.0;
  a->element(1, 2) = 1.0;
  a->element(2, 1) = 1.0;
  a->element(2, 2) = 1.0;
  EXPECT_EQ(a->factor(), 1);
  EXPECT_EQ(reportOf(*a, 5), "Variables that cannot be solved for: 1 2\n");
  EXPECT_EQ(reportOf(*a, 4), "");

  // A regular matrix leaves nothing undetermined.
  a->reset(false);
  a->element(2, 1) = -1.0;
  ASSERT_EQ(a->factor(), 0);
  EXPECT_EQ(reportOf(*a, 5), "Variables that cannot be solved for:\n");
}

// The nonzero pivots of the factors: the rank of a regular matrix, of a singular one with equal
// columns, of one with an empty row (a structurally singular pattern) and of a zero matrix;
// none before a factorisation and after a reset.
TEST(SparseMatrixDirect, NonzeroPivotsAreTheRankOfTheFactors) {
  struct Case {
    const char* name;
    std::vector<int> starts, columns;
    std::vector<double> values;
    int factor_result, pivots;
  };
  const Case cases[] = {
      {"regular", {0, 1, 3, 5}, {0, 1, 2, 1, 2}, {2, 1, 1, -1, 1}, 0, 3},
      {"equal columns", {0, 1, 3, 5}, {0, 1, 2, 1, 2}, {2, 1, 1, 1, 1}, 1, 2},
      {"empty row", {0, 1, 1, 3}, {0, 1, 2}, {2, 1, 1}, 1, 2},
      {"zero values", {0, 1, 2, 3}, {0, 1, 2}, {0, 0, 0}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmartPtr<SparsityPattern> p = new SparsityPattern(3, 3, c.starts, c.columns);
    SmartPtr<SparseMatrixDirect> a = new SparseMatrixDirect(p.get());
    for (size_t k = 0; k < c.values.size(); ++k) *a->getElements()[k] = c.values[k];
    EXPECT_EQ(a->nonzeroPivots(), -1);
    EXPECT_EQ(a->factor(), c.factor_result);
    EXPECT_EQ(a->nonzeroPivots(), c.pivots);
    a->reset(false);
    EXPECT_EQ(a->nonzeroPivots(), -1);
  }
}

}  // namespace
