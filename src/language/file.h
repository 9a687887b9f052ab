// One model file in memory: a Model whose declarations are the file's top-level items.
#ifndef LANGUAGE_FILE_H
#define LANGUAGE_FILE_H

#include <set>
#include <string>
#include <vector>

#include "language/model.h"

namespace KUTA {

class StrStream;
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

  // Reads the file again when it is not being read and is dirty or force is set. Every
  // file that uses it, directly or not, is marked dirty before this file's items are
  // deleted and is read again afterwards, so no model is left with a base among deleted
  // items. A file that no longer exists, or that exists but is no readable file, is left
  // empty with the error "file '%s' not found" or "file '%s' cannot be read" at line 0.
  void refresh(bool force);
  // Reads the top level of the file from the stream: include and using statements and
  // the entities (Model, FlowSheet, Optimization, Estimation, Reconciliation and type
  // declarations), each read by its own body reader and checked for units. Every fault
  // is a diagnostic; an include that names nothing ends the reading. The reading also
  // stops, leaving the file dirty, when a file it already uses is read again meanwhile
  // (refresh then reads it again).
  void readFile(StrStream& stream);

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

  // Errors that name this file, counted since it was last cleared; past kMaxErrors a
  // reading of the file stops with the error "too many errors", so that a text of junk
  // costs a bounded number of diagnostics and items.
  static constexpr int kMaxErrors = 100;
  void countError() { ++errors_; }
  bool tooManyErrors() const { return errors_ >= kMaxErrors; }

  bool isBeingRead() const { return beingRead_; }
  bool isDirty() const { return dirty_; }

private:
  // findModel below the built-in types; files already searched are skipped.
  Model* findItem(const std::string& name, std::set<const File*>& searched);
  // reaches, skipping the files already visited.
  bool reaches(const File* other, std::set<const File*>& visited) const;
  void unlink();
  // Reads the file from its path into a cleared file, or reports why it cannot.
  void readFromDisk();
  // The include statement after its keyword; false when the reading must stop.
  bool readInclude(StrStream& stream);

  std::vector<File*> uses_;
  std::vector<File*> users_;
  bool beingRead_;
  bool dirty_;
  // Set while the file is being read when a file it already uses is read again.
  bool readAgain_;
  int errors_;
};

}  // namespace KUTA

#endif
