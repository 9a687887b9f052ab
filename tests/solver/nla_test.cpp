// The algebraic problem object: patterns, residuals, Jacobians against central differences,
// comparisons, diff rows, numbering, conditionals and the bounds report.
#include "solver/nla.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "flowsheet/flowsheet.h"
#include "language/calc_object_fixture.h"
#include "language/file.h"
#include "language/work_space.h"
#include "solver/problem_fixture.h"

namespace {

using KUTA::EqNode;
using KUTA::NLA;
using KUTA::SparsityPattern;
using KUTA::VarNode;

std::vector<int> row(SparsityPattern* p, int i) {
  const std::vector<int>& s = p->getRowStarts();
  return std::vector<int>(p->getColumns().begin() + s[static_cast<size_t>(i)],
                          p->getColumns().begin() + s[static_cast<size_t>(i) + 1]);
}

void addVariables(NLA& nla, ProblemTree& t, const std::vector<std::string>& names) {
  std::vector<EqNode*> nodes;
  for (const std::string& n : names) nodes.push_back(t.var(n));
  nla.addVariables(nodes.data(), nodes.data() + nodes.size());
}

void expectNLAJacobian(NLA& nla, const std::vector<double>& x) {
  expectJacobian([&](const double* v) { nla.setVariables(v); }, [&](double* r) { nla.getResiduals(r); },
                 [&](KUTA::Matrix* J) { nla.jacobian(J); }, nla.pattern(), x, nla.numberOfEquations());
}

TEST(NLA, NonlinearSetAgreesWithCentralDifferences) {
  // exp, a sum, a product, an if (then branch selected) and an inequality.
  ProblemTree t;
  std::vector<SmartPtr<EqNode>> eqs = {t.tree("(eq (+ (exp x) (sum x (* y y) z)) 3)"),
                                       t.tree("(- (prod x y z) (code 17 (sin (* y z)) x))"),
                                       t.tree("(< (* x z) (/ y x))")};
  NLA nla(nullptr, false);
  for (auto& e : eqs) nla.addEquation(e.get());
  addVariables(nla, t, {"x", "y", "z"});
  EXPECT_EQ(row(nla.pattern(), 1), (std::vector<int>{0, 1, 2}));
  for (const std::vector<double>& x : {std::vector<double>{0.7, -1.3, 2.1}, {1.9, 0.4, -0.6}}) {
    expectNLAJacobian(nla, x);
  }
}

TEST(NLA, WithDerivativesHasTwoNUnknownsAndAgreesWithCentralDifferences) {
  ProblemTree t;
  t.differentiable({"x", "y"});
  std::vector<SmartPtr<EqNode>> eqs = {t.tree("(- (+ x_d (* x y)) (sin t))"), t.tree("(- (+ (^ x 2) (^ y 2)) 1)")};
  NLA nla(nullptr, true);
  for (auto& e : eqs) nla.addEquation(e.get());
  addVariables(nla, t, {"x", "y"});
  EXPECT_EQ(nla.numberOfUnknowns(), 4);
  EXPECT_EQ(nla.pattern()->cols(), 4);
  EXPECT_EQ(row(nla.pattern(), 0), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(row(nla.pattern(), 1), (std::vector<int>{0, 1}));
  t.time->setValue(0.8);
  for (const std::vector<double>& x : {std::vector<double>{0.3, -0.9, 1.7, 0.2}, {-1.1, 0.5, -0.4, 2.2}}) {
    expectNLAJacobian(nla, x);
  }
  // getVariables: n values, then n derivative values.
  const double x[] = {1, 2, 3, 4};
  nla.setVariables(x);
  double back[4];
  nla.getVariables(back);
  EXPECT_EQ(std::vector<double>(back, back + 4), std::vector<double>(x, x + 4));
}

// A long row is filled from one preparation of its equation: every entry equals the
// equation's own derivative walk bit for bit, derivative columns included.
TEST(NLA, LongRowsEqualThePerEntryWalk) {
  ProblemTree t;
  std::vector<std::string> names;
  std::string sum = "(sum";
  for (int i = 0; i < 40; ++i) {
    names.push_back("x" + std::to_string(i));
    sum += " (* " + std::string(i % 3 ? "-0.0" : "1.5") + " x" + std::to_string(i) + (i % 4 ? "" : "_d") + ")";
  }
  t.differentiable(names);
  SmartPtr<EqNode> e = t.tree("(eq x0 " + sum + "))");
  NLA nla(nullptr, true);
  nla.addEquation(e.get());
  addVariables(nla, t, names);
  std::vector<double> x(static_cast<size_t>(nla.numberOfUnknowns()));
  for (size_t j = 0; j < x.size(); ++j) x[j] = j % 5 == 0 ? -0.0 : 0.5 * static_cast<double>(j) - 4.0;
  nla.setVariables(x.data());
  const int n = nla.numberOfVariables();
  for (MatrixKind kind : {SparseKind, DenseKind}) {
    SmartPtr<KUTA::Matrix> jacobian = makeMatrix(kind, nla.pattern());
    nla.jacobian(jacobian.get());
    const std::vector<int> columns = row(nla.pattern(), 0);
    ASSERT_GE(columns.size(), 32u);
    for (int c : columns) {
      EqNode* u = c < n ? nla.variablesBegin()[c] : static_cast<KUTA::VarNode*>(nla.variablesBegin()[c - n])->getDerivative();
      const double expected = e->derivative(u);
      EXPECT_EQ(std::memcmp(&jacobian->element(0, c), &expected, sizeof expected), 0) << c;
    }
  }
}

TEST(NLA, PatternTable) {
  ProblemTree t;
  t.differentiable({"a", "b", "c"});
  // An "in" variable borrowing b's value.
  SmartPtr<VarNode> in = VarNode::makeInput();
  in->setLeft(t.var("b"));
  in->setValuePtr(t.var("b")->getValuePtr(), false);
  // A plug-in output whose only input is c * 2.
  SmartPtr<EqNode> link = new EqNode(KUTA::NODE_METHOD_DERIVATIVE, t.tree("(* c 2)").get(), nullptr);
  SmartPtr<EqNode> method = new EqNode(KUTA::NODE_METHOD, nullptr, link.get());
  SmartPtr<EqNode> borrowed = new EqNode(KUTA::NODE_EQUATION, in.get(), t.tree("(+ 1 (max 2 a))").get());
  SmartPtr<EqNode> called = new EqNode(KUTA::NODE_EQUATION, method.get(), t.tree("1").get());
  SmartPtr<EqNode> constant = t.tree("(eq 1 2)");
  SmartPtr<EqNode> mixed = t.tree("(eq (* c_d a) (sum b b c a))");
  SmartPtr<EqNode> diff = new EqNode(KUTA::NODE_DIFF, mixed.get(), nullptr);
  struct Case {
    const char* name;
    EqNode* equation;
    std::vector<int> plain, withDerivatives;
  } cases[] = {
      {"borrowed leaf counts as its source", borrowed.get(), {0, 1}, {0, 1}},
      {"method call gives its arguments", called.get(), {2}, {2}},
      {"no variables", constant.get(), {}, {}},
      {"derivative leaves only with derivatives", mixed.get(), {0, 1, 2}, {0, 1, 2, 5}},
      {"diff row: the operand's columns shifted", diff.get(), {3, 4, 5}, {3, 4, 5}},
  };
  for (bool withDerivatives : {false, true}) {
    NLA nla(nullptr, withDerivatives);
    for (const Case& c : cases) nla.addEquation(c.equation);
    addVariables(nla, t, {"a", "b", "c"});
    SparsityPattern* p = nla.pattern();
    EXPECT_EQ(p->cols(), withDerivatives ? 6 : 3);
    EXPECT_TRUE(p->isWellFormed() || !withDerivatives);
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(cases[i].name);
      // Without derivatives a diff row still names derivative columns beyond the n columns.
      EXPECT_EQ(row(p, i), withDerivatives ? cases[i].withDerivatives : cases[i].plain);
    }
  }
  // A long sum costs no stack frame per term.
  std::vector<SmartPtr<EqNode>> terms;
  for (int i = 0; i < 100000; ++i) terms.push_back(t.var(i % 2 ? "a" : "c"));
  SmartPtr<EqNode> sum = NodeTree::chain(KUTA::NODE_SUM, terms);
  SmartPtr<EqNode> deep = t.var("b");
  for (int i = 0; i < 100000; ++i) deep = new EqNode(KUTA::NODE_PLUS, t.tree("1").get(), deep.get());
  NLA big(nullptr, false);
  big.addEquation(sum.get());
  big.addEquation(deep.get());
  addVariables(big, t, {"a", "b", "c"});
  EXPECT_EQ(row(big.pattern(), 0), (std::vector<int>{0, 2}));
  EXPECT_EQ(row(big.pattern(), 1), (std::vector<int>{1}));
  terms.clear();
}

TEST(NLA, ComparisonsGiveTheSameResidualAndRow) {
  ProblemTree t;
  const char* forms[] = {"(> (* a b) (+ b 1))", "(< (+ b 1) (* a b))", "(>= (* a b) (+ b 1))", "(<= (+ b 1) (* a b))"};
  const std::vector<double> points[] = {{3, 2}, {1, 0.5}};  // holds strictly (a b - b - 1 = 3), violated (-1)
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    SmartPtr<EqNode> e = t.tree(form);
    NLA nla(nullptr, false);
    nla.addEquation(e.get());
    addVariables(nla, t, {"a", "b"});
    for (const std::vector<double>& x : points) {
      nla.setVariables(x.data());
      double r;
      nla.getResiduals(&r);
      EXPECT_EQ(r, x[0] * x[1] - x[1] - 1);
      SmartPtr<KUTA::Matrix> J = makeMatrix(SparseKind, nla.pattern());
      nla.jacobian(J.get());
      EXPECT_EQ(*J->getElements()[0], x[1]);
      EXPECT_EQ(*J->getElements()[1], x[0] - 1);
    }
    expectNLAJacobian(nla, {1.5, -0.5});
  }
}

