// General graph vertices and edges and the depth-bounded path search.
#include "solver/vertex.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using KUTA::Edge;
using KUTA::Vertex;

struct Graph {
  std::vector<std::unique_ptr<Vertex>> all;
  Vertex* make() {
    all.emplace_back(new Vertex());
    return all.back().get();
  }
};

TEST(Vertex, ConnectMatchAndRematch) {
  Graph g;
  Vertex* a = g.make();
  Vertex* b = g.make();
  Vertex* c = g.make();
  a->connect(b);
  a->connect(b);  // no repeats
  EXPECT_EQ(a->getAdjacency().size(), 1u);
  EXPECT_TRUE(b->isAdjacent(a));
  EXPECT_FALSE(b->isAdjacent(c));
  Vertex::match(a, b);
  EXPECT_EQ(a->getMatch(), b);
  EXPECT_EQ(b->getMatch(), a);
  Edge(c, b).match();  // releases a
  EXPECT_EQ(a->getMatch(), nullptr);
  EXPECT_EQ(b->getMatch(), c);
  Edge(nullptr, a).match();  // needs both ends
  EXPECT_EQ(a->getMatch(), nullptr);
  c->unmatch();
  EXPECT_EQ(b->getMatch(), nullptr);
  EXPECT_EQ(c->getMatch(), nullptr);
}

// left[0] - right[1] = left[1] - right[2] = ... = left[k] - right[k + 1] (free), where
// "=" is a match: the path from left[0] goes k steps deep.
struct Chain {
  Graph g;
  std::vector<Vertex*> left, right;
  explicit Chain(int k) {
    for (int i = 0; i <= k; ++i) left.push_back(g.make());
    for (int i = 0; i <= k + 1; ++i) right.push_back(g.make());
    for (int i = 0; i <= k; ++i) left[i]->connect(right[i + 1]);
    for (int i = 1; i <= k; ++i) Vertex::match(left[i], right[i]);
  }
};

TEST(Vertex, FindPathGivesUpBeyondDepthTwenty) {
  for (int k : {0, 5, 20, 21}) {
    SCOPED_TRACE(k);
    Chain c(k);
    std::vector<Edge> path;
    const bool found = c.left[0]->findPath(path, 0);
    EXPECT_EQ(found, k <= 20);
    if (found) {
      ASSERT_EQ(path.size(), static_cast<std::size_t>(k + 1));
      for (int i = 0; i <= k; ++i) {
        EXPECT_EQ(path[i].from, c.left[i]);
        EXPECT_EQ(path[i].to, c.right[i + 1]);
      }
    } else {
      EXPECT_TRUE(path.empty());
    }
    for (Vertex* v : c.left) EXPECT_FALSE(v->isVisited());
  }
  Graph g;
  std::vector<Edge> path;
  EXPECT_FALSE(g.make()->findPath(path, 0));  // no neighbours
}

TEST(Vertex, FindPathDepthGrowsWithEveryNeighbourTried) {
  // s has two matched neighbours: a dead end, then one whose partner has a free neighbour.
  // Started at depth 19 the second step goes to depth 21 and fails; at depth 18 it succeeds.
  for (int depth : {18, 19}) {
    Graph g;
    Vertex* s = g.make();
    Vertex* deadRight = g.make();
    Vertex* deadLeft = g.make();
    Vertex* goodRight = g.make();
    Vertex* goodLeft = g.make();
    Vertex* free = g.make();
    s->connect(deadRight);
    s->connect(goodRight);
    deadLeft->connect(deadRight);
    goodLeft->connect(free);
    Vertex::match(deadLeft, deadRight);
    Vertex::match(goodLeft, goodRight);
    std::vector<Edge> path;
    EXPECT_EQ(s->findPath(path, depth), depth == 18) << depth;
    if (depth == 18) {
      ASSERT_EQ(path.size(), 2u);
      EXPECT_EQ(path[0].to, goodRight);
      EXPECT_EQ(path[1].from, goodLeft);
      EXPECT_EQ(path[1].to, free);
    }
  }
}

}  // namespace
