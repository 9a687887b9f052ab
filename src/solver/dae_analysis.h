// Structural index analysis and reduction of dynamic problems.
#ifndef SOLVER_DAE_ANALYSIS_H
#define SOLVER_DAE_ANALYSIS_H

#include <vector>

#include "solver/analysis_host.h"
#include "solver/dae_vertex.h"

namespace KUTA {

// Pantelides-style structural index reduction over a graph of equation vertices and
// variable vertices, writing its errors into its host. The vertex vectors belong to the
// caller, who deletes the vertices afterwards (those appended here included).
class DAEAnalysis {
public:
  explicit DAEAnalysis(AnalysisHost* flowSheet) : flowSheet_(flowSheet) {}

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

}  // namespace KUTA

#endif
