// The FlowSheet: root of one expanded model instance and its flat lists of equations.
#include "flowsheet/flowsheet.h"

#include <cmath>
#include <vector>

#include "core/exception.h"
#include "language/model.h"

namespace KUTA {

// The FlowSheet passes itself as the owning FlowSheet of its root device, and the four problem
// pointers stay null until checkConsistency builds them.
FlowSheet::FlowSheet(Model* model)
    : ExceptionHolder(),
      Device(model, nullptr, this, 0),
      dae_(nullptr),
      integrationDAE_(nullptr),
      nla_(nullptr),
      reinitNLA_(nullptr),
      time_(new EqNode(NODE_TIME, true)) {}

// clear runs in the destructor body, so the problems and derivative pairs are released before the
// base-class destructors take down the device tree.
FlowSheet::~FlowSheet() { clear(); }

void FlowSheet::addVariable(EqNode* node) {
  if (node && node->getType() == NODE_VARIABLE) variables_.push_back(node);
}

// Example: for a + b * m with m a NODE_METHOD, the PLUS node pushes the TIMES node and follows a,
// which is a variable and ends that branch. The TIMES node is popped, pushes m and follows b.
// Popping m then returns true.
bool FlowSheet::hasPluginCall(EqNode* node) {
  // Right children wait on a stack; left children are followed in the loop, so neither
  // operator chains nor argument chains nest calls.
  std::vector<EqNode*> pending;
  while (node || !pending.empty()) {
    if (!node) {
      node = pending.back();
      pending.pop_back();
    }
    switch (node->getType()) {
      case NODE_METHOD:
        return true;
      case NODE_VARIABLE:
      case NODE_VARIABLE_REF:
      case NODE_DERIVATIVE:
        // A variable, input or derivative ends its branch, so nothing under it is searched.
        node = nullptr;
        break;
      default:
        if (node->rightNode()) pending.push_back(node->rightNode());
        node = node->leftNode();
    }
  }
  return false;
}

// Each state equation holds the state on its left and the constant on its right. An equation
// missing either side is skipped.
void FlowSheet::copyStateValues() {
  for (const SmartPtr<EqNode>& equation : stateEquations_) {
    EqNode* state = equation->leftNode();
    EqNode* constant = equation->rightNode();
    if (state && constant) constant->setValue(*state->getActiveValue());
  }
}

// A first pass checks only the shape of the tree, and nothing is evaluated unless every node
// passes. Example: for 2 * time with atCurrentTime, TIMES is an operation and its two children are
// leaves, so the tree is evaluated. Without atCurrentTime, the time node is neither a leaf nor an
// operation, so the result is false.
bool FlowSheet::constantValue(EqNode* tree, double* value, bool atCurrentTime) {
  if (!tree || !value) return false;
  std::vector<EqNode*> pending{tree};
  while (!pending.empty()) {
    EqNode* node = pending.back();
    pending.pop_back();
    const int code = node->getType();
    const bool leaf = code == NODE_REAL || code == NODE_INTEGER || code == NODE_ANY || code == NODE_PARENTHESES ||
                      (atCurrentTime && code == NODE_TIME);
    const bool operation = (code >= NODE_PLUS && code <= NODE_ROUND) || (code >= NODE_ABS && code <= NODE_PRODT) ||
                           code == NODE_MIN || code == NODE_MAX;
    if (leaf) continue;
    // An operation must have a left child, while its right child may be absent for unary
    // functions.
    if (!operation || !node->leftNode()) return false;
    pending.push_back(node->leftNode());
    if (node->rightNode()) pending.push_back(node->rightNode());
  }
  // An evaluation that throws EqNodeException or gives a non-finite result returns false and
  // leaves *value unwritten.
  try {
    const double* result = tree->update();
    if (!result || !std::isfinite(*result)) return false;
    *value = *result;
    return true;
  } catch (const EqNodeException&) {
    return false;
  }
}

void FlowSheet::startAtSpecifiedValues() {
  for (EqNode* specification : specifications_) {
    EqNode* variable = specification ? specification->leftNode() : nullptr;
    const int code = variable ? variable->getType() : -1;
    double value = 0.0;
    // A specification is skipped when it is null, when its left side is not a variable or has no
    // value pointer, or when its right side is not constant at the current time. Skipped variables
    // keep their values.
    if ((code != NODE_VARIABLE && code != NODE_VARIABLE_REF) || !variable->getValuePtr() ||
        !constantValue(specification->rightNode(), &value, true)) {
      continue;
    }
    variable->setValue(value);
  }
}

void FlowSheet::clear() {
  differentiatedEquations_.clear();
  derivativeDefinitions_.clear();
  stateEquations_.clear();
  specifications_.clear();
  equations_.clear();
  initialConditions_.clear();
  variables_.clear();
  conditionalNodes_.clear();
  deleteProblems();
  clearEquations();
  clearVariables();
  // The derivative node made for a variable points back to it. Both links are cut so that neither
  // keeps the other alive once the handles are dropped.
  for (SmartPtr<VarNode>& variable : derivativeVariables_) {
    if (!variable) continue;
    variable->setLeft(nullptr);
    // A derivative node made for the variable holds it too.
    EqNode* derivative = variable->rightNode();
    if (derivative && derivative->getType() == NODE_DERIVATIVE && derivative->leftNode() == variable.get()) {
      derivative->setLeft(nullptr);
    }
  }
  derivativeVariables_.clear();
  calcCalls_.clear();
  specificationConstants_.clear();
  // The counters, the loop state and the expanded flag are reset so that a later expand runs again
  // and counts from zero.
  expandedElements_ = 0;
  expansionTooLarge_ = false;
  valuing_ = false;
  loopPasses_ = 0;
  saidInLoops_.clear();
  setExpanded(false);
}

void FlowSheet::addExpansionDiagnostic(const SmartPtr<Exception>& e) {
  // Only inside loop passes are repeats dropped, and emplace returning false means the same level,
  // file, line and text was already said.
  if (loopPasses_ > 0 && !saidInLoops_.emplace(e->getLevel(), e->getFile(), e->getLine(), e->getMessage()).second) return;
  addException(e);
}

bool FlowSheet::countExpanded(long n, File* file, int line) {
  // This check comes before the valuing test, so once the total is passed even valuing counts
  // return false.
  if (expansionTooLarge_) return false;
  if (valuing_) return true;
  // The comparison subtracts rather than adds to avoid overflowing expandedElements_ + n. Example:
  // with a total of 10 and 8 already counted, n = 2 is accepted, while n = 3 reports the error and
  // returns false.
  if (n <= maxExpandedElements_ - expandedElements_) {
    expandedElements_ += n;
    return true;
  }
  expansionTooLarge_ = true;
  addException(makeError(file, line, "more than %ld elements expanded in FlowSheet '%s'", maxExpandedElements_,
                         getModel()->getNameCStr()));
  return false;
}

}  // namespace KUTA
