// What the NLA, DAE and NLP solver fronts share: plug-in parameters made from option values,
// and the text of a failure caught in a plug-in callback.
#ifndef SOLVER_SOLVER_FRONT_H
#define SOLVER_SOLVER_FRONT_H

#include <string>

#include <boost/any.hpp>

namespace KUTA {

class FlowSheet;
class NodePaths;

// A parameter as the set-parameter entries of the solver plug-ins take it: an int as type
// KUTA_PARAMETER_INTEGER, a double as KUTA_PARAMETER_REAL (both in number), a text as
// KUTA_PARAMETER_TEXT (in text). (A calculation object's parameter is a PluginParameter.)
struct SolverParameter {
  int type = 0;
  double number = 0.0;
  std::string text;
};

// The plug-in form of an option value. Any other kind than int, double or text throws the
// text "cannot set plug-in parameters with the given value".
SolverParameter pluginParameter(const boost::any& value);

// The text of the exception being handled; call it only inside a catch block. An evaluation
// error names its node as owner prints it ("<text> in <node>"), a text or std::exception
// gives its own text, anything else "<front>::<callback> unhandled exception catched". With
// paths (made from the owner's tree), the node's text is the same at a cost that does not grow
// with the FlowSheet.
std::string callbackFailureText(FlowSheet* owner, const char* front, const char* callback,
                                const NodePaths* paths = nullptr);

}  // namespace KUTA

#endif
