// The root of the modelling engine's state and the current workspace.
#include "language/work_space.h"

#include "core/delete_all_and_clear.h"
#include "core/md_base.h"
#include "language/model.h"

namespace KUTA {

namespace {

WorkSpace* current = nullptr;

}  // namespace

WorkSpace::WorkSpace(const char* libraryPath, const char* pluginPath) {
  current = this;
  MDArray::setBase(1);
  struct BuiltIn {
    const char* name;
    unsigned flags;
  };
  static const BuiltIn kBuiltIns[] = {
      {"Real", Model::TYPE_TYPE | Model::VALUE_REAL},
      {"Integer", Model::TYPE_TYPE | Model::VALUE_INTEGER},
      {"Text", Model::TYPE_TYPE | Model::VALUE_TEXT},
      {"Boolean", Model::TYPE_TYPE | Model::VALUE_BOOLEAN},
      {"Plugin", Model::TYPE_PLUGIN},
      {"Switcher", Model::TYPE_SWITCHER | Model::VALUE_TEXT},
  };
  for (const BuiltIn& b : kBuiltIns) builtInTypes_.push_back(new Model(b.name, static_cast<int>(b.flags)));
  libraryPath_ = libraryPath ? libraryPath : "";
  pluginPath_ = pluginPath ? pluginPath : "";
}

WorkSpace::~WorkSpace() {
  deleteAllAndClear(builtInTypes_);
  if (current == this) current = nullptr;
}

WorkSpace* WorkSpace::getCurrent() { return current; }

Model* WorkSpace::getBuiltInType(const std::string& name) const {
  for (Model* type : builtInTypes_) {
    if (type->getName() == name) return type;
  }
  return nullptr;
}

}  // namespace KUTA
