// Behaviour shared by both matrix kinds: products, element lookup, reset, factor and solve
// edge cases.
#include "solver/matrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/smart_ptr.h"
#include "platform/fox_core.h"
#include "solver/dense_matrix.h"
#include "solver/sparse_matrix_direct.h"
#include "solver/sparsity_pattern.h"

namespace {

using KUTA::Matrix;
using KUTA::SparsityPattern;

enum Kind { Sparse, Dense };
const Kind kinds[] = {Sparse, Dense};
const char* kindName(Kind k) { return k == Sparse ? "sparse" : "dense"; }

SmartPtr<Matrix> makeMatrix(Kind kind, SparsityPattern* p) {
  if (kind == Sparse) return new KUTA::SparseMatrixDirect(p);
  return new KUTA::DenseMatrix(p);
}

// A full n x n pattern (or m x n).
SmartPtr<SparsityPattern> fullPattern(int m, int n) {
  std::vector<int> starts, columns;
  for (int i = 0; i <= m; ++i) starts.push_back(i * n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) columns.push_back(j);
  return new SparsityPattern(m, n, starts, columns);
}

// Writes row-major values through the element pointers of a full pattern.
void fill(Matrix& a, const std::vector<double>& values) {
  for (int k = 0; k < a.nonZeros(); ++k) *a.getElements()[k] = values[k];
}

// Runs f with the trace level set and returns what it wrote on standard output.
template <class F>
std::string traced(unsigned level, F f) {
  const unsigned saved = FX::fxTraceLevel;
  FX::fxTraceLevel = level;
  ::testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  FX::fxTraceLevel = saved;
  return out;
}

const std::string rcondLine = "SparseMatrixDirect::factor rcond";

TEST(Matrix, ProductIsTheTransposeProduct) {
  // Only (0, 1) = 3: A^T x with x = (1, 2) is (0, 3).
  SmartPtr<SparsityPattern> p = new SparsityPattern(2, 2, {0, 1, 1}, {1});
  for (Kind kind : kinds) {
    SCOPED_TRACE(kindName(kind));
    SmartPtr<Matrix> a = makeMatrix(kind, p.get());
    *a->getElements()[0] = 3.0;
    const double x[] = {1, 2}, alpha = 1.0, beta = 0.0;
    double y[] = {7, 7};
    a->product(&alpha, x, &beta, y);
    EXPECT_EQ(y[0], 0.0);
    EXPECT_EQ(y[1], 3.0);
    // beta scales y, alpha the product.
    const double alpha2 = 2.0, beta2 = 0.5;
    a->product(&alpha2, x, &beta2, y);
    EXPECT_EQ(y[0], 0.0);
    EXPECT_EQ(y[1], 1.5 + 6.0);
  }
  // Non-square: A is 2 x 3 with entries (0, 2) = 1 and (1, 0) = 4; A^T x has 3 values.
  SmartPtr<SparsityPattern> wide = new SparsityPattern(2, 3, {0, 1, 2}, {2, 0});
  for (Kind kind : kinds) {
    SCOPED_TRACE(kindName(kind));
    SmartPtr<Matrix> a = makeMatrix(kind, wide.get());
    *a->getElements()[0] = 1.0;
    *a->getElements()[1] = 4.0;
    const double x[] = {5, 6}, alpha = 1.0, beta = 1.0;
    double y[] = {1, 1, 1};
    a->product(&alpha, x, &beta, y);
    EXPECT_EQ(std::vector<double>(y, y + 3), (std::vector<double>{25, 1, 6}));
  }
}

TEST(Matrix, ElementsOutsideThePatternReadZero) {
  SmartPtr<SparsityPattern> p = new SparsityPattern(2, 2, {0, 1, 2}, {1, 0});
  for (Kind kind : kinds) {
    SCOPED_TRACE(kindName(kind));
    SmartPtr<Matrix> a = makeMatrix(kind, p.get());
    SmartPtr<Matrix> b = makeMatrix(kind, p.get());
    *a->getElements()[0] = 5.0;
    *a->getElements()[1] = 6.0;
    EXPECT_EQ(a->element(0, 1), 5.0);
    EXPECT_EQ(a->element(1, 0), 6.0);
    const Matrix& ca = *a;
    EXPECT_EQ(ca.element(0, 0), 0.0);
    EXPECT_EQ(ca.element(0, 1), 5.0);
    // The writable lookup of an absent entry: a write to it changes nothing another matrix
    // reads, and reset makes it 0.0 again.
    a->element(0, 0) = 9.0;
    EXPECT_EQ(b->element(0, 0), 0.0);
    EXPECT_EQ(static_cast<const Matrix&>(*b).element(1, 1), 0.0);
    a->reset(true);
    EXPECT_EQ(a->element(0, 0), 0.0);
    EXPECT_EQ(a->element(0, 1), 0.0);
  }
}

TEST(Matrix, SparseResetKeepsValuesUnlessAskedDenseAlwaysClears) {
  SmartPtr<SparsityPattern> p = new SparsityPattern(1, 1, {0, 1}, {0});
  for (Kind kind : kinds) {
    SmartPtr<Matrix> a = makeMatrix(kind, p.get());
    a->element(0, 0) = 4.0;
    ASSERT_EQ(a->factor(), 0);
    EXPECT_TRUE(a->isFactored());
    a->reset(false);
    EXPECT_FALSE(a->isFactored());
    EXPECT_EQ(a->element(0, 0), kind == Sparse ? 4.0 : 0.0) << kindName(kind);
    a->element(0, 0) = 4.0;
    a->reset(true);
    EXPECT_EQ(a->element(0, 0), 0.0) << kindName(kind);
  }
}

struct FactorCase {
  const char* name;
  int n;
  std::vector<double> values;  // row-major
  int sparse;                  // factor result of each kind
  int dense;
};

TEST(Matrix, FactorResultsAndTheRcondTrace) {
  const FactorCase cases[] = {
      {"regular", 2, {1, 2, 3, 4}, 0, 0},
      {"singular, last pivot zero", 2, {1, 2, 2, 4}, 1, 2},
      {"zero first column", 3, {0, 1, 2, 0, 3, 4, 0, 5, 7}, 1, 1},
      {"zero matrix", 2, {0, 0, 0, 0}, 1, 2},
  };
  for (const FactorCase& c : cases) {
    for (Kind kind : kinds) {
      SCOPED_TRACE(std::string(c.name) + ", " + kindName(kind));
      SmartPtr<SparsityPattern> p = fullPattern(c.n, c.n);
      SmartPtr<Matrix> a = makeMatrix(kind, p.get());
      fill(*a, c.values);
      int result = -1;
      const std::string out = traced(2, [&] { result = a->factor(); });
      const int expected = kind == Sparse ? c.sparse : c.dense;
      EXPECT_EQ(result, expected);
      // Only a successful sparse factorisation writes the rcond line.
      EXPECT_EQ(out.find(rcondLine) != std::string::npos, kind == Sparse && expected == 0) << out;
      // Factoring again before a reset returns the same result without work.
      EXPECT_EQ(traced(2, [&] { EXPECT_EQ(a->factor(), expected); }), "");
      // A failed factorisation is not hidden by later calls: solves refuse to run.
      if (expected != 0) {
        std::vector<double> b(c.n, 1.0), x(c.n, -3.0);
        EXPECT_EQ(a->solve(b.data(), x.data(), 1), 1);
        EXPECT_EQ(x, std::vector<double>(c.n, -3.0));
      }
    }
  }
  // The line itself at the level it belongs to.
  SmartPtr<SparsityPattern> p = fullPattern(2, 2);
  KUTA::SparseMatrixDirect a(p.get());
  fill(a, {2, 0, 0, 4});
  EXPECT_EQ(traced(2, [&] { a.factor(); }), "SparseMatrixDirect::factor rcond: 1\n");  // rows scaled by UMFPACK
  a.reset(false);
  EXPECT_EQ(traced(1, [&] { a.factor(); }), "");
}

TEST(Matrix, AfterResetNewValuesGiveTheNewSolution) {
  SmartPtr<SparsityPattern> p = fullPattern(2, 2);
  for (Kind kind : kinds) {
    SCOPED_TRACE(kindName(kind));
    SmartPtr<Matrix> a = makeMatrix(kind, p.get());
    fill(*a, {1, 2, 2, 4});
    EXPECT_NE(a->factor(), 0);
    a->reset(false);
    fill(*a, {2, 1, 1, 3});
    ASSERT_EQ(a->factor(), 0);
    const double b[] = {3, 4, 5, 5};
    double x[4] = {0, 0, 0, 0};
    ASSERT_EQ(a->solve(b, x, 2), 0);
    EXPECT_NEAR(x[0], 1.0, 1e-15);
    EXPECT_NEAR(x[1], 1.0, 1e-15);
    EXPECT_NEAR(x[2], 2.0, 1e-15);
    EXPECT_NEAR(x[3], 1.0, 1e-15);
  }
}

TEST(Matrix, NoRightHandSideLeavesXUntouched) {
  SmartPtr<SparsityPattern> p = fullPattern(2, 2);
  for (Kind kind : kinds) {
    SmartPtr<Matrix> a = makeMatrix(kind, p.get());
    fill(*a, {1, 2, 3, 4});
    ASSERT_EQ(a->factor(), 0);
    const double b[] = {1, 1};
    double x[] = {-1, -2};
    EXPECT_EQ(a->solve(b, x, 0), 0) << kindName(kind);
    EXPECT_EQ(a->solve(b, x, -1), 0) << kindName(kind);
    EXPECT_EQ(x[0], -1.0);
    EXPECT_EQ(x[1], -2.0);
  }
}

TEST(Matrix, UnfactoredAndNonSquareMatricesDoNotSolve) {
  SmartPtr<SparsityPattern> square = fullPattern(2, 2);
  SmartPtr<SparsityPattern> wide = fullPattern(2, 3);
  for (Kind kind : kinds) {
    SCOPED_TRACE(kindName(kind));
    SmartPtr<Matrix> a = makeMatrix(kind, square.get());
    fill(*a, {1, 2, 3, 4});
    const double b[] = {1, 1};
    double x[] = {-1, -2};
    EXPECT_EQ(a->solve(b, x, 1), 1);
    EXPECT_EQ(x[0], -1.0);
    ASSERT_EQ(a->factor(), 0);
    a->reset(false);  // stale factors are not used
    EXPECT_EQ(a->solve(b, x, 1), 1);
    EXPECT_EQ(x[1], -2.0);

    SmartPtr<Matrix> w = makeMatrix(kind, wide.get());
    fill(*w, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(w->factor(), 1);
    EXPECT_EQ(w->factor(), 1);
    EXPECT_EQ(w->solve(b, x, 1), 1);
  }
}

TEST(Matrix, DebugBuildsRefuseRowsWithUnsortedOrRepeatedColumns) {
  SmartPtr<SparsityPattern> unsorted = new SparsityPattern(2, 2, {0, 2, 3}, {1, 0, 1});
  SmartPtr<SparsityPattern> repeated = new SparsityPattern(2, 2, {0, 2, 3}, {1, 1, 0});
  EXPECT_DEBUG_DEATH(KUTA::SparseMatrixDirect a(unsorted.get()), "sorted, unique columns");
  EXPECT_DEBUG_DEATH(KUTA::DenseMatrix a(repeated.get()), "sorted, unique columns");
}

TEST(Matrix, StructurallySingularAndEmptySparseMatricesFailToFactor) {
  // Both entries in logical column 0; and a matrix of order 0, which UMFPACK refuses.
  SmartPtr<SparsityPattern> oneColumn = new SparsityPattern(2, 2, {0, 1, 2}, {0, 0});
  KUTA::SparseMatrixDirect a(oneColumn.get());
  *a.getElements()[0] = 1.0;
  *a.getElements()[1] = 2.0;
  EXPECT_EQ(a.factor(), 1);
  SmartPtr<SparsityPattern> empty = new SparsityPattern(0, 0, {0}, {});
  KUTA::SparseMatrixDirect b(empty.get());
  EXPECT_EQ(b.factor(), 1);
  double x = 5.0;
  EXPECT_EQ(b.solve(&x, &x, 1), 1);
}

}  // namespace
