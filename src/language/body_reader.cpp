// The body of an entity, a type declaration or a declaration: base clause, sections,
// contexts and the dispatch of each statement to its reader.
#include <memory>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "core/exception.h"
#include "language/calc_object.h"
#include "language/file.h"
#include "language/model.h"
#include "language/statement_readers.h"
#include "language/str_stream.h"
#include "language/sym_equation.h"
#include "language/text_utils.h"
#include "language/trace.h"
#include "language/work_space.h"

namespace KUTA {

namespace {

struct SectionKeyword {
  const char* keyword;
  unsigned code;
  const char* trace;
};

// Section keywords in the order they are compared.
const SectionKeyword kSections[] = {
    {"OPTIONS", Model::SECTION_OPTIONS, "Entered OPTIONS section.\n"},
    {"ATTRIBUTES", Model::SECTION_ATTRIBUTES, "Entered OPTIONS section.\n"},
    {"SUBMODELS", Model::SECTION_SUBMODELS, "Entered SUBMODELS section.\n"},
    {"DEVICES", Model::SECTION_DEVICES, "Entered DEVICES section.\n"},
    {"PARAMETERS", Model::SECTION_PARAMETERS, "Entered PARAMETERS section.\n"},
    {"VARIABLES", Model::SECTION_VARIABLES, "Entered VARIABLES section.\n"},
    {"EQUATIONS", Model::SECTION_EQUATIONS, "Entered EQUATIONS section.\n"},
    {"INITIAL", Model::SECTION_INITIAL, "Entered INITIAL section.\n"},
    {"MINIMIZE", Model::SECTION_MINIMIZE, "Entered MINIMIZE section.\n"},
    {"MAXIMIZE", Model::SECTION_MAXIMIZE, "Entered MAXIMIZE section.\n"},
    {"FREE", Model::SECTION_FREE, "Entered FREE section.\n"},
    {"EXPERIMENTS", Model::SECTION_EXPERIMENTS, "Entered EXPERIMENTS section.\n"},
    {"ESTIMATE", Model::SECTION_ESTIMATE, "Entered ESTIMATE section.\n"},
    {"RECONCILE", Model::SECTION_RECONCILE, "Entered RECONCILE section.\n"},
    {"SPECIFY", Model::SECTION_SPECIFY, "Entered SPECIFY section.\n"},
    {"CONNECTIONS", Model::SECTION_CONNECTIONS, "Entered CONNECTIONS section.\n"},
    {"SET", Model::SECTION_SET, "Entered SET section.\n"},
    {"GUESS", Model::SECTION_GUESS, "Entered GUESS section.\n"},
};

// The longest path of contexts that one body may build: nesting levels plus the
// alternatives (else, further cases) before each. Contexts are walked and destroyed by
// recursion along this path, so a text must not make it unbounded.
constexpr int kMaxContextDepth = 1000;
// The most when entries of one case; they hang one below the other.
constexpr int kMaxWhenEntries = 1000;

// The length of the path from the model's body to context (0 for none).
int contextDepth(const Model* context) {
  int depth = 0;
  for (const Model* c = context; c; c = c->getPrevious() ? c->getPrevious() : c->getParent()) ++depth;
  return depth;
}

// The model of that name as seen from model's file (built-in types first); without a file,
// only the built-in types of the current workspace.
Model* findModelFrom(const Model& model, const std::string& name) {
  if (File* file = model.getFile()) return file->findModel(name);
  WorkSpace* workspace = WorkSpace::getCurrent();
  return workspace ? workspace->getBuiltInType(name) : nullptr;
}

// Checks the kind of model against the kind of the base it was given after "as", and
// refuses a base that holds errors.
void checkBaseKind(Model& model, const Model& base, const StrStream& stream) {
  const unsigned kind = model.getKind();
  const unsigned baseKind = base.getKind();
  const char* message = nullptr;
  if (kind == Model::TYPE_OPTIMIZATION || kind == Model::TYPE_ESTIMATION || kind == Model::TYPE_RECONCILIATION) {
    if (baseKind != Model::TYPE_FLOWSHEET) message = "waiting for a FlowSheet but received '%s'";
  } else if (kind == Model::TYPE_TYPE) {
    if (baseKind != Model::TYPE_TYPE) message = "waiting for a Type but received '%s'";
  } else if (kind == Model::TYPE_MODEL) {
    if (baseKind != Model::TYPE_TYPE && baseKind != Model::TYPE_MODEL && baseKind != Model::TYPE_PLUGIN &&
        baseKind != Model::TYPE_SWITCHER) {
      message = "waiting for a Model but received '%s'";
    }
  }
  if (message) reportError(model, stream, message, base.getName());
  if (base.hasErrors()) reportError(model, stream, "using base '%s' which contains errors", base.getName());
}

// The section loop of one entity body: everything after the base clause up to "end".
class SectionReader {
public:
  SectionReader(Model& model, StrStream& stream) : m_(model), s_(stream) {}

