// Text dumps of what the language front end read.
#include "tools/dump.h"

#include <cstdio>

#include <memory>
#include <string>
#include <vector>

#include "language/file.h"
#include "language/model.h"
#include "language/str_node.h"
#include "language/str_stream.h"
#include "language/sym_equation.h"
#include "language/work_space.h"
#include "units/unit.h"

namespace kutadump {

// Writes every byte as printable ASCII so that a token or name can never break a dump line.
// Backslash, newline, carriage return and tab become two-character escapes, and any other byte
// below 0x20 or above 0x7e becomes \xNN. For example, a tab becomes "\t", and a byte of 0xc3
// becomes "\xc3".
std::string escape(const std::string& text) {
  std::string out;
  for (char ch : text) {
    // The cast to unsigned char keeps bytes above 0x7f in the range 128..255, so %02x prints
    // exactly two digits and "\xNN" plus the terminator fits the 8-byte buffer.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c > 0x7e) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

// Prints one tab-separated line per scanner call: line, kind, status, then the escaped token in
// brackets. The stream is expected to sit before its first token.
void dumpTokens(std::ostream& out, KUTA::StrStream& stream) {
  // A bound on the calls keeps a scanner fault from running the dump forever.
  for (int calls = 0; calls < 100000; ++calls) {
    stream.nextToken();
    out << stream.getLine() << '\t' << stream.getKind() << '\t' << stream.getStatus() << "\t["
        << escape(stream.getToken()) << "]\n";
    // The line for the first call whose status is not OK is still printed, so the end of text or a
    // scan error always shows as the last line.
    if (stream.getStatus() != KUTA::StrStream::STATUS_OK) return;
  }
  // Reached only when all 100000 calls came back with STATUS_OK.
  out << "(scanner did not end)\n";
}

// Trees read from a text may be as deep as the text is long (a chain of powers, an array's
// chain of cells): the dumps walk them with a stack of their own, never by recursion.
void dumpTree(std::ostream& out, const KUTA::StrNode* node, int depth) {
  // A node to dump at its depth, or (label set) a label line at that depth.
  struct Step {
    const KUTA::StrNode* node;
    int depth;
    const char* label;
  };
  // The root starts at the caller's depth; a null root prints a single "(null)" line.
  std::vector<Step> steps{{node, depth, nullptr}};
  while (!steps.empty()) {
    // The step is copied before pop_back, because a reference into the vector would dangle once
    // the element is removed.
    const Step step = steps.back();
    steps.pop_back();
    // Two spaces per level. Label lines sit at the parent's depth behind one extra space, and the
    // child follows at depth + 1. For a root at depth 0, " left:" is followed by the left child
    // indented by two spaces.
    const std::string indent(static_cast<std::size_t>(step.depth) * 2, ' ');
    if (step.label) {
      out << indent << step.label;
      continue;
    }
    const KUTA::StrNode* n = step.node;
    if (!n) {
      out << indent << "(null)\n";
      continue;
    }
    out << indent << "code " << n->getType() << " index " << n->getIndex() << " line " << n->getLine();
    if (!n->getText().empty()) out << " text [" << escape(n->getText()) << "]";
    out << '\n';
    // Pushed in reverse: arguments, then the left child, then the right child.
    if (n->getRight()) {
      steps.push_back({n->getRight(), step.depth + 1, nullptr});
      // Each label is pushed after its node, so the label is popped and printed first.
      steps.push_back({nullptr, step.depth, " right:\n"});
    }
    if (n->getLeft()) {
      steps.push_back({n->getLeft(), step.depth + 1, nullptr});
      steps.push_back({nullptr, step.depth, " left:\n"});
    }
    const auto& arguments = n->getArguments();
    // Iterating in reverse makes the arguments come off the stack in their original order.
    for (auto a = arguments.rbegin(); a != arguments.rend(); ++a) {
      steps.push_back({a->get(), step.depth + 1, nullptr});
      steps.push_back({nullptr, step.depth, " argument:\n"});
    }
  }
}

// Each branch tries one held type with pointer any_cast, which yields null on a mismatch instead
// of throwing. The first match decides the text, and an empty any gives "(none)".
std::string valueText(const boost::any& value) {
  char buf[64];
  if (value.empty()) return "(none)";
  if (const bool* b = boost::any_cast<bool>(&value)) return *b ? "true" : "false";
  if (const int* i = boost::any_cast<int>(&value)) return std::to_string(*i);
  if (const double* d = boost::any_cast<double>(&value)) {
    // A real always shows a point or an exponent, so it never reads as an int.
    std::snprintf(buf, sizeof buf, "%.17g", *d);
    std::string text = buf;
    // %.17g keeps enough digits to round-trip a double. 2.0 prints "2" and gains ".0", 1e20 prints
    // "1e+20" and is kept, and "inf" and "nan" are kept because they contain n or i.
    if (text.find_first_of(".eni") == std::string::npos) text += ".0";
    return text;
  }
  if (const std::string* t = boost::any_cast<std::string>(&value)) return "\"" + escape(*t) + "\"";
  if (const Mensura::Unit* u = boost::any_cast<Mensura::Unit>(&value)) {
    std::snprintf(buf, sizeof buf, "%.17g", u->getFactor());
    // A unit shows its escaped name, its factor to 17 significant digits, and its dimension text.
    return "unit \"" + escape(u->getName()) + "\" factor " + buf + " " + u->getDimensionText();
  }
  if (const auto* list = boost::any_cast<std::vector<std::string>>(&value)) {
    std::string out = "[";
    for (const std::string& t : *list) out += " \"" + escape(t) + "\"";
    return out + " ]";
  }
  if (const auto* vector = boost::any_cast<std::vector<double>>(&value)) {
    std::string out = "[";
    for (double d : *vector) {
      std::snprintf(buf, sizeof buf, " %.17g", d);
      out += buf;
    }
    return out + " ]";
  }
  // The fallback names the held type through type_info::name(), whose spelling is
  // implementation-defined.
  return std::string("(value of type ") + value.type().name() + ")";
}

// The model must be non-null. Flags print as at least five hex digits, and the model's attributes
// follow recursively, each level indented two more spaces.
void dumpModel(std::ostream& out, const KUTA::Model* model, int depth) {
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%05x", model->getFlags());
  out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << model->getIndex() << ' ' << model->getName() << ' '
      << flags << ' ' << valueText(model->getValue()) << '\n';
  for (auto a = model->attributesBegin(); a != model->attributesEnd(); ++a) dumpModel(out, *a, depth + 1);
}

// Shows the starting state that constructors give, with no text read. It prints the workspace's
// built-in types, then a fresh model of each entity kind, then the file itself, then attributes
// with codes 0 through 8.
void dumpDefaults(std::ostream& out) {
  KUTA::WorkSpace workspace("", "");
  out << "== built-in types\n";
  for (const KUTA::Model* type : workspace.getBuiltInTypes()) dumpModel(out, type);
  struct Entity {
    const char* name;
    unsigned kind;
  } const entities[] = {
      {"Model", KUTA::Model::TYPE_MODEL},
      {"FlowSheet", KUTA::Model::TYPE_FLOWSHEET},
      {"Optimization", KUTA::Model::TYPE_OPTIMIZATION},
      {"Estimation", KUTA::Model::TYPE_ESTIMATION},
      {"Reconciliation", KUTA::Model::TYPE_RECONCILIATION},
      {"type declaration", KUTA::Model::TYPE_TYPE},
  };
  KUTA::File file(&workspace, "defaults.ktl");
  for (const Entity& e : entities) {
    out << "== " << e.name << "\n";
    std::unique_ptr<KUTA::Model> m(new KUTA::Model(e.name, static_cast<int>(e.kind), &file, 1));
    dumpModel(out, m.get());
  }
  out << "== File\n";
  dumpModel(out, &file);
  out << "== attribute starting values\n";
  for (unsigned code = 0; code <= 8; ++code) {
    // The attribute kind is TYPE_ATTRIBUTE combined bitwise with a code from 0 to 8, and the model
    // is built with no file or line.
    KUTA::Model attribute("code " + std::to_string(code), static_cast<int>(KUTA::Model::TYPE_ATTRIBUTE | code));
    dumpModel(out, &attribute);
  }
}

}  // namespace kutadump

namespace kutadump {

namespace {

std::string hex(unsigned value) {
  char buf[16];
  // Flags are padded to at least five hex digits. For example, 0x12 becomes "0x00012", and wider
  // values print in full.
  std::snprintf(buf, sizeof buf, "0x%05x", value);
  return buf;
}

void dumpDiagnostics(std::ostream& out, const KUTA::Model* model, const std::string& indent) {
  for (const auto& e : *model) {
    static const char* const kLevels[] = {"message", "warning", "error"};
    const int level = e->getLevel();
    // The level indexes kLevels only when it is 0, 1 or 2; any other value prints "level?" rather
    // than reading past the array.
    out << indent << "! " << (level >= 0 && level <= 2 ? kLevels[level] : "level?") << " line " << e->getLine() << ": "
        << escape(e->getMessage()) << '\n';
  }
}

template <class T>
void dumpNodes(std::ostream& out, const char* title, const T* begin, const T* end, const std::string& indent) {
  // An empty range prints nothing, not even its title, so absent sections leave no trace in a
  // dump.
  if (begin == end) return;
  out << indent << title << ":\n";
  // Elements are handles whose get() yields a tree, and each tree is written on one line by
  // treeText.
  for (const T* n = begin; n != end; ++n) out << indent << "  " << treeText(n->get()) << '\n';
}

template <class T>
void dumpEquations(std::ostream& out, const char* title, const T* begin, const T* end, const std::string& indent) {
  // Entries are dereferenced for their escaped name, line and expression tree. As with dumpNodes,
  // an empty range prints nothing.
  if (begin == end) return;
  out << indent << title << ":\n";
  for (const T* e = begin; e != end; ++e) {
    out << indent << "  [" << escape((*e)->getName()) << "] line " << (*e)->getLine() << ' '
        << treeText((*e)->getExpression()) << '\n';
  }
}

// Declared ahead because dumpContexts and dumpContext call each other.
void dumpContext(std::ostream& out, const KUTA::Model* context, int depth);

void dumpContexts(std::ostream& out, const KUTA::Model* owner, int depth) {
  // Every top-level context of the owner is dumped at the same depth, and dumpContext follows each
  // one's chain of alternatives.
  for (auto c = owner->contextsBegin(); c != owner->contextsEnd(); ++c) dumpContext(out, *c, depth);
}

// A context, its equations and nested contexts, then its chain of alternatives.
void dumpContext(std::ostream& out, const KUTA::Model* context, int depth) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  // The first model in the chain prints as "context" and each later one as "next". Each gets its
  // equations and inequalities two spaces deeper, and its own nested contexts one level deeper.
  for (const KUTA::Model* c = context; c; c = c->getNext()) {
    out << indent << (c == context ? "context " : "next ") << '[' << escape(c->getName()) << "] " << hex(c->getFlags())
        << " line " << c->getLine();
    if (c->getBase()) out << " base " << c->getBase()->getName();
    if (c->getPrevious()) out << " previous [" << escape(c->getPrevious()->getName()) << ']';
    out << ' ' << treeText(c->getExpression()) << '\n';
    dumpEquations(out, "equations", c->equationsBegin(), c->equationsEnd(), indent + "  ");
    dumpEquations(out, "inequalities", c->inequalitiesBegin(), c->inequalitiesEnd(), indent + "  ");
    dumpContexts(out, c, depth + 1);
  }
}

void dumpDeclaration(std::ostream& out, const KUTA::Model* d, int depth) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  out << indent << d->getIndex() << ' ' << escape(d->getName()) << ' ' << hex(d->getFlags()) << " line "
      << d->getLine() << " base " << (d->getBase() ? d->getBase()->getName() : "(none)");
  if (d->getCalcObject()) out << " calcObject";
  out << '\n';
  // getDimensions() is dereferenced without a check, so a declaration must always have a dimension
  // list, even an empty one.
  for (const auto& dim : *d->getDimensions()) out << indent << "  dimension " << treeText(dim.get()) << '\n';
  for (auto a = d->attributesBegin(); a != d->attributesEnd(); ++a) dumpModel(out, *a, depth + 1);
  dumpDiagnostics(out, d, indent + "  ");
  // Nested declarations recurse one level deeper, after the parent's attributes and diagnostics.
  for (auto n = d->declarationsBegin(); n != d->declarationsEnd(); ++n) dumpDeclaration(out, *n, depth + 1);
}

}  // namespace

// Writes a tree on one line as nested parentheses: "(type #index 'text' args[a b] left right)".
// The index appears only when non-zero, "_" stands in for a missing left child when a right one
// exists, and a null tree is "()". For example, a node of type 5 with text x and a right child
// only gives "(5 'x' _ (…))".
std::string treeText(const KUTA::StrNode* node) {
  // A node to write, or (text set) a piece of text; one output string, appended to.
  struct Step {
    const KUTA::StrNode* node;
    const char* text;
  };
  std::string out;
  std::vector<Step> steps{{node, nullptr}};
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    if (step.text) {
      out += step.text;
      continue;
    }
    const KUTA::StrNode* n = step.node;
    if (!n) {
      out += "()";
      continue;
    }
    out += "(" + std::to_string(n->getType());
    if (n->getIndex() != 0) out += " #" + std::to_string(n->getIndex());
    if (!n->getText().empty()) out += " '" + escape(n->getText()) + "'";
    // Pushed in reverse: arguments, the left child (or "_" before a right one), the right.
    steps.push_back({nullptr, ")"});
    if (n->getRight()) {
      steps.push_back({n->getRight(), nullptr});
      steps.push_back({nullptr, " "});
    }
    if (n->getLeft()) {
      steps.push_back({n->getLeft(), nullptr});
      steps.push_back({nullptr, " "});
    } else if (n->getRight()) {
      steps.push_back({nullptr, " _"});
    }
    const auto& arguments = n->getArguments();
    if (!arguments.empty()) {
      steps.push_back({nullptr, "]"});
      for (std::size_t i = arguments.size(); i-- > 0;) {
        steps.push_back({arguments[i].get(), nullptr});
        if (i) steps.push_back({nullptr, " "});
      }
      steps.push_back({nullptr, " args["});
    }
  }
  return out;
}

