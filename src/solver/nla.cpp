// Nonlinear algebraic equation sets over expression trees.
#include "solver/nla.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "flowsheet/flowsheet.h"
#include "language/node_type.h"
#include "solver/problem_text.h"

namespace KUTA {

namespace {

bool isVariableLeaf(int type) { return type == NODE_VARIABLE || type == NODE_VARIABLE_REF || type == 15; }

// A node of these kinds holds its first operand as its left child and the rest as left children
// along its chain of right links.
bool isChainNode(int type) {
  return (type >= NODE_SUM && type <= NODE_PRODT) || type == NODE_MIN || type == NODE_MAX;
}

// The index a variable leaf counts with: a connected "in" variable counts as its source.
int leafIndex(EqNode* leaf) {
  EqNode* source = leaf;
  // A NODE_VARIABLE_REF with a left child counts as that source. Without a left child it counts as
  // itself.
  if (leaf->getType() == NODE_VARIABLE_REF && leaf->leftNode()) source = leaf->leftNode();
  VarNode* v = dynamic_cast<VarNode*>(source);
  // A non-VarNode leaf gives -1, which falls outside [first, limit) whenever first is 0 or more,
  // so collect drops it.
  return v ? v->getIndex() : -1;
}

// Walks the tree with an explicit stack; derivatives selects which leaves count.
void collect(EqNode* root, int first, int limit, int offset, std::vector<int>& out, bool derivatives) {
  // The explicit stack keeps deep trees from exhausting the call stack.
  std::vector<EqNode*> stack;
  if (root) stack.push_back(root);
  while (!stack.empty()) {
    EqNode* node = stack.back();
    stack.pop_back();
    const int type = node->getType();
    if (isVariableLeaf(type)) {
      if (!derivatives) {
        const int index = leafIndex(node);
        // For example, with limit 3 and offset 3, index 1 becomes column 4, while index 3 is
        // dropped.
        if (index >= first && index < limit) out.push_back(index + offset);
      }
      continue;
    }
    if (type == NODE_DERIVATIVE) {
      if (derivatives) {
        EqNode* variable = node->leftNode();
        int index = -1;
        if (variable) {
          index = leafIndex(variable);
        } else if (VarNode* d = dynamic_cast<VarNode*>(node)) {
          index = d->getIndex();
        }
        if (index >= first && index < limit) out.push_back(index + offset);
      }
      continue;
    }
    // These nodes contribute nothing, and their children are not walked.
    if (type == NODE_PARENTHESES || type == NODE_TIME) continue;
    if (type == NODE_METHOD) {
      // The inputs hang as left children along the right chain of derivative links.
      for (EqNode* link = node->rightNode(); link; link = link->rightNode()) {
        if (link->leftNode()) stack.push_back(link->leftNode());
      }
      continue;
    }
    if (isChainNode(type)) {
      if (node->leftNode()) stack.push_back(node->leftNode());
      for (EqNode* link = node->rightNode(); link; link = link->rightNode()) {
        if (link->leftNode()) stack.push_back(link->leftNode());
      }
      continue;
    }
    // Right first, so that the left child is walked first.
    if (node->rightNode()) stack.push_back(node->rightNode());
    if (node->leftNode()) stack.push_back(node->leftNode());
  }
}

}  // namespace

void collectVariableIndices(EqNode* root, int limit, int offset, std::vector<int>& out, int first) {
  collect(root, first, limit, offset, out, false);
}

void collectDerivativeIndices(EqNode* root, int limit, int offset, std::vector<int>& out) {
  collect(root, 0, limit, offset, out, true);
}

void sortRowTail(std::vector<int>& out, std::size_t start) {
  // Only the tail is sorted, so earlier rows stay untouched. For example, a tail {4, 1, 4} becomes
  // {1, 4}.
  std::sort(out.begin() + static_cast<long>(start), out.end());
  out.erase(std::unique(out.begin() + static_cast<long>(start), out.end()), out.end());
}

namespace conditionals {

void reselect(EqNode* conditional) {
  if (conditional->getType() == NODE_IF) {
    // For an if, the condition is evaluated and the stored flag is written only when the value
    // differs.
    const double condition = *conditional->leftNode()->update();
    if (condition != *conditional->getValuePtr()) conditional->setValue(condition);
    return;
  }
  // Only selectors whose flag is nonzero are examined. The first when with a nonzero condition
  // sets its case's flag to 1 and clears the selector, so each call makes at most one transition.
  for (EqNode* selector = conditional; selector; selector = selector->rightNode()) {
    if (*selector->getValuePtr() == 0.0) continue;
    for (EqNode* when = selector->leftNode(); when; when = when->rightNode()) {
      // A transition to its own case shares the selector's flag: nothing to switch.
      if (when->getValuePtr() == selector->getValuePtr()) continue;
      if (*when->leftNode()->update() != 0.0) {
        when->setValue(1.0);
        selector->setValue(0.0);
        return;
      }
    }
  }
}

bool changed(EqNode* conditional) {
  if (conditional->getType() == NODE_IF) {
    // This test mirrors reselect without writing any flag, though conditions are still evaluated
    // through update().
    return *conditional->leftNode()->update() != *conditional->getValuePtr();
  }
  for (EqNode* selector = conditional; selector; selector = selector->rightNode()) {
    if (*selector->getValuePtr() == 0.0) continue;
    for (EqNode* when = selector->leftNode(); when; when = when->rightNode()) {
      if (when->getValuePtr() == selector->getValuePtr()) continue;
      if (*when->leftNode()->update() != 0.0) return true;
    }
  }
  return false;
}

}  // namespace conditionals

NLA::NLA(FlowSheet* owner, bool withDerivatives)
    : calcCalls_(nullptr), conditionals_(nullptr), owner_(owner), withDerivatives_(withDerivatives) {}

NLA::~NLA() {}

void NLA::addEquation(EqNode* equation) {
  equations_.push_back(equation);
  // A null equation is stored but never counted as a diff root.
  if (equation && equation->getType() == NODE_DIFF) ++diffRoots_;
}

void NLA::addEquations(EqNode** first, EqNode** last) {
  for (; first != last; ++first) addEquation(*first);
}

void NLA::addSmartEquations(SmartPtr<EqNode>* first, SmartPtr<EqNode>* last) {
  for (; first != last; ++first) addEquation(first->get());
}

void NLA::addVariables(EqNode** first, EqNode** last) {
  for (; first != last; ++first) {
    // Null entries are skipped along with non-variable nodes.
    if (*first && (*first)->getType() == NODE_VARIABLE) variables_.push_back(*first);
  }
}

void NLA::addSmartVariables(SmartPtr<VarNode>* first, SmartPtr<VarNode>* last) {
  for (; first != last; ++first) {
    if (*first && (*first)->getType() == NODE_VARIABLE) variables_.push_back(first->get());
  }
}

void NLA::getVariables(double* x) {
  const int n = numberOfVariables();
  for (int j = 0; j < n; ++j) {
    VarNode* v = static_cast<VarNode*>(variables_[static_cast<size_t>(j)]);
    x[j] = *v->getActiveValue();
    // x holds numberOfUnknowns values: the n variables first, then with derivatives variable j's
    // derivative at n + j.
    if (withDerivatives_) x[n + j] = *v->getDerivative()->getActiveValue();
  }
}

void NLA::getDefaults(double* x) {
  const int n = numberOfVariables();
  for (int j = 0; j < n; ++j) {
    VarNode* v = static_cast<VarNode*>(variables_[static_cast<size_t>(j)]);
    x[j] = v->getDefault();
    if (withDerivatives_) x[n + j] = v->getDerivative()->getDefault();
  }
}

void NLA::getBounds(double* lower, double* upper) {
  const int n = numberOfVariables();
  for (int j = 0; j < n; ++j) {
    VarNode* v = static_cast<VarNode*>(variables_[static_cast<size_t>(j)]);
    lower[j] = v->getLower();
    upper[j] = v->getUpper();
    if (withDerivatives_) {
      VarNode* d = v->getDerivative();
      lower[n + j] = d->getLower();
      upper[n + j] = d->getUpper();
    }
  }
}

void NLA::runCalcCalls(bool withDerivatives) {
  if (!calcCalls_) return;
  for (SmartPtr<CalcCall>& call : *calcCalls_) call->evaluate(withDerivatives);
}

void NLA::setVariables(const double* x) {
  const int n = numberOfVariables();
  // A diff row's residual reads the calls' partial derivatives.
  const bool partials = diffRoots_ > 0;
  // When a tape is compiled, the conditionals and calc calls run through between, after the inputs
  // are written and before the tape evaluates, so they see the new point.
  if (ensureTape()) {
    auto between = [this, partials]() {
      if (conditionals_) {
        for (SmartPtr<EqNode>& c : *conditionals_) conditionals::reselect(c.get());
      }
      runCalcCalls(partials);
    };
    // The same values into the nodes and the tape's slots.
    if (x) {
      bindInputs();
      tape_->setInputsAndEvaluate(x, between);
    } else {
      // When x is null, no value changes; the conditionals and calls are simply re-run at the
      // current point before the tape evaluates.
      between();
      tape_->evaluate();
    }
    return;
  }
  if (x) {
    for (int j = 0; j < n; ++j) {
      VarNode* v = static_cast<VarNode*>(variables_[static_cast<size_t>(j)]);
      v->setValue(x[j]);
      if (withDerivatives_) v->getDerivative()->setValue(x[n + j]);
    }
  }
  if (conditionals_) {
    for (SmartPtr<EqNode>& c : *conditionals_) conditionals::reselect(c.get());
  }
  runCalcCalls(partials);
  // The trees are synced before being walked, so they hold the latest values the owner or the tape
  // produced.
  syncTrees();
  for (EqNode* e : equations_) evaluateEquation(e);
}

void NLA::evaluateEquation(EqNode* e) {
  switch (e->getType()) {
    // For example, a = 5 and b = 3 under a > b give 2. Under a < b they give 3 - 5 = -2, negative
    // because the comparison fails.
    case NODE_GREATER:
    case NODE_GREATER_EQUAL: {
      const double a = *e->leftNode()->update();
      e->setValue(a - *e->rightNode()->update());
      break;
    }
    case NODE_LESS:
    case NODE_LESS_EQUAL: {
      const double a = *e->leftNode()->update();
      e->setValue(*e->rightNode()->update() - a);
      break;
    }
    // Diff roots have no value of their own; diffResidual forms their residual from the operand
    // row.
    case NODE_DIFF:
      break;
    default:
      e->update();
  }
}

void NLA::mapRowConditionals() {
  // The list and its size are remembered, and setVariablesOfRows maps again when either one
  // changes.
  mappedConditionals_ = conditionals_;
  mappedConditionalCount_ = conditionals_ ? conditionals_->size() : 0;
  rowConditionalStarts_.assign(equations_.size() + 1, 0);
  rowConditionals_.clear();
  if (mappedConditionalCount_ == 0) return;
  // An if node of an equation shares its selector's flag, a case link the flag of its case's
  // selector: the flags tell the conditionals.
  std::unordered_map<const double*, int> byFlag;
  // emplace keeps the first conditional registered for a flag. An if maps its own flag, and a case
  // chain maps the flag of every selector along its right links.
  for (std::size_t c = 0; c < mappedConditionalCount_; ++c) {
    EqNode* conditional = (*conditionals_)[c].get();
    if (conditional->getType() == NODE_IF) {
      byFlag.emplace(conditional->getValuePtr(), static_cast<int>(c));
    } else {
      for (EqNode* link = conditional; link; link = link->rightNode())
        byFlag.emplace(link->getValuePtr(), static_cast<int>(c));
    }
  }
  std::vector<EqNode*> stack;
  for (std::size_t i = 0; i < equations_.size(); ++i) {
    const int operand = operandRows_[i];
    const std::size_t start = rowConditionals_.size();
    // A diff root walks its operand's tree, so it picks up the operand's conditionals.
    stack.assign(1, equations_[static_cast<size_t>(operand >= 0 ? operand : static_cast<int>(i))]);
    // The walk of collect: leaves end it, plug-in outputs lead to their inputs.
    while (!stack.empty()) {
      EqNode* node = stack.back();
      stack.pop_back();
      // The walk pushes both children unconditionally, so null children arrive here and are
      // skipped.
      if (!node) continue;
      const int type = node->getType();
      if (isVariableLeaf(type) || type == NODE_DERIVATIVE || type == NODE_PARENTHESES || type == NODE_TIME) continue;
      // An if or case node records its conditional, and the walk then continues into its children.
      if (type == NODE_IF || type == NODE_CASE) {
        auto found = byFlag.find(node->getValuePtr());
        if (found != byFlag.end()) rowConditionals_.push_back(found->second);
      }
      if (type == NODE_METHOD) {
        for (EqNode* link = node->rightNode(); link; link = link->rightNode()) stack.push_back(link->leftNode());
        continue;
      }
      stack.push_back(node->rightNode());
      stack.push_back(node->leftNode());
    }
    // Each row's list comes out ascending and free of repeats.
    sortRowTail(rowConditionals_, start);
    rowConditionalStarts_[i + 1] = static_cast<int>(rowConditionals_.size());
  }
}

void NLA::setVariablesOfRows(int m, const int* cols, const double* x, int count, const int* rows) {
  // Calling pattern() ensures operandRows_ is filled before rows are looked up.
  pattern();
  // The trees hold the values of the last evaluation of the tape, if any, before one of them
  // is walked.
  syncTrees();
  for (int k = 0; k < m; ++k) unknown(cols[k])->setValue(x[k]);
  if (conditionals_ && !conditionals_->empty()) {
    if (mappedConditionals_ != conditionals_ || mappedConditionalCount_ != conditionals_->size()) mapRowConditionals();
    inPart_.resize(conditionals_->size(), 0);
    partConditionals_.clear();
    // inPart_ marks keep each conditional listed once, even when several requested rows share it.
    for (int k = 0; k < count; ++k) {
      const std::size_t r = static_cast<std::size_t>(rows[k]);
      for (int t = rowConditionalStarts_[r]; t < rowConditionalStarts_[r + 1]; ++t) {
        const int c = rowConditionals_[static_cast<size_t>(t)];
        if (inPart_[static_cast<size_t>(c)]) continue;
        inPart_[static_cast<size_t>(c)] = 1;
        partConditionals_.push_back(c);
      }
    }
    // Sorting makes re-selection follow list order, whatever order the rows came in. Clearing each
    // mark on the way leaves inPart_ all zeros for the next call.
    std::sort(partConditionals_.begin(), partConditionals_.end());
    for (int c : partConditionals_) {
      inPart_[static_cast<size_t>(c)] = 0;
      conditionals::reselect((*conditionals_)[static_cast<size_t>(c)].get());
    }
  }
  runCalcCalls(diffRoots_ > 0);
  for (int k = 0; k < count; ++k) {
    // A diff row's residual takes the derivatives of its operand's tree, which must hold this
    // point's values, though the operand's variables are not in the diff row's pattern.
    const int operand = operandRows_[static_cast<size_t>(rows[k])];
    // A diff row evaluates its operand's equation, which is what diffResidual later reads.
    evaluateEquation(equations_[static_cast<size_t>(operand >= 0 ? operand : rows[k])]);
  }
}

double NLA::diffResidual(int r, double (NLA::*derivative)(int, EqNode*)) {
  const int n = numberOfVariables();
  const std::vector<int>& starts = pattern_->getRowStarts();
  const std::vector<int>& columns = pattern_->getColumns();
  double sum = 0.0;
  // The walk runs over the operand row's columns; columns n and above are derivative columns, so
  // they are skipped. For example, F = 2 x0 + 3 x1 with x0' = 1 and x1' = 4 gives 2 * 1 + 3 * 4 =
  // 14.
  for (int k = starts[static_cast<size_t>(r)]; k < starts[static_cast<size_t>(r) + 1]; ++k) {
    const int j = columns[static_cast<size_t>(k)];
    if (j >= n) continue;
    VarNode* v = static_cast<VarNode*>(variables_[static_cast<size_t>(j)]);
    sum += (this->*derivative)(r, v) * *v->getDerivative()->getActiveValue();
  }
  return sum;
}

void NLA::getResidualsOfRows(int count, const int* rows, double* res) {
  pattern();
  syncTrees();
  for (int k = 0; k < count; ++k) {
    const int operand = operandRows_[static_cast<size_t>(rows[k])];
    // Only the trees were evaluated by setVariablesOfRows, so diff rows take tree derivatives and
    // plain rows take the tree root's value.
    res[k] = operand >= 0 ? diffResidual(operand, &NLA::treeRowDerivative)
                          : *equations_[static_cast<size_t>(rows[k])]->getActiveValue();
  }
}

void NLA::jacobianOfRows(int count, const int* rows, double* values) {
  SparsityPattern* p = pattern();
  syncTrees();
  runCalcCalls(true);
  const std::vector<int>& starts = p->getRowStarts();
  const std::vector<int>& columns = p->getColumns();
  const int n = numberOfVariables();
  // Long rows as jacobian takes them, from one preparation of the tree.
  const int longRow = 32;
  size_t at = 0;
  for (int t = 0; t < count; ++t) {
    const int r = rows[t];
    const int k0 = starts[static_cast<size_t>(r)];
    const int k1 = starts[static_cast<size_t>(r) + 1];
    const int operand = operandRows_[static_cast<size_t>(r)];
    // Preparation is tried only for plain rows with at least longRow entries. Comparisons are
    // excluded because rows_ carries no comparison signs.
    const bool prepared = operand < 0 && k1 - k0 >= longRow &&
                          !isComparison(equations_[static_cast<size_t>(r)]->getType()) &&
                          rows_.prepare(equations_[static_cast<size_t>(r)]);
    for (int k = k0; k < k1; ++k) {
      const int j = columns[static_cast<size_t>(k)];
      if (prepared)
        values[at++] = rows_.derivative(unknown(j));
      else if (operand < 0)
        values[at++] = treeRowDerivative(r, unknown(j));
      else
        values[at++] = treeRowDerivative(operand, unknown(j - n));
    }
  }
}

EqNode* NLA::unknown(int column) {
  const int n = numberOfVariables();
  // For example, with n = 3, column 1 is variable 1, while column 4 is the derivative node of
  // variable 1.
  if (column < n) return variables_[static_cast<size_t>(column)];
  return static_cast<VarNode*>(variables_[static_cast<size_t>(column - n)])->getDerivative();
}

bool NLA::isComparison(int type) {
  return type == NODE_GREATER || type == NODE_GREATER_EQUAL || type == NODE_LESS || type == NODE_LESS_EQUAL;
}

void NLA::syncTrees() {
  // Without an owner, the tape writes back only when its values are newer than the trees.
  if (owner_) {
    owner_->syncTrees(tape_.get());
  } else if (tape_ && tape_->stale()) {
    tape_->writeBackAll();
  }
}

void NLA::recompile() {
  // The trees are synced before the tape is dropped, so they keep the values of its last
  // evaluation.
  if (!tape_) return;
  syncTrees();
  tape_.reset();
}

std::vector<double*> NLA::tapeInputs() {
  // The tape's inputs are the unknowns' value slots in column order, matching the pattern's
  // columns.
  std::vector<double*> inputs(static_cast<size_t>(numberOfUnknowns()));
  for (int j = 0; j < numberOfUnknowns(); ++j) inputs[static_cast<size_t>(j)] = unknown(j)->getValuePtr();
  return inputs;
}

void NLA::bindInputs() {
  if (!tape_->inputsBound()) tape_->bindInputs(tapeInputs());
}

EqTape* NLA::ensureTape() {
  // A compiled tape is reused. A failed compile clears compileWanted_, so no further attempt is
  // made until compile() is called again.
  if (tape_ || !compileWanted_) return tape_.get();
  std::vector<EqTape::Form> forms;
  for (EqNode* e : equations_) {
    // The forms mirror the signs that evaluateEquation uses for each root kind.
    switch (e->getType()) {
      case NODE_GREATER:
      case NODE_GREATER_EQUAL:
        forms.push_back(EqTape::LeftMinusRight);
        break;
      case NODE_LESS:
      case NODE_LESS_EQUAL:
        forms.push_back(EqTape::RightMinusLeft);
        break;
      case NODE_DIFF:
        forms.push_back(EqTape::Skipped);
        break;
      default:
        forms.push_back(EqTape::Plain);
    }
  }
  tape_.reset(new EqTape());
  tape_->compile(equations_, forms, tapeInputs());
  // The compile count lets batches_ plan again after a recompile.
  ++tapeCompiles_;
  if (!tape_->usable()) {
    tape_.reset();
    compileWanted_ = false;
  }
  return tape_.get();
}

double NLA::rowDerivative(int i, EqNode* u) {
  // Rows the tape does not serve are taken from the tree.
  if (tape_ && tape_->serves(i)) return tape_->derivative(i, u ? u->getValuePtr() : nullptr);
  return treeRowDerivative(i, u);
}

double NLA::treeRowDerivative(int i, EqNode* u) {
  EqNode* e = equations_[static_cast<size_t>(i)];
  switch (e->getType()) {
    case NODE_GREATER:
    case NODE_GREATER_EQUAL:
      return e->leftNode()->derivative(u) - e->rightNode()->derivative(u);
    case NODE_LESS:
    case NODE_LESS_EQUAL:
      return e->rightNode()->derivative(u) - e->leftNode()->derivative(u);
    default:
      return e->derivative(u);
  }
}

void NLA::getResiduals(double* res) {
  bool prepared = false;  // the pattern built and the tape's derivatives refreshed
  const int m = numberOfEquations();
  // Once the pattern is built the diff rows are known without a visit to each tree.
  const bool known = pattern_ && operandRows_.size() == equations_.size();
  for (int i = 0; i < m; ++i) {
    const bool diff = known ? operandRows_[static_cast<size_t>(i)] >= 0
                            : equations_[static_cast<size_t>(i)]->getType() == NODE_DIFF;
    if (!diff) {
      res[i] = tape_ && tape_->serves(i) ? tape_->residual(i) : *equations_[static_cast<size_t>(i)]->getActiveValue();
      continue;
    }
    // Building the pattern and refreshing the tape's derivatives happen at most once per call, and
    // only when a diff row occurs.
    if (!prepared) {
      pattern();
      if (tape_) tape_->refresh();
      prepared = true;
    }
    res[i] = diffResidual(operandRows_[static_cast<size_t>(i)], &NLA::rowDerivative);
  }
}

void NLA::jacobian(Matrix* J) {
  pattern();
  // With a tape, no whole sync is done here; a long row's tree is brought up to date by writeBack
  // before it is walked.
  if (!tape_) syncTrees();
  // reset(false) clears the factored state but keeps sparse values, since every entry is
  // overwritten below.
  J->reset(false);
  runCalcCalls(true);
  SparsityPattern* p = J->getPattern();
  const std::vector<int>& starts = p->getRowStarts();
  const std::vector<int>& columns = p->getColumns();
  const std::vector<double*>& elements = J->getElements();
  const bool transposed = p->isTransposed();
  const int n = numberOfVariables();
  // A long row of a plain equation takes its entries from one preparation of the tree
  // (the same values as the per-entry walk).
  const int longRow = 32;
  if (ensureTape()) {
    bindInputs();
    tape_->refresh();
    lanes_.resize(EqTape::kLanes);
    laneValues_.resize(EqTape::kLanes);
    laneFailures_.resize(EqTape::kLanes);
  }
  auto fillRow = [&](int r) {
    const int k0 = starts[static_cast<size_t>(r)];
    const int k1 = starts[static_cast<size_t>(r) + 1];
    // The tape is used only for non-transposed plain rows that it serves.
    if (tape_ && !transposed && operandRows_[static_cast<size_t>(r)] < 0 && tape_->serves(r)) {
      if (k1 - k0 < longRow) {
        // The whole row from sweeps of the tape, failures thrown in entry order.
        for (int k = k0; k < k1; k += EqTape::kLanes) {
          // Entries are taken in groups of at most kLanes, and the last group holds the remainder.
          const int count = std::min(EqTape::kLanes, k1 - k);
          for (int s = 0; s < count; ++s) {
            lanes_[static_cast<size_t>(s)] = unknown(columns[static_cast<size_t>(k + s)])->getValuePtr();
          }
          tape_->derivatives(r, lanes_.data(), count, laneValues_.data(), laneFailures_.data());
          for (int s = 0; s < count; ++s) {
            // Entries before a failing lane are already written when raise is called.
            if (laneFailures_[static_cast<size_t>(s)]) tape_->raise(laneFailures_[static_cast<size_t>(s)]);
            *elements[static_cast<size_t>(k + s)] = laneValues_[static_cast<size_t>(s)];
          }
        }
        return;
      }
      // A long row is taken from the tree, which must hold the values first.
      tape_->writeBack(r);
    }
    // This applies the same long-row rule as jacobianOfRows.
    const bool prepared = !transposed && operandRows_[static_cast<size_t>(r)] < 0 &&
                          starts[static_cast<size_t>(r) + 1] - starts[static_cast<size_t>(r)] >= longRow &&
                          !isComparison(equations_[static_cast<size_t>(r)]->getType()) &&
                          rows_.prepare(equations_[static_cast<size_t>(r)]);
    for (int k = starts[static_cast<size_t>(r)]; k < starts[static_cast<size_t>(r) + 1]; ++k) {
      const int c = columns[static_cast<size_t>(k)];
      const int i = transposed ? c : r;
      const int j = transposed ? r : c;
      const int operand = operandRows_[static_cast<size_t>(i)];
      if (prepared) {
        *elements[static_cast<size_t>(k)] = rows_.derivative(unknown(j));
      } else if (operand < 0) {
        *elements[static_cast<size_t>(k)] = rowDerivative(i, unknown(j));
      } else if (!transposed) {
        // A diff row holds the values of its operand's row, which precedes it and is filled
        // already, entry by entry: the operand's variable columns come first in its row.
        const int from = starts[static_cast<size_t>(operand)] + (k - starts[static_cast<size_t>(r)]);
        *elements[static_cast<size_t>(k)] = *elements[static_cast<size_t>(from)];
      } else {
        *elements[static_cast<size_t>(k)] = rowDerivative(operand, unknown(j - n));
      }
    }
  };
  // Without a tape, or over a transposed pattern, every stored row is filled in order.
  if (!tape_ || transposed) {
    for (int r = 0; r < p->storedRows(); ++r) fillRow(r);
    return;
  }
  // The short served rows of plain equations from the tape's batches, which throw nothing;
  // failures are thrown by fillRow in row order. A diff row copies its operand's row, which
  // precedes it and is written first.
  if (!batches_.planned(p, tapeCompiles_)) {
    batches_.plan(tape_.get(), p, tapeCompiles_, [&](int r, std::vector<const double*>& lanes) {
      const int k0 = starts[static_cast<size_t>(r)];
      const int k1 = starts[static_cast<size_t>(r) + 1];
      // A row joins a batch only if it is a plain served row, shorter than longRow and no longer
      // than kBatchLanes.
      if (operandRows_[static_cast<size_t>(r)] >= 0 || !tape_->serves(r) || k1 - k0 >= longRow ||
          k1 - k0 > EqTape::kBatchLanes) {
        return false;
      }
      for (int k = k0; k < k1; ++k) lanes.push_back(unknown(columns[static_cast<size_t>(k)])->getValuePtr());
      return true;
    });
  }
  batches_.fill(tape_.get(), J, [](int, const double*) {}, fillRow);
}

void NLA::resetVariables() {
  for (EqNode* node : variables_) {
    VarNode* v = static_cast<VarNode*>(node);
    v->setValue(v->getDefault());
    if (withDerivatives_) {
      VarNode* d = v->getDerivative();
      d->setValue(d->getDefault());
    } else if (VarNode* d = static_cast<VarNode*>(v->rightNode())) {
      if (d->getValuePtr()) d->setValue(0.0);
    }
  }
}

SparsityPattern* NLA::pattern() {
  if (pattern_) return pattern_.get();
  const int n = numberOfVariables();
  const int m = numberOfEquations();
  // Check the diff rows before anything changes.
  std::vector<int> operands(static_cast<size_t>(m), -1);
  for (int i = 0; i < m; ++i) {
    EqNode* e = equations_[static_cast<size_t>(i)];
    if (e->getType() != NODE_DIFF) continue;
    // Only earlier equations are searched, so each operand precedes its diff row.
    auto found = std::find(equations_.begin(), equations_.begin() + i, e->leftNode());
    if (found == equations_.begin() + i) throw std::string("the differentiated equation of a diff row is not in the set");
    operands[static_cast<size_t>(i)] = static_cast<int>(found - equations_.begin());
  }
  operandRows_ = operands;
  const size_t unknowns = static_cast<size_t>(numberOfUnknowns());
  modelDefaults_.assign(unknowns, 0.0);
  raisedDefaults_.assign(unknowns, 0.0);
  // A derivative node takes the same index j as its variable and the same raise. For example, j =
  // 3 with default 1.0 becomes 1.000003, and both values are remembered.
  auto raise = [&](VarNode* v, int j, size_t at) {
    v->setIndex(j);
    modelDefaults_[at] = v->getDefault();
    v->setDefault(v->getDefault() + 1e-6 * j);
    raisedDefaults_[at] = v->getDefault();
  };
  for (int j = 0; j < n; ++j) {
    VarNode* v = static_cast<VarNode*>(variables_[static_cast<size_t>(j)]);
    raise(v, j, static_cast<size_t>(j));
    if (withDerivatives_) raise(v->getDerivative(), j, static_cast<size_t>(n + j));
  }
  SmartPtr<SparsityPattern> p = new SparsityPattern(m, numberOfUnknowns());
  std::vector<int>& starts = p->getRowStarts();
  std::vector<int>& columns = p->getColumns();
  starts.push_back(0);
  for (EqNode* e : equations_) {
    const std::size_t start = columns.size();
    // A diff row's columns are its operand's variable indexes shifted by n.
    if (e->getType() == NODE_DIFF) {
      collectVariableIndices(e->leftNode(), n, n, columns);
    } else {
      collectVariableIndices(e, n, 0, columns);
      if (withDerivatives_) collectDerivativeIndices(e, n, n, columns);
    }
    sortRowTail(columns, start);
    starts.push_back(static_cast<int>(columns.size()));
  }
  // The pattern is stored only after every row is built, so later calls return it as it stands.
  pattern_ = p;
  return pattern_.get();
}

double NLA::modelStart(int j, double value) const {
  const size_t at = static_cast<size_t>(j);
  // For example, the raised value 1.000003 maps back to 1.0. Any other value, or an index outside
  // the stored range, is returned as given.
  if (j < 0 || at >= raisedDefaults_.size() || value != raisedDefaults_[at]) return value;
  return modelDefaults_[at];
}

void NLA::checkBounds(std::ostream& out) { writeBoundsReport(out, owner_, variables_); }

}  // namespace KUTA
