// Structural index analysis and reduction of dynamic problems.
#ifndef SOLVER_DAE_ANALYSIS_H
#define SOLVER_DAE_ANALYSIS_H

#include <vector>

#include "flowsheet/analysis_host.h"
#include "solver/dae_vertex.h"

namespace KUTA {

class DAE;

// Pantelides-style structural index reduction over a graph of equation vertices and
// variable vertices, writing its errors into its host. The vertex vectors belong to the
// caller, who deletes the vertices afterwards (those appended here included).
class DAEAnalysis {
public:
  explicit DAEAnalysis(AnalysisHost* flowSheet) : flowSheet_(flowSheet) {}

  // Clears the three vectors, then makes the 2n variable vertices (variable i with index i,
  // and its derivative vertex n + i holding the derivative node) and one equation vertex per
  // equation, joined to variable i by the entries of patternY and to derivative vertex n + i
  // by those of patternYp. differential receives the variable vertices whose derivative
  // vertex has an edge. Trace level 10 writes "// dF/dy graph", "f<row>--x<column>\t" per
  // edge, "// dF/dyp graph", "f<row>--\"x<column>'\"\t" per edge (1-based), and a line end
  // after each row with edges.
  void buildGraph(std::vector<DAEVertex*>& variables, std::vector<DAEVertex*>& equations,
                  std::vector<DAEVertex*>& differential, DAE* dae);

  // variables holds the N variable vertices of the problem followed by their N derivative
  // vertices; equations the M equation vertices. Each equation is matched with a variable
  // occurring in its highest time derivative; where that fails, the equations passed by the
  // failed searches are differentiated (new equation vertices joined to new derivative
  // vertices, appended to both vectors) and the matching is tried again, up to 4 times when
  // N = M and never otherwise. iterations receives the number of differentiation rounds;
  // the count vectors one entry per matching round: the numbers of variable and equation
  // vertices after it. Returns true (failed) with errors for an equation without
  // variables, a variable in no equation, unequal N and M ("You need to specify ...",
  // "You need to remove ...") and a structurally singular system.
  bool reduceIndex(std::vector<DAEVertex*>& variables, std::vector<DAEVertex*>& equations, int* iterations,
                   std::vector<int>& variableCounts, std::vector<int>& equationCounts);

private:
  AnalysisHost* flowSheet_;
};

// A graph straight from equation trees: count variable vertices without nodes (index i),
// one equation vertex per equation (node, row) joined to the variables of its row, whose
// columns are the variable indexes as numbered below count / 2, then the derivative
// indexes shifted by count / 2. Both vectors are cleared first.
void buildGraphFromEquations(std::vector<DAEVertex*>& variables, std::vector<DAEVertex*>& equations, EqNode** first,
                             EqNode** last, int count);

}  // namespace KUTA

#endif