TEST(NLA, DiffRowHandCase) {
  ProblemTree t;
  t.differentiable({"x", "y"});
  SmartPtr<EqNode> operand = t.tree("(eq (* x y) 5)");
  SmartPtr<EqNode> diff = new EqNode(KUTA::NODE_DIFF, operand.get(), nullptr);
  NLA nla(nullptr, true);
  nla.addEquation(operand.get());
  nla.addEquation(diff.get());
  addVariables(nla, t, {"x", "y"});
  const double x[] = {3, 4, 1, 2};
  nla.setVariables(x);
  double r[2];
  nla.getResiduals(r);
  EXPECT_EQ(r[0], 7.0);
  EXPECT_EQ(r[1], 4.0 * 1 + 3.0 * 2);
  EXPECT_EQ(row(nla.pattern(), 1), (std::vector<int>{2, 3}));
  for (MatrixKind kind : {SparseKind, DenseKind}) {
    SmartPtr<KUTA::Matrix> J = makeMatrix(kind, nla.pattern());
    nla.jacobian(J.get());
    const KUTA::Matrix& c = *J;
    EXPECT_EQ(c.element(0, 0), 4.0);
    EXPECT_EQ(c.element(0, 1), 3.0);
    EXPECT_EQ(c.element(1, 2), 4.0);
    EXPECT_EQ(c.element(1, 3), 3.0);
  }
  // Over a transposed copy of the pattern (stored rows are the unknowns) the values are the same.
  SparsityPattern* p = nla.pattern();
  std::vector<int> rows(static_cast<size_t>(p->nonZeros())), cols(rows.size());
  p->getCoordinates(rows.data(), cols.data());
  std::vector<int> starts = {0}, columns;
  for (int j = 0; j < p->cols(); ++j) {
    for (size_t k = 0; k < rows.size(); ++k) {
      if (cols[k] == j) columns.push_back(rows[k]);
    }
    starts.push_back(static_cast<int>(columns.size()));
  }
  SmartPtr<SparsityPattern> transposed = new SparsityPattern(p->cols(), p->rows(), starts, columns, true);
  SmartPtr<KUTA::Matrix> plain = makeMatrix(SparseKind, p);
  SmartPtr<KUTA::Matrix> flipped = makeMatrix(SparseKind, transposed.get());
  nla.jacobian(plain.get());
  nla.jacobian(flipped.get());
  for (size_t k = 0; k < rows.size(); ++k) {
    const KUTA::Matrix& a = *plain;
    const KUTA::Matrix& b = *flipped;
    EXPECT_EQ(a.element(rows[k], cols[k]), b.element(rows[k], cols[k])) << rows[k] << " " << cols[k];
  }
}

