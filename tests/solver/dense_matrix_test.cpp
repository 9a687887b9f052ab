// Dense matrices: layout over the pattern, pivots and permutations.
#include "solver/dense_matrix.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/smart_ptr.h"

namespace {

using KUTA::DenseMatrix;
using KUTA::SparsityPattern;

TEST(DenseMatrix, ValuesAreRowMajorInLogicalTerms) {
  // Plain 2 x 3 with entries (0, 2) and (1, 0); the transposed pattern of the same storage is
  // the logical 3 x 2 with entries (2, 0) and (0, 1).
  SmartPtr<SparsityPattern> plain = new SparsityPattern(2, 3, {0, 1, 2}, {2, 0});
  // Element pointers follow pattern order: (0, 2), then (1, 0).
  SmartPtr<DenseMatrix> a = new DenseMatrix(plain.get());
  ASSERT_EQ(a->rows(), 2);
  ASSERT_EQ(a->cols(), 3);
  *a->getElements()[0] = 1.0;
  *a->getElements()[1] = 2.0;
  // Row-major over 3 columns puts (0, 2) at index 2 and (1, 0) at index 3, and every other value
  // stays zero.
  EXPECT_EQ(std::vector<double>(a->getValues(), a->getValues() + 6), (std::vector<double>{0, 0, 1, 2, 0, 0}));
  EXPECT_EQ(a->element(0, 2), 1.0);
  EXPECT_EQ(a->element(1, 0), 2.0);

  // The trailing true reads the same storage as its transpose, swapping rows and columns.
  SmartPtr<SparsityPattern> transposed = new SparsityPattern(2, 3, {0, 1, 2}, {2, 0}, true);
  SmartPtr<DenseMatrix> t = new DenseMatrix(transposed.get());
  ASSERT_EQ(t->rows(), 3);
  ASSERT_EQ(t->cols(), 2);
  *t->getElements()[0] = 1.0;
  *t->getElements()[1] = 2.0;
  // With rows 2 long, (2, 0) lands at index 4 and (0, 1) at index 1.
  EXPECT_EQ(std::vector<double>(t->getValues(), t->getValues() + 6), (std::vector<double>{0, 2, 0, 0, 1, 0}));
  EXPECT_EQ(t->element(2, 0), 1.0);
  EXPECT_EQ(t->element(0, 1), 2.0);
}

TEST(DenseMatrix, PermutationsAreThePivotsAndTiesKeepTheDiagonal) {
  SmartPtr<SparsityPattern> p = new SparsityPattern(3, 3, {0, 3, 6, 9}, {0, 1, 2, 0, 1, 2, 0, 1, 2});
  SmartPtr<DenseMatrix> a = new DenseMatrix(p.get());
  const double values[] = {-2, 1, 0, 2, 3, 1, 1, 8, 1};  // tie of |-2| and |2| in column 0
  for (int k = 0; k < 9; ++k) *a->getElements()[k] = values[k];
  ASSERT_EQ(a->factor(), 0);
  int rowOrder[3] = {-1, -1, -1}, colOrder[3] = {-1, -1, -1};
  // rowOrder holds the pivot row picked at each step rather than a permutation: row 0 on the tie,
  // then row 2 because elimination leaves 4 against 8.5 in column 1, and the last step names its
  // own row; columns keep their order.
  a->permutations(rowOrder, colOrder);
  EXPECT_EQ(rowOrder[0], 0);
  EXPECT_EQ(rowOrder[1], 2);
  EXPECT_EQ(rowOrder[2], 2);
  EXPECT_EQ(colOrder[0], 0);
  EXPECT_EQ(colOrder[1], 1);
  EXPECT_EQ(colOrder[2], 2);
  const double b[] = {-1, 6, 10};  // x = (1, 1, 1)
  double x[3] = {0, 0, 0};
  ASSERT_EQ(a->solve(b, x, 1), 0);
  for (double v : x) EXPECT_NEAR(v, 1.0, 1e-14);
}

}  // namespace
