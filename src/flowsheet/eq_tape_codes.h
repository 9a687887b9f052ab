// The instruction codes of EqTape and the constants its compiler and interpreters share.
#ifndef FLOWSHEET_EQ_TAPE_CODES_H
#define FLOWSHEET_EQ_TAPE_CODES_H

#include <climits>

namespace KUTA {
namespace tape {

inline const char* const kUnknownUpdate = "Unknown Error in EqNode::update()";
inline const char* const kUnknownDerivative = "Unknown Error in evaluting derivative expression";
inline const char* const kDivideByZeroDerivative = "divide by zero on derivative";
// ln 10 as the derivative of log has always used it.
inline const double kLn10 = 2.302585093;

// Deeper nesting of operand walks is left to the tree walk.
inline const int kMaxDepth = 500;
// The reference of a missing value.
inline const int kNone = INT_MIN;

// Instructions of the evaluation (E_) and of the derivative sweeps (D_).
enum Code {
  // Evaluation.
  E_MOVE,
  E_JUMP,
  E_JZ,
  E_JNZ,
  E_JEQ,
  E_JZ_SET0,
  E_JNZ_SET1,
  E_TRUTH,
  E_FAIL,
  E_CHECKZERO,
  E_TREE,
  E_SUB,
  E_ADD,
  E_MUL,
  E_DIV,
  E_GT,
  E_GE,
  E_LT,
  E_LE,
  E_EQ,
  E_NOT,
  E_NEG,
  E_SIGN,
  E_ROUND,
  E_ABS,
  E_SQRT,
  E_SIN,
  E_COS,
  E_TAN,
  E_ASIN,
  E_ACOS,
  E_ATAN,
  E_EXP,
  E_LN,
  E_LOG,
  E_TANH,
  E_COSH,
  E_SINH,
  E_COTH,
  E_POW,
  E_ARG,
  E_MINSTEP,
  E_MAXSTEP,
  // Derivatives.
  D_ZERO,
  D_LEAF,
  D_FAIL,
  D_ADD,
  D_SUB,
  D_MUL,
  D_DIV,
  D_NEG,
  D_ABS,
  D_SQRT,
  D_SIN,
  D_COS,
  D_TAN,
  D_ASIN,
  D_ACOS,
  D_ATAN,
  D_EXP,
  D_LN,
  D_LOG,
  D_TANH,
  D_COSH,
  D_SINH,
  D_COTH,
  D_METHOD,
  D_POW,
  D_SUM,
  D_PROD,
  D_SELARG,
  D_SELECT,
  D_IF,
  D_CASE
};

}  // namespace tape
}  // namespace KUTA

#endif
