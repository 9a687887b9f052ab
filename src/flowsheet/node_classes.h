// Classes of node codes that the evaluators of expression trees share: the tree walk, the row
// derivatives and the compiled tape must agree on them node for node.
#ifndef FLOWSHEET_NODE_CLASSES_H
#define FLOWSHEET_NODE_CLASSES_H

#include "language/node_type.h"

namespace KUTA {

// Leaves whose value pointer a derivative compares with the variable's (15 has no name: no
// node carries it; a variable leaf when evaluated).
inline bool isVariableLeaf(int type) {
  switch (type) {
    case NODE_TIME:
    case NODE_VARIABLE:
    case NODE_VARIABLE_REF:
    case 15:
    case NODE_DERIVATIVE:
    case NODE_PARENTHESES:
      return true;
    default:
      return false;
  }
}

// Leaves whose evaluation is their stored value: constants, plug-in outputs and variables.
inline bool isValueLeaf(int type) {
  return type == NODE_REAL || type == NODE_INTEGER || type == NODE_ANY || type == NODE_METHOD ||
         isVariableLeaf(type);
}

// Chains of arguments: sums, products, minima and maxima.
inline bool isArgumentChain(int type) {
  return type == NODE_SUM || type == NODE_SUMT || type == NODE_PROD || type == NODE_PRODT ||
         type == NODE_MIN || type == NODE_MAX;
}

// Operators that evaluate their left operand first and combine it with at most one right
// operand: the left-deep chains among them (a+b-c+...) are evaluated in a loop.
inline bool onUpdateSpine(int type) {
  return (type >= NODE_EQUATION && type <= NODE_ROUND) || (type >= NODE_ABS && type <= NODE_COTH);
}

// Operators whose derivative combines the left operand's derivative with at most the right
// operand's: left-deep chains among them are differentiated in a loop (a power joins them
// where its derivative needs the base's).
inline bool onDerivativeSpine(int type) {
  switch (type) {
    case NODE_EQUATION:
    case NODE_PLUS:
    case NODE_MINUS:
    case NODE_TIMES:
    case NODE_DIVIDE:
    case NODE_NEGATE:
      return true;
    default:
      return type >= NODE_ABS && type <= NODE_COTH;
  }
}

}  // namespace KUTA

#endif