  // Reads passes until the body's "end" or the end of the text. A pass whose statement
  // used no token (its faults already reported) passes over that token, so every pass
  // moves on and no text can keep the loop from ending.
  void run() {
    for (;;) {
      if (atEndOfText(s_)) {
        error("unexpected end of file");
        return;
      }
      // The file's reading stops at its bound of errors (File::readFile reports it).
      if (m_.getFile() && m_.getFile()->tooManyErrors()) return;
      const char* start = s_.tokenBegin();
      bool done = false;
      if (!readKeyword(&done)) done = readStatement();
      if (done) return;
      if (s_.tokenBegin() == start && !atEndOfText(s_)) s_.nextToken();
    }
  }

private:
  void error(const char* message) { m_.addException(makeError(m_.getFile(), s_.getLine(), "%s", message)); }
  void errorAtToken(const char* format) { reportAtToken(m_, s_, format); }
  bool inEquations() const {
    return m_.getSection() == static_cast<int>(Model::SECTION_EQUATIONS) ||
           m_.getSection() == static_cast<int>(Model::SECTION_INITIAL);
  }
  unsigned initialFlag() const {
    return m_.getSection() == static_cast<int>(Model::SECTION_INITIAL) ? Model::FLAG_INITIAL : 0u;
  }
  Model* open() const { return m_.getOpenContext(); }
  // True when a context opened in, or after, context would pass the depth limit.
  bool tooDeepAfter(const Model* context) const { return contextDepth(context) >= kMaxContextDepth; }

  // Reports a statement whose context would pass the depth limit and passes over it up to
  // and including its matching "end" (for, if and switch open a level), or to the end of
  // the text.
  void skipTooDeep() {
    error("contexts nested too deeply");
    int level = 0;
    while (!atEndOfText(s_)) {
      if (s_.tokenIs("for") || s_.tokenIs("if") || s_.tokenIs("switch")) {
        ++level;
      } else if (s_.tokenIs("end")) {
        if (level == 0) {
          s_.nextToken();
          return;
        }
        --level;
      }
      s_.nextToken();
    }
  }
  bool openIs(unsigned kind) const { return open() && open()->getKind() == kind; }

  // A context opened in the open context (or in the model), recorded there and made open.
  Model* openContext(const char* name, unsigned flags) {
    Model* context = new Model(name, open(), static_cast<int>(flags), m_.getFile(), s_.getLine());
    (open() ? open() : &m_)->addContext(context);
    m_.setOpenContext(context);
    return context;
  }

  // Compares the token with the section and statement keywords and acts on a match.
  // False when the token is none of them; *done is set when the body is complete.
  bool readKeyword(bool* done) {
    if (s_.tokenBegin() == s_.tokenEnd()) return false;
    for (const SectionKeyword& section : kSections) {
      if (s_.tokenIs(section.keyword)) {
        trace(5, "%s", section.trace);
        m_.checkSection(s_, section.code);
        return true;
      }
    }
    if (s_.tokenIs("end")) {
      *done = readEnd();
    } else if (s_.tokenIs("for")) {
      readFor();
    } else if (s_.tokenIs("if")) {
      readIf();
    } else if (s_.tokenIs("else")) {
      readElse();
    } else if (s_.tokenIs("switch")) {
      readSwitch();
    } else if (s_.tokenIs("case")) {
      readCaseKeyword();
    } else if (s_.tokenIs("when")) {
      readWhen();
    } else if (s_.tokenIs("include") || s_.tokenIs("using")) {
      errorAtToken("'%s' cannot be used here");
      s_.nextToken();
      *done = readStatement();
    } else {
      return false;
    }
    return true;
  }

