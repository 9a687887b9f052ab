// The consistency check of a FlowSheet: the degrees-of-freedom report, its errors, the
// steady-state problem and its evaluation, the initial-condition matching, and the problem
// objects' ownership.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "platform/temp_tree.h"
#include "problem_sheet.h"
#include "solver/dae.h"
#include "solver/dae_state_space.h"
#include "solver/nla.h"
#include "solver/sparse_matrix_direct.h"

namespace {

using KUTA::EqNode;
using Node = ProblemSheet::Node;
using namespace KUTA;  // node codes

Node op(int code, const Node& l, const Node& r = Node()) { return ProblemSheet::op(code, l, r); }
Node num(double v) { return ProblemSheet::num(v); }

std::vector<std::string> names(const char* stem, int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

// Every diagnostic as "E text" or "W text", checking each lies at the model's line.
std::vector<std::string> diagnostics(const FlowSheet& fs) {
  std::vector<std::string> out;
  for (const SmartPtr<Exception>& e : fs) {
    std::string text = e->getLevel() == Exception::Error ? "E " : e->getLevel() == Exception::Warning ? "W " : "M ";
    if (e->getLine() != 40) text += "<line " + std::to_string(e->getLine()) + "> ";
    out.push_back(text + e->getMessage());
  }
  return out;
}

// n variables x1..xn and m equations: equation k < m ties x_k and x_(k+1) (both capped at
// n), equation m sums x_m .. x_n; then s specifications x_n = 0, x_(n-1) = 1, ...
ProblemSheet* chainSheet(int n, int m, int s) {
  ProblemSheet* p = new ProblemSheet("F", names("x", n));
  ProblemSheet& sheet = *p;
  auto x = [&](int k) -> EqNode* { return sheet["x" + std::to_string(std::min(k, n))]; };
  for (int k = 1; k < m; ++k) sheet.equation(op(NODE_PLUS, x(k), op(NODE_TIMES, num(2), x(k + 1))), num(k));
  Node sum = x(m);
  for (int k = m + 1; k <= n; ++k) sum = op(NODE_PLUS, sum, x(k));
  sheet.equation(sum, num(m));
  for (int k = 0; k < s; ++k) sheet.specification(x(n - k), num(k));
  sheet.option("Dynamic", false);
  return p;
}

TEST(FlowSheetCheck, SteadyReport) {
  struct Case {
    int variables, equations, specifications;
    std::string report;
    std::vector<std::string> messages;
    int nlaEquations;  // after the surplus equations are dropped
  };
  const Case cases[] = {
      {10, 8, 2, "Number of variables:  10\nNumber of equations:  8\nNumber of specifications:  2\nDegrees of freedom: 0\n",
       {},
       10},
      {12, 10, 0,
       "Number of variables:  12\nNumber of equations:  10\nNumber of specifications:  0\nDegrees of freedom: 2\n"
       "The number of variables and equations does not match!\n",
       {"E system has more variables(12) than equations(10)",
        "E The following variable(s) could not be determined by the system of equations:", "E x11.", "E x12.",
        "E initial condition is structurally singular"},
       10},
      {3, 3, 2,
       "Number of variables:  3\nNumber of equations:  3\nNumber of specifications:  2\nDegrees of freedom: -2\n"
       "The number of variables and equations does not match!\n",
       // The surplus specifications are dropped from the algebraic problem, which is then
       // made as for initial conditions.
       {"E system has more equations(5) than variables(3)", "W Ignored initial condition 'x3.=0'",
        "W Ignored initial condition 'x2.=1'"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variables);
    std::unique_ptr<ProblemSheet> s(chainSheet(c.variables, c.equations, c.specifications));
    std::ostringstream out;
    testing::internal::CaptureStdout();
    s->fs->checkConsistency(out);
    const std::string listed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.str(), c.report);
    EXPECT_EQ(diagnostics(*s->fs), c.messages);
    DAE* dae = s->fs->getDAE();
    ASSERT_NE(dae, nullptr);
    EXPECT_EQ(dae->numberOfVariables(), c.variables);
    EXPECT_EQ(dae->numberOfEquations(), c.equations + c.specifications);
    // The specifications follow the equations.
    if (c.specifications) {
      EXPECT_EQ(dae->getEquation(c.equations), s->fs->getSpecificationList()[0]);
    }
    EXPECT_EQ(s->fs->getIntegrationDAE(), nullptr);
    EXPECT_EQ(s->fs->getReinitNLA(), nullptr);
    ASSERT_NE(s->fs->getNLA(), nullptr);
    EXPECT_EQ(s->fs->getNLA()->withDerivatives(), c.nlaEquations < c.equations + c.specifications);
    EXPECT_EQ(s->fs->getNLA()->numberOfVariables(), c.variables);
    EXPECT_EQ(s->fs->getNLA()->numberOfEquations(), c.nlaEquations);
    EXPECT_EQ(listed, c.variables == 12 ? "Variables not connected: 10 11\n" : "");
  }
}

TEST(FlowSheetCheck, EmptyFlowSheetKeepsItsDAEAndASecondCallDoesNothing) {
  ProblemSheet s("F", {});
  std::ostringstream out;
  s.fs->checkConsistency(out);
  EXPECT_EQ(out.str(), "Number of variables:  0\nNumber of equations:  0\nNumber of specifications:  0\nDegrees of freedom: 0\n");
  EXPECT_EQ(diagnostics(*s.fs), std::vector<std::string>{"E FlowSheet 'F' contains no equation"});
  DAE* dae = s.fs->getDAE();
  ASSERT_NE(dae, nullptr);
  EXPECT_EQ(s.fs->getNLA(), nullptr);
  std::ostringstream again;
  s.fs->checkConsistency(again);
  EXPECT_EQ(again.str(), "");
  EXPECT_EQ(s.fs->getDAE(), dae);
  EXPECT_EQ(diagnostics(*s.fs).size(), 1u);
  EXPECT_FALSE(s.fs->isOk());
}

TEST(FlowSheetCheck, SecondCallAfterSuccessDoesNothing) {
  std::unique_ptr<ProblemSheet> s(chainSheet(2, 2, 0));
  std::ostringstream out;
  s->fs->checkConsistency(out);
  DAE* dae = s->fs->getDAE();
  NLA* nla = s->fs->getNLA();
  EXPECT_TRUE(s->fs->isOk());
  std::ostringstream again;
  s->fs->checkConsistency(again);
  EXPECT_EQ(again.str(), "");
  EXPECT_EQ(s->fs->getDAE(), dae);
  EXPECT_EQ(s->fs->getNLA(), nla);
}

TEST(FlowSheetCheck, OptionsOfTheWrongKindEndTheCheck) {
  struct Case {
    const char* option;
    boost::any value;
    bool dynamic;
  };
  const Case cases[] = {{"Dynamic", 1, false}, {"Dynamic", std::string("no"), false},
                        {"InitialFile", 0.5, true}, {"Integration", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ProblemSheet s("P", {"x"});
    s.equation(s.d("x"), op(NODE_NEGATE, s["x"]));
    s.initial(s["x"], num(1));
    s.option("Dynamic", c.dynamic);
    s.option(c.option, c.value);
    std::ostringstream out;
    s.fs->checkConsistency(out);
    EXPECT_EQ(diagnostics(*s.fs), std::vector<std::string>{std::string("E option '") + c.option + "' has the wrong type"});
    EXPECT_NE(s.fs->getDAE(), nullptr);
    EXPECT_EQ(s.fs->getNLA(), nullptr);
    EXPECT_EQ(s.fs->getReinitNLA(), nullptr);
  }
}

// a + b + c = 1, a = 1, a = 2: the matching gives a and b an equation, c none.
TEST(FlowSheetCheck, StructurallySingularSteadyStateListsTheUnmatchedVariables) {
  ProblemSheet s("F", {"a", "b", "c"});
  s.equation(op(NODE_PLUS, op(NODE_PLUS, s["a"], s["b"]), s["c"]), num(1));
  s.equation(s["a"], num(1));
  s.equation(s["a"], num(2));
  s.option("Dynamic", false);
  std::ostringstream out;
  testing::internal::CaptureStdout();
  s.fs->checkConsistency(out);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Variables not connected: 2\n");
  EXPECT_EQ(diagnostics(*s.fs),
            (std::vector<std::string>{"E The following variable(s) could not be determined by the system of equations:",
                                      "E c.", "E initial condition is structurally singular"}));
  EXPECT_NE(s.fs->getNLA(), nullptr);
}

// The continuation bridge's road: x' = A - (B+1) x + x^2 y, y' = B x - x^2 y checked as a
// steady state, then evaluated at a chosen point with its analytic derivatives.
TEST(FlowSheetCheck, BrusselatorResidualsAndDerivatives) {
  ProblemSheet s("Brusselator", {"x", "y"}, {"A", "B"});
  EqNode* A = s["A"];
  EqNode* B = s["B"];
  const Node x2y = op(NODE_TIMES, op(NODE_POWER, s["x"], num(2)), s["y"]);
  s.equation(s.d("x"),
             op(NODE_PLUS, op(NODE_MINUS, A, op(NODE_TIMES, op(NODE_PLUS, B, num(1)), s["x"])), x2y));
  s.equation(s.d("y"), op(NODE_MINUS, op(NODE_TIMES, B, s["x"]), x2y));
  s.option("Dynamic", false);
  std::ostringstream out;
  s.fs->checkConsistency(out);
  EXPECT_EQ(out.str(), "Number of variables:  2\nNumber of equations:  2\nNumber of specifications:  0\nDegrees of freedom: 0\n");
  ASSERT_TRUE(s.fs->isOk());
  DAE* dae = s.fs->getDAE();
  ASSERT_NE(dae, nullptr);

  const double a = 1.3, b = 2.7;
  A->setValue(a);
  B->setValue(b);
  const double t = 0, y[2] = {0.7, -1.9}, yp[2] = {0.25, -3.5};
  dae->setValues(&t, y, yp);
  double res[2];
  dae->getResiduals(res);
  const double x = y[0], v = y[1];
  const double expected[2] = {yp[0] - (a - (b + 1) * x + x * x * v), yp[1] - (b * x - x * x * v)};
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(res[i], expected[i], 1e-14 * std::fabs(expected[i]));

  KUTA::SparseMatrixDirect jy(dae->patternY());
  dae->jacobianY(&jy);
  const double dy[2][2] = {{(b + 1) - 2 * x * v, -x * x}, {-b + 2 * x * v, x * x}};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(jy.element(i, j), dy[i][j], 1e-14 * std::fabs(dy[i][j])) << i << j;
  }
  KUTA::SparseMatrixDirect jyp(dae->patternYp());
  dae->jacobianYp(&jyp);
  EXPECT_EQ(jyp.nonZeros(), 2);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) EXPECT_EQ(jyp.element(i, j), i == j ? 1.0 : 0.0);
  }
  EXPECT_NEAR(dae->getEquation(0)->derivative(B), x, 1e-14 * std::fabs(x));
  EXPECT_NEAR(dae->getEquation(1)->derivative(B), -x, 1e-14 * std::fabs(x));
  EXPECT_EQ(dae->getEquation(0)->derivative(A), -1.0);
  EXPECT_EQ(dae->getEquation(1)->derivative(A), 0.0);
}

