// Printing of syntax trees as model text and as LaTeX formulas.
#ifndef LANGUAGE_EXPRESSION_PRINTER_H
#define LANGUAGE_EXPRESSION_PRINTER_H

#include <string>

namespace KUTA {

class Model;
class StrNode;

// Joins two operand texts with the operator's first character. For "=" an empty side
// reads "0" and nothing is wrapped. For "*" an empty side makes the whole product empty.
// Otherwise each non-empty side that contains + - * or / is wrapped in parentheses, and
// an empty side leaves the other side alone.
std::string joinOperands(const std::string& left, const char* op, const std::string& right);

// The tree as compact model text, in the scope of the model in which it was read (its
// declaration references are positions in scope's declarations; a member part is printed
// in the declaration it names). Parentheses are added wherever the text would otherwise
// read back as another tree. References print as the names of the declarations and
// attributes they denote. A null node gives the empty text; a node without a printed form
// (or a reference that scope cannot resolve) writes an internal-error line to the standard
// output and prints as the empty text.
std::string modelText(const Model& scope, const StrNode* node);

// The same tree as a LaTeX formula: real numbers in a mantissa-and-exponent form,
// declarations by their Symbol attribute when it is not empty.
std::string latexText(const Model& scope, const StrNode* node);

// The LaTeX form of a real literal: the text itself for 0 (and for a text that is no
// finite number), "%6.5f" when the decimal exponent truncates to 0, otherwise
// "%4.3f \cdot 10 ^ { %d }" of mantissa and exponent.
std::string latexNumber(const std::string& text);

}  // namespace KUTA

#endif
