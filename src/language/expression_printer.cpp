// Printing of syntax trees as model text and as LaTeX formulas.
#include "language/expression_printer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "language/model.h"
#include "language/node_type.h"
#include "language/str_node.h"

namespace KUTA {

namespace {

std::string parenthesized(const std::string& text) { return text.empty() ? text : "(" + text + ")"; }

std::string latexParenthesized(const std::string& text) { return "\\left(" + text + "\\right)"; }

bool isCode(const StrNode* node, int low, int high) {
  return node && node->getType() >= low && node->getType() <= high;
}

bool isCode(const StrNode* node, int code) { return node && node->getType() == code; }

// The declaration a reference node names in scope, or null when its index lies outside.
const Model* declarationOf(const Model& scope, const StrNode* node) {
  const int i = node->getIndex();
  const long count = scope.declarationsEnd() - scope.declarationsBegin();
  if (i < 0 || i >= count) return nullptr;
  return scope.declarationsBegin()[i];
}

// The own attribute of scope at the node's index, or null when its index lies outside.
const Model* attributeOf(const Model& scope, const StrNode* node) {
  const int i = node->getIndex();
  const long count = scope.attributesEnd() - scope.attributesBegin();
  if (i < 0 || i >= count) return nullptr;
  return scope.attributesBegin()[i];
}

// Whether an operand of a two-operand node of code parent needs parentheses so that the
// text reads back as the same tree. The reader binds an operator of a larger code tighter,
// groups equal codes to the left, lets "not" take the rest of the expression and reads a
// range only at the top, grouping ranges to the right.
bool needsGroup(int parent, const StrNode* child, bool right) {
  if (!child) return false;
  const int c = child->getType();
  if (c == NODE_NOT) return true;
  if (parent == NODE_RANGE) return c == NODE_RANGE && !right;
  if (c == NODE_RANGE) return true;
  if (c >= NODE_EQUATION && c <= NODE_POWER) return right ? c <= parent : c < parent;
  return false;
}

bool hasOperatorChar(const std::string& text) { return text.find_first_of("+-*/") != std::string::npos; }

// The text of a left operand as it grows along a chain of operators: the opening
// parentheses that belong in front of body are counted rather than put there, so that
// wrapping the text so far costs nothing and a long chain prints in linear time.
class LeftText {
public:
  explicit LeftText(std::string text = std::string()) { set(std::move(text)); }
  bool empty() const { return body_.empty(); }
  bool hasOperator() const { return hasOperator_; }
  void set(std::string text) {
    opens_ = 0;
    hasOperator_ = hasOperatorChar(text);
    body_ = std::move(text);
  }
  // Encloses a non-empty text in parentheses.
  void wrap() {
    if (body_.empty()) return;
    ++opens_;
    body_ += ')';
  }
  void append(const std::string& text) {
    if (!hasOperator_) hasOperator_ = hasOperatorChar(text);
    body_ += text;
  }
  std::string take() { return std::string(opens_, '(') + body_; }

private:
  std::size_t opens_ = 0;
  std::string body_;
  bool hasOperator_ = false;
};

// The join rule, with parentheses forced on a side that needs them for its structure;
// left becomes the joined text.
void join(LeftText& left, char op, std::string right, bool groupLeft, bool groupRight) {
  if (op == '=') {
    if (left.empty()) left.set("0");
    left.append("=");
    left.append(right.empty() ? "0" : right);
    return;
  }
  if (op == '*' && (left.empty() || right.empty())) {
    left.set(std::string());
    return;
  }
  if (!right.empty() && (groupRight || hasOperatorChar(right))) right = "(" + right + ")";
  if (groupLeft || left.hasOperator()) left.wrap();
  if (left.empty()) {
    left.set(std::move(right));
  } else if (!right.empty()) {
    left.append(std::string(1, op));
    left.append(right);
  }
}

const char* functionName(int code) {
  switch (code) {
    case NODE_SIGN: return "sign";
    case NODE_ROUND: return "round";
    case NODE_DIFF: return "diff";
    case NODE_ABS: return "abs";
    case NODE_SQRT: return "sqrt";
    case NODE_SIN: return "sin";
    case NODE_COS: return "cos";
    case NODE_TAN: return "tan";
    case NODE_ASIN: return "asin";
    case NODE_ACOS: return "acos";
    case NODE_ATAN: return "atan";
    case NODE_EXP: return "exp";
    case NODE_LN: return "ln";
    case NODE_LOG: return "log";
    case NODE_TANH: return "tanh";
    case NODE_COSH: return "cosh";
    case NODE_SINH: return "sinh";
    case NODE_COTH: return "coth";
    case NODE_SUM: return "sum";
    case NODE_SUMT: return "sumt";
    case NODE_PROD: return "prod";
    case NODE_PRODT: return "prodt";
    case NODE_TRANSP: return "transp";
    case NODE_MIN: return "min";
    case NODE_MAX: return "max";
    default: return nullptr;
  }
}

// LaTeX function forms: opening text and closing text around the argument.
struct LatexForm {
  const char* open;
  const char* close;
};

bool latexFunction(int code, LatexForm* form) {
  static const struct {
    int code;
    LatexForm form;
  } forms[] = {
      {NODE_SIGN, {"sign\\left(", "\\right)"}},
      {NODE_ROUND, {"round\\left(", "\\right)"}},
      {NODE_DIFF, {"\\frac{\\partial}{\\partial t}\\left(", "\\right)"}},
      {NODE_PARENTHESES, {"\\left(", "\\right)"}},
      {NODE_ABS, {"|", "|"}},
      {NODE_SQRT, {"\\sqrt{", "}"}},
      {NODE_SIN, {"\\sin\\left(", "\\right)"}},
      {NODE_COS, {"\\cos\\left(", "\\right)"}},
      {NODE_TAN, {"\\tan\\left(", "\\right)"}},
      {NODE_ASIN, {"\\arcsin\\left(", "\\right)"}},
      {NODE_ACOS, {"\\arccos\\left(", "\\right)"}},
      {NODE_ATAN, {"\\arctan\\left(", "\\right)"}},
      {NODE_EXP, {"\\exp\\left(", "\\right)"}},
      {NODE_LN, {"\\ln\\left(", "\\right)"}},
      {NODE_LOG, {"\\log\\left(", "\\right)"}},
      {NODE_TANH, {"\\tanh\\left(", "\\right)"}},
      {NODE_COSH, {"\\cosh\\left(", "\\right)"}},
      {NODE_SINH, {"\\sinh\\left(", "\\right)"}},
      {NODE_COTH, {"\\coth\\left(", "\\right)"}},
      {NODE_SUM, {"\\sum\\left(", "\\right)"}},
      {NODE_SUMT, {"\\sum\\left(", "\\right)^T"}},
      {NODE_PROD, {"\\prod\\left(", "\\right)"}},
      {NODE_PRODT, {"\\prod\\left(", "\\right)^T"}},
      {NODE_TRANSP, {"\\left(", "\\right)^T"}},
      {NODE_MIN, {"\\min\\left(", "\\right)"}},
      {NODE_MAX, {"\\max\\left(", "\\right)"}},
  };
  for (const auto& f : forms) {
    if (f.code == code) {
      *form = f.form;
      return true;
    }
  }
  return false;
}

std::string textFailure() {
  std::fputs("internal error in Model::str(StrNode *), default\n", stdout);
  return std::string();
}

std::string latexFailure() {
  std::fputs("internal error in Model::str2Latex(StrNode *), default\n", stdout);
  return std::string();
}

// Comparisons, logic and ranges, which need parentheses as operands of arithmetic in a
// formula.
bool isLogical(const StrNode* node) { return isCode(node, NODE_EQUATION, NODE_NOT) || isCode(node, NODE_RANGE); }

// The name of a declaration in a formula: its Symbol text when that is not empty.
std::string displayName(const Model& declaration) {
  if (const Model* symbol = declaration.getAttribute("Symbol")) {
    const boost::any value = symbol->getValue();
    if (const std::string* text = boost::any_cast<std::string>(&value)) {
      if (!text->empty()) return *text;
    }
  }
  return declaration.getName();
}

// The nodes with two operands (a range with at least one end).
bool isTwoOperand(const StrNode* node) {
  switch (node ? node->getType() : -1) {
    case NODE_TIMES:
    case NODE_POWER:
    case NODE_DIVIDE:
    case NODE_EQUATION:
    case NODE_GREATER:
    case NODE_GREATER_EQUAL:
    case NODE_LESS:
    case NODE_LESS_EQUAL:
    case NODE_EQUAL:
    case NODE_AND:
    case NODE_OR:
    case NODE_PLUS:
    case NODE_MINUS:
      return true;
    case NODE_RANGE:
      return node->getLeft() || node->getRight();
    default:
      return false;
  }
}

// Model text of a two-operand node: left, the text of its left operand, becomes the text
// of the node.
void textBinary(const StrNode* node, LeftText& left, std::string right) {
  static const char kOperators[] = "=  > <   +-*/^";  // indexed by code - NODE_EQUATION
  const int code = node->getType();
  switch (code) {
    case NODE_EQUATION:
    case NODE_GREATER:
    case NODE_LESS:
    case NODE_PLUS:
    case NODE_MINUS:
    case NODE_TIMES:
    case NODE_DIVIDE:
    case NODE_POWER:
      join(left, kOperators[code - NODE_EQUATION], std::move(right), needsGroup(code, node->getLeft(), false),
           needsGroup(code, node->getRight(), true));
      return;
    default:
      break;
  }
  const char* op = code == NODE_GREATER_EQUAL ? ">="
                   : code == NODE_LESS_EQUAL  ? "<="
                   : code == NODE_AND         ? " and "
                   : code == NODE_OR          ? " or "
                   : code == NODE_EQUAL       ? " equal "
                                              : ":";
  if (needsGroup(code, node->getLeft(), false)) left.wrap();
  left.append(op);
  left.append(needsGroup(code, node->getRight(), true) ? parenthesized(right) : right);
}

// Model text of a two-operand node. The reader groups operators of one code to the left,
// so a long sum is a long chain of left children: the chain is walked in a loop rather
// than one call per operator, in the order of the recursive form (each right operand
// before the left one, from the top down).
std::string joinedText(const Model& scope, const StrNode* node) {
  std::vector<const StrNode*> chain;
  std::vector<std::string> rights;
  for (; isTwoOperand(node); node = node->getLeft()) {
    chain.push_back(node);
    rights.push_back(modelText(scope, node->getRight()));
  }
  LeftText text(modelText(scope, node));
  for (std::size_t i = chain.size(); i-- > 0;) textBinary(chain[i], text, std::move(rights[i]));
  return text.take();
}

// Products and powers render their left operand first, the other operators their right.
bool latexLeftFirst(int code) { return code == NODE_TIMES || code == NODE_POWER; }

// The LaTeX form of a two-operand node from the texts of its operands.
std::string latexBinary(const StrNode* node, std::string l, std::string r) {
  const int code = node->getType();
  const StrNode* left = node->getLeft();
  const StrNode* right = node->getRight();
  switch (code) {
    case NODE_TIMES:
      if (isCode(left, NODE_PLUS, NODE_MINUS) || isLogical(left)) l = latexParenthesized(l);
      if (isCode(right, NODE_PLUS, NODE_MINUS) || isLogical(right)) r = latexParenthesized(r);
      l.append("\\cdot ").append(r);
      return l;
    case NODE_POWER:
      if (isCode(left, NODE_PLUS, NODE_NEGATE) || isLogical(left)) l = latexParenthesized(l);
      l.append("^{").append(r).append("}");
      return l;
    case NODE_DIVIDE:
      return "\\dfrac{" + l + "}{" + r + "}";
    default:
      break;
  }
  const char* op = code == NODE_GREATER_EQUAL ? "\\geq "
                   : code == NODE_LESS_EQUAL  ? "\\leq "
                   : code == NODE_GREATER     ? ">"
                   : code == NODE_LESS        ? "<"
                   : code == NODE_AND         ? " \\wedge "
                   : code == NODE_OR          ? " \\vee "
                   : code == NODE_PLUS        ? "+"
                   : code == NODE_MINUS       ? "-"
                   : code == NODE_RANGE       ? ":"
                                              : "=";
  bool groupLeft = false;
  bool groupRight = false;
  if (code == NODE_RANGE) {
    groupLeft = isCode(left, NODE_RANGE);
  } else if (code == NODE_AND || code == NODE_OR) {
    // Conjunction and disjunction are each associative; a mix needs parentheses.
    const int other = code == NODE_AND ? NODE_OR : NODE_AND;
    groupLeft = isCode(left, other) || isCode(left, NODE_RANGE);
    groupRight = isCode(right, other) || isCode(right, NODE_RANGE);
  } else if (code != NODE_EQUATION) {
    groupLeft = isLogical(left);
    groupRight = isLogical(right) || (code == NODE_MINUS && isCode(right, NODE_PLUS, NODE_MINUS));
  }
  if (groupLeft) l = latexParenthesized(l);
  if (groupRight) r = latexParenthesized(r);
  l.append(op).append(r);
  return l;
}

// LaTeX of a two-operand node. Long sums and products are long chains of left children;
// the chain is walked in a loop, with each right operand rendered where the recursive
// form would render it: on the way down for the operators that render their right operand
// first, on the way back up for products and powers.
std::string latexChainText(const Model& scope, const StrNode* node) {
  std::vector<const StrNode*> chain;
  std::vector<std::string> rights;
  for (; isTwoOperand(node); node = node->getLeft()) {
    chain.push_back(node);
    rights.push_back(latexLeftFirst(node->getType()) ? std::string() : latexText(scope, node->getRight()));
  }
  std::string text = latexText(scope, node);
  for (std::size_t i = chain.size(); i-- > 0;) {
    const StrNode* op = chain[i];
    if (latexLeftFirst(op->getType())) rights[i] = latexText(scope, op->getRight());
    text = latexBinary(op, std::move(text), std::move(rights[i]));
  }
  return text;
}

// Leaves that print alike in model text and LaTeX; false for every other node.
bool sharedLeafText(const StrNode* node, std::string* out) {
  switch (node->getType()) {
    case NODE_INTEGER:
    case NODE_UNIT:
    case NODE_METHOD:
    case NODE_LOOP_VARIABLE:
      *out = node->getText();
      return true;
    case NODE_TEXT:
      *out = "'" + node->getText() + "'";
      return true;
    case NODE_TRUE:
      *out = "true";
      return true;
    case NODE_FALSE:
      *out = "false";
      return true;
    case NODE_TIME:
      *out = "time";
      return true;
    case NODE_RANGE:  // the whole range, with neither end
      if (node->getLeft() || node->getRight()) return false;
      *out = ":";
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string joinOperands(const std::string& left, const char* op, const std::string& right) {
  LeftText text(left);
  join(text, op ? op[0] : '\0', right, false, false);
  return text.take();
}

std::string modelText(const Model& scope, const StrNode* node) {
  if (!node) return std::string();
  const int code = node->getType();
  const StrNode* left = node->getLeft();
  std::string leaf;
  if (sharedLeafText(node, &leaf)) return leaf;
  if (isTwoOperand(node)) return joinedText(scope, node);
  switch (code) {
    case NODE_REAL:
      return node->getText();
    case NODE_DECLARATION: {
      const Model* declaration = declarationOf(scope, node);
      if (!declaration) return textFailure();
      if (!left) return declaration->getName();
      return declaration->getName() + "." + declaration->str(left);
    }
    case NODE_ATTRIBUTE: {
      const Model* attribute = attributeOf(scope, node);
      return attribute ? attribute->getName() : textFailure();
    }
    case NODE_BASE:
      if (!scope.getBase()) return textFailure();
      return scope.getBase()->str(left);
    case NODE_NOT:
      return "not " + modelText(scope, left);
    case NODE_NEGATE: {
      const std::string l = modelText(scope, left);
      const bool group = isCode(left, NODE_EQUATION, NODE_NEGATE) || isCode(left, NODE_RANGE);
      return "-" + (group ? parenthesized(l) : l);
    }
    case NODE_PARENTHESES:
      return "(" + modelText(scope, left) + ")";
    case NODE_ARRAY:
      return "array";
    default:
      if (const char* name = functionName(code)) return std::string(name) + "(" + modelText(scope, left) + ")";
      return textFailure();
  }
}

std::string latexText(const Model& scope, const StrNode* node) {
  if (!node) return std::string();
  const int code = node->getType();
  const StrNode* left = node->getLeft();
  std::string leaf;
  if (sharedLeafText(node, &leaf)) return leaf;
  if (isTwoOperand(node)) return latexChainText(scope, node);
  switch (code) {
    case NODE_REAL:
      return latexNumber(node->getText());
    case NODE_DECLARATION: {
      const Model* declaration = declarationOf(scope, node);
      if (!declaration) return latexFailure();
      if (!left) return displayName(*declaration);
      return declaration->str2Latex(left) + " " + displayName(*declaration);
    }
    case NODE_ATTRIBUTE: {
      const Model* attribute = attributeOf(scope, node);
      return attribute ? attribute->getName() : latexFailure();
    }
    case NODE_BASE:
      if (!scope.getBase()) return latexFailure();
      return scope.getBase()->str2Latex(left);
    case NODE_NOT: {
      const std::string l = latexText(scope, left);
      return "\\neg " + (isCode(left, NODE_EQUATION, NODE_POWER) || isCode(left, NODE_RANGE) ? latexParenthesized(l) : l);
    }
    case NODE_NEGATE: {
      const std::string l = latexText(scope, left);
      const bool group = isLogical(left) || isCode(left, NODE_PLUS, NODE_MINUS) || isCode(left, NODE_NEGATE);
      return "-" + (group ? latexParenthesized(l) : l);
    }
    case NODE_ARRAY:
      return "array";
    default: {
      LatexForm form;
      if (latexFunction(code, &form)) return form.open + latexText(scope, left) + form.close;
      return latexFailure();
    }
  }
}

std::string Model::str(const StrNode* node) const { return modelText(*this, node); }

std::string Model::str2Latex(const StrNode* node) const { return latexText(*this, node); }

std::string latexNumber(const std::string& text) {
  const double v = std::atof(text.c_str());
  if (v == 0.0 || !std::isfinite(v)) return text;
  const int e = static_cast<int>(std::log10(std::fabs(v)));
  char buffer[64];
  if (e == 0) {
    std::snprintf(buffer, sizeof buffer, "%6.5f", v);
  } else {
    double mantissa = v * std::pow(10.0, -e);
    // Near the smallest doubles 10^-e overflows while 10^e is still representable.
    if (!std::isfinite(mantissa)) mantissa = v / std::pow(10.0, e);
    std::snprintf(buffer, sizeof buffer, "%4.3f \\cdot 10 ^ { %d }", mantissa, e);
  }
  return buffer;
}

}  // namespace KUTA