TEST(FlowSheetCheck, CreatedProblemsAndClear) {
  std::unique_ptr<ProblemSheet> s(chainSheet(3, 2, 1));
  FlowSheet& fs = *s->fs;
  // Made before the check too; the FlowSheet keeps every one.
  DAE* first = fs.createDAE();
  DAE* second = fs.createDAE();
  EXPECT_NE(first, second);
  EXPECT_EQ(first->numberOfVariables(), 3);
  EXPECT_EQ(first->numberOfEquations(), 2);
  std::ostringstream out;
  fs.checkConsistency(out);
  std::unique_ptr<KUTA::DAEStateSpace> space(fs.createDAEStateSpace());
  EXPECT_EQ(space->numberOfInputs(), 1);
  EXPECT_EQ(space->numberOfVariables(), 3);
  EXPECT_EQ(space->numberOfEquations(), 2);
  EXPECT_EQ(space->getMainDAE(), fs.getDAE());
  space.reset();
  fs.clear();
  EXPECT_EQ(fs.getDAE(), nullptr);
  EXPECT_EQ(fs.getNLA(), nullptr);
  EXPECT_FALSE(fs.isExpanded());
}

// The planar pendulum in first-order form: x' = u, y' = v, u' = -l x, v' = -l y - g,
// x^2 + y^2 = 1.
std::unique_ptr<ProblemSheet> pendulum(int initialConditions) {
  std::unique_ptr<ProblemSheet> p(new ProblemSheet("P", {"x", "y", "u", "v", "l"}));
  ProblemSheet& s = *p;
  s.equation(s.d("x"), s["u"]);
  s.equation(s.d("y"), s["v"]);
  s.equation(s.d("u"), op(NODE_NEGATE, op(NODE_TIMES, s["l"], s["x"])));
  s.equation(s.d("v"), op(NODE_MINUS, op(NODE_NEGATE, op(NODE_TIMES, s["l"], s["y"])), num(9.81)));
  s.equation(op(NODE_PLUS, op(NODE_POWER, s["x"], num(2)), op(NODE_POWER, s["y"], num(2))), num(1));
  const char* fixed[] = {"x", "u", "y"};
  for (int i = 0; i < initialConditions; ++i) s.initial(s[fixed[i]], num(0.5));
  return p;
}

