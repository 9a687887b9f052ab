// What the NLA, DAE and NLP solver fronts share.
#include "solver/solver_front.h"

#include <exception>

#include "flowsheet/eq_node.h"
#include "platform/plugin_api.h"
#include "solver/problem_text.h"

namespace KUTA {

// Only these exact stored types match, as boost::any_cast requires: boost::any(3) becomes an
// integer with number 3.0, while a long, a float or a const char* goes to the throw.
SolverParameter pluginParameter(const boost::any& value) {
  SolverParameter parameter;
  if (const int* i = boost::any_cast<int>(&value)) {
    parameter.type = KUTA_PARAMETER_INTEGER;
    parameter.number = *i;
  } else if (const double* d = boost::any_cast<double>(&value)) {
    parameter.type = KUTA_PARAMETER_REAL;
    parameter.number = *d;
  } else if (const std::string* s = boost::any_cast<std::string>(&value)) {
    parameter.type = KUTA_PARAMETER_TEXT;
    parameter.text = *s;
  } else {
    throw std::string("cannot set plug-in parameters with the given value");
  }
  return parameter;
}

std::string callbackFailureText(FlowSheet* owner, const char* front, const char* callback,
                                const NodePaths* paths) {
  // `throw;` rethrows the exception being handled so that the handlers below can sort it by type;
  // with no exception being handled it calls std::terminate.
  try {
    throw;
  } catch (const EqNodeException& e) {
    return std::string(e.what()) + " in " + problemNodeText(owner, e.getNode(), paths);
  } catch (const std::string& text) {
    return text;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(front) + "::" + callback + " unhandled exception catched";
  }
}

}  // namespace KUTA
