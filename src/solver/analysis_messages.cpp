// Errors of the structural analyses, written into their host's diagnostics.
#include "solver/analysis_messages.h"

#include "core/exception.h"
#include "solver/dae_vertex.h"

namespace KUTA {

// The text goes in as a "%s" argument, not as the format, so a percent sign in it is printed as it
// stands.
void addAnalysisError(AnalysisHost* host, const std::string& text) {
  host->analysisDiagnostics().addException(
      makeError(host->analysisFile(), host->analysisLine(), "%s", text.c_str()));
}

// Only the vertex's node is used; the host decides how that node reads as text.
std::string vertexText(AnalysisHost* host, const DAEVertex* vertex) { return host->nodeText(vertex->node); }

// The wording is fixed in the format here, and the flow-sheet name and the vertex's node text are
// filled in as arguments at the host's file and line.
void reportEquationWithoutVariables(AnalysisHost* host, const DAEVertex* equation) {
  const std::string name = host->analysisName();
  const std::string text = vertexText(host, equation);
  host->analysisDiagnostics().addException(makeError(host->analysisFile(), host->analysisLine(),
                                                     "FlowSheet '%s', equation %s does not involve any variable",
                                                     name.c_str(), text.c_str()));
}

// Same form as reportEquationWithoutVariables, with the vertex text quoted because it names a
// variable.
void reportUnusedVariable(AnalysisHost* host, const DAEVertex* variable) {
  const std::string name = host->analysisName();
  const std::string text = vertexText(host, variable);
  host->analysisDiagnostics().addException(makeError(host->analysisFile(), host->analysisLine(),
                                                     "FlowSheet '%s', variable '%s' does not appear in any equation",
                                                     name.c_str(), text.c_str()));
}

}  // namespace KUTA
