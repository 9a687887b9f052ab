// Vertices of the structural-analysis graphs and the augmenting-path searches.
#include "solver/dae_vertex.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using KUTA::DAEVertex;

// Owns vertices made by index.
struct Vertices {
  std::vector<std::unique_ptr<DAEVertex>> all;
  DAEVertex* make(int index) {
    all.emplace_back(new DAEVertex(index));
    return all.back().get();
  }
};

TEST(DAEVertex, LinksConnectAndDisconnect) {
  Vertices vs;
  DAEVertex* e = vs.make(0);
  DAEVertex* x = vs.make(1);
  EXPECT_FALSE(e->visited);
  EXPECT_EQ(e->match, nullptr);
  EXPECT_EQ(e->node, nullptr);
  e->connect(x);
  e->connect(x);  // no duplicate test
  EXPECT_EQ(e->adjacency, (std::vector<DAEVertex*>{x, x}));
  EXPECT_EQ(x->adjacency, (std::vector<DAEVertex*>{e, e}));
  e->disconnect(x);
  EXPECT_EQ(e->adjacency, (std::vector<DAEVertex*>{x}));
  EXPECT_EQ(x->adjacency, (std::vector<DAEVertex*>{e}));

  std::unique_ptr<DAEVertex> d(x->makeDerivative(7));
  EXPECT_EQ(x->derivative, d.get());
  EXPECT_EQ(d->origin, x);
  EXPECT_EQ(d->index, 7);
  EXPECT_EQ(d->node, nullptr);
  EXPECT_TRUE(d->adjacency.empty());
}

TEST(FindAugmentingPath, LookAheadThenDepthFirst) {
  Vertices vs;
  DAEVertex* v0 = vs.make(0);
  DAEVertex* v1 = vs.make(1);
  DAEVertex* e0 = vs.make(0);
  DAEVertex* e1 = vs.make(1);
  EXPECT_FALSE(KUTA::findAugmentingPath(v0));  // no neighbours
  v0->connect(e0);
  v1->connect(e0);
  v1->connect(e1);
  EXPECT_TRUE(KUTA::findAugmentingPath(v1));  // first free neighbour
  EXPECT_EQ(v1->match, e0);
  // v0's only equation is taken: v1 moves over to e1.
  std::vector<DAEVertex*> marked;
  EXPECT_TRUE(KUTA::findAugmentingPath(v0, &marked));
  EXPECT_EQ(v0->match, e0);
  EXPECT_EQ(e0->match, v0);
  EXPECT_EQ(v1->match, e1);
  EXPECT_EQ(e1->match, v1);
  EXPECT_EQ(marked, std::vector<DAEVertex*>{e0});
  EXPECT_TRUE(e0->visited);  // marks stay for the caller

  // A third variable on e0 only finds nothing and leaves the matching as it was.
  DAEVertex* v2 = vs.make(2);
  v2->connect(e0);
  e0->visited = false;
  EXPECT_FALSE(KUTA::findAugmentingPath(v2));
  EXPECT_EQ(v2->match, nullptr);
  EXPECT_EQ(v0->match, e0);
  EXPECT_EQ(v1->match, e1);
}

TEST(FindAugmentingPathDAE, HighestDerivativesAndEquationMarks) {
  Vertices vs;
  std::vector<DAEVertex*> variables;
  DAEVertex* x = vs.make(0);
  DAEVertex* dx = x->makeDerivative(1);
  vs.all.emplace_back(dx);
  variables = {x, dx};
  DAEVertex* e = vs.make(0);
  e->connect(x);

  // x has a derivative vertex: not a highest derivative.
  EXPECT_FALSE(KUTA::findAugmentingPathDAE(e, variables, true, false, false));
  EXPECT_TRUE(e->visited);  // stays marked after a failure
  // With derivativeWithEdges a derivative without edges does not count.
  EXPECT_TRUE(KUTA::findAugmentingPathDAE(e, variables, true, true, true));
  EXPECT_EQ(e->match, nullptr);  // testOnly matches nothing
  // Unrestricted: matched, the mark goes back to its value at entry (set).
  EXPECT_TRUE(KUTA::findAugmentingPathDAE(e, variables, false, false, false));
  EXPECT_EQ(e->match, x);
  EXPECT_TRUE(e->visited);

  // A fresh equation on dx only is matched and its mark restored to clear.
  DAEVertex* f = vs.make(1);
  f->connect(dx);
  EXPECT_TRUE(KUTA::findAugmentingPathDAE(f, variables, true, false, false));
  EXPECT_EQ(f->match, dx);
  EXPECT_FALSE(f->visited);

  // testOnly through a deeper search: g on dx can reach only if f moves, and f cannot.
  DAEVertex* g = vs.make(2);
  g->connect(dx);
  std::vector<DAEVertex*> marked;
  EXPECT_FALSE(KUTA::findAugmentingPathDAE(g, variables, false, false, true, &marked));
  EXPECT_EQ(marked, std::vector<DAEVertex*>{dx});
  EXPECT_FALSE(g->visited);  // testOnly sets no equation mark
  EXPECT_EQ(f->match, dx);
  // Once f may also take a free z, a test finds the path but moves nobody.
  DAEVertex* z = vs.make(2);
  f->connect(z);
  dx->visited = false;
  EXPECT_TRUE(KUTA::findAugmentingPathDAE(g, variables, false, false, true));
  EXPECT_EQ(f->match, dx);
  EXPECT_EQ(g->match, nullptr);
  dx->visited = false;
  EXPECT_TRUE(KUTA::findAugmentingPathDAE(g, variables, false, false, false));
  EXPECT_EQ(g->match, dx);
  EXPECT_EQ(f->match, z);
  EXPECT_EQ(z->match, f);
}

}  // namespace