void readItems(KUTA::File& file, KUTA::StrStream& stream) {
  struct Keyword {
    const char* word;
    unsigned kind;
  } const keywords[] = {
      {"Model", KUTA::Model::TYPE_MODEL},
      {"FlowSheet", KUTA::Model::TYPE_FLOWSHEET},
      {"Optimization", KUTA::Model::TYPE_OPTIMIZATION},
      {"Optimisation", KUTA::Model::TYPE_OPTIMIZATION},
      {"Estimation", KUTA::Model::TYPE_ESTIMATION},
      {"Reconciliation", KUTA::Model::TYPE_RECONCILIATION},
  };
  // The first token is read before the loop so the status test sees it. The loop has no advance of
  // its own, so readBody has to move the stream to the token after each body.
  stream.nextToken();
  while (stream.getStatus() == KUTA::StrStream::STATUS_OK) {
    unsigned kind = KUTA::Model::TYPE_TYPE;
    // A leading keyword picks the kind and is consumed. Without one, the current token is taken as
    // the name of a type declaration. Both spellings of Optimization give the same kind.
    for (const Keyword& k : keywords) {
      if (stream.tokenIs(k.word)) {
        kind = k.kind;
        stream.nextToken();
        break;
      }
    }
    // The item takes the current token as its name and that token's line.
    auto* item = new KUTA::Model(stream.getToken(), static_cast<int>(kind), &file, stream.getLine());
    file.addDeclaration(item);
    stream.nextToken();
    // Advancing past the name first means readBody starts at the token after it. The flag tells
    // readBody whether the item is a type declaration.
    item->readBody(stream, kind == KUTA::Model::TYPE_TYPE);
  }
}

