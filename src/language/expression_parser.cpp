// Recursive-descent parser of expressions, references, attribute entries and experiment
// entries, building resolved syntax trees.
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "language/const_evaluation.h"
#include "language/expression_parser.h"
#include "language/file.h"
#include "language/model.h"
#include "language/str_stream.h"
#include "language/text_utils.h"

namespace KUTA {

namespace {

struct NamedCode {
  const char* name;
  int code;
};

// Binary operators; the node code is also the binding strength.
const NamedCode kOperators[] = {
    {"and", NODE_AND},  {"or", NODE_OR},     {">", NODE_GREATER},    {">=", NODE_GREATER_EQUAL},
    {"<", NODE_LESS},   {"<=", NODE_LESS_EQUAL}, {"equal", NODE_EQUAL}, {"+", NODE_PLUS},
    {"-", NODE_MINUS},  {"*", NODE_TIMES},   {"/", NODE_DIVIDE},     {"^", NODE_POWER},
};

// Functions of one argument, in the order they are tested.
const NamedCode kFunctions[] = {
    {"diff", NODE_DIFF},   {"sqrt", NODE_SQRT},   {"sin", NODE_SIN},       {"cos", NODE_COS},
    {"tan", NODE_TAN},     {"asin", NODE_ASIN},   {"acos", NODE_ACOS},     {"atan", NODE_ATAN},
    {"tanh", NODE_TANH},   {"sinh", NODE_SINH},   {"cosh", NODE_COSH},     {"coth", NODE_COTH},
    {"exp", NODE_EXP},     {"log", NODE_LOG},     {"ln", NODE_LN},         {"sum", NODE_SUM},
    {"prod", NODE_PROD},   {"sumt", NODE_SUMT},   {"prodt", NODE_PRODT},   {"transp", NODE_TRANSP},
    {"abs", NODE_ABS},     {"max", NODE_MAX},     {"min", NODE_MIN},       {"sign", NODE_SIGN},
    {"round", NODE_ROUND},
};

template <std::size_t N>
int lookUp(const NamedCode (&table)[N], const StrStream& stream) {
  for (const NamedCode& entry : table) {
    if (stream.tokenIs(entry.name)) return entry.code;
  }
  return -1;
}

// Nesting depth of the expressions and references being read on this thread; every entry
// is paired with its exit through NestingGuard.
thread_local int nestingDepth = 0;

class NestingGuard {
public:
  NestingGuard() { ++nestingDepth; }
  ~NestingGuard() { --nestingDepth; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool tooDeep() const { return nestingDepth > kMaxExpressionNesting; }
};

void report(Model& model, const StrStream& stream, const char* format, const std::string& text) {
  model.addException(makeError(model.getFile(), stream.getLine(), format, echoed(text).c_str()));
}

void reportEndOfText(Model& model, const StrStream& stream) {
  model.addException(makeError(model.getFile(), stream.getLine(), "unexpected end of file"));
}

// Reports a nesting too deep to read and skips the operand at hand: tokens are passed, with
// brackets balanced, up to the ';' or closing bracket that belongs to an enclosing level, or
// to the end of the text. At least one token is passed, so every loop of the parser moves on.
void skipNestedOperand(Model& model, StrStream& stream) {
  model.addException(makeError(model.getFile(), stream.getLine(), "expression nested too deeply"));
  int open = 0;
  bool passed = false;
  while (stream.getStatus() == StrStream::STATUS_OK) {
    if (stream.tokenIs("(") || stream.tokenIs("[")) {
      ++open;
    } else if (stream.tokenIs(")") || stream.tokenIs("]")) {
      if (open == 0 && passed) return;
      if (open > 0) --open;
    } else if (stream.tokenIs(";") && open == 0 && passed) {
      return;
    }
    stream.nextToken();
    passed = true;
  }
}

// An operand that must follow (after an operator, a colon, an opening bracket or "not"):
// at the end of the text it is reported instead of silently missing.
SmartPtr<StrNode> readRequired(Model& model, StrStream& stream, int level) {
  if (stream.getStatus() != StrStream::STATUS_OK) {
    reportEndOfText(model, stream);
    return SmartPtr<StrNode>();
  }
  return model.readExpression(stream, level);
}

// Consumes ')' or reports the token found in its place (which is left).
void expectClosingParenthesis(Model& model, StrStream& stream) {
  if (stream.tokenIs(")")) {
    stream.nextToken();
  } else {
    report(model, stream, "waiting for ')' but found '%s'", stream.getToken());
  }
}

// argument-list := "(" [expression {"," expression}] [","] ")"
// Called on "(". The expressions are read in reader and appended to node's arguments. A
// token other than ',' or ')' after an argument is reported and ends the list; it is
// consumed only when consumeOffender is set. ')' is always consumed.
void readArgumentList(StrStream& stream, Model& reader, StrNode* node, bool consumeOffender) {
  stream.nextToken();
  for (;;) {
    if (stream.tokenIs(")")) {
      stream.nextToken();
      return;
    }
    SmartPtr<StrNode> argument = readRequired(reader, stream, NODE_EQUATION);
    if (argument) node->addArgument(argument.get());
    if (stream.tokenIs(")")) {
      stream.nextToken();
      return;
    }
    if (stream.tokenIs(",")) {
      stream.nextToken();
      continue;
    }
    report(reader, stream, "waiting for ')' but found '%s'", stream.getToken());
    if (consumeOffender) stream.nextToken();
    return;
  }
}

// A name whose nested attribute list cannot be read into any attribute: the list is passed
// over up to its closing parenthesis (or a ';', or the end of the text).
void skipAttributeList(StrStream& stream) {
  int open = 0;
  while (stream.getStatus() == StrStream::STATUS_OK) {
    if (stream.tokenIs("(")) {
      ++open;
    } else if (stream.tokenIs(")")) {
      --open;
      if (open == 0) {
        stream.nextToken();
        return;
      }
    } else if (stream.tokenIs(";")) {
      return;
    }
    stream.nextToken();
  }
}

// The index list of a written path: the arguments as printed in the model that read them,
// so that x(1) and x(2) stay apart and the path reads back as the same reference.
void writeArguments(std::ostream& path, const Model& reader, const std::vector<SmartPtr<StrNode>>& arguments) {
  path << '(';
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i) path << ',';
    path << reader.str(arguments[i].get());
  }
  path << ')';
}

bool isNumberNode(const StrNode* node) {
  return node && (node->getType() == NODE_INTEGER || node->getType() == NODE_REAL);
}

// reference := declaration ["(" arguments ")"] ["." reference]
//            | method ["(" arguments ")"]      (scope is a Plugin)
//            | name found in the base | attribute
// With path set (the named variant), only declarations and base hops are tried, nothing is
// reported, and the written path is extended by each index list and member.
SmartPtr<StrNode> readReferenceIn(Model* scope, StrStream& stream, Model* reader, bool report, std::ostream* path) {
  NestingGuard guard;
  if (guard.tooDeep()) {
    skipNestedOperand(*reader, stream);
    return SmartPtr<StrNode>();
  }
  if (!scope) return SmartPtr<StrNode>();
  if (stream.getStatus() != StrStream::STATUS_OK) {
    // A member name cut off by the end of the text.
    if (report && !path) reportEndOfText(*reader, stream);
    return SmartPtr<StrNode>();
  }
  const std::string name = stream.getToken();

  if (Model* declaration = scope->getDeclaration(name)) {
    SmartPtr<StrNode> node(
        new StrNode(NODE_DECLARATION, declaration->getIndex(), reader->getFile(), stream.getLine()));
    stream.nextToken();
    if (stream.tokenIs("(")) {
      readArgumentList(stream, *reader, node.get(), true);
      if (path) writeArguments(*path, *reader, node->getArguments());
      const std::size_t dimensions = declaration->getDimensions()->size();
      if (!(declaration->getFlags() & Model::FLAG_OUTER) && node->getArguments().size() != dimensions) {
        reader->addException(makeError(node->getFile(), node->getLine(), "%s wrong number of dimensions",
                                       scope->str(node.get()).c_str()));
      }
    }
    if (stream.tokenIs(".")) {
      stream.nextToken();
      if (path) *path << '.' << stream.getToken();
      // A member is always reported when unknown, also when its declaration was found in
      // a base, where the search itself reports nothing.
      node->setLeft(readReferenceIn(declaration, stream, reader, true, path).get());
    }
    return node;
  }

  if (!path && scope->getKind() == Model::TYPE_PLUGIN) {
    SmartPtr<StrNode> node(new StrNode(NODE_METHOD, name, reader->getFile(), stream.getLine()));
    stream.nextToken();
    if (stream.tokenIs("(")) readArgumentList(stream, *reader, node.get(), false);
    return node;
  }

  if (Model* base = scope->getBase()) {
    SmartPtr<StrNode> inBase = readReferenceIn(base, stream, reader, false, path);
    if (inBase) {
      SmartPtr<StrNode> node(new StrNode(NODE_BASE, 0, scope->getFile(), stream.getLine()));
      node->setLeft(inBase.get());
      return node;
    }
  }
  if (path) return SmartPtr<StrNode>();

  if (Model* attribute = scope->getAttribute(name)) {
    SmartPtr<StrNode> node(new StrNode(NODE_ATTRIBUTE, attribute->getIndex(), reader->getFile(), stream.getLine()));
    stream.nextToken();
    return node;
  }

  if (report) {
    reader->addException(makeError(reader->getFile(), stream.getLine(), "'%s' is not a member of '%s'", echoed(name).c_str(),
                                   scope->getNameCStr()));
    stream.nextToken();
  }
  return SmartPtr<StrNode>();
}

}  // namespace

