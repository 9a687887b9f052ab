// Vertices of the bipartite equation-variable graphs of the structural analyses, and the
// augmenting-path searches over them.
//
// The searches are depth-first walks in the manner of Kuhn's matching algorithm. Paths may
// run through every vertex of a large graph, so the walks keep their own stack of frames
// and visit the neighbours in exactly the order of the recursive formulation.
#include "solver/dae_vertex.h"

#include <algorithm>
#include <cstddef>

namespace KUTA {

DAEVertex::DAEVertex(int index)
    : visited(false), match(nullptr), origin(nullptr), derivative(nullptr), node(nullptr), index(index) {}

DAEVertex::DAEVertex(EqNode* node, int index)
    : visited(false), match(nullptr), origin(nullptr), derivative(nullptr), node(node), index(index) {}

DAEVertex::~DAEVertex() {}

DAEVertex* DAEVertex::makeDerivative(int index) {
  DAEVertex* d = new DAEVertex(index);
  d->origin = this;
  derivative = d;
  return d;
}

void DAEVertex::connect(DAEVertex* other) {
  adjacency.push_back(other);
  other->adjacency.push_back(this);
}

void DAEVertex::disconnect(DAEVertex* other) {
  auto mine = std::find(adjacency.begin(), adjacency.end(), other);
  if (mine != adjacency.end()) adjacency.erase(mine);
  auto theirs = std::find(other->adjacency.begin(), other->adjacency.end(), this);
  if (theirs != other->adjacency.end()) other->adjacency.erase(theirs);
}

namespace {

// Releases v's old partner, then matches v with w.
void matchWith(DAEVertex* v, DAEVertex* w) {
  if (v->match) v->match->match = nullptr;
  v->match = w;
  w->match = v;
}

// One level of the depth-first walk: the vertex searched from, the next neighbour of its
// second pass, the neighbour whose partner is being searched, and (index reduction) the
// vertex's visited flag at entry.
struct Frame {
  DAEVertex* vertex;
  std::size_t next;
  DAEVertex* pending;
  bool entered;
  bool saved;
};

// The walk shared by both searches. Policy supplies eligible(w) for the neighbours, and
// enter(v), leaveMatched(frame) for the marks of the searching side.
template <class Policy>
bool walk(DAEVertex* start, Policy& policy, std::vector<DAEVertex*>* marked) {
  std::vector<Frame> stack;
  stack.push_back(Frame{start, 0, nullptr, false, false});
  bool result = false;
  bool returning = false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (returning) {
      returning = false;
      if (result) {
        policy.matched(f, f.pending);
        stack.pop_back();
        returning = true;
        continue;
      }
    } else if (!f.entered) {
      f.entered = true;
      policy.enter(f);
      DAEVertex* v = f.vertex;
      if (v->adjacency.empty()) {
        stack.pop_back();
        result = false;
        returning = true;
        continue;
      }
      DAEVertex* free = nullptr;
      for (DAEVertex* w : v->adjacency) {
        if (policy.eligible(w) && !w->match) {
          free = w;
          break;
        }
      }
      if (free) {
        policy.matched(f, free);
        stack.pop_back();
        result = true;
        returning = true;
        continue;
      }
    }
    // Second pass: the next eligible neighbour not yet visited.
    DAEVertex* w = nullptr;
    while (f.next < f.vertex->adjacency.size()) {
      DAEVertex* candidate = f.vertex->adjacency[f.next++];
      if (!policy.eligible(candidate) || candidate->visited) continue;
      candidate->visited = true;
      if (marked) marked->push_back(candidate);
      w = candidate;
      break;
    }
    if (!w) {
      stack.pop_back();
      result = false;
      returning = true;
      continue;
    }
    f.pending = w;
    if (!w->match) {
      // Cannot happen after the first pass found no free neighbour; w is free all the same.
      result = true;
      returning = true;
      continue;
    }
    stack.push_back(Frame{w->match, 0, nullptr, false, false});
  }
  return result;
}

struct PlainPolicy {
  bool eligible(const DAEVertex*) const { return true; }
  void enter(Frame&) const {}
  void matched(Frame& f, DAEVertex* w) const { matchWith(f.vertex, w); }
};

struct IndexPolicy {
  bool highestOnly;
  bool derivativeWithEdges;
  bool testOnly;

  bool eligible(const DAEVertex* w) const {
    if (!highestOnly || !w->derivative) return true;
    return derivativeWithEdges && w->derivative->adjacency.empty();
  }
  void enter(Frame& f) const {
    if (testOnly) return;
    f.saved = f.vertex->visited;
    f.vertex->visited = true;
  }
  void matched(Frame& f, DAEVertex* w) const {
    if (testOnly) return;
    matchWith(f.vertex, w);
    f.vertex->visited = f.saved;
  }
};

}  // namespace

bool findAugmentingPath(DAEVertex* start, std::vector<DAEVertex*>* marked) {
  PlainPolicy policy;
  return walk(start, policy, marked);
}

bool findAugmentingPathDAE(DAEVertex* equation, std::vector<DAEVertex*>& vertices, bool highestOnly,
                           bool derivativeWithEdges, bool testOnly, std::vector<DAEVertex*>* marked) {
  (void)vertices;
  IndexPolicy policy{highestOnly, derivativeWithEdges, testOnly};
  return walk(equation, policy, marked);
}

}  // namespace KUTA
