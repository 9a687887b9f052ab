// Gross-error tests of a reconciliation: the global chi-square test, the nodal test of each
// constraint residual and the measurement test of each adjustment, on the kept equations
// linearised at the reconciled point.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <newmat/newmatap.h>

#include "core/named.h"
#include "estimation/distributions/distributions.h"
#include "estimation/matrix_statistics.h"
#include "estimation/recon.h"
#include "estimation/recon_redundancy.h"
#include "estimation/reconciliation_flowsheet.h"
#include "flowsheet/eq_node.h"
#include "language/file.h"
#include "language/sym_equation.h"
#include "solver/nla.h"

namespace KUTA {

namespace {

const char* const kFailed = "Gross-error tests failed: ";

std::string newmatFailure() {
  const char* what = NEWMAT::BaseException::what();
  return std::string(kFailed) + (what ? what : "");
}

// "\n    equation: <text>; name: <name>; file: <path>; line: <n>".
std::string describe(ReconciliationFlowSheet* owner, EqNode* equation) {
  std::string text = "\n    equation: " + owner->str(equation) + "; name: ";
  const SmartPtr<SymEquation> declared = equation->getEquation();
  const File* file = declared ? declared->getFile() : nullptr;
  text += declared ? declared->getName() : std::string();
  text += "; file: " + (file ? file->getName() : std::string());
  text += "; line: " + std::to_string(declared ? declared->getLine() : 0);
  return text;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t k = 0; k < parts.size(); ++k) text += (k ? ", " : "") + parts[k];
  return text;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) text += k + 1 == parts.size() ? " and " : ", ";
    text += parts[k];
  }
  return text;
}

// The equation's name in quotes, or its text where it has none.
std::string balanceName(ReconciliationFlowSheet* owner, EqNode* equation) {
  const SmartPtr<SymEquation> declared = equation->getEquation();
  if (declared && !declared->getName().empty()) return "\"" + declared->getName() + "\"";
  return owner->str(equation);
}

// A generalized inverse of the residuals' covariance H = A V A' that does not depend on the
// units the balances are written in, and its rank: the pseudo-inverse of H scaled to a unit
// diagonal, S = D H D with D = diag(H_ii^-1/2) (0 for a balance without measured terms), scaled
// back, D S+ D. Among the scalings of the balances, the unit diagonal gives a condition number
// within a factor of the number of balances of the least (van der Sluis, Numer. Math. 14, 1969),
// so that the rank decision, the singular values of S at most max(rows, columns) times the
// largest times 1e-12 counting as zero (as pinv), sees whether the balances are independent,
// not their units. r' H- r, V A' H- A and V A' H- r do not depend on which generalized inverse
// H- is, r lying in the range of A. Without a balance, nothing is tested: a failure.
NEWMAT::Matrix balanceInverse(const NEWMAT::Matrix& H, int& rank) {
  const int m = H.Nrows();
  if (m == 0) throw std::string(kFailed) + "no equation is left to test";
  NEWMAT::DiagonalMatrix D(m);
  for (int i = 1; i <= m; ++i) D(i) = H(i, i) > 0.0 ? 1.0 / std::sqrt(H(i, i)) : 0.0;
  const NEWMAT::Matrix S = D * H * D;
  NEWMAT::DiagonalMatrix s;
  NEWMAT::Matrix U, V;
  NEWMAT::SVD(S, s, U, V, true, true);
  double largest = 0.0;
  for (int i = 1; i <= s.Nrows(); ++i) largest = std::max(largest, s(i));
  const double cut = static_cast<double>(std::max(S.Nrows(), S.Ncols())) * largest * 1e-12;
  NEWMAT::Matrix inverse(m, m);
  inverse = 0.0;
  rank = 0;
  for (int i = 1; i <= s.Nrows(); ++i) {
    if (s(i) <= cut) continue;
    ++rank;
    inverse += V.Column(i) * (1.0 / s(i)) * U.Column(i).t();
  }
  return D * inverse * D;
}

// P·A, where an entry within its rounding error of 0 is 0: a measured variable that cancels
// from a combination of balances (a flow entering one balance and leaving the next, both merged
// to eliminate an unmeasured flow) is not in it, whatever the units of the balances. The bound
// of entry (r, j) is the error of the weights carried through, sum_i Perror(r, i) |A(i, j)|,
// and the rounding of the sum and of the derivatives, gamma_(m+1) sum_i |P(r, i) A(i, j)| with
// gamma_n = n u / (1 - n u) and u the unit roundoff (Higham, Accuracy and Stability of
// Numerical Algorithms, 2nd ed., 2002, section 3.1).
NEWMAT::Matrix cancelled(const NEWMAT::Matrix& P, const NEWMAT::Matrix& Perror, const NEWMAT::Matrix& A) {
  NEWMAT::Matrix PA = P * A;
  const double u = 0.5 * std::numeric_limits<double>::epsilon();
  const double n = static_cast<double>(A.Nrows() + 1);
  const double gamma = n * u / (1.0 - n * u);
  for (int r = 1; r <= PA.Nrows(); ++r) {
    for (int j = 1; j <= PA.Ncols(); ++j) {
      double bound = 0.0;
      for (int i = 1; i <= A.Nrows(); ++i)
        bound += (Perror(r, i) + gamma * std::fabs(P(r, i))) * std::fabs(A(i, j));
      if (std::fabs(PA(r, j)) <= bound) PA(r, j) = 0.0;
    }
  }
  return PA;
}

}  // namespace

