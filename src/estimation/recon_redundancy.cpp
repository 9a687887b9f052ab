// Redundancy analysis of a reconciliation: which unmeasured variables the model equations
// leave undetermined.
#include "estimation/recon_redundancy.h"

#include <cmath>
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

std::vector<std::string> RECON::redundancyAnalysis() {
  nonRedundant_ = true;
  std::vector<SmartPtr<ReconciledVariable>>& reconciled = owner_->getReconcileList();
  std::vector<SmartPtr<FreeVariable>>& freeList = owner_->getFreeList();

  // The unmeasured variables in registration order, named as the FREE section writes them.
  std::vector<EqNode*> unmeasured;
  std::vector<std::string> names;
  for (EqNode* node : owner_->getVariableList()) {
    bool measured = false;
    for (const SmartPtr<ReconciledVariable>& r : reconciled) measured = measured || r->node == node;
    if (measured) continue;
    std::string name;
    for (const SmartPtr<FreeVariable>& f : freeList) {
      if (f->node == node) {
        name = f->name;
        break;
      }
    }
    if (name.empty()) name = normalizeVariableName(owner_->str(node));
    unmeasured.push_back(node);
    names.push_back(name);
  }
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
