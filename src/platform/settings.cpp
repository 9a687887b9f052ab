// The settings store of the engine: application KUTA of vendor VIREL.
#include "platform/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fox_core.h"
#include "platform/input_file.h"

namespace KUTA {

namespace {

// A file the registry reads, and whether it is one of the application's own (VIREL/KUTA).
struct StoreFile {
  std::string path;
  bool own;
};

// The files the registry reads, in its order: the system-wide folder ($FOXDIR, else the first
// "foxrc" folder on /etc, /usr/lib, /usr/local/lib and the program path), then $HOME/.foxrc;
// from each the desktop file, the vendor's file and the application's file.
std::vector<StoreFile> storeFiles() {
  std::vector<std::string> folders;
  FX::FXString system = FX::FXSystem::getEnvironment("FOXDIR");
  if (system.empty())
    system = FX::FXPath::search("/etc:/usr/lib:/usr/local/lib:" + FX::FXSystem::getExecPath(),
                                "foxrc");
  if (!system.empty()) folders.push_back(system.text());
  folders.push_back(std::string(FX::FXSystem::getHomeDirectory().text()) + "/.foxrc");
  std::vector<StoreFile> files;
  for (const std::string& folder : folders) {
    files.push_back({folder + "/Desktop", false});
    files.push_back({folder + "/VIREL/VIREL", false});
    files.push_back({folder + "/VIREL/KUTA", true});
  }
  return files;
}

// Whether the regular file at path opens for reading; one that went away since it was looked
// at counts as openable (the registry finds it missing).
bool canOpen(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  close(fd);
  return true;
}

}  // namespace

struct Settings::Store {
  Store() : registry("KUTA", "VIREL") {
    // The registry reads a file to its end, whatever it is: one that is no regular file (a
    // FIFO would block, a link to /dev/zero never ends) or is too large is refused instead.
    for (const StoreFile& file : storeFiles()) {
      // A file in a folder this user may not search (HOME=/root for another user) cannot be
      // reached, nor read by the registry: it is absent, and one of the application's own says
      // so. A file that is there but may not be read is another matter (below).
      struct stat info;
      if (stat(file.path.c_str(), &info) != 0 && errno == EACCES) {
        if (file.own && warning.empty())
          warning = "Warning:  settings file " + file.path + " cannot be reached: " + std::strerror(EACCES) +
                    "; it is taken as absent";
        continue;
      }
      InputFileStatus status = checkInputFile(file.path.c_str(), maxSettingsFileBytes);
      if (status == InputFileStatus::ok && !canOpen(file.path)) status = InputFileStatus::unreadable;
      // The registry skips a file it cannot open as if it were missing. One of the application's
      // own files that is there but that this user may not read is refused instead, since its
      // settings would be lost without a word; the desktop and vendor files, which a
      // FOX-wide installation may keep to their owners, are skipped as the registry skips them.
      if (status == InputFileStatus::unreadable && !file.own) continue;
      if (status != InputFileStatus::ok && status != InputFileStatus::missing) {
        error = "Error:  settings file " + file.path + " " +
                inputFileProblem(status, maxSettingsFileBytes);
        return;
      }
    }
    registry.read();
  }
  FX::FXRegistry registry;
  std::string error;
  std::string warning;
};

Settings::Settings() : store_(new Store) {}

const std::string& Settings::error() const { return store_->error; }

const std::string& Settings::warning() const { return store_->warning; }

Settings::~Settings() {}

std::string Settings::readString(const char* section, const char* key, const char* defaultValue) const {
  if (!store_->registry.existingEntry(section, key)) return defaultValue ? defaultValue : "";
  const FX::FXchar* value = store_->registry.readStringEntry(section, key, defaultValue);
  return value ? value : "";
}

bool Settings::hasEntry(const char* section, const char* key) const {
  return store_->registry.existingEntry(section, key) != 0;
}

std::vector<StoredPlugin> readStoredPlugins(const Settings& settings) {
  std::vector<StoredPlugin> plugins;
  for (long k = 1;; ++k) {
    const std::string key = "plugin" + std::to_string(k);
    const std::string entry = settings.readString("PLUGINS", key.c_str(), "");
    if (entry.empty()) break;
    const size_t tab = entry.find('\t');
    StoredPlugin plugin;
    plugin.name = entry.substr(0, tab);
    if (tab != std::string::npos) plugin.libraryFile = entry.substr(tab + 1);
    plugins.push_back(std::move(plugin));
  }
  return plugins;
}

}  // namespace KUTA
