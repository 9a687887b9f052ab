// The filter that turns the series of a reconciliation's data sets into one measurement and
// one variance per reconciled variable.
#ifndef ESTIMATION_MEASUREMENT_FILTER_H
#define ESTIMATION_MEASUREMENT_FILTER_H

#include <string>
#include <vector>

#include <newmat/newmat.h>

#include "core/smart_ptr.h"
#include "estimation/experiment.h"
#include "estimation/reconciled_variable.h"

namespace KUTA {

// The number of sample rows: the sum over the data sets of the sample count of each set's
// first series.
int sampleRowCount(const std::vector<SmartPtr<Experiment>>& sets);

// filter is "mean" or "median" (exact); anything else returns false and changes nothing.
// The samples of the data sets, in order, form the rows of a matrix X with one column per
// reconciled variable, each sample times its unit's factor (base units); a series belongs to
// the reconciled variable whose value pointer it shares (by name where the reconciled variable
// has none). s holds each column's variance times the square of the factor, the last data set
// winning.
//   mean:   y = sum(X w) / sum(w) with the data sets' weights w; variance s w(row 1) / sum(w)
//   median: y = the column's median; variance s
// Each reconciled variable's measurement and variance := its y and variance; y returns them
// all. A data set without a reconciled variable's series leaves 0 in that column.
bool filterMeasurements(const std::string& filter, const std::vector<SmartPtr<Experiment>>& sets,
                        const std::vector<SmartPtr<ReconciledVariable>>& reconciled, NEWMAT::RowVector& y);

}  // namespace KUTA

#endif
