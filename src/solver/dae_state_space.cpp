// The FlowSheet's equations split into states, algebraic variables and inputs.
#include "solver/dae_state_space.h"

#include <algorithm>

#include "solver/nla.h"

namespace KUTA {

// mainDAE may be null here. Then numberVariables finds no states, so every non-input variable
// counts as algebraic.
DAEStateSpace::DAEStateSpace(EqNode* time, FlowSheet* owner, DAE* mainDAE)
    : DAE(time, owner), mainDAE_(mainDAE), states_(0), algebraics_(0) {}

DAEStateSpace::~DAEStateSpace() {}

// The search runs over variables_, and numberVariables removes the inputs from that list. A
// specification added after the numbering therefore finds nothing and adds no input.
void DAEStateSpace::addInputs(EqNode** first, EqNode** last) {
  for (; first != last; ++first) {
    EqNode* operand = (*first)->leftNode();
    auto found = std::find(variables_.begin(), variables_.end(), operand);
    if (operand && found != variables_.end()) inputs_.push_back(*found);
  }
}

int DAEStateSpace::numberOfStates() {
  numberVariables();
  return states_;
}

int DAEStateSpace::numberOfAlgebraics() {
  numberVariables();
  return algebraics_;
}

// This does not mark the list as numbered. If the numbering has not run yet, a later
// numberOfStates or numberOfAlgebraics call numbers the variables and overwrites both counts.
void DAEStateSpace::setNumberOfStates(int n) {
  states_ = n;
  algebraics_ = numberOfVariables() - n;
}

void DAEStateSpace::numberVariables() {
  if (numbered_) return;
  auto isInput = [this](EqNode* v) { return std::find(inputs_.begin(), inputs_.end(), v) != inputs_.end(); };
  std::vector<EqNode*> states;
  if (mainDAE_) {
    SparsityPattern* p = mainDAE_->patternYp();
    const int columns = mainDAE_->numberOfVariables();
    int rowCount = p->storedRows();
    const std::vector<int>& starts = p->getRowStarts();
    for (int r = 0; r < rowCount; ++r) {
      for (int k = starts[static_cast<size_t>(r)]; k < starts[static_cast<size_t>(r) + 1]; ++k) {
        // A transposed pattern stores columns as rows, so there the row index is the variable
        // index.
        const int c = p->isTransposed() ? r : p->getColumns()[static_cast<size_t>(k)];
        if (c < 0 || c >= columns) continue;
        EqNode* node = mainDAE_->getVariable(c);
        // Matching is by node pointer. Main-DAE variables absent from this DAE are skipped.
        if (std::find(variables_.begin(), variables_.end(), node) == variables_.end()) continue;
        // Skipping inputs and nodes already taken keeps each state once, in the order of its first
        // dF/dy' entry.
        if (isInput(node) || std::find(states.begin(), states.end(), node) != states.end()) continue;
        states.push_back(node);
      }
    }
  }
  // For example, take variables [a, b, c, u] with input u, where the entries hit c and then a. The
  // list becomes [c, a, b], with states_ = 2 and algebraics_ = 1.
  std::vector<EqNode*> ordered(states);
  for (EqNode* v : variables_) {
    if (!isInput(v) && std::find(states.begin(), states.end(), v) == states.end()) ordered.push_back(v);
  }
  variables_ = ordered;
  states_ = static_cast<int>(states.size());
  algebraics_ = static_cast<int>(ordered.size()) - states_;
  numberList();
  const int n = numberOfVariables();
  // Each input and its derivative node get index n + k, past the solution components. That lets
  // patternU and jacobianU address input k as column n + k.
  for (size_t k = 0; k < inputs_.size(); ++k) {
    VarNode* u = static_cast<VarNode*>(inputs_[k]);
    u->setIndex(n + static_cast<int>(k));
    u->getDerivative()->setIndex(n + static_cast<int>(k));
  }
  numbered_ = true;
}

void DAEStateSpace::setValues(const double* x, const double* xp, const double* y, const double* u) {
  numberVariables();
  for (int i = 0; i < states_; ++i) {
    VarNode* v = static_cast<VarNode*>(variables_[static_cast<size_t>(i)]);
    v->setValue(x[i]);
    VarNode* d = v->getDerivative();
    // A derivative node without a value pointer receives no xp entry.
    if (d->getValuePtr()) d->setValue(xp[i]);
  }
  // Algebraic i sits at list position states_ + i.
  for (int i = 0; i < algebraics_; ++i) variables_[static_cast<size_t>(states_ + i)]->setValue(y[i]);
  setInputs(u);
  evaluate();
}

void DAEStateSpace::setInputs(const double* u) {
  for (size_t k = 0; k < inputs_.size(); ++k) inputs_[k]->setValue(u[k]);
}

void DAEStateSpace::getInputs(double* u) {
  for (size_t k = 0; k < inputs_.size(); ++k) u[k] = *inputs_[k]->getActiveValue();
}

void DAEStateSpace::getInputBounds(double* lower, double* upper) {
  for (size_t k = 0; k < inputs_.size(); ++k) {
    VarNode* v = static_cast<VarNode*>(inputs_[k]);
    lower[k] = v->getLower();
    upper[k] = v->getUpper();
  }
}

// This does not number the variables first. The input argument indexes inputs_ in the order
// addInputs built it.
double DAEStateSpace::derivativeU(int equation, int input) {
  runCalcCalls(true);
  syncTrees();
  return equations_[static_cast<size_t>(equation)]->derivative(inputs_[static_cast<size_t>(input)]);
}

void DAEStateSpace::jacobianU(Matrix* m) {
  numberVariables();
  runCalcCalls(true);
  syncTrees();
  const int n = numberOfVariables();
  // Pattern column c maps back to input c - n.
  fill(m, [this, n](int r, int c) {
    return equations_[static_cast<size_t>(r)]->derivative(inputs_[static_cast<size_t>(c - n)]);
  });
}

SparsityPattern* DAEStateSpace::patternU() {
  // The pattern is built once and cached. Inputs added afterwards do not appear in it.
  if (patternU_) return patternU_.get();
  numberVariables();
  const int n = numberOfVariables();
  const int limit = n + numberOfInputs();
  SmartPtr<SparsityPattern> p = new SparsityPattern(numberOfEquations(), limit);
  std::vector<int>& starts = p->getRowStarts();
  std::vector<int>& columns = p->getColumns();
  starts.push_back(0);
  for (EqNode* e : equations_) {
    const std::size_t start = columns.size();
    collectVariableIndices(e, limit, 0, columns, n);
    // Only the entries from start are sorted, so each row is ordered on its own.
    sortRowTail(columns, start);
    starts.push_back(static_cast<int>(columns.size()));
  }
  patternU_ = p;
  return patternU_.get();
}

}  // namespace KUTA
