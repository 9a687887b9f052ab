// The state-space form: states, algebraic variables and inputs, the numbering taken from a
// main DAE, patternU and dF/du against central differences.
#include "solver/dae_state_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "solver/problem_fixture.h"

namespace {

using KUTA::DAE;
using KUTA::DAEStateSpace;
using KUTA::EqNode;
using KUTA::SparsityPattern;

// Returns the column indices stored for row i of a compressed-row pattern, which are the columns
// between getRowStarts()[i] and getRowStarts()[i+1]; with row starts {0, 1, 1}, row 0 holds one
// column and row 1 comes back empty.
std::vector<int> row(SparsityPattern* p, int i) {
  const std::vector<int>& s = p->getRowStarts();
  return std::vector<int>(p->getColumns().begin() + s[static_cast<size_t>(i)],
                          p->getColumns().begin() + s[static_cast<size_t>(i) + 1]);
}

// A main DAE and a state-space object over the same variables and equations, the
// specifications being equations of the main DAE and inputs of the state space.
struct Problem {
  // Every variable and ordinary equation goes into both objects, but each specification goes only
  // into the main DAE and, as a raw pointer in specs, into the inputs of the state space; held
  // keeps the specification trees alive for as long as those raw pointers are used, and setMainDAE
  // comes after everything is added.
  Problem(ProblemTree& t, const std::vector<std::string>& names, const std::vector<SmartPtr<EqNode>>& equations,
          const std::vector<SmartPtr<EqNode>>& specifications)
      : held(specifications), main(t.time.get(), nullptr), space(t.time.get(), nullptr) {
    for (const std::string& n : names) variables.push_back(t.var(n));
    main.addVariables(variables.data(), variables.data() + variables.size());
    space.addVariables(variables.data(), variables.data() + variables.size());
    for (const auto& e : equations) {
      main.addEquation(e.get());
      space.addEquation(e.get());
    }
    for (const auto& s : specifications) {
      main.addEquation(s.get());
      specs.push_back(s.get());
    }
    space.addInputs(specs.data(), specs.data() + specs.size());
    space.setMainDAE(&main);
  }
  // Lists the state space's variables in its own numbering, which the tests compare against the
  // expected order: states first, then algebraic variables.
  std::vector<EqNode*> list() {
    std::vector<EqNode*> out;
    for (int i = 0; i < space.numberOfVariables(); ++i) out.push_back(space.getVariable(i));
    return out;
  }
  std::vector<SmartPtr<EqNode>> held;
  std::vector<EqNode*> variables, specs;
  DAE main;
  DAEStateSpace space;
};

// x is differentiated and becomes a state, z only appears algebraically, and u is fixed by a
// specification and becomes an input; the names are given as z, u, x to show that the order given
// here does not decide the numbering.
TEST(DAEStateSpace, FirstOrderSystemWithOneInput) {
  ProblemTree t;
  t.differentiable({"x", "z", "u"});
  std::vector<SmartPtr<EqNode>> eqs = {t.tree("(eq x_d (+ (* -2 x) (* u u)))"), t.tree("(eq z (* 3 x))")};
  Problem p(t, {"z", "u", "x"}, eqs, {t.tree("(eq u 1.5)")});
  EXPECT_EQ(p.space.numberOfInputs(), 1);
  EXPECT_EQ(p.space.numberOfStates(), 1);  // numbers first
  EXPECT_EQ(p.space.numberOfAlgebraics(), 1);
  EXPECT_EQ(p.list(), (std::vector<EqNode*>{t.var("x"), t.var("z")}));
  EXPECT_EQ(t.var("x")->getIndex(), 0);
  EXPECT_EQ(t.var("z")->getIndex(), 1);
  // The input is numbered after the two variables, and its derivative node shares index 2.
  EXPECT_EQ(t.var("u")->getIndex(), 2);
  EXPECT_EQ(t.var("u")->getDerivative()->getIndex(), 2);
  SparsityPattern* pu = p.space.patternU();
  // Only the first equation holds u, through u*u, so only row 0 of dF/du has an entry, in column
  // 2, the input's index; z = 3x in row 1 has none.
  EXPECT_EQ(row(pu, 0), std::vector<int>{2});
  EXPECT_EQ(row(pu, 1), std::vector<int>{});
  EXPECT_TRUE(pu->isWellFormed());
  EXPECT_EQ(row(p.space.patternY(), 0), std::vector<int>{0});
  EXPECT_EQ(row(p.space.patternY(), 1), (std::vector<int>{0, 1}));
  EXPECT_EQ(row(p.space.patternYp(), 0), std::vector<int>{0});

  // Values in the three groups, and dF/du against central differences.
  const double x[] = {0.8}, xp[] = {0.25}, y[] = {-1.0};
  std::vector<double> u = {1.5};
  p.space.setValues(x, xp, y, u.data());
  double r[2];
  p.space.getResiduals(r);
  // Residuals are left minus right: r0 = x' - (-2*0.8 + 1.5^2) = 0.25 - 0.65, and r1 = y - 3x = -1
  // - 2.4.
  EXPECT_DOUBLE_EQ(r[0], 0.25 - (-1.6 + 2.25));
  EXPECT_DOUBLE_EQ(r[1], -1.0 - 2.4);
  double back;
  p.space.getInputs(&back);
  EXPECT_EQ(back, 1.5);
  // d/du of -(u*u) is -2u, which is -3 at u = 1.5.
  EXPECT_DOUBLE_EQ(p.space.derivativeU(0, 0), -3.0);
  for (MatrixKind kind : {SparseKind, DenseKind}) {
    SmartPtr<KUTA::Matrix> m = makeMatrix(kind, pu);
    // u is reset to u0 before jacobianU, so the matrix is taken at the centre of the two
    // difference points, with h = 1e-5, both for the sparse and the dense matrix.
    for (double u0 : {1.5, -0.7}) {
      const double h = 1e-5;
      double up[2], down[2];
      u[0] = u0 + h;
      p.space.setValues(x, xp, y, u.data());
      p.space.getResiduals(up);
      u[0] = u0 - h;
      p.space.setValues(x, xp, y, u.data());
      p.space.getResiduals(down);
      u[0] = u0;
      p.space.setValues(x, xp, y, u.data());
      p.space.jacobianU(m.get());
      const KUTA::Matrix& c = *m;
      for (int i = 0; i < 2; ++i) EXPECT_NEAR(c.element(i, 2), (up[i] - down[i]) / (2 * h), 1e-6) << i;
    }
  }
  // The inherited Jacobians work over states then algebraic variables.
  const double time = 0.0, yp[] = {0.25, 0.0};
  // The three-argument setValues sets time, values and derivatives over states then algebraic
  // variables; yp keeps x' = 0.25 and gives z a zero derivative.
  expectJacobian([&](const double* v) { p.space.setValues(&time, v, yp); }, [&](double* res) { p.space.getResiduals(res); },
                 [&](KUTA::Matrix* a) { p.space.jacobianY(a); }, p.space.patternY(), {0.3, 0.9}, 2);
  // Only a lower bound is set, so the upper bound is reported as 1e30.
  t.var("u")->setLower(-2);
  double lower, upper;
  p.space.getInputBounds(&lower, &upper);
  EXPECT_EQ(lower, -2.0);
  EXPECT_EQ(upper, 1e30);
  const double u2 = 4.0;
  // setInputs writes straight through to the value of the input variable.
  p.space.setInputs(&u2);
  EXPECT_EQ(*t.var("u")->getValuePtr(), 4.0);
}

// c_d first occurs in equation 0 and a_d in equation 1, so c comes before a even though a is added
// first, and b, which is never differentiated, follows as the one algebraic variable.
TEST(DAEStateSpace, StatesFollowTheFirstOccurrenceInTheMainDAE) {
  ProblemTree t;
  t.differentiable({"a", "b", "c"});
  std::vector<SmartPtr<EqNode>> eqs = {t.tree("(eq (+ c_d a) 0)"), t.tree("(eq (+ a_d c_d) b)"), t.tree("(eq b (* a c))")};
  Problem p(t, {"a", "b", "c"}, eqs, {});
  p.space.numberVariables();
  EXPECT_EQ(p.list(), (std::vector<EqNode*>{t.var("c"), t.var("a"), t.var("b")}));
  EXPECT_EQ(p.space.numberOfStates(), 2);
  EXPECT_EQ(p.space.numberOfAlgebraics(), 1);
  // A second numbering changes nothing.
  t.var("b")->setIndex(9);
  p.space.numberVariables();
  EXPECT_EQ(p.list(), (std::vector<EqNode*>{t.var("c"), t.var("a"), t.var("b")}));
  EXPECT_EQ(t.var("b")->getIndex(), 9);
  // Lowering the number of states to 1 moves a to the algebraic group: of 3 variables, 1 state and
  // 2 algebraics.
  p.space.setNumberOfStates(1);
  EXPECT_EQ(p.space.numberOfStates(), 1);
  EXPECT_EQ(p.space.numberOfAlgebraics(), 2);
}

TEST(DAEStateSpace, WithoutDifferentialVariablesEverythingIsAlgebraic) {
  ProblemTree t;
  std::vector<SmartPtr<EqNode>> eqs = {t.tree("(eq a (* 2 b))"), t.tree("(eq (+ a b) c)")};
  Problem p(t, {"a", "b", "c"}, eqs, {t.tree("(eq c 1)"), t.tree("(eq (+ a 1) 2)")});
  // (eq c 1) fixes the variable c and makes it an input, while (eq (+ a 1) 2) specifies an
  // expression, so a stays an unknown.
  EXPECT_EQ(p.space.numberOfInputs(), 1);  // a specification of an expression adds none
  EXPECT_EQ(p.space.numberOfStates(), 0);
  EXPECT_EQ(p.space.numberOfAlgebraics(), 2);
  EXPECT_EQ(p.list(), (std::vector<EqNode*>{t.var("a"), t.var("b")}));
  // Row 1, a + b = c, depends on the input c, which has index 2 after a and b.
  EXPECT_EQ(row(p.space.patternU(), 1), std::vector<int>{2});
}

// u has both a specification and a derivative u_d in the equation, yet it becomes only an input,
// neither a state nor an algebraic variable.
TEST(DAEStateSpace, SpecifiedAndDifferentiatedVariableIsOnlyAnInput) {
  ProblemTree t;
  t.differentiable({"x", "u"});
  std::vector<SmartPtr<EqNode>> eqs = {t.tree("(eq x_d (+ u_d (* -1 x)))")};
  Problem p(t, {"u", "x"}, eqs, {t.tree("(eq u 2)")});
  // The main DAE holds one more column, a derivative variable from index reduction, whose
  // derivative occurs too: it has no counterpart here and is ignored.
  t.differentiable({"w"});
  SmartPtr<EqNode> extra = t.tree("(eq w_d x)");
  // w and its equation are added to the main DAE after the state space was set up, and they leave
  // the counts and the list below unchanged.
  p.main.addVariable(t.var("w"));
  p.main.addEquation(extra.get());
  EXPECT_EQ(p.space.numberOfStates(), 1);
  EXPECT_EQ(p.space.numberOfAlgebraics(), 0);
  EXPECT_EQ(p.list(), std::vector<EqNode*>{t.var("x")});
  EXPECT_EQ(t.var("u")->getIndex(), 1);
  const double x[] = {3}, xp[] = {4}, u[] = {5};
  // There are no algebraic variables here, so nullptr is passed for their values; setValues still
  // writes the input, the state and the state's derivative.
  p.space.setValues(x, xp, nullptr, u);
  EXPECT_EQ(*t.var("u")->getValuePtr(), 5.0);
  EXPECT_EQ(*t.var("x")->getValuePtr(), 3.0);
  EXPECT_EQ(*t.var("x")->getDerivative()->getValuePtr(), 4.0);
}

}  // namespace
