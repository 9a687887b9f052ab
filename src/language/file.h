// One model file in memory: a Model whose declarations are the file's top-level items.
#ifndef LANGUAGE_FILE_H
#define LANGUAGE_FILE_H

#include <set>
#include <string>
#include <vector>

#include "language/model.h"

namespace KUTA {

class WorkSpace;

// A model file, named by its resolved path, of kind TYPE_MODEL, with no file and line of
// its own. It knows the files it includes (uses) and the files that include it (users);
// neither list owns. The use relation is kept acyclic.
class File : public Model {
public:
  // The workspace is not kept: the file reaches it through WorkSpace::getCurrent().
  File(WorkSpace* workspace, const std::string& path);
  ~File() override;

  // The first found of: the built-in type of the current workspace of that name, this
  // file's own top-level item, and the same search in each used file in order (depth
  // first). Null when nothing is found; bases are not searched.
  Model* findModel(const std::string& name);

  File* const* usesBegin() const { return uses_.data(); }
  File* const* usesEnd() const { return uses_.data() + uses_.size(); }
  File* const* usersBegin() const { return users_.data(); }
  File* const* usersEnd() const { return users_.data() + users_.size(); }

  // Records that this file includes used. A file already reachable is warned about and
  // not recorded; a file that would close a cycle (this file, or one that reaches it) is
  // refused with an error.
  void addUsing(File* used, int line);
  // True when other is used by this file, directly or through the used files.
  bool reaches(const File* other) const;
  // Inserts this file and, transitively, every file that uses it.
  void collectUsers(std::set<File*>& files);
  // Deletes the items and attributes, drops every use link in both directions and clears
  // the diagnostics.
  void clear();

  bool isBeingRead() const { return beingRead_; }
  bool isDirty() const { return dirty_; }

private:
  void unlink();

  std::vector<File*> uses_;
  std::vector<File*> users_;
  bool beingRead_;
  bool dirty_;
};

}  // namespace KUTA

#endif