double RECON::significance() const {
  const boost::any value = owner_->getAttributeValue("Significance");
  double alpha = 0.95;
  if (const double* d = boost::any_cast<double>(&value)) {
    alpha = *d;
  } else if (const int* i = boost::any_cast<int>(&value)) {
    alpha = *i;
  }
  if (alpha <= 0.0) alpha = 1e-6;
  if (alpha >= 1.0) alpha = 0.99999;
  return alpha;
}

double RECON::criticalValue() const {
  const double alpha = significance();
  int which = 2, status = 0;
  double p = 1.0 - (1.0 - alpha) / 2.0, q = 1.0 - p, x = 0.0, mean = 0.0, sd = 1.0, bound = 0.0;
  normalDistribution(&which, &p, &q, &x, &mean, &sd, &status, &bound);
  return x;
}

bool RECON::projectUnmeasured(const std::vector<EqNode*>& kept, const std::vector<bool>& specified, NEWMAT::Matrix& P,
                              NEWMAT::Matrix& Perror, std::vector<std::string>& descriptions, std::string& note) {
  std::vector<EqNode*> nodes;
  std::vector<std::string> names;
  unmeasuredVariables(nodes, names);
  const int m = static_cast<int>(kept.size());
  const int c = static_cast<int>(nodes.size());
  NEWMAT::Matrix Au(m, c > 0 ? c : 1);
  Au = 0.0;
  for (int i = 1; i <= m; ++i) {
    EqNode* eq = kept[static_cast<size_t>(i - 1)];
    for (int j = 1; j <= c; ++j) {
      try {
        Au(i, j) = eq->derivative(nodes[static_cast<size_t>(j - 1)]);
      } catch (const EqNodeException& e) {
        throw owner_->evaluationErrorText(e, eq);
      }
    }
  }
  // A variable that a kept SPECIFY equation gives is known, not unmeasured.
  std::vector<int> columns;
  for (int j = 1; j <= c; ++j) {
    bool given = false;
    for (int i = 1; i <= m; ++i) given = given || (specified[static_cast<size_t>(i - 1)] && Au(i, j) != 0.0);
    if (!given) columns.push_back(j);
  }
  // The equations that hold an unmeasured variable, with those variables.
  std::vector<int> holding;
  std::vector<std::vector<std::string>> held;
  for (int i = 1; i <= m; ++i) {
    std::vector<std::string> here;
    for (int j : columns) {
      if (Au(i, j) != 0.0) here.push_back(names[static_cast<size_t>(j - 1)]);
    }
    if (here.empty()) continue;
    holding.push_back(i);
    held.push_back(here);
  }
  if (holding.empty()) return false;

  const int k = static_cast<int>(holding.size());
  NEWMAT::Matrix block(k, static_cast<int>(columns.size()));
  for (int a = 1; a <= k; ++a) {
    for (size_t b = 0; b < columns.size(); ++b) block(a, static_cast<int>(b + 1)) = Au(holding[static_cast<size_t>(a - 1)], columns[b]);
  }
  // Each balance by its own largest derivative, so that the rank decision of the null space does
  // not depend on the units a balance is written in; the weights go back to the balances as
  // written, each combination again led by a weight of 1 (the same echelon basis).
  std::vector<double> scales(static_cast<size_t>(k), 1.0);
  for (int a = 1; a <= k; ++a) {
    double largest = 0.0;
    for (int b = 1; b <= block.Ncols(); ++b) largest = std::max(largest, std::fabs(block(a, b)));
    if (largest > 0.0) scales[static_cast<size_t>(a - 1)] = largest;
    block.Row(a) = block.Row(a) / scales[static_cast<size_t>(a - 1)];
  }
  double error = 0.0;
  NEWMAT::Matrix N = leftNullSpace(block, &error);
  // The bound on the error of each weight goes back with it: error / (scale · |leading|).
  NEWMAT::Matrix Nerror(N.Nrows(), k);
  for (int r = 1; r <= N.Nrows(); ++r) {
    double leading = 0.0;
    for (int a = 1; a <= k; ++a) {
      N(r, a) /= scales[static_cast<size_t>(a - 1)];
      Nerror(r, a) = error / scales[static_cast<size_t>(a - 1)];
      if (leading == 0.0) leading = N(r, a);
    }
    if (leading != 0.0) {
      N.Row(r) = N.Row(r) / leading;
      Nerror.Row(r) = Nerror.Row(r) / std::fabs(leading);
    }
  }
  // The combination that each holding equation leads, and whether it is in any.
  std::vector<int> leads(static_cast<size_t>(k), 0);
  std::vector<bool> merged(static_cast<size_t>(k), false);
  for (int r = 1; r <= N.Nrows(); ++r) {
    bool first = true;
    for (int a = 1; a <= k; ++a) {
      if (N(r, a) == 0.0) continue;
      if (first) leads[static_cast<size_t>(a - 1)] = r;
      first = false;
      merged[static_cast<size_t>(a - 1)] = true;
    }
  }

  std::vector<NEWMAT::RowVector> rows, rowErrors;
  std::vector<std::string> clauses;
  descriptions.clear();
  size_t next = 0;  // the next holding equation
  for (int i = 1; i <= m; ++i) {
    NEWMAT::RowVector row(m), rowError(m);
    row = 0.0;
    rowError = 0.0;
    if (next >= holding.size() || holding[next] != i) {
      row(i) = 1.0;
      rows.push_back(row);
      rowErrors.push_back(rowError);
      descriptions.push_back(describe(owner_, kept[static_cast<size_t>(i - 1)]));
      continue;
    }
    const size_t a = next++;
    if (!merged[a]) {
      clauses.push_back(balanceName(owner_, kept[static_cast<size_t>(i - 1)]) +
                        " is left out, as no combination of the equations eliminates " + listed(held[a]) + " from it");
      continue;
    }
    const int r = leads[a];
    if (r == 0) continue;
    std::string description;
    std::vector<std::string> members;
    std::vector<std::string> eliminated;
    for (int b = 1; b <= k; ++b) {
      const double w = N(r, b);
      if (w == 0.0) continue;
      const int equation = holding[static_cast<size_t>(b - 1)];
      row(equation) = w;
      rowError(equation) = Nerror(r, b);
      description += (description.empty() ? "" : " merged with") + describe(owner_, kept[static_cast<size_t>(equation - 1)]);
      members.push_back(balanceName(owner_, kept[static_cast<size_t>(equation - 1)]));
      for (const std::string& name : held[static_cast<size_t>(b - 1)]) {
        if (std::find(eliminated.begin(), eliminated.end(), name) == eliminated.end()) eliminated.push_back(name);
      }
    }
    rows.push_back(row);
    rowErrors.push_back(rowError);
    descriptions.push_back(description);
    clauses.push_back(listed(members) + " are merged to eliminate " + listed(eliminated));
  }
  P.ReSize(static_cast<int>(rows.size()), m);
  Perror.ReSize(static_cast<int>(rows.size()), m);
  for (size_t r = 0; r < rows.size(); ++r) {
    P.Row(static_cast<int>(r + 1)) = rows[r];
    Perror.Row(static_cast<int>(r + 1)) = rowErrors[r];
  }
  note = "Equations that hold unmeasured variables: ";
  for (size_t q = 0; q < clauses.size(); ++q) note += (q ? "; " : "") + clauses[q];
  note += ".";
  return true;
}