TEST(NLA, DiffRowWhoseOperandIsNotAnEarlierEquationIsRefused) {
  ProblemTree t;
  SmartPtr<EqNode> operand = t.tree("(eq x 5)");
  SmartPtr<EqNode> diff = new EqNode(KUTA::NODE_DIFF, operand.get(), nullptr);
  for (bool operandAfter : {false, true}) {
    NLA nla(nullptr, true);
    nla.addEquation(diff.get());
    if (operandAfter) nla.addEquation(operand.get());
    addVariables(nla, t, {"x"});
    const double before = t.var("x")->getDefault();
    try {
      nla.pattern();
      ADD_FAILURE() << "no exception";
    } catch (const std::string& text) {
      EXPECT_EQ(text, "the differentiated equation of a diff row is not in the set");
    }
    EXPECT_EQ(t.var("x")->getDefault(), before);
  }
}

TEST(NLA, PatternRaisesDefaultsOnce) {
  ProblemTree t;
  SmartPtr<EqNode> e = t.tree("(eq (+ a b c) 1)");
  for (const char* n : {"a", "b", "c"}) t.var(n)->setDefault(10.0);
  t.var("c")->getDerivative()->setDefault(5.0);
  NLA first(nullptr, true);
  first.addEquation(e.get());
  addVariables(first, t, {"a", "b", "c"});
  SparsityPattern* p = first.pattern();
  EXPECT_EQ(first.pattern(), p);
  EXPECT_EQ(t.var("a")->getDefault(), 10.0);
  EXPECT_EQ(t.var("b")->getDefault(), 10.0 + 1e-6);
  EXPECT_EQ(t.var("c")->getDefault(), 10.0 + 2e-6);
  EXPECT_EQ(t.var("c")->getDerivative()->getDefault(), 5.0 + 2e-6);
  EXPECT_EQ(t.var("c")->getDerivative()->getIndex(), 2);
  // A second NLA over the variables in another order renumbers them and raises again.
  NLA second(nullptr, false);
  second.addEquation(e.get());
  addVariables(second, t, {"c", "b", "a"});
  second.pattern();
  EXPECT_EQ(t.var("c")->getIndex(), 0);
  EXPECT_EQ(t.var("a")->getIndex(), 2);
  EXPECT_EQ(t.var("a")->getDefault(), 10.0 + 2e-6);
  EXPECT_EQ(t.var("b")->getDefault(), 10.0 + 1e-6 + 1e-6);
  EXPECT_EQ(t.var("c")->getDefault(), 10.0 + 2e-6);
}

