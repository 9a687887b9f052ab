// The nonlinear-program object over hand-built equation sets: counts, patterns, values,
// Jacobians against central differences, inequality signs, conditionals, calc calls and the
// bounds report.
#include "solver/nlp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "language/calc_object_fixture.h"
#include "solver/nlp_fixture.h"

namespace {

using KUTA::EqNode;
using KUTA::Matrix;
using KUTA::NLP;

// The three Jacobians of nlp against central differences at x.
void expectNLPJacobians(NLP& nlp, const std::vector<double>& x) {
  // Called before every residual evaluation and before the analytic Jacobian, because the NLP
  // keeps variable values as state between setVariables and the eval and Jacobian calls.
  auto set = [&](const double* v) { nlp.setVariables(v); };
  {
    SCOPED_TRACE("objectives");
    // Each block checks one row family against its own pattern, with row counts from the NLP, so a
    // wrong count or pattern shows up in that trace.
    expectJacobian(set, [&](double* f) { nlp.evalObjectives(f); }, [&](Matrix* J) { nlp.objectiveJacobian(J); },
                   nlp.objectivePattern(), x, nlp.numberOfObjectives());
  }
  {
    SCOPED_TRACE("equalities");
    expectJacobian(set, [&](double* g) { nlp.evalEqualities(g); }, [&](Matrix* J) { nlp.equalityJacobian(J); },
                   nlp.equalityPattern(), x, nlp.numberOfEqualities());
  }
  {
    SCOPED_TRACE("inequalities");
    expectJacobian(set, [&](double* h) { nlp.evalInequalities(h); },
                   [&](Matrix* J) { nlp.inequalityJacobian(J); }, nlp.inequalityPattern(), x,
                   nlp.numberOfInequalities());
  }
}

TEST(NLP, WithoutSetsEverythingIsEmpty) {
  // A variable x is declared with value 1 and bounds 2 and 3, but no equation set holds it, so it
  // is not counted among the NLP's variables.
  TreeNLP p({}, {}, {}, {{"x", 1.0, 2.0, 3.0}}, nullptr, false);
  NLP& nlp = p.nlp;
  EXPECT_EQ(nlp.numberOfVariables(), 0);
  EXPECT_EQ(nlp.numberOfObjectives(), 0);
  EXPECT_EQ(nlp.numberOfEqualities(), 0);
  EXPECT_EQ(nlp.numberOfInequalities(), 0);
  for (KUTA::SparsityPattern* pattern : {nlp.objectivePattern(), nlp.equalityPattern(), nlp.inequalityPattern()}) {
    EXPECT_EQ(pattern->rows(), 0);
    EXPECT_EQ(pattern->nonZeros(), 0);
    // An empty pattern still keeps rows+1 row starts, here just the single 0.
    EXPECT_EQ(pattern->getRowStarts(), std::vector<int>{0});
  }
  // Nothing to evaluate, nothing written.
  double sentinel = 7.0;
  // With zero variables a null array is accepted. The sentinel shows that no eval or get call
  // writes through its pointer.
  nlp.setVariables(nullptr);
  nlp.evalObjectives(&sentinel);
  nlp.evalEqualities(&sentinel);
  nlp.evalInequalities(&sentinel);
  nlp.getVariables(&sentinel);
  EXPECT_EQ(sentinel, 7.0);
  std::ostringstream out;
  // Unlike the bounds-report test, not even the "Checking bounds" header is written when there is
  // nothing to check.
  nlp.checkBounds(out);
  EXPECT_EQ(out.str(), "");
}

TEST(NLP, OnlyAnObjectiveSetLeavesTheConstraintsEmpty) {
  TreeNLP p({"(^ x 2)"}, {}, {}, {{"x", 1.5}});
  // Only the objective set: the missing constraint sets count as empty.
  KUTA::NLA* objectives = new KUTA::NLA(nullptr, false);
  objectives->addEquation(p.trees[0].get());
  // The range covers only the first node, x.
  objectives->addVariables(p.nodes.data(), p.nodes.data() + 1);
  // Null equality and inequality sets are counted as empty, yet the empty equality pattern still
  // has one column per variable.
  p.nlp.setEquationSets(objectives, nullptr, nullptr);
  EXPECT_EQ(p.nlp.numberOfVariables(), 1);
  EXPECT_EQ(p.nlp.numberOfEqualities(), 0);
  EXPECT_EQ(p.nlp.numberOfInequalities(), 0);
  EXPECT_EQ(p.nlp.equalityPattern()->rows(), 0);
  EXPECT_EQ(p.nlp.equalityPattern()->cols(), 1);
  EXPECT_EQ(p.nlp.inequalityPattern()->nonZeros(), 0);
  const double x = 3.0;
  p.nlp.setVariables(&x);
  double f = 0;
  p.nlp.evalObjectives(&f);
  // With x = 3 the objective is 3^2 = 9 exactly.
  EXPECT_EQ(f, 9.0);
}

TEST(NLP, TwoObjectivesAndAnEmptyInequalitySet) {
  // At x = -1.5, y = 4: f0 = 2.25 + 4 = 6.25, f1 = -6, and the equality gives lhs - rhs = 2.5 - 1
  // = 1.5.
  TreeNLP p({"(+ (^ x 2) y)", "(* x y)"}, {"(eq (+ x y) 1)"}, {}, {{"x", 2.0}, {"y", 3.0}});
  EXPECT_EQ(p.nlp.numberOfVariables(), 2);
  EXPECT_EQ(p.nlp.numberOfObjectives(), 2);
  EXPECT_EQ(p.nlp.numberOfEqualities(), 1);
  EXPECT_EQ(p.nlp.numberOfInequalities(), 0);
  EXPECT_EQ(p.nlp.inequalityPattern()->rows(), 0);
  EXPECT_EQ(p.nlp.inequalityPattern()->nonZeros(), 0);
  const double x[] = {-1.5, 4.0};
  p.nlp.setVariables(x);
  EXPECT_EQ(p.values(), (std::vector<double>{-1.5, 4.0}));
  double f[2], g;
  p.nlp.evalObjectives(f);
  p.nlp.evalEqualities(&g);
  EXPECT_DOUBLE_EQ(f[0], 6.25);
  EXPECT_DOUBLE_EQ(f[1], -6.0);
  EXPECT_DOUBLE_EQ(g, 1.5);
  expectNLPJacobians(p.nlp, {-1.5, 4.0});
}

TEST(NLP, VariablesBoundsAndReset) {
  // Each entry is read here as value, lower, upper, as the getVariables and getBounds expectations
  // show.
  TreeNLP p({"(* x y)"}, {}, {}, {{"x", 2.0, -1.0, 5.0}, {"y", 3.0, 0.0, 4.0}});
  double x[2], lower[2], upper[2];
  p.nlp.getVariables(x);
  p.nlp.getBounds(lower, upper);
  EXPECT_EQ(std::vector<double>(x, x + 2), (std::vector<double>{2.0, 3.0}));
  EXPECT_EQ(std::vector<double>(lower, lower + 2), (std::vector<double>{-1.0, 0.0}));
  EXPECT_EQ(std::vector<double>(upper, upper + 2), (std::vector<double>{5.0, 4.0}));
  // Reset goes back to the defaults.
  p.t.var("x")->setDefault(-0.5);
  p.t.var("y")->setDefault(0.75);
  const double moved[] = {0.5, 0.25};
  p.nlp.setVariables(moved);
  p.nlp.getVariables(x);
  EXPECT_EQ(std::vector<double>(x, x + 2), (std::vector<double>{0.5, 0.25}));
  p.nlp.resetVariables();
  p.nlp.getVariables(x);
  EXPECT_EQ(std::vector<double>(x, x + 2), (std::vector<double>{-0.5, 0.75}));
}

TEST(NLP, HockSchittkowski71JacobiansAgreeWithCentralDifferences) {
  for (const char* sign : {">=", "<="}) {
    SCOPED_TRACE(sign);
    TreeNLP p = hs071(sign);
    EXPECT_EQ(p.nlp.numberOfInequalities(), 1);
    // The Jacobians are checked away from the point used below.
    expectNLPJacobians(p.nlp, {1.2, 4.5, 3.5, 1.4});
    // Both ways round the inequality reads as h = x1 x2 x3 x4 - 25 >= 0.
    const double x[] = {1.0, 2.0, 3.0, 4.0};
    p.nlp.setVariables(x);
    double h;
    p.nlp.evalInequalities(&h);
    // At x = (1, 2, 3, 4) the product is 24, so h = 24 - 25 = -1 whichever way the sign was
    // written.
    EXPECT_DOUBLE_EQ(h, -1.0);
  }
}

TEST(NLP, InequalitySignsTable) {
  // x >= 1, 1 <= x, x > 1 and 1 < x all give h = x - 1; x <= 1 and 1 >= x give 1 - x.
  const struct {
    const char* tree;
    double h;
  } cases[] = {{"(>= x 1)", 2.0}, {"(<= 1 x)", 2.0}, {"(> x 1)", 2.0}, {"(< 1 x)", 2.0},
               {"(<= x 1)", -2.0}, {"(>= 1 x)", -2.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    // The objective "x" makes x a variable of the NLP. The inequality under test is the only
    // constraint.
    TreeNLP p({"x"}, {}, {c.tree}, {{"x", 3.0}});
    // With a null array, h still follows the declared x = 3, so the node values stay as declared:
    // x - 1 = 2 or 1 - x = -2.
    p.nlp.setVariables(nullptr);
    double h = 0;
    p.nlp.evalInequalities(&h);
    EXPECT_EQ(h, c.h);
  }
}

TEST(NLP, SetVariablesReselectsConditionals) {
  TreeNLP p({"x"}, {}, {}, {{"x", 3.0}, {"y", 10.0}});
  // The selector's test is x > 2. It starts at 1, which would choose y - 1, so a result of 11
  // below can only come from reselection.
  SmartPtr<EqNode> selector = new EqNode(KUTA::NODE_IF, p.t.tree("(> x 2)").get(), nullptr);
  selector->setValue(1.0);
  // y - 1 when x > 2, else y + 1.
  SmartPtr<EqNode> ifNode = new EqNode(KUTA::NODE_IF, p.t.tree("(- y 1)").get(), p.t.tree("(+ y 1)").get());
  // The if-node reads the selector's value through the shared pointer, so setting the selector
  // alone switches the branch.
  ifNode->setValuePtr(selector->getValuePtr(), false);
  KUTA::NLA* equalities = new KUTA::NLA(nullptr, false);
  equalities->addEquation(ifNode.get());
  equalities->addVariables(p.nodes.data(), p.nodes.data() + p.nodes.size());
  KUTA::NLA* objectives = new KUTA::NLA(nullptr, false);
  objectives->addEquation(p.trees[0].get());
  objectives->addVariables(p.nodes.data(), p.nodes.data() + p.nodes.size());
  p.nlp.setEquationSets(objectives, equalities, nullptr);
  std::vector<SmartPtr<EqNode>> conditionals = {selector};
  // Registering the selector makes setVariables re-evaluate it. At x = 0.5 it becomes 0, giving y
  // + 1 = 11. At x = 3 it becomes 1, giving 10 - 1 = 9.
  p.nlp.setConditionals(&conditionals);
  double g;
  const double x1[] = {0.5, 10.0};
  p.nlp.setVariables(x1);
  p.nlp.evalEqualities(&g);
  EXPECT_EQ(g, 11.0);
  EXPECT_EQ(*selector->getValuePtr(), 0.0);
  const double x2[] = {3.0, 10.0};
  p.nlp.setVariables(x2);
  p.nlp.evalEqualities(&g);
  EXPECT_EQ(g, 9.0);
  EXPECT_EQ(*selector->getValuePtr(), 1.0);
}

TEST(NLP, BoundsReportOfTheObjectiveSet) {
  TreeNLP p({"x"}, {}, {}, {{"x", 1.0, 1.0, 4.0}, {"y", 2.0, 0.0, 4.0}});
  // The report names variables by this numbering, so it must run before checkBounds for x to
  // appear as var(0).
  p.nlp.objectivePattern();  // numbers the variables
  // x equals its lower bound 1 exactly. y is within its bounds and is not in the objective set.
  p.t.set("x", 1.0);
  std::ostringstream out;
  p.nlp.checkBounds(out);
  EXPECT_EQ(out.str(),
            "Checking bounds ...\n"
            "var(0) at lower bound: 1\n"
            "Variables at bound, this maybe the source of the problem.\n");
}

class NLPCalcCall : public CalcObjectFixture {};

TEST_F(NLPCalcCall, SetVariablesRunsCalcCallsWithDerivatives) {
  // "scale": output = 2 * input in base units; the objective is the output of scale(x e^y).
  std::unique_ptr<KUTA::Model> model = plugin("Scaler");
  KUTA::CalcObject* object = created(*model);
  SmartPtr<KUTA::CalcMethod> method = object->getMethod("scale");
  // The method has to be checked against the workspace units before it is used, and the assertion
  // stops the test if checking failed.
  method->check(workspace.getUnits());
  ASSERT_TRUE(method->isChecked());
  // No trees and no built sets: the sets are assembled by hand below from the x and y nodes.
  TreeNLP p({}, {}, {}, {{"x", 1.5}, {"y", 0.3}}, nullptr, false);
  SmartPtr<EqNode> input = p.t.tree("(* x (exp y))");
  // The derivative node carries the call's partial of output with respect to input. The output
  // node reaches it as its right child, so the chain rule runs through it.
  SmartPtr<EqNode> link = new EqNode(KUTA::NODE_METHOD_DERIVATIVE, input.get(), nullptr);
  SmartPtr<EqNode> output = new EqNode(KUTA::NODE_METHOD, nullptr, link.get());
  SmartPtr<KUTA::EqNodeArray> in = new KUTA::EqNodeArray(std::vector<long>{1}, nullptr, nullptr, nullptr);
  SmartPtr<KUTA::EqNodeArray> out = new KUTA::EqNodeArray(std::vector<long>{1}, nullptr, nullptr, nullptr);
  SmartPtr<KUTA::EqNodeArray> links = new KUTA::EqNodeArray(std::vector<long>{1, 1}, nullptr, nullptr, nullptr);
  in->setElement(0, input.get());
  out->setElement(0, output.get());
  links->setElement(0, link.get());
  std::vector<SmartPtr<KUTA::CalcCall>> calls = {
      new KUTA::CalcCall(method.get(), in.get(), out.get(), links.get(), nullptr)};
  KUTA::NLA* objectives = new KUTA::NLA(nullptr, false);
  objectives->addEquation(output.get());
  objectives->addVariables(p.nodes.data(), p.nodes.data() + p.nodes.size());
  p.nlp.setEquationSets(objectives, nullptr, nullptr);
  p.nlp.setCalcCalls(&calls);
  // The link is zeroed first, so a nonzero value after setVariables proves the call ran during
  // that call.
  link->setValue(0.0);
  const double x[] = {1.5, 0.3};
  p.nlp.setVariables(x);
  EXPECT_NE(*link->getValuePtr(), 0.0) << "the partial is written by the evaluation itself";
  // The central differences pass through the plug-in's own evaluation, so the Jacobian check
  // covers both the link's partial and the derivative of x e^y.
  expectNLPJacobians(p.nlp, {1.5, 0.3});
}

}  // namespace
