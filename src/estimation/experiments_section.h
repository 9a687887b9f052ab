// The data sets that the EXPERIMENTS entries of an Estimation or a Reconciliation name.
#ifndef ESTIMATION_EXPERIMENTS_SECTION_H
#define ESTIMATION_EXPERIMENTS_SECTION_H

#include <vector>

#include "core/exception.h"
#include "core/smart_ptr.h"
#include "estimation/experiment.h"

namespace Mensura {
class UnitTable;
}

namespace KUTA {

class Model;

// One data set per EXPERIMENTS entry of model, in order. An entry "file" [weight ["test" |
// "fit"]] names a data file (estimation/data_file.h) that is found with findFile in the
// directory of the model's file, no extension added; the data set is named as the entry
// writes the file, weighs weight (1 when absent) and is a test set (test = 1) for "test".
// A file that cannot be found or read gives an error diagnostic in diagnostics at the entry's
// file and line ("data file '<name>' not found", or the reader's message) and no data set.
// timeFirst is the reader's: the data sets of a dynamic estimation, whose first column is the time.
std::vector<SmartPtr<Experiment>> readExperiments(const Model& model, const Mensura::UnitTable& units,
                                                  ExceptionHolder& diagnostics, bool timeFirst = false);

}  // namespace KUTA

#endif