SmartPtr<StrNode> Model::readReference(Model* scope, StrStream& stream, Model* reader, bool report) {
  return readReferenceIn(scope, stream, reader, report, nullptr);
}

SmartPtr<StrNode> Model::readNamedReference(Model* scope, StrStream& stream, Model* reader, std::ostream& path) {
  return readReferenceIn(scope, stream, reader, false, &path);
}

// expression := ["+"] ["-" operand | ":"] [operand] {operator expression} [":" expression]
// An operator is taken only when its code is above level; the right operand is read at the
// operator's code, so equal codes group to the left. Ranges only at level 20.
SmartPtr<StrNode> Model::readExpression(StrStream& stream, int level) {
  if (stream.getStatus() != StrStream::STATUS_OK) return SmartPtr<StrNode>();
  NestingGuard guard;
  if (guard.tooDeep()) {
    SmartPtr<StrNode> placeholder(new StrNode(NODE_REAL, std::string(), getFile(), stream.getLine()));
    skipNestedOperand(*this, stream);
    return placeholder;
  }

  SmartPtr<StrNode> operand;
  if (stream.tokenIs("+")) stream.nextToken();
  if (stream.tokenIs("-")) {
    operand = new StrNode(NODE_NEGATE, getFile(), stream.getLine());
    stream.nextToken();
    SmartPtr<StrNode> negated = readFunction(stream);
    if (!negated) negated = readPrimary(stream);
    operand->setLeft(negated.get());
  }
  if (level == NODE_EQUATION && stream.tokenIs(":")) {
    operand = new StrNode(NODE_RANGE, getFile(), stream.getLine());
    stream.nextToken();
  }
  if (!operand) {
    operand = readFunction(stream);
    if (!operand) {
      if (stream.getStatus() != StrStream::STATUS_OK) {
        // Only a sign was left before the end of the text.
        reportEndOfText(*this, stream);
      } else {
        operand = readPrimary(stream);
        if (!operand) {
          report(*this, stream, "'%s' could not be resolved", stream.getToken());
          stream.nextToken();
        }
      }
      if (!operand) operand = new StrNode(NODE_REAL, std::string(), getFile(), stream.getLine());
    }
  }

  for (;;) {
    const int code = lookUp(kOperators, stream);
    if (code < 0) break;
    if (level >= code) return operand;
    SmartPtr<StrNode> node(new StrNode(code, getFile(), stream.getLine()));
    stream.nextToken();
    node->setLeft(operand.get());
    node->setRight(readRequired(*this, stream, code).get());
    operand = node;
  }

  if (level == NODE_EQUATION && stream.tokenIs(":")) {
    SmartPtr<StrNode> range(new StrNode(NODE_RANGE, getFile(), stream.getLine()));
    stream.nextToken();
    range->setLeft(operand.get());
    range->setRight(readRequired(*this, stream, NODE_EQUATION).get());
    return range;
  }
  return operand;
}

