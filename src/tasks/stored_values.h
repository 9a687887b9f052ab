// Starting values from a results file: the newest stored values of a run put back into a
// FlowSheet, with the texts that the simulation task writes.
#ifndef TASKS_STORED_VALUES_H
#define TASKS_STORED_VALUES_H

#include <functional>
#include <string>

namespace KUTA {

class Comm;
class FlowSheet;

enum class StoredValues {
  Restored,   // the file was found, read and its values written into the FlowSheet
  NotFound,   // "Could not find <name>" was written
  NotLoaded,  // "Could not load <what> from <path>" and the reason were written
};

// The directory of the model file that fs was built from; empty when it has none.
std::string modelDirectory(const FlowSheet* fs);

// Resolves name below directory (default extension "rlt"), reads the results file into a
// fresh tree and restores its newest values into fs. what names the values in the texts
// ("initial guess", "initial condition"). Once the file is found, whenFound (when given)
// runs; then, at out's level above 0, "Loading <what> from file: <path>".
StoredValues restoreFromResultsFile(FlowSheet* fs, const std::string& name, const std::string& directory,
                                    const char* what, Comm& out,
                                    const std::function<void()>& whenFound = std::function<void()>());

}  // namespace KUTA

#endif
