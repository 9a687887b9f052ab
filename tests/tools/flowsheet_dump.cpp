// flowsheet-dump: a test tool that loads a model file as the bridge does, builds the named
// FlowSheet and prints its diagnostics, its device tree, its variables and its equations.
// With --values the value nodes of the whole tree are made and printed; --sets applies the
// SET statements first, --connect makes the connections (and checks them) and --guesses
// applies the GUESS statements after, each printing the values too; with --expand TEXT
// the expression TEXT is read in the FlowSheet model, expanded and its elements printed
// with their values. --pipeline runs the FlowSheet's whole expansion instead (then
// --guesses applies the GUESS statements) and prints the registered lists: variables,
// equations, specifications and initial conditions with their owners' names, files and
// lines and their residuals, the conditional nodes and the calculation-object calls.
// --check runs the consistency check (which expands the FlowSheet when nothing did) and
// prints its report, the sizes of the problems it built and the equations and variables
// that the index reduction added; its diagnostics are among the others.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "flowsheet/any_node.h"
#include "flowsheet/calc_call.h"
#include "flowsheet/flowsheet.h"
#include "flowsheet/var_node.h"
#include "language/calc_method.h"
#include "language/file.h"
#include "language/model.h"
#include "language/str_stream.h"
#include "language/work_space.h"
#include "solver/dae.h"
#include "solver/nla.h"
#include "tools/dump.h"