// Dumps one read item: a header line, then diagnostics, declarations, loop variables, contexts,
// equation lists and node lists. Every list section is left out when it is empty.
void dumpRead(std::ostream& out, KUTA::Model* item) {
  out << "== " << escape(item->getName()) << ' ' << hex(item->getFlags()) << " line " << item->getLine() << " base "
      << (item->getBase() ? item->getBase()->getName() : "(none)");
  if (!item->getInitialStateFile().empty()) out << " load [" << escape(item->getInitialStateFile()) << ']';
  out << '\n';
  dumpDiagnostics(out, item, "");
  if (item->declarationsBegin() != item->declarationsEnd()) out << "declarations:\n";
  for (auto d = item->declarationsBegin(); d != item->declarationsEnd(); ++d) dumpDeclaration(out, *d, 1);
  KUTA::Model* model = item;
  // Containers with data() and size() are turned into pointer ranges so they share dumpNodes with
  // the iterator ranges below.
  dumpNodes(out, "loop variables", model->loopVariables().data(),
            model->loopVariables().data() + model->loopVariables().size(), "");
  if (item->contextsBegin() != item->contextsEnd()) out << "contexts:\n";
  dumpContexts(out, item, 1);
  dumpEquations(out, "equations", item->equationsBegin(), item->equationsEnd(), "");
  dumpEquations(out, "inequalities", item->inequalitiesBegin(), item->inequalitiesEnd(), "");
  dumpEquations(out, "specifications", item->specificationsBegin(), item->specificationsEnd(), "");
  dumpEquations(out, "initial", item->initialConditionsBegin(), item->initialConditionsEnd(), "");
  dumpEquations(out, "minimize", item->minimizeBegin(), item->minimizeEnd(), "");
  dumpEquations(out, "maximize", item->maximizeBegin(), item->maximizeEnd(), "");
  dumpNodes(out, "set", model->setEntries().data(), model->setEntries().data() + model->setEntries().size(), "");
  dumpNodes(out, "guess", model->guessEntries().data(), model->guessEntries().data() + model->guessEntries().size(),
            "");
  dumpNodes(out, "connections", item->connectionsBegin(), item->connectionsEnd(), "");
  dumpNodes(out, "free", item->freeBegin(), item->freeEnd(), "");
  dumpNodes(out, "estimate", item->estimateBegin(), item->estimateEnd(), "");
  dumpNodes(out, "experiments", item->experimentsBegin(), item->experimentsEnd(), "");
  dumpNodes(out, "reconcile", item->reconcileBegin(), item->reconcileEnd(), "");
  dumpNodes(out, "reconciliation free", item->reconciliationFreeBegin(), item->reconciliationFreeEnd(), "");
}

}  // namespace kutadump

