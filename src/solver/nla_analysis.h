// Structural check of algebraic problems: a maximum matching of variables to equations.
#ifndef SOLVER_NLA_ANALYSIS_H
#define SOLVER_NLA_ANALYSIS_H

#include <vector>

#include "flowsheet/analysis_host.h"
#include "solver/dae_vertex.h"

namespace KUTA {

class NLA;

// Reports, as errors of its host, the variables that the equations cannot determine judged
// by which variable occurs in which equation. The vertex vectors belong to the caller.
class NLAAnalysis {
public:
  explicit NLAAnalysis(AnalysisHost* flowSheet) : flowSheet_(flowSheet) {}

  // Matches the variable vertices to equation vertices: the variables left unmatched are
  // those a search for an augmenting path from each variable in turn leaves unmatched, and
  // where there are no more equations than variables they are found at the cost of a maximum
  // matching (Hopcroft-Karp), in any order of the equations. With more equations than
  // variables the searches run in turn, which decides which equations are left over. True
  // when every variable is matched. False, with errors, for the first equation
  // without variables or the first variable in no equation (no matching is tried then), or
  // when variables are left unmatched: "The following variable(s) could not be determined
  // by the system of equations:" followed by one error per unmatched variable.
  // Clears both vectors, then makes one variable vertex per variable of the NLA (node, its
  // index) and, with derivatives, one per derivative node (index: the column count plus the
  // variable's index), and one equation vertex per row of its pattern (node, row), joined
  // to the vertex at each column of the row. Trace level 10 writes "f<row>--x<column>\t"
  // per edge (1-based) and a line end after each row.
  void buildGraph(std::vector<DAEVertex*>& variables, std::vector<DAEVertex*>& equations, NLA* nla);

  bool checkMatching(std::vector<DAEVertex*>& variables, std::vector<DAEVertex*>& equations);

private:
  AnalysisHost* flowSheet_;
};

}  // namespace KUTA

#endif
