// Limits of the expression parser, whose readers are members of KUTA::Model (model.h).
#ifndef LANGUAGE_EXPRESSION_PARSER_H
#define LANGUAGE_EXPRESSION_PARSER_H

namespace KUTA {

// The deepest nesting of expressions (parentheses, function arguments, "not", array
// elements, index lists, ranges) and of member references that the parser reads. A deeper
// operand is reported as "expression nested too deeply" and passed over up to the end of
// its enclosing group or statement, so that a hostile text cannot exhaust the stack.
constexpr int kMaxExpressionNesting = 200;

}  // namespace KUTA

#endif
