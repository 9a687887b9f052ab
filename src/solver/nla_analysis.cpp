// Structural check of algebraic problems: a maximum matching of variables to equations.
#include "solver/nla_analysis.h"

#include "flowsheet/var_node.h"
#include "language/trace.h"
#include "solver/analysis_messages.h"
#include "solver/nla.h"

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


void NLAAnalysis::buildGraph(std::vector<DAEVertex*>& variables, std::vector<DAEVertex*>& equations, NLA* nla) {
  variables.clear();
  equations.clear();
  SparsityPattern* p = nla->pattern();  // numbers the variables
  const int columns = nla->numberOfUnknowns();
  EqNode** first = nla->variablesBegin();
  EqNode** last = nla->variablesEnd();
  for (EqNode** v = first; v != last; ++v) variables.push_back(new DAEVertex(*v, static_cast<VarNode*>(*v)->getIndex()));
  if (nla->withDerivatives()) {
    for (EqNode** v = first; v != last; ++v) {
      VarNode* variable = static_cast<VarNode*>(*v);
      variables.push_back(new DAEVertex(variable->getDerivative(), columns + variable->getIndex()));
    }
  }
  const std::vector<int>& starts = p->getRowStarts();
  const std::vector<int>& cols = p->getColumns();
  for (int r = 0; r < nla->numberOfEquations(); ++r) {
    DAEVertex* e = new DAEVertex(nla->getEquations()[r], r);
    equations.push_back(e);
    for (int k = starts[static_cast<size_t>(r)]; k < starts[static_cast<size_t>(r) + 1]; ++k) {
      const int c = cols[static_cast<size_t>(k)];
      if (c >= static_cast<int>(variables.size())) continue;
      e->connect(variables[static_cast<size_t>(c)]);
      trace(10, "f%d--x%d\t", r + 1, c + 1);
    }
    trace(10, "\n");
  }
}

}  // namespace KUTA