const char* const kPendulumReport =
    "Number of variables:  5\nNumber of equations:  5\nNumber of specifications:  0\nDegrees of freedom: 0\n"
    "Structural differential index: 3\nExtra Equations:    9\nExtra Variables:    6\n"
    "Dynamic degrees of freedom:  2\n";

TEST(FlowSheetCheckDynamic, PendulumReportAndProblems) {
  std::unique_ptr<ProblemSheet> s = pendulum(2);
  FlowSheet& fs = *s->fs;
  std::ostringstream out;
  fs.checkConsistency(out);
  EXPECT_EQ(out.str(), std::string(kPendulumReport) + "Number of initial Conditions: 2\n");
  EXPECT_EQ(diagnostics(fs), std::vector<std::string>{});
  DAE* dae = fs.getDAE();
  ASSERT_NE(dae, nullptr);
  EXPECT_EQ(dae->getIndex(), 3);
  EXPECT_EQ(dae->getVariableIndex(), fs.getVariableIndex().data());
  EXPECT_EQ(fs.getIntegrationDAE(), dae);  // "original" is the default
  EXPECT_EQ(fs.getDifferentiatedEquations().size(), 9u);
  ASSERT_NE(fs.getNLA(), nullptr);
  ASSERT_NE(fs.getReinitNLA(), nullptr);
  EXPECT_NE(fs.getNLA(), fs.getReinitNLA());
  EXPECT_TRUE(fs.getNLA()->withDerivatives());
  const int variables = 5 + static_cast<int>(fs.getDerivativeVariables().size());
  EXPECT_EQ(fs.getNLA()->numberOfVariables(), variables);
  // The initial-condition problem is square: the equations, their derivatives, the
  // derivative definitions and the initial conditions.
  EXPECT_EQ(fs.getNLA()->numberOfEquations(), 5 + 9 + static_cast<int>(fs.getDerivativeDefinitions().size()) + 2);
  EXPECT_EQ(fs.getReinitNLA()->numberOfEquations(),
            5 + 9 + static_cast<int>(fs.getDerivativeDefinitions().size() + fs.getStateEquations().size()));
  fs.copyStateValues();
}