TEST(NLA, AddGetAndResetVariables) {
  ProblemTree t;
  SmartPtr<VarNode> parameter = VarNode::makeParameter();
  std::vector<EqNode*> nodes = {t.var("x"), parameter.get(), t.var("y")->getDerivative(), t.var("y")};
  std::vector<SmartPtr<VarNode>> smart = {t.var("z"), t.var("z")->getDerivative()};
  for (bool withDerivatives : {false, true}) {
    SCOPED_TRACE(withDerivatives);
    NLA nla(nullptr, withDerivatives);
    nla.addVariables(nodes.data(), nodes.data() + nodes.size());
    nla.addSmartVariables(smart.data(), smart.data() + smart.size());
    ASSERT_EQ(nla.numberOfVariables(), 3);
    EXPECT_EQ(nla.variablesBegin()[1], t.var("y"));
    const char* names[] = {"x", "y", "z"};
    for (int j = 0; j < 3; ++j) {
      t.var(names[j])->setDefault(10.0 + j);
      t.var(names[j])->setValue(-1.0);
      t.var(names[j])->getDerivative()->setDefault(20.0 + j);
      t.var(names[j])->getDerivative()->setValue(-2.0);
    }
    nla.resetVariables();
    std::vector<double> x(static_cast<size_t>(nla.numberOfUnknowns()));
    nla.getVariables(x.data());
    if (withDerivatives) {
      EXPECT_EQ(x, (std::vector<double>{10, 11, 12, 20, 21, 22}));
    } else {
      EXPECT_EQ(x, (std::vector<double>{10, 11, 12}));
      EXPECT_EQ(*t.var("y")->getDerivative()->getValuePtr(), 0.0);
    }
    t.var("y")->setLower(-5);
    t.var("y")->getDerivative()->setUpper(7);
    std::vector<double> lower(x.size()), upper(x.size());
    nla.getBounds(lower.data(), upper.data());
    EXPECT_EQ(lower[1], -5.0);
    EXPECT_EQ(upper[0], 1e30);
    if (withDerivatives) {
      EXPECT_EQ(upper[4], 7.0);
    }
  }
}

TEST(NLA, BoundsReport) {
  ProblemTree t;
  NLA empty(nullptr, false);
  std::ostringstream none;
  empty.checkBounds(none);
  EXPECT_EQ(none.str(), "Checking bounds ...\nNo variables at bounds.\n");

  NLA nla(nullptr, false);
  addVariables(nla, t, {"a", "b", "c", "d"});
  nla.pattern();  // numbers a..d as 0..3
  struct Case {
    const char* name;
    double lower, value, upper;
  } cases[] = {{"a", -1, 0, 1}, {"b", 0, 0, 1}, {"c", 0, 2, 2}, {"d", 0, 3, 2}};
  for (const Case& c : cases) {
    t.var(c.name)->setLower(c.lower);
    t.var(c.name)->setUpper(c.upper);
    t.var(c.name)->setValue(c.value);
  }
  std::ostringstream out;
  nla.checkBounds(out);
  EXPECT_EQ(out.str(),
            "Checking bounds ...\n"
            "var(1) at lower bound: 0\n"
            "var(2) at upper bound: 2\n"
            "var(3) at upper bound: 2\n"
            "Variables at bound, this maybe the source of the problem.\n");
  std::ostringstream inside;
  t.var("b")->setValue(0.5);
  t.var("c")->setValue(1.5);
  t.var("d")->setValue(1.5);
  nla.checkBounds(inside);
  EXPECT_EQ(inside.str(), "Checking bounds ...\nNo variables at bounds.\n");
}

