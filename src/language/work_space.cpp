// The root of the modelling engine's state and the current workspace.
#include "language/work_space.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/delete_all_and_clear.h"
#include "core/md_base.h"
#include "language/file.h"
#include "language/model.h"
#include "language/trace.h"
#include "platform/file_search.h"

namespace KUTA {

namespace {

// Set by every constructor and cleared only by the destructor of the workspace it points to.
// Destroying that one while an older workspace still exists leaves no current workspace, not the
// older one.
WorkSpace* current = nullptr;

const char* const modelExtension = "ktl";

std::string currentDirectory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  // An unreadable working directory yields an empty string; the value is only printed in traces.
  return error ? std::string() : path.string();
}

bool isDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// The entries of a directory that an include of the directory takes: every file that is not
// hidden and every subdirectory, hidden ones included, sorted by name.
std::vector<std::string> listIncludedEntries(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // The first error ends the listing, and the names gathered so far are still sorted and returned.
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    std::error_code statError;
    // If a hidden entry cannot be examined, is_directory reports false and the entry is dropped.
    // For example, ".shared" (a directory) is kept and ".draft.ktl" is skipped.
    if (name[0] != '.' || it->is_directory(statError)) names.push_back(name);
  }
  // Byte-wise order, so "B.ktl" comes before "a.ktl"; this fixes the order in which a directory's
  // files are loaded.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

WorkSpace::WorkSpace(const char* libraryPath, const char* pluginPath) {
  current = this;
  MDArray::setBase(1);
  struct BuiltIn {
    const char* name;
    unsigned flags;
  };
  // Each entry combines a kind flag with a value flag; Plugin has no value flag.
  static const BuiltIn kBuiltIns[] = {
      {"Real", Model::TYPE_TYPE | Model::VALUE_REAL},
      {"Integer", Model::TYPE_TYPE | Model::VALUE_INTEGER},
      {"Text", Model::TYPE_TYPE | Model::VALUE_TEXT},
      {"Boolean", Model::TYPE_TYPE | Model::VALUE_BOOLEAN},
      {"Plugin", Model::TYPE_PLUGIN},
      {"Switcher", Model::TYPE_SWITCHER | Model::VALUE_TEXT},
  };
  // The workspace owns these models and deletes them in its destructor; getBuiltInType searches
  // them in this order.
  for (const BuiltIn& b : kBuiltIns) builtInTypes_.push_back(new Model(b.name, static_cast<int>(b.flags)));
  // Null becomes an empty string, so getLibraryPath and getPluginPath never return null.
  libraryPath_ = libraryPath ? libraryPath : "";
  pluginPath_ = pluginPath ? pluginPath : "";
}

WorkSpace::~WorkSpace() {
  // Files first: the calculation objects of their models destroy their plug-in instances
  // through drivers that the registry still holds.
  deleteAllAndClear(files_);
  deleteAllAndClear(retiredFiles_);
  deleteAllAndClear(builtInTypes_);
  touched_.clear();
  listeners_.clear();
  if (current == this) current = nullptr;
}

WorkSpace* WorkSpace::getCurrent() { return current; }

Model* WorkSpace::getBuiltInType(const std::string& name) const {
  for (Model* type : builtInTypes_) {
    if (type->getName() == name) return type;
  }
  return nullptr;
}

File* WorkSpace::getFile(const char* name, bool notify) {
  const std::string requested = name ? name : "";
  trace(4, "WorkSpace::getFile %s.\n", requested.c_str());
  std::string path = requested;
  // The resolved path from findFile becomes the file's name and the exact-case key that later
  // requests match against.
  if (!findFile(path, libraryPath_.c_str(), nullptr, modelExtension)) {
    trace(4, "could not resolve %s.\n", requested.c_str());
    trace(4, "pwd: %s.\n", currentDirectory().c_str());
    return nullptr;
  }
  // Asking again for a loaded file never adds it to the touched files and never notifies.
  if (File* loaded = findLoadedFile(path)) {
    loaded->refresh(false);
    return loaded;
  }
  File* file = new File(this, path);
  // The file is registered before it is read. While its includes are read, resolveUsing can then
  // find it through isBeingRead and throw on a circular include instead of loading it again.
  files_.push_back(file);
  touched_.insert(file);
  file->refresh(false);
  // This single pass with before false tells the listeners about every touched file and then
  // forgets them.
  if (notify) notifyListeners(false);
  trace(4, "WorkSpace::getFile %s returned.\n", requested.c_str());
  return file;
}

void WorkSpace::setPaths(const char* libraryPath, const char* pluginPath) {
  libraryPath_ = libraryPath ? libraryPath : "";
  pluginPath_ = pluginPath ? pluginPath : "";
  std::vector<File*> leaves;
  for (File* file : files_) {
    // Refreshing a file also reaches every file that uses it, so starting from the files with no
    // uses covers the whole graph.
    if (file->usesBegin() == file->usesEnd()) leaves.push_back(file);
  }
  // A listener may unload files while it is told: one no longer loaded is skipped.
  for (File* file : leaves) {
    if (isLoaded(file)) refresh(file, true);
  }
}

void WorkSpace::refresh(File* file, bool notify) {
  if (!file) return;
  const std::string name = file->getName();
  trace(4, "WorkSpace::refresh %s.\n", name.c_str());
  if (!isLoaded(file)) {
    trace(4, "WorkSpace::refresh %s not found on workspace.\n", name.c_str());
    return;
  }
  std::set<File*> users;
  // The users are collected before the listeners run, because a listener may unload some of them.
  file->collectUsers(users);
  // An unloaded file that still used this one is read again too, but nobody is told.
  for (File* user : users) {
    if (isLoaded(user)) touched_.insert(user);
  }
  if (notify) notifyListeners(true);
  // A listener told before may have unloaded the file.
  if (isLoaded(file)) file->refresh(true);
  if (notify) notifyListeners(false);
  // Re-reading the users may have released their hold on retired files, so those files can now be
  // deleted.
  dropRetiredFiles();
  trace(4, "WorkSpace::refresh %s returned.\n", name.c_str());
}

void WorkSpace::dropRetiredFiles() {
  // Deleting one file may leave a file that only it used without users: repeat.
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (auto it = retiredFiles_.begin(); it != retiredFiles_.end(); ++it) {
      File* file = *it;
      // A retired file that is still being read is kept even when nothing uses it any more.
      if (file->usersBegin() == file->usersEnd() && !file->isBeingRead()) {
        retiredFiles_.erase(it);
        touched_.erase(file);
        delete file;
        dropped = true;
        // Erasing invalidates the iterator, so the scan starts over from the beginning.
        break;
      }
    }
  }
}

