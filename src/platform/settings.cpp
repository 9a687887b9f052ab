// The settings store of the engine: application KUTA of vendor VIREL.
#include "platform/settings.h"

#include "platform/fox_core.h"

namespace KUTA {

struct Settings::Store {
  Store() : registry("KUTA", "VIREL") { registry.read(); }
  FX::FXRegistry registry;
};

Settings::Settings() : store_(new Store) {}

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
