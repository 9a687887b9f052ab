// Structural index analysis and reduction of dynamic problems.
#include "solver/dae_analysis.h"

#include <cstddef>
#include <string>

#include "language/trace.h"
#include "solver/analysis_messages.h"

namespace KUTA {

namespace {

const int maximumIterations = 4;

// Clears the marks that the last search set on variable vertices.
void clearMarks(std::vector<DAEVertex*>& marked) {
  for (DAEVertex* v : marked) v->visited = false;
  marked.clear();
}

}  // namespace

bool DAEAnalysis::reduceIndex(std::vector<DAEVertex*>& variables, std::vector<DAEVertex*>& equations,
                              int* iterations, std::vector<int>& variableCounts, std::vector<int>& equationCounts) {
  const std::size_t M = equations.size();
  const std::size_t N = variables.size() / 2;

  for (std::size_t k = 0; k < M; ++k) {
    if (equations[k]->adjacency.empty()) {
      reportEquationWithoutVariables(flowSheet_, equations[k]);
      return true;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    const DAEVertex* v = variables[i];
    if (v->adjacency.empty() && (!v->derivative || v->derivative->adjacency.empty())) {
      reportUnusedVariable(flowSheet_, v);
      return true;
    }
  }

  *iterations = 0;
  variableCounts.clear();
  equationCounts.clear();
  const int limit = N == M ? maximumIterations : 0;
  bool succeeded = false;
  std::vector<DAEVertex*> marked;
  for (;;) {
    // Matching. Every variable starts unmarked; each search's marks are cleared after it.
    // Equation marks stay: they name the equations to differentiate.
    for (DAEVertex* v : variables) v->visited = false;
    const std::size_t m = equations.size();
    bool ok = true;
    bool singular = false;
    for (std::size_t k = 0; k < m && !singular; ++k) {
      DAEVertex* e = equations[k];
      if (e->match) continue;
      const bool found = findAugmentingPathDAE(e, variables, true, false, false, &marked);
      clearMarks(marked);
      if (found) continue;
      const bool unrestricted = findAugmentingPathDAE(e, variables, false, false, false, &marked);
      clearMarks(marked);
      if (unrestricted) {
        ok = false;
      } else {
        singular = true;
      }
    }
    if (singular) break;

    variableCounts.push_back(static_cast<int>(variables.size()));
    equationCounts.push_back(static_cast<int>(equations.size()));
    if (ok) {
      succeeded = true;
      break;
    }
    ++*iterations;
    if (*iterations > limit) break;
    trace(10, "Index reduction iteration %d\n", *iterations);

    // Differentiation of the marked equations of this round.
    for (std::size_t k = 0; k < m; ++k) {
      DAEVertex* e = equations[k];
      if (!e->visited) continue;
      if (!e->derivative) {
        const int position = static_cast<int>(equations.size());
        trace(10, "Differentiating equation %d which becomes equation %d\n", static_cast<int>(k), position);
        DAEVertex* de = e->makeDerivative(position);
        equations.push_back(de);
        // Index loop: connect() appends to the adjacency being walked only on other vertices.
        for (std::size_t a = 0; a < e->adjacency.size(); ++a) {
          DAEVertex* v = e->adjacency[a];
          if (!v->derivative) variables.push_back(v->makeDerivative(static_cast<int>(variables.size())));
          de->connect(v->derivative);
        }
      }
      e->visited = false;
    }
  }

  if (N > M) {
    std::string text = "You need to specify " + std::to_string(N - M) + " variable(s), for instance: ";
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      if (variables[i]->match) continue;
      if (!first) text += ", ";
      text += vertexText(flowSheet_, variables[i]);
      first = false;
    }
    addAnalysisError(flowSheet_, text);
  } else if (N < M) {
    std::string text = "You need to remove " + std::to_string(M - N) + " specification(s), for instance:";
    bool first = true;
    for (std::size_t k = 0; k < M; ++k) {
      if (equations[k]->match) continue;
      for (DAEVertex* v : equations[k]->adjacency) {
        if (!first) text += ", ";
        text += vertexText(flowSheet_, v);
        first = false;
      }
    }
    addAnalysisError(flowSheet_, text);
  } else if (succeeded) {
    return false;
  }
  addAnalysisError(flowSheet_, "system is structurally singular");
  return true;
}

}  // namespace KUTA
