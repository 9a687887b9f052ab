// Evaluation of expression trees.
#include <cmath>
#include <cstddef>
#include <vector>

#include "flowsheet/eq_node.h"
#include "flowsheet/node_classes.h"

namespace KUTA {

namespace {

// Reported for a missing child, an if node without the branch its flag picks, a select node whose
// chain has no matching link, and any node code that has no evaluation rule here.
const char* const kUnknownCode = "Unknown Error in EqNode::update()";

// An operator on the left spine of the tree being evaluated, waiting for its left operand.
// A division has evaluated its divisor before the walk went down its left side.
struct Frame {
  EqNode* node;
  // Null for every operator except NODE_DIVIDE, whose divisor result has already been checked to
  // be nonzero.
  const double* divisor;
};

// One stack per thread, reused by every evaluation; each update uses the part above the
// size it found and gives it back, also when it throws.
std::vector<Frame>& frames() {
  // Nested update calls push their frames above the outer call's frames in this one vector. Once
  // it has grown, evaluation allocates nothing.
  thread_local std::vector<Frame> stack;
  return stack;
}

// Restores the stack to its size at entry even when an exception leaves update, so an outer
// update's frames stay valid.
class FramesGuard {
public:
  explicit FramesGuard(std::vector<Frame>& stack) : stack_(stack), base_(stack.size()) {}
  ~FramesGuard() { stack_.resize(base_); }
  std::size_t base() const { return base_; }

private:
  std::vector<Frame>& stack_;
  std::size_t base_;
};

// A null child is reported against its parent, the node that needed it.
const double* evaluate(EqNode* child, EqNode* parent) {
  if (!child) throw EqNodeException(kUnknownCode, parent);
  return child->update();
}

}  // namespace

// The first loop passes through if and case selections and pushes each spine operator while going
// down its left operand. It stops at a node that evaluateEnd handles. The second loop finishes the
// operators innermost first. For ((a+b)+c)+d, three PLUS frames are pushed, a is read, then a+b,
// +c and +d are finished. Only right operands recurse.
double* EqNode::update() {
  std::vector<Frame>& stack = frames();
  FramesGuard guard(stack);
  EqNode* node = this;
  const double* result = nullptr;
  while (!result) {
    switch (node->type_) {
      case NODE_IF:
        // No frame is pushed, so the selected branch's pointer becomes the if node's result. The
        // node's own double is the flag and is never written.
        node = *node->value_ == 0.0 ? node->rightNode() : node->leftNode();
        if (!node) throw EqNodeException(kUnknownCode, this);
        break;
      case NODE_CASE: {
        EqNode* selected = nullptr;
        for (EqNode* link = node; link; link = link->rightNode()) {
          if (*link->value_ != 0.0) {
            selected = link;
            break;
          }
        }
        if (!selected) {
          // No link has a nonzero flag, so the result is the double of the link the walk started
          // at, which holds 0.0.
          result = node->value_;
        } else {
          if (!selected->left_) throw EqNodeException(kUnknownCode, selected);
          node = selected->leftNode();
        }
        break;
      }
      default:
        if (onUpdateSpine(node->type_)) {
          const double* divisor = nullptr;
          // The divisor is evaluated before the left side, so a zero divisor throws before
          // anything on the left is evaluated. The frame keeps its pointer so it is not evaluated
          // twice.
          if (node->type_ == NODE_DIVIDE) {
            divisor = evaluate(node->rightNode(), node);
            if (*divisor == 0.0) throw EqNodeException("divide by zero", node);
          }
          if (!node->left_) throw EqNodeException(kUnknownCode, node);
          stack.push_back(Frame{node, divisor});
          node = node->leftNode();
        } else {
          result = node->evaluateEnd();
        }
    }
  }
  // Only this call's frames are popped. Each operator receives the result of the node below it as
  // its left operand.
  while (stack.size() > guard.base()) {
    const Frame frame = stack.back();
    stack.pop_back();
    result = frame.node->finishOperator(result, frame.divisor);
  }
  return const_cast<double*>(result);
}

// Leaves, plug-in outputs and the argument chains; anything else is not an expression.
double* EqNode::evaluateEnd() {
  // A leaf returns its shared double without writing it. A null pointer here means an "in"
  // variable with no connected output.
  if (isValueLeaf(type_)) {
    if (!value_) throw EqNodeException("input not connected", this);
    return value_;
  }
  switch (type_) {
    case NODE_SUM:
    case NODE_SUMT:
    case NODE_PROD:
    case NODE_PRODT:
    case NODE_MIN:
    case NODE_MAX: {
      // Every argument is evaluated in chain order, even after a zero factor. For min over 3, 1, 2
      // the running value goes 3, 1, 1. A NaN argument after the first never replaces the running
      // value, because the comparison is false.
      double own = *evaluate(leftNode(), this);
      for (EqNode* link = rightNode(); link; link = link->rightNode()) {
        const double x = *evaluate(link->leftNode(), this);
        switch (type_) {
          case NODE_SUM:
          case NODE_SUMT:
            own = own + x;
            break;
          case NODE_PROD:
          case NODE_PRODT:
            own = own * x;
            break;
          case NODE_MIN:
            if (own > x) own = x;
            break;
          default:
            if (x > own) own = x;
        }
      }
      *value_ = own;
      return value_;
    }
    case NODE_SELECT: {
      // f is evaluated first so that selectedLink compares against its fresh value. Only the
      // selected link's branch is then evaluated, and the select node's own double is left
      // untouched.
      evaluate(leftNode(), this);
      EqNode* link = selectedLink();
      if (!link) throw EqNodeException(kUnknownCode, this);
      return const_cast<double*>(evaluate(link->leftNode(), this));
    }
    default:
      throw EqNodeException(kUnknownCode, this);
  }
}

// The operator's result from its left operand (already evaluated) and, for a division, its
// divisor; other binary operators evaluate their right operand here.
double* EqNode::finishOperator(const double* left, const double* divisor) {
  const double l = *left;
  double r = 0.0;
  double t;
  switch (type_) {
    // Short-circuits: the right operand is evaluated only when the left does not decide the
    // result, and the result is 0.0 or 1.0.
    case NODE_AND:
      t = l == 0.0 ? 0.0 : (*evaluate(rightNode(), this) == 0.0 ? 0.0 : 1.0);
      break;
    case NODE_OR:
      t = l != 0.0 ? 1.0 : (*evaluate(rightNode(), this) == 0.0 ? 0.0 : 1.0);
      break;
    case NODE_EQUATION:
    case NODE_GREATER:
    case NODE_GREATER_EQUAL:
    case NODE_LESS:
    case NODE_LESS_EQUAL:
    case NODE_EQUAL:
    case NODE_PLUS:
    case NODE_MINUS:
    case NODE_TIMES:
    case NODE_POWER:
      // The right operand is evaluated after the whole left side. Unary operators and division
      // keep r at 0.0.
      r = *evaluate(rightNode(), this);
      [[fallthrough]];
    default:
      switch (type_) {
        case NODE_EQUATION:
        case NODE_MINUS:
          t = l - r;
          break;
        case NODE_GREATER:
          t = l > r ? 1.0 : 0.0;
          break;
        case NODE_GREATER_EQUAL:
          t = l >= r ? 1.0 : 0.0;
          break;
        case NODE_LESS:
          t = l < r ? 1.0 : 0.0;
          break;
        case NODE_LESS_EQUAL:
          t = l <= r ? 1.0 : 0.0;
          break;
        case NODE_EQUAL:
          t = l == r ? 1.0 : 0.0;
          break;
        case NODE_NOT:
          t = l == 0.0 ? 1.0 : 0.0;
          break;
        case NODE_PLUS:
          t = l + r;
          break;
        case NODE_TIMES:
          t = l * r;
          break;
        case NODE_DIVIDE:
          t = l / *divisor;
          break;
        case NODE_POWER:
          // An exponent of 0 gives 1.0 for any base. A base of 0 gives 0.0, or throws for a
          // negative exponent.
          if (r == 0.0) {
            t = 1.0;
          } else if (l == 0.0) {
            if (r < 0.0) throw EqNodeException("divide by zero", this);
            t = 0.0;
          } else {
            t = std::pow(l, r);
            if (l < 0.0 && std::isnan(t)) {
              *value_ = t;
              throw EqNodeException("noninteger power of negative value", this);
            }
          }
          break;
        case NODE_NEGATE:
          t = -l;
          break;
        case NODE_SIGN:
          t = l == 0.0 ? 0.0 : (l > 0.0 ? 1.0 : -1.0);
          break;
        case NODE_ROUND:
          // Rounds toward zero: -2.7 gives -2.
          t = std::trunc(l);
          break;
        case NODE_ABS:
          t = l > 0.0 ? l : -l;
          break;
        case NODE_SQRT:
          // Extended as an odd function: -4 gives -2.
          t = l < 0.0 ? -std::sqrt(-l) : std::sqrt(l);
          break;
        case NODE_SIN:
          t = std::sin(l);
          break;
        case NODE_COS:
          t = std::cos(l);
          break;
        case NODE_TAN:
          t = std::tan(l);
          break;
        case NODE_ASIN:
          t = std::asin(l);
          break;
        case NODE_ACOS:
          t = std::acos(l);
          break;
        case NODE_ATAN:
          t = std::atan(l);
          break;
        case NODE_EXP:
          t = std::exp(l);
          break;
        case NODE_LN:
          if (l < 0.0) throw EqNodeException("ln of negative", this);
          t = std::log(l);
          break;
        case NODE_LOG:
          if (l < 0.0) throw EqNodeException("log of negative", this);
          t = std::log10(l);
          break;
        case NODE_TANH:
          t = std::tanh(l);
          break;
        case NODE_COSH:
          t = std::cosh(l);
          break;
        case NODE_SINH:
          t = std::sinh(l);
          break;
        case NODE_COTH:
          t = 1.0 / std::tanh(l);
          break;
        default:
          throw EqNodeException(kUnknownCode, this);
      }
  }
  *value_ = t;
  return value_;
}

}  // namespace KUTA
