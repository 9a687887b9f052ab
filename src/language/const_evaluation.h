// Constant evaluation of expressions (Model::evaluate) and the value of integer literals.
#ifndef LANGUAGE_CONST_EVALUATION_H
#define LANGUAGE_CONST_EVALUATION_H

#include <string>

namespace KUTA {

// Outcome of reading an integer literal.
enum class IntegerLiteral {
  Valid,       // *value holds the literal's value
  OutOfRange,  // a well-formed literal whose value does not fit an int
  Malformed    // not an integer literal
};

// The value of an integer literal as the language reads it: "0x" or "0X" followed by hex
// digits is hexadecimal; any other literal is decimal digits, leading zeros included
// ("010" is 10). An optional sign may lead. *value is written only for Valid. The
// expression reader should decide between an integer and a real literal with the same
// rule, so that a literal is valued as it was recognised.
IntegerLiteral integerLiteralValue(const std::string& text, int* value);

// Model::evaluate (declared in language/model.h) evaluates a constant expression in the
// model where its names were resolved. It accepts literals, units, arrays of Texts or of
// numbers, + - * / ^, unary minus and the functions sqrt to coth, and member chains of
// declaration references ending in an accepted constant. Errors are thrown as
// SmartPtr<Exception> at the offending node:
//   "'%s' array indexes or arguments cannot be used here"   a node with arguments
//   "'%s' is not a constant or atrribute"                     any other construct, also a
//                                                             reference to a declaration
//   "invalid unit of measurement '%s'"                        a unit text that does not parse
//   "array of '%s' is not valid here"                         first element not Text or number
//   "all elements of an array should be of the same type"     a later element that does not fit
//   "integer literal '%s' is out of range", "invalid integer literal '%s'"
//   "'%s' is missing an operand"                              a child left empty by the reader
//   "reference to declaration %d of '%s' is out of range", "'%s' has no base model"
//                                                             a tree evaluated in the wrong model
// and the algebra's failures pass as thrown std::string texts without a position.

}  // namespace KUTA

#endif
