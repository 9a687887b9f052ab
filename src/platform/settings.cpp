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

}  // namespace KUTA
