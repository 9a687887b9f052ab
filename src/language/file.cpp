// Model files: the use links between them and the lookup of names through them.
#include "language/file.h"

#include <algorithm>

#include "language/work_space.h"

namespace KUTA {

File::File(WorkSpace*, const std::string& path)
    : Model(path, static_cast<int>(TYPE_MODEL), nullptr, 0), beingRead_(false), dirty_(true), readAgain_(false), errors_(0) {}

File::~File() { clear(); }

Model* File::findModel(const std::string& name) {
  if (WorkSpace* workspace = WorkSpace::getCurrent()) {
    if (Model* type = workspace->getBuiltInType(name)) return type;
  }
  std::set<const File*> searched;
  return findItem(name, searched);
}

// A file reached again along another path of uses was searched in full already: each file
// is searched once, so a lookup through layers of files that share their includes stays
// linear in the number of files.
Model* File::findItem(const std::string& name, std::set<const File*>& searched) {
  if (!searched.insert(this).second) return nullptr;
  if (Model* item = getDeclaration(name)) return item;
  for (File* used : uses_) {
    if (Model* item = used->findItem(name, searched)) return item;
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
  std::set<const File*> visited;
  return reaches(other, visited);
}

bool File::reaches(const File* other, std::set<const File*>& visited) const {
  for (const File* used : uses_) {
    if (used == other) return true;
    if (visited.insert(used).second && used->reaches(other, visited)) return true;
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
  errors_ = 0;
}

}  // namespace KUTA
