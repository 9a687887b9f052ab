// The instruction codes of EqTape and the constants its compiler and interpreters share.
#ifndef FLOWSHEET_EQ_TAPE_CODES_H
#define FLOWSHEET_EQ_TAPE_CODES_H

#include <climits>
#include <cmath>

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

// The factor of a one-argument derivative that does not depend on the variable, for the
// codes whose derivative is that factor times the argument's derivative (l the argument's
// value, t the function's). False for the other codes, and for the square root at 0, whose
// derivative depends on whether the argument's derivative is 0.
inline bool slopeFactor(int code, double l, double t, double& factor) {
  switch (code) {
    case D_ABS:
      factor = l > 0.0 ? 1.0 : (l == 0.0 ? 0.0 : -1.0);
      return true;
    case D_SQRT:
      if (l == 0.0) return false;
      factor = 0.5 / std::sqrt(std::fabs(l));
      return true;
    case D_SIN:
      factor = std::cos(l);
      return true;
    case D_COS:
      factor = -std::sin(l);
      return true;
    case D_TAN:
      factor = 1 + t * t;
      return true;
    case D_EXP:
      factor = t;
      return true;
    case D_TANH:
    case D_COTH:
      factor = 1 - t * t;
      return true;
    case D_SINH:
      factor = std::cosh(l);
      return true;
    case D_COSH:
      factor = std::sinh(l);
      return true;
    default:
      return false;
  }
}

// The derivative from that factor, multiplied in the order of the tree walk.
inline double scaled(int code, double factor, double dArgument) {
  return code == D_SQRT ? dArgument * factor : factor * dArgument;
}

}  // namespace tape
}  // namespace KUTA

#endif
