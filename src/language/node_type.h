// The node codes shared by the syntax tree of the language and the equation system.
#ifndef LANGUAGE_NODE_TYPE_H
#define LANGUAGE_NODE_TYPE_H

namespace KUTA {

// Codes of syntax-tree nodes (StrNode) and of expression nodes (EqNode). The binary
// operators 20 to 33 are ordered by binding strength: a larger code binds tighter.
enum NodeType {
  NODE_REAL = 0,
  NODE_TRUE = 1,
  NODE_FALSE = 2,
  NODE_INTEGER = 3,
  NODE_TEXT = 4,
  NODE_UNIT = 5,
  NODE_ANY = 6,
  NODE_METHOD = 7,
  NODE_METHOD_DERIVATIVE = 8,
  NODE_DECLARATION = 9,
  NODE_ATTRIBUTE = 10,
  NODE_BASE = 11,
  NODE_TIME = 12,
  NODE_VARIABLE = 13,
  NODE_VARIABLE_REF = 14,
  // 15 has no name: no node carries it; a variable leaf when evaluated.
  NODE_DERIVATIVE = 16,
  NODE_IF = 17,
  NODE_LOOP_VARIABLE = 18,
  NODE_CASE = 19,
  NODE_EQUATION = 20,
  NODE_AND = 21,
  NODE_OR = 22,
  NODE_GREATER = 23,
  NODE_GREATER_EQUAL = 24,
  NODE_LESS = 25,
  NODE_LESS_EQUAL = 26,
  NODE_EQUAL = 27,
  NODE_NOT = 28,
  NODE_PLUS = 29,
  NODE_MINUS = 30,
  NODE_TIMES = 31,
  NODE_DIVIDE = 32,
  NODE_POWER = 33,
  NODE_NEGATE = 34,
  NODE_SIGN = 35,
  NODE_ROUND = 36,
  NODE_DIFF = 37,
  NODE_PARENTHESES = 38,
  NODE_ABS = 39,
  NODE_SQRT = 40,
  NODE_SIN = 41,
  NODE_COS = 42,
  NODE_TAN = 43,
  NODE_ASIN = 44,
  NODE_ACOS = 45,
  NODE_ATAN = 46,
  NODE_EXP = 47,
  NODE_LN = 48,
  NODE_LOG = 49,
  NODE_TANH = 50,
  NODE_COSH = 51,
  NODE_SINH = 52,
  NODE_COTH = 53,
  NODE_SUM = 54,
  NODE_SUMT = 55,
  NODE_PROD = 56,
  NODE_PRODT = 57,
  NODE_TRANSP = 58,
  NODE_MIN = 59,
  NODE_MAX = 60,
  NODE_ARRAY = 61,
  NODE_RANGE = 62,
  // Made only by the time differentiation of a minimum or maximum, never by the parser:
  // the derivative of the argument that the node f (its left child) selects; the links of
  // its right chain (also NODE_SELECT) hold the argument derivatives in argument order.
  NODE_SELECT = 63
};

}  // namespace KUTA

#endif
