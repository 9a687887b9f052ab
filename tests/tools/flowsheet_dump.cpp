// flowsheet-dump: a test tool that loads a model file as the bridge does, builds the named
// FlowSheet and prints its diagnostics, its device tree, its variables and its equations.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "tools/dump.h"

namespace {

int usage() {
  std::cerr << "usage: flowsheet-dump LIBRARY-PATH PLUGIN-PATH FILE MODEL [TYPE=LIBRARY ...]\n";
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  KUTA::WorkSpace workspace(argv[1], argv[2]);
  for (int i = 5; i < argc; ++i) {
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
  for (KUTA::EqNode* variable : flowSheet.getVariableList()) std::cout << flowSheet.str(variable) << '\n';
  std::cout << "== equations\n";
  for (KUTA::EqNode* equation : flowSheet.getEquationList()) std::cout << flowSheet.str(equation) << '\n';
  return error ? 1 : 0;
}
