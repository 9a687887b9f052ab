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
#include "language/work_space.h"
#include "units/unit.h"

namespace kutadump {

std::string escape(const std::string& text) {
  std::string out;
  for (char ch : text) {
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

void dumpTokens(std::ostream& out, KUTA::StrStream& stream) {
  // A bound on the calls keeps a scanner fault from running the dump forever.
  for (int calls = 0; calls < 100000; ++calls) {
    stream.nextToken();
    out << stream.getLine() << '\t' << stream.getKind() << '\t' << stream.getStatus() << "\t["
        << escape(stream.getToken()) << "]\n";
    if (stream.getStatus() != KUTA::StrStream::STATUS_OK) return;
  }
  out << "(scanner did not end)\n";
}

void dumpTree(std::ostream& out, const KUTA::StrNode* node, int depth) {
  std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  if (!node) {
    out << indent << "(null)\n";
    return;
  }
  out << indent << "code " << node->getType() << " index " << node->getIndex() << " line " << node->getLine();
  if (!node->getText().empty()) out << " text [" << escape(node->getText()) << "]";
  out << '\n';
  for (const auto& argument : node->getArguments()) {
    out << indent << " argument:\n";
    dumpTree(out, argument.get(), depth + 1);
  }
  if (node->getLeft()) {
    out << indent << " left:\n";
    dumpTree(out, node->getLeft(), depth + 1);
  }
  if (node->getRight()) {
    out << indent << " right:\n";
    dumpTree(out, node->getRight(), depth + 1);
  }
}

std::string valueText(const boost::any& value) {
  char buf[64];
  if (value.empty()) return "(none)";
  if (const bool* b = boost::any_cast<bool>(&value)) return *b ? "true" : "false";
  if (const int* i = boost::any_cast<int>(&value)) return std::to_string(*i);
  if (const double* d = boost::any_cast<double>(&value)) {
    // A real always shows a point or an exponent, so it never reads as an int.
    std::snprintf(buf, sizeof buf, "%.17g", *d);
    std::string text = buf;
    if (text.find_first_of(".eni") == std::string::npos) text += ".0";
    return text;
  }
  if (const std::string* t = boost::any_cast<std::string>(&value)) return "\"" + escape(*t) + "\"";
  if (const Mensura::Unit* u = boost::any_cast<Mensura::Unit>(&value)) {
    std::snprintf(buf, sizeof buf, "%.17g", u->getFactor());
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
  return std::string("(value of type ") + value.type().name() + ")";
}

void dumpModel(std::ostream& out, const KUTA::Model* model, int depth) {
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%05x", model->getFlags());
  out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << model->getIndex() << ' ' << model->getName() << ' '
      << flags << ' ' << valueText(model->getValue()) << '\n';
  for (auto a = model->attributesBegin(); a != model->attributesEnd(); ++a) dumpModel(out, *a, depth + 1);
}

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
    KUTA::Model attribute("code " + std::to_string(code), static_cast<int>(KUTA::Model::TYPE_ATTRIBUTE | code));
    dumpModel(out, &attribute);
  }
}

}  // namespace kutadump