// function := "(" expression ")" | name "(" expression ")" | "not" expression
SmartPtr<StrNode> Model::readFunction(StrStream& stream) {
  if (stream.getStatus() != StrStream::STATUS_OK) return SmartPtr<StrNode>();
  if (stream.tokenIs("(")) {
    stream.nextToken();
    SmartPtr<StrNode> inner = readRequired(*this, stream, NODE_EQUATION);
    expectClosingParenthesis(*this, stream);
    return inner;
  }
  const int code = lookUp(kFunctions, stream);
  if (code >= 0) {
    SmartPtr<StrNode> node(new StrNode(code, getFile(), stream.getLine()));
    stream.nextToken();
    if (stream.tokenIs("(")) {
      stream.nextToken();
      node->setLeft(readRequired(*this, stream, NODE_EQUATION).get());
      expectClosingParenthesis(*this, stream);
    } else {
      addException(makeError(getFile(), stream.getLine(), "missing argument for function"));
    }
    return node;
  }
  if (stream.tokenIs("not")) {
    SmartPtr<StrNode> node(new StrNode(NODE_NOT, getFile(), stream.getLine()));
    stream.nextToken();
    node->setLeft(readRequired(*this, stream, NODE_EQUATION).get());
    return node;
  }
  return SmartPtr<StrNode>();
}

