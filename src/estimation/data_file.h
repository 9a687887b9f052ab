// The reader of measurement data files, one data set per file.
#ifndef ESTIMATION_DATA_FILE_H
#define ESTIMATION_DATA_FILE_H

#include <string>

#include "core/smart_ptr.h"
#include "estimation/experiment.h"

namespace Mensura {
class UnitTable;
}

namespace KUTA {

// A data file is text with LF or CRLF line ends; '#' starts a comment that runs to the end of
// the line, blank lines are skipped and fields are separated by blanks or tabs. Header lines
// come first, in this order, each with one field per column after its keyword:
//
//   name      time  feed.F   out.T(2)     the variable path of each column
//   kind      time  input    fitted       optional: time, input or fitted (all fitted when absent)
//   unit      s     kmol/h   K            a unit text, '-' for none
//   variance  0     0.01     0.25         in the square of the column's unit
//
// then one row of numbers per sample, at least one. Numbers are decimal (an exponent allowed)
// and finite. Column names are distinct, and at most one column is of kind time. A variance
// may be negative: the spread of the measurement is the square root of its absolute value
// (MeasuredVariable::spread). With timeFirst (the data set of a dynamic estimation, whose
// first column holds the sample times) a 'kind' line must give the first column the kind time,
// and the sample times do not decrease: each row is at the time of the row above it or later.
//
// The result is a data set named fileName with weight 1, role fit and one series per column
// (name, kind, unit, variance, samples), the series not yet bound to model variables. On a
// fault the result is null and error is "data file '<fileName>', line <n>: <what>".
SmartPtr<Experiment> readDataText(const std::string& text, const std::string& fileName,
                                  const Mensura::UnitTable& units, std::string& error, bool timeFirst = false);

// The same for the file at path, named fileName in messages; a file that cannot be opened or
// read gives "data file '<fileName>': cannot open the file" (or "cannot read the file").
SmartPtr<Experiment> readDataFile(const std::string& path, const std::string& fileName,
                                  const Mensura::UnitTable& units, std::string& error, bool timeFirst = false);

}  // namespace KUTA

#endif
