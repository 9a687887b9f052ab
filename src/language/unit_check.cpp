// Units of measurement of expression trees and the consistency check of an entity's
// expressions.
#include <string>
#include <vector>

#include "language/calc_method.h"
#include "language/calc_object.h"
#include "language/model.h"
#include "language/sym_equation.h"
#include "language/text_utils.h"
#include "language/trace.h"
#include "language/work_space.h"
#include "units/unit.h"
#include "units/unit_table.h"

namespace KUTA {

namespace {

Mensura::Unit parseUnit(const std::string& text) {
  WorkSpace* workspace = WorkSpace::getCurrent();
  if (!workspace) {
    Mensura::Unit none;
    none.setError("no workspace to read units with");
    return none;
  }
  return workspace->getUnits().parse(text);
}

void traceComparison(const Mensura::Unit& left, const Mensura::Unit& right) {
  trace(5, "Left Unit: %s Right Unit: %s\n", left.getNameCStr(), right.getNameCStr());
}

[[noreturn]] void throwIncompatible(const Model& scope, const StrNode* at, const StrNode* left,
                                    const Mensura::Unit& leftUnit, const StrNode* right,
                                    const Mensura::Unit& rightUnit) {
  throw makeWarning(at->getFile(), at->getLine(), "%s [%s] and %s [%s] have incompatible units",
                    echoed(scope.str(left)).c_str(), leftUnit.getDimensionText().c_str(), echoed(scope.str(right)).c_str(),
                    rightUnit.getDimensionText().c_str());
}

[[noreturn]] void throwNoUnit(const Model& scope, const StrNode* node) {
  throw makeError(node->getFile(), node->getLine(), "'%s' has no unit of measurement", echoed(scope.str(node)).c_str());
}

bool isDimensionless(const Mensura::Unit& unit) { return unit.sameDimension(Mensura::Unit()); }

// The unit of the "Unit" attribute found on declaration or up its bases; dimensionless when
// there is none or it holds no unit.
Mensura::Unit declaredUnit(const Model* declaration) {
  const Model* attribute = declaration->getAttribute("Unit");
  if (attribute) {
    const boost::any value = attribute->getValue();
    if (const Mensura::Unit* unit = boost::any_cast<Mensura::Unit>(&value)) return *unit;
  }
  return Mensura::Unit();
}

Model* declarationAt(const Model& scope, int index) {
  const std::ptrdiff_t count = scope.declarationsEnd() - scope.declarationsBegin();
  if (index < 0 || index >= count) return nullptr;
  return scope.declarationsBegin()[index];
}

template <class Entries, class Tree>
void checkEach(const Entries& entries, Model* owner, Tree tree) {
  for (const auto& entry : entries) {
    try {
      owner->unit(tree(entry), owner);
    } catch (const SmartPtr<Exception>& e) {
      owner->addException(e);
    }
  }
}

template <class T>
struct Range {
  const T* first;
  const T* last;
  const T* begin() const { return first; }
  const T* end() const { return last; }
};

template <class T>
Range<T> range(const T* first, const T* last) {
  return Range<T>{first, last};
}

const StrNode* treeOf(const SmartPtr<StrNode>& node) { return node.get(); }
const StrNode* expressionOf(const SmartPtr<SymEquation>& equation) {
  return equation ? equation->getExpression() : nullptr;
}

// The unit of a plug-in method call, computed by holder, the Plugin parameter whose
// calculation object serves the method; the arguments' units are computed by context. The
// unit of a method with no output, or with several, is dimensionless.
Mensura::Unit methodUnit(Model& holder, const StrNode* node, Model* context) {
  CalcObject* object = holder.getCalcObject();
  if (!object || !WorkSpace::getCurrent()) {
    throw makeWarning(node->getFile(), node->getLine(), "Plugin could not be loaded for checking method");
  }
  SmartPtr<CalcMethod> method = object->getMethod(node->getText());
  method->check(WorkSpace::getCurrent()->getUnits());
  if (!method->isChecked()) {
    throw makeError(node->getFile(), node->getLine(), "error in method '%s': %s", method->getName().c_str(),
                    object->getMessage());
  }
  const std::vector<SmartPtr<StrNode>>& arguments = node->getArguments();
  const int count = static_cast<int>(arguments.size());
  for (int i = 0; i < count; ++i) {
    if (i >= method->getNumInputs()) {
      throw makeError(node->getFile(), node->getLine(), "error in method '%s', too many input arguments",
                      method->getName().c_str());
    }
    const Mensura::Unit expected = method->getInputUnit(i);
    const Mensura::Unit given = context->unit(arguments[static_cast<std::size_t>(i)].get(), context);
    traceComparison(expected, given);
    if (!expected.sameDimension(given)) {
      throw makeWarning(node->getFile(), node->getLine(),
                        "method %s argument %d [%s] and %s [%s] have incompatible units", node->getText().c_str(),
                        i + 1, expected.getDimensionText().c_str(),
                        echoed(context->str(arguments[static_cast<std::size_t>(i)].get())).c_str(),
                        given.getDimensionText().c_str());
    }
  }
  if (count != method->getNumInputs()) {
    throw makeError(node->getFile(), node->getLine(), "error in method '%s', waiting for %d inputs but received %d",
                    method->getName().c_str(), method->getNumInputs(), count);
  }
  if (method->getNumOutputs() == 1) return method->getOutputUnit(0);
  return Mensura::Unit();
}

}  // namespace

// The cases of Model::unit. Each keeps its units in its own frame, so that the recursion
// over a tree costs little stack per level.
namespace {

using Unit = Mensura::Unit;

// The operators whose operands the reader groups to the left.
bool isOperator(const StrNode* node) {
  switch (node ? node->getType() : -1) {
    case NODE_PLUS:
    case NODE_MINUS:
    case NODE_EQUATION:
    case NODE_GREATER:
    case NODE_GREATER_EQUAL:
    case NODE_LESS:
    case NODE_LESS_EQUAL:
    case NODE_TIMES:
    case NODE_DIVIDE:
    case NODE_POWER:
      return true;
    default:
      return false;
  }
}

// *, / and ^ compute their right operand before the left one.
bool rightFirst(int code) { return code == NODE_TIMES || code == NODE_DIVIDE || code == NODE_POWER; }

// The right operand of *, / or ^; an exponent must be dimensionless.
Unit rightUnit(Model& scope, const StrNode* node, Model* context) {
  const Unit right = scope.unit(node->getRight(), context);
  if (node->getType() == NODE_POWER && !isDimensionless(right)) {
    throw makeWarning(node->getFile(), node->getLine(), "%s [%s] should be dimensionless",
                      echoed(scope.str(node->getRight())).c_str(), right.getDimensionText().c_str());
  }
  return right;
}

// +, -, = and the comparisons: both sides of one dimension, left before right. * and /:
// the right operand first. ^: the dimensionless exponent first; its factor is the power.
// A long sum is a long chain of left children: the chain is walked in a loop, computing
// each right operand where the recursive form would, on the way down for *, / and ^, on
// the way back up for the others.
[[gnu::noinline]] Unit operatorUnit(Model& scope, const StrNode* node, Model* context) {
  std::vector<const StrNode*> chain;
  std::vector<Unit> rights;
  for (; isOperator(node); node = node->getLeft()) {
    chain.push_back(node);
    rights.push_back(rightFirst(node->getType()) ? rightUnit(scope, node, context) : Unit());
  }
  Unit value = scope.unit(node, context);
  for (std::size_t i = chain.size(); i-- > 0;) {
    const StrNode* op = chain[i];
    switch (op->getType()) {
      case NODE_TIMES:
        value = value * rights[i];
        break;
      case NODE_DIVIDE:
        value = value / rights[i];
        break;
      case NODE_POWER:
        value = pow(value, rights[i].getFactor());
        break;
      default: {
        const Unit right = scope.unit(op->getRight(), context);
        traceComparison(value, right);
        if (!value.sameDimension(right)) throwIncompatible(scope, op, op->getLeft(), value, op->getRight(), right);
        value = op->getType() == NODE_PLUS ? value + right : value - right;
        break;
      }
    }
  }
  return value;
}

// The unit of the argument, checked against a dimension: the base unit "rad" for the
// trigonometric functions (the result is then dimensionless), none for the others (the
// result is the argument's unit).
[[gnu::noinline]] Unit functionUnit(Model& scope, const StrNode* node, Model* context) {
  const Unit argument = scope.unit(node->getLeft(), context);
  const int code = node->getType();
  if (code == NODE_SIN || code == NODE_COS || code == NODE_TAN) {
    if (!argument.sameDimension(parseUnit("rad"))) {
      throw makeWarning(node->getFile(), node->getLine(), "%s [%s] should have angle dimension",
                        echoed(scope.str(node->getLeft())).c_str(), argument.getDimensionText().c_str());
    }
    return Unit();
  }
  if (!isDimensionless(argument)) {
    throw makeWarning(node->getFile(), node->getLine(), "%s [%s] should be dimensionless",
                      echoed(scope.str(node->getLeft())).c_str(), argument.getDimensionText().c_str());
  }
  return argument;
}

// Unary minus, sqrt and diff: the argument's unit transformed.
[[gnu::noinline]] Unit transformedUnit(Model& scope, const StrNode* node, Model* context) {
  const Unit argument = scope.unit(node->getLeft(), context);
  switch (node->getType()) {
    case NODE_NEGATE:
      return argument * -1.0;
    case NODE_SQRT:
      return pow(argument, 0.5);
    default:  // NODE_DIFF
      return argument / parseUnit("s");
  }
}

// Array literals and ranges: the first element's unit; every element along the chain of
// right children of the same codes must share its dimension.
[[gnu::noinline]] Unit chainUnit(Model& scope, const StrNode* node, Model* context) {
  const Unit first = scope.unit(node->getLeft(), context);
  for (const StrNode* cell = node->getRight();
       cell && (cell->getType() == NODE_ARRAY || cell->getType() == NODE_RANGE); cell = cell->getRight()) {
    const Unit element = scope.unit(cell->getLeft(), context);
    traceComparison(first, element);
    if (!first.sameDimension(element)) throwIncompatible(scope, node, node->getLeft(), first, cell->getLeft(), element);
  }
  return first;
}

// A declaration: its "Unit", or the unit of the member path in the declaration.
[[gnu::noinline]] Unit declarationUnit(Model& scope, const StrNode* node, Model* context) {
  Model* declaration = declarationAt(scope, node->getIndex());
  if (!declaration) throwNoUnit(scope, node);
  if (!node->getLeft()) return declaredUnit(declaration);
  return declaration->unit(node->getLeft(), context);
}

}  // namespace

Mensura::Unit Model::unit(const StrNode* node, Model* context) {
  if (!node) return Mensura::Unit();
  switch (node->getType()) {
    case NODE_REAL:
    case NODE_INTEGER:
    case NODE_UNIT:
      return parseUnit(node->getText());
    case NODE_TEXT:
    case NODE_TRUE:
    case NODE_FALSE:
    case NODE_LOOP_VARIABLE:
    case NODE_SIGN:
    case NODE_ROUND:
      return Mensura::Unit();
    case NODE_TIME:
      return parseUnit("s");
    case NODE_DECLARATION:
      return declarationUnit(*this, node, context);
    case NODE_BASE:
      if (!getBase()) throwNoUnit(*this, node);
      return getBase()->unit(node->getLeft(), context);
    case NODE_METHOD:
      return methodUnit(*this, node, context);
    case NODE_PLUS:
    case NODE_EQUATION:
    case NODE_GREATER:
    case NODE_GREATER_EQUAL:
    case NODE_LESS:
    case NODE_LESS_EQUAL:
    case NODE_MINUS:
    case NODE_TIMES:
    case NODE_DIVIDE:
    case NODE_POWER:
      return operatorUnit(*this, node, context);
    case NODE_NEGATE:
    case NODE_SQRT:
    case NODE_DIFF:
      return transformedUnit(*this, node, context);
    case NODE_SIN:
    case NODE_COS:
    case NODE_TAN:
    case NODE_ASIN:
    case NODE_ACOS:
    case NODE_ATAN:
    case NODE_EXP:
    case NODE_LN:
    case NODE_LOG:
    case NODE_TANH:
    case NODE_COSH:
    case NODE_SINH:
    case NODE_COTH:
    case NODE_PROD:
    case NODE_PRODT:
      return functionUnit(*this, node, context);
    case NODE_PARENTHESES:
    case NODE_ABS:
    case NODE_SUM:
    case NODE_SUMT:
    case NODE_TRANSP:
    case NODE_MIN:
    case NODE_MAX:
      return unit(node->getLeft(), context);
    case NODE_ARRAY:
    case NODE_RANGE:
      return chainUnit(*this, node, context);
    default:
      throwNoUnit(*this, node);
  }
}

void Model::checkUnits(Model* owner) {
  // Alternatives (else, further cases) are walked in a loop: a long switch does not nest.
  for (Model* m = this; m; m = m->getNext()) {
    checkEach(m->setEntries(), owner, treeOf);
    checkEach(m->guessEntries(), owner, treeOf);
    checkEach(range(m->equationsBegin(), m->equationsEnd()), owner, expressionOf);
    checkEach(m->specifications(), owner, expressionOf);
    checkEach(m->initialConditions(), owner, expressionOf);
    checkEach(m->minimize(), owner, expressionOf);
    checkEach(m->maximize(), owner, expressionOf);
    checkEach(range(m->inequalitiesBegin(), m->inequalitiesEnd()), owner, expressionOf);
    const StrNode* when = m->getExpression();
    if (when && when->getType() == NODE_IF) {
      for (; when; when = when->getRight()) {
        try {
          owner->unit(when->getLeft(), owner);
        } catch (const SmartPtr<Exception>& e) {
          owner->addException(e);
        }
      }
    }
    for (Model* const* c = m->contextsBegin(); c != m->contextsEnd(); ++c) (*c)->checkUnits(owner);
  }
}

}  // namespace KUTA
