// Expression nodes of an expanded FlowSheet: operators, functions, selections, plug-in
// outputs and the leaves (constants, time, variables, derivatives, parameters).
#ifndef FLOWSHEET_EQ_NODE_H
#define FLOWSHEET_EQ_NODE_H

#include <exception>
#include <string>

#include "core/smart_ptr.h"
#include "language/node_type.h"
#include "language/sym_equation.h"

namespace KUTA {

class StrNode;

// One node of an equation tree, always held through SmartPtr<EqNode>. The node code is a
// NodeType; its children and value are read as follows:
//
// - Leaves: NODE_REAL, NODE_INTEGER, NODE_ANY (constants), NODE_TIME, NODE_VARIABLE,
//   NODE_VARIABLE_REF (an "in" variable, its left child the connected output),
//   NODE_DERIVATIVE (left child: its variable), NODE_PARENTHESES (a parameter) and the
//   unnamed code 15. A variable's right child is its derivative node once made.
// - NODE_METHOD: one scalar output of a plug-in method; its value is written by the call;
//   its right child is a chain of NODE_METHOD_DERIVATIVE links, one per input scalar in
//   order, each holding the input's expression as left child and the partial derivative
//   of the output with respect to that input as its value.
// - NODE_IF: selection; its double is the flag shared with its selector: exactly 0.0
//   selects the right child, anything else (NaN too) the left child.
// - NODE_CASE: a chain of links (head included, all NODE_CASE), each with its own flag and
//   its branch as left child; the first link with a nonzero flag is selected; none selected
//   leaves the head's value (0.0).
// - Operators and functions: left (and right) operands; NODE_EQUATION is left - right.
// - NODE_SUM, NODE_SUMT, NODE_PROD, NODE_PRODT, NODE_MIN, NODE_MAX: the first argument is
//   the left child, the right child is a chain of links of the same code whose left
//   children are the further arguments.
// - NODE_SELECT: the derivative of the argument that a minimum or maximum selects. Its
//   left child is the NODE_MIN or NODE_MAX node f, its right child a chain of NODE_SELECT
//   links whose left children are the derivatives of f's arguments in argument order. The
//   selected argument is the first whose value equals f's (none: the first); its
//   derivative's pointer is the result, as for an if node. The time derivative of a select
//   node is another over the same f, whose links hold the derivatives of these links'
//   branches (so higher derivatives follow the same selection).
//
// Value sharing: a node holds a pointer to a double, either its own (from the pool of node
// values, starting at 1.0, or one handed to setValuePtr) or one owned by another node (an "in" variable sharing its
// output's value, an if node or case link sharing its selector's flag). Storing through
// one leaf is seen by every tree that holds a leaf sharing the double.
//
// Ownership: children are counted; deleting a node releases its children, long chains and
// left-deep operator chains without a stack frame per link. A variable and its derivative
// node hold each other, so whoever tears them down clears the derivative's left child.
class EqNode : public RefCount {
public:
  // No children, no equation; with ownsValue a new double of 1.0, else no value.
  EqNode(int type, bool ownsValue);
  // Code of the syntax node, the given children (either may be null), own value 1.0.
  EqNode(const StrNode* source, EqNode* left, EqNode* right);
  // Given code and children (either may be null), own value 1.0.
  EqNode(int type, EqNode* left, EqNode* right);
  ~EqNode() override;
  EqNode(const EqNode&) = delete;
  EqNode& operator=(const EqNode&) = delete;

  // Constants of code NODE_INTEGER and NODE_REAL holding the number.
  static SmartPtr<EqNode> makeInteger(int value);
  static SmartPtr<EqNode> makeReal(double value);

