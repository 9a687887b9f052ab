// Symbolic time differentiation of expression trees.
#include <string>
#include <vector>

#include "flowsheet/flowsheet.h"
#include "flowsheet/node_builders.h"

namespace KUTA {

namespace {

using Node = SmartPtr<EqNode>;

const char* const kNoRule = "Internal Error in FlowSheet::diff(EqNode*), default";

Node real(double value) { return EqNode::makeReal(value); }
Node make(int type, const Node& left, const Node& right = Node()) { return new EqNode(type, left.get(), right.get()); }
Node orZero(const Node& derivative) { return derivative ? derivative : real(0.0); }

// Operators and functions whose derivative is built from the derivative of the left
// operand (and, for the binary ones, of the right one, which is taken first): left-deep
// chains of them are walked in a loop. The power is among them unless its exponent is the
// literal 0, whose derivative needs nothing of the base.
bool onSpine(int type) {
  switch (type) {
    case NODE_EQUATION:
    case NODE_PLUS:
    case NODE_MINUS:
    case NODE_TIMES:
    case NODE_DIVIDE:
    case NODE_POWER:
    case NODE_NEGATE:
      return true;
    default:
      return type >= NODE_ABS && type <= NODE_COTH;
  }
}

bool isLiteral(const EqNode* node) {
  const int type = node->getType();
  return type == NODE_REAL || type == NODE_INTEGER || type == NODE_ANY;
}

// An operator on the spine, with the derivative of its right operand and, for a power of
// a literal exponent, the exponent's value.
struct Frame {
  EqNode* node;
  Node dv;
  double exponent;
};

// The derivative of a spine operator f from du (and the frame's dv).
Node combine(const Frame& frame, const Node& du) {
  EqNode* f = frame.node;
  const Node u = f->getLeft();
  const Node v = f->getRight();
  const Node& dv = frame.dv;
  switch (f->getType()) {
    case NODE_EQUATION: {
      Node left = du, right = dv;
      return nodeEquation(left, right);
    }
    case NODE_PLUS:
      return nodeAdd(du, dv);
    case NODE_MINUS:
      return nodeSub(du, dv);
    case NODE_TIMES:
      return nodeAdd(nodeMul(du, v), nodeMul(u, dv));
    case NODE_DIVIDE:
      return nodeSub(nodeDiv(du, v), nodeDiv(nodeMul(u, dv), nodePow(v, real(2.0))));
    case NODE_POWER: {
      if (dv) return nodeMul(f, nodeAdd(nodeMul(dv, make(NODE_LN, u)), nodeDiv(nodeMul(v, du), u)));
      if (!isLiteral(v.get())) {
        // An exponent without time derivative that may still change (a parameter).
        return nodeMul(v, nodeMul(nodePow(u, nodeSub(v, real(1.0))), du));
      }
      // A literal exponent: its value, taken when the chain was walked, decides the shape.
      const double n = frame.exponent;
      if (n == 1.0) return du;
      if (n == 2.0) return nodeMul(nodeMul(v, u), du);
      return nodeMul(v, nodeMul(nodePow(u, real(n - 1.0)), du));
    }
    case NODE_NEGATE:
      return du ? make(NODE_NEGATE, du) : Node();
    case NODE_ABS:
      return nodeMul(make(NODE_SIGN, u), du);
    case NODE_SQRT:
      // The signed root: d sqrt(u) = du / (2 |f|) for either sign of u.
      return nodeDiv(du, nodeMul(real(2.0), make(NODE_ABS, f)));
    case NODE_SIN:
      return nodeMul(make(NODE_COS, u), du);
    case NODE_COS:
      return nodeMul(make(NODE_NEGATE, make(NODE_SIN, u)), du);
    case NODE_TAN:
      return nodeMul(nodeAdd(nodeMul(f, f), real(1.0)), du);
    case NODE_ASIN:
    case NODE_ACOS: {
      Node d = du ? nodeDiv(du, make(NODE_SQRT, nodeSub(real(1.0), nodeMul(u, u)))) : Node();
      if (d && f->getType() == NODE_ACOS) d = make(NODE_NEGATE, d);
      return d;
    }
    case NODE_ATAN:
      return nodeDiv(du, nodeAdd(nodeMul(u, u), real(1.0)));
    case NODE_EXP:
      return nodeMul(f, du);
    case NODE_LN:
      return nodeDiv(du, u);
    case NODE_LOG:
      return nodeDiv(du, nodeMul(u, real(2.302585093)));
    case NODE_TANH:
    case NODE_COTH:
      return nodeMul(nodeSub(real(1.0), nodeMul(f, f)), du);
    case NODE_COSH:
      return nodeMul(make(NODE_SINH, u), du);
    case NODE_SINH:
      return nodeMul(make(NODE_COSH, u), du);
    default:
      throw std::string(kNoRule);
  }
}

}  // namespace

SmartPtr<EqNode> FlowSheet::diff(EqNode* node) {
  std::vector<Frame> spine;
  Node d;
  bool done = false;
  while (node && onSpine(node->getType())) {
    const int type = node->getType();
    Frame frame{node, Node(), 0.0};
    if (type == NODE_POWER) {
      if (!node->leftNode() || !node->rightNode()) throw std::string(kNoRule);
      frame.dv = diff(node->rightNode());
      if (!frame.dv && isLiteral(node->rightNode())) {
        frame.exponent = *node->rightNode()->update();
        if (frame.exponent == 0.0) {
          d = real(0.0);
          done = true;
          break;
        }
      }
    } else if (type != NODE_NEGATE && (type < NODE_ABS || type > NODE_COTH)) {
      frame.dv = diff(node->rightNode());
    }
    spine.push_back(frame);
    node = node->leftNode();
  }
  if (node && !done) {
    EqNode* f = node;
    const Node u = f->getLeft();
    const Node v = f->getRight();
    switch (f->getType()) {
      case NODE_REAL:
      case NODE_INTEGER:
      case NODE_ANY:
      case NODE_SIGN:
      case NODE_ROUND:
      case NODE_PARENTHESES:
        break;
      case NODE_METHOD:
        throw std::string("cannot differentiate a calculation object method");
      case NODE_TIME:
        d = real(1.0);
        break;
      case NODE_VARIABLE:
      case NODE_DERIVATIVE:
        d = v;
        break;
      case NODE_VARIABLE_REF:
        if (u) d = u->getRight();
        break;
      case NODE_IF: {
        const Node du = diff(u.get());
        const Node dv = diff(v.get());
        d = new EqNode(NODE_IF, false);
        d->setValuePtr(f->getValuePtr(), false);
        if (u) d->setLeft(orZero(du).get());
        if (v) d->setRight(orZero(dv).get());
        break;
      }
      case NODE_CASE: {
        EqNode* last = nullptr;
        for (EqNode* element = f; element; element = element->rightNode()) {
          Node link = new EqNode(NODE_CASE, false);
          link->setValuePtr(element->getValuePtr(), false);
          if (element->leftNode()) link->setLeft(orZero(diff(element->leftNode())).get());
          if (last) {
            last->setRight(link.get());
          } else {
            d = link;
          }
          last = link.get();
        }
        break;
      }
      case NODE_DIFF: {
        if (!u) throw std::string(kNoRule);
        Node inner = new EqNode(u->getType(), false);
        inner->setValuePtr(u->getValuePtr(), false);
        inner->setLeft(diff(u->leftNode()).get());
        inner->setRight(diff(u->rightNode()).get());
        d = make(NODE_DIFF, inner);
        break;
      }
      case NODE_SUM:
      case NODE_SUMT: {
        // The nonzero argument derivatives, chained in reverse order.
        const Node first = diff(u.get());
        if (first) d = make(f->getType(), first);
        for (EqNode* link = f->rightNode(); link; link = link->rightNode()) {
          const Node dk = diff(link->leftNode());
          if (dk) d = make(link->getType(), dk, d);
        }
        break;
      }
      case NODE_PROD:
      case NODE_PRODT: {
        // d(a1 * rest) = da1 * rest + a1 * d(rest), from the last link back; the last
        // link's derivative is its argument's.
        std::vector<EqNode*> links;
        for (EqNode* link = f; link; link = link->rightNode()) links.push_back(link);
        d = diff(links.back()->leftNode());
        for (size_t k = links.size() - 1; k-- > 0;) {
          const Node dk = diff(links[k]->leftNode());
          d = nodeAdd(nodeMul(dk, links[k + 1]), nodeMul(links[k]->getLeft(), d));
        }
        break;
      }
      case NODE_MIN:
      case NODE_MAX: {
        // The derivative of the argument the node selects when evaluated.
        std::vector<Node> derivatives;
        bool any = false;
        for (EqNode* link = f; link; link = link->rightNode()) {
          derivatives.push_back(diff(link->leftNode()));
          any = any || derivatives.back();
        }
        if (!any) break;
        Node chain;
        for (size_t k = derivatives.size(); k-- > 0;) chain = make(NODE_SELECT, orZero(derivatives[k]), chain);
        d = make(NODE_SELECT, f, chain);
        break;
      }
      case NODE_SELECT: {
        // The derivative of the selected argument's derivative: the same selector f (the
        // left child) over the derivatives of the links' branches, so that every order
        // follows the argument that f selects.
        if (!u) throw std::string(kNoRule);
        std::vector<Node> derivatives;
        bool any = false;
        for (EqNode* link = f->rightNode(); link; link = link->rightNode()) {
          derivatives.push_back(diff(link->leftNode()));
          any = any || derivatives.back();
        }
        if (!any) break;
        Node chain;
        for (size_t k = derivatives.size(); k-- > 0;) chain = make(NODE_SELECT, orZero(derivatives[k]), chain);
        d = make(NODE_SELECT, u, chain);
        break;
      }
      default:
        throw std::string(kNoRule);
    }
  }
  for (size_t i = spine.size(); i-- > 0;) d = combine(spine[i], d);
  return d;
}

}  // namespace KUTA