TEST(NLA, BoundsReportNamesVariablesByTheOwnersDevices) {
  PlantFlowSheet plant;
  ProblemTree t;
  NLA nla(&plant.flowSheet, true);
  EXPECT_EQ(nla.getOwner(), &plant.flowSheet);
  std::vector<EqNode*> nodes = {plant.x, t.var("loose"), plant.h};
  nla.addVariables(nodes.data(), nodes.data() + nodes.size());
  nla.pattern();
  for (EqNode* node : nodes) static_cast<VarNode*>(node)->setValue(1.0);
  plant.x->setLower(1.0);
  t.var("loose")->setLower(1.5);
  plant.h->setUpper(0.25);
  std::ostringstream out;
  nla.checkBounds(out);
  EXPECT_EQ(out.str(),
            "Checking bounds ...\n"
            "x. at lower bound: 1\n"
            "var(1) at lower bound: 1.5\n"
            "T.h. at upper bound: 0.25\n"
            "Variables at bound, this maybe the source of the problem.\n");
}

// A switch of three cases: selectors s0, s1, s2 chained through right children; s0 has a
// when transition to s1 (condition x > 1) and one to itself (condition x > 0).
struct Switch {
  explicit Switch(ProblemTree& t) {
    for (auto& s : selectors) s = new EqNode(KUTA::NODE_CASE, nullptr, nullptr);
    selectors[0]->setRight(selectors[1].get());
    selectors[1]->setRight(selectors[2].get());
    self = new EqNode(KUTA::NODE_IF, t.tree("(> x 0)").get(), nullptr);
    self->setValuePtr(selectors[0]->getValuePtr(), false);
    toNext = new EqNode(KUTA::NODE_IF, t.tree("(> x 1)").get(), nullptr);
    toNext->setValuePtr(selectors[1]->getValuePtr(), false);
    self->setRight(toNext.get());
    selectors[0]->setLeft(self.get());
    selectors[0]->setValue(1.0);
    selectors[1]->setValue(0.0);
    selectors[2]->setValue(0.0);
  }
  std::vector<double> flags() const {
    return {*selectors[0]->getValuePtr(), *selectors[1]->getValuePtr(), *selectors[2]->getValuePtr()};
  }
  SmartPtr<EqNode> selectors[3];
  SmartPtr<EqNode> self, toNext;
};

TEST(NLA, SetVariablesReselectsConditionals) {
  ProblemTree t;
  SmartPtr<EqNode> ifSelector = new EqNode(KUTA::NODE_IF, t.tree("(> x 2)").get(), nullptr);
  ifSelector->setValue(1.0);
  // The if node of an equation shares the selector's flag: y - 1 when x > 2, else y + 1.
  SmartPtr<EqNode> ifNode = new EqNode(KUTA::NODE_IF, t.tree("(- y 1)").get(), t.tree("(+ y 1)").get());
  ifNode->setValuePtr(ifSelector->getValuePtr(), false);
  Switch sw(t);
  std::vector<SmartPtr<EqNode>> conditionals = {ifSelector, sw.selectors[0]};
  NLA nla(nullptr, false);
  nla.addEquation(ifNode.get());
  addVariables(nla, t, {"x", "y"});
  nla.setConditionals(&conditionals);
  // x = 0.5: the if switches to its else branch; the self transition holds and is skipped.
  const double x1[] = {0.5, 10};
  nla.setVariables(x1);
  double r;
  nla.getResiduals(&r);
  EXPECT_EQ(r, 11.0);
  EXPECT_EQ(*ifSelector->getValuePtr(), 0.0);
  EXPECT_EQ(sw.flags(), (std::vector<double>{1, 0, 0}));
  // x = 3: then branch again, and the switch moves to the second case.
  const double x2[] = {3, 10};
  nla.setVariables(x2);
  nla.getResiduals(&r);
  EXPECT_EQ(r, 9.0);
  EXPECT_EQ(*ifSelector->getValuePtr(), 1.0);
  EXPECT_EQ(sw.flags(), (std::vector<double>{0, 1, 0}));
}

