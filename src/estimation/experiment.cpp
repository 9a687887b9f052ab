// Measured series and data sets.
#include "estimation/experiment.h"

#include <cmath>

namespace KUTA {

// The copy points at the same variable and value as the original; its empty data and default unit
// are filled by whoever combines the sets.
MeasuredVariable* MeasuredVariable::copyForCombination() const {
  MeasuredVariable* copy = new MeasuredVariable;
  copy->variable = variable;
  copy->value = value;
  copy->variance = variance;
  copy->kind = kind;
  copy->name = name;
  return copy;
}

// Variance is in unit squared: a variance of 4 in a unit of factor 1000 gives 2000.
double MeasuredVariable::spread() const { return std::sqrt(std::fabs(variance)) * unit.getFactor(); }

MeasuredVariable* Experiment::find(const double* value, const std::string& name) const {
  for (const SmartPtr<MeasuredVariable>& series : variables) {
    // A non-null value is matched by pointer alone, and the name is then ignored.
    if (value ? series->value == value : series->name == name) return series.get();
  }
  return nullptr;
}

}  // namespace KUTA
