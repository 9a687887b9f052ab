// One method of a calculation object, with the signature its plug-in reports.
#ifndef LANGUAGE_CALC_METHOD_H
#define LANGUAGE_CALC_METHOD_H

#include <string>
#include <vector>

#include "core/smart_ptr.h"
#include "units/unit.h"

namespace Mensura {
class UnitTable;
}

namespace KUTA {

class CalcObject;

// A named method of a calculation object, owned by that object and held through
// SmartPtr<CalcMethod>. It knows nothing until check() asks the plug-in for the method's
// number, the counts, lengths and kinds of its inputs and outputs, and their units.
class CalcMethod : public RefCount {
public:
  // An unchecked method without inputs and outputs; owner is not counted.
  CalcMethod(const std::string& name, CalcObject* owner);

  // Does nothing for a checked method. Otherwise asks the plug-in for the signature and
  // parses every unit text with units. A failing plug-in call, or a unit text that does not
  // parse ("invalid unit: <text>"), leaves the object with status 2 and its message, and the
  // method unchecked, so that the next use asks again. Throws nothing.
  void check(const Mensura::UnitTable& units);
  bool isChecked() const { return checked_; }
  // Makes the method ask the plug-in again at its next check.
  void uncheck() { checked_ = false; }

  const std::string& getName() const { return name_; }
  CalcObject* getCalcObject() const { return calcObject_; }
  // The plug-in's number of the method, passed back on every call.
  int getMethodId() const { return methodId_; }
  // Nonzero when the plug-in computes the partial derivatives itself.
  int hasDerivatives() const { return hasDerivatives_; }

  // Counts of arguments and of scalars (the sums of the argument lengths); 0 before check.
  int getNumInputs() const { return numInputs_; }
  int getNumOutputs() const { return numOutputs_; }
  int getInputSize() const { return inputSize_; }
  int getOutputSize() const { return outputSize_; }
  // Per argument, for 0 <= i below the count; the index is not checked.
  int getInputLength(int i) const { return inputLengths_[i]; }
  int getOutputLength(int i) const { return outputLengths_[i]; }
  Mensura::Unit getInputUnit(int i) const { return inputUnits_[i]; }
  Mensura::Unit getOutputUnit(int i) const { return outputUnits_[i]; }

private:
  friend class CalcObject;

  std::string name_;
  int numInputs_;
  int inputSize_;
  std::vector<int> inputLengths_;
  std::vector<int> inputTypes_;
  std::vector<Mensura::Unit> inputUnits_;
  int numOutputs_;
  int outputSize_;
  std::vector<int> outputLengths_;
  std::vector<int> outputTypes_;
  std::vector<Mensura::Unit> outputUnits_;
  int hasDerivatives_;
  CalcObject* calcObject_;
  int methodId_;
  bool checked_;
};

}  // namespace KUTA

#endif
