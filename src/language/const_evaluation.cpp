// Constant evaluation of expressions (Model::evaluate) and the value of integer literals.
#include "language/const_evaluation.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "core/exception.h"
#include "language/const_value.h"
#include "language/model.h"
#include "language/node_type.h"
#include "language/str_node.h"
#include "language/text_utils.h"
#include "language/work_space.h"
#include "units/unit_table.h"

namespace KUTA {

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// An error at the node's position whose message is format with the one %s replaced by text.
SmartPtr<Exception> errorAt(const StrNode* node, const char* format, const std::string& text) {
  return makeError(node->getFile(), node->getLine(), format, echoed(text).c_str());
}

const StrNode* operand(const Model& scope, const StrNode* node, const StrNode* child) {
  if (!child) throw errorAt(node, "'%s' is missing an operand", scope.str(node));
  return child;
}

boost::any evaluateIn(const Model& scope, const StrNode* node);

// A chain of declaration references and base hops, evaluated in the model it leads to. A
// chain must end in a constant: a reference that names a declaration itself has no value.
boost::any evaluateReference(const Model& scope, const StrNode* root) {
  const Model* m = &scope;
  const StrNode* n = root;
  for (;;) {
    if (!n->getArguments().empty()) {
      throw errorAt(n, "'%s' array indexes or arguments cannot be used here", m->str(n));
    }
    if (n->getType() == NODE_DECLARATION) {
      const int i = n->getIndex();
      const long count = m->declarationsEnd() - m->declarationsBegin();
      if (i < 0 || i >= count) {
        throw makeError(n->getFile(), n->getLine(), "reference to declaration %d of '%s' is out of range", i,
                        m->getName().c_str());
      }
      if (!n->getLeft()) throw errorAt(root, "'%s' is not a constant or atrribute", scope.str(root));
      m = m->declarationsBegin()[i];
    } else if (n->getType() == NODE_BASE) {
      if (!m->getBase()) throw errorAt(n, "'%s' has no base model", m->getName());
      operand(*m, n, n->getLeft());
      m = m->getBase();
    } else {
      return m->evaluate(n);
    }
    n = n->getLeft();
  }
}

// An array literal: a Text List when the first element is a Text, a Real Vector when it is
// an Integer or a Real.
boost::any evaluateArray(const Model& scope, const StrNode* head) {
  const boost::any first = evaluateIn(scope, operand(scope, head, head->getLeft()));
  if (const std::string* text = boost::any_cast<std::string>(&first)) {
    std::vector<std::string> list{*text};
    for (const StrNode* link = head->getRight(); link; link = link->getRight()) {
      const boost::any element = evaluateIn(scope, operand(scope, link, link->getLeft()));
      const std::string* t = boost::any_cast<std::string>(&element);
      if (!t) throw makeError(link->getFile(), link->getLine(), "all elements of an array should be of the same type");
      list.push_back(*t);
    }
    return list;
  }
  if (first.type() != typeid(int) && first.type() != typeid(double)) {
    throw errorAt(head, "array of '%s' is not valid here", anyTypeName(first));
  }
  boost::any real(0.0);
  anyAssign(real, first);
  std::vector<double> vector{boost::any_cast<double>(real)};
  for (const StrNode* link = head->getRight(); link; link = link->getRight()) {
    const boost::any element = evaluateIn(scope, operand(scope, link, link->getLeft()));
    if (anyAssign(real, element) != 0) {
      throw makeError(link->getFile(), link->getLine(), "all elements of an array should be of the same type");
    }
    vector.push_back(boost::any_cast<double>(real));
  }
  return vector;
}

bool isArithmetic(const StrNode* node) {
  const int code = node->getType();
  return code == NODE_PLUS || code == NODE_MINUS || code == NODE_TIMES || code == NODE_DIVIDE || code == NODE_POWER;
}

// +, -, *, / and ^, the right operand first: when both are faulty, its error is the one
// reported. A long sum is a long chain of left children; the chain is walked in a loop,
// evaluating every right operand on the way down as the recursive form would, and the
// operators are applied on the way back up.
boost::any evaluateOperators(const Model& scope, const StrNode* node) {
  std::vector<const StrNode*> chain;
  std::vector<boost::any> rights;
  for (;;) {
    chain.push_back(node);
    rights.push_back(evaluateIn(scope, operand(scope, node, node->getRight())));
    node = operand(scope, node, node->getLeft());
    if (!isArithmetic(node) || !node->getArguments().empty()) break;
  }
  boost::any value = evaluateIn(scope, node);
  for (std::size_t i = chain.size(); i-- > 0;) {
    const boost::any& right = rights[i];
    switch (chain[i]->getType()) {
      case NODE_PLUS: value = anyAdd(value, right); break;
      case NODE_MINUS: value = anySubtract(value, right); break;
      case NODE_TIMES: value = anyMultiply(value, right); break;
      case NODE_DIVIDE: value = anyDivide(value, right); break;
      default: value = anyPower(value, right); break;
    }
  }
  return value;
}

boost::any evaluateIn(const Model& scope, const StrNode* node) {
  if (!node->getArguments().empty()) {
    throw errorAt(node, "'%s' array indexes or arguments cannot be used here", scope.str(node));
  }
  const int code = node->getType();
  switch (code) {
    case NODE_REAL:
      return std::atof(node->getText().c_str());
    case NODE_TRUE:
      return true;
    case NODE_FALSE:
      return false;
    case NODE_INTEGER: {
      int value = 0;
      switch (integerLiteralValue(node->getText(), &value)) {
        case IntegerLiteral::Valid:
          return value;
        case IntegerLiteral::OutOfRange:
          throw errorAt(node, "integer literal '%s' is out of range", node->getText());
        default:
          throw errorAt(node, "invalid integer literal '%s'", node->getText());
      }
    }
    case NODE_TEXT:
      return node->getText();
    case NODE_UNIT: {
      WorkSpace* workspace = WorkSpace::getCurrent();
      if (workspace) {
        const Mensura::Unit unit = workspace->getUnits().parse(node->getText());
        if (unit.isValid()) return unit;
      }
      throw errorAt(node, "invalid unit of measurement '%s'", node->getText());
    }
    case NODE_DECLARATION:
    case NODE_BASE:
      return evaluateReference(scope, node);
    case NODE_PLUS:
    case NODE_MINUS:
    case NODE_TIMES:
    case NODE_DIVIDE:
    case NODE_POWER:
      return evaluateOperators(scope, node);
    case NODE_NEGATE:
      return anyNegate(evaluateIn(scope, operand(scope, node, node->getLeft())));
    case NODE_ARRAY:
      return evaluateArray(scope, node);
    default:
      // abs has a value function but is no constant function of the language.
      if (code >= NODE_SQRT && code <= NODE_COTH) {
        return anyFunctionOfNode(code)(evaluateIn(scope, operand(scope, node, node->getLeft())));
      }
      throw errorAt(node, "'%s' is not a constant or atrribute", scope.str(node));
  }
}

}  // namespace

IntegerLiteral integerLiteralValue(const std::string& text, int* value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  const std::size_t digits = i;
  for (; i < text.size(); ++i) {
    if (!(base == 16 ? isHexDigit(text[i]) : isDecimalDigit(text[i]))) return IntegerLiteral::Malformed;
  }
  if (digits == text.size()) return IntegerLiteral::Malformed;
  errno = 0;
  const unsigned long long magnitude = std::strtoull(text.c_str() + digits, nullptr, base);
  if (errno == ERANGE) return IntegerLiteral::OutOfRange;
  const unsigned long long limit = negative ? 2147483648ULL : 2147483647ULL;
  if (magnitude > limit) return IntegerLiteral::OutOfRange;
  *value = negative ? static_cast<int>(-static_cast<long long>(magnitude)) : static_cast<int>(magnitude);
  return IntegerLiteral::Valid;
}

boost::any Model::evaluate(const StrNode* node) const {
  if (!node) throw makeError(getFile(), getLine(), "missing expression");
  return evaluateIn(*this, node);
}

}  // namespace KUTA
