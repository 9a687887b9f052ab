// Builders of derivative trees, in which a null handle stands for the constant zero.
#ifndef FLOWSHEET_NODE_BUILDERS_H
#define FLOWSHEET_NODE_BUILDERS_H

#include "flowsheet/eq_node.h"

namespace KUTA {

// u + v: null when both are null, the other operand when one is null.
SmartPtr<EqNode> nodeAdd(const SmartPtr<EqNode>& u, const SmartPtr<EqNode>& v);
// u - v: null when both are null, u when v is null, a negation of v when u is null.
SmartPtr<EqNode> nodeSub(const SmartPtr<EqNode>& u, const SmartPtr<EqNode>& v);
// u * v: null when either is null.
SmartPtr<EqNode> nodeMul(const SmartPtr<EqNode>& u, const SmartPtr<EqNode>& v);
// u / v: null when u is null; v must not be null.
SmartPtr<EqNode> nodeDiv(const SmartPtr<EqNode>& u, const SmartPtr<EqNode>& v);
// u ^ v: null when u is null, the real constant 1.0 when v is null.
SmartPtr<EqNode> nodePow(const SmartPtr<EqNode>& u, const SmartPtr<EqNode>& v);
// The equation u = v; a null side becomes the real constant 0.0, and so does the caller's
// handle of that side.
SmartPtr<EqNode> nodeEquation(SmartPtr<EqNode>& u, SmartPtr<EqNode>& v);

}  // namespace KUTA

#endif
