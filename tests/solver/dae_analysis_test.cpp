// Structural index reduction: iteration counts, graph growth, messages and traces.
#include "solver/dae_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fox_core.h"
#include "solver/analysis_test_host.h"
#include "solver/dae.h"
#include "solver/problem_fixture.h"

namespace {

using KUTA::DAEVertex;
using kuta_test::AnalysisTestHost;
using kuta_test::Graph;

// One equation: the variables occurring in it and those whose time derivative occurs.
struct Equation {
  std::vector<int> y;
  std::vector<int> yp;
};

// The graph as the DAE graph builder lays it out: the N variables, then their derivative
// vertices; the edges to variables row by row, then those to derivatives row by row.
void build(AnalysisTestHost& host, Graph& g, const std::vector<std::string>& names,
           const std::vector<Equation>& equations) {
  // Each variable i gets vertex i and its derivative vertex n + i, so an entry c in an equation's
  // yp list connects to variables[n + c]; for two names, x' is vertex 2 and z' is vertex 3.
  const int n = static_cast<int>(names.size());
  g.variables.resize(2 * n);
  for (int i = 0; i < n; ++i) {
    g.variables[i] = new DAEVertex(host.node(names[i]), i);
    // The derivative's node is replaced with a fresh "name'" node so that it can be told apart
    // from the variable.
    g.variables[n + i] = g.variables[i]->makeDerivative(n + i);
    g.variables[n + i]->node = host.node(names[i] + "'");
  }
  // All edges to variables are added before any edge to a derivative, so each equation's adjacency
  // lists its variables first, as the graph builder lays it out.
  for (std::size_t r = 0; r < equations.size(); ++r) {
    DAEVertex* e = new DAEVertex(host.node("f" + std::to_string(r)), static_cast<int>(r));
    g.equations.push_back(e);
    for (int c : equations[r].y) e->connect(g.variables[c]);
  }
  for (std::size_t r = 0; r < equations.size(); ++r)
    for (int c : equations[r].yp) g.equations[r]->connect(g.variables[n + c]);
}

// How often each original equation was differentiated.
std::vector<int> differentiations(const Graph& g, std::size_t m) {
  // Walks each original equation's chain of derivative equations; a count of 3 means the equation,
  // its derivative, and two more derivatives above that.
  std::vector<int> out;
  for (std::size_t k = 0; k < m; ++k) {
    int count = 0;
    for (const DAEVertex* e = g.equations[k]->derivative; e; e = e->derivative) ++count;
    out.push_back(count);
  }
  return out;
}

// x1' = x2, ..., x(k-1)' = xk, 0 = x1 - 1.
std::vector<Equation> chain(int k) {
  // For k = 4 this gives {y {1}, yp {0}}, {y {2}, yp {1}}, {y {3}, yp {2}}, {y {0}}: x1' = x2 is
  // stored as variable x2 and derivative x1, and the last equation has no derivative.
  std::vector<Equation> eqs;
  for (int i = 0; i + 1 < k; ++i) eqs.push_back({{i + 1}, {i}});
  eqs.push_back({{0}, {}});
  return eqs;
}

// Gives x1 to xk, so name i - 1 matches index i - 1 in chain(k).
std::vector<std::string> names(int k) {
  std::vector<std::string> out;
  for (int i = 1; i <= k; ++i) out.push_back("x" + std::to_string(i));
  return out;
}

// One run of reduceIndex with the values it must report.
struct IndexCase {
  const char* name;
  std::vector<std::string> variables;
  std::vector<Equation> equations;
  // Expected return value of reduceIndex, which is true on failure.
  bool failed;
  int iterations;
  // Vertex counts per recorded pass, starting with the unreduced graph. For the pendulum this is
  // 10 (5 variables plus 5 derivatives) and 5 equations, then one entry after each of the 3
  // iterations.
  std::vector<int> variableCounts;
  std::vector<int> equationCounts;
  std::vector<int> differentiated;  // per original equation; empty: not checked
};

// The case "x - 1 = 0" shows growth: one differentiation makes 2 equations, while the 2 variable
// vertices stay 2 because x' already has a vertex. Chain of 4 ends after 4 iterations; chain of 5
// is reported as failed after 5.
TEST(DAEAnalysis, ReduceIndexCases) {
  const IndexCase cases[] = {
      // x' = u, y' = v, u' = -l x, v' = -l y - g, x^2 + y^2 = L^2.
      {"pendulum",
       {"x", "y", "u", "v", "l"},
       {{{2}, {0}}, {{3}, {1}}, {{0, 4}, {2}}, {{1, 4}, {3}}, {{0, 1}, {}}},
       false, 3, {10, 10, 12, 16}, {5, 6, 9, 14}, {2, 2, 1, 1, 3}},
      {"x' = -x + z, 0 = z - x", {"x", "z"}, {{{0, 1}, {0}}, {{0, 1}, {}}}, false, 1, {4, 4}, {2, 3}, {0, 1}},
      {"x' = -x + z, 0 = x - 1", {"x", "z"}, {{{0, 1}, {0}}, {{0}, {}}}, false, 2, {4, 4, 5}, {2, 3, 5}, {1, 2}},
      {"x' = -x", {"x"}, {{{0}, {0}}}, false, 0, {2}, {1}, {0}},
      {"x - 1 = 0", {"x"}, {{{0}, {}}}, false, 1, {2, 2}, {1, 2}, {1}},
      {"chain of 4", names(4), chain(4), false, 4, {8, 8, 9, 11, 14}, {4, 5, 7, 10, 14}, {3, 2, 1, 4}},
      {"chain of 5", names(5), chain(5), true, 5, {10, 10, 11, 13, 16}, {5, 6, 8, 11, 15}, {}},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisTestHost host;
    Graph g;
    build(host, g, c.variables, c.equations);
    KUTA::DAEAnalysis analysis(&host);
    int iterations = -1;
    // The 99 entries make sure reduceIndex replaces the vectors' contents instead of appending to
    // them.
    std::vector<int> variableCounts{99}, equationCounts{99};
    EXPECT_EQ(analysis.reduceIndex(g.variables, g.equations, &iterations, variableCounts, equationCounts), c.failed);
    EXPECT_EQ(iterations, c.iterations);
    EXPECT_EQ(variableCounts, c.variableCounts);
    EXPECT_EQ(equationCounts, c.equationCounts);
    // Chain of 5 leaves this list empty, so its partial differentiation is not compared.
    if (!c.differentiated.empty()) {
      EXPECT_EQ(differentiations(g, c.equations.size()), c.differentiated);
    }
    if (c.failed) {
      EXPECT_EQ(host.messages(), std::vector<std::string>{"system is structurally singular"});
    } else {
      EXPECT_TRUE(host.messages().empty());
      // Every equation is matched, mutually.
      for (DAEVertex* e : g.equations) {
        ASSERT_NE(e->match, nullptr);
        EXPECT_EQ(e->match->match, e);
      }
    }
  }
}

// Graph inputs and the exact list of messages that reduceIndex sends to the host.
struct MessageCase {
  const char* name;
  std::vector<std::string> variables;
  std::vector<Equation> equations;
  std::vector<std::string> messages;
};

// Every case fails. Too few or too many equations gives a count message and a singular message. An
// empty equation or an unused variable gives only the FlowSheet message.
TEST(DAEAnalysis, DegreesOfFreedomAndGraphErrors) {
  const MessageCase cases[] = {
      {"one variable too many", {"a", "b"}, {{{0, 1}, {}}},
       {"You need to specify 1 variable(s), for instance: b", "system is structurally singular"}},
      {"two equations too many", {"a"}, {{{0}, {}}, {{0}, {}}, {{0}, {}}},
       {"You need to remove 2 specification(s), for instance:a, a", "system is structurally singular"}},
      {"too many, unmatched equations with several variables", {"a", "b"},
       {{{0, 1}, {}}, {{0, 1}, {}}, {{0, 1}, {}}, {{0, 1}, {}}},
       {"You need to remove 2 specification(s), for instance:a, b, a, b", "system is structurally singular"}},
      {"equation without variables", {"a"}, {{{0}, {0}}, {{}, {}}},
       {"FlowSheet 'Plant', equation f1 does not involve any variable"}},
      {"variable in no equation", {"a", "b"}, {{{0}, {0}}, {{0}, {}}},
       {"FlowSheet 'Plant', variable 'b' does not appear in any equation"}},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisTestHost host;
    Graph g;
    build(host, g, c.variables, c.equations);
    KUTA::DAEAnalysis analysis(&host);
    int iterations = -1;
    // Left empty because only the messages are checked here.
    std::vector<int> variableCounts, equationCounts;
    EXPECT_TRUE(analysis.reduceIndex(g.variables, g.equations, &iterations, variableCounts, equationCounts));
    EXPECT_EQ(host.messages(), c.messages);
  }
}

// This is the system "x' = -x + z, 0 = x - 1" from the table. Iteration 1 differentiates the
// algebraic equation, and iteration 2 differentiates both equation 0 and that new equation, ending
// with 5 equations.
TEST(DAEAnalysis, TracesTheReductionAtLevelTen) {
  AnalysisTestHost host;
  Graph g;
  build(host, g, {"x", "z"}, {{{0, 1}, {0}}, {{0}, {}}});
  KUTA::DAEAnalysis analysis(&host);
  int iterations = 0;
  std::vector<int> variableCounts, equationCounts;
  // The trace level is a global, so it is saved and restored to keep other tests unaffected.
  const unsigned saved = FX::fxTraceLevel;
  FX::fxTraceLevel = 10;
  ::testing::internal::CaptureStdout();
  analysis.reduceIndex(g.variables, g.equations, &iterations, variableCounts, equationCounts);
  // Flushes stdio's buffer so that the printed trace is inside the capture before it is read.
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Restored before any expectation, so a failing comparison cannot leave level 10 behind.
  FX::fxTraceLevel = saved;
  EXPECT_EQ(out,
            "Index reduction iteration 1\n"
            "Differentiating equation 1 which becomes equation 2\n"
            "Index reduction iteration 2\n"
            "Differentiating equation 0 which becomes equation 3\n"
            "Differentiating equation 2 which becomes equation 4\n");
}

// Every equation is matched to a derivative already in the graph, so no iteration runs. The last
// equation, which holds only x_1', pushes each earlier equation k from x_(k+1)' onto x_(k+2)'
// along a path 50000 edges long.
TEST(DAEAnalysis, LongChainOfDerivativesNeedsNoDifferentiation) {
  // Equation i holds x_i' and x_(i+1)' for i < N, equation N only x_1': the last equation's
  // search runs back through every other.
  const int n = 50000;
  AnalysisTestHost host;
  Graph g;
  g.variables.resize(2 * n);
  for (int i = 0; i < n; ++i) {
    // All variables share the node "x"; only the indices matter here.
    g.variables[i] = new DAEVertex(host.node("x"), i);
    g.variables[n + i] = g.variables[i]->makeDerivative(n + i);
  }
  // All equations exist before any edge is added; equation k carries index k.
  for (int k = 0; k < n; ++k) g.equations.push_back(new DAEVertex(host.node("f"), k));
  for (int k = 0; k + 1 < n; ++k) {
    g.equations[k]->connect(g.variables[n + k]);
    g.equations[k]->connect(g.variables[n + k + 1]);
  }
  g.equations[n - 1]->connect(g.variables[n]);
  KUTA::DAEAnalysis analysis(&host);
  int iterations = -1;
  std::vector<int> variableCounts, equationCounts;
  EXPECT_FALSE(analysis.reduceIndex(g.variables, g.equations, &iterations, variableCounts, equationCounts));
  EXPECT_EQ(iterations, 0);
  EXPECT_EQ(variableCounts, std::vector<int>{2 * n});
  EXPECT_EQ(equationCounts, std::vector<int>{n});
  for (int k = 0; k + 1 < n; ++k) ASSERT_EQ(g.equations[k]->match, g.variables[n + k + 1]) << k;
  EXPECT_EQ(g.equations[n - 1]->match, g.variables[n]);
  EXPECT_TRUE(host.messages().empty());
}

// The graph of a three-equation DAE, with its trace: one equation without derivatives,
// one where a variable occurs only differentiated.
TEST(DAEAnalysis, BuildGraphFromTheDAEPatterns) {
  // In the trace, edges are 1-based, as f<row>--x<column>. z occurs only as z_d, so f2's row lists
  // x2 (y) in dF/dy and x3' in dF/dyp.
  ProblemTree t;
  t.differentiable({"x", "y", "z"});
  std::vector<SmartPtr<KUTA::EqNode>> eqs = {t.tree("(eq x_d (* x y))"), t.tree("(eq z_d (+ y 1))"),
                                              t.tree("(eq (+ x y) z)")};
  KUTA::DAE dae(t.time.get(), nullptr);
  for (auto& e : eqs) dae.addEquation(e.get());
  std::vector<KUTA::EqNode*> vars = {t.var("x"), t.var("y"), t.var("z")};
  dae.addVariables(vars.data(), vars.data() + vars.size());
  AnalysisTestHost host;
  KUTA::DAEAnalysis analysis(&host);
  Graph g;
  // The nullptr entry checks that buildGraph replaces the list instead of extending it.
  std::vector<DAEVertex*> differential = {nullptr};
  const unsigned saved = FX::fxTraceLevel;
  FX::fxTraceLevel = 10;
  ::testing::internal::CaptureStdout();
  analysis.buildGraph(g.variables, g.equations, differential, &dae);
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  FX::fxTraceLevel = saved;
  EXPECT_EQ(out,
            "// dF/dy graph\n"
            "f1--x1\tf1--x2\t\n"
            "f2--x2\t\n"
            "f3--x1\tf3--x2\tf3--x3\t\n"
            "// dF/dyp graph\n"
            "f1--\"x1'\"\t\n"
            "f2--\"x3'\"\t\n");
  ASSERT_EQ(g.variables.size(), 6u);
  ASSERT_EQ(g.equations.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g.variables[i]->node, vars[i]);
    EXPECT_EQ(g.variables[i]->index, i);
    EXPECT_EQ(g.variables[3 + i]->index, 3 + i);
    // Each derivative vertex carries the variable's derivative node, not a node created by the
    // analysis.
    EXPECT_EQ(g.variables[3 + i]->node, t.var(i == 0 ? "x" : i == 1 ? "y" : "z")->getDerivative());
    EXPECT_EQ(g.variables[i]->derivative, g.variables[3 + i]);
    EXPECT_EQ(g.variables[3 + i]->origin, g.variables[i]);
    EXPECT_EQ(g.equations[i]->node, eqs[i].get());
    EXPECT_EQ(g.equations[i]->index, i);
  }
  // For f1 = x_d - x y, the order is x, y, then x' (vertex 3), because variable edges come before
  // derivative edges.
  EXPECT_EQ(g.equations[0]->adjacency, (std::vector<DAEVertex*>{g.variables[0], g.variables[1], g.variables[3]}));
  EXPECT_EQ(g.variables[1]->adjacency, (std::vector<DAEVertex*>{g.equations[0], g.equations[1], g.equations[2]}));
  // Exactly the variables whose derivative vertex has an edge.
  EXPECT_EQ(differential, (std::vector<DAEVertex*>{g.variables[0], g.variables[2]}));
}