  // "end": closes the open context, or ends the body when none is open.
  bool readEnd() {
    Model* context = open();
    if (!context) {
      s_.nextToken();
      return true;
    }
    trace(5, "Ending context %s.\n", context->getNameCStr());
    if (context->getKind() == Model::TYPE_CASE) {
      checkCasesHandled(context);
    } else if (context->getKind() == Model::TYPE_IF && !context->getNext()) {
      error("no matching 'else' for the 'if' clause");
    }
    m_.setOpenContext(context->getParent());
    s_.nextToken();
    return false;
  }

  // Reports every text of the Switcher's Valid list that no case of the chain names.
  void checkCasesHandled(const Model* lastCase) {
    const Model* valid = lastCase->getAttribute("Valid");
    if (!valid) return;
    const boost::any value = valid->getValue();
    const auto* texts = boost::any_cast<std::vector<std::string>>(&value);
    if (!texts) return;
    for (const std::string& text : *texts) {
      bool handled = false;
      for (const Model* c = lastCase; c && !handled; c = c->getPrevious()) handled = c->getName() == text;
      if (!handled) reportError(m_, s_, "'%s' case not handled by the switch", text);
    }
  }

  // Consumes the keyword of a for or if and opens its context in the EQUATIONS or INITIAL
  // section. Null, with the fault reported, outside those sections (the tokens after the
  // keyword are then read as statements) and past the depth limit (the statement is
  // passed over).
  Model* openEquationContext(const char* name, unsigned kind, const char* outside) {
    s_.nextToken();
    if (!inEquations()) {
      error(outside);
      return nullptr;
    }
    if (tooDeepAfter(open())) {
      skipTooDeep();
      return nullptr;
    }
    return openContext(name, kind | initialFlag());
  }

  // for := "for" name "in" expression
  void readFor() {
    Model* context = openEquationContext("for", Model::TYPE_FOR, "for loop outside of EQUATIONS section");
    if (!context) return;
    SmartPtr<StrNode> variable(new StrNode(NODE_LOOP_VARIABLE, s_.getToken(), m_.getFile(), s_.getLine()));
    variable->setIndex(static_cast<int>(m_.loopVariables().size()));
    m_.loopVariables().push_back(variable);
    s_.nextToken();
    // The range is read before the context names its variable: the variable is not in scope
    // of its own range (a range holding it would also hold itself and never be released).
    if (s_.tokenIs("in")) {
      s_.nextToken();
      variable->setRight(m_.readExpression(s_, NODE_EQUATION).get());
      context->setExpression(variable.get());
    } else {
      context->setExpression(variable.get());
      errorAtToken("expecting 'in' but found '%s'");
      m_.setOpenContext(context->getParent());
    }
  }

  // if := "if" expression "then"
  void readIf() {
    Model* context = openEquationContext("if", Model::TYPE_IF, "'if' command outside of EQUATIONS section");
    if (!context) return;
    context->setExpression(m_.readExpression(s_, NODE_EQUATION).get());
    if (s_.tokenIs("then")) {
      s_.nextToken();
    } else {
      error("missing 'then' command");
    }
  }

  void readElse() {
    s_.nextToken();
    Model* ifContext = open();
    if (!ifContext || ifContext->getKind() != Model::TYPE_IF) {
      error("'else' without matching 'if'");
      return;
    }
    if (tooDeepAfter(ifContext)) {
      skipTooDeep();
      m_.setOpenContext(ifContext->getParent());
      return;
    }
    Model* context =
        new Model("else", ifContext->getParent(), static_cast<int>(Model::TYPE_ELSE), m_.getFile(), s_.getLine());
    ifContext->setNext(context);
    m_.setOpenContext(context);
  }