void RECON::prepareGrossErrorTests() {
  if (!nla_) throw std::string("the reconciliation of '" + owner_->getName() + "' has no steady-state problem");
  std::vector<SmartPtr<ReconciledVariable>>& reconciled = owner_->getReconcileList();
  const int M = static_cast<int>(reconciled.size());

  // The kept equations at the current point, and which of them are SPECIFY equations (the
  // NLA lists those last).
  std::vector<EqNode*> kept;
  std::vector<bool> specified;
  const int firstSpecification = nla_->numberOfEquations() - specifications_;
  int index = 0;
  for (EqNode** eq = nla_->getEquations(); eq != nla_->equationsEnd(); ++eq, ++index) {
    bool fixing = false;
    for (EqNode* s : freeSpecifications_) fixing = fixing || s == *eq;
    if (fixing) continue;
    kept.push_back(*eq);
    specified.push_back(index >= firstSpecification);
  }
  const int m = static_cast<int>(kept.size());
  try {
    nla_->setVariables(nullptr);
  } catch (const EqNodeException& e) {
    throw owner_->evaluationErrorText(e, nullptr);
  }

  try {
    A_.ReSize(m, M);
    V_.ReSize(M, M);
    H_.ReSize(m, m);
    W_.ReSize(M, M);
    r_.ReSize(m);
    e_.ReSize(M);
    A_ = 0.0;
    V_ = 0.0;
    H_ = 0.0;
    W_ = 0.0;
    r_ = 0.0;
    e_ = 0.0;
    equationDescriptions_.clear();
    chiSquare_ = 0.0;
    degreesOfFreedom_ = 0;
    projected_ = false;
    projectionNote_.clear();
    for (EqNode* eq : kept) equationDescriptions_.push_back(describe(owner_, eq));
    for (int i = 1; i <= m; ++i) {
      EqNode* eq = kept[static_cast<size_t>(i - 1)];
      for (int j = 1; j <= M; ++j) {
        try {
          A_(i, j) = eq->derivative(reconciled[static_cast<size_t>(j - 1)]->node);
        } catch (const EqNodeException& e) {
          throw owner_->evaluationErrorText(e, eq);
        }
      }
    }
    // The measurements less the reconciled values.
    NEWMAT::ColumnVector d(M);
    for (int j = 1; j <= M; ++j) {
      const ReconciledVariable& r = *reconciled[static_cast<size_t>(j - 1)];
      V_(j, j) = std::fabs(r.variance);  // a negative variance stands for its absolute value
      d(j) = r.measurement - *r.value;
    }
    NEWMAT::Matrix P, Perror;
    std::vector<std::string> descriptions;
    if (projectUnmeasured(kept, specified, P, Perror, descriptions, projectionNote_)) {
      projected_ = true;
      A_ = cancelled(P, Perror, A_);
      equationDescriptions_ = descriptions;
      if (A_.Nrows() == 0) {
        // Nothing is left to test: no residual, no adjustment.
        H_.ReSize(0, 0);
        r_.ReSize(0);
        return;
      }
    }
    H_ = A_ * V_ * A_.t();
    const NEWMAT::Matrix Hminus = balanceInverse(H_, degreesOfFreedom_);
    W_ = V_ * A_.t() * Hminus * A_;
    r_ = A_ * d;
    e_ = V_ * A_.t() * Hminus * r_;
    chiSquare_ = (r_.t() * Hminus * r_).AsScalar();
  } catch (const NEWMAT::BaseException&) {
    throw newmatFailure();
  }
}

