// Builders of derivative trees, in which a null handle stands for the constant zero.
#include "flowsheet/node_builders.h"

namespace KUTA {

SmartPtr<EqNode> nodeAdd(const SmartPtr<EqNode>& u, const SmartPtr<EqNode>& v) {
  if (!u) return v;
  if (!v) return u;
  // Reached only when both operands are non-null, so every PLUS node has two children.
  return new EqNode(NODE_PLUS, u.get(), v.get());
}

SmartPtr<EqNode> nodeSub(const SmartPtr<EqNode>& u, const SmartPtr<EqNode>& v) {
  if (!v) return u;
  // Zero minus v is built as a negation whose right child stays null.
  if (!u) return new EqNode(NODE_NEGATE, v.get(), nullptr);
  return new EqNode(NODE_MINUS, u.get(), v.get());
}

SmartPtr<EqNode> nodeMul(const SmartPtr<EqNode>& u, const SmartPtr<EqNode>& v) {
  // A zero factor makes the product zero, so no node is built.
  if (!u || !v) return SmartPtr<EqNode>();
  return new EqNode(NODE_TIMES, u.get(), v.get());
}

SmartPtr<EqNode> nodeDiv(const SmartPtr<EqNode>& u, const SmartPtr<EqNode>& v) {
  if (!u) return SmartPtr<EqNode>();
  return new EqNode(NODE_DIVIDE, u.get(), v.get());
}

SmartPtr<EqNode> nodePow(const SmartPtr<EqNode>& u, const SmartPtr<EqNode>& v) {
  if (!u) return SmartPtr<EqNode>();
  // Checked after u, so a null base with a null exponent gives null (zero), not 1.0.
  if (!v) return EqNode::makeReal(1.0);
  return new EqNode(NODE_POWER, u.get(), v.get());
}

SmartPtr<EqNode> nodeEquation(SmartPtr<EqNode>& u, SmartPtr<EqNode>& v) {
  // Writing through the references makes both of the caller's handles non-null before the node
  // takes them.
  if (!u) u = EqNode::makeReal(0.0);
  if (!v) v = EqNode::makeReal(0.0);
  return new EqNode(NODE_EQUATION, u.get(), v.get());
}

}  // namespace KUTA