// A part of the system re-selects the conditionals of its own equations only, each from the
// point of that moment: an equation whose if depends on another part's unknown sees, when it is
// evaluated, the selection the whole evaluation would give it there; a condition of another
// part's equation is not evaluated (ln z would fail at z = -1). A case chain moves when its
// equation is evaluated.
TEST(NLA, RowsEvaluatedAloneReselectTheConditionalsOfTheirEquations) {
  for (bool tape : {false, true}) {
    SCOPED_TRACE(tape ? "tape" : "trees");
    ProblemTree t;
    // Equation 0: y - 1 when x > 2, else y + 1; x is not in its pattern.
    SmartPtr<EqNode> onX = new EqNode(KUTA::NODE_IF, t.tree("(> x 2)").get(), nullptr);
    onX->setValue(0.0);
    SmartPtr<EqNode> e0 = new EqNode(KUTA::NODE_IF, t.tree("(- y 1)").get(), t.tree("(+ y 1)").get());
    e0->setValuePtr(onX->getValuePtr(), false);
    SmartPtr<EqNode> e1 = t.tree("(- x 3)");
    // Equation 2: 2 (z - 2) when ln z > 0, else 2 (z + 5): the if inside the tree.
    SmartPtr<EqNode> onZ = new EqNode(KUTA::NODE_IF, t.tree("(> (ln z) 0)").get(), nullptr);
    onZ->setValue(0.0);
    SmartPtr<EqNode> branch = new EqNode(KUTA::NODE_IF, t.tree("(- z 2)").get(), t.tree("(+ z 5)").get());
    branch->setValuePtr(onZ->getValuePtr(), false);
    SmartPtr<EqNode> two = t.tree("2");
    SmartPtr<EqNode> e2 = new EqNode(KUTA::NODE_TIMES, two.get(), branch.get());
    // Equation 3: w - 1, w - 2 or w - 3 by the case of the switch, which moves from the first
    // to the second when x > 1.
    Switch sw(t);
    SmartPtr<EqNode> links[3];
    for (int k = 2; k >= 0; --k) {
      links[k] = new EqNode(KUTA::NODE_CASE, t.tree("(- w " + std::to_string(k + 1) + ")").get(),
                            k < 2 ? links[k + 1].get() : nullptr);
      links[k]->setValuePtr(sw.selectors[k]->getValuePtr(), false);
    }
    std::vector<SmartPtr<EqNode>> conditionals = {onX, onZ, sw.selectors[0]};
    NLA nla(nullptr, false);
    for (EqNode* e : {e0.get(), e1.get(), e2.get(), links[0].get()}) nla.addEquation(e);
    addVariables(nla, t, {"x", "y", "z", "w"});
    nla.setConditionals(&conditionals);
    if (tape) nla.compile();
    EXPECT_EQ(row(nla.pattern(), 0), (std::vector<int>{1}));
    const double start[] = {0.0, 0.0, 1.0, 0.0};
    nla.setVariables(start);
    ASSERT_EQ(*onX->getValuePtr(), 0.0);
    ASSERT_EQ(*onZ->getValuePtr(), 0.0);
    ASSERT_EQ(sw.flags(), (std::vector<double>{1, 0, 0}));

    // x := 3 and z := -1 with equation 1 alone: no other equation's conditional is touched.
    const int xz[] = {0, 2}, row1[] = {1};
    const double values[] = {3.0, -1.0};
    EXPECT_NO_THROW(nla.setVariablesOfRows(2, xz, values, 1, row1));
    double r = 0.0;
    nla.getResidualsOfRows(1, row1, &r);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(*onX->getValuePtr(), 0.0);
    EXPECT_EQ(sw.flags(), (std::vector<double>{1, 0, 0}));

    // Equation 0 alone sees x = 3: its then branch. Equations 2 and 3 alone, z back to 1:
    // ln 1 = 0, the else branch; the switch moves to its second case.
    const int y[] = {1}, row0[] = {0};
    const double y05[] = {0.5};
    nla.setVariablesOfRows(1, y, y05, 1, row0);
    double part[3];
    nla.getResidualsOfRows(1, row0, &part[0]);
    const int zw[] = {2, 3}, rows23[] = {2, 3};
    const double z1w0[] = {1.0, 0.0};
    nla.setVariablesOfRows(2, zw, z1w0, 2, rows23);
    nla.getResidualsOfRows(2, rows23, &part[1]);
    EXPECT_EQ(part[0], -0.5);
    EXPECT_EQ(part[1], 12.0);
    EXPECT_EQ(part[2], -2.0);
    EXPECT_EQ(sw.flags(), (std::vector<double>{0, 1, 0}));

    // The whole evaluation at the same point gives the same residuals.
    const double point[] = {3.0, 0.5, 1.0, 0.0};
    nla.setVariables(point);
    double whole[4];
    nla.getResiduals(whole);
    EXPECT_EQ(whole[0], part[0]);
    EXPECT_EQ(whole[2], part[1]);
    EXPECT_EQ(whole[3], part[2]);
  }
}

class NLACalcCall : public CalcObjectFixture {};

