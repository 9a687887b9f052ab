// Model files: the use links between them and the lookup of names through them.
#include "language/file.h"

#include <algorithm>

#include "language/work_space.h"

namespace KUTA {

File::File(WorkSpace*, const std::string& path)
    : Model(path, static_cast<int>(TYPE_MODEL), nullptr, 0), beingRead_(false), dirty_(true), readAgain_(false) {}

File::~File() { clear(); }

Model* File::findModel(const std::string& name) {
  if (WorkSpace* workspace = WorkSpace::getCurrent()) {
    if (Model* type = workspace->getBuiltInType(name)) return type;
  }
  if (Model* item = getDeclaration(name)) return item;
  for (File* used : uses_) {
    if (Model* item = used->findModel(name)) return item;
  }
  return nullptr;
}

void File::addUsing(File* used, int line) {
  if (used == this || used->reaches(this)) {
    addException(makeError(this, line, "circular reference for file %s", used->getName().c_str()));
    return;
  }
  if (reaches(used)) {
    addException(makeWarning(this, line, "file '%s' already reachable here", used->getName().c_str()));
    return;
  }
  uses_.push_back(used);
  used->users_.push_back(this);
}

bool File::reaches(const File* other) const {
  for (const File* used : uses_) {
    if (used == other || used->reaches(other)) return true;
  }
  return false;
}

void File::collectUsers(std::set<File*>& files) {
  if (!files.insert(this).second) return;
  for (File* user : users_) user->collectUsers(files);
}

void File::unlink() {
  for (File* used : uses_) {
    auto& users = used->users_;
    users.erase(std::remove(users.begin(), users.end(), this), users.end());
  }
  for (File* user : users_) {
    auto& uses = user->uses_;
    uses.erase(std::remove(uses.begin(), uses.end(), this), uses.end());
  }
  uses_.clear();
  users_.clear();
}

void File::clear() {
  deleteDeclarationsAndAttributes();
  unlink();
  ExceptionHolder::clear();
}

}  // namespace KUTA
