// Redundancy analysis of a reconciliation: which unmeasured variables the model equations
// leave undetermined, and the combinations of equations that are free of them.
#include "estimation/recon_redundancy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <newmat/newmatap.h>

#include "estimation/matrix_statistics.h"
#include "estimation/recon.h"
#include "estimation/reconciliation_flowsheet.h"
#include "estimation/variable_name.h"
#include "flowsheet/eq_node.h"
#include "solver/nla.h"

namespace KUTA {

namespace {

const double kPivotTolerance = 1e-10;
const double kRankTolerance = 1e-10;
const double kZeroRow = 1e-11;

// The columns of U listed in cols (1-based), side by side.
NEWMAT::Matrix columnsOf(const NEWMAT::Matrix& U, const std::vector<int>& cols) {
  NEWMAT::Matrix S(U.Nrows(), static_cast<int>(cols.size()));
  for (size_t k = 0; k < cols.size(); ++k) S.Column(static_cast<int>(k + 1)) = U.Column(cols[k]);
  return S;
}

}  // namespace

std::vector<int> undeterminedColumns(const NEWMAT::Matrix& U, int rank) {
  const int c = U.Ncols();
  std::vector<int> basic;
  std::vector<int> other;
  bool revealed = true;
  for (int k = 1; k <= rank; ++k) revealed = revealed && std::fabs(U(k, k)) > kPivotTolerance;
  if (revealed) {
    for (int k = 1; k <= c; ++k) (k <= rank ? basic : other).push_back(k);
  } else {
    for (int k = 1; k <= c; ++k) {
      if (static_cast<int>(basic.size()) < rank) {
        basic.push_back(k);
        if (matrixRank(columnsOf(U, basic), kRankTolerance) == static_cast<int>(basic.size())) continue;
        basic.pop_back();
      }
      other.push_back(k);
    }
  }

  std::vector<int> listed;
  if (!basic.empty()) {
    NEWMAT::Matrix X;
    if (revealed) {
      NEWMAT::UpperTriangularMatrix U11;
      U11 << U.SubMatrix(1, rank, 1, rank);
      X = U11.i() * U.SubMatrix(1, rank, rank + 1, c);
    } else {
      X = pinv(columnsOf(U, basic)) * columnsOf(U, other);
    }
    const NEWMAT::Matrix sums = columnSum(elementAbs(X.t()));
    for (size_t i = 0; i < basic.size(); ++i) {
      if (sums(1, static_cast<int>(i + 1)) > kZeroRow) listed.push_back(basic[i]);
    }
  }
  listed.insert(listed.end(), other.begin(), other.end());
  return listed;
}

NEWMAT::Matrix leftNullSpace(const NEWMAT::Matrix& A, double* weightError) {
  if (weightError) *weightError = 0.0;
  const int k = A.Nrows();
  const int c = A.Ncols();
  if (k == 0) return NEWMAT::Matrix(0, 0);
  if (c == 0) return identity(k);
  const double threshold = static_cast<double>(std::max(k, c)) * std::numeric_limits<double>::epsilon();

  // A' below zero rows up to a square, as newmat's SVD wants no fewer rows than columns: the
  // zero rows change neither the singular values nor the right singular vectors.
  NEWMAT::Matrix T(std::max(c, k), k);
  T = 0.0;
  T.Rows(1, c) = A.t();
  NEWMAT::DiagonalMatrix D;
  NEWMAT::Matrix U, V;
  NEWMAT::SVD(T, D, U, V, true, true);
  double largest = 0.0;
  for (int i = 1; i <= D.Nrows(); ++i) largest = std::max(largest, D(i));
  if (largest == 0.0) return identity(k);
  std::vector<int> nullColumns;
  double smallest = largest;  // the smallest singular value counted as not zero
  for (int i = 1; i <= D.Nrows(); ++i) {
    if (D(i) <= threshold * largest) {
      nullColumns.push_back(i);
    } else {
      smallest = std::min(smallest, D(i));
    }
  }
  const int d = static_cast<int>(nullColumns.size());
  if (d == 0) return NEWMAT::Matrix(0, k);
  NEWMAT::Matrix N(d, k);
  for (int r = 1; r <= d; ++r) N.Row(r) = V.Column(nullColumns[static_cast<size_t>(r - 1)]).t();
  // The error of the computed basis: the backward error of the decomposition over the gap to
  // the smallest singular value kept (Wedin, BIT 12, 1972).
  const double basisError = threshold * largest / smallest;

  // Gauss-Jordan elimination; a weight within the basis's error of 0 is no pivot.
  int row = 1;
  for (int col = 1; col <= k && row <= d; ++col) {
    int pivot = row;
    for (int i = row + 1; i <= d; ++i) {
      if (std::fabs(N(i, col)) > std::fabs(N(pivot, col))) pivot = i;
    }
    if (std::fabs(N(pivot, col)) <= basisError) continue;
    if (pivot != row) {
      const NEWMAT::RowVector swapped = N.Row(pivot);
      N.Row(pivot) = N.Row(row);
      N.Row(row) = swapped;
    }
    N.Row(row) = N.Row(row) / N(row, col);
    for (int i = 1; i <= d; ++i) {
      if (i == row || N(i, col) == 0.0) continue;
      N.Row(i) = N.Row(i) - N(i, col) * N.Row(row);
      N(i, col) = 0.0;
    }
    N(row, col) = 1.0;
    ++row;
  }
  // Rows left without a pivot are rounding. The echelon basis is R = N_p^-1 N (N_p the pivot
  // columns of the orthonormal N), so ||R||_2 = ||N_p^-1||_2 and an error E of N moves R by
  // N_p^-1 (E - E_p R): at most basisError ||R|| (1 + ||R||), with the Frobenius norm above
  // the 2-norm. Weights within that of 0 are set to 0.
  NEWMAT::Matrix basis = N.Rows(1, row - 1);
  if (basis.Nrows() == 0) return basis;
  const double norm = basis.NormFrobenius();
  const double error = basisError * norm * (1.0 + norm);
  if (weightError) *weightError = error;
  for (int i = 1; i <= basis.Nrows(); ++i) {
    for (int j = 1; j <= k; ++j) {
      if (std::fabs(basis(i, j)) <= error) basis(i, j) = 0.0;
    }
  }
  return basis;
}

void RECON::unmeasuredVariables(std::vector<EqNode*>& nodes, std::vector<std::string>& names) {
  nodes.clear();
  names.clear();
  std::vector<SmartPtr<ReconciledVariable>>& reconciled = owner_->getReconcileList();
  for (EqNode* node : owner_->getVariableList()) {
    bool measured = false;
    for (const SmartPtr<ReconciledVariable>& r : reconciled) measured = measured || r->node == node;
    if (measured) continue;
    std::string name;
    for (const SmartPtr<FreeVariable>& f : owner_->getFreeList()) {
      if (f->node == node) {
        name = f->name;
        break;
      }
    }
    if (name.empty()) name = normalizeVariableName(owner_->str(node));
    nodes.push_back(node);
    names.push_back(name);
  }
}

std::vector<std::string> RECON::redundancyAnalysis() {
  nonRedundant_ = true;
  std::vector<EqNode*> unmeasured;
  std::vector<std::string> names;
  unmeasuredVariables(unmeasured, names);
  if (unmeasured.empty()) {
    nonRedundant_ = false;
    return {"All variables are measured."};
  }
  if (!nla_) throw std::string("the reconciliation of '" + owner_->getName() + "' has no steady-state problem");

  // The model equations at the current values.
  const int c = static_cast<int>(unmeasured.size());
  int rows = nla_->numberOfEquations() - specifications_;
  if (rows < 0) rows = 0;
  try {
    nla_->setVariables(nullptr);
  } catch (const EqNodeException& e) {
    throw owner_->evaluationErrorText(e, nullptr);
  }

  try {
    NEWMAT::Matrix Au(rows, c);
    Au = 0.0;
    EqNode** equations = nla_->getEquations();
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < c; ++j) {
        try {
          Au(i + 1, j + 1) = equations[i]->derivative(unmeasured[static_cast<size_t>(j)]);
        } catch (const EqNodeException& e) {
          throw owner_->evaluationErrorText(e, equations[i]);
        }
      }
    }

    NEWMAT::Matrix L, U, P, Q;
    luFactors(Au, L, U, P, Q);
    // Ordinal of the unmeasured variable in each column of A_u·Q.
    NEWMAT::RowVector o(c);
    for (int j = 1; j <= c; ++j) o(j) = j - 1;
    const NEWMAT::RowVector ordered = o * Q;
    const int rank = matrixRank(Au, kRankTolerance);
    if (rank >= c) {
      nonRedundant_ = false;
      return {"All unmeasured variables are redundant"};
    }

    std::vector<std::string> result = {"The variables "};
    for (int column : undeterminedColumns(U, rank)) {
      result.push_back(names[static_cast<size_t>(std::ceil(ordered(column)))]);
    }
    result.push_back(" are not redundant.");
    nonRedundant_ = true;
    return result;
  } catch (const NEWMAT::BaseException&) {
    const char* what = NEWMAT::BaseException::what();
    throw std::string("Redundancy analysis failed: ") + (what ? what : "");
  }
}

}  // namespace KUTA