TEST_F(NLACalcCall, JacobianEntriesComeFromThePluginPartials) {
  // "scale": output [bar] = 2 * input [kPa]; in base units the output is 2 * input.
  std::unique_ptr<KUTA::Model> model = plugin("Scaler");
  KUTA::CalcObject* object = created(*model);
  SmartPtr<KUTA::CalcMethod> method = object->getMethod("scale");
  method->check(workspace.getUnits());
  ASSERT_TRUE(method->isChecked());
  ProblemTree t;
  SmartPtr<EqNode> input = t.tree("(* x (exp y))");
  SmartPtr<EqNode> link = new EqNode(KUTA::NODE_METHOD_DERIVATIVE, input.get(), nullptr);
  SmartPtr<EqNode> output = new EqNode(KUTA::NODE_METHOD, nullptr, link.get());
  SmartPtr<KUTA::EqNodeArray> in = new KUTA::EqNodeArray(std::vector<long>{1}, nullptr, nullptr, nullptr);
  SmartPtr<KUTA::EqNodeArray> out = new KUTA::EqNodeArray(std::vector<long>{1}, nullptr, nullptr, nullptr);
  SmartPtr<KUTA::EqNodeArray> links = new KUTA::EqNodeArray(std::vector<long>{1, 1}, nullptr, nullptr, nullptr);
  in->setElement(0, input.get());
  out->setElement(0, output.get());
  links->setElement(0, link.get());
  std::vector<SmartPtr<KUTA::CalcCall>> calls = {new KUTA::CalcCall(method.get(), in.get(), out.get(), links.get(), nullptr)};
  SmartPtr<EqNode> e1 = new EqNode(KUTA::NODE_EQUATION, output.get(), t.tree("(* z 3)").get());
  SmartPtr<EqNode> e2 = t.tree("(eq (+ x y) z)");
  NLA nla(nullptr, false);
  nla.addEquation(e1.get());
  nla.addEquation(e2.get());
  addVariables(nla, t, {"x", "y", "z"});
  nla.setCalcCalls(&calls);
  EXPECT_EQ(row(nla.pattern(), 0), (std::vector<int>{0, 1, 2}));
  expectNLAJacobian(nla, {1.5, 0.3, -2.0});
  // The partial written by the call is the one the Jacobian uses.
  SmartPtr<KUTA::Matrix> J = makeMatrix(SparseKind, nla.pattern());
  const double x[] = {1.5, 0.3, -2.0};
  nla.setVariables(x);
  link->setValue(0.0);
  nla.jacobian(J.get());
  EXPECT_DOUBLE_EQ(*J->getElements()[0], *link->getValuePtr() * std::exp(0.3));
  EXPECT_NE(*link->getValuePtr(), 0.0);
}

// The initial condition of a dynamic FlowSheet of drain.ktl, read with the test
// calculation object registered as "Scaler".
struct DrainSheet {
  explicit DrainSheet(const char* name)
      : workspace((std::string(KUTA_TEST_DATA_DIR) + "/solver").c_str(), KUTA_TEST_PLUGIN_DIR) {
    workspace.addCalcObjectDriver("Scaler", "test_calc_object");
    KUTA::File* file = workspace.getFile("drain", false);
    KUTA::Model* model = file ? file->findModel(name) : nullptr;
    if (!model) {
      ADD_FAILURE() << name;
      return;
    }
    sheet.reset(new KUTA::FlowSheet(model));
    sheet->checkConsistency(report);
    EXPECT_TRUE(sheet->isOk()) << report.str();
  }
  KUTA::NLA* nla() const { return sheet ? sheet->getNLA() : nullptr; }
  KUTA::WorkSpace workspace;
  std::unique_ptr<KUTA::FlowSheet> sheet;
  std::ostringstream report;
};

// The differentiated split of a calc call is a diff row, whose residual is the chain rule
// over the call's partial derivatives: at one point it is the same before and after a
// Jacobian, and the same as that of the split written out (m' - h', mv(i)' - i h').
TEST(NLA, DiffRowsOfACalcCallReadThePartialsOfTheCurrentPoint) {
  DrainSheet calc("DrainCalc"), written("DrainInline");
  NLA* a = calc.nla();
  NLA* b = written.nla();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->numberOfEquations(), b->numberOfEquations());
  ASSERT_EQ(a->numberOfUnknowns(), b->numberOfUnknowns());
  int diffRows = 0;
  for (int i = 0; i < a->numberOfEquations(); ++i) diffRows += a->getEquations()[i]->getType() == KUTA::NODE_DIFF;
  EXPECT_EQ(diffRows, 4);
  const int n = a->numberOfUnknowns();
  const int m = a->numberOfEquations();
  std::vector<double> x(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) x[static_cast<size_t>(j)] = 0.75 + 0.5 * j;
  std::vector<double> expected(static_cast<size_t>(m)), before(expected), after(expected);
  b->setVariables(x.data());
  b->getResiduals(expected.data());
  a->setVariables(x.data());
  a->getResiduals(before.data());
  EXPECT_EQ(before, expected);
  SmartPtr<KUTA::Matrix> J = makeMatrix(SparseKind, a->pattern());
  a->jacobian(J.get());
  a->setVariables(x.data());
  a->getResiduals(after.data());
  EXPECT_EQ(after, expected);
  // A Jacobian at another point leaves nothing behind either.
  std::vector<double> other(x);
  for (double& v : other) v = -2.0 * v;
  a->setVariables(other.data());
  a->jacobian(J.get());
  a->setVariables(x.data());
  a->getResiduals(after.data());
  EXPECT_EQ(after, expected);
}

}  // namespace

