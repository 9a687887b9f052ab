// Fuzz target of expressions and attribute lists: the input read by the expression parser
// in a model with a few declarations, its value computed by the constant evaluation and its
// tree printed; then the same text read as the attribute entries of an entity.
#include <cstdint>
#include <string>

#include "core/smart_ptr.h"
#include "language/file.h"
#include "language/model.h"
#include "language/node_type.h"
#include "language/str_stream.h"
#include "language/work_space.h"

namespace {

using KUTA::Model;

KUTA::WorkSpace& workspace() {
  static KUTA::WorkSpace* space = new KUTA::WorkSpace("", "");
  return *space;
}

void readExpression(KUTA::File& file, const std::string& text) {
  Model* scope = new Model("M", static_cast<int>(Model::TYPE_MODEL), &file, 1);
  file.addDeclaration(scope);
  for (const char* name : {"x", "feed", "v"}) {
    Model* d = new Model(name, static_cast<int>(Model::FLAG_PARAMETER), &file, 1);
    d->setBase(workspace().getBuiltInType("Real"));
    scope->addDeclaration(d);
  }
  scope->getDeclaration("feed")->addDeclaration(new Model("T", 0, &file, 2));
  KUTA::StrStream stream(KUTA::StrStream::inMemory, text);
  stream.nextToken();
  // Expressions separated by ';', each read, printed and evaluated.
  while (stream.getStatus() == KUTA::StrStream::STATUS_OK) {
    SmartPtr<KUTA::StrNode> node = scope->readExpression(stream, KUTA::NODE_EQUATION);
    if (!node) break;
    static_cast<void>(scope->str(node.get()));
    static_cast<void>(scope->str2Latex(node.get()));
    try {
      static_cast<void>(scope->evaluate(node.get()));
    } catch (const SmartPtr<KUTA::Exception>&) {
    } catch (const std::string&) {
    }
    if (!stream.tokenIs(";")) break;
    stream.nextToken();
  }
}

// The text as an attribute list "(" ... ")" or as the entries of an OPTIONS section.
void readAttributes(KUTA::File& file, const std::string& text) {
  Model* entity = new Model("E", static_cast<int>(Model::TYPE_FLOWSHEET), &file, 1);
  file.addDeclaration(entity);
  KUTA::StrStream stream(KUTA::StrStream::inMemory, text);
  stream.nextToken();
  if (stream.tokenIs("(")) {
    entity->readAttributeList(stream);
    return;
  }
  while (stream.getStatus() == KUTA::StrStream::STATUS_OK) {
    entity->readAttribute(stream);
    if (stream.tokenIs(";")) stream.nextToken();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  KUTA::File file(&workspace(), "expression.ktl");
  readExpression(file, text);
  readAttributes(file, text);
  static_cast<void>(file.hasErrors());
  return 0;
}
