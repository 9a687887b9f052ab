// One use of a calculation-object method in the equations.
#ifndef FLOWSHEET_CALC_CALL_H
#define FLOWSHEET_CALC_CALL_H

#include <vector>

#include "core/smart_ptr.h"
#include "flowsheet/eq_node_array.h"

namespace KUTA {

class CalcMethod;
class CalcObject;
class StrNode;

// The call of a checked method: the expressions of its input scalars, the NODE_METHOD nodes
// of its output scalars and the NODE_METHOD_DERIVATIVE links holding the partial derivative
// of output k with respect to input j at k * input size + j. The model works in base
// units: an input is passed as its value divided by its argument's unit factor, an output
// enters as the plug-in's value times its argument's factor, a partial derivative times the
// output factor divided by the input factor. The buffers are sized once here.
class CalcCall : public RefCount {
public:
  // Holds the three arrays; the method (checked, not counted) gives the sizes and units.
  // The source node of the call is not kept.
  CalcCall(CalcMethod* method, EqNodeArray* inputs, EqNodeArray* outputs, EqNodeArray* derivatives,
           const StrNode* source);

  // Evaluates the input expressions (which may throw EqNodeException), calls the plug-in and
  // writes the outputs, also when the plug-in fails; then throws EqNodeException "error in
  // external method '<name>': <message>" with the first output node (none for a method
  // without outputs) for a failure, or, with withDerivatives, writes the partial
  // derivatives.
  void evaluate(bool withDerivatives);
  // Writes the partial derivatives at the point of the last evaluate: the plug-in's own, or
  // forward differences with one plug-in call per input scalar j and the step
  // 0.01 * x + copysign(1e-12, x) at its value x. A failing difference call throws the text
  // (std::string) "error in external method '<name>': <message>".
  void computeDerivatives();

  CalcMethod* getMethod() const { return method_; }
  CalcObject* getCalcObject() const;
  EqNodeArray* getInputs() const { return inputs_.get(); }
  EqNodeArray* getOutputs() const { return outputs_.get(); }
  EqNodeArray* getDerivatives() const { return derivatives_.get(); }

private:
  std::string failure() const;

  std::vector<double> inputValues_;
  SmartPtr<EqNodeArray> inputs_;
  std::vector<double> outputValues_;
  SmartPtr<EqNodeArray> outputs_;
  std::vector<double> derivativeValues_;
  std::vector<double> perturbedOutputs_;
  SmartPtr<EqNodeArray> derivatives_;
  CalcMethod* method_;
  std::vector<double> inputFactors_;   // per input scalar
  std::vector<double> outputFactors_;  // per output scalar
};

}  // namespace KUTA

#endif
