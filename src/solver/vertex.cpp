// General bipartite graph vertices and edges with a bounded augmenting-path search.
#include "solver/vertex.h"

#include <algorithm>
#include <cstddef>

namespace KUTA {

namespace {
const int maximumDepth = 20;
}

bool Vertex::isAdjacent(const Vertex* key) const {
  return std::find(adjacency_.begin(), adjacency_.end(), key) != adjacency_.end();
}

Vertex::~Vertex() {}

void Vertex::connect(Vertex* other) {
  if (!isAdjacent(other)) adjacency_.push_back(other);
  if (!other->isAdjacent(this)) other->adjacency_.push_back(this);
}

void Vertex::match(Vertex* a, Vertex* b) {
  a->match_ = b;
  b->match_ = a;
}

void Vertex::rematch(Vertex* a, Vertex* b) {
  a->unmatch();
  b->unmatch();
  match(a, b);
}

void Vertex::unmatch() {
  if (match_) {
    match_->match_ = nullptr;
    match_ = nullptr;
  }
}

void Vertex::clearVisited(std::vector<Vertex*>& vertices) {
  for (Vertex* v : vertices) v->visited_ = false;
}

bool Vertex::findPath(std::vector<Edge>& path, int depth) {
  // One frame per vertex on the current path: its next neighbour, its depth (raised before
  // each step deeper) and the path length at its entry.
  struct Frame {
    Vertex* vertex;
    std::size_t next;
    int depth;
    std::size_t pathLength;
  };
  std::vector<Frame> stack;
  auto enter = [&stack, &path](Vertex* v, int d) {
    if (d > maximumDepth || v->adjacency_.empty()) return false;
    stack.push_back(Frame{v, 0, d, path.size()});
    return true;
  };
  if (!enter(this, depth)) return false;
  bool result = false;
  bool returning = false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (returning) {
      returning = false;
      f.vertex->visited_ = false;
      if (result) {
        stack.pop_back();
        returning = true;
        continue;
      }
      path.erase(path.begin() + static_cast<std::ptrdiff_t>(f.pathLength), path.end());
    }
    if (f.next >= f.vertex->adjacency_.size()) {
      stack.pop_back();
      result = false;
      returning = true;
      continue;
    }
    Vertex* w = f.vertex->adjacency_[f.next++];
    path.push_back(Edge(f.vertex, w));
    if (!w->match_) {
      stack.pop_back();
      result = true;
      // The frames below are on their way back with success.
      returning = true;
      if (!stack.empty()) continue;
      return true;
    }
    f.vertex->visited_ = true;
    Vertex* partner = w->match_;
    if (!partner->visited_) {
      ++f.depth;
      const int d = f.depth;
      if (enter(partner, d)) continue;
      // The deeper search failed at once.
      result = false;
      returning = true;
      continue;
    }
    f.vertex->visited_ = false;
    path.erase(path.begin() + static_cast<std::ptrdiff_t>(f.pathLength), path.end());
  }
  return result;
}

void Edge::match() {
  if (from && to) Vertex::rematch(from, to);
}

}  // namespace KUTA
