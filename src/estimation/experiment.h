// The data sets of an estimation or a reconciliation: measured series of model variables.
#ifndef ESTIMATION_EXPERIMENT_H
#define ESTIMATION_EXPERIMENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/ref_count.h"
#include "core/smart_ptr.h"
#include "units/unit.h"

namespace KUTA {

class DeviceData;
class VarNode;

// One measured series of one model variable, with the working values that an estimation or
// a reconciliation writes while it compares model and measurement. variable and value are
// bound by the owner of the data set once the column's name is resolved on its FlowSheet;
// they stay null in a data set that is only read.
class MeasuredVariable : public RefCount {
public:
  // Column kinds of a data file.
  static constexpr int32_t KIND_TIME = 0;
  static constexpr int32_t KIND_INPUT = 1;
  static constexpr int32_t KIND_FITTED = 2;

  MeasuredVariable() = default;
  // A copy for a combined data set: variable, value, variance, kind and name; the working
  // values 0, the default unit and no samples.
  MeasuredVariable* copyForCombination() const;
  // sqrt(|variance|) times the unit's factor: the spread in base units.
  double spread() const;

  VarNode* variable = nullptr;  // not owned
  double* value = nullptr;      // not owned: the variable's value in base units
  double current = 0.0;
  double variance = 0.0;  // in the square of unit
  double absoluteDeviation = 0.0;
  double relativeDeviation = 0.0;
  double standardizedDeviation = 0.0;
  double reserved = 0.0;
  std::string name;
  Mensura::Unit unit;
  std::vector<double> data;  // in unit, in sample order
  int32_t kind = KIND_FITTED;
};

// One data set: series of equal length, a weight and a fit (0) or test (1) role.
class Experiment : public RefCount {
public:
  Experiment() = default;
  // The number of samples of the first series; 0 without series.
  size_t sampleCount() const { return variables.empty() ? 0 : variables.front()->data.size(); }
  // The first series bound to the value pointer value (by name when value is null); null
  // when none.
  MeasuredVariable* find(const double* value, const std::string& name) const;

  std::string name;
  double weight = 1.0;
  std::vector<SmartPtr<MeasuredVariable>> variables;
  int32_t test = 0;
  DeviceData* resultsNode = nullptr;  // not owned
};

}  // namespace KUTA

#endif
