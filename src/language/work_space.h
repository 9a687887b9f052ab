// The root of the modelling engine's state and the current workspace.
#ifndef LANGUAGE_WORK_SPACE_H
#define LANGUAGE_WORK_SPACE_H

#include <string>
#include <vector>

#include "units/unit_table.h"

namespace KUTA {

class Model;

// Owns the unit table (built first, destroyed last), the built-in types and the paths.
// The last workspace constructed is the current one: code that receives no workspace
// reaches the unit table and the built-in types through getCurrent(). Constructing a
// workspace also sets the array index base to 1.
class WorkSpace {
public:
  WorkSpace(const char* libraryPath, const char* pluginPath);
  // Deletes the built-in types. A workspace that is current at its destruction leaves no
  // current workspace behind.
  ~WorkSpace();
  WorkSpace(const WorkSpace&) = delete;
  WorkSpace& operator=(const WorkSpace&) = delete;

  // The last workspace constructed; null before the first.
  static WorkSpace* getCurrent();

  Mensura::UnitTable& getUnits() { return units_; }
  // The built-in type (Real, Integer, Text, Boolean, Plugin, Switcher) of exactly that
  // name, letter case included, or null.
  Model* getBuiltInType(const std::string& name) const;
  const std::vector<Model*>& getBuiltInTypes() const { return builtInTypes_; }

  const char* getLibraryPath() const { return libraryPath_.c_str(); }
  const char* getPluginPath() const { return pluginPath_.c_str(); }

private:
  Mensura::UnitTable units_;
  std::vector<Model*> builtInTypes_;
  std::string libraryPath_;
  std::string pluginPath_;
};

}  // namespace KUTA

#endif
