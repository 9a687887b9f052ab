// The decision and the measured variables of a data reconciliation.
#ifndef ESTIMATION_RECONCILED_VARIABLE_H
#define ESTIMATION_RECONCILED_VARIABLE_H

#include <limits>
#include <string>

#include "core/ref_count.h"
#include "units/unit.h"

namespace KUTA {

class EqNode;

// A FREE entry: the variable's path as written, and the value of the constant on the right
// side of its SPECIFY equation, which holds the variable during the inner solve.
class FreeVariable : public RefCount {
public:
  std::string name;
  double* value = nullptr;          // not owned
  EqNode* node = nullptr;           // the variable, not owned
  EqNode* specification = nullptr;  // its SPECIFY equation, not owned
  // The value the SPECIFY equation gave the variable before its constant took the place of
  // its right side, where the program starts it; NaN when that side was not a constant.
  double start = std::numeric_limits<double>::quiet_NaN();
};

// A RECONCILE entry: the measured variable, its filtered measurement and variance in base
// units, and the deviations of the last evaluation.
class ReconciledVariable : public RefCount {
public:
  std::string name;
  double* value = nullptr;  // the variable's value, shared by all its nodes; not owned
  double measurement = 0.0;
  double variance = 0.0;
  double absoluteDeviation = 0.0;
  double relativeDeviation = 0.0;
  double standardizedDeviation = 0.0;
  double grossErrorFlag = 0.0;
  Mensura::Unit unit;
  EqNode* node = nullptr;  // the variable, not owned
};

}  // namespace KUTA

#endif
