// The base of every plug-in driver: one dynamic library found on a search path.
#include "solver/loadable.h"

#include "platform/file_search.h"
#include "solver/plugin_message.h"

namespace KUTA {

// The message starts empty, so getMessage gives an empty string before any load.
Loadable::Loadable() : loadFailed_(false) { message_[0] = '\0'; }

Loadable::~Loadable() { unload(); }

bool Loadable::load(const std::string& name, const char* pathList) {
  message_[0] = '\0';
  // The message is cleared before this return, so loading again over a held library leaves it
  // empty.
  if (isLoaded()) return true;
  fileName_ = name;
  if (!findPluginFile(fileName_, pathList)) {
    formatPluginMessage(message_, "file '%s' not found", name.c_str());
    loadFailed_ = true;
    return false;
  }
  std::string error;
  if (!library_.open(fileName_, &error)) {
    formatPluginMessage(message_, "error: %s", error.c_str());
    loadFailed_ = true;
    return false;
  }
  return true;
}

void* Loadable::getSymbol(const char* name) const { return library_.symbol(name); }

bool Loadable::findEntries(const char* const* names, int count, void** entries) const {
  bool complete = true;
  for (int e = 0; e < count; ++e) {
    entries[e] = getSymbol(names[e]);
    if (!entries[e]) complete = false;
  }
  // When any entry is missing all are nulled, so a driver never sees a partial table: for names a
  // and b with only a present, both are null and the result is false.
  if (!complete)
    for (int e = 0; e < count; ++e) entries[e] = nullptr;
  return complete;
}

// The destructor calls this, so a held library is closed with its Loadable.
void Loadable::unload() { library_.close(); }

}  // namespace KUTA
