// Differential-algebraic problems F(t, y, y') = 0 over expression trees.
#include "solver/dae.h"

#include "flowsheet/row_derivatives.h"
#include "language/node_type.h"
#include "solver/nla.h"
#include "solver/problem_text.h"

namespace KUTA {

namespace {

VarNode* derivativeOf(EqNode* variable) { return static_cast<VarNode*>(variable)->getDerivative(); }

// Rows of a Jacobian with at least this many entries take their derivatives from one
// preparation of the equation's tree instead of one walk of the whole tree per entry.
const int kLongRow = 32;

// The derivatives of the equations of a matrix's stored rows, entry by entry, in the
// pattern's order: the equation of a long row is prepared once when the walk reaches it.
// Every value is the one EqNode::derivative gives.
class RowEntries {
public:
  explicit RowEntries(Matrix* m) : pattern_(m->getPattern()) {}
  double operator()(int row, EqNode* equation, EqNode* variable) {
    if (equation != equation_) {
      equation_ = equation;
      const std::vector<int>& starts = pattern_->getRowStarts();
      const bool longRow = !pattern_->isTransposed() &&
                           starts[static_cast<size_t>(row) + 1] - starts[static_cast<size_t>(row)] >= kLongRow;
      prepared_ = longRow && rows_.prepare(equation);
    }
    return prepared_ ? rows_.derivative(variable) : equation->derivative(variable);
  }

private:
  SparsityPattern* pattern_;
  EqNode* equation_ = nullptr;
  bool prepared_ = false;
  RowDerivatives rows_;
};

}  // namespace

DAE::DAE(EqNode* time, FlowSheet* owner)
    : owner_(owner), time_(time), calcCalls_(nullptr), index_(1), variableIndex_(nullptr), numbered_(false) {}

DAE::~DAE() {}

void DAE::addVariable(EqNode* node) {
  if (node->getType() != 15) variables_.push_back(node);
}

void DAE::addVariables(EqNode** first, EqNode** last) {
  for (; first != last; ++first) addVariable(*first);
}

void DAE::addSmartVariables(SmartPtr<VarNode>* first, SmartPtr<VarNode>* last) {
  for (; first != last; ++first) addVariable(first->get());
}

void DAE::addEquations(EqNode** first, EqNode** last) { equations_.insert(equations_.end(), first, last); }

void DAE::setIndex(int index, int* variableIndex) {
  index_ = index;
  variableIndex_ = variableIndex;
}

void DAE::numberList() {
  for (size_t i = 0; i < variables_.size(); ++i) {
    VarNode* v = static_cast<VarNode*>(variables_[i]);
    v->setIndex(static_cast<int>(i));
    v->getDerivative()->setIndex(static_cast<int>(i));
  }
}

void DAE::numberVariables() {
  if (numbered_) return;
  numberList();
  numbered_ = true;
}

void DAE::runCalcCalls(bool withDerivatives) {
  if (!calcCalls_) return;
  for (SmartPtr<CalcCall>& call : *calcCalls_) call->evaluate(withDerivatives);
}

void DAE::evaluate() {
  runCalcCalls(false);
  for (EqNode* e : equations_) e->update();
}

void DAE::setValues(const double* t, const double* y, const double* yp) {
  time_->setValue(*t);
  for (size_t i = 0; i < variables_.size(); ++i) {
    variables_[i]->setValue(y[i]);
    VarNode* d = derivativeOf(variables_[i]);
    // The derivative of an unconnected "in" variable has no value to write.
    if (d->getValuePtr()) d->setValue(yp[i]);
  }
  evaluate();
}

void DAE::getValues(double* y, double* yp) {
  for (size_t i = 0; i < variables_.size(); ++i) {
    y[i] = *variables_[i]->getActiveValue();
    yp[i] = *derivativeOf(variables_[i])->getActiveValue();
  }
}

void DAE::getBounds(double* lower, double* upper) {
  for (size_t i = 0; i < variables_.size(); ++i) {
    VarNode* v = static_cast<VarNode*>(variables_[i]);
    lower[i] = v->getLower();
    upper[i] = v->getUpper();
  }
}

void DAE::getResiduals(double* res) {
  for (size_t i = 0; i < equations_.size(); ++i) res[i] = *equations_[i]->getActiveValue();
}

void DAE::jacobianY(Matrix* m) {
  numberVariables();
  runCalcCalls(true);
  RowEntries entries(m);
  fill(m, [this, &entries](int r, int c) {
    return entries(r, equations_[static_cast<size_t>(r)], variables_[static_cast<size_t>(c)]);
  });
}

void DAE::jacobianYp(Matrix* m) {
  numberVariables();
  RowEntries entries(m);
  fill(m, [this, &entries](int r, int c) {
    return entries(r, equations_[static_cast<size_t>(r)], derivativeOf(variables_[static_cast<size_t>(c)]));
  });
}

void DAE::iterationMatrix(Matrix* m, double c) {
  numberVariables();
  RowEntries entries(m);
  fill(m, [this, c, &entries](int r, int j) {
    EqNode* e = equations_[static_cast<size_t>(r)];
    EqNode* v = variables_[static_cast<size_t>(j)];
    const double dy = entries(r, e, v);
    return dy + c * entries(r, e, derivativeOf(v));
  });
}

double DAE::derivative(int equation, int variable) {
  runCalcCalls(true);
  return equations_[static_cast<size_t>(equation)]->derivative(variables_[static_cast<size_t>(variable)]);
}

double DAE::derivativeYp(int equation, int variable) {
  runCalcCalls(true);
  return equations_[static_cast<size_t>(equation)]->derivative(derivativeOf(variables_[static_cast<size_t>(variable)]));
}

SmartPtr<SparsityPattern> DAE::buildPattern(PatternKind kind) {
  numberVariables();
  const int n = numberOfVariables();
  SmartPtr<SparsityPattern> p = new SparsityPattern(numberOfEquations(), n);
  std::vector<int>& starts = p->getRowStarts();
  std::vector<int>& columns = p->getColumns();
  starts.push_back(0);
  for (EqNode* e : equations_) {
    const std::size_t start = columns.size();
    if (kind != PatternYp) collectVariableIndices(e, n, 0, columns);
    if (kind != PatternY) collectDerivativeIndices(e, n, 0, columns);
    sortRowTail(columns, start);
    starts.push_back(static_cast<int>(columns.size()));
  }
  return p;
}

SparsityPattern* DAE::patternY() {
  if (!patternY_) patternY_ = buildPattern(PatternY);
  return patternY_.get();
}

SparsityPattern* DAE::patternYp() {
  if (!patternYp_) patternYp_ = buildPattern(PatternYp);
  return patternYp_.get();
}

SparsityPattern* DAE::patternUnion() {
  if (!patternUnion_) patternUnion_ = buildPattern(PatternUnion);
  return patternUnion_.get();
}

bool DAE::conditionalsChanged() {
  for (SmartPtr<EqNode>& c : conditionals_) {
    if (conditionals::changed(c.get())) return true;
  }
  return false;
}

void DAE::updateConditionals() {
  for (SmartPtr<EqNode>& c : conditionals_) conditionals::reselect(c.get());
}

void DAE::checkBounds(std::ostream& out) { writeBoundsReport(out, owner_, variables_); }

}  // namespace KUTA