// By hand: the constraint is differentiated three times, x' = u and y' = v twice, the two
// force balances once; x and y reach third derivatives, u and v second ones, l a first.
// So the index array is 3 minus the levels above the first derivative, x'' and y'' become
// variables (x''' their derivatives), u'' and v'' the derivatives of variables defined
// as u' and v', and the two degrees of freedom are held by two state equations.
TEST(FlowSheetCheckDynamic, PendulumReductionInEveryMode) {
  const char* modes[] = {"original", "index0", "index1"};
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    std::unique_ptr<ProblemSheet> s = pendulum(2);
    s->option("Integration", std::string(mode));
    std::ostringstream out;
    s->fs->checkConsistency(out);
    FlowSheet& fs = *s->fs;
    EXPECT_EQ(diagnostics(fs), std::vector<std::string>{});
    EXPECT_EQ(fs.getVariableIndex(), (std::vector<int>{1, 1, 2, 2, 3}));
    EXPECT_EQ(fs.getDerivativeVariables().size(), 4u);
    ASSERT_EQ(fs.getDerivativeDefinitions().size(), 2u);
    EXPECT_EQ(fs.str(fs.getDerivativeDefinitions()[0].get()).substr(5), ")=u.'");
    EXPECT_EQ(fs.getStateEquations().size(), 2u);
    EXPECT_EQ(fs.getNLA()->numberOfUnknowns(), 18);
    EXPECT_EQ(fs.getNLA()->numberOfEquations(), 18);
    EXPECT_EQ(fs.getReinitNLA()->numberOfEquations(), 18);
    // The integrated problem is square; "index0" integrates the variables and the four
    // derivative variables.
    DAE* dae = fs.getIntegrationDAE();
    ASSERT_NE(dae, nullptr);
    EXPECT_EQ(dae->numberOfVariables(), dae->numberOfEquations());
    if (std::string(mode) == "index0") {
      EXPECT_EQ(dae->numberOfVariables(), 9);
    }
    // The held states take their current values.
    s->fs->getVariableList()[1]->setValue(0.75);
    fs.copyStateValues();
    for (const SmartPtr<EqNode>& e : fs.getStateEquations()) {
      EXPECT_EQ(*e->rightNode()->getValuePtr(), *e->leftNode()->getValuePtr());
    }
  }
}

TEST(FlowSheetCheckDynamic, InitialConditionCounts) {
  {
    std::unique_ptr<ProblemSheet> s = pendulum(1);
    std::ostringstream out;
    s->fs->checkConsistency(out);
    EXPECT_EQ(out.str(), std::string(kPendulumReport) + "Number of initial Conditions: 1\n");
    EXPECT_EQ(diagnostics(*s->fs), std::vector<std::string>{"E FlowSheet 'P' has missing initial conditions"});
    EXPECT_NE(s->fs->getDAE(), nullptr);
    EXPECT_EQ(s->fs->getNLA(), nullptr);
    EXPECT_EQ(s->fs->getReinitNLA(), nullptr);
    EXPECT_EQ(s->fs->getIntegrationDAE(), nullptr);
    std::ostringstream again;
    s->fs->checkConsistency(again);
    EXPECT_EQ(again.str(), "");
  }
  {
    std::unique_ptr<ProblemSheet> s = pendulum(3);
    std::ostringstream out;
    s->fs->checkConsistency(out);
    EXPECT_EQ(out.str(), std::string(kPendulumReport) + "Number of initial Conditions: 3\n");
    const std::vector<std::string> d = diagnostics(*s->fs);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0], "W FlowSheet 'P' has too many initial conditions");
    EXPECT_NE(s->fs->getNLA(), nullptr);
  }
  {
    // With a results file for the initial state nothing is counted and the two problems are
    // one object, deleted once.
    std::unique_ptr<ProblemSheet> s = pendulum(0);
    s->option("InitialFile", std::string("start.rlt"));
    std::ostringstream out;
    s->fs->checkConsistency(out);
    EXPECT_EQ(out.str(), kPendulumReport);
    EXPECT_EQ(diagnostics(*s->fs), std::vector<std::string>{});
    EXPECT_NE(s->fs->getNLA(), nullptr);
    EXPECT_EQ(s->fs->getNLA(), s->fs->getReinitNLA());
    s->fs->clear();
    EXPECT_EQ(s->fs->getNLA(), nullptr);
  }
}

