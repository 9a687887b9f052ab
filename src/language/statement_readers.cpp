// Readers of one statement of a body: equations, objectives, FREE, ESTIMATE, RECONCILE,
// CONNECTIONS, SET, GUESS, SPECIFY and INITIAL entries.
#include "language/statement_readers.h"

#include <sstream>
#include <string>

#include "core/exception.h"
#include "language/model.h"
#include "language/str_stream.h"
#include "language/sym_equation.h"
#include "language/text_utils.h"
#include "units/unit.h"

namespace KUTA {

void reportError(Model& model, const StrStream& stream, const char* format, const std::string& text) {
  model.addException(makeError(model.getFile(), stream.getLine(), format, echoed(text).c_str()));
}

void reportAtToken(Model& model, const StrStream& stream, const char* format) {
  reportError(model, stream, format, stream.getToken());
}

bool atEndOfText(const StrStream& stream) { return stream.getStatus() != StrStream::STATUS_OK; }

namespace {

bool isComparison(const StrNode* node) {
  const int code = node->getType();
  return code == NODE_GREATER || code == NODE_GREATER_EQUAL || code == NODE_LESS || code == NODE_LESS_EQUAL;
}

// A number literal; the empty real that stands in for an operand that could not be read
// is none.
bool isNumber(const StrNode* node) {
  return node && (node->getType() == NODE_INTEGER || node->getType() == NODE_REAL) && !node->getText().empty();
}

// name := '"' text '"' | "'" text "'"   (optional, before an equation or objective)
// A new equation named by a quoted current token (consumed), or unnamed.
SymEquation* startEquation(Model& model, StrStream& stream) {
  std::string name;
  const std::string token = stream.getToken();
  const int line = stream.getLine();
  if (!token.empty() && (token.front() == '"' || token.front() == '\'') && token.back() == token.front()) {
    name = token;
    unquote(name);
    stream.nextToken();
  }
  return new SymEquation(name, model.getFile(), line);
}

// number := ["-"] (integer | real), one operand without operators. A minus sign is folded
// into the number's text. Null when the operand is no number literal.
SmartPtr<StrNode> readSignedNumber(Model& model, StrStream& stream) {
  SmartPtr<StrNode> value = model.readExpression(stream, NODE_RANGE);
  if (value && value->getType() == NODE_NEGATE) {
    SmartPtr<StrNode> operand(value->getLeft());
    if (!isNumber(operand.get())) return SmartPtr<StrNode>();
    operand->setText("-" + operand->getText());
    return operand;
  }
  if (!isNumber(value.get())) return SmartPtr<StrNode>();
  return value;
}

// named-reference := declaration-path, whose node takes the written path as its text. A
// first token that names no declaration is reported and consumed, so that the section
// loop moves on. Null when nothing was read.
SmartPtr<StrNode> readPathReference(Model& model, StrStream& stream) {
  const std::string first = stream.getToken();
  std::ostringstream path;
  path << first;
  SmartPtr<StrNode> reference = model.readNamedReference(&model, stream, &model, path);
  if (!reference) {
    if (!atEndOfText(stream)) {
      model.addException(makeError(model.getFile(), stream.getLine(), "'%s' is not a member of '%s'",
                                   echoed(first).c_str(), model.getNameCStr()));
      stream.nextToken();
    }
    return reference;
  }
  reference->setText(path.str());
  return reference;
}

}  // namespace

// equation := ["name"] expression ("=" expression | <the expression is a comparison>)
SymEquation* Model::readEquation(StrStream& stream) {
  SymEquation* equation = startEquation(*this, stream);
  SmartPtr<StrNode> left = readExpression(stream, NODE_EQUATION);
  if (!left) return equation;  // the text ended; the body reader reports it
  if (isComparison(left.get())) {
    equation->setExpression(left.get());
    return equation;
  }
  if (stream.tokenIs("=")) {
    stream.nextToken();
  } else {
    reportAtToken(*this, stream, "waiting for '=' but found '%s'");
  }
  SmartPtr<StrNode> root(new StrNode(NODE_EQUATION, getFile(), stream.getLine()));
  root->setLeft(left.get());
  root->setRight(readExpression(stream, NODE_EQUATION).get());
  equation->setExpression(root.get());
  return equation;
}

void Model::readSpecification(StrStream& stream) {
  SmartPtr<SymEquation> equation(readEquation(stream));
  if (equation->getExpression()) specifications_.push_back(equation);
}

// objective := ["name"] expression
void Model::readObjective(StrStream& stream, bool minimize) {
  SmartPtr<SymEquation> objective(startEquation(*this, stream));
  SmartPtr<StrNode> expression = readExpression(stream, NODE_EQUATION);
  if (!expression) return;  // the text ended; the body reader reports it
  objective->setExpression(expression.get());
  (minimize ? minimize_ : maximize_).push_back(objective);
}

void Model::addInitialCondition(SymEquation* equation) {
  if (!equation) return;
  SmartPtr<SymEquation> held(equation);
  const StrNode* root = equation->getExpression();
  if (!root || root->getType() != NODE_EQUATION) {
    File* file = root ? root->getFile() : getFile();
    const int line = root ? root->getLine() : equation->getLine();
    addException(makeError(file, line, "invalid initial condition"));
    return;
  }
  EquationList& list = openContext_ ? openContext_->equations_ : initialConditions_;
  if (equation->getName().empty()) equation->setName("Initial Eq " + std::to_string(list.size() + 1));
  list.push_back(held);
}

// free-entry := operand ["(" {"Default" "="} ")"]
void Model::readOptimizationFree(StrStream& stream) {
  freeVariables_.push_back(readPrimary(stream));
  if (!stream.tokenIs("(")) return;
  stream.nextToken();
  for (;;) {
    if (stream.tokenIs(")")) {
      stream.nextToken();
      return;
    }
    if (stream.tokenIs("Default")) {
      stream.nextToken();
      if (stream.tokenIs("=")) {
        stream.nextToken();
        continue;
      }
      reportAtToken(*this, stream, "expecting '=' but found '%s'");
    } else {
      reportAtToken(*this, stream, "unexpected token '%s'");
    }
    stream.nextToken();
    return;
  }
}

// estimate := reference [start [lower [upper ['unit']]]]
void Model::readEstimate(StrStream& stream) {
  const std::string first = stream.getToken();
  SmartPtr<StrNode> reference = readReference(this, stream, this, true);
  if (!reference) return;
  reference->setText(first);
  estimates_.push_back(reference);
  if (stream.tokenIs(";")) return;

  static const char* const kNotANumber[] = {
      "the start value of a parameter estimate must be a number",
      "the lower value of a parameter estimate must be a number",
      "the upper value of a parameter estimate must be a number",
  };
  StrNode* last = reference.get();
  for (const char* message : kNotANumber) {
    SmartPtr<StrNode> value = readSignedNumber(*this, stream);
    if (!value) {
      addException(makeError(getFile(), stream.getLine(), "%s", message));
      return;
    }
    last->setRight(value.get());
    last = value.get();
    if (stream.tokenIs(";")) return;
  }

  SmartPtr<StrNode> unitNode = readExpression(stream, NODE_RANGE);
  if (!unitNode || unitNode->getType() != NODE_UNIT) {
    addException(makeError(getFile(), stream.getLine(), "invalid unit of measurement"));
    return;
  }
  try {
    const Mensura::Unit declared = unit(reference.get(), this);
    const Mensura::Unit given = unit(unitNode.get(), this);
    if (!declared.sameDimension(given)) {
      addException(makeWarning(reference->getFile(), reference->getLine(), "%s [%s] and %s [%s] have incompatible units",
                               echoed(str(reference.get())).c_str(), declared.getDimensionText().c_str(),
                               echoed(str(unitNode.get())).c_str(), given.getDimensionText().c_str()));
    }
  } catch (const SmartPtr<Exception>& diagnostic) {
    addException(diagnostic);
  }
  last->setRight(unitNode.get());
}

// reconcile := reference [start]
void Model::readReconcile(StrStream& stream) {
  SmartPtr<StrNode> reference = readPathReference(*this, stream);
  if (!reference) return;
  reconciled_.push_back(reference);
  if (stream.tokenIs(";")) return;
  SmartPtr<StrNode> start = readSignedNumber(*this, stream);
  if (!start) {
    addException(makeError(getFile(), stream.getLine(), "the start value of a reconciliation variable must be a number"));
    return;
  }
  reference->setRight(start.get());
}

// reconciliation-free := reference
void Model::readReconciliationFree(StrStream& stream) {
  SmartPtr<StrNode> reference = readPathReference(*this, stream);
  if (reference) reconciliationFree_.push_back(reference);
}

// connection := reference "to" reference
void Model::readConnection(StrStream& stream) {
  SmartPtr<StrNode> connection(new StrNode(NODE_EQUATION, getFile(), stream.getLine()));
  SmartPtr<StrNode> source = readReference(this, stream, this, true);
  if (stream.tokenIs("to")) {
    stream.nextToken();
  } else {
    reportAtToken(*this, stream, "waiting for 'to' but found '%s'");
  }
  SmartPtr<StrNode> target = readReference(this, stream, this, true);
  if (!source || !target) return;
  connection->setLeft(target.get());
  connection->setRight(source.get());
  connections_.push_back(connection);
}

namespace {

// assignment := reference "=" expression, appended to list also when a part is missing.
void readAssignment(Model& model, StrStream& stream, Model::NodeList& list) {
  SmartPtr<StrNode> entry(new StrNode(NODE_EQUATION, model.getFile(), stream.getLine()));
  SmartPtr<StrNode> target = model.readReference(&model, stream, &model, true);
  if (!stream.tokenIs("=")) reportAtToken(model, stream, "waiting for '=' but found '%s'");
  stream.nextToken();
  entry->setLeft(target.get());
  entry->setRight(model.readExpression(stream, NODE_EQUATION).get());
  list.push_back(entry);
}

}  // namespace

void Model::readSet(StrStream& stream) { readAssignment(*this, stream, setEntries_); }

void Model::readGuess(StrStream& stream) { readAssignment(*this, stream, guessEntries_); }

}  // namespace KUTA
