// The differential-algebraic problem object: patterns, residuals, the three Jacobians
// against central differences, numbering, conditionals and the bounds report.
#include "solver/dae.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "language/calc_object_fixture.h"
#include "solver/problem_fixture.h"

namespace {

using KUTA::DAE;
using KUTA::EqNode;
using KUTA::SparsityPattern;
using KUTA::VarNode;

// Column indices of row i, read between its two row starts.
std::vector<int> row(SparsityPattern* p, int i) {
  const std::vector<int>& s = p->getRowStarts();
  return std::vector<int>(p->getColumns().begin() + s[static_cast<size_t>(i)],
                          p->getColumns().begin() + s[static_cast<size_t>(i) + 1]);
}

// Looks up each name in the tree and hands the DAE the variable nodes as one pointer range.
void addVariables(DAE& dae, ProblemTree& t, const std::vector<std::string>& names) {
  std::vector<EqNode*> nodes;
  for (const std::string& n : names) nodes.push_back(t.var(n));
  dae.addVariables(nodes.data(), nodes.data() + nodes.size());
}

// Central differences of setValues + getResiduals in y, in y' and along (1, c) for the
// iteration matrix, each over sparse and dense matrices of the matching patterns.
void expectDAEJacobians(DAE& dae, double t, const std::vector<double>& y0, const std::vector<double>& yp0) {
  // Three checks by central differences: jacobianY with y' held at yp0, jacobianYp with y held at
  // y0, and the iteration matrix along a joint path.
  const int m = dae.numberOfEquations();
  auto residuals = [&](double* r) { dae.getResiduals(r); };
  expectJacobian([&](const double* y) { dae.setValues(&t, y, yp0.data()); }, residuals,
                 [&](KUTA::Matrix* a) { dae.jacobianY(a); }, dae.patternY(), y0, m);
  expectJacobian([&](const double* yp) { dae.setValues(&t, y0.data(), yp); }, residuals,
                 [&](KUTA::Matrix* a) { dae.jacobianYp(a); }, dae.patternYp(), yp0, m);
  const double c = 2.5;
  // Moving y_j by h moves y'_j by c*h along this path, so the residual's slope is dF/dy + c
  // dF/dy', which is the iteration matrix; with c = 2.5, a step of 1e-5 in y shifts y' by 2.5e-5.
  auto along = [&](const double* y) {
    std::vector<double> yp(yp0);
    for (size_t j = 0; j < yp.size(); ++j) yp[j] += c * (y[j] - y0[j]);
    dae.setValues(&t, y, yp.data());
  };
  expectJacobian(along, residuals,
                 [&](KUTA::Matrix* a) {
                   dae.jacobianY(a);  // runs the calc calls with derivatives at this point
                   dae.iterationMatrix(a, c);
                 },
                 dae.patternUnion(), y0, m);
  // The iteration matrix over the narrower patterns holds the same values where they have entries.
  for (SparsityPattern* p : {dae.patternY(), dae.patternYp()}) {
    SmartPtr<KUTA::Matrix> narrow = makeMatrix(SparseKind, p);
    SmartPtr<KUTA::Matrix> wide = makeMatrix(DenseKind, dae.patternUnion());
    dae.setValues(&t, y0.data(), yp0.data());
    dae.jacobianY(wide.get());
    dae.iterationMatrix(wide.get(), c);
    dae.iterationMatrix(narrow.get(), c);
    // Coordinates are copied into fixed arrays of 64, so the assertion guards the pattern size
    // first.
    int rowIdx[64], colIdx[64];
    ASSERT_LE(p->nonZeros(), 64);
    p->getCoordinates(rowIdx, colIdx);
    for (int k = 0; k < p->nonZeros(); ++k) {
      // The narrow matrix's k-th element belongs to the k-th coordinate of its pattern and must
      // equal the dense entry at that spot.
      EXPECT_EQ(*narrow->getElements()[static_cast<size_t>(k)], wide->element(rowIdx[k], colIdx[k]));
    }
  }
}

TEST(DAE, TwoEquationFixtureAgreesWithCentralDifferences) {
  ProblemTree t;
  t.differentiable({"x", "y"});
  std::vector<SmartPtr<EqNode>> eqs = {t.tree("(- (+ x_d (* x y)) (sin t))"), t.tree("(- (+ (^ x 2) (^ y 2)) 1)")};
  DAE dae(t.time.get(), nullptr);
  for (auto& e : eqs) dae.addEquation(e.get());
  addVariables(dae, t, {"x", "y"});
  // x_d + x*y - sin t depends on x and y in dF/dy, but only on x_d in dF/dy', and the circle
  // equation has no derivatives, so its dF/dy' row is empty.
  EXPECT_EQ(row(dae.patternY(), 0), (std::vector<int>{0, 1}));
  EXPECT_EQ(row(dae.patternYp(), 0), (std::vector<int>{0}));
  EXPECT_EQ(row(dae.patternYp(), 1), (std::vector<int>{}));
  const double time = 0.7;
  expectDAEJacobians(dae, time, {0.4, -0.8}, {1.3, -0.2});
  expectDAEJacobians(dae, time, {-1.2, 0.6}, {0.1, 2.0});
  // Residuals and the single derivatives at a hand point.
  const double y[] = {0.5, 2}, yp[] = {3, 9};
  dae.setValues(&time, y, yp);
  EXPECT_EQ(dae.getTimeValue(), 0.7);
  double r[2];
  dae.getResiduals(r);
  // Worked by hand: r0 = x' + x*y - sin t = 3 + 0.5*2 - sin 0.7, and r1 = x^2 + y^2 - 1 = 0.25 + 4
  // - 1.
  EXPECT_DOUBLE_EQ(r[0], 3 + 1 - std::sin(0.7));
  EXPECT_DOUBLE_EQ(r[1], 0.25 + 4 - 1);
  // dr1/dy = 2y = 4 at y = 2; dr0/dx' = 1, and dr0/dy' = 0 since y_d does not occur in row 0.
  EXPECT_DOUBLE_EQ(dae.derivative(1, 1), 4.0);
  EXPECT_DOUBLE_EQ(dae.derivativeYp(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(dae.derivativeYp(0, 1), 0.0);
  double gy[2], gyp[2];
  // getValues gives back exactly the y and y' that setValues wrote.
  dae.getValues(gy, gyp);
  EXPECT_EQ(std::vector<double>(gy, gy + 2), std::vector<double>(y, y + 2));
  EXPECT_EQ(std::vector<double>(gyp, gyp + 2), std::vector<double>(yp, yp + 2));
}

// Exponentials, sum, prod, a code node, max and division are all differentiated at one point; with
// x = 0.7 and z = 2.1, max picks z.
TEST(DAE, NonlinearSetAgreesWithCentralDifferences) {
  ProblemTree t;
  t.differentiable({"x", "y", "z"});
  std::vector<SmartPtr<EqNode>> eqs = {t.tree("(eq (+ (exp (* x_d x)) (sum x (* y y) z)) 3)"),
                                       t.tree("(- (prod x y_d z) (code 17 (sin (* y z)) x))"),
                                       t.tree("(eq (* z_d (max x z)) (/ y x))")};
  DAE dae(t.time.get(), nullptr);
  for (auto& e : eqs) dae.addEquation(e.get());
  addVariables(dae, t, {"x", "y", "z"});
  expectDAEJacobians(dae, 0.0, {0.7, -1.3, 2.1}, {0.3, 1.1, -0.5});
}

// Long rows are filled from one preparation of their equation: every entry equals the
// per-entry walk of DAE::derivative and derivativeYp bit for bit, signed zeros included.
TEST(DAE, LongRowsEqualThePerEntryWalk) {
  ProblemTree t;
  std::vector<std::string> names;
  std::string sum = "(sum";
  std::string chain = "(* 0.5 x0_d)";
  for (int i = 0; i < 60; ++i) {
    names.push_back("x" + std::to_string(i));
    // Every fourth term has a negative zero coefficient: i = 0 gives (* -0.0 x0), and i = 1 gives
    // (* 0.0 x1), so the entries of that row are signed zeros.
    sum += " (* " + std::string(i % 4 ? "" : "-") + "0.0 x" + std::to_string(i) + ")";
    // Each step wraps the chain so far in a sum or difference with the next variable, a difference
    // when i % 3 == 0 and with neg around the variable when i % 5 == 0; i = 0 gives (- (* 0.5
    // x0_d) (neg x0)).
    chain = "(" + std::string(i % 3 ? "+" : "-") + " " + chain + " " + (i % 5 ? "x" : "(neg x") + std::to_string(i) +
            (i % 5 ? "" : ")") + ")";
  }
  t.differentiable(names);
  std::vector<SmartPtr<EqNode>> eqs = {t.tree("(eq " + chain + " 1)"), t.tree("(eq y " + sum + "))"),
                                       t.tree("(eq (* x1 x2) y)")};
  // y is added after x0..x59, so it is column 60.
  names.push_back("y");
  DAE dae(t.time.get(), nullptr);
  for (auto& e : eqs) dae.addEquation(e.get());
  addVariables(dae, t, names);
  std::vector<double> y(names.size()), yp(names.size());
  for (size_t j = 0; j < y.size(); ++j) {
    // Every sixth value is -0.0 so that signed zeros can reach the products; the rest are 0.25j -
    // 3, e.g. j = 1 gives -2.75.
    y[j] = j % 6 == 0 ? -0.0 : 0.25 * static_cast<double>(j) - 3.0;
    yp[j] = 1.0 / (1.0 + static_cast<double>(j));
  }
  const double time = 0.0;
  dae.setValues(&time, y.data(), yp.data());
  // Compares bit patterns, since == would treat -0.0 and 0.0 as equal.
  auto bits = [](double v) {
    unsigned long long b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  const double c = 0.75;
  for (MatrixKind kind : {SparseKind, DenseKind}) {
    SmartPtr<KUTA::Matrix> jy = makeMatrix(kind, dae.patternY());
    SmartPtr<KUTA::Matrix> jyp = makeMatrix(kind, dae.patternYp());
    SmartPtr<KUTA::Matrix> it = makeMatrix(kind, dae.patternUnion());
    dae.jacobianY(jy.get());
    dae.jacobianYp(jyp.get());
    dae.iterationMatrix(it.get(), c);
    for (int r = 0; r < dae.numberOfEquations(); ++r) {
      for (int j : row(dae.patternY(), r)) EXPECT_EQ(bits(jy->element(r, j)), bits(dae.derivative(r, j))) << r << " " << j;
      for (int j : row(dae.patternYp(), r)) {
        EXPECT_EQ(bits(jyp->element(r, j)), bits(dae.derivativeYp(r, j))) << r << " " << j;
      }
      for (int j : row(dae.patternUnion(), r)) {
        // The expected value is formed as derivative + c * derivativeYp, and the entry has to
        // equal that exact sum bit for bit.
        EXPECT_EQ(bits(it->element(r, j)), bits(dae.derivative(r, j) + c * dae.derivativeYp(r, j))) << r << " " << j;
      }
    }
  }
  // The chain equation holds all 60 variables, so row 0 is long enough to need the
  // single-preparation path under test.
  EXPECT_GE(row(dae.patternY(), 0).size(), 32u);
}

// A compiled problem with more rows than its Jacobians take in one block of batches (1024),
// with rows of several shapes and long rows between them: every entry of the three Jacobians equals the single
// derivatives of DAE::derivative and derivativeYp, so that no block reads another block's
// lanes or results.
TEST(DAE, TapeRowsOfSeveralBlocksEqualSingleDerivatives) {
  // 1100 equations over the 1101 variables x0..x1100; with 1024 rows per block, the rows span two
  // blocks.
  const int n = 1100;
  ProblemTree t;
  std::vector<std::string> names;
  for (int i = 0; i <= n; ++i) names.push_back("x" + std::to_string(i));
  t.differentiable(names);
  std::vector<SmartPtr<EqNode>> eqs;
  for (int i = 0; i < n; ++i) {
    const std::string a = "x" + std::to_string(i), b = "x" + std::to_string(i + 1);
    // Rows 250 and 750 are long rows of 12 weighted terms, in columns (i + 37k) % n.
    if (i % 500 == 250) {
      std::string sum = "(sum";
      for (int k = 0; k < 12; ++k) sum += " (* " + std::to_string(k + 1) + " x" + std::to_string((i + 37 * k) % n) + ")";
      eqs.push_back(t.tree("(eq " + a + "_d " + sum + "))"));
    } else if (i % 3 == 0) {
      eqs.push_back(t.tree("(eq " + a + "_d (* " + a + " (sqrt " + b + ")))"));
    } else if (i % 3 == 1) {
      eqs.push_back(t.tree("(- (+ " + a + "_d " + b + "_d) (/ " + b + " " + a + "))"));
    } else if (i % 6 == 2) {
      eqs.push_back(t.tree("(eq (exp " + a + ") " + b + ")"));
    } else {
      // The partner's column after the row's own in the first 64 rows of this shape, before
      // it in the next 64: two groups of one shape and size whose leaves hold other lanes.
      const std::string partner = i / 6 < 64 ? "x" + std::to_string(n) : "x0";
      eqs.push_back(t.tree("(- (* " + a + " " + partner + ") 1)"));
    }
  }
  DAE dae(t.time.get(), nullptr);
  for (auto& e : eqs) dae.addEquation(e.get());
  addVariables(dae, t, names);
  // The DAE is compiled before values are set and the Jacobians are filled.
  dae.compile();
  std::vector<double> y(names.size()), yp(names.size());
  for (size_t j = 0; j < y.size(); ++j) {
    // Values stay between 0.5 and 1.46, so the square roots and divisions in the rows are taken at
    // positive arguments.
    y[j] = 0.5 + 0.01 * static_cast<double>(j % 97);
    yp[j] = 0.3 - 0.002 * static_cast<double>(j % 53);
  }
  const double time = 0.0;
  dae.setValues(&time, y.data(), yp.data());
  const double c = 1.5;
  // The single derivatives, in the order of the patterns' entries.
  std::vector<double> dy, dyp, union_;
  for (int r = 0; r < dae.numberOfEquations(); ++r) {
    for (int j : row(dae.patternY(), r)) dy.push_back(dae.derivative(r, j));
    for (int j : row(dae.patternYp(), r)) dyp.push_back(dae.derivativeYp(r, j));
    for (int j : row(dae.patternUnion(), r)) union_.push_back(dae.derivative(r, j) + c * dae.derivativeYp(r, j));
  }
  SmartPtr<KUTA::Matrix> jy = makeMatrix(SparseKind, dae.patternY());
  SmartPtr<KUTA::Matrix> jyp = makeMatrix(SparseKind, dae.patternYp());
  SmartPtr<KUTA::Matrix> it = makeMatrix(SparseKind, dae.patternUnion());
  auto values = [](KUTA::Matrix* m) {
    std::vector<double> v;
    for (double* e : m->getElements()) v.push_back(*e);
    return v;
  };
  // Twice: the second time from the plans the first one made.
  for (int pass = 0; pass < 2; ++pass) {
    dae.jacobianY(jy.get());
    dae.jacobianYp(jyp.get());
    dae.iterationMatrix(it.get(), c);
    EXPECT_EQ(values(jy.get()), dy) << "pass " << pass;
    EXPECT_EQ(values(jyp.get()), dyp) << "pass " << pass;
    EXPECT_EQ(values(it.get()), union_) << "pass " << pass;
  }
  // Other matrices of the same patterns, sparse and dense, filled in turn with the first:
  // each fill writes its own matrix only.
  SmartPtr<KUTA::Matrix> sparse = makeMatrix(SparseKind, dae.patternY());
  SmartPtr<KUTA::Matrix> dense = makeMatrix(DenseKind, dae.patternY());
  // Each matrix is first filled with -7 so that an entry left unwritten would show; sparse is
  // filled both before and after jy, and jy and dense are checked again at the end to show a later
  // fill did not overwrite them.
  for (KUTA::Matrix* m : {sparse.get(), dense.get(), jy.get(), sparse.get()}) {
    for (double* e : m->getElements()) *e = -7.0;
    dae.jacobianY(m);
    EXPECT_EQ(values(m), dy);
  }
  EXPECT_EQ(values(jy.get()), dy);
  EXPECT_EQ(values(dense.get()), dy);
}

TEST(DAE, PatternTable) {
  ProblemTree t;
  t.differentiable({"a", "b", "c"});
  // An input node borrows b: its left child is b, and it shares b's value storage.
  SmartPtr<VarNode> in = VarNode::makeInput();
  in->setLeft(t.var("b"));
  in->setValuePtr(t.var("b")->getValuePtr(), false);
  SmartPtr<VarNode> inDerivative = in->getDerivative();
  // A method node whose derivative link has the argument c*2; in the called case an equation on
  // that method node is expected to give only c's column.
  SmartPtr<EqNode> link = new EqNode(KUTA::NODE_METHOD_DERIVATIVE, t.tree("(* c 2)").get(), nullptr);
  SmartPtr<EqNode> method = new EqNode(KUTA::NODE_METHOD, nullptr, link.get());
  SmartPtr<EqNode> borrowed = new EqNode(KUTA::NODE_EQUATION, in.get(), t.tree("(+ 1 (max 2 a))").get());
  SmartPtr<EqNode> borrowedDerivative = new EqNode(KUTA::NODE_EQUATION, inDerivative.get(), t.tree("0").get());
  SmartPtr<EqNode> called = new EqNode(KUTA::NODE_EQUATION, method.get(), t.tree("1").get());
  // Each case lists the expected columns of its row in dF/dy, dF/dy' and their union.
  struct Case {
    const char* name;
    SmartPtr<EqNode> equation;
    std::vector<int> y, yp, both;
  } cases[] = {
      {"no variables: empty rows", t.tree("(eq 1 2)"), {}, {}, {}},
      {"only differentiated: not in dF/dy", t.tree("(eq (* c_d 2) t)"), {}, {2}, {2}},
      {"both", t.tree("(eq (* a_d a) (sum b c))"), {0, 1, 2}, {0}, {0, 1, 2}},
      {"borrowed leaf counts as its source", borrowed, {0, 1}, {}, {0, 1}},
      {"derivative of a borrowed leaf", borrowedDerivative, {}, {1}, {1}},
      {"method call gives its arguments", called, {2}, {}, {2}},
  };
  DAE dae(t.time.get(), nullptr);
  for (const Case& c : cases) dae.addEquation(c.equation.get());
  addVariables(dae, t, {"a", "b", "c"});
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(row(dae.patternY(), i), cases[i].y);
    EXPECT_EQ(row(dae.patternYp(), i), cases[i].yp);
    EXPECT_EQ(row(dae.patternUnion(), i), cases[i].both);
  }
  // Two calls return the same pattern pointer; with 6 equations over 3 variables the pattern has 6
  // rows and 3 columns.
  EXPECT_EQ(dae.patternY(), dae.patternY());
  EXPECT_EQ(dae.patternY()->cols(), 3);
  EXPECT_EQ(dae.patternY()->rows(), 6);

  // A DAE with no equations still gives patterns with one row start, 0, and no entries.
  DAE empty(t.time.get(), nullptr);
  for (SparsityPattern* p : {empty.patternY(), empty.patternYp(), empty.patternUnion()}) {
    EXPECT_EQ(p->getRowStarts(), std::vector<int>{0});
    EXPECT_EQ(p->nonZeros(), 0);
  }
  // The input nodes are set to no longer refer to b.
  in->setLeft(nullptr);
  inDerivative->setLeft(nullptr);
}

TEST(DAE, FreshStateAndNumberingOnce) {
  ProblemTree t;
  // VarNode(15, true) is not counted as a variable: three nodes are added and numberOfVariables
  // reports 2, so y takes index 1.
  SmartPtr<VarNode> reserved = new VarNode(15, true);
  std::vector<EqNode*> nodes = {t.var("x"), reserved.get(), t.var("y")};
  DAE dae(t.time.get(), nullptr);
  dae.addVariables(nodes.data(), nodes.data() + nodes.size());
  EXPECT_EQ(dae.numberOfVariables(), 2);
  EXPECT_EQ(dae.getIndex(), 1);
  EXPECT_EQ(dae.getVariableIndex(), nullptr);
  // numberVariables leaves the default of 4 on x untouched.
  t.var("x")->setDefault(4.0);
  dae.numberVariables();
  EXPECT_EQ(t.var("y")->getIndex(), 1);
  EXPECT_EQ(t.var("y")->getDerivative()->getIndex(), 1);
  EXPECT_EQ(t.var("x")->getDefault(), 4.0);  // no raise
  // After y's index is overwritten, asking for a pattern does not renumber, so it stays 7.
  t.var("y")->setIndex(7);
  dae.patternY();
  EXPECT_EQ(t.var("y")->getIndex(), 7);  // numbered once
  // setIndex keeps the given array itself; getVariableIndex returns the same pointer.
  int order[] = {2, 1};
  dae.setIndex(2, order);
  EXPECT_EQ(dae.getIndex(), 2);
  EXPECT_EQ(dae.getVariableIndex(), order);
  dae.setTime(3.5);
  EXPECT_EQ(*dae.getTime(), 3.5);
}

TEST(DAE, BoundsReportPrintsLikeTheNLA) {
  ProblemTree t;
  DAE empty(t.time.get(), nullptr);
  std::ostringstream none;
  // With no variables the report is just its heading and one line.
  empty.checkBounds(none);
  EXPECT_EQ(none.str(), "Checking bounds ...\nNo variables at bounds.\n");
  DAE dae(t.time.get(), nullptr);
  addVariables(dae, t, {"a", "b", "c"});
  dae.numberVariables();
  // a has no bounds; b sits at its lower bound 0 and c at its upper bound 2.5, and each is
  // reported by var and its index.
  t.var("b")->setLower(0);
  t.var("b")->setValue(0);
  t.var("c")->setLower(-3);
  t.var("c")->setUpper(2.5);
  t.var("c")->setValue(2.5);
  std::ostringstream out;
  dae.checkBounds(out);
  EXPECT_EQ(out.str(),
            "Checking bounds ...\n"
            "var(1) at lower bound: 0\n"
            "var(2) at upper bound: 2.5\n"
            "Variables at bound, this maybe the source of the problem.\n");
}

TEST(DAE, BoundsReportNamesVariablesByTheOwnersDevices) {
  PlantFlowSheet plant;
  ProblemTree t;
  DAE dae(t.time.get(), &plant.flowSheet);
  EXPECT_EQ(dae.getOwner(), &plant.flowSheet);
  std::vector<EqNode*> nodes = {plant.h, t.var("loose"), plant.x};
  dae.addVariables(nodes.data(), nodes.data() + nodes.size());
  dae.numberVariables();
  // Every value is 1, so x at lower 1 and loose at upper 1 are at bounds, while h, with lower -1,
  // is not; the variable x is printed by its name in the flowsheet, and loose by its index.
  for (EqNode* node : nodes) static_cast<VarNode*>(node)->setValue(1.0);
  plant.x->setLower(1.0);
  t.var("loose")->setUpper(1.0);
  plant.h->setLower(-1.0);
  std::ostringstream out;
  dae.checkBounds(out);
  EXPECT_EQ(out.str(),
            "Checking bounds ...\n"
            "var(1) at upper bound: 1\n"
            "x. at lower bound: 1\n"
            "Variables at bound, this maybe the source of the problem.\n");
}

// Three cases chained through right children; case 0 has a when transition to itself
// (condition x > 0) before one to case 1 (condition x > 1).
struct Switch {
  // The three case nodes are chained through right children; self sits under case 0 and shares
  // case 0's flag, toNext follows it and shares case 1's flag, and case 0 starts as the active
  // case.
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
  // The current flag values of the three cases, in order.
  std::vector<double> flags() const {
    return {*selectors[0]->getValuePtr(), *selectors[1]->getValuePtr(), *selectors[2]->getValuePtr()};
  }
  SmartPtr<EqNode> selectors[3];
  SmartPtr<EqNode> self, toNext;
};

TEST(DAE, ConditionalsChangeAndUpdate) {
  ProblemTree t;
  // If selectors only.
  SmartPtr<EqNode> s1 = new EqNode(KUTA::NODE_IF, t.tree("(> x 2)").get(), nullptr);
  SmartPtr<EqNode> s2 = new EqNode(KUTA::NODE_IF, t.tree("(< x 5)").get(), nullptr);
  s1->setValue(1.0);
  s2->setValue(1.0);
  DAE ifs(t.time.get(), nullptr);
  ifs.setConditionals({s1, s2});
  // x = 1 makes x > 2 false, so a change is reported, but the flags keep their values until
  // updateConditionals.
  t.set("x", 1.0);
  EXPECT_TRUE(ifs.conditionalsChanged());
  EXPECT_EQ(*s1->getValuePtr(), 1.0);  // only the conditions are written
  ifs.updateConditionals();
  EXPECT_EQ(*s1->getValuePtr(), 0.0);
  EXPECT_EQ(*s2->getValuePtr(), 1.0);
  EXPECT_FALSE(ifs.conditionalsChanged());
  // x = 6 turns both conditions the other way: x > 2 is true and x < 5 is false.
  t.set("x", 6.0);
  EXPECT_TRUE(ifs.conditionalsChanged());
  ifs.updateConditionals();
  EXPECT_FALSE(ifs.conditionalsChanged());
  EXPECT_EQ(*s1->getValuePtr(), 1.0);
  EXPECT_EQ(*s2->getValuePtr(), 0.0);

  // A case switch: the self transition holds from x > 0 on but changes nothing.
  Switch sw(t);
  DAE cases(t.time.get(), nullptr);
  cases.setConditionals({sw.selectors[0]});
  // At x = 0.5 only the self transition holds, and it targets the case already active, so nothing
  // changes.
  t.set("x", 0.5);
  EXPECT_FALSE(cases.conditionalsChanged());
  cases.updateConditionals();
  EXPECT_EQ(sw.flags(), (std::vector<double>{1, 0, 0}));
  // At x = 1.5 the transition to case 1 also holds; the check reports it, and the update moves the
  // flag from case 0 to case 1.
  t.set("x", 1.5);
  EXPECT_TRUE(cases.conditionalsChanged());
  EXPECT_EQ(sw.flags(), (std::vector<double>{1, 0, 0}));
  cases.updateConditionals();
  EXPECT_EQ(sw.flags(), (std::vector<double>{0, 1, 0}));
  EXPECT_FALSE(cases.conditionalsChanged());  // case 1 has no transitions
}

class DAECalcCall : public CalcObjectFixture {};

TEST_F(DAECalcCall, JacobianEntriesComeFromThePluginPartials) {
  std::unique_ptr<KUTA::Model> model = plugin("Scaler");
  KUTA::CalcObject* object = created(*model);
  SmartPtr<KUTA::CalcMethod> method = object->getMethod("scale");
  method->check(workspace.getUnits());
  ASSERT_TRUE(method->isChecked());
  ProblemTree t;
  t.differentiable({"x", "y"});
  SmartPtr<EqNode> input = t.tree("(* x (exp y))");
  SmartPtr<EqNode> link = new EqNode(KUTA::NODE_METHOD_DERIVATIVE, input.get(), nullptr);
  SmartPtr<EqNode> output = new EqNode(KUTA::NODE_METHOD, nullptr, link.get());
  // Input and output arrays have dimension {1}; the link array has dimension {1, 1}.
  SmartPtr<KUTA::EqNodeArray> in = new KUTA::EqNodeArray(std::vector<long>{1}, nullptr, nullptr, nullptr);
  SmartPtr<KUTA::EqNodeArray> out = new KUTA::EqNodeArray(std::vector<long>{1}, nullptr, nullptr, nullptr);
  SmartPtr<KUTA::EqNodeArray> links = new KUTA::EqNodeArray(std::vector<long>{1, 1}, nullptr, nullptr, nullptr);
  in->setElement(0, input.get());
  out->setElement(0, output.get());
  links->setElement(0, link.get());
  // One calc call ties the checked method to its input, output and link arrays.
  std::vector<SmartPtr<KUTA::CalcCall>> calls = {new KUTA::CalcCall(method.get(), in.get(), out.get(), links.get(), nullptr)};
  // The left side of e1 is the method's output node, so row 0's dependence on x and y comes
  // through the input x*exp(y).
  SmartPtr<EqNode> e1 = new EqNode(KUTA::NODE_EQUATION, output.get(), t.tree("(* x_d 3)").get());
  SmartPtr<EqNode> e2 = t.tree("(eq (+ x y) y_d)");
  DAE dae(t.time.get(), nullptr);
  dae.addEquation(e1.get());
  dae.addEquation(e2.get());
  addVariables(dae, t, {"x", "y"});
  dae.setCalcCalls(&calls);
  // Row 0 holds x and y in dF/dy, read through the calc call's input, and the Jacobian entries are
  // checked against central differences.
  EXPECT_EQ(row(dae.patternY(), 0), (std::vector<int>{0, 1}));
  expectDAEJacobians(dae, 0.0, {1.5, 0.3}, {-2.0, 0.4});
}

}  // namespace
