// The expansion pipeline of a FlowSheet and the lookups of its variables, parameters and
// specifications by name.
#include <exception>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "core/exception.h"
#include "core/md_error.h"
#include "flowsheet/flowsheet.h"
#include "language/model.h"
#include "language/str_node.h"
#include "language/str_stream.h"
#include "language/trace.h"
#include "units/unit.h"

namespace KUTA {

namespace {

// A reference path: declaration members and base hops whose indexes are integer literals.
// Nothing else is looked up, so a name never calls a plug-in or evaluates an expression.
bool isReferencePath(const StrNode* node) {
  // The walk follows the left chain. Each link must be a base hop with no arguments and no right
  // child, or a declaration with no right child whose every argument is a bare integer literal.
  // Example: a.b[2] passes, but a[i] fails because i is not NODE_INTEGER.
  if (!node) return false;
  for (; node; node = node->getLeft()) {
    const int code = node->getType();
    if (code == NODE_BASE) {
      if (!node->getArguments().empty() || node->getRight()) return false;
      continue;
    }
    if (code != NODE_DECLARATION || node->getRight()) return false;
    for (const SmartPtr<StrNode>& argument : node->getArguments()) {
      if (!argument || argument->getType() != NODE_INTEGER || argument->getLeft() || argument->getRight()) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

void FlowSheet::expand() {
  Model* model = getModel();
  trace(5, "FlowSheet::expand %s.\n", model->getNameCStr());
  // An error already in the holder, including one from an earlier failed expansion, makes every
  // later call return here.
  if (hasErrors() || isExpanded()) return;
  auto fail = [&](const std::string& text) {
    addException(makeError(model->getFile(), model->getLine(), "%s", text.c_str()));
  };
  // The ranges that evalSets fills are the ones expandEquations later uses.
  std::vector<MDArray::Range> ranges;
  try {
    trace(5, "Evaluating the set commands.\n");
    evalSets(ranges);
    trace(5, "Expanding the variables and parameters.\n");
    expandVariables(this);
    trace(5, "Making the connections.\n");
    makeConnections(true);
    trace(5, "Expanding the equations.\n");
    expandEquations(ranges);
    trace(5, "Checking the parameters.\n");
    checkParameters();
  } catch (const SmartPtr<Exception>& e) {
    addException(e);
    return;
  } catch (const MDArray::Error& e) {
    fail(e.what());
    return;
  } catch (const std::string& text) {
    fail(text);
    return;
  } catch (const boost::bad_any_cast& e) {
    fail(e.what());
    return;
  } catch (const std::exception& e) {
    fail(e.what());
    return;
  }
  trace(5, "Registering equations and variables on this flow.\n");
  registerEquations(this);
  // The expanded flag is set last, only after registration has finished.
  setExpanded(true);
}

EqNode* FlowSheet::getVariable(const char* name) {
  if (!name) return nullptr;
  StrStream stream(StrStream::inMemory, name);
  stream.nextToken();
  // If the text does not parse as a path, isReferencePath rejects the result and the lookup
  // returns null.
  SmartPtr<StrNode> path = getModel()->readExpression(stream, NODE_EQUATION);
  return getVariableFromNode(path.get());
}

EqNode* FlowSheet::getVariableFromNode(const StrNode* path) {
  if (!isReferencePath(path)) return nullptr;
  SmartPtr<EqNodeArray> found = Device::expand(path, this, std::vector<MDArray::Range>());
  // The path is expanded with no ranges, and more than one element, such as a whole array, counts
  // as not found.
  if (!found || found->getSize() != 1) return nullptr;
  EqNode* node = found->getElement(0);
  if (!node || (node->getType() != NODE_VARIABLE && node->getType() != NODE_PARENTHESES)) return nullptr;
  return node;
}

EqNode* FlowSheet::findSpecification(const char* name) {
  EqNode* variable = getVariable(name);
  if (!variable || variable->getType() != NODE_VARIABLE) return nullptr;
  for (EqNode* specification : specifications_) {
    EqNode* left = specification ? specification->leftNode() : nullptr;
    // Matching is by value pointer, so a specification whose left node is a different node of the
    // same variable still matches. The first match wins.
    if (left && left->getValuePtr() == variable->getValuePtr()) return specification;
  }
  return nullptr;
}

EqNode* FlowSheet::getSpecificationNode(const char* name) {
  EqNode* specification = findSpecification(name);
  if (!specification) return nullptr;
  // The constant stays with this FlowSheet: a caller may hold it from an earlier call.
  SmartPtr<EqNode>& constant = specificationConstants_[specification];
  if (!constant) constant = EqNode::makeReal(0.0);
  if (specification->rightNode() != constant.get()) {
    specification->setRight(constant.get());
    recompileProblems();
  }
  return constant.get();
}

double* FlowSheet::getSpecificationValue(const char* name) {
  EqNode* constant = getSpecificationNode(name);
  return constant ? constant->getValuePtr() : nullptr;
}

Mensura::Unit FlowSheet::unit(const char* expression) {
  Mensura::Unit result;
  // A null expression is read as empty text. A parse failure quotes the text in the error, and a
  // diagnostic thrown while working out the unit becomes the result's error message.
  StrStream stream(StrStream::inMemory, expression ? expression : "");
  stream.nextToken();
  Model* model = getModel();
  SmartPtr<StrNode> tree = model->readExpression(stream, NODE_EQUATION);
  if (!tree) {
    result.setError(std::string("'") + (expression ? expression : "") + "' is not an expression");
    return result;
  }
  try {
    return model->unit(tree.get(), model);
  } catch (const SmartPtr<Exception>& e) {
    result.setError(e->getMessage());
  }
  return result;
}

}  // namespace KUTA