// primary := "text" | 'unit' | integer | real | "true" | "false" | "[" elements "]"
//          | "time" | loop variable | reference
SmartPtr<StrNode> Model::readPrimary(StrStream& stream) {
  if (stream.getStatus() != StrStream::STATUS_OK) {
    reportEndOfText(*this, stream);
    return SmartPtr<StrNode>();
  }
  const int kind = stream.getKind();
  if (kind == StrStream::TOKEN_STRING || kind == StrStream::TOKEN_TEXT) {
    std::string text = stream.getToken();
    unquote(text);
    SmartPtr<StrNode> node(
        new StrNode(kind == StrStream::TOKEN_STRING ? NODE_TEXT : NODE_UNIT, text, getFile(), stream.getLine()));
    stream.nextToken();
    return node;
  }
  const std::string token = stream.getToken();
  int integer = 0;
  double real = 0.0;
  // An integer is recognised by the rule that values it: decimal digits or 0x and hex
  // digits. One out of the int range is still an integer; its evaluation reports it.
  const bool isInteger = integerLiteralValue(token, &integer) != IntegerLiteral::Malformed;
  if (isInteger || parseDouble(token, &real)) {
    const int code = isInteger ? NODE_INTEGER : NODE_REAL;
    SmartPtr<StrNode> node(new StrNode(code, token, getFile(), stream.getLine()));
    stream.nextToken();
    return node;
  }
  if (stream.tokenIs("true") || stream.tokenIs("false")) {
    SmartPtr<StrNode> node(new StrNode(stream.tokenIs("true") ? NODE_TRUE : NODE_FALSE, 0, getFile(), stream.getLine()));
    stream.nextToken();
    return node;
  }
  if (stream.tokenIs("[")) {
    // array := "[" expression {[","] expression} "]"; cells chained through right children.
    stream.nextToken();
    if (stream.tokenIs("]")) {
      stream.nextToken();
      addException(makeError(getFile(), stream.getLine(), "empty array"));
      return SmartPtr<StrNode>();
    }
    SmartPtr<StrNode> head(new StrNode(NODE_ARRAY, 0, getFile(), stream.getLine()));
    head->setLeft(readRequired(*this, stream, NODE_EQUATION).get());
    StrNode* last = head.get();
    while (!stream.tokenIs("]")) {
      if (stream.getStatus() != StrStream::STATUS_OK) {
        reportEndOfText(*this, stream);
        return head;
      }
      StrNode* cell = new StrNode(NODE_ARRAY, 0, getFile(), stream.getLine());
      last->setRight(cell);
      last = cell;
      if (stream.tokenIs(",")) stream.nextToken();
      cell->setLeft(readRequired(*this, stream, NODE_EQUATION).get());
    }
    stream.nextToken();
    return head;
  }
  if (stream.tokenIs("time")) {
    SmartPtr<StrNode> node(new StrNode(NODE_TIME, 0, getFile(), stream.getLine()));
    stream.nextToken();
    return node;
  }
  for (Model* context = getOpenContext(); context; context = context->getParent()) {
    StrNode* variable = context->getExpression();
    if (context->getKind() == TYPE_FOR && variable && variable->getText() == token) {
      stream.nextToken();
      return SmartPtr<StrNode>(variable);
    }
  }
  return readReference(this, stream, this, true);
}

