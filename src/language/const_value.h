// Arithmetic, functions and conversions over the constant values of the modelling language.
#ifndef LANGUAGE_CONST_VALUE_H
#define LANGUAGE_CONST_VALUE_H

#include <boost/any.hpp>

namespace KUTA {

// Marker value for the whole range of an array index (a lone ':').
struct RangeAll {};

// A constant value is a boost::any holding one of the kinds bool "Boolean", int "Integer",
// double "Real", std::string "Text", Mensura::Unit "Unit of Measurement",
// std::vector<std::string> "Text List", std::vector<double> "Real Vector", or RangeAll ":".
// An empty value, or one holding any other type, is of kind "Unknown".
//
// Every operation takes its operands by const reference and returns a new value; none keeps
// state. A failure throws a std::string with the message and changes no operand. Integer
// arithmetic never wraps: an overflow throws "integer overflow" and an Integer quotient by
// zero throws "integer division by zero".

// The kind name of the held value.
const char* anyTypeName(const boost::any& value);

// The value code of the held value: 1 Boolean, 2 Integer, 3 Real, 4 Unit of Measurement,
// 5 Text, 6 Text List, 7 Real Vector; 0 for every other kind.
unsigned anyValueCode(const boost::any& value);

// Functions of one value: an Integer or Real argument gives the Real result of the C
// library function, with no domain test (NaN and infinities pass as values). Any other
// kind throws "invalid function argument". anySqrt also takes a unit (its power 0.5);
// anyAbs keeps the Integer or Real kind; anyCoth is 1 / tanh.
boost::any anySin(const boost::any& x);
boost::any anyCos(const boost::any& x);
boost::any anyTan(const boost::any& x);
boost::any anyAsin(const boost::any& x);
boost::any anyAcos(const boost::any& x);
boost::any anyAtan(const boost::any& x);
boost::any anyExp(const boost::any& x);
boost::any anyLn(const boost::any& x);
boost::any anyLog(const boost::any& x);
boost::any anyTanh(const boost::any& x);
boost::any anyCosh(const boost::any& x);
boost::any anySinh(const boost::any& x);
boost::any anyCoth(const boost::any& x);
boost::any anyAbs(const boost::any& x);
boost::any anySqrt(const boost::any& x);

// The function of one value that a node code (NODE_ABS, NODE_SQRT to NODE_COTH) names;
// null for any other code.
using AnyFunction = boost::any (*)(const boost::any&);
AnyFunction anyFunctionOfNode(int nodeType);

// Unary minus of an Integer, Real or unit; other kinds throw "cannot apply '-' to a "
// followed by the kind name.
boost::any anyNegate(const boost::any& x);

// Brings left and right to one kind and writes them to leftOut and rightOut. Returns 0, or
// 2 when the kinds have no common kind (the outputs are then left as they were). Equal
// kinds are copied; Boolean < Integer < Real < Unit of Measurement otherwise, except that a
// Boolean never meets a unit; a number becomes the dimensionless unit of that factor.
int anyPromote(boost::any& leftOut, boost::any& rightOut, const boost::any& left, const boost::any& right);

// The operators of two operands, applied after anyPromote. Texts concatenate with '+';
// the sum and difference of two units keep the left unit's exponents and name with the
// sum or difference of the factors (dimensions are not compared); an Integer quotient
// stays Integer only when exact; a power is always Real, or a unit raised to the right
// unit's factor.
boost::any anyAdd(const boost::any& left, const boost::any& right);
boost::any anySubtract(const boost::any& left, const boost::any& right);
boost::any anyMultiply(const boost::any& left, const boost::any& right);
boost::any anyDivide(const boost::any& left, const boost::any& right);
boost::any anyPower(const boost::any& left, const boost::any& right);

// Stores source into destination converted to the destination's kind. Returns 0 when
// stored exactly, 1 when stored with a conversion that may lose data, 2 when the kinds do
// not convert (destination unchanged). A Real that is NaN or outside the Integer range
// stores -2147483648 into an Integer.
int anyAssign(boost::any& destination, const boost::any& source);

}  // namespace KUTA

#endif
