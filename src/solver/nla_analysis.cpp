// Structural check of algebraic problems: a maximum matching of variables to equations.
#include "solver/nla_analysis.h"

#include <unordered_map>

#include "flowsheet/var_node.h"
#include "language/trace.h"
#include "solver/analysis_messages.h"
#include "solver/bipartite_matching.h"
#include "solver/nla.h"

namespace KUTA {

namespace {

// Kuhn's search from each variable in turn. Each search starts with every equation unmarked; a
// failed search leaves the matching as it was, so the next variable is tried all the same.
// Only the marks a search set are cleared after it, which keeps long graphs linear per search.
// Which equations end matched follows the searches' order (the surplus equations are those
// left over), so this order is kept where equations outnumber variables.
bool matchInOrder(std::vector<DAEVertex*>& variables, std::vector<DAEVertex*>& equations) {
  bool allMatched = true;
  std::vector<DAEVertex*> marked;
  for (DAEVertex* e : equations) e->visited = false;
  for (DAEVertex* v : variables) {
    if (v->match) continue;
    if (!findAugmentingPath(v, &marked)) allMatched = false;
    for (DAEVertex* e : marked) e->visited = false;
    marked.clear();
  }
  return allMatched;
}

// The same variables matched as matchInOrder leaves matched, at the cost of a maximum matching
// (bipartite_matching.h) in any equation order. Matching each variable in turn leaves variable
// v unmatched exactly when the variables before it already take every equation set v could
// reach: the matched variables are the first independent set of the transversal matroid in
// the variables' order, and the unmatched ones the last co-independent set in reverse order.
// That set is built from the maximum matching by the variables from the last to the first: a
// matched one is set free when an alternating path reaches it from a free variable before it
// (found by a search backwards along the matching; the path's variables change equations and
// that variable takes over), and stays matched otherwise. A search that finds no free
// variable marks what it passed as closed: nothing it passed can be reached from a free
// variable later, since the free variables before the current one only become fewer, so
// closed searches cost one pass over the graph in all, and each successful search one pass.
bool matchBySize(std::vector<DAEVertex*>& variables, std::vector<DAEVertex*>& equations) {
  const int nv = static_cast<int>(variables.size());
  const int ne = static_cast<int>(equations.size());
  std::unordered_map<const DAEVertex*, int> equationAt;
  equationAt.reserve(equations.size());
  for (int j = 0; j < ne; ++j) equationAt.emplace(equations[static_cast<size_t>(j)], j);
  RowPattern p;
  p.starts.assign(static_cast<size_t>(nv) + 1, 0);
  std::vector<int> colOfRow(static_cast<size_t>(nv), -1), rowOfCol(static_cast<size_t>(ne), -1);
  for (int i = 0; i < nv; ++i) {
    const DAEVertex* v = variables[static_cast<size_t>(i)];
    for (const DAEVertex* e : v->adjacency) {
      auto at = equationAt.find(e);
      if (at == equationAt.end()) continue;
      p.columns.push_back(at->second);
      if (v->match == e) {
        colOfRow[static_cast<size_t>(i)] = at->second;
        rowOfCol[static_cast<size_t>(at->second)] = i;
      }
    }
    p.starts[static_cast<size_t>(i) + 1] = static_cast<int>(p.columns.size());
  }
  const int matched = maximumMatching(p, ne, colOfRow, rowOfCol);

  if (matched < nv) {
    // The variables of each equation, for the searches backwards.
    std::vector<int> eqStarts(static_cast<size_t>(ne) + 1, 0), eqVariables(p.columns.size());
    for (int c : p.columns) ++eqStarts[static_cast<size_t>(c) + 1];
    for (int j = 0; j < ne; ++j) eqStarts[j + 1] += eqStarts[j];
    std::vector<int> fill(eqStarts.begin(), eqStarts.end() - 1);
    for (int i = 0; i < nv; ++i)
      for (int k = p.starts[i]; k < p.starts[i + 1]; ++k) eqVariables[fill[p.columns[k]]++] = i;
    std::vector<char> closed(static_cast<size_t>(nv), 0);
    std::vector<int> seen(static_cast<size_t>(nv), -1), parent(static_cast<size_t>(nv), -1), reached;
    for (int v = nv - 1; v >= 0; --v) {
      if (colOfRow[v] < 0 || closed[v]) continue;
      reached.assign(1, v);
      seen[v] = v;
      int free = -1, from = -1;
      for (size_t q = 0; q < reached.size() && free < 0; ++q) {
        const int x = reached[q];
        const int e = colOfRow[x];
        for (int k = eqStarts[e]; k < eqStarts[e + 1]; ++k) {
          const int y = eqVariables[k];
          if (seen[y] == v || closed[y]) continue;
          seen[y] = v;
          if (colOfRow[y] < 0) {
            if (y < v) {
              free = y;
              from = x;
              break;
            }
            continue;  // free already, and after v: stays free
          }
          parent[y] = x;
          reached.push_back(y);
        }
      }
      if (free < 0) {
        for (int x : reached) closed[x] = 1;
        continue;
      }
      // free takes from's equation, each variable of the path its parent's, and v none.
      int taker = free;
      int giver = from;
      for (;;) {
        const int e = colOfRow[giver];
        colOfRow[taker] = e;
        rowOfCol[e] = taker;
        if (giver == v) break;
        taker = giver;
        giver = parent[giver];
      }
      colOfRow[v] = -1;
    }
  }

  for (DAEVertex* v : variables) v->match = nullptr;
  for (DAEVertex* e : equations) e->match = nullptr;
  bool allMatched = true;
  for (int i = 0; i < nv; ++i) {
    if (colOfRow[i] < 0) {
      allMatched = false;
      continue;
    }
    DAEVertex* v = variables[static_cast<size_t>(i)];
    DAEVertex* e = equations[static_cast<size_t>(colOfRow[i])];
    v->match = e;
    e->match = v;
  }
  return allMatched;
}

}  // namespace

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

  const bool allMatched = equations.size() > variables.size() ? matchInOrder(variables, equations)
                                                               : matchBySize(variables, equations);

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