namespace kutadump {

// Prints diagnostics in "file:line: level: message" form. It descends into attributes,
// declarations and each context's whole chain of alternatives, and returns true if any diagnostic
// at any depth has the Error level.
bool dumpDiagnosticLines(std::ostream& out, const KUTA::Model* model) {
  static const char* const kLevels[] = {"message", "warning", "error"};
  bool error = false;
  for (const auto& e : *model) {
    const int level = e->getLevel();
    out << (e->getFile() ? e->getFile()->getName() : std::string("(no file)")) << ':' << e->getLine() << ": "
        << (level >= 0 && level <= 2 ? kLevels[level] : "level?") << ": " << escape(e->getMessage()) << '\n';
    error = error || level == KUTA::Exception::Error;
  }
  for (auto a = model->attributesBegin(); a != model->attributesEnd(); ++a) {
    // The recursive call comes before the ||, so it runs even when an error was already found; the
    // other order would short-circuit and skip printing that subtree.
    error = dumpDiagnosticLines(out, *a) || error;
  }
  for (auto d = model->declarationsBegin(); d != model->declarationsEnd(); ++d) {
    error = dumpDiagnosticLines(out, *d) || error;
  }
  for (auto c = model->contextsBegin(); c != model->contextsEnd(); ++c) {
    for (const KUTA::Model* alternative = *c; alternative; alternative = alternative->getNext()) {
      error = dumpDiagnosticLines(out, alternative) || error;
    }
  }
  return error;
}

// Returns 1 when the named file cannot be found, after reporting it on err. Otherwise it returns 1
// only if some diagnostic reached the Error level, and 0 if none did.
int dumpLoad(std::ostream& out, std::ostream& err, const char* libraryPath, const char* name) {
  KUTA::WorkSpace workspace(libraryPath, "");
  if (!workspace.getFile(name, false)) {
    err << "kuta-dump: '" << name << "' not found on the library path\n";
    return 1;
  }
  bool error = false;
  // All diagnostics from every file print before any listing, and this pass alone sets the exit
  // result.
  for (const KUTA::File* file : workspace.getFiles()) error = dumpDiagnosticLines(out, file) || error;
  for (const KUTA::File* file : workspace.getFiles()) {
    out << "== " << file->getName() << '\n';
    for (auto used = file->usesBegin(); used != file->usesEnd(); ++used) out << "uses " << (*used)->getName() << '\n';
    for (auto item = file->declarationsBegin(); item != file->declarationsEnd(); ++item) {
      const KUTA::Model* entity = *item;
      out << entity->getIndex() << ' ' << escape(entity->getName()) << ' ' << hex(entity->getFlags()) << " line "
          << entity->getLine() << " base " << (entity->getBase() ? entity->getBase()->getName() : "(none)") << '\n';
      // Each top-level declaration shows only its header and its attributes, indented one level.
      for (auto a = entity->attributesBegin(); a != entity->attributesEnd(); ++a) dumpModel(out, *a, 1);
    }
  }
  return error ? 1 : 0;
}

}  // namespace kutadump