std::string RECON::globalTest() {
  // Balances that measurements can test: none left gives nothing to detect.
  if (projected_ && r_.Nrows() == 0) return "No gross error was detected in the measurements.";
  try {
    double nu = degreesOfFreedom_;
    int which = 1, status = 0;
    double P = 0.0, Q = 0.0, x = chiSquare_, bound = 0.0;
    chiSquareDistribution(&which, &P, &Q, &x, &nu, &status, &bound);
    if (P > significance()) return "One or more gross errors may be present in the measurements.";
    return "No gross error was detected in the measurements.";
  } catch (const NEWMAT::BaseException&) {
    throw newmatFailure();
  }
}

std::string RECON::nodalTest() {
  try {
    const int m = r_.Nrows();
    const double c = criticalValue();
    std::vector<std::string> flagged;
    if (m > 0) {
      const NEWMAT::Matrix z = elementDivide(r_, elementPower(diagVector(H_), 0.5));
      for (int i = 1; i <= m; ++i) {
        if (std::fabs(z(i, 1)) > c) flagged.push_back(equationDescriptions_.at(static_cast<size_t>(i - 1)));
      }
    }
    const std::string note = projected_ ? "\n" + projectionNote_ : std::string();
    if (flagged.empty()) return "None of the equations contains measurement with gross errors." + note;
    return "The following equations may contain one or more measurement with gross errors: " + joined(flagged) + note;
  } catch (const NEWMAT::BaseException&) {
    throw newmatFailure();
  }
}

std::string RECON::measurementTest() {
  try {
    std::vector<SmartPtr<ReconciledVariable>>& reconciled = owner_->getReconcileList();
    const int M = e_.Nrows();
    const double c = criticalValue();
    measurementFlags_.assign(static_cast<size_t>(M), 0.0);
    std::vector<std::string> flagged;
    if (M > 0) {
      // The standard deviation of each adjustment: the diagonal of W·V. A measurement that no
      // balance checks (its column of A is 0) is not adjusted and has none: it is not tested.
      const NEWMAT::Matrix sd = elementPower(diagVector(NEWMAT::Matrix(W_ * V_)), 0.5);
      for (int j = 1; j <= M; ++j) {
        if (sd(j, 1) > 0.0 && std::fabs(e_(j) / sd(j, 1)) > c) {
          measurementFlags_[static_cast<size_t>(j - 1)] = 1.0;
          flagged.push_back(reconciled.at(static_cast<size_t>(j - 1))->name);
        }
      }
    }
    if (flagged.empty()) return "None of the measurements contains gross errors.";
    return "The following measurements may contain gross errors: " + joined(flagged);
  } catch (const NEWMAT::BaseException&) {
    throw newmatFailure();
  }
}

}  // namespace KUTA