namespace {

int usage() {
  std::cerr << "usage: flowsheet-dump LIBRARY-PATH PLUGIN-PATH FILE MODEL [--values] [--sets] [--connect] [--guesses] [--pipeline] [--check] "
               "[--expand TEXT] "
               "[TYPE=LIBRARY ...]\n";
  return 1;
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

std::string extents(const std::vector<long>& shape) {
  std::string text = "{";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? "," : "") + std::to_string(shape[i]);
  return text + "}";
}

// One line per device: name, flags, dimensions and shape once known, the outer target;
// the base device ("base") before the children, each one level deeper.
void dumpDevice(std::ostream& out, const KUTA::Device* device, int depth, bool isBase) {
  out << std::string(static_cast<size_t>(2 * depth), ' ') << (isBase ? "base " : "") << device->getName() << ' '
      << hex(device->getFlags());
  if (!device->getDimensions().empty()) out << " dims " << extents(device->getDimensions());
  if (!device->getShape().empty()) out << " shape " << extents(device->getShape());
  if (device->getOuter()) out << " outer " << device->getOuter()->getName();
  out << '\n';
  if (device->getBase()) dumpDevice(out, device->getBase(), depth + 1, true);
  for (const KUTA::Device* child : device->getChildren()) dumpDevice(out, child, depth + 1, false);
}

// The printed path of every value and derivative node of the tree, made in one walk in
// the order in which the printer searches a device (its base, its own nodes, then its
// children), the first path found kept; so printing the variables takes linear time,
// where the printer's own search of the tree per node would take quadratic time.
void collectPaths(KUTA::Device* device, const std::string& prefix, std::unordered_map<const KUTA::EqNode*, std::string>& paths) {
  if (device->getBase()) collectPaths(device->getBase(), prefix, paths);
  for (int derivative = 0; derivative < 2; ++derivative) {
    KUTA::Device::Nodes& own = derivative ? device->getDerivatives() : device->getValues();
    for (long i = 0; i < own.size(); ++i) {
      const KUTA::EqNode* node = own[static_cast<unsigned>(i)].get();
      if (!node || (node->getType() == KUTA::NODE_DERIVATIVE) != (derivative == 1)) continue;
      std::string path = prefix;
      if (own.size() != 1) path += "(" + std::to_string(i + 1) + ")";
      if (derivative) path += "'";
      paths.emplace(node, std::move(path));
    }
  }
  for (KUTA::Device* child : device->getChildren()) collectPaths(child, prefix + child->getName() + ".", paths);
}

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// One line per value node of every device, in the order of the device tree: the device's
// name and the flat element number, the node code, the value ("none" without one), the
// default, the bounds and "integer" for an Integer variable; an AnyNode prints its
// constant. An outer parameter prints its target's path instead.
void dumpValues(std::ostream& out, KUTA::FlowSheet& sheet, KUTA::Device* device, const std::string& path) {
  const std::string& name = path;
  if (KUTA::Device* target = device->getOuter()) {
    out << name << " outer " << (target->getValues().size() ? sheet.str(target->getValues()[0].get()) : "?") << '\n';
  }
  for (long i = 0; i < device->getValues().size(); ++i) {
    KUTA::EqNode* node = device->getValues()[static_cast<unsigned>(i)].get();
    out << name << '[' << i + 1 << "] code " << node->getType();
    if (const KUTA::VarNode* v = dynamic_cast<const KUTA::VarNode*>(node)) {
      out << " value " << (v->getValuePtr() ? number(*v->getValuePtr()) : std::string("none")) << " default "
          << number(v->getDefault()) << " bounds " << number(v->getLower()) << ' ' << number(v->getUpper());
      if (v->isInteger()) out << " integer";
      // A connected input: the output it reads, and whether both doubles are shared.
      if (KUTA::EqNode* from = node->leftNode()) {
        KUTA::EqNode* d = node->rightNode();
        KUTA::EqNode* fd = from->rightNode();
        const bool shared = node->getValuePtr() == from->getValuePtr() && d && fd &&
                            d->getValuePtr() == fd->getValuePtr() && d->getValuePtr();
        out << " from " << sheet.str(from) << (shared ? " sharing value and derivative" : " not shared");
      }
    } else {
      out << " constant " << sheet.str(node);
    }
    out << '\n';
  }
  if (device->getBase()) dumpValues(out, sheet, device->getBase(), path + "(base)");
  for (KUTA::Device* child : device->getChildren()) {
    dumpValues(out, sheet, child, (path.empty() ? std::string() : path + ".") + child->getName());
  }
}

// The expansion of text read in the FlowSheet's model: reading faults, then the shape and
// one line per element, its text and its value (or the evaluation's failure).
void dumpExpansion(std::ostream& out, KUTA::FlowSheet& sheet, const std::string& text,
                   std::vector<SmartPtr<KUTA::StrNode>>& keep, SmartPtr<KUTA::EqNodeArray>& result) {
  KUTA::StrStream stream(KUTA::StrStream::inMemory, text);
  stream.nextToken();
  SmartPtr<KUTA::StrNode> node = sheet.getModel()->readExpression(stream, KUTA::NODE_EQUATION);
  keep.push_back(node);
  for (const auto& e : *sheet.getModel()) out << "read: " << kutadump::escape(e->getMessage()) << '\n';
  if (node) result = sheet.expand(node.get(), &sheet, std::vector<MDArray::Range>());
}

void dumpElements(std::ostream& out, KUTA::FlowSheet& sheet, const std::string& text,
                  const SmartPtr<KUTA::EqNodeArray>& result) {
  out << "== expand " << text << '\n';
  if (!result) {
    out << "empty\n";
    return;
  }
  out << "shape " << extents(result->getShape()) << '\n';
  for (long i = 0; i < result->getSize(); ++i) {
    KUTA::EqNode* element = result->getElement(static_cast<int>(i));
    out << '[' << i + 1 << "] " << sheet.str(element) << " -> ";
    try {
      out << number(*element->update()) << '\n';
    } catch (const KUTA::EqNodeException& e) {
      out << "error: " << e.what() << '\n';
    }
  }
}

std::string place(const KUTA::File* file, int line) {
  return (file ? file->getName() : std::string("(no file)")) + ":" + std::to_string(line);
}

// One line per registered equation node: its text, its residual at the current values
// (or the evaluation's failure) and its owner's name, file and line ("no owner" without).
void dumpRegistered(std::ostream& out, KUTA::FlowSheet& sheet, const char* title,
                    const std::vector<KUTA::EqNode*>& list) {
  out << "== " << title << '\n';
  for (KUTA::EqNode* node : list) {
    if (!node) {
      out << "(null)\n";
      continue;
    }
    out << sheet.str(node) << " -> ";
    try {
      out << number(*node->update());
    } catch (const KUTA::EqNodeException& e) {
      out << "error: " << e.what();
    }
    SmartPtr<KUTA::SymEquation> owner = node->getEquation();
    if (owner) {
      out << "  [" << owner->getName() << "] " << place(owner->getFile(), owner->getLine()) << '\n';
    } else {
      out << "  no owner\n";
    }
  }
}

// The conditional nodes: an if selector with its flag and condition; a chain of case
// selectors, each with its flag and its when transitions, a transition naming the
// position in the chain of the selector whose flag it shares.
void dumpConditionals(std::ostream& out, KUTA::FlowSheet& sheet) {
  out << "== conditionals\n";
  for (const SmartPtr<KUTA::EqNode>& node : sheet.getConditionalNodes()) {
    if (node->getType() == KUTA::NODE_IF) {
      out << "if flag " << number(*node->getValuePtr()) << " condition " << sheet.str(node->leftNode()) << '\n';
      continue;
    }
    std::vector<const double*> flags;
    for (KUTA::EqNode* s = node.get(); s; s = s->rightNode()) flags.push_back(s->getValuePtr());
    out << "switch\n";
    int k = 0;
    for (KUTA::EqNode* s = node.get(); s; s = s->rightNode(), ++k) {
      out << "  case " << k + 1 << " flag " << number(*s->getValuePtr()) << '\n';
      for (KUTA::EqNode* t = s->leftNode(); t; t = t->rightNode()) {
        size_t target = 0;
        while (target < flags.size() && flags[target] != t->getValuePtr()) ++target;
        out << "    when " << sheet.str(t->leftNode()) << " to case "
            << (target < flags.size() ? std::to_string(target + 1) : std::string("?")) << '\n';
      }
    }
  }
}

void dumpCalcCalls(std::ostream& out, KUTA::FlowSheet& sheet) {
  out << "== calc calls\n";
  for (const SmartPtr<KUTA::CalcCall>& call : sheet.getCalcCalls()) {
    out << call->getMethod()->getName() << " inputs " << call->getInputs()->getSize() << " outputs "
        << call->getOutputs()->getSize() << '\n';
  }
}

std::string size(const KUTA::DAE* dae) {
  if (!dae) return "none";
  return std::to_string(dae->numberOfVariables()) + " variables, " + std::to_string(dae->numberOfEquations()) +
         " equations";
}

std::string size(const KUTA::NLA* nla) {
  if (!nla) return "none";
  return std::to_string(nla->numberOfUnknowns()) + " unknowns, " + std::to_string(nla->numberOfEquations()) +
         " equations" + (nla->withDerivatives() ? ", with derivatives" : "");
}

// The consistency check's report, then its problems: sizes, which objects are shared, the
// structural index with the per-variable index array, and the equations and variables
// the index reduction added.
void dumpProblems(std::ostream& out, KUTA::FlowSheet& sheet, const std::string& report) {
  out << "== check\n" << report << "== problems\n";
  KUTA::DAE* dae = sheet.getDAE();
  out << "main DAE: " << size(dae) << '\n';
  if (dae) {
    out << "index: " << dae->getIndex();
    if (dae->getVariableIndex()) {
      out << " per variable";
      for (int i = 0; i < dae->numberOfVariables(); ++i) out << ' ' << dae->getVariableIndex()[i];
    }
    out << '\n';
  }
  out << "integration DAE: "
      << (sheet.getIntegrationDAE() && sheet.getIntegrationDAE() == dae ? "the main DAE"
                                                                          : size(sheet.getIntegrationDAE()))
      << '\n';
  out << "initial-condition NLA: " << size(sheet.getNLA()) << '\n';
  out << "re-initialisation NLA: "
      << (sheet.getReinitNLA() && sheet.getReinitNLA() == sheet.getNLA() ? "the initial-condition NLA"
                                                                          : size(sheet.getReinitNLA()))
      << '\n';
  out << "== differentiated equations\n";
  for (const SmartPtr<KUTA::EqNode>& e : sheet.getDifferentiatedEquations()) out << sheet.str(e.get()) << '\n';
  out << "== derivative variables\n";
  for (const SmartPtr<KUTA::VarNode>& v : sheet.getDerivativeVariables()) out << sheet.str(v.get()) << '\n';
  out << "== derivative definitions\n";
  for (const SmartPtr<KUTA::EqNode>& e : sheet.getDerivativeDefinitions()) out << sheet.str(e.get()) << '\n';
  out << "== state equations\n";
  for (const SmartPtr<KUTA::EqNode>& e : sheet.getStateEquations()) out << sheet.str(e.get()) << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  KUTA::WorkSpace workspace(argv[1], argv[2]);
  bool values = false, sets = false, connect = false, guesses = false, pipeline = false, check = false;
  std::vector<std::string> expressions;
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--values") == 0) {
      values = true;
      continue;
    }
    if (std::strcmp(argv[i], "--sets") == 0 || std::strcmp(argv[i], "--connect") == 0 ||
        std::strcmp(argv[i], "--guesses") == 0) {
      (argv[i][2] == 's' ? sets : argv[i][2] == 'c' ? connect : guesses) = true;
      values = true;
      continue;
    }
    if (std::strcmp(argv[i], "--pipeline") == 0) {
      pipeline = true;
      continue;
    }
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
      continue;
    }
    if (std::strcmp(argv[i], "--expand") == 0) {
      if (++i >= argc) return usage();
      expressions.push_back(argv[i]);
      continue;
    }
    const char* equals = std::strchr(argv[i], '=');
    if (!equals) return usage();
    const std::string type(argv[i], static_cast<size_t>(equals - argv[i]));
    workspace.addCalcObjectDriver(type.c_str(), equals + 1);
  }
  KUTA::File* file = workspace.getFile(argv[3], false);
  if (!file) {
    std::cerr << "flowsheet-dump: '" << argv[3] << "' not found on the library path\n";
    return 1;
  }
  KUTA::Model* model = file->findModel(argv[4]);
  if (!model) {
    std::cerr << "flowsheet-dump: no model '" << argv[4] << "' in '" << argv[3] << "'\n";
    return 1;
  }
  bool error = false;
  for (const KUTA::File* loaded : workspace.getFiles()) error = kutadump::dumpDiagnosticLines(std::cout, loaded) || error;
  KUTA::FlowSheet flowSheet(model);
  std::vector<SmartPtr<KUTA::StrNode>> read;
  std::vector<SmartPtr<KUTA::EqNodeArray>> expanded(expressions.size());
  std::ostringstream reading;
  std::ostringstream report;
  try {
    if (pipeline) {
      flowSheet.expand();
      if (guesses) flowSheet.evalGuesses(std::vector<MDArray::Range>());
      sets = connect = guesses = false;
    }
    if (sets) flowSheet.evalSets(std::vector<MDArray::Range>());
    if (values) KUTA::Device::expandVariables(&flowSheet);
    if (connect) flowSheet.makeConnections(true);
    if (guesses) flowSheet.evalGuesses(std::vector<MDArray::Range>());
    for (size_t i = 0; i < expressions.size(); ++i) dumpExpansion(reading, flowSheet, expressions[i], read, expanded[i]);
    if (check) flowSheet.checkConsistency(report);
  } catch (const SmartPtr<KUTA::Exception>& e) {
    flowSheet.addException(e);
  }
  std::cout << reading.str();
  static const char* const kLevels[] = {"message", "warning", "error"};
  for (const auto& e : flowSheet) {
    const int level = e->getLevel();
    std::cout << (e->getFile() ? e->getFile()->getName() : std::string("(no file)")) << ':' << e->getLine() << ": "
              << (level >= 0 && level <= 2 ? kLevels[level] : "level?") << ": " << kutadump::escape(e->getMessage())
              << '\n';
  }
  error = error || flowSheet.hasErrors();
  std::cout << "== devices\n";
  dumpDevice(std::cout, &flowSheet, 0, false);
  std::cout << "== variables\n";
  std::unordered_map<const KUTA::EqNode*, std::string> paths;
  collectPaths(&flowSheet, "", paths);
  for (KUTA::EqNode* variable : flowSheet.getVariableList()) {
    const int type = variable ? variable->getType() : -1;
    const bool leaf = type == KUTA::NODE_VARIABLE || type == KUTA::NODE_VARIABLE_REF ||
                      type == KUTA::NODE_DERIVATIVE || type == KUTA::NODE_PARENTHESES;
    const auto found = leaf ? paths.find(variable) : paths.end();
    std::cout << (found != paths.end() ? found->second : flowSheet.str(variable)) << '\n';
  }
  if (pipeline) {
    dumpRegistered(std::cout, flowSheet, "equations", flowSheet.getEquationList());
    dumpRegistered(std::cout, flowSheet, "specifications", flowSheet.getSpecificationList());
    dumpRegistered(std::cout, flowSheet, "initial conditions", flowSheet.getInitialConditionList());
    dumpConditionals(std::cout, flowSheet);
    dumpCalcCalls(std::cout, flowSheet);
  } else {
    std::cout << "== equations\n";
    for (KUTA::EqNode* equation : flowSheet.getEquationList()) std::cout << flowSheet.str(equation) << '\n';
  }
  if (values) {
    std::cout << "== values\n";
    dumpValues(std::cout, flowSheet, &flowSheet, "");
  }
  for (size_t i = 0; i < expressions.size(); ++i) dumpElements(std::cout, flowSheet, expressions[i], expanded[i]);
  if (check) dumpProblems(std::cout, flowSheet, report.str());
  return error ? 1 : 0;
}