  // switch := "switch" name case
  void readSwitch() {
    s_.nextToken();
    if (m_.getSection() != static_cast<int>(Model::SECTION_EQUATIONS)) error("'switch' is valid only on EQUATIONS");
    const std::string name = s_.getToken();
    Model* declaration = nullptr;
    for (const Model* m = &m_; m && !declaration; m = m->getBase()) declaration = m->getDeclaration(name);
    if (!declaration || declaration->getKind() != Model::TYPE_SWITCHER) {
      m_.addException(makeError(m_.getFile(), s_.getLine(), "'%s' is not a Switcher of '%s'", echoed(name).c_str(),
                                m_.getNameCStr()));
    }
    s_.nextToken();
    if (tooDeepAfter(open())) {
      skipTooDeep();
      return;
    }
    m_.readCase(s_, declaration, true);
  }

  void readCaseKeyword() {
    if (openIs(Model::TYPE_CASE)) {
      if (tooDeepAfter(open())) {
        // The rest of the switch is passed over, its "end" included.
        Model* enclosing = open()->getParent();
        skipTooDeep();
        m_.setOpenContext(enclosing);
        return;
      }
      m_.readCase(s_, open()->getBase(), false);
      return;
    }
    error("'case' valid only inside of a 'switch'");
    s_.nextToken();
  }

  // when := "when" expression "switchto" "text" ";"
  void readWhen() {
    s_.nextToken();
    if (!openIs(Model::TYPE_CASE)) {
      error("'when' valid only inside of a 'case'");
      return;
    }
    Model* caseContext = open();
    StrNode* last = caseContext->getExpression();
    int entries = last ? 1 : 0;
    for (; last && last->getRight(); last = last->getRight()) ++entries;
    if (entries >= kMaxWhenEntries) {
      reportError(m_, s_, "too many 'when' entries in case '%s'", caseContext->getName());
      while (!atEndOfText(s_) && !s_.tokenIs(";")) s_.nextToken();
      s_.nextToken();
      return;
    }
    SmartPtr<StrNode> entry(new StrNode(NODE_IF, s_.getToken(), m_.getFile(), s_.getLine()));
    if (last) {
      last->setRight(entry.get());
    } else {
      caseContext->setExpression(entry.get());
    }
    entry->setLeft(m_.readExpression(s_, NODE_EQUATION).get());
    if (!s_.tokenIs("switchto")) {
      errorAtToken("waiting for 'switchto' but found '%s'");
      return;
    }
    s_.nextToken();
    if (s_.getKind() != StrStream::TOKEN_STRING || atEndOfText(s_)) {
      errorAtToken("waiting for a Text but found '%s'");
      return;
    }
    std::string target = s_.getToken();
    unquote(target);
    s_.nextToken();
    if (Model* switcher = caseContext->getBase()) {
      m_.checkSwitchValue(switcher, target, s_);
      entry->setIndex(switcher->getValidIndex(target));
    }
    expectSemicolon();
  }

  // The ";" that ends a statement; a missing one is reported and the token left.
  void expectSemicolon() {
    if (s_.tokenIs(";")) {
      s_.nextToken();
    } else {
      errorAtToken("missing ';' before '%s'");
    }
  }

  // load := "load" file-name   (INITIAL section of a FlowSheet)
  void readLoad() {
    s_.nextToken();
    if (m_.getKind() == Model::TYPE_FLOWSHEET) {
      std::string name = s_.getToken();
      unquote(name);
      m_.setInitialStateFile(name);
      s_.nextToken();
    } else {
      error("'load' cannot be used here");
    }
  }

