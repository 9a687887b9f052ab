// The base of every plug-in driver: one dynamic library found on a search path.
#ifndef SOLVER_LOADABLE_H
#define SOLVER_LOADABLE_H

#include <string>

#include "core/ref_count.h"
#include "platform/plugin_api.h"
#include "platform/shared_library.h"

namespace KUTA {

// One plug-in library with the message of its last load (the drivers let the plug-ins write
// their call messages into the same buffer). Loads at most one library in its life and
// unloads it when destroyed. No operation throws: failures set loadFailed() and the message.
class Loadable : public RefCount {
public:
  Loadable();
  ~Loadable() override;

  // Clears the message. With a library already held returns true at once (the name is
  // ignored). Otherwise the file name := name, resolved with findPluginFile on pathList (an
  // empty list resolves only absolute names); not found: "file '%s' not found" (the name as
  // passed), load failed, false. Found: the library is loaded from the resolved path;
  // failure: "error: " and the system's text, load failed, false. True when loaded. The load
  // failed flag is never cleared here (a driver clears it once it has all its entries).
  virtual bool load(const std::string& name, const char* pathList);

  // The address of an entry of the held library; null without a library, for a null name or
  // for an entry the library lacks.
  void* getSymbol(const char* name) const;
  // Unloads the library when one is held.
  void unload();

  char* getMessage() { return message_; }
  const char* getMessage() const { return message_; }
  bool loadFailed() const { return loadFailed_; }
  bool isLoaded() const { return library_.isOpen(); }
  // The name given to the last load, replaced by the resolved path when the search succeeded.
  const std::string& getFileName() const { return fileName_; }

protected:
  void setLoadFailed(bool failed) { loadFailed_ = failed; }
  // Looks up count entries by name into entries; true when every one is present, otherwise
  // all of them are left null.
  bool findEntries(const char* const* names, int count, void** entries) const;

private:
  std::string fileName_;
  SharedLibrary library_;
  char message_[KUTA_PLUGIN_MESSAGE_SIZE];
  bool loadFailed_;
};

}  // namespace KUTA

#endif
