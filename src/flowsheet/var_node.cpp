// The expression nodes of variables, parameters and time derivatives.
#include "flowsheet/var_node.h"

namespace KUTA {

// Every kind starts with the same initial guess of 1000.0 and bounds of -1e30 and 1e30; the
// factories below change only the type and whether the node owns its value.
VarNode::VarNode(int type, bool ownsValue)
    : EqNode(type, ownsValue), index_(0), default_(1000.0), lower_(-1e30), upper_(1e30), integer_(false) {}

VarNode* VarNode::makeParameter() { return new VarNode(NODE_PARENTHESES, true); }
VarNode* VarNode::makeVariable() { return new VarNode(NODE_VARIABLE, true); }
VarNode* VarNode::makeInput() { return new VarNode(NODE_VARIABLE_REF, false); }

VarNode* VarNode::getDerivative() {
  // A right child already set is taken as the derivative made on an earlier call, so each variable
  // keeps one derivative node however often this is called.
  if (EqNode* existing = rightNode()) return static_cast<VarNode*>(existing);
  VarNode* derivative = new VarNode(NODE_DERIVATIVE, ownsValue());
  setRight(derivative);
  derivative->setLeft(this);
  return derivative;
}

}  // namespace KUTA
