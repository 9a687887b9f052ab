// The linearisation report over state-space problems built from equation trees: the printed
// text, a system with known matrices given back through a mass matrix and an algebraic
// coupling, the blocks without rows or columns, and a high-index system.
#include "tasks/linearization.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "solver/dae_state_space.h"
#include "solver/problem_fixture.h"

namespace {

using KUTA::DAE;
using KUTA::DAEStateSpace;
using KUTA::EqNode;

// A main DAE and its state-space form over the same variables; specifications are equations
// of the main DAE and the inputs of the state space.
struct StateSpace {
  StateSpace(const std::vector<std::string>& names, const std::vector<std::string>& equations,
             const std::vector<std::string>& specifications)
      : main(t.time.get(), nullptr), space(t.time.get(), nullptr) {
    t.differentiable(names);
    std::vector<EqNode*> variables;
    for (const std::string& n : names) variables.push_back(t.var(n));
    main.addVariables(variables.data(), variables.data() + variables.size());
    space.addVariables(variables.data(), variables.data() + variables.size());
    for (const std::string& e : equations) {
      trees.push_back(t.tree(e));
      main.addEquation(trees.back().get());
      space.addEquation(trees.back().get());
    }
    std::vector<EqNode*> specs;
    for (const std::string& s : specifications) {
      trees.push_back(t.tree(s));
      main.addEquation(trees.back().get());
      specs.push_back(trees.back().get());
    }
    space.addInputs(specs.data(), specs.data() + specs.size());
    space.setMainDAE(&main);
  }
  std::string report(int precision = 6) {
    std::ostringstream out;
    out.precision(precision);
    KUTA::writeLinearization(&space, out);
    return out.str();
  }

  ProblemTree t;
  std::vector<SmartPtr<EqNode>> trees;
  DAE main;
  DAEStateSpace space;
};

TEST(Linearization, FirstOrderSystemWithOneInput) {
  // x' = -2x + u, z = 3x: A = -2, B = 1, C = 3, D = 0 (newmat writes each value in fixed
  // notation followed by a space, one line per row).
  StateSpace s({"x", "z", "u"}, {"(eq x_d (+ (* -2 x) u))", "(eq z (* 3 x))"}, {"(eq u 1.5)"});
  EXPECT_EQ(s.report(),
            "Linearized system:\n"
            "A:\n-2.000000 \n\n"
            "B:\n1.000000 \n\n"
            "C:\n3.000000 \n\n"
            "D:\n0.000000 \n\n");
}

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// sum_j m[i][j] names[j], as prefix text.
std::string combination(const std::vector<std::vector<double>>& m, size_t i, const std::vector<std::string>& names) {
  std::string text = "(+";
  for (size_t j = 0; j < names.size(); ++j) text += " (* " + number(m[i][j]) + " " + names[j] + ")";
  return text + ")";
}

using Rows = std::vector<std::vector<double>>;

Rows product(const Rows& a, const Rows& b) {
  Rows c(a.size(), std::vector<double>(b[0].size(), 0.0));
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b[0].size(); ++j)
      for (size_t k = 0; k < b.size(); ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// The rows of one block of the report, read back.
Rows block(const std::string& report, const std::string& title) {
  std::istringstream in(report.substr(report.find(title + "\n") + title.size() + 1));
  Rows rows;
  std::string line;
  while (std::getline(in, line) && !line.empty()) {
    std::istringstream values(line);
    rows.emplace_back();
    double v;
    while (values >> v) rows.back().push_back(v);
  }
  return rows;
}

TEST(Linearization, KnownMatricesComeBackThroughMassAndCouplingMatrices) {
  // M x' = M A x + M B u and N z = N C x + N D u, with full M and N: E = diag(M, N).
  const Rows a = {{-1.0, 2.0}, {0.5, -3.0}}, b = {{1.0, 0.0}, {0.3, -2.0}};
  const Rows c = {{1.0, -1.0}, {2.0, 0.5}}, d = {{0.0, 1.0}, {0.7, 0.0}};
  const Rows m = {{1.0, 0.5}, {0.25, 1.0}}, n = {{2.0, 1.0}, {-1.0, 1.0}};
  const std::vector<std::string> x = {"x1", "x2"}, xd = {"x1_d", "x2_d"}, z = {"z1", "z2"}, u = {"u1", "u2"};
  std::vector<std::string> equations;
  for (size_t i = 0; i < 2; ++i)
    equations.push_back("(eq " + combination(m, i, xd) + " (+ " + combination(product(m, a), i, x) + " " +
                        combination(product(m, b), i, u) + "))");
  for (size_t i = 0; i < 2; ++i)
    equations.push_back("(eq " + combination(n, i, z) + " (+ " + combination(product(n, c), i, x) + " " +
                        combination(product(n, d), i, u) + "))");
  StateSpace s({"x1", "x2", "z1", "z2", "u1", "u2"}, equations, {"(eq u1 0.5)", "(eq u2 -1)"});
  const std::string report = s.report(17);
  ASSERT_EQ(report.rfind("Linearized system:\nA:\n", 0), 0u) << report;
  struct Expected {
    const char* title;
    const Rows* matrix;
  };
  for (const Expected& e : {Expected{"A:", &a}, Expected{"B:", &b}, Expected{"C:", &c}, Expected{"D:", &d}}) {
    SCOPED_TRACE(e.title);
    const Rows got = block(report, e.title);
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_EQ(got[i].size(), 2u);
      for (size_t j = 0; j < 2; ++j) EXPECT_NEAR(got[i][j], (*e.matrix)[i][j], 1e-12) << i << " " << j;
    }
  }
}

TEST(Linearization, BlocksWithoutColumnsOrRows) {
  // No input: B and D have a line per row and nothing on it.
  StateSpace noInput({"x", "z"}, {"(eq x_d (neg x))", "(eq z (* 2 x))"}, {});
  EXPECT_EQ(noInput.report(),
            "Linearized system:\n"
            "A:\n-1.000000 \n\n"
            "B:\n\n\n"
            "C:\n2.000000 \n\n"
            "D:\n\n\n");
  // No algebraic variable: C and D have no lines.
  StateSpace noAlgebraic({"x", "u"}, {"(eq x_d (+ (* -2 x) u))"}, {"(eq u 1)"});
  EXPECT_EQ(noAlgebraic.report(),
            "Linearized system:\n"
            "A:\n-2.000000 \n\n"
            "B:\n1.000000 \n\n"
            "C:\n\n"
            "D:\n\n");
  // No state: A, B and C have no lines or none on them.
  StateSpace noState({"z", "u"}, {"(eq z (* 4 u))"}, {"(eq u 1)"});
  EXPECT_EQ(noState.report(),
            "Linearized system:\n"
            "A:\n\n"
            "B:\n\n"
            "C:\n\n\n"
            "D:\n4.000000 \n\n");
}

TEST(Linearization, HighIndexSystemIsNotLinearized) {
  // x' = z, x = u: z is fixed by the derivative of the second equation only (index 2).
  StateSpace s({"x", "z", "u"}, {"(eq x_d z)", "(eq x u)"}, {"(eq u 1)"});
  EXPECT_EQ(s.report(), "System could not be linearized (possibly a high-index problem).\n");
}

}  // namespace