  // Hands one statement to the reader of the current section. True when the body must
  // end (a section code without reader).
  bool readStatement() {
    switch (static_cast<unsigned>(m_.getSection())) {
      case Model::SECTION_NONE:
        errorAtToken("waiting for VARIABLES, PARAMETERS, etc but found '%s'");
        s_.nextToken();
        return false;
      case Model::SECTION_SUBMODELS:
      case Model::SECTION_DEVICES:
      case Model::SECTION_VARIABLES:
        m_.readDeclaration(false, s_);
        return false;
      case Model::SECTION_PARAMETERS:
        m_.readDeclaration(true, s_);
        return false;
      case Model::SECTION_OPTIONS:
      case Model::SECTION_ATTRIBUTES:
        m_.readAttribute(s_);
        break;
      case Model::SECTION_SET:
        m_.readSet(s_);
        break;
      case Model::SECTION_GUESS:
        m_.readGuess(s_);
        break;
      case Model::SECTION_SPECIFY:
        m_.readSpecification(s_);
        break;
      case Model::SECTION_CONNECTIONS:
        m_.readConnection(s_);
        break;
      case Model::SECTION_EQUATIONS: {
        SmartPtr<SymEquation> equation(m_.readEquation(s_));
        m_.addEquation(equation.get());
        break;
      }
      case Model::SECTION_MINIMIZE:
        m_.readObjective(s_, true);
        break;
      case Model::SECTION_MAXIMIZE:
        m_.readObjective(s_, false);
        break;
      case Model::SECTION_FREE:
        if (m_.getKind() == Model::TYPE_OPTIMIZATION) {
          m_.readOptimizationFree(s_);
        } else if (m_.getKind() == Model::TYPE_RECONCILIATION) {
          m_.readReconciliationFree(s_);
        }
        break;
      case Model::SECTION_INITIAL:
        if (s_.tokenIs("load")) {
          readLoad();
        } else {
          SmartPtr<SymEquation> equation(m_.readEquation(s_));
          m_.addInitialCondition(equation.get());
        }
        break;
      case Model::SECTION_ESTIMATE:
        m_.readEstimate(s_);
        break;
      case Model::SECTION_EXPERIMENTS:
        m_.readExperiment(s_);
        break;
      case Model::SECTION_RECONCILE:
        m_.readReconcile(s_);
        break;
      default:
        error("***internal error***, undefined section in reading model file.");
        return true;
    }
    expectSemicolon();
    return false;
  }

  Model& m_;
  StrStream& s_;
};

}  // namespace

// body := ["as" base [attribute-list]] (";" | {section | statement} "end")
void Model::readBody(StrStream& stream, bool isType) {
  section_ = static_cast<int>(SECTION_NONE);
  trace(5, "Reading Model %s.\n", getNameCStr());
  if (stream.tokenIs("as")) {
    stream.nextToken();
    const std::string name = stream.getToken();
    Model* base = findModelFrom(*this, name);
    if (!base) {
      addException(makeError(getFile(), stream.getLine(), "'%s' could not be resolved", echoed(name).c_str()));
      base = findModelFrom(*this, "Real");
    }
    setBase(base);
    stream.nextToken();
    if (base) checkBaseKind(*this, *base, stream);
    readAttributeList(stream);
    if (getKind() == TYPE_PLUGIN && !calcObject_) {
      calcObject_ = new CalcObject(this);
      try {
        calcObject_->loadDriver();
        calcObject_->create();
        if (calcObject_->isError()) {
          addException(makeError(getFile(), stream.getLine(), "Plugin '%s': %s", getNameCStr(), calcObject_->getMessage()));
        } else if (calcObject_->isWarning()) {
          addException(makeWarning(getFile(), stream.getLine(), "Plugin '%s': %s", getNameCStr(), calcObject_->getMessage()));
        }
      } catch (...) {
        // An unregistered or unloadable plug-in type leaves the model without calculation
        // object and without message.
        delete calcObject_;
        calcObject_ = nullptr;
      }
    }
  } else if (isType) {
    setBase(findModelFrom(*this, "Real"));
  }

  if (isType) {
    if (stream.tokenIs(";")) {
      stream.nextToken();
    } else {
      reportAtToken(*this, stream, "missing ';' before '%s'");
    }
    return;
  }
  SectionReader(*this, stream).run();
}

}  // namespace KUTA