  // The double the node reads and writes (null for a node that has none yet).
  double* getValuePtr() const { return value_; }
  // Stores through the value pointer, which must be set.
  void setValue(const double& value) { *value_ = value; }
  // Frees an owned old double, then points at value with the given ownership.
  void setValuePtr(double* value, bool owns);
  bool ownsValue() const { return ownsValue_; }
  // The value pointer of the branch that the selections currently pick, without
  // evaluating: if nodes and case chains are followed by their flags, a select node by the
  // argument its minimum or maximum holds; a case chain with no nonzero flag gives the
  // pointer of the link where the walk began. Any other node gives its own value pointer.
  double* getActiveValue() const;

  SmartPtr<EqNode> getLeft() const { return left_; }
  SmartPtr<EqNode> getRight() const { return right_; }
  EqNode* leftNode() const { return left_.get(); }
  EqNode* rightNode() const { return right_.get(); }
  // Take the new child before releasing the old one.
  void setLeft(EqNode* node) { left_ = node; }
  void setRight(EqNode* node) { right_ = node; }

  int getType() const { return type_; }
  void setType(int type) { type_ = type; }

  // The equation the node was expanded from, set when the FlowSheet registers it.
  SmartPtr<SymEquation> getEquation() const { return equation_; }
  void setEquation(SymEquation* equation) { equation_ = equation; }

  // Evaluates the tree from the current values of its leaves, writes each evaluated
  // interior node's result into its own double and returns the pointer holding this
  // node's value: its own value pointer, or for an if node or case chain the pointer of
  // the selected branch (a case chain with nothing selected: its head's). Throws
  // EqNodeException with the failing node: "divide by zero", "noninteger power of
  // negative value", "ln of negative", "log of negative", "input not connected" (a leaf
  // without a value) and "Unknown Error in EqNode::update()" (a code that is not an
  // expression). Allocates nothing once a thread's work stack has grown.
  double* update();

  // The partial derivative of this node's value with respect to variable (any leaf; every
  // leaf sharing its double counts) by the chain rule over the values the last update
  // stored. Nothing is evaluated. Throws EqNodeException with the failing node: "divide by
  // zero on derivative" (a stored divisor of exactly 0.0, or an infinite slope under a
  // nonzero inner derivative) and "Unknown Error in evaluting derivative expression" (a
  // code without a rule: the language codes, comparisons and logic).
  double derivative(EqNode* variable);

private:
  // The pieces of update and derivative. Both walk a left-deep spine of operators in a
  // loop, then finish each spine node with its left operand's result (see the .cpp files).
  double* evaluateEnd();
  double* finishOperator(const double* left, const double* divisor);
  double derivativeOf(const double* variable);
  // The derivative of a child of this node; a missing child is a code without a rule.
  double childDerivative(EqNode* child, const double* variable);
  double derivativeEnd(const double* variable);
  double finishDerivative(double dLeft, const double* variable);
  double productDerivative(const double* variable);
  double selectedDerivative(const double* variable);
  bool powerNeedsBase(double dExponent) const;
  double finishPower(double dBase, double dExponent);
  // The link of a NODE_SELECT chain that matches the argument f selected at its stored
  // value, or null.
  EqNode* selectedLink() const;
  void releaseChildren();
  // Frees the double if the node owns it.
  void releaseValue();

  SmartPtr<EqNode> left_;
  SmartPtr<EqNode> right_;
  int type_;
  double* value_;
  SmartPtr<SymEquation> equation_;
  bool ownsValue_;
  // Whether the double came from the node value pool (see eq_node.cpp) rather than the caller.
  bool pooledValue_ = false;
};

// The failure of an evaluation, a differentiation or a calculation-object call: its
// message and the node being worked on (not owned; null when there is none).
class EqNodeException : public std::exception {
public:
  EqNodeException(const char* message, EqNode* node) : message_(message), node_(node) {}
  EqNodeException(const std::string& message, EqNode* node) : message_(message), node_(node) {}
  const char* what() const noexcept override { return message_.c_str(); }
  EqNode* getNode() const { return node_; }

private:
  std::string message_;
  EqNode* node_;
};

}  // namespace KUTA

#endif
