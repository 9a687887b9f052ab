// Arithmetic, functions and conversions over the constant values of the modelling language.
#include "language/const_value.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <typeinfo>
#include <vector>

#include "language/node_type.h"
#include "units/unit.h"

namespace KUTA {

namespace {

using TextList = std::vector<std::string>;
using RealVector = std::vector<double>;

// Tests for the exact held type, so a value held as float, long or any other type matches no kind
// here and is named "Unknown" by anyTypeName.
template <class T>
bool holds(const boost::any& v) {
  return v.type() == typeid(T);
}

// Callers test holds<T> first, so the pointer form of any_cast finds the type and the dereference
// reads the held value.
template <class T>
const T& as(const boost::any& v) {
  return *boost::any_cast<T>(&v);
}

// An Integer or Real argument as a double; other kinds throw.
double numericArgument(const boost::any& x) {
  // A Boolean is refused like any non-numeric kind, so sin(true) throws "invalid function
  // argument".
  if (holds<int>(x)) return static_cast<double>(as<int>(x));
  if (holds<double>(x)) return as<double>(x);
  throw std::string("invalid function argument");
}

// The function is a template parameter, so each instantiation is a plain function of one
// boost::any that fits AnyFunction without storing a pointer.
template <double (*F)(double)>
boost::any realFunction(const boost::any& x) {
  return F(numericArgument(x));
}

// At x = 0 tanh gives 0 and the quotient is an infinity, which is returned as a value rather than
// reported.
double coth(double x) { return 1.0 / std::tanh(x); }
// Plain wrappers give each C library function a single double(double) signature that can bind to
// the template parameter of realFunction.
double sinOf(double x) { return std::sin(x); }
double cosOf(double x) { return std::cos(x); }
double tanOf(double x) { return std::tan(x); }
double asinOf(double x) { return std::asin(x); }
double acosOf(double x) { return std::acos(x); }
double atanOf(double x) { return std::atan(x); }
double expOf(double x) { return std::exp(x); }
double lnOf(double x) { return std::log(x); }
double logOf(double x) { return std::log10(x); }
double tanhOf(double x) { return std::tanh(x); }
double coshOf(double x) { return std::cosh(x); }
double sinhOf(double x) { return std::sinh(x); }

// The dimensionless unit whose factor is x.
Mensura::Unit unitOfNumber(double x) { return Mensura::Unit() * x; }

const char kOverflow[] = "integer overflow";

// Callers compute in long long, where the sum, difference or product of two ints is exact; for
// example INT_MAX + 1 gives 2147483648, which is above INT_MAX and throws.
int checkedInt(long long v) {
  if (v < INT_MIN || v > INT_MAX) throw std::string(kOverflow);
  return static_cast<int>(v);
}

// The left unit with factor 1 and the given factor applied: exponents, name and error of
// left, the error of right when left has none. Used by the sum and difference of units,
// which combine factors without comparing dimensions.
Mensura::Unit unitWithFactor(const Mensura::Unit& left, const Mensura::Unit& right, double factor) {
  // A default Unit is the dimensionless unit of factor 1, so copying only the terms and name drops
  // the left factor before the new one is applied. For example 2 m + 3 m gives the exponents of m
  // with factor 5.
  Mensura::Unit base;
  for (const Mensura::UnitTerm& t : left.getTerms()) base.addTerm(t);
  base.setName(left.getName());
  Mensura::Unit result = base * factor;
  // The left error wins; the right error is copied only when the left unit is valid.
  if (!left.isValid()) {
    result.setError(left.getError());
  } else if (!right.isValid()) {
    result.setError(right.getError());
  }
  return result;
}

// Promotes both operands or throws promotionMessage.
void promoteOrThrow(boost::any& l, boost::any& r, const boost::any& left, const boost::any& right,
                    const char* promotionMessage) {
  // anyPromote reports failure only as 2, so any nonzero result is the refusal.
  if (anyPromote(l, r, left, right) != 0) throw std::string(promotionMessage);
}

// A Boolean, Integer or Real as a number for promotion.
bool numberOf(const boost::any& v, double* x) {
  if (holds<bool>(v)) {
    *x = as<bool>(v) ? 1.0 : 0.0;
  } else if (holds<int>(v)) {
    *x = static_cast<double>(as<int>(v));
  } else if (holds<double>(v)) {
    *x = as<double>(v);
  } else {
    return false;
  }
  return true;
}

// Rank in the promotion order Boolean < Integer < Real < Unit; 0 for kinds that do not
// promote.
int promotionRank(const boost::any& v) {
  // Each rank maps one type, so two different promotable types always have different ranks.
  if (holds<bool>(v)) return 1;
  if (holds<int>(v)) return 2;
  if (holds<double>(v)) return 3;
  if (holds<Mensura::Unit>(v)) return 4;
  return 0;
}

// The value v brought up to the kind of the given rank (above its own).
boost::any raiseTo(const boost::any& v, int rank) {
  // raiseTo gets only the lower-ranked operand, whose rank is 1 to 3, so numberOf always succeeds
  // and x is always set.
  double x = 0.0;
  numberOf(v, &x);
  switch (rank) {
    case 2:
      return static_cast<int>(x);  // only a Boolean reaches here: 0 or 1
    case 3:
      return x;
    default:
      // Rank 4: the number becomes the dimensionless unit of that factor. For example 2 against a
      // unit becomes Unit() * 2.
      return unitOfNumber(x);
  }
}

}  // namespace

// An empty boost::any holds type void, which matches no test and falls through to "Unknown".
const char* anyTypeName(const boost::any& value) {
  if (holds<bool>(value)) return "Boolean";
  if (holds<int>(value)) return "Integer";
  if (holds<double>(value)) return "Real";
  if (holds<std::string>(value)) return "Text";
  if (holds<Mensura::Unit>(value)) return "Unit of Measurement";
  if (holds<TextList>(value)) return "Text List";
  if (holds<RealVector>(value)) return "Real Vector";
  if (holds<RangeAll>(value)) return ":";
  return "Unknown";
}

// The codes follow the promotion ranks for 1 to 4, then the other kinds; RangeAll and empty values
// give 0.
unsigned anyValueCode(const boost::any& value) {
  if (holds<bool>(value)) return 1;
  if (holds<int>(value)) return 2;
  if (holds<double>(value)) return 3;
  if (holds<Mensura::Unit>(value)) return 4;
  if (holds<std::string>(value)) return 5;
  if (holds<TextList>(value)) return 6;
  if (holds<RealVector>(value)) return 7;
  return 0;
}

boost::any anySin(const boost::any& x) { return realFunction<sinOf>(x); }
boost::any anyCos(const boost::any& x) { return realFunction<cosOf>(x); }
boost::any anyTan(const boost::any& x) { return realFunction<tanOf>(x); }
boost::any anyAsin(const boost::any& x) { return realFunction<asinOf>(x); }
boost::any anyAcos(const boost::any& x) { return realFunction<acosOf>(x); }
boost::any anyAtan(const boost::any& x) { return realFunction<atanOf>(x); }
boost::any anyExp(const boost::any& x) { return realFunction<expOf>(x); }
boost::any anyLn(const boost::any& x) { return realFunction<lnOf>(x); }
boost::any anyLog(const boost::any& x) { return realFunction<logOf>(x); }
boost::any anyTanh(const boost::any& x) { return realFunction<tanhOf>(x); }
boost::any anyCosh(const boost::any& x) { return realFunction<coshOf>(x); }
boost::any anySinh(const boost::any& x) { return realFunction<sinhOf>(x); }
boost::any anyCoth(const boost::any& x) { return realFunction<coth>(x); }

boost::any anyAbs(const boost::any& x) {
  if (holds<int>(x)) {
    const int n = as<int>(x);
    // -INT_MIN is not representable in int, so that one input throws instead of negating.
    if (n == INT_MIN) throw std::string(kOverflow);
    return n < 0 ? -n : n;
  }
  if (holds<double>(x)) return std::fabs(as<double>(x));
  throw std::string("invalid function argument");
}

boost::any anySqrt(const boost::any& x) {
  // Units are tested first because numericArgument refuses them. The unit is raised to the power
  // 0.5, so the square root of a squared unit halves its exponents.
  if (holds<Mensura::Unit>(x)) return Mensura::pow(as<Mensura::Unit>(x), 0.5);
  return std::sqrt(numericArgument(x));
}

// Node codes such as NODE_DIFF or NODE_SUM are not functions of one constant and get null, which
// callers must test before calling.
AnyFunction anyFunctionOfNode(int nodeType) {
  switch (nodeType) {
    case NODE_ABS: return anyAbs;
    case NODE_SQRT: return anySqrt;
    case NODE_SIN: return anySin;
    case NODE_COS: return anyCos;
    case NODE_TAN: return anyTan;
    case NODE_ASIN: return anyAsin;
    case NODE_ACOS: return anyAcos;
    case NODE_ATAN: return anyAtan;
    case NODE_EXP: return anyExp;
    case NODE_LN: return anyLn;
    case NODE_LOG: return anyLog;
    case NODE_TANH: return anyTanh;
    case NODE_COSH: return anyCosh;
    case NODE_SINH: return anySinh;
    case NODE_COTH: return anyCoth;
    default: return nullptr;
  }
}

boost::any anyNegate(const boost::any& x) {
  // Negating in long long makes -(-2147483648) = 2147483648 detectable, so it throws rather than
  // wrapping.
  if (holds<int>(x)) return checkedInt(-static_cast<long long>(as<int>(x)));
  if (holds<double>(x)) return -as<double>(x);
  if (holds<Mensura::Unit>(x)) return -1.0 * as<Mensura::Unit>(x);
  throw std::string("cannot apply '-' to a ") + anyTypeName(x);
}

int anyPromote(boost::any& leftOut, boost::any& rightOut, const boost::any& left, const boost::any& right) {
  // Equal types are copied without a rank check, so two Texts or two Text Lists pass promotion and
  // each operator decides whether it accepts them.
  if (left.type() == right.type()) {
    leftOut = left;
    rightOut = right;
    return 0;
  }
  const int l = promotionRank(left);
  const int r = promotionRank(right);
  // Kinds outside the order, and a Boolean against a unit, have no common kind.
  if (l == 0 || r == 0 || (l == 1 && r == 4) || (l == 4 && r == 1)) return 2;
  // The lower rank is raised. For example Integer 3 against Real 0.5 gives l = 2, r = 3, and the
  // left becomes 3.0.
  if (l < r) {
    leftOut = raiseTo(left, r);
    rightOut = right;
  } else {
    leftOut = left;
    rightOut = raiseTo(right, l);
  }
  return 0;
}

boost::any anyAdd(const boost::any& left, const boost::any& right) {
  boost::any l, r;
  promoteOrThrow(l, r, left, right, "invalid arguments for '+' operator");
  // After promotion both operands hold the same type, so testing only the left one selects the
  // branch for both.
  if (holds<int>(l)) return checkedInt(static_cast<long long>(as<int>(l)) + as<int>(r));
  if (holds<double>(l)) return as<double>(l) + as<double>(r);
  if (holds<std::string>(l)) return as<std::string>(l) + as<std::string>(r);
  if (holds<Mensura::Unit>(l)) {
    const Mensura::Unit& a = as<Mensura::Unit>(l);
    const Mensura::Unit& b = as<Mensura::Unit>(r);
    return unitWithFactor(a, b, a.getFactor() + b.getFactor());
  }
  // Booleans reach this line, since two Booleans promote unchanged, as do Text Lists, Real Vectors
  // and ':'.
  throw std::string("invalid arguments");
}

boost::any anySubtract(const boost::any& left, const boost::any& right) {
  static const char kMessage[] = "invalid arguments for '-' operator";
  boost::any l, r;
  promoteOrThrow(l, r, left, right, kMessage);
  if (holds<int>(l)) return checkedInt(static_cast<long long>(as<int>(l)) - as<int>(r));
  if (holds<double>(l)) return as<double>(l) - as<double>(r);
  if (holds<Mensura::Unit>(l)) {
    const Mensura::Unit& a = as<Mensura::Unit>(l);
    const Mensura::Unit& b = as<Mensura::Unit>(r);
    return unitWithFactor(a, b, a.getFactor() - b.getFactor());
  }
  throw std::string(kMessage);
}

boost::any anyMultiply(const boost::any& left, const boost::any& right) {
  static const char kMessage[] = "invalid arguments for '*' operator";
  boost::any l, r;
  promoteOrThrow(l, r, left, right, kMessage);
  // The product of two ints always fits in long long, so checkedInt sees the exact value.
  if (holds<int>(l)) return checkedInt(static_cast<long long>(as<int>(l)) * as<int>(r));
  if (holds<double>(l)) return as<double>(l) * as<double>(r);
  if (holds<Mensura::Unit>(l)) return as<Mensura::Unit>(l) * as<Mensura::Unit>(r);
  throw std::string(kMessage);
}

boost::any anyDivide(const boost::any& left, const boost::any& right) {
  static const char kMessage[] = "invalid arguments";
  boost::any l, r;
  promoteOrThrow(l, r, left, right, kMessage);
  if (holds<int>(l)) {
    const int a = as<int>(l);
    const int b = as<int>(r);
    // The divisor is tested for zero and the INT_MIN / -1 pair is refused before % runs, since
    // both a % 0 and INT_MIN % -1 are undefined for int.
    if (b == 0) throw std::string("integer division by zero");
    if (a == INT_MIN && b == -1) throw std::string(kOverflow);
    // An exact quotient stays Integer (6 / 3 gives 2); otherwise it becomes Real (7 / 2 gives
    // 3.5).
    if (a % b == 0) return a / b;
    return static_cast<double>(a) / static_cast<double>(b);
  }
  if (holds<double>(l)) return as<double>(l) / as<double>(r);
  if (holds<Mensura::Unit>(l)) return as<Mensura::Unit>(l) / as<Mensura::Unit>(r);
  throw std::string(kMessage);
}

boost::any anyPower(const boost::any& left, const boost::any& right) {
  static const char kMessage[] = "invalid arguments";
  boost::any l, r;
  promoteOrThrow(l, r, left, right, kMessage);
  // Integer powers are computed in double, so 2 ^ 3 gives the Real 8.0 and never overflows int.
  if (holds<int>(l)) return std::pow(static_cast<double>(as<int>(l)), static_cast<double>(as<int>(r)));
  if (holds<double>(l)) return std::pow(as<double>(l), as<double>(r));
  // A numeric exponent was promoted to the dimensionless unit of that factor. So a unit ^ 2 raises
  // the unit to the factor 2.
  if (holds<Mensura::Unit>(l)) return Mensura::pow(as<Mensura::Unit>(l), as<Mensura::Unit>(r).getFactor());
  throw std::string(kMessage);
}

int anyAssign(boost::any& destination, const boost::any& source) {
  if (destination.type() == source.type()) {
    destination = source;
    return 0;
  }
  if (holds<bool>(destination)) {
    if (holds<int>(source)) {
      // Every nonzero Integer becomes true; the code 1 marks the loss of the value.
      destination = as<int>(source) != 0;
      return 1;
    }
    if (holds<double>(source)) {
      destination = as<double>(source) != 0.0;  // NaN compares unequal: true
      return 1;
    }
  } else if (holds<int>(destination)) {
    if (holds<bool>(source)) {
      // A Boolean fits an Integer exactly as 0 or 1, so the code is 0.
      destination = as<bool>(source) ? 1 : 0;
      return 0;
    }
    if (holds<double>(source)) {
      const double x = as<double>(source);
      // Truncation is defined only for values whose integer part fits an int.
      const bool fits = x > -2147483649.0 && x < 2147483648.0;
      destination = fits ? static_cast<int>(x) : INT_MIN;
      return 1;
    }
  } else if (holds<double>(destination)) {
    if (holds<bool>(source)) {
      destination = as<bool>(source) ? 1.0 : 0.0;
      return 0;
    }
    if (holds<int>(source)) {
      destination = static_cast<double>(as<int>(source));
      return 0;
    }
  } else if (holds<std::string>(destination)) {
    if (holds<Mensura::Unit>(source)) {
      // Only the unit's name is kept, and the code is 0.
      destination = as<Mensura::Unit>(source).getName();
      return 0;
    }
  } else if (holds<TextList>(destination)) {
    if (holds<std::string>(source)) {
      // A lone Text becomes a list of one element.
      destination = TextList{as<std::string>(source)};
      return 0;
    }
  } else if (holds<Mensura::Unit>(destination)) {
    double x = 0.0;
    // Booleans are excluded by the type test, so numberOf always succeeds here; only Integers and
    // Reals become dimensionless units.
    if ((holds<int>(source) || holds<double>(source)) && numberOf(source, &x)) {
      destination = unitOfNumber(x);
      return 0;
    }
  }
  // Code 2 also covers an empty destination and a Real Vector destination, and leaves the
  // destination unchanged.
  return 2;
}

}  // namespace KUTA
