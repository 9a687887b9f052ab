// The rules of EqTape's straight-line evaluation instructions (all but jumps, failures and
// tree walks), shared by the run in order and the rows of one shape taken together.
#ifndef FLOWSHEET_EQ_TAPE_RULES_H
#define FLOWSHEET_EQ_TAPE_RULES_H

#include <cmath>
#include <type_traits>

#include "flowsheet/eq_tape.h"
#include "flowsheet/eq_tape_codes.h"

namespace KUTA {
namespace tape {

// What a rule did: its result is written, or it raises the failure in its own b field, or the
// power's first or second failure (the a and b fields of the instruction after it).
enum Outcome { Done = 0, RaiseB, RaiseNextA, RaiseNextB };

// The rule of the instruction o of code Code over the values v. A rule that raises writes
// what the tree walk leaves before it throws.
template <int Code>
[[gnu::always_inline]] inline Outcome rule(const EqTape::Op& o, double* v) {
  if constexpr (Code == E_MOVE) {
    v[o.out] = v[o.a];
  } else if constexpr (Code == E_TRUTH) {
    v[o.out] = v[o.a] == 0.0 ? 0.0 : 1.0;
  } else if constexpr (Code == E_CHECKZERO) {
    if (v[o.a] == 0.0) return RaiseB;
  } else if constexpr (Code == E_SUB) {
    v[o.out] = v[o.a] - v[o.b];
  } else if constexpr (Code == E_ADD) {
    v[o.out] = v[o.a] + v[o.b];
  } else if constexpr (Code == E_MUL) {
    v[o.out] = v[o.a] * v[o.b];
  } else if constexpr (Code == E_DIV) {
    v[o.out] = v[o.a] / v[o.b];
  } else if constexpr (Code == E_GT) {
    v[o.out] = v[o.a] > v[o.b] ? 1.0 : 0.0;
  } else if constexpr (Code == E_GE) {
    v[o.out] = v[o.a] >= v[o.b] ? 1.0 : 0.0;
  } else if constexpr (Code == E_LT) {
    v[o.out] = v[o.a] < v[o.b] ? 1.0 : 0.0;
  } else if constexpr (Code == E_LE) {
    v[o.out] = v[o.a] <= v[o.b] ? 1.0 : 0.0;
  } else if constexpr (Code == E_EQ) {
    v[o.out] = v[o.a] == v[o.b] ? 1.0 : 0.0;
  } else if constexpr (Code == E_NOT) {
    v[o.out] = v[o.a] == 0.0 ? 1.0 : 0.0;
  } else if constexpr (Code == E_NEG) {
    v[o.out] = -v[o.a];
  } else if constexpr (Code == E_SIGN) {
    const double l = v[o.a];
    v[o.out] = l == 0.0 ? 0.0 : (l > 0.0 ? 1.0 : -1.0);
  } else if constexpr (Code == E_ROUND) {
    v[o.out] = std::trunc(v[o.a]);
  } else if constexpr (Code == E_ABS) {
    const double l = v[o.a];
    v[o.out] = l > 0.0 ? l : -l;
  } else if constexpr (Code == E_SQRT) {
    const double l = v[o.a];
    v[o.out] = l < 0.0 ? -std::sqrt(-l) : std::sqrt(l);
  } else if constexpr (Code == E_SIN) {
    v[o.out] = std::sin(v[o.a]);
  } else if constexpr (Code == E_COS) {
    v[o.out] = std::cos(v[o.a]);
  } else if constexpr (Code == E_TAN) {
    v[o.out] = std::tan(v[o.a]);
  } else if constexpr (Code == E_ASIN) {
    v[o.out] = std::asin(v[o.a]);
  } else if constexpr (Code == E_ACOS) {
    v[o.out] = std::acos(v[o.a]);
  } else if constexpr (Code == E_ATAN) {
    v[o.out] = std::atan(v[o.a]);
  } else if constexpr (Code == E_EXP) {
    v[o.out] = std::exp(v[o.a]);
  } else if constexpr (Code == E_LN) {
    if (v[o.a] < 0.0) return RaiseB;
    v[o.out] = std::log(v[o.a]);
  } else if constexpr (Code == E_LOG) {
    if (v[o.a] < 0.0) return RaiseB;
    v[o.out] = std::log10(v[o.a]);
  } else if constexpr (Code == E_TANH) {
    v[o.out] = std::tanh(v[o.a]);
  } else if constexpr (Code == E_COSH) {
    v[o.out] = std::cosh(v[o.a]);
  } else if constexpr (Code == E_SINH) {
    v[o.out] = std::sinh(v[o.a]);
  } else if constexpr (Code == E_COTH) {
    v[o.out] = 1.0 / std::tanh(v[o.a]);
  } else if constexpr (Code == E_POW) {
    // The instruction after it holds its failures.
    const double l = v[o.a];
    const double r = v[o.b];
    double t;
    if (r == 0.0) {
      t = 1.0;
    } else if (l == 0.0) {
      if (r < 0.0) return RaiseNextA;
      t = 0.0;
    } else {
      t = std::pow(l, r);
      if (l < 0.0 && std::isnan(t)) {
        v[o.out] = t;
        return RaiseNextB;
      }
    }
    v[o.out] = t;
  } else if constexpr (Code == E_MINSTEP) {
    if (v[o.a] > v[o.b]) v[o.out] = v[o.b];
  } else if constexpr (Code == E_MAXSTEP) {
    if (v[o.b] > v[o.a]) v[o.out] = v[o.b];
  }
  // E_ARG holds the power's failures and does nothing.
  return Done;
}

// Calls f(std::integral_constant<int, code>()) for a straight-line code and returns true;
// false for the others.
template <class F>
[[gnu::always_inline]] inline bool withRule(int code, F f) {
#define KUTA_TAPE_RULE(c)                 \
  case c:                                 \
    f(std::integral_constant<int, c>());  \
    return true;
  switch (code) {
    KUTA_TAPE_RULE(E_MOVE)
    KUTA_TAPE_RULE(E_TRUTH)
    KUTA_TAPE_RULE(E_CHECKZERO)
    KUTA_TAPE_RULE(E_SUB)
    KUTA_TAPE_RULE(E_ADD)
    KUTA_TAPE_RULE(E_MUL)
    KUTA_TAPE_RULE(E_DIV)
    KUTA_TAPE_RULE(E_GT)
    KUTA_TAPE_RULE(E_GE)
    KUTA_TAPE_RULE(E_LT)
    KUTA_TAPE_RULE(E_LE)
    KUTA_TAPE_RULE(E_EQ)
    KUTA_TAPE_RULE(E_NOT)
    KUTA_TAPE_RULE(E_NEG)
    KUTA_TAPE_RULE(E_SIGN)
    KUTA_TAPE_RULE(E_ROUND)
    KUTA_TAPE_RULE(E_ABS)
    KUTA_TAPE_RULE(E_SQRT)
    KUTA_TAPE_RULE(E_SIN)
    KUTA_TAPE_RULE(E_COS)
    KUTA_TAPE_RULE(E_TAN)
    KUTA_TAPE_RULE(E_ASIN)
    KUTA_TAPE_RULE(E_ACOS)
    KUTA_TAPE_RULE(E_ATAN)
    KUTA_TAPE_RULE(E_EXP)
    KUTA_TAPE_RULE(E_LN)
    KUTA_TAPE_RULE(E_LOG)
    KUTA_TAPE_RULE(E_TANH)
    KUTA_TAPE_RULE(E_COSH)
    KUTA_TAPE_RULE(E_SINH)
    KUTA_TAPE_RULE(E_COTH)
    KUTA_TAPE_RULE(E_POW)
    KUTA_TAPE_RULE(E_ARG)
    KUTA_TAPE_RULE(E_MINSTEP)
    KUTA_TAPE_RULE(E_MAXSTEP)
    default:
      return false;
  }
#undef KUTA_TAPE_RULE
}

}  // namespace tape
}  // namespace KUTA

#endif