// x' = -x + z, 0 = x - 1 (index 2). By hand: the constraint is differentiated twice (x' = 0,
// then x'' = 0, x'' the derivative of a new variable v = x'), the first equation once
// (v' = -x' + z'). "index0" integrates x, z and v with the first equation, x'' = 0 and the
// differentiated first equation; the index-1 form x and z with x' = 0 and the first
// equation.
TEST(FlowSheetCheckDynamic, IntegrationModesOfAnIndexTwoSystem) {
  struct Case {
    const char* mode;
    int variables;
    std::vector<int> equations;  // -1: the first equation; k: differentiated equation k
  };
  const Case cases[] = {{"original", 2, {-1, -2}}, {"index0", 3, {-1, 2, 0}}, {"index1", 2, {1, -1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ProblemSheet s("P", {"x", "z"});
    EqNode* first = s.equation(s.d("x"), op(NODE_PLUS, op(NODE_NEGATE, s["x"]), s["z"]));
    EqNode* second = s.equation(num(0), op(NODE_MINUS, s["x"], num(1)));
    s.option("Integration", std::string(c.mode));
    std::ostringstream out;
    s.fs->checkConsistency(out);
    EXPECT_EQ(out.str(),
              "Number of variables:  2\nNumber of equations:  2\nNumber of specifications:  0\nDegrees of freedom: 0\n"
              "Structural differential index: 2\nExtra Equations:    3\nExtra Variables:    1\n"
              "Dynamic degrees of freedom:  0\nNumber of initial Conditions: 0\n");
    EXPECT_EQ(diagnostics(*s.fs), std::vector<std::string>{});
    FlowSheet& fs = *s.fs;
    ASSERT_EQ(fs.getDerivativeVariables().size(), 1u);
    ASSERT_EQ(fs.getDerivativeDefinitions().size(), 1u);
    ASSERT_EQ(fs.getDifferentiatedEquations().size(), 3u);
    EXPECT_EQ(fs.str(fs.getDifferentiatedEquations()[1].get()), "0=x.'");
    EXPECT_EQ(fs.getVariableIndex(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(fs.getStateEquations().empty());
    DAE* dae = fs.getIntegrationDAE();
    ASSERT_NE(dae, nullptr);
    EXPECT_EQ(dae == fs.getDAE(), std::string(c.mode) == "original");
    ASSERT_EQ(dae->numberOfVariables(), c.variables);
    ASSERT_EQ(dae->numberOfEquations(), static_cast<int>(c.equations.size()));
    for (size_t k = 0; k < c.equations.size(); ++k) {
      const int e = c.equations[k];
      EqNode* expected = e == -1 ? first : e == -2 ? second : fs.getDifferentiatedEquations()[static_cast<size_t>(e)].get();
      EXPECT_EQ(dae->getEquation(static_cast<int>(k)), expected) << k;
    }
    EXPECT_EQ(fs.getNLA()->numberOfEquations(), 6);
    EXPECT_EQ(fs.getNLA()->numberOfUnknowns(), 6);
  }
}

// A plug-in output in an equation: differentiated once it is wrapped, twice it is refused.
TEST(FlowSheetCheckDynamic, PluginCallsInDifferentiatedEquations) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which);
    ProblemSheet s("P", {"x", "z"});
    Node method = new EqNode(NODE_METHOD, true);
    Node a = op(NODE_PLUS, op(NODE_NEGATE, s["x"]), s["z"]);
    Node b = op(NODE_MINUS, s["x"], num(1));
    if (which == 0) a = op(NODE_PLUS, a, method);
    if (which == 1) b = op(NODE_PLUS, b, method);
    EqNode* first = s.equation(s.d("x"), a);
    s.equation(num(0), b);
    std::ostringstream out;
    s.fs->checkConsistency(out);
    if (which == 0) {
      EXPECT_EQ(diagnostics(*s.fs), std::vector<std::string>{});
      EqNode* wrapped = s.fs->getDifferentiatedEquations()[0].get();
      EXPECT_EQ(wrapped->getType(), NODE_DIFF);
      EXPECT_EQ(wrapped->leftNode(), first);
      EXPECT_EQ(wrapped->rightNode(), nullptr);
      EXPECT_NE(s.fs->getNLA(), nullptr);
    } else {
      EXPECT_EQ(diagnostics(*s.fs),
                std::vector<std::string>{"E FlowSheet 'P' requires high order derivatives of external routines"});
      EXPECT_EQ(s.fs->getNLA(), nullptr);
      EXPECT_EQ(s.fs->getReinitNLA(), nullptr);
    }
  }
}

// x' = -x with the initial conditions x = 1 and x' = -1: one more than the one degree of
// freedom, so the first is dropped and the problem rebuilt without it.
TEST(FlowSheetCheckDynamic, SurplusInitialConditionIsIgnored) {
  ProblemSheet s("P", {"x"});
  s.equation(s.d("x"), op(NODE_NEGATE, s["x"]));
  s.initial(s["x"], num(1));
  EqNode* kept = s.initial(s.d("x"), num(-1));
  std::ostringstream out;
  s.fs->checkConsistency(out);
  EXPECT_EQ(out.str(),
            "Number of variables:  1\nNumber of equations:  1\nNumber of specifications:  0\nDegrees of freedom: 0\n"
            "Structural differential index: 0\nDynamic degrees of freedom:  1\nNumber of initial Conditions: 2\n");
  EXPECT_EQ(diagnostics(*s.fs), (std::vector<std::string>{"W FlowSheet 'P' has too many initial conditions",
                                                          "W Ignored initial condition 'x.=1'"}));
  NLA* nla = s.fs->getNLA();
  ASSERT_NE(nla, nullptr);
  ASSERT_EQ(nla->numberOfEquations(), 2);
  EXPECT_EQ(nla->getEquations()[1], kept);
  EXPECT_TRUE(nla->withDerivatives());
  EXPECT_NE(nla, s.fs->getReinitNLA());
  // Index 0: the state x is held during re-initialisation.
  ASSERT_EQ(s.fs->getStateEquations().size(), 1u);
  s["x"]->setValue(0.25);
  s.fs->copyStateValues();
  EXPECT_EQ(*s.fs->getStateEquations()[0]->rightNode()->getValuePtr(), 0.25);
}

}  // namespace

