// Models built in code for the parser and unit-check tests, and reading from a text.
#ifndef TESTS_LANGUAGE_PARSE_FIXTURE_H
#define TESTS_LANGUAGE_PARSE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/file.h"
#include "language/model.h"
#include "language/str_stream.h"
#include "language/work_space.h"
#include "units/unit.h"

namespace parsefixture {

using KUTA::Model;
using KUTA::StrNode;

// Diagnostics of a holder as "level:line:message".
inline std::vector<std::string> messages(const KUTA::ExceptionHolder& holder) {
  std::vector<std::string> out;
  for (const auto& e : holder) {
    out.push_back(std::to_string(e->getLevel()) + ":" + std::to_string(e->getLine()) + ":" + e->getMessage());
  }
  return out;
}

// A workspace with one file; entities and declarations are added in code, as the body
// reader would add them.
class ModelBuilder {
public:
  // pluginPath is the workspace's plug-in path (where calculation-object libraries are found).
  explicit ModelBuilder(const char* pluginPath = "") : workspace("", pluginPath), file(&workspace, "fixture.ktl") {}

  Model* type(const std::string& name) { return workspace.getBuiltInType(name); }

  // A top-level entity of the given kind, with an optional base.
  Model* entity(const std::string& name, unsigned kind = Model::TYPE_MODEL, Model* base = nullptr) {
    Model* m = new Model(name, static_cast<int>(kind), &file, 1);
    if (base) m->setBase(base);
    file.addDeclaration(m);
    return m;
  }

  // A declaration in owner: base, flags, unit text (own "Unit" attribute) and the number of
  // dimension expressions.
  Model* declare(Model* owner, const std::string& name, Model* base, const char* unit = nullptr,
                 int dimensions = 0, unsigned flags = 0) {
    Model* d = new Model(name, static_cast<int>(flags), &file, 1);
    d->setBase(base);
    if (unit) {
      Model* u = new Model("Unit", static_cast<int>(Model::TYPE_ATTRIBUTE | Model::VALUE_UNIT));
      u->setValue(workspace.getUnits().parse(unit));
      d->addAttribute(u);
    }
    std::vector<SmartPtr<StrNode>> dims;
    for (int i = 0; i < dimensions; ++i) dims.push_back(SmartPtr<StrNode>(new StrNode(KUTA::NODE_INTEGER, "2", &file, 1)));
    d->setDimensions(dims);
    owner->addDeclaration(d);
    return d;
  }

  KUTA::WorkSpace workspace;
  KUTA::File file;
};

// Reads one expression at level from text in model m; *status receives the stream status
// afterwards (non-zero when the whole text was used).
inline SmartPtr<StrNode> readText(Model* m, const std::string& text, int level = KUTA::NODE_EQUATION,
                                  int* status = nullptr) {
  KUTA::StrStream stream(KUTA::StrStream::inMemory, text);
  stream.nextToken();
  SmartPtr<StrNode> node = m->readExpression(stream, level);
  if (status) *status = stream.getStatus();
  return node;
}

}  // namespace parsefixture

#endif
