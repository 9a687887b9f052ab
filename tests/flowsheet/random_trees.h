// Random expression trees over a few variables with awkward values (signed zeros,
// infinities, NaN), shared by the tests that hold another evaluation of the trees against the
// tree walk.
#ifndef TESTS_FLOWSHEET_RANDOM_TREES_H
#define TESTS_FLOWSHEET_RANDOM_TREES_H

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "flowsheet/eq_node.h"
#include "flowsheet/var_node.h"
#include "node_tree.h"

// With plain set, the operators whose rows the row derivatives answer; without it, also
// every other operator, selections of minima and maxima, codes without rules and unconnected
// inputs.
class RandomTrees {
  using Node = SmartPtr<KUTA::EqNode>;
  using EqNode = KUTA::EqNode;

public:
  RandomTrees(unsigned seed, bool plain) : plain_(plain), random_(seed) {
    for (int i = 0; i < 5; ++i) variables.push_back(trees.var("v" + std::to_string(i)));
    for (KUTA::VarNode* v : variables) v->getDerivative();
  }

  void setValues() {
    const double choices[] = {0.0, -0.0, 1.5, -2.25, 3.0, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(), 1e-300, 7.0};
    for (KUTA::VarNode* v : variables) {
      v->setValue(choices[pick(9)]);
      v->getDerivative()->setValue(choices[pick(9)]);
    }
    if (!plain_) {
      for (Node& flag : flags_) flag->setValue(pick(2) ? 1.0 : 0.0);
    }
  }

  Node tree(int depth) {
    using namespace KUTA;
    if (depth <= 0 || pick(5) == 0) return leaf();
    if (plain_) {
      switch (pick(14)) {
        case 0:
        case 1:
        case 2:
          return op(NODE_PLUS, tree(depth - 1), tree(depth - 1));
        case 3:
        case 4:
          return op(NODE_MINUS, tree(depth - 1), tree(depth - 1));
        case 5:
          return op(NODE_EQUATION, tree(depth - 1), tree(depth - 1));
        case 6:
          return op(NODE_NEGATE, tree(depth - 1));
        case 7:
          return op(NODE_TIMES, tree(depth - 1), tree(depth - 1));
        case 8:
          return op(NODE_DIVIDE, tree(depth - 1), tree(depth - 1));
        case 9:
          return op(pick(2) ? NODE_SQRT : NODE_SIN, tree(depth - 1));
        case 10: {
          std::vector<Node> args;
          const int n = 1 + pick(6);
          for (int i = 0; i < n; ++i) args.push_back(tree(depth - 1));
          return NodeTree::chain(pick(2) ? NODE_SUM : NODE_SUMT, args);
        }
        case 11:
          return ifNode(depth);
        case 12:
          return caseChain(depth);
        default:
          return op(NODE_GREATER, tree(depth - 1), tree(depth - 1));
      }
    }
    switch (pick(12)) {
      case 0:
        return op(NODE_AND + pick(NODE_ROUND - NODE_AND + 1), tree(depth - 1), tree(depth - 1));
      case 1:
      case 2:
        return op(NODE_ABS + pick(NODE_COTH - NODE_ABS + 1), tree(depth - 1));
      case 3:
        return op(NODE_POWER, tree(depth - 1), pick(2) ? tree(depth - 1) : constant());
      case 4:
        return chain(NODE_SUM + pick(4), depth);
      case 5:
        return chain(pick(2) ? NODE_MIN : NODE_MAX, depth);
      case 6:
        return select(depth);
      case 7:
        return ifNode(depth);
      case 8:
        return caseChain(depth);
      case 9: {
        // Codes without an evaluation or derivative rule, and operators missing an operand.
        const int codes[] = {NODE_DIFF, NODE_TEXT, NODE_ARRAY, NODE_DIVIDE, NODE_TIMES, NODE_POWER, NODE_SQRT};
        const int code = codes[pick(7)];
        return pick(2) ? op(code, tree(depth - 1)) : op(code, Node(), tree(depth - 1));
      }
      default:
        return op(NODE_TIMES + pick(3), tree(depth - 1), tree(depth - 1));
    }
  }

  NodeTree trees;
  std::vector<KUTA::VarNode*> variables;

private:
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  static Node op(int code, const Node& l, const Node& r = Node()) { return new EqNode(code, l.get(), r.get()); }
  Node chain(int code, int depth) {
    std::vector<Node> args;
    const int n = 1 + pick(6);
    for (int i = 0; i < n; ++i) args.push_back(tree(depth - 1));
    return NodeTree::chain(code, args);
  }
  Node ifNode(int depth) {
    // An if node whose flag selects either branch.
    Node flag = new EqNode(KUTA::NODE_IF, true);
    flag->setValue(pick(2) ? 1.0 : 0.0);
    flags_.push_back(flag);
    Node node = op(KUTA::NODE_IF, tree(depth - 1), tree(depth - 1));
    node->setValuePtr(flag->getValuePtr(), false);
    return node;
  }
  Node caseChain(int depth) {
    // A case chain of two links, either, none or both selected.
    Node second = op(KUTA::NODE_CASE, tree(depth - 1));
    second->setValue(pick(2) ? 1.0 : 0.0);
    Node head = op(KUTA::NODE_CASE, tree(depth - 1), second);
    head->setValue(pick(2) ? 1.0 : 0.0);
    flags_.push_back(second);
    flags_.push_back(head);
    return head;
  }
  // The derivative of the argument a minimum or maximum selects, its links' operands as
  // random trees (or missing).
  Node select(int depth) {
    Node f = chain(pick(2) ? KUTA::NODE_MIN : KUTA::NODE_MAX, depth);
    Node head;
    EqNode* last = nullptr;
    const int links = pick(4);
    for (int i = 0; i < links; ++i) {
      Node link = op(KUTA::NODE_SELECT, pick(8) ? tree(depth - 1) : Node());
      if (last) {
        last->setRight(link.get());
      } else {
        head = link;
      }
      last = link.get();
    }
    Node node = op(KUTA::NODE_SELECT, f, head);
    // Half of them with f evaluated elsewhere too.
    if (pick(2)) return op(KUTA::NODE_PLUS, node, f);
    return node;
  }
  Node constant() {
    const double values[] = {0.0, -0.0, 2.0, 0.5, -1.0, 1.0, 3.0};
    return EqNode::makeReal(values[pick(7)]);
  }
  Node leaf() {
    if (!plain_ && pick(16) == 0) {
      // An "in" variable without its connection.
      Node in = new EqNode(KUTA::NODE_VARIABLE_REF, false);
      return in;
    }
    switch (pick(6)) {
      case 0:
        return EqNode::makeReal(pick(2) ? 0.0 : -0.0);
      case 1:
        return EqNode::makeReal(2.5);
      case 2:
        return variables[static_cast<size_t>(pick(5))]->getDerivative();
      default:
        return variables[static_cast<size_t>(pick(5))];
    }
  }

  bool plain_;
  std::mt19937 random_;
  std::vector<Node> flags_;
};

#endif
