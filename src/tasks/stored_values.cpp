/*
 * Finds a results file for a FlowSheet, reads it into a fresh run tree and writes its stored
 * values back into the FlowSheet, reporting each stage on the given Comm. The returned value tells
 * the caller which stage stopped it.
 */
#include "tasks/stored_values.h"

#include <ostream>

#include "core/comm.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "platform/file_search.h"
#include "platform/fox_core.h"
#include "tasks/run_data.h"

namespace KUTA {

std::string modelDirectory(const FlowSheet* fs) {
  const Model* model = fs ? fs->getModel() : nullptr;
  const File* file = model ? model->getFile() : nullptr;
  // Empty also when there is no FlowSheet or model, or the model has no file.
  if (!file || file->getName().empty()) return std::string();
  return FX::FXPath::directory(FX::FXString(file->getName().c_str())).text();
}

StoredValues restoreFromResultsFile(FlowSheet* fs, const std::string& name, const std::string& directory,
                                    const char* what, Comm& out, const std::function<void()>& whenFound) {
  std::string path = name;
  if (!findFile(path, directory.c_str(), nullptr, "rlt")) {
    out << "Could not find " << name << std::endl;
    return StoredValues::NotFound;
  }
  // Runs before the "Loading" line, so any text it writes comes first.
  if (whenFound) whenFound();
  if (out.level > 0) out << "Loading " << what << " from file: " << path << std::endl;
  RunData stored;
  const bool loaded = stored.load(path);
  // The short-circuit tries restore only after a successful load.
  if (!loaded || !stored.restore(fs, &out)) {
    out << "Could not load " << what << " from " << path << std::endl;
    // The load error is printed only when reading failed, not when the restore did.
    if (!loaded) out << stored.getLoadError() << std::endl;
    return StoredValues::NotLoaded;
  }
  return StoredValues::Restored;
}

}  // namespace KUTA