// A part of the system evaluated alone (a block's unknowns set, its equations evaluated, their
// residuals and Jacobian rows read) gives, bit for bit, what the whole evaluation gives at the
// same point: with and without the compiled tape, for comparisons, an if, a long row, and a
// diff row whose operand's variables change although they are not in the diff row's pattern.
TEST(NLA, RowsEvaluatedAloneEqualTheWholeEvaluation) {
  struct Case {
    const char* name;
    std::vector<std::string> equations;  // a "diff" entry: the time derivative of the first
    std::vector<std::string> variables;
    bool withDerivatives;
    std::vector<double> start, point;
    std::vector<int> cols, rows;  // the unknowns set and the equations evaluated alone
  };
  std::string sum = "(sum";
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) {
    many.push_back("v" + std::to_string(i));
    sum += " (* " + std::to_string(1.0 + 0.25 * i) + " (exp v" + std::to_string(i) + "))";
  }
  sum += ")";
  std::vector<double> manyStart(40, 0.1), manyPoint(40, 0.1);
  manyPoint[3] = -0.7;
  manyPoint[39] = 1.3;
  const std::vector<Case> cases = {
      {"comparisons and an if",
       {"(eq (+ (exp x) (sum x (* y y) z)) 3)", "(- (prod x y z) (code 17 (sin (* y z)) x))", "(< (* x z) (/ y x))",
        "(> (* y y) (- z x))"},
       {"x", "y", "z"},
       false,
       {0.7, -1.3, 2.1},
       {0.7, 0.4, -0.6},
       {1, 2},
       {1, 2, 3}},
      {"a long row", {"(eq v0 " + sum + ")", "(- (* v3 v39) 2)"}, many, false, manyStart, manyPoint, {3, 39}, {0, 1}},
      {"a diff row", {"(eq (* x y) 5)", "diff", "(- (+ x_d y_d) 1)"}, {"x", "y"}, true, {3, 4, 1, 2},
       {-2, 4, 0.5, 2}, {0, 2}, {1, 2}},
  };
  for (const Case& c : cases) {
    for (bool tape : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tape ? ", tape" : ", trees"));
      ProblemTree t;
      if (c.withDerivatives) t.differentiable(c.variables);
      std::vector<SmartPtr<EqNode>> eqs;
      for (const std::string& e : c.equations)
        eqs.push_back(e == "diff" ? new EqNode(KUTA::NODE_DIFF, eqs.front().get(), nullptr) : t.tree(e));
      NLA nla(nullptr, c.withDerivatives);
      for (auto& e : eqs) nla.addEquation(e.get());
      addVariables(nla, t, c.variables);
      if (tape) nla.compile();
      SparsityPattern* p = nla.pattern();
      // The whole system at the start, then the part at the point.
      nla.setVariables(c.start.data());
      std::vector<double> u;
      for (int j : c.cols) u.push_back(c.point[static_cast<size_t>(j)]);
      const int m = static_cast<int>(c.cols.size());
      const int count = static_cast<int>(c.rows.size());
      nla.setVariablesOfRows(m, c.cols.data(), u.data(), count, c.rows.data());
      std::vector<double> part(c.rows.size());
      nla.getResidualsOfRows(count, c.rows.data(), part.data());
      size_t entries = 0;
      for (int r : c.rows) entries += row(p, r).size();
      std::vector<double> partValues(entries);
      nla.jacobianOfRows(count, c.rows.data(), partValues.data());
      // The whole system at the point.
      nla.setVariables(c.point.data());
      std::vector<double> whole(static_cast<size_t>(nla.numberOfEquations()));
      nla.getResiduals(whole.data());
      SmartPtr<KUTA::Matrix> J = makeMatrix(SparseKind, p);
      nla.jacobian(J.get());
      size_t at = 0;
      for (size_t k = 0; k < c.rows.size(); ++k) {
        const int r = c.rows[k];
        EXPECT_EQ(std::memcmp(&part[k], &whole[static_cast<size_t>(r)], sizeof(double)), 0)
            << "row " << r << ": " << part[k] << " against " << whole[static_cast<size_t>(r)];
        for (int col : row(p, r)) {
          const double expected = J->element(r, col);
          EXPECT_EQ(std::memcmp(&partValues[at], &expected, sizeof(double)), 0)
              << "entry " << r << ", " << col << ": " << partValues[at] << " against " << expected;
          ++at;
        }
      }
    }
  }
}