// With 4 vertices, a derivative's vertex is its set index plus 2. y_d, given index 1, lands on
// vertex 3, while x and y stay at 0 and 1.
TEST(DAEAnalysis, BuildGraphFromEquations) {
  ProblemTree t;
  t.differentiable({"x", "y"});
  std::vector<SmartPtr<KUTA::EqNode>> eqs = {t.tree("(eq y_d (* x y))"), t.tree("(eq (+ x 1) 2)")};
  t.var("x")->setIndex(0);
  t.var("y")->setIndex(1);
  t.var("y")->getDerivative()->setIndex(1);
  std::vector<KUTA::EqNode*> nodes = {eqs[0].get(), eqs[1].get()};
  Graph g;
  KUTA::buildGraphFromEquations(g.variables, g.equations, nodes.data(), nodes.data() + nodes.size(), 4);
  ASSERT_EQ(g.variables.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    // Vertices built from index sets carry no node.
    EXPECT_EQ(g.variables[i]->node, nullptr);
    EXPECT_EQ(g.variables[i]->index, i);
  }
  ASSERT_EQ(g.equations.size(), 2u);
  EXPECT_EQ(g.equations[0]->node, eqs[0].get());
  EXPECT_EQ(g.equations[1]->index, 1);
  EXPECT_EQ(g.equations[0]->adjacency, (std::vector<DAEVertex*>{g.variables[0], g.variables[1], g.variables[3]}));
  // "(+ x 1) = 2" involves only x, so equation 1 has a single edge.
  EXPECT_EQ(g.equations[1]->adjacency, (std::vector<DAEVertex*>{g.variables[0]}));
}

}  // namespace