namespace {

// The road from a model file: expansion inside the check, then the problems.
class FlowSheetCheckFile : public ::testing::Test {
protected:
  FlowSheetCheckFile() : workspace((std::string(KUTA_TEST_DATA_DIR) + "/flowsheet/check").c_str(), KUTA_TEST_PLUGIN_DIR) {}

  KUTA::FlowSheet* load(const char* name, bool steady) {
    KUTA::File* file = workspace.getFile("check", false);
    EXPECT_TRUE(file && !file->hasErrors());
    KUTA::Model* model = file ? file->findModel(name) : nullptr;
    EXPECT_TRUE(model) << name;
    if (!model) return nullptr;
    // As the continuation bridge does.
    if (steady) model->setAttribute("Dynamic", false);
    sheet.reset(new KUTA::FlowSheet(model));
    return sheet.get();
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const SmartPtr<Exception>& e : *static_cast<KUTA::ExceptionHolder*>(sheet.get())) {
      out.push_back(std::to_string(e->getLine()) + ": " + e->getMessage());
    }
    return out;
  }

  KUTA::WorkSpace workspace;
  std::unique_ptr<KUTA::FlowSheet> sheet;
};

TEST_F(FlowSheetCheckFile, BrusselatorAsTheBridgeUsesIt) {
  FlowSheet* fs = load("Brusselator", true);
  ASSERT_NE(fs, nullptr);
  std::ostringstream out;
  fs->checkConsistency(out);
  EXPECT_EQ(out.str(), "Number of variables:  2\nNumber of equations:  2\nNumber of specifications:  0\nDegrees of freedom: 0\n");
  EXPECT_EQ(messages(), std::vector<std::string>{});
  ASSERT_TRUE(fs->isOk());
  DAE* dae = fs->getDAE();
  ASSERT_NE(dae, nullptr);
  ASSERT_EQ(dae->numberOfVariables(), 2);
  EXPECT_EQ(dae->getVariable(0), fs->getVariable("x"));
  EXPECT_EQ(dae->getVariable(1), fs->getVariable("y"));
  EqNode* A = fs->getVariable("A");
  EqNode* B = fs->getVariable("B");
  ASSERT_NE(B, nullptr);
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(B->getType(), NODE_PARENTHESES);
  EXPECT_EQ(fs->getVariable("B"), B);

  // A and B set as the bridge sets continuation parameters; then the point, at time 0.
  const double a = 1.5, b = 2.75;
  A->setValue(a);
  B->setValue(b);
  const double t = 0, y[2] = {1.25, -0.4}, yp[2] = {0.5, 2.0};
  dae->setValues(&t, y, yp);
  double res[2];
  dae->getResiduals(res);
  const double x = y[0], v = y[1];
  const double expected[2] = {yp[0] - (a - (b + 1) * x + x * x * v), yp[1] - (b * x - x * x * v)};
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(res[i], expected[i], 1e-14 * std::fabs(expected[i])) << i;
  KUTA::SparseMatrixDirect jy(dae->patternY());
  dae->jacobianY(&jy);
  const double dy[2][2] = {{(b + 1) - 2 * x * v, -x * x}, {-b + 2 * x * v, x * x}};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(jy.element(i, j), dy[i][j], 1e-14 * std::fabs(dy[i][j])) << i << j;
  }
  KUTA::SparseMatrixDirect jyp(dae->patternYp());
  dae->jacobianYp(&jyp);
  EXPECT_EQ(jyp.nonZeros(), 2);
  EXPECT_EQ(jyp.element(0, 0), 1.0);
  EXPECT_EQ(jyp.element(1, 1), 1.0);
  EXPECT_NEAR(dae->getEquation(0)->derivative(B), x, 1e-14 * x);
  EXPECT_NEAR(dae->getEquation(1)->derivative(B), -x, 1e-14 * x);
  EXPECT_EQ(dae->getEquation(0)->derivative(A), -1.0);
  EXPECT_EQ(dae->getEquation(1)->derivative(A), 0.0);
}

