// Errors of the structural analyses, written into their host's diagnostics.
#ifndef SOLVER_ANALYSIS_MESSAGES_H
#define SOLVER_ANALYSIS_MESSAGES_H

#include <string>

#include "flowsheet/analysis_host.h"

namespace KUTA {

class DAEVertex;

// The finished text as one error at the host's file and line.
void addAnalysisError(AnalysisHost* host, const std::string& text);
// "FlowSheet '<name>', equation <text> does not involve any variable".
void reportEquationWithoutVariables(AnalysisHost* host, const DAEVertex* equation);
// "FlowSheet '<name>', variable '<text>' does not appear in any equation".
void reportUnusedVariable(AnalysisHost* host, const DAEVertex* variable);
// The text of a vertex's node.
std::string vertexText(AnalysisHost* host, const DAEVertex* vertex);

}  // namespace KUTA

#endif
