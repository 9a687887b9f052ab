// Structural check of algebraic problems: a maximum matching of variables to equations.
#include "solver/nla_analysis.h"

#include "solver/analysis_messages.h"

namespace KUTA {

bool NLAAnalysis::checkMatching(std::vector<DAEVertex*>& variables, std::vector<DAEVertex*>& equations) {
  for (DAEVertex* e : equations) {
    if (e->adjacency.empty()) {
      reportEquationWithoutVariables(flowSheet_, e);
      return false;
    }
  }
  if (variables.empty()) return true;
  for (DAEVertex* v : variables) {
    if (v->adjacency.empty()) {
      reportUnusedVariable(flowSheet_, v);
      return false;
    }
  }

  // Each search starts with every equation unmarked; a failed search leaves the matching as
  // it was, so the next variable is tried all the same. Only the marks a search set are
  // cleared after it, which keeps long graphs linear per search.
  for (DAEVertex* e : equations) e->visited = false;
  bool allMatched = true;
  std::vector<DAEVertex*> marked;
  for (DAEVertex* v : variables) {
    if (v->match) continue;
    if (!findAugmentingPath(v, &marked)) allMatched = false;
    for (DAEVertex* e : marked) e->visited = false;
    marked.clear();
  }

  bool listed = false;
  for (DAEVertex* v : variables) {
    if (v->match) continue;
    if (!listed) {
      addAnalysisError(flowSheet_, "The following variable(s) could not be determined by the system of equations:");
      listed = true;
    }
    addAnalysisError(flowSheet_, vertexText(flowSheet_, v));
  }
  return allMatched;
}

}  // namespace KUTA