TEST_F(FlowSheetCheckFile, PendulumFromItsModel) {
  FlowSheet* fs = load("P", false);
  ASSERT_NE(fs, nullptr);
  std::ostringstream out;
  fs->checkConsistency(out);
  EXPECT_EQ(out.str(), std::string(kPendulumReport) + "Number of initial Conditions: 2\n");
  EXPECT_EQ(messages(), std::vector<std::string>{});
  EXPECT_EQ(fs->getIntegrationDAE(), fs->getDAE());
  ASSERT_NE(fs->getNLA(), nullptr);
  EXPECT_EQ(fs->getNLA()->numberOfEquations(), 18);
}

TEST_F(FlowSheetCheckFile, SteadyTanksAndAnEmptyFlowSheet) {
  FlowSheet* fs = load("Tanks", false);
  ASSERT_NE(fs, nullptr);
  std::ostringstream out;
  fs->checkConsistency(out);
  // feed, h and G of each tank; the two inputs are the outputs they are connected to.
  EXPECT_EQ(out.str(), "Number of variables:  5\nNumber of equations:  4\nNumber of specifications:  1\nDegrees of freedom: 0\n");
  EXPECT_EQ(messages(), std::vector<std::string>{});
  ASSERT_NE(fs->getNLA(), nullptr);
  EXPECT_FALSE(fs->getNLA()->withDerivatives());

  fs = load("F", false);
  std::ostringstream empty;
  fs->checkConsistency(empty);
  EXPECT_EQ(messages(), std::vector<std::string>{"66: FlowSheet 'F' contains no equation"});
  EXPECT_NE(fs->getDAE(), nullptr);
}

// The constraints written through max(): the index reduction differentiates them as often
// as the plain forms, to the same report and problems. While max() selects the plain
// expression, the initial-condition problems of both forms agree in residuals and
// Jacobians at any point, and the Jacobian of the max() form matches central differences
// of its residuals also where max() selects the constant.
TEST_F(FlowSheetCheckFile, MaxConstraintsReduceAsTheirPlainForms) {
  struct Case {
    const char* plain;
    const char* max;
    int index;
  };
  const Case cases[] = {{"IndexTwo", "IndexTwoMax", 2}, {"Pendulum", "PendulumMax", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    std::unique_ptr<KUTA::FlowSheet> plain;
    std::string reports[2];
    for (int which = 0; which < 2; ++which) {
      FlowSheet* fs = load(which == 0 ? c.plain : c.max, false);
      ASSERT_NE(fs, nullptr);
      std::ostringstream out;
      fs->checkConsistency(out);
      reports[which] = out.str();
      EXPECT_EQ(messages(), std::vector<std::string>{});
      ASSERT_NE(fs->getDAE(), nullptr);
      EXPECT_EQ(fs->getDAE()->getIndex(), c.index);
      ASSERT_NE(fs->getNLA(), nullptr);
      if (which == 0) plain = std::move(sheet);
    }
    EXPECT_EQ(reports[0], reports[1]);
    FlowSheet* fs = sheet.get();
    EXPECT_EQ(fs->getVariableIndex(), plain->getVariableIndex());
    EXPECT_EQ(fs->getDifferentiatedEquations().size(), plain->getDifferentiatedEquations().size());
    NLA* a = plain->getNLA();
    NLA* b = fs->getNLA();
    ASSERT_EQ(a->numberOfUnknowns(), b->numberOfUnknowns());
    ASSERT_EQ(a->numberOfEquations(), b->numberOfEquations());
    const int n = b->numberOfUnknowns(), m = b->numberOfEquations();
    std::vector<double> point(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) point[static_cast<size_t>(j)] = 0.3 + 0.17 * j - 0.02 * j * j;
    auto residuals = [m](NLA* nla, const std::vector<double>& at) {
      std::vector<double> r(static_cast<size_t>(m));
      nla->setVariables(at.data());
      nla->getResiduals(r.data());
      return r;
    };
    EXPECT_EQ(residuals(a, point), residuals(b, point));
    KUTA::SparseMatrixDirect ja(a->pattern()), jb(b->pattern());
    a->setVariables(point.data());
    a->jacobian(&ja);
    b->setVariables(point.data());
    b->jacobian(&jb);
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < n; ++j) EXPECT_EQ(ja.element(i, j), jb.element(i, j)) << i << ' ' << j;
    }
    // Also max() selecting -5 (x = -6) in the index-2 system; x^2 + y^2 never falls to -5.
    std::vector<std::vector<double>> points{point};
    if (c.index == 2) {
      points.push_back(point);
      points.back()[0] = -6.0;
    }
    for (const std::vector<double>& at : points) {
      KUTA::SparseMatrixDirect j(b->pattern());
      b->setVariables(at.data());
      b->jacobian(&j);
      for (int k = 0; k < n; ++k) {
        const double h = 1e-6 * (1.0 + std::fabs(at[static_cast<size_t>(k)]));
        std::vector<double> up = at, down = at;
        up[static_cast<size_t>(k)] += h;
        down[static_cast<size_t>(k)] -= h;
        const std::vector<double> ru = residuals(b, up), rd = residuals(b, down);
        for (int i = 0; i < m; ++i) {
          const double central = (ru[static_cast<size_t>(i)] - rd[static_cast<size_t>(i)]) / (2 * h);
          EXPECT_NEAR(j.element(i, k), central, 1e-6 * (1.0 + std::fabs(central))) << i << ' ' << k;
        }
      }
    }
  }
}

