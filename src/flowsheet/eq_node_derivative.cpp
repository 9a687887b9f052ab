// Numeric partial derivatives of evaluated expression trees.
#include <cmath>
#include <cstddef>
#include <vector>

#include "flowsheet/eq_node.h"
#include "flowsheet/node_classes.h"

namespace KUTA {

namespace {

const char* const kUnknownCode = "Unknown Error in evaluting derivative expression";
const char* const kDivideByZero = "divide by zero on derivative";

// ln 10 as the derivative of log has always used it.
const double kLn10 = 2.302585093;

// An operator on the left spine being differentiated; a power keeps its exponent's
// derivative, which is taken before the base's.
struct Frame {
  EqNode* node;
  double dRight;
};

// One stack per thread of the operators on the left spine being differentiated, reused by
// every call; each call uses the part above the size it found and gives it back.
std::vector<Frame>& spine() {
  thread_local std::vector<Frame> stack;
  return stack;
}

class SpineGuard {
public:
  explicit SpineGuard(std::vector<Frame>& stack) : stack_(stack), base_(stack.size()) {}
  ~SpineGuard() { stack_.resize(base_); }
  std::size_t base() const { return base_; }

private:
  std::vector<Frame>& stack_;
  std::size_t base_;
};

// The value a child stands for: its stored value, following if and case selections.
double valueOf(const EqNode* child) { return *child->getActiveValue(); }

// inner / divisor where a slope is infinite: a zero inner derivative gives 0.0, anything
// else fails rather than putting an infinity into a Jacobian.
double guardedZero(double inner, EqNode* node) {
  if (inner == 0.0) return 0.0;
  throw EqNodeException(kDivideByZero, node);
}

}  // namespace

double EqNode::derivative(EqNode* variable) {
  return derivativeOf(variable ? variable->value_ : nullptr);
}

double EqNode::derivativeOf(const double* variable) {
  std::vector<Frame>& stack = spine();
  SpineGuard guard(stack);
  EqNode* node = this;
  double d = 0.0;
  for (bool done = false; !done;) {
    if (node->type_ == NODE_IF) {
      node = *node->value_ == 0.0 ? node->rightNode() : node->leftNode();
      if (!node) throw EqNodeException(kUnknownCode, this);
    } else if (node->type_ == NODE_CASE) {
      EqNode* selected = nullptr;
      for (EqNode* link = node; link; link = link->rightNode()) {
        if (*link->value_ != 0.0) {
          selected = link;
          break;
        }
      }
      if (!selected) {
        d = 0.0;
        done = true;
      } else {
        if (!selected->left_) throw EqNodeException(kUnknownCode, selected);
        node = selected->leftNode();
      }
    } else if (node->type_ == NODE_POWER) {
      if (!node->left_ || !node->right_) throw EqNodeException(kUnknownCode, node);
      const double de = node->childDerivative(node->rightNode(), variable);
      if (node->powerNeedsBase(de)) {
        stack.push_back(Frame{node, de});
        node = node->leftNode();
      } else {
        d = 0.0;
        done = true;
      }
    } else if (onDerivativeSpine(node->type_)) {
      if (!node->left_) throw EqNodeException(kUnknownCode, node);
      if (node->type_ == NODE_DIVIDE) {
        if (!node->right_) throw EqNodeException(kUnknownCode, node);
        if (valueOf(node->rightNode()) == 0.0) throw EqNodeException(kDivideByZero, node);
      }
      stack.push_back(Frame{node, 0.0});
      node = node->leftNode();
    } else {
      d = node->derivativeEnd(variable);
      done = true;
    }
  }
  while (stack.size() > guard.base()) {
    const Frame frame = stack.back();
    stack.pop_back();
    d = frame.node->type_ == NODE_POWER ? frame.node->finishPower(d, frame.dRight)
                                        : frame.node->finishDerivative(d, variable);
  }
  return d;
}

// Leaves, plug-in outputs, sign and round, power and the argument chains.
double EqNode::derivativeEnd(const double* variable) {
  if (isVariableLeaf(type_)) return variable && value_ == variable ? 1.0 : 0.0;
  switch (type_) {
    case NODE_REAL:
    case NODE_INTEGER:
    case NODE_ANY:
    case NODE_SIGN:
    case NODE_ROUND:
      return 0.0;
    case NODE_METHOD: {
      double sum = 0.0;
      for (EqNode* link = rightNode(); link; link = link->rightNode()) {
        const double c = *link->value_;
        if (c != 0.0) sum += c * link->childDerivative(link->leftNode(), variable);
      }
      return sum;
    }
    case NODE_SUM:
    case NODE_SUMT: {
      double sum = childDerivative(leftNode(), variable);
      for (EqNode* link = rightNode(); link; link = link->rightNode())
        sum += childDerivative(link->leftNode(), variable);
      return sum;
    }
    case NODE_PROD:
    case NODE_PRODT:
      return productDerivative(variable);
    case NODE_MIN:
    case NODE_MAX:
      return selectedDerivative(variable);
    case NODE_SELECT: {
      EqNode* link = selectedLink();
      if (!link) throw EqNodeException(kUnknownCode, this);
      return link->childDerivative(link->leftNode(), variable);
    }
    default:
      throw EqNodeException(kUnknownCode, this);
  }
}

double EqNode::childDerivative(EqNode* child, const double* variable) {
  if (!child) throw EqNodeException(kUnknownCode, this);
  return child->derivativeOf(variable);
}

// The operator's derivative from its left operand's derivative dLeft at the stored values.
double EqNode::finishDerivative(double dLeft, const double* variable) {
  switch (type_) {
    case NODE_EQUATION:
    case NODE_MINUS:
      return dLeft - childDerivative(rightNode(), variable);
    case NODE_PLUS:
      return dLeft + childDerivative(rightNode(), variable);
    case NODE_TIMES: {
      const double dRight = childDerivative(rightNode(), variable);
      return valueOf(leftNode()) * dRight + dLeft * valueOf(rightNode());
    }
    case NODE_DIVIDE: {
      const double dRight = childDerivative(rightNode(), variable);
      const double l = valueOf(leftNode());
      const double r = valueOf(rightNode());
      return dLeft / r - ((dRight * l) / r) / r;
    }
    case NODE_NEGATE:
      return -dLeft;
    default:
      break;
  }
  const double l = valueOf(leftNode());
  const double t = *value_;
  switch (type_) {
    case NODE_ABS:
      return (l > 0.0 ? 1.0 : (l == 0.0 ? 0.0 : -1.0)) * dLeft;
    case NODE_SQRT:
      if (l == 0.0) return guardedZero(dLeft, this);
      return dLeft * (0.5 / std::sqrt(std::fabs(l)));
    case NODE_SIN:
      return std::cos(l) * dLeft;
    case NODE_COS:
      return -std::sin(l) * dLeft;
    case NODE_TAN:
      return (1 + t * t) * dLeft;
    case NODE_ASIN: {
      if (dLeft == 0.0) return 0.0;
      const double q = 1 - l * l;
      if (q == 0.0) return guardedZero(dLeft, this);
      return dLeft / std::sqrt(q);
    }
    case NODE_ACOS: {
      const double q = 1 - l * l;
      if (q == 0.0) return guardedZero(dLeft, this);
      return -dLeft / std::sqrt(q);
    }
    case NODE_ATAN:
      return dLeft / (1 + l * l);
    case NODE_EXP:
      return t * dLeft;
    case NODE_LN:
      if (l == 0.0) return guardedZero(dLeft, this);
      return dLeft / l;
    case NODE_LOG:
      if (l == 0.0) return guardedZero(dLeft, this);
      return dLeft / (kLn10 * l);
    case NODE_TANH:
    case NODE_COTH:
      return (1 - t * t) * dLeft;
    case NODE_SINH:
      return std::cosh(l) * dLeft;
    case NODE_COSH:
      return std::sinh(l) * dLeft;
    default:
      throw EqNodeException(kUnknownCode, this);
  }
}

// Base b, exponent e, value p. The exponent's derivative de comes first: the slope is 0
// without the base's derivative for e = 0, for b = 0 with e > 1 (de = 0) and for b = 0
// with de != 0; every other case needs the base's derivative db.
bool EqNode::powerNeedsBase(double de) const {
  const double b = valueOf(leftNode());
  const double e = valueOf(rightNode());
  if (de == 0.0) {
    if (e == 0.0) return false;
    if (e == 1.0) return true;
    return !(b == 0.0 && e > 1.0);
  }
  return b != 0.0;
}

// The power's derivative from db and de where powerNeedsBase holds.
double EqNode::finishPower(double db, double de) {
  const double b = valueOf(leftNode());
  const double e = valueOf(rightNode());
  const double p = *value_;
  if (de == 0.0) {
    if (e == 1.0) return db;
    if (b == 0.0) return guardedZero(db, this);
    if (db == 0.0) return 0.0;
    return e * (p / b) * db;
  }
  if (db == 0.0) return std::log(b) * de * p;
  return p * (std::log(b) * de + e * db / b);
}

// P times the sum of the relative derivatives while the product is not zero; otherwise
// the sum, over the arguments, of the argument's derivative times all other arguments,
// each term cut short at its first zero factor.
double EqNode::productDerivative(const double* variable) {
  const double p = *value_;
  if (p != 0.0) {
    double sum = 0.0;
    for (EqNode* link = this; link; link = link->rightNode()) {
      EqNode* argument = link->leftNode();
      sum += childDerivative(argument, variable) / valueOf(argument);
    }
    return p * sum;
  }
  double sum = 0.0;
  for (EqNode* at = this; at; at = at->rightNode()) {
    double term = 1.0;
    for (EqNode* link = this; link; link = link->rightNode()) {
      if (!link->left_) throw EqNodeException(kUnknownCode, this);
      term *= link == at ? childDerivative(link->leftNode(), variable) : valueOf(link->leftNode());
      if (term == 0.0) break;
    }
    sum += term;
  }
  return sum;
}

// The derivative of the first argument, in chain order, whose value is the node's (the
// one evaluation kept); none (a NaN result) gives the first argument's.
double EqNode::selectedDerivative(const double* variable) {
  const double t = *value_;
  for (EqNode* link = this; link; link = link->rightNode()) {
    if (!link->left_) throw EqNodeException(kUnknownCode, this);
    if (valueOf(link->leftNode()) == t) return childDerivative(link->leftNode(), variable);
  }
  return childDerivative(leftNode(), variable);
}

}  // namespace KUTA
