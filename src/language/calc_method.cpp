// One method of a calculation object, with the signature its plug-in reports.
#include "language/calc_method.h"

#include "language/calc_object.h"
#include "platform/plugin_registry.h"
#include "units/unit_table.h"

namespace KUTA {

namespace {

// The units of the texts, in order; the last text that does not parse is named in *invalid.
std::vector<Mensura::Unit> parseUnits(const Mensura::UnitTable& units, const std::vector<std::string>& texts,
                                      const std::string** invalid) {
  std::vector<Mensura::Unit> parsed;
  for (const std::string& text : texts) {
    parsed.push_back(units.parse(text));
    if (!parsed.back().isValid()) *invalid = &text;
  }
  return parsed;
}

}  // namespace

CalcMethod::CalcMethod(const std::string& name, CalcObject* owner)
    : name_(name),
      numInputs_(0),
      inputSize_(0),
      numOutputs_(0),
      outputSize_(0),
      hasDerivatives_(0),
      calcObject_(owner),
      methodId_(0),
      checked_(false) {}

void CalcMethod::check(const Mensura::UnitTable& units) {
  if (checked_) return;
  CalcMethodSignature signature;
  if (!calcObject_->describeMethod(name_, &signature)) return;
  methodId_ = signature.methodId;
  numInputs_ = signature.numInputs;
  numOutputs_ = signature.numOutputs;
  inputLengths_ = signature.inputLengths;
  inputTypes_ = signature.inputTypes;
  outputLengths_ = signature.outputLengths;
  outputTypes_ = signature.outputTypes;
  inputSize_ = signature.inputSize;
  outputSize_ = signature.outputSize;
  hasDerivatives_ = signature.hasDerivatives;
  // Every check rebuilds the units, so that a check repeated after a failure does not
  // pile them up.
  const std::string* invalid = nullptr;
  inputUnits_ = parseUnits(units, signature.inputUnits, &invalid);
  outputUnits_ = parseUnits(units, signature.outputUnits, &invalid);
  if (invalid) {
    calcObject_->fail("invalid unit: %s", invalid->c_str());
    return;
  }
  checked_ = true;
}

}  // namespace KUTA
