// Matching of variables to equations for algebraic problems, with Boost's maximum
// cardinality matching as the oracle.
#include "solver/nla_analysis.h"

#include <gtest/gtest.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/max_cardinality_matching.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/fox_core.h"
#include "solver/analysis_test_host.h"
#include "solver/nla.h"
#include "solver/problem_fixture.h"

namespace {

using KUTA::DAEVertex;
using kuta_test::AnalysisTestHost;
using kuta_test::Graph;

// Variables named v0, v1, ... and equations e0, e1, ...; edges[k] lists equation k's variables.
void build(AnalysisTestHost& host, Graph& g, int variables, const std::vector<std::vector<int>>& edges) {
  for (int i = 0; i < variables; ++i) g.variables.push_back(new DAEVertex(host.node("v" + std::to_string(i)), i));
  for (std::size_t k = 0; k < edges.size(); ++k) {
    DAEVertex* e = new DAEVertex(host.node("e" + std::to_string(k)), static_cast<int>(k));
    g.equations.push_back(e);
    for (int v : edges[k]) e->connect(g.variables[v]);
  }
}

struct MatchCase {
  const char* name;
  int variables;
  std::vector<std::vector<int>> edges;
  bool result;
  std::vector<std::string> messages;
};

TEST(NLAAnalysis, CheckMatchingCases) {
  const std::string header = "The following variable(s) could not be determined by the system of equations:";
  const MatchCase cases[] = {
      {"square and regular", 3, {{0, 1}, {1, 2}, {0}}, true, {}},
      {"needs an augmenting path", 2, {{0, 1}, {0}}, true, {}},
      {"no variables", 0, {}, true, {}},
      {"equation without variables", 2, {{0, 1}, {}, {1}}, false,
       {"FlowSheet 'Plant', equation e1 does not involve any variable"}},
      {"variable in no equation", 3, {{0, 1}, {1}}, false,
       {"FlowSheet 'Plant', variable 'v2' does not appear in any equation"}},
      // v1 finds no equation; the matching goes on with v2, which is matched.
      {"failed search goes on", 3, {{0, 1}, {2}}, false, {header, "v1"}},
      {"two left over", 4, {{0, 1, 2, 3}, {0, 1, 2, 3}}, false, {header, "v2", "v3"}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisTestHost host;
    Graph g;
    build(host, g, c.variables, c.edges);
    KUTA::NLAAnalysis analysis(&host);
    EXPECT_EQ(analysis.checkMatching(g.variables, g.equations), c.result);
    EXPECT_EQ(host.messages(), c.messages);
    // Matches are mutual, and nothing was matched when an early error stopped the check.
    const bool early = c.messages.size() == 1;
    for (DAEVertex* v : g.variables) {
      if (v->match) {
        EXPECT_EQ(v->match->match, v);
      }
      if (early) {
        EXPECT_EQ(v->match, nullptr);
      }
    }
  }
}

TEST(NLAAnalysis, AgreesWithBoostMaximumMatching) {
  using BoostGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;
  std::mt19937 gen(31337u);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    std::uniform_int_distribution<int> size(1, 25);
    const int nv = size(gen);
    const int ne = trial % 3 == 0 ? nv : size(gen);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double density = 0.02 + 0.2 * unit(gen);
    std::vector<std::vector<int>> edges(ne);
    for (int k = 0; k < ne; ++k)
      for (int v = 0; v < nv; ++v)
        if (unit(gen) < density) edges[k].push_back(v);
    // No isolated vertices: every equation and every variable gets an edge.
    std::uniform_int_distribution<int> anyVariable(0, nv - 1), anyEquation(0, ne - 1);
    for (int k = 0; k < ne; ++k)
      if (edges[k].empty()) edges[k].push_back(anyVariable(gen));
    for (int v = 0; v < nv; ++v) {
      bool used = false;
      for (const auto& row : edges)
        for (int w : row) used = used || w == v;
      if (!used) edges[anyEquation(gen)].push_back(v);
    }

    BoostGraph bg(nv + ne);
    for (int k = 0; k < ne; ++k)
      for (int v : edges[k]) boost::add_edge(v, nv + k, bg);
    std::vector<boost::graph_traits<BoostGraph>::vertex_descriptor> mate(nv + ne);
    ASSERT_TRUE(boost::checked_edmonds_maximum_cardinality_matching(bg, &mate[0]));
    const int matched = static_cast<int>(boost::matching_size(bg, &mate[0]));

    AnalysisTestHost host;
    Graph g;
    build(host, g, nv, edges);
    KUTA::NLAAnalysis analysis(&host);
    const bool result = analysis.checkMatching(g.variables, g.equations);
    EXPECT_EQ(result, matched == nv);
    const std::vector<std::string> messages = host.messages();
    const int listed = messages.empty() ? 0 : static_cast<int>(messages.size()) - 1;
    EXPECT_EQ(listed, nv - matched);
    int ours = 0;
    for (DAEVertex* v : g.variables) ours += v->match ? 1 : 0;
    EXPECT_EQ(ours, matched);

    // The variables matched are those a search from each variable in turn matches: v is
    // matched exactly when the variables matched before it and v can all be matched at once
    // (Boost's matching of the graph cut down to those variables). Where every variable is
    // matched there is nothing to choose.
    if (matched == nv) continue;
    std::vector<int> chosen;
    for (int v = 0; v < nv; ++v) {
      BoostGraph sub(nv + ne);
      chosen.push_back(v);
      for (int k = 0; k < ne; ++k)
        for (int w : edges[k])
          for (int c : chosen)
            if (c == w) boost::add_edge(w, nv + k, sub);
      std::vector<boost::graph_traits<BoostGraph>::vertex_descriptor> subMate(nv + ne);
      ASSERT_TRUE(boost::checked_edmonds_maximum_cardinality_matching(sub, &subMate[0]));
      const bool independent = static_cast<size_t>(boost::matching_size(sub, &subMate[0])) == chosen.size();
      if (!independent) chosen.pop_back();
      EXPECT_EQ(g.variables[static_cast<size_t>(v)]->match != nullptr, independent) << "variable " << v;
    }
  }
}

TEST(NLAAnalysis, ChainWrittenFromItsEnd) {
  // A return main written from its end: equations 0 and 1 fix the last cell (m_N, then t_N),
  // then for each cell i < N "m_i = m_{i+1} + w" and "m_i t_i = m_{i+1} t_{i+1} + w Tw";
  // variables m_1..m_N, t_1..t_N. Each variable has one equation of its own, found only by
  // walking the chain; without the last cell's temperature equation t_N is left over.
  const int n = 5000;
  for (bool singular : {false, true}) {
    SCOPED_TRACE(singular);
    AnalysisTestHost host;
    Graph g;
    auto m = [](int i) { return i - 1; };
    auto t = [n](int i) { return n + i - 1; };
    std::vector<std::vector<int>> edges;
    edges.push_back({m(n)});
    if (!singular) edges.push_back({t(n), m(n)});
    for (int i = 1; i < n; ++i) {
      edges.push_back({m(i), m(i + 1)});
      edges.push_back({m(i), t(i), m(i + 1), t(i + 1)});
    }
    for (int i = 0; i < 2 * n; ++i)
      g.variables.push_back(new DAEVertex(host.node(i == t(n) ? "TR(N)" : "v"), i));
    for (size_t k = 0; k < edges.size(); ++k) {
      g.equations.push_back(new DAEVertex(host.node("e"), static_cast<int>(k)));
      for (int v : edges[k]) g.equations[k]->connect(g.variables[static_cast<size_t>(v)]);
    }
    KUTA::NLAAnalysis analysis(&host);
    EXPECT_EQ(analysis.checkMatching(g.variables, g.equations), !singular);
    if (singular) {
      EXPECT_EQ(host.messages(), (std::vector<std::string>{
                                     "The following variable(s) could not be determined by the system of equations:",
                                     "TR(N)"}));
    } else {
      EXPECT_TRUE(host.messages().empty());
    }
    for (DAEVertex* v : g.variables) {
      if (v->match) {
        ASSERT_EQ(v->match->match, v);
      }
    }
  }
}

TEST(NLAAnalysis, LongAugmentingPathThroughTheWholeChain) {
  // x_i in equations i and i + 1 for i < N, x_N only in equation 1: the last variable's path
  // runs back through every other.
  const int n = 50000;
  AnalysisTestHost host;
  Graph g;
  std::vector<std::vector<int>> edges(n);
  for (int i = 0; i < n - 1; ++i) {
    edges[i].push_back(i);
    edges[i + 1].push_back(i);
  }
  edges[0].push_back(n - 1);
  for (int i = 0; i < n; ++i) g.variables.push_back(new DAEVertex(host.node("x"), i));
  for (int k = 0; k < n; ++k) g.equations.push_back(new DAEVertex(host.node("e"), k));
  // Connect in variable order, so each variable's first equation is its own.
  for (int k = 0; k < n; ++k)
    for (int v : edges[k]) g.equations[k]->connect(g.variables[v]);
  KUTA::NLAAnalysis analysis(&host);
  EXPECT_TRUE(analysis.checkMatching(g.variables, g.equations));
  EXPECT_TRUE(host.messages().empty());
  for (int i = 0; i < n - 1; ++i) ASSERT_EQ(g.variables[i]->match, g.equations[i + 1]) << i;
  EXPECT_EQ(g.variables[n - 1]->match, g.equations[0]);
}

TEST(NLAAnalysis, BuildGraphFromAnNLA) {
  ProblemTree t;
  t.differentiable({"x", "y"});
  std::vector<SmartPtr<KUTA::EqNode>> eqs = {t.tree("(eq x_d (* x y))"), t.tree("(eq (+ x 1) 2)"), t.tree("(eq y_d 0)")};
  struct Case {
    bool withDerivatives;
    std::string trace;
    std::vector<int> indexes;
    std::vector<std::vector<int>> rows;
  } cases[] = {
      {false, "f1--x1\tf1--x2\t\nf2--x1\t\n\n", {0, 1}, {{0, 1}, {0}, {}}},
      {true, "f1--x1\tf1--x2\tf1--x3\t\nf2--x1\t\nf3--x4\t\n", {0, 1, 4, 5}, {{0, 1, 2}, {0}, {3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.withDerivatives);
    KUTA::NLA nla(nullptr, c.withDerivatives);
    for (auto& e : eqs) nla.addEquation(e.get());
    std::vector<KUTA::EqNode*> vars = {t.var("x"), t.var("y")};
    nla.addVariables(vars.data(), vars.data() + vars.size());
    AnalysisTestHost host;
    KUTA::NLAAnalysis analysis(&host);
    Graph g;
    g.equations.push_back(nullptr);  // cleared by the builder
    g.equations.clear();
    const unsigned saved = FX::fxTraceLevel;
    FX::fxTraceLevel = 10;
    ::testing::internal::CaptureStdout();
    analysis.buildGraph(g.variables, g.equations, &nla);
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    FX::fxTraceLevel = saved;
    EXPECT_EQ(out, c.trace);
    ASSERT_EQ(g.variables.size(), c.indexes.size());
    for (size_t i = 0; i < c.indexes.size(); ++i) {
      EXPECT_EQ(g.variables[i]->index, c.indexes[i]);
      EXPECT_EQ(g.variables[i]->node, i < 2 ? vars[i] : static_cast<KUTA::VarNode*>(vars[i - 2])->getDerivative());
    }
    ASSERT_EQ(g.equations.size(), 3u);
    for (size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(g.equations[r]->node, eqs[r].get());
      EXPECT_EQ(g.equations[r]->index, static_cast<int>(r));
      std::vector<DAEVertex*> want;
      for (int col : c.rows[r]) want.push_back(g.variables[static_cast<size_t>(col)]);
      EXPECT_EQ(g.equations[r]->adjacency, want);
    }
  }
}

}  // namespace
