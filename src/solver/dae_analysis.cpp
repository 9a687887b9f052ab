// Structural index analysis and reduction of dynamic problems.
#include "solver/dae_analysis.h"

#include <cstddef>
#include <string>

#include "flowsheet/var_node.h"
#include "language/trace.h"
#include "solver/analysis_messages.h"
#include "solver/dae.h"
#include "solver/nla.h"

namespace KUTA {

namespace {

// At most 4 differentiation rounds, and only for square problems. The fifth failed matching raises
// the round count to 5, which exceeds the limit, so the loop stops without success and the system
// is reported as structurally singular.
const int maximumIterations = 4;

// Clears the marks that the last search set on variable vertices.
void clearMarks(std::vector<DAEVertex*>& marked) {
  // Only the vertices that the last search recorded are reset, so clearing costs as much as that
  // search touched and not a sweep over every vertex.
  for (DAEVertex* v : marked) v->visited = false;
  marked.clear();
}

}  // namespace

bool DAEAnalysis::reduceIndex(std::vector<DAEVertex*>& variables, std::vector<DAEVertex*>& equations,
                              int* iterations, std::vector<int>& variableCounts, std::vector<int>& equationCounts) {
  // N is half the variable vector, because the vector holds N variables followed by their N
  // derivative vertices. M and N are taken before any vertex is appended, so the later N and M
  // comparison concerns the original problem.
  const std::size_t M = equations.size();
  const std::size_t N = variables.size() / 2;

  // An equation with no edge can never be matched, so it is reported before any matching is tried.
  for (std::size_t k = 0; k < M; ++k) {
    if (equations[k]->adjacency.empty()) {
      reportEquationWithoutVariables(flowSheet_, equations[k]);
      return true;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    const DAEVertex* v = variables[i];
    // A variable counts as used when either it or its derivative vertex has an edge.
    if (v->adjacency.empty() && (!v->derivative || v->derivative->adjacency.empty())) {
      reportUnusedVariable(flowSheet_, v);
      return true;
    }
  }

  *iterations = 0;
  variableCounts.clear();
  equationCounts.clear();
  // When N != M, the limit is 0: one matching round runs, and the first failure leaves the loop
  // for the counting errors below.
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
    // m is fixed at the start of the round, so equations appended by this round's differentiation
    // are matched in the next round. The loop stops at the first equation that no search can
    // match.
    for (std::size_t k = 0; k < m && !singular; ++k) {
      DAEVertex* e = equations[k];
      if (e->match) continue;
      // First try the restricted search. If it fails but the unrestricted search succeeds, the
      // equation needs differentiating (ok = false). If both fail, the system is singular.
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
    // A singular round records no counts and leaves succeeded false.
    if (singular) break;

    variableCounts.push_back(static_cast<int>(variables.size()));
    equationCounts.push_back(static_cast<int>(equations.size()));
    if (ok) {
      succeeded = true;
      break;
    }
    // Only failed rounds are counted. For example, with N = M, rounds 1 to 4 differentiate, and a
    // fifth failure breaks out.
    ++*iterations;
    if (*iterations > limit) break;
    trace(10, "Index reduction iteration %d\n", *iterations);

    // Differentiation of the marked equations of this round.
    for (std::size_t k = 0; k < m; ++k) {
      DAEVertex* e = equations[k];
      // Only equations left marked by this round's failed searches are differentiated.
      if (!e->visited) continue;
      // An equation that already has a derivative vertex is not differentiated again, but its mark
      // is still cleared below.
      if (!e->derivative) {
        // The new equation vertex takes its position in equations as its index.
        const int position = static_cast<int>(equations.size());
        trace(10, "Differentiating equation %d which becomes equation %d\n", static_cast<int>(k), position);
        DAEVertex* de = e->makeDerivative(position);
        equations.push_back(de);
        // Index loop: connect() appends to the adjacency being walked only on other vertices.
        for (std::size_t a = 0; a < e->adjacency.size(); ++a) {
          DAEVertex* v = e->adjacency[a];
          // Derivative variable vertices are made on demand and appended with their position as
          // index, so variables grows beyond 2N here.
          if (!v->derivative) variables.push_back(v->makeDerivative(static_cast<int>(variables.size())));
          // The differentiated equation is joined to the derivative of each variable of e, not to
          // the variable itself.
          de->connect(v->derivative);
        }
      }
      // Clearing the mark lets the next round's searches start from unmarked equations.
      e->visited = false;
    }
  }

  if (N > M) {
    std::string text = "You need to specify " + std::to_string(N - M) + " variable(s), for instance: ";
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      // Unmatched variables among the first N are the ones listed as candidates to specify.
      if (variables[i]->match) continue;
      if (!first) text += ", ";
      text += vertexText(flowSheet_, variables[i]);
      first = false;
    }
    addAnalysisError(flowSheet_, text);
  } else if (N < M) {
    std::string text = "You need to remove " + std::to_string(M - N) + " specification(s), for instance:";
    bool first = true;
    // For each unmatched original equation, every variable vertex it touches is listed, so a
    // vertex shared by several such equations appears more than once.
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
  // This is also reached after the counting errors above, so a non-square problem reports both
  // messages.
  addAnalysisError(flowSheet_, "system is structurally singular");
  return true;
}


void DAEAnalysis::buildGraph(std::vector<DAEVertex*>& variables, std::vector<DAEVertex*>& equations,
                             std::vector<DAEVertex*>& differential, DAE* dae) {
  variables.clear();
  equations.clear();
  differential.clear();
  SparsityPattern* py = dae->patternY();
  SparsityPattern* pyp = dae->patternYp();
  const int n = dae->numberOfVariables();
  // Sizing to 2n and filling by index places the derivative vertex of variable i at n + i.
  variables.resize(2 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    VarNode* v = static_cast<VarNode*>(dae->getVariable(i));
    DAEVertex* vertex = new DAEVertex(v, i);
    variables[static_cast<size_t>(i)] = vertex;
    DAEVertex* derivative = vertex->makeDerivative(n + i);
    // The derivative vertex takes the variable node's derivative node.
    derivative->node = v->getDerivative();
    variables[static_cast<size_t>(n + i)] = derivative;
  }
  trace(10, "// dF/dy graph\n");
  for (int r = 0; r < dae->numberOfEquations(); ++r) {
    DAEVertex* e = new DAEVertex(dae->getEquation(r), r);
    equations.push_back(e);
    // Row r's columns are the entries starts[r] through starts[r+1] - 1.
    const std::vector<int>& starts = py->getRowStarts();
    const int begin = starts[static_cast<size_t>(r)], end = starts[static_cast<size_t>(r) + 1];
    for (int k = begin; k < end; ++k) {
      const int c = py->getColumns()[static_cast<size_t>(k)];
      e->connect(variables[static_cast<size_t>(c)]);
      trace(10, "f%d--x%d\t", r + 1, c + 1);
    }
    if (end > begin) trace(10, "\n");
  }
  trace(10, "// dF/dyp graph\n");
  for (int r = 0; r < dae->numberOfEquations(); ++r) {
    const std::vector<int>& starts = pyp->getRowStarts();
    const int begin = starts[static_cast<size_t>(r)], end = starts[static_cast<size_t>(r) + 1];
    for (int k = begin; k < end; ++k) {
      const int c = pyp->getColumns()[static_cast<size_t>(k)];
      // patternYp columns are shifted by n onto the derivative vertices.
      equations[static_cast<size_t>(r)]->connect(variables[static_cast<size_t>(n + c)]);
      trace(10, "f%d--\"x%d'\"\t", r + 1, c + 1);
    }
    if (end > begin) trace(10, "\n");
  }
  for (int i = 0; i < n; ++i) {
    // differential receives the variable vertex itself, not its derivative vertex.
    if (!variables[static_cast<size_t>(n + i)]->adjacency.empty()) differential.push_back(variables[static_cast<size_t>(i)]);
  }
}

void buildGraphFromEquations(std::vector<DAEVertex*>& variables, std::vector<DAEVertex*>& equations, EqNode** first,
                             EqNode** last, int count) {
  variables.clear();
  equations.clear();
  // half separates variable columns (below half) from derivative columns (half and above).
  const int half = count / 2;
  for (int i = 0; i < count; ++i) variables.push_back(new DAEVertex(i));
  std::vector<int> columns;
  int r = 0;
  for (EqNode** e = first; e != last; ++e, ++r) {
    columns.clear();
    collectVariableIndices(*e, half, 0, columns);
    collectDerivativeIndices(*e, half, half, columns);
    sortRowTail(columns, 0);
    DAEVertex* vertex = new DAEVertex(*e, r);
    equations.push_back(vertex);
    for (int c : columns) {
      // Columns at or beyond count have no vertex and are skipped.
      if (c < count) vertex->connect(variables[static_cast<size_t>(c)]);
    }
  }
}

}  // namespace KUTA
