// Gross-error tests of a reconciliation: the global chi-square test, the nodal test of each
// constraint residual and the measurement test of each adjustment, on the kept equations
// linearised at the reconciled point.
#include <cmath>
#include <string>

#include <boost/any.hpp>
#include <newmat/newmatap.h>

#include "core/named.h"
#include "estimation/distributions/distributions.h"
#include "estimation/matrix_statistics.h"
#include "estimation/recon.h"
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

void RECON::prepareGrossErrorTests() {
  if (!nla_) throw std::string("the reconciliation of '" + owner_->getName() + "' has no steady-state problem");
  std::vector<SmartPtr<ReconciledVariable>>& reconciled = owner_->getReconcileList();
  const int M = static_cast<int>(reconciled.size());

  // The kept equations at the current point.
  std::vector<EqNode*> kept;
  for (EqNode** eq = nla_->getEquations(); eq != nla_->equationsEnd(); ++eq) {
    bool fixing = false;
    for (EqNode* s : freeSpecifications_) fixing = fixing || s == *eq;
    if (!fixing) kept.push_back(*eq);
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
    H_ = A_ * V_ * A_.t();
    const NEWMAT::Matrix Hplus = pinv(H_);
    W_ = V_ * A_.t() * Hplus * A_;
    r_ = A_ * d;
    e_ = V_ * A_.t() * Hplus * r_;
  } catch (const NEWMAT::BaseException&) {
    throw newmatFailure();
  }
}

std::string RECON::globalTest() {
  try {
    const double gamma = (r_.t() * pinv(H_) * r_).AsScalar();
    double nu = matrixRank(A_, 1e-10);
    int which = 1, status = 0;
    double P = 0.0, Q = 0.0, x = gamma, bound = 0.0;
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
    if (flagged.empty()) return "None of the equations contains measurement with gross errors.";
    return "The following equations may contain one or more measurement with gross errors: " + joined(flagged);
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
      // The standard deviation of each adjustment: the diagonal of W·V.
      const NEWMAT::Matrix z = elementDivide(e_, elementPower(diagVector(NEWMAT::Matrix(W_ * V_)), 0.5));
      for (int j = 1; j <= M; ++j) {
        if (std::fabs(z(j, 1)) > c) {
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
