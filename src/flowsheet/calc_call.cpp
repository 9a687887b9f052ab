// One use of a calculation-object method in the equations.
#include "flowsheet/calc_call.h"

#include <cmath>
#include <string>

#include "language/calc_method.h"
#include "language/calc_object.h"

namespace KUTA {

namespace {

// The unit factor of every scalar, argument by argument.
template <class UnitOf>
std::vector<double> scalarFactors(int arguments, const CalcMethod& method, bool input, UnitOf unitOf) {
  // Repeats each argument's unit factor once per scalar of that argument, and an argument with a
  // non-positive length adds nothing. Example: two arguments of lengths 3 and 1 with factors 1000
  // and 1 give {1000, 1000, 1000, 1}.
  std::vector<double> factors;
  for (int i = 0; i < arguments; ++i) {
    const int length = input ? method.getInputLength(i) : method.getOutputLength(i);
    factors.insert(factors.end(), static_cast<size_t>(length > 0 ? length : 0), unitOf(i).getFactor());
  }
  return factors;
}

}  // namespace

// The derivative buffer holds one double for each output-input pair, stored row by row per output.
// perturbedOutputs_ receives the results of the difference calls, so outputValues_ keeps the
// values at the base point.
CalcCall::CalcCall(CalcMethod* method, EqNodeArray* inputs, EqNodeArray* outputs, EqNodeArray* derivatives,
                   const StrNode*)
    : inputValues_(static_cast<size_t>(method->getInputSize()), 0.0),
      inputs_(inputs),
      outputValues_(static_cast<size_t>(method->getOutputSize()), 0.0),
      outputs_(outputs),
      derivativeValues_(static_cast<size_t>(method->getInputSize()) * static_cast<size_t>(method->getOutputSize()),
                        0.0),
      perturbedOutputs_(static_cast<size_t>(method->getOutputSize()), 0.0),
      derivatives_(derivatives),
      method_(method) {
  inputFactors_ = scalarFactors(method->getNumInputs(), *method, true,
                                [method](int i) { return method->getInputUnit(i); });
  outputFactors_ = scalarFactors(method->getNumOutputs(), *method, false,
                                 [method](int i) { return method->getOutputUnit(i); });
  // If the summed argument lengths fall short of the method's scalar counts, the remaining scalars
  // get factor 1.0, so every index used in evaluate has a factor. A longer list is cut to the
  // buffer size.
  inputFactors_.resize(inputValues_.size(), 1.0);
  outputFactors_.resize(outputValues_.size(), 1.0);
}

CalcObject* CalcCall::getCalcObject() const { return method_->getCalcObject(); }

std::string CalcCall::failure() const {
  return "error in external method '" + method_->getName() + "': " + getCalcObject()->getMessage();
}

void CalcCall::evaluate(bool withDerivatives) {
  // Each input expression is updated and then converted from base units into its argument's unit.
  // Example: a base value of 2500 with factor 1000 is passed to the plug-in as 2.5.
  for (size_t j = 0; j < inputValues_.size(); ++j) {
    inputValues_[j] = *inputs_->getElement(static_cast<int>(j))->update() / inputFactors_[j];
  }
  CalcObject* object = getCalcObject();
  object->calc(*method_, inputValues_.data(), outputValues_.data(), withDerivatives ? 1 : 0,
               derivativeValues_.data());
  // The outputs are written before the error check, so after a failed call the output nodes hold
  // whatever the plug-in left in the buffer.
  for (size_t k = 0; k < outputValues_.size(); ++k) {
    outputs_->getElement(static_cast<int>(k))->setValue(outputValues_[k] * outputFactors_[k]);
  }
  if (object->isError()) {
    throw EqNodeException(failure(), outputValues_.empty() ? nullptr : outputs_->getElement(0));
  }
  if (withDerivatives) computeDerivatives();
}

void CalcCall::computeDerivatives() {
  const size_t n = inputValues_.size();
  // With the plug-in's own derivatives, each value is scaled to base units. Example: a plug-in
  // value of 4 with output factor 10 and input factor 2 gives 20.
  if (method_->hasDerivatives()) {
    for (size_t k = 0; k < outputValues_.size(); ++k) {
      for (size_t j = 0; j < n; ++j) {
        const double d = outputFactors_[k] * derivativeValues_[k * n + j] / inputFactors_[j];
        derivatives_->getElement(static_cast<int>(k * n + j))->setValue(d);
      }
    }
    return;
  }
  CalcObject* object = getCalcObject();
  for (size_t j = 0; j < n; ++j) {
    const double x = inputValues_[j];
    // The relative step of one percent plus a signed 1e-12 is never zero, and at x = 0 copysign
    // gives +1e-12. Example: x = 5 gives h = 0.05 + 1e-12.
    const double h = 0.01 * x + std::copysign(1e-12, x);
    inputValues_[j] = x + h;
    object->calc(*method_, inputValues_.data(), perturbedOutputs_.data(), 0, nullptr);
    for (size_t k = 0; k < outputValues_.size(); ++k) {
      const double d = ((perturbedOutputs_[k] - outputValues_[k]) / h) * outputFactors_[k] / inputFactors_[j];
      derivatives_->getElement(static_cast<int>(k * n + j))->setValue(d);
    }
    // The input is restored before the error check, so a throw leaves inputValues_ at the base
    // point. Derivatives for columns up to and including j are already written when the throw
    // happens.
    inputValues_[j] = x;
    if (object->isError()) throw failure();
  }
}

}  // namespace KUTA
