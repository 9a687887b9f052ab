// The settings store of the engine: application KUTA of vendor VIREL.
#ifndef PLATFORM_SETTINGS_H
#define PLATFORM_SETTINGS_H

#include <memory>
#include <string>
#include <vector>

namespace KUTA {

// Read-only view of the stored settings (on this system the files that FOX's registry reads
// for application "KUTA", vendor "VIREL": the user's is $HOME/.foxrc/VIREL/KUTA). The store is
// read once, at construction; a missing store has no entries. A file of the store that is no
// regular file or is too large, and one of the application's own files (VIREL/KUTA) that
// cannot be read (no right to read it), is not read: the store then has no entries and error()
// says which file and why. A desktop or vendor file that this user may not read is skipped, as
// the registry skips it. A file in a folder this user may not search cannot be reached: it is
// absent, and warning() names one of the application's own files that is.
class Settings {
public:
  Settings();
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // The value stored under section and key exactly as stored, or defaultValue when there is
  // none.
  std::string readString(const char* section, const char* key, const char* defaultValue) const;
  bool hasEntry(const char* section, const char* key) const;

  // Empty when the store was read; else "Error:  settings file <path> <problem>".
  const std::string& error() const;
  // What the store was read without: "Warning:  settings file <path> cannot be reached:
  // <reason>; it is taken as absent" for one of the application's own files in a folder this
  // user may not search (another user's HOME); empty for nothing.
  const std::string& warning() const;

private:
  struct Store;
  std::unique_ptr<Store> store_;
};

// A calculation-object plug-in registered in the store: the text of its entry before the first
// tab is the type name, the text after that tab the library file (empty without a tab).
struct StoredPlugin {
  std::string name;
  std::string libraryFile;
};

// The plug-ins of section "PLUGINS": keys "plugin1", "plugin2", ... in order, up to the first
// key that is missing or holds an empty value.
std::vector<StoredPlugin> readStoredPlugins(const Settings& settings);

}  // namespace KUTA

#endif