// Operator chains far longer than the stack could hold as nested calls, from the model
// text through the unit check, the SET values and a dimension, the expansion, the index
// reduction (the sum is differentiated twice), the printing and the problems' residuals
// and Jacobians, the Jacobian against central differences of the residuals.
TEST(FlowSheetCheckLongChains, FromTheModelTextToTheJacobians) {
  const int n = 8000;
  auto chain = [n](const std::string& term, const char* op) {
    std::string text = term;
    for (int i = 1; i < n; ++i) text += op + term;
    return text;
  };
  auto repeat = [n](const char* tail) {
    std::string text;
    for (int i = 0; i < n; ++i) text += tail;
    return text;
  };
  const std::string text = "FlowSheet Chains\n  PARAMETERS\n    p as Real;\n    m as Integer;\n"
                           "  VARIABLES\n    x as Real;\n    z as Real;\n    a as Real;\n    b as Real;\n"
                           "    c as Real;\n    w(" + chain("1", "*") + ") as Real;\n"
                           "  SET\n    p = " + chain("1", "+") + ";\n    m = " + chain("2", "-") + ";\n"
                           "  EQUATIONS\n    diff(x) = -x + z;\n    " + chain("x", " + ") + " = p;\n"
                           "    a" + repeat("^1") + " = 2;\n    b" + repeat("*1") + " = 3;\n"
                           "    " + chain("-c", " - ") + " = m;\n    w = -z;\nend\n";
  TempTree tree;
  tree.file("chains.ktl", text);
  KUTA::WorkSpace workspace(tree.root().c_str(), "");
  KUTA::File* file = workspace.getFile("chains", false);
  ASSERT_TRUE(file);
  for (const auto& e : *file) EXPECT_NE(e->getLevel(), 2) << e->getMessage();
  KUTA::Model* model = file->findModel("Chains");
  ASSERT_TRUE(model);
  FlowSheet fs(model);
  std::ostringstream out;
  fs.checkConsistency(out);
  EXPECT_EQ(diagnostics(fs), std::vector<std::string>{});
  EXPECT_NE(out.str().find("Structural differential index: 2\n"), std::string::npos) << out.str();
  EXPECT_EQ(*fs.getVariable("p")->getValuePtr(), n);
  EXPECT_EQ(fs.str(fs.getEquationList()[1]).size(), static_cast<size_t>(n) * 3 + 2);  // "x.+x.+...=p."
  NLA* nla = fs.getNLA();
  ASSERT_NE(nla, nullptr);
  const int unknowns = nla->numberOfUnknowns(), m = nla->numberOfEquations();
  ASSERT_EQ(unknowns, m);
  // x = 1, z = 1, a = 2, b = 3, c = -2 m / (n - 2) ... any point serves the derivatives.
  std::vector<double> point(static_cast<size_t>(unknowns));
  for (int j = 0; j < unknowns; ++j) point[static_cast<size_t>(j)] = 1.0 + 0.125 * j;
  auto residuals = [&](const std::vector<double>& at) {
    std::vector<double> r(static_cast<size_t>(m));
    nla->setVariables(at.data());
    nla->getResiduals(r.data());
    return r;
  };
  KUTA::SparseMatrixDirect jacobian(nla->pattern());
  nla->setVariables(point.data());
  nla->jacobian(&jacobian);
  for (int k = 0; k < unknowns; ++k) {
    const double h = 1e-6 * (1.0 + std::fabs(point[static_cast<size_t>(k)]));
    std::vector<double> up = point, down = point;
    up[static_cast<size_t>(k)] += h;
    down[static_cast<size_t>(k)] -= h;
    const std::vector<double> ru = residuals(up), rd = residuals(down);
    for (int i = 0; i < m; ++i) {
      const double central = (ru[static_cast<size_t>(i)] - rd[static_cast<size_t>(i)]) / (2 * h);
      EXPECT_NEAR(jacobian.element(i, k), central, 1e-6 * (1.0 + std::fabs(central))) << i << ' ' << k;
    }
  }
  DAE* dae = fs.getDAE();
  ASSERT_NE(dae, nullptr);
  const double t = 0.0;
  std::vector<double> y(static_cast<size_t>(dae->numberOfVariables()), 1.5), yp(y.size(), -0.5);
  std::vector<double> res(static_cast<size_t>(dae->numberOfEquations()));
  dae->setValues(&t, y.data(), yp.data());
  dae->getResiduals(res.data());
  KUTA::SparseMatrixDirect jy(dae->patternY());
  dae->jacobianY(&jy);
  EXPECT_EQ(res[1], n * 1.5 - n);   // the sum at x = 1.5
}

}  // namespace