// attribute := ["final"] name ("=" expression | "(" attribute-list ")")
void Model::readAttribute(StrStream& stream) {
  if (stream.getStatus() != StrStream::STATUS_OK) {
    reportEndOfText(*this, stream);
    return;
  }
  unsigned flags = 0;
  if (stream.tokenIs("final")) {
    flags = FLAG_FINAL;
    stream.nextToken();
  }
  const std::string name = stream.getToken();
  Model* attribute = getAttribute(name);
  bool store = true;
  if (!attribute && !(getFlags() & FLAG_GROUP)) {
    addException(makeError(getFile(), stream.getLine(), "'%s' is not an attribute of '%s'", echoed(name).c_str(),
                           getNameCStr()));
    store = false;
  }
  stream.nextToken();
  if (stream.tokenIs("(")) {
    if (attribute) {
      attribute->readAttributeList(stream);
    } else {
      skipAttributeList(stream);
    }
    return;
  }
  if (stream.tokenIs("=")) {
    stream.nextToken();
    SmartPtr<StrNode> expression = readRequired(*this, stream, NODE_EQUATION);
    if (store && expression) assignAttribute(name, expression.get(), flags);
    return;
  }
  report(*this, stream, "waiting for '=' but found '%s'", stream.getToken());
  stream.nextToken();
}

// attribute-list := "(" attribute {"," attribute} ")"
void Model::readAttributeList(StrStream& stream) {
  if (!stream.tokenIs("(")) return;
  stream.nextToken();
  for (;;) {
    readAttribute(stream);
    if (stream.tokenIs(",")) {
      stream.nextToken();
    } else if (stream.tokenIs(")")) {
      stream.nextToken();
      return;
    } else {
      report(*this, stream, "waiting for ')' but found '%s'", stream.getToken());
      return;
    }
  }
}

// experiment := "file" [weight ["test" | "fit"]]
void Model::readExperiment(StrStream& stream) {
  SmartPtr<StrNode> file = readPrimary(stream);
  if (!file || file->getType() != NODE_TEXT) {
    addException(makeError(getFile(), stream.getLine(), "the experiment declaration must be a file name"));
    return;
  }
  experiments().push_back(file);
  if (stream.tokenIs(";")) return;

  SmartPtr<StrNode> weight = readPrimary(stream);
  if (!isNumberNode(weight.get())) {
    addException(makeError(getFile(), stream.getLine(), "the weigth of a experiment must be a valid number"));
    return;
  }
  const double value = std::strtod(weight->getText().c_str(), nullptr);
  if (!(value >= 0.0 && value <= 1.0)) {
    addException(makeError(getFile(), stream.getLine(), "the weigth of a experiment must be a value between 0 and 1"));
    return;
  }
  file->setRight(weight.get());
  if (stream.tokenIs(";")) return;

  SmartPtr<StrNode> flag = readPrimary(stream);
  if (flag && flag->getType() == NODE_TEXT && (flag->getText() == "test" || flag->getText() == "fit")) {
    file->setLeft(flag.get());
  } else {
    addException(makeError(getFile(), stream.getLine(), "the flag of a experiment must be 'test' or 'fit'"));
  }
}

}  // namespace KUTA