std::vector<File*> WorkSpace::resolveUsing(const char* name, const char* pathList) {
  std::vector<std::string> walking;
  return resolveUsing(name, pathList, walking);
}

std::vector<File*> WorkSpace::resolveUsing(const char* name, const char* pathList,
                                           std::vector<std::string>& walking) {
  std::vector<File*> result;
  std::string path = name ? name : "";
  if (!findFile(path, pathList, nullptr, modelExtension)) return result;
  if (!isDirectory(path)) {
    // The check ignores letter case, so "Base.ktl" being read also blocks "base.ktl".
    if (isBeingRead(path)) throw std::string("circular reference for file ") + path;
    // Without notify, the listeners hear about files loaded here only on a later pass.
    if (File* file = getFile(path.c_str(), false)) result.push_back(file);
    return result;
  }
  std::error_code error;
  const std::string real = std::filesystem::canonical(path, error).string();
  // A directory whose real path cannot be found yields nothing. A link back to an ancestor, for
  // example lib/loop pointing to lib, has the same canonical path and is skipped.
  if (error || std::find(walking.begin(), walking.end(), real) != walking.end()) return result;
  walking.push_back(real);
  for (const std::string& entry : listIncludedEntries(path)) {
    const std::string entryPath = path + "/" + entry;
    // The entry path is put first on the path list, for example "lib/a.ktl;models", so findFile
    // tries it before the original list.
    const std::string entryList = entryPath + ";" + (pathList ? pathList : "");
    std::vector<File*> found = resolveUsing(entryPath.c_str(), entryList.c_str(), walking);
    result.insert(result.end(), found.begin(), found.end());
  }
  // Only ancestors block a directory, so the same directory reached through two sibling branches
  // is walked both times.
  walking.pop_back();
  return result;
}

