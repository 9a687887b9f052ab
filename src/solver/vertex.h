// General bipartite graph vertices and edges with a bounded augmenting-path search.
#ifndef SOLVER_VERTEX_H
#define SOLVER_VERTEX_H

#include <vector>

namespace KUTA {

class Edge;

// A vertex with a visited flag, a mutual match and a duplicate-free adjacency list. The
// vertex owns none of its neighbours.
class Vertex {
public:
  Vertex() : visited_(false), match_(nullptr) {}
  // True when key is in the adjacency list.
  virtual bool isAdjacent(const Vertex* key) const;
  virtual ~Vertex();

  // Adds each vertex to the other's list unless isAdjacent already says so.
  void connect(Vertex* other);
  // a and b become each other's partners.
  static void match(Vertex* a, Vertex* b);
  // Releases both old partners, then matches a with b.
  static void rematch(Vertex* a, Vertex* b);
  // Releases this vertex and its partner.
  void unmatch();
  static void clearVisited(std::vector<Vertex*>& vertices);
  bool isVisited() const { return visited_; }
  Vertex* getMatch() const { return match_; }
  const std::vector<Vertex*>& getAdjacency() const { return adjacency_; }

  // Searches a path of edges from this vertex that alternates through matched partners
  // and ends at an unmatched neighbour, appending its edges to path; true when found. Gives
  // up beyond depth 20 and at a vertex without neighbours. Each step deeper raises the
  // depth for the neighbours tried after it. Marks are removed on the way back.
  bool findPath(std::vector<Edge>& path, int depth);

private:
  bool visited_;
  Vertex* match_;
  std::vector<Vertex*> adjacency_;
};

// The pair of ends of one edge.
class Edge {
public:
  Edge(Vertex* from, Vertex* to) : from(from), to(to) {}
  virtual ~Edge() {}
  // Rematches the two ends when both are set.
  void match();

  Vertex* from;
  Vertex* to;
};

}  // namespace KUTA

#endif
