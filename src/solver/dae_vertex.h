// Vertices of the bipartite equation-variable graphs of the structural analyses, and the
// augmenting-path searches over them.
#ifndef SOLVER_DAE_VERTEX_H
#define SOLVER_DAE_VERTEX_H

#include <vector>

namespace KUTA {

class EqNode;

// One equation or variable of a structural-analysis graph. Edges join equations and
// variables and stand in both adjacency lists; matches are always mutual. The derivative
// links tie a vertex to the vertex of its time derivative and back. The vertex does not own
// its neighbours, partner, derivative or node.
class DAEVertex {
public:
  explicit DAEVertex(int index);
  DAEVertex(EqNode* node, int index);
  virtual ~DAEVertex();

  // A new vertex with this index and no node, linked as this vertex's derivative. The caller
  // owns it.
  DAEVertex* makeDerivative(int index);
  // Appends each vertex to the other's adjacency, without a test for repeats.
  void connect(DAEVertex* other);
  // Removes the first occurrence of each from the other's adjacency.
  void disconnect(DAEVertex* other);

  bool visited;
  DAEVertex* match;
  std::vector<DAEVertex*> adjacency;
  DAEVertex* origin;
  DAEVertex* derivative;
  EqNode* node;
  int index;
};

// Depth-first search for an augmenting path from start, with a look-ahead for a free
// neighbour first. On success start is matched (partners along the path move over) and the
// result is true. Vertices passed are marked visited and stay marked for the caller to
// clear; when marked is given, each vertex this search marks is appended to it.
bool findAugmentingPath(DAEVertex* start, std::vector<DAEVertex*>* marked = nullptr);

// The same search from an equation vertex, for index reduction. With highestOnly only
// variables that are highest derivatives are eligible: without a derivative vertex, or, with
// derivativeWithEdges, with one that has no edges. Unless testOnly, each equation passed
// has its visited flag set at entry; the flag returns to its earlier value when that
// equation gets matched and stays set after a failure. With testOnly nothing is matched:
// the result only says whether a path exists. vertices is the graph's variable list.
bool findAugmentingPathDAE(DAEVertex* equation, std::vector<DAEVertex*>& vertices, bool highestOnly,
                           bool derivativeWithEdges, bool testOnly,
                           std::vector<DAEVertex*>* marked = nullptr);

}  // namespace KUTA

#endif