void WorkSpace::unloadFile(File* file) {
  auto it = std::find(files_.begin(), files_.end(), file);
  if (it == files_.end()) return;
  trace(4, "WorkSpace::unloadFile %s.\n", file->getName().c_str());
  files_.erase(it);
  touched_.erase(file);
  // The models of a file that uses this one may have their bases among its items.
  if (file->usersBegin() != file->usersEnd()) {
    retiredFiles_.push_back(file);
  } else {
    delete file;
  }
}

bool WorkSpace::isLoaded(const File* file) const {
  return std::find(files_.begin(), files_.end(), file) != files_.end();
}

File* WorkSpace::findLoadedFile(const std::string& path) const {
  for (File* file : files_) {
    if (file->getName() == path) return file;
  }
  return nullptr;
}

File* WorkSpace::findLoadedFileNoCase(const std::string& path) const {
  for (File* file : files_) {
    if (strcasecmp(file->getName().c_str(), path.c_str()) == 0) return file;
  }
  return nullptr;
}

bool WorkSpace::isBeingRead(const std::string& path) const {
  const File* file = findLoadedFileNoCase(path);
  return file && file->isBeingRead();
}

void WorkSpace::addRefreshListener(const RefreshListener& listener) { listeners_.push_back(listener); }

void WorkSpace::notifyListeners(bool before) {
  // A listener may load or unload files while it is told: each call is made only for a
  // file still touched, and files touched during the pass stay for the next one.
  const std::vector<File*> told(touched_.begin(), touched_.end());
  // The count is fixed here, so listeners added during the pass are not called until the next one.
  const size_t listenerCount = listeners_.size();
  for (size_t i = 0; i < listenerCount; ++i) {
    // The listener is copied because registering a listener while this one runs can reallocate
    // listeners_.
    const RefreshListener listener = listeners_[i];
    for (File* file : told) {
      if (touched_.count(file)) listener(file, before);
    }
  }
  // A before pass keeps the touched set, so the after pass tells the same files.
  if (!before) {
    for (File* file : told) touched_.erase(file);
  }
}

NLASolverDriver* WorkSpace::getNLASolver(const std::string& name) {
  // The four solver getters resolve their library on the current plug-in path, so after setPaths a
  // new name is looked up on the new path.
  return drivers_.getNLASolver(name, pluginPath_.c_str());
}

DAESolverDriver* WorkSpace::getDAESolver(const std::string& name) {
  return drivers_.getDAESolver(name, pluginPath_.c_str());
}

NLPSolverDriver* WorkSpace::getNLPSolver(const std::string& name) {
  return drivers_.getNLPSolver(name, pluginPath_.c_str());
}

MINLPSolverDriver* WorkSpace::getMINLPSolver(const std::string& name) {
  return drivers_.getMINLPSolver(name, pluginPath_.c_str());
}

CalcObjectDriver* WorkSpace::addCalcObjectDriver(const char* typeName, const char* libraryFile) {
  return drivers_.addCalcObjectDriver(typeName, libraryFile, pluginPath_.c_str());
}

CalcObjectDriver* WorkSpace::findCalcObjectDriver(const std::string& typeName) const {
  return drivers_.findCalcObjectDriver(typeName);
}

void WorkSpace::removeCalcObjectDriver(CalcObjectDriver* driver) { drivers_.removeCalcObjectDriver(driver); }

void WorkSpace::clearCalcObjectDrivers() { drivers_.clearCalcObjectDrivers(); }

}  // namespace KUTA
