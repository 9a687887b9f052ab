// The expression nodes of variables, parameters and time derivatives.
#ifndef FLOWSHEET_VAR_NODE_H
#define FLOWSHEET_VAR_NODE_H

#include "flowsheet/eq_node.h"

namespace KUTA {

// A variable (NODE_VARIABLE), an "in" variable (NODE_VARIABLE_REF, whose value is the
// connected output's), a parameter (NODE_PARENTHESES) or the time derivative of a variable
// (NODE_DERIVATIVE), with its place in the problem last numbered, its initial guess and
// bounds and whether it is an Integer.
class VarNode : public EqNode {
public:
  // The base node, index 0, default 1000.0, bounds -1e30 and 1e30, not integer.
  VarNode(int type, bool ownsValue);

  // New nodes with count 0: a parameter and a variable with their own value, an "in"
  // variable without one.
  static VarNode* makeParameter();
  static VarNode* makeVariable();
  static VarNode* makeInput();

  double getDefault() const { return default_; }
  void setDefault(double value) { default_ = value; }
  double getLower() const { return lower_; }
  void setLower(double value) { lower_ = value; }
  double getUpper() const { return upper_; }
  void setUpper(double value) { upper_ = value; }
  int getIndex() const { return index_; }
  void setIndex(int index) { index_ = index; }
  bool isInteger() const { return integer_; }
  void setInteger(bool integer) { integer_ = integer; }

  // For a derivative node: its variable (the left child).
  EqNode* getVariable() const { return leftNode(); }
  // The time derivative node of this variable, made on first use: a NODE_DERIVATIVE node
  // owning a value when the variable owns one (so an "in" variable's has none until its
  // connection shares one), kept as this node's right child and holding this node as its
  // left child. The pair holds itself: clearing the derivative's left child frees it.
  VarNode* getDerivative();

private:
  int index_;
  double default_;
  double lower_;
  double upper_;
  bool integer_;
};

}  // namespace KUTA

#endif
