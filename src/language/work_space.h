// The root of the modelling engine's state and the current workspace.
#ifndef LANGUAGE_WORK_SPACE_H
#define LANGUAGE_WORK_SPACE_H

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/plugin_registry.h"
#include "units/unit_table.h"

namespace KUTA {

class File;
class Model;

// Owns the unit table (built first, destroyed last), the loaded model files, the built-in
// types, the library path (model files) and the plug-in path (solver and calculation-object
// libraries), and the registries of plug-in drivers. The last workspace constructed is the
// current one: code that receives no workspace reaches the unit table, the paths, the
// built-in types and the drivers through getCurrent(). Constructing a workspace also sets
// the array index base to 1.
class WorkSpace {
public:
  // Called with a file and true before it is re-read, with false after.
  using RefreshListener = std::function<void(File*, bool)>;

  WorkSpace(const char* libraryPath, const char* pluginPath);
  // Deletes the files (whose calculation objects still call into their drivers) and the
  // built-in types, then releases the drivers. A workspace that is current at its
  // destruction leaves no current workspace behind.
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
  // Replaces both paths, then refreshes (with notify) every loaded file that uses no other
  // file, so that includes that were not found, or found elsewhere, are resolved again.
  void setPaths(const char* libraryPath, const char* pluginPath);

  // The model file that name resolves to on the library path (default extension "ktl"),
  // read with its includes on first request and the same File afterwards (read again only
  // when dirty); null when the name does not resolve. Faults of the text are in the File's
  // diagnostics. A new file is put among the touched files; with notify the listeners are
  // then told (before false).
  File* getFile(const char* name, bool notify);
  // Reads a loaded file again, and every file that uses it, directly or not. They join the
  // touched files; with notify the listeners are told before (true) and after (false). A
  // file that is not loaded is left alone.
  void refresh(File* file, bool notify);
  // The files that an include or using statement names, resolved on pathList: the one file
  // (loaded through getFile), every model file found in a directory and, recursively, its
  // subdirectories, or nothing when the name does not resolve. Throws the text "circular
  // reference for file <path>" (a std::string) for a file that is being read. A directory
  // met again inside itself (through a link) is not entered again.
  std::vector<File*> resolveUsing(const char* name, const char* pathList);
  // Removes the file from the loaded files. A file that other files still use stays alive
  // (their models may point into it) until no file uses it any more, as seen after a
  // refresh, or until the workspace is destroyed; otherwise it is deleted at once. A file
  // that is not loaded is left alone.
  void unloadFile(File* file);
  // The loaded file whose name equals path exactly, or null.
  File* findLoadedFile(const std::string& path) const;
  // The first loaded file whose name equals path without regard to letter case, or null.
  File* findLoadedFileNoCase(const std::string& path) const;
  // True when findLoadedFileNoCase finds a file and that file is being read.
  bool isBeingRead(const std::string& path) const;
  // The loaded files in load order.
  const std::vector<File*>& getFiles() const { return files_; }

  void addRefreshListener(const RefreshListener& listener);
  // Calls every listener, in registration order, with every touched file and before. A
  // pass with before false then forgets the files it told about.
  void notifyListeners(bool before);

  // The solver driver of the library that name resolves to on the plug-in path (an absolute
  // name taken as it is), made and loaded on first request and kept, also when its load
  // failed. Never null: callers test its isValid().
  NLASolverDriver* getNLASolver(const std::string& name);
  DAESolverDriver* getDAESolver(const std::string& name);
  NLPSolverDriver* getNLPSolver(const std::string& name);
  MINLPSolverDriver* getMINLPSolver(const std::string& name);
  // Registers a new calculation-object driver for typeName whose library is libraryFile
  // resolved on the plug-in path. A library that cannot be loaded still gives a registered
  // (invalid) driver. A type name may be registered more than once.
  CalcObjectDriver* addCalcObjectDriver(const char* typeName, const char* libraryFile);
  // The first driver registered under exactly typeName, or null.
  CalcObjectDriver* findCalcObjectDriver(const std::string& typeName) const;
  // Removes the first entry holding driver; the driver must no longer be attached to a
  // calculation object.
  void removeCalcObjectDriver(CalcObjectDriver* driver);
  void clearCalcObjectDrivers();

private:
  bool isLoaded(const File* file) const;
  // Deletes the unloaded files that no file uses any more (their users were read again).
  void dropRetiredFiles();
  // resolveUsing with the real paths of the directories being walked.
  std::vector<File*> resolveUsing(const char* name, const char* pathList, std::vector<std::string>& walking);

  Mensura::UnitTable units_;
  std::vector<File*> files_;
  // Unloaded files that other files still used when they were unloaded.
  std::vector<File*> retiredFiles_;
  std::vector<Model*> builtInTypes_;
  std::string libraryPath_;
  std::string pluginPath_;
  // Destroyed before the paths and the unit table, after the files.
  PluginRegistry drivers_;
  std::vector<RefreshListener> listeners_;
  std::set<File*> touched_;
};

}  // namespace KUTA

#endif
