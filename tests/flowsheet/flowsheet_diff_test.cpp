// Symbolic time derivatives: the shapes of the rules, the failures, and trees whose
// derivative evaluates to the chain rule over numeric and SymPy partial derivatives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "flowsheet/any_node.h"
#include "flowsheet/flowsheet.h"
#include "node_tree.h"

namespace {

using KUTA::EqNode;
using KUTA::FlowSheet;
using KUTA::VarNode;
using Node = SmartPtr<EqNode>;

class DiffTest : public ::testing::Test, public DeviceModels {
protected:
  DiffTest() : fs(plant) {}
  Node diff(const Node& node) { return fs.diff(node.get()); }
  std::string diffError(const Node& node) {
    try {
      fs.diff(node.get());
    } catch (const std::string& e) {
      return e;
    }
    return "";
  }
  // Sets a variable's value and its derivative's.
  void set(NodeTree& trees, const char* name, double x, double dx) {
    trees.set(name, x);
    trees.var(name)->getDerivative()->setValue(dx);
  }

  FlowSheet fs;
};

TEST_F(DiffTest, ShapesOfTheRules) {
  NodeTree trees;
  VarNode* x = trees.var("x");
  EqNode* dx = x->getDerivative();
  EXPECT_TRUE(diff(EqNode::makeReal(3)).isNull());
  EXPECT_TRUE(diff(VarNode::makeParameter()).isNull());
  EXPECT_TRUE(diff(trees.parse("(sign x)")).isNull());
  EXPECT_TRUE(diff(trees.parse("(round x)")).isNull());
  Node one = diff(fs.getTime());
  EXPECT_EQ(one->getType(), KUTA::NODE_REAL);
  EXPECT_EQ(*one->getValuePtr(), 1.0);
  EXPECT_EQ(diff(x).get(), dx);
  // An input reads the derivative of the output it is connected to.
  SmartPtr<VarNode> in = VarNode::makeInput();
  EXPECT_TRUE(diff(in).isNull());
  in->setLeft(x);
  EXPECT_EQ(diff(in).get(), dx);
  in->setLeft(nullptr);

  Node three = EqNode::makeReal(3);
  Node d = diff(new EqNode(KUTA::NODE_TIMES, three.get(), x));
  EXPECT_EQ(d->getType(), KUTA::NODE_TIMES);
  EXPECT_EQ(d->leftNode(), three.get());
  EXPECT_EQ(d->rightNode(), dx);

  Node two = EqNode::makeReal(2);
  d = diff(new EqNode(KUTA::NODE_POWER, x, two.get()));
  ASSERT_EQ(d->getType(), KUTA::NODE_TIMES);
  EXPECT_EQ(d->rightNode(), dx);
  EXPECT_EQ(d->leftNode()->getType(), KUTA::NODE_TIMES);
  EXPECT_EQ(d->leftNode()->leftNode(), two.get());
  EXPECT_EQ(d->leftNode()->rightNode(), x);
  EXPECT_EQ(diff(new EqNode(KUTA::NODE_POWER, x, EqNode::makeReal(1).get())).get(), dx);
  d = diff(new EqNode(KUTA::NODE_POWER, x, EqNode::makeInteger(0).get()));
  ASSERT_FALSE(d.isNull());
  EXPECT_EQ(d->getType(), KUTA::NODE_REAL);
  EXPECT_EQ(*d->getValuePtr(), 0.0);

  // An if node with a constant branch: the constant 0 there, the same flag.
  Node flag = new EqNode(KUTA::NODE_IF, true);
  Node ifNode = new EqNode(KUTA::NODE_IF, x, EqNode::makeReal(5).get());
  ifNode->setValuePtr(flag->getValuePtr(), false);
  d = diff(ifNode);
  EXPECT_EQ(d->getType(), KUTA::NODE_IF);
  EXPECT_FALSE(d->ownsValue());
  EXPECT_EQ(d->getValuePtr(), flag->getValuePtr());
  EXPECT_EQ(d->leftNode(), dx);
  EXPECT_EQ(*d->rightNode()->getValuePtr(), 0.0);
  // A case chain: each link shares its flag.
  std::vector<Node> flags = {new EqNode(KUTA::NODE_CASE, true), new EqNode(KUTA::NODE_CASE, true)};
  Node second = new EqNode(KUTA::NODE_CASE, EqNode::makeReal(1).get(), nullptr);
  second->setValuePtr(flags[1]->getValuePtr(), false);
  Node head = new EqNode(KUTA::NODE_CASE, x, second.get());
  head->setValuePtr(flags[0]->getValuePtr(), false);
  d = diff(head);
  EXPECT_EQ(d->getValuePtr(), flags[0]->getValuePtr());
  EXPECT_EQ(d->leftNode(), dx);
  EXPECT_EQ(d->rightNode()->getValuePtr(), flags[1]->getValuePtr());
  EXPECT_EQ(*d->rightNode()->leftNode()->getValuePtr(), 0.0);
  // Sums keep the nonzero argument derivatives, in reverse order.
  d = diff(trees.parse("(sum x 4 (* 2 x))"));
  EXPECT_EQ(fs.str(d.get()), "sum(2*var(0)', var(0)')");
}

TEST_F(DiffTest, Failures) {
  NodeTree trees;
  EXPECT_EQ(diffError(new EqNode(KUTA::NODE_PLUS, trees.var("x"), new EqNode(KUTA::NODE_METHOD, true))),
            "cannot differentiate a calculation object method");
  for (const char* tree : {"(+ x (> x 1))", "(and x 1)", "(not x)", "(code 58 x)", "(code 61 x)", "(code 64 x)"}) {
    EXPECT_EQ(diffError(trees.parse(tree)), "Internal Error in FlowSheet::diff(EqNode*), default") << tree;
  }
}

// Each mend as a case: evaluated at x = 2, y = 3 (or as stated), x' = 5, y' = 7.
TEST_F(DiffTest, Mends) {
  NodeTree trees;
  set(trees, "x", 2.0, 5.0);
  set(trees, "y", 3.0, 7.0);
  auto dt = [&](const Node& f) {
    f->update();
    Node d = diff(f);
    return *d->update();
  };
  // A product chain keeps its last factor's term.
  EXPECT_EQ(dt(trees.parse("(prod x y)")), 5.0 * 3.0 + 2.0 * 7.0);
  EXPECT_EQ(dt(trees.parse("(prodt x y x)")), 5.0 * 3.0 * 2.0 + 2.0 * (7.0 * 2.0 + 3.0 * 5.0));
  EXPECT_EQ(dt(trees.parse("(prod y)")), 7.0);
  // The signed square root of a negative argument.
  set(trees, "x", -4.0, 1.0);
  EXPECT_EQ(dt(trees.parse("(sqrt x)")), 0.25);
  set(trees, "x", 2.0, 5.0);
  // A minimum or maximum: the selected argument's derivative.
  Node min = trees.parse("(min x (* 3 y) 10)");
  EXPECT_EQ(dt(min), 5.0);
  set(trees, "x", 20.0, 5.0);
  EXPECT_EQ(dt(min), 21.0);
  set(trees, "y", 4.0, 7.0);
  EXPECT_EQ(dt(min), 0.0);
  EXPECT_EQ(fs.str(diff(min).get()), "diff(min(var(0), 3*var(0), 10))");
  EXPECT_TRUE(diff(trees.parse("(max 1 2)")).isNull());
  // The derivative of the selected argument, differentiated numerically as well.
  Node select = diff(min);
  select->update();
  EXPECT_EQ(select->derivative(trees.var("y")->getDerivative()), 0.0);
  set(trees, "y", 1.0, 7.0);
  select->update();
  EXPECT_EQ(select->derivative(trees.var("y")->getDerivative()), 3.0);
  // An exponent that is a parameter: a later change of the parameter is seen.
  set(trees, "x", 2.0, 1.0);
  SmartPtr<VarNode> p = VarNode::makeParameter();
  p->setValue(3.0);
  Node power = new EqNode(KUTA::NODE_POWER, trees.var("x"), p.get());
  Node dPower = diff(power);
  EXPECT_EQ(*dPower->update(), 12.0);
  p->setValue(2.0);
  EXPECT_EQ(*dPower->update(), 4.0);
  // An any constant exponent is taken as a number now.
  Node anyPower = new EqNode(KUTA::NODE_POWER, trees.var("x"), new KUTA::AnyNode(boost::any(3)));
  EXPECT_EQ(*diff(anyPower)->update(), 12.0);
}

// The derivative of a minimum or maximum differentiated again and again, along cubic
// trajectories x(t) and y(t) whose derivative nodes are linked as index reduction links
// them (x' to x'', x'' to x'''): each order against central differences of the order
// before, and against the same order of the selected argument written alone.
TEST_F(DiffTest, SelectNodesDifferentiateToAnyOrder) {
  NodeTree trees;
  // x' -> x'' -> x''' as the derivative nodes of further variables; x'''' is zero.
  for (const char* name : {"x", "y"}) {
    EqNode* d = trees.var(name)->getDerivative();
    for (int order = 2; order <= 3; ++order) {
      EqNode* next = trees.var(std::string(name) + std::to_string(order))->getDerivative();
      d->setRight(next);
      d = next;
    }
  }
  // x(t) = 1 - 2t + t^2 - 0.5t^3, y(t) = 0.5 + t + 0.25t^3.
  const double cx[4] = {1.0, -2.0, 1.0, -0.5}, cy[4] = {0.5, 1.0, 0.0, 0.25};
  auto setAt = [&](double t) {
    for (int which = 0; which < 2; ++which) {
      const double* c = which == 0 ? cx : cy;
      const std::string name = which == 0 ? "x" : "y";
      const double value[4] = {c[0] + t * (c[1] + t * (c[2] + t * c[3])), c[1] + t * (2 * c[2] + 3 * t * c[3]),
                               2 * c[2] + 6 * t * c[3], 6 * c[3]};
      trees.set(name, value[0]);
      trees.var(name)->getDerivative()->setValue(value[1]);
      trees.var(name + "2")->getDerivative()->setValue(value[2]);
      trees.var(name + "3")->getDerivative()->setValue(value[3]);
    }
  };
  struct Case {
    const char* tree;
    const char* selected;  // the argument selected at t, alone; null for a constant
    double t;
  };
  const Case cases[] = {
      {"(max (+ (^ x 2) (^ y 2)) -5)", "(+ (^ x 2) (^ y 2))", 0.3},
      {"(min x (* 3 y) 10)", "x", 0.0},            // x = 1 below 3y = 1.5
      {"(min x (* 3 y) 10)", "(* 3 y)", -0.5},     // 3y = -0.09 below x = 2.19
      {"(max (* x y) 10 (exp x))", nullptr, 0.0},  // 10 above 0.5 and e
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tree) + " at t = " + std::to_string(c.t));
    Node f = trees.parse(c.tree);
    Node alone = c.selected ? trees.parse(c.selected) : Node();
    std::vector<Node> orders{f}, plain{alone};
    for (int k = 1; k <= 4; ++k) {
      orders.push_back(diff(orders.back()));
      plain.push_back(plain.back() ? diff(plain.back()) : Node());
    }
    auto value = [&](const Node& node, double t) {
      setAt(t);
      f->update();
      return node ? *node->update() : 0.0;
    };
    const double h = 1e-5;
    for (size_t k = 1; k <= 4; ++k) {
      SCOPED_TRACE(k);
      // Beyond x''' the derivatives of x and y are zero.
      EXPECT_EQ(orders[k].isNull(), k == 4 && c.selected && std::string(c.selected).find('^') == std::string::npos);
      if (orders[k]) {
        EXPECT_EQ(orders[k]->getType(), KUTA::NODE_SELECT);
      }
      const double exact = value(orders[k], c.t);
      const double central = (value(orders[k - 1], c.t + h) - value(orders[k - 1], c.t - h)) / (2 * h);
      EXPECT_NEAR(exact, central, 1e-6 * (1.0 + std::fabs(exact)));
      EXPECT_EQ(exact, value(plain[k], c.t));
    }
  }
}

// A select node as an operand: the numeric derivative reads the value of the argument's
// derivative it selects (checked by central differences in x and in x').
TEST_F(DiffTest, SelectNodeValueAsAnOperand) {
  NodeTree trees;
  EqNode* dx = trees.var("x")->getDerivative();
  trees.var("y")->getDerivative();
  Node f = trees.parse("(* (max x y) x)");
  Node d = diff(f);  // max(x, y)' x + max(x, y) x'
  for (double x : {2.0, -1.0}) {  // x selected, then y
    SCOPED_TRACE(x);
    auto at = [&](EqNode* leaf, double value) {
      set(trees, "x", x, 3.0);
      set(trees, "y", 0.5, -7.0);
      leaf->setValue(value);
      f->update();
      return *d->update();
    };
    for (EqNode* leaf : {static_cast<EqNode*>(trees.var("x")), dx}) {
      const double base = leaf == dx ? 3.0 : x, h = 1e-6;
      const double central = (at(leaf, base + h) - at(leaf, base - h)) / (2 * h);
      at(leaf, base);
      EXPECT_NEAR(d->derivative(leaf), central, 1e-7);
    }
  }
}

TEST_F(DiffTest, LongChains) {
  const int n = 100000;
  NodeTree trees;
  set(trees, "x", 1.0, 2.0);
  Node plus = trees.var("x");
  for (int i = 1; i < n; ++i) plus = new EqNode(KUTA::NODE_PLUS, plus.get(), trees.var("x"));
  std::vector<Node> terms(static_cast<size_t>(n), Node(trees.var("x")));
  Node sum = NodeTree::chain(KUTA::NODE_SUM, terms);
  Node dPlus = diff(plus);
  Node dSum = diff(sum);
  EXPECT_EQ(*dPlus->update(), 2.0 * n);
  EXPECT_EQ(*dSum->update(), 2.0 * n);
  EXPECT_EQ(fs.str(dPlus.get()).size(), static_cast<size_t>(n) * 8 - 1);  // "var(0)'" joined by "+"
}

// The trees of node_oracle.txt with random derivative values x'_i: diff(f) evaluates to the
// sum of the partial derivatives times x'_i, both from derivative and from SymPy's partials
// (the chain rule of d/dt f(x(t))).
TEST_F(DiffTest, RandomTreesFollowTheChainRule) {
  std::ifstream in(KUTA_TEST_DATA_DIR "/flowsheet/node_oracle.txt");
  std::mt19937 random(17);
  std::uniform_real_distribution<double> rate(-3.0, 3.0);
  const char* const names[] = {"x1", "x2", "x3", "x4"};
  std::string line;
  int count = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    ASSERT_EQ(fields.size(), 4u);
    SCOPED_TRACE("node_oracle.txt:" + std::to_string(number) + ": " + fields[0]);
    std::istringstream point(fields[1]);
    std::istringstream partials(fields[3]);
    NodeTree trees;
    double rates[4];
    double sympy[4];
    for (int i = 0; i < 4; ++i) {
      std::string x, d;
      point >> x;
      partials >> d;
      rates[i] = rate(random);
      sympy[i] = std::strtod(d.c_str(), nullptr);
      set(trees, names[i], std::strtod(x.c_str(), nullptr), rates[i]);
    }
    Node f = trees.parse(fields[0]);
    f->update();
    double numeric = 0.0, symbolic = 0.0, scale = 0.0, sympyScale = 0.0;
    for (int i = 0; i < 4; ++i) {
      const double d = f->derivative(trees.var(names[i]));
      numeric += d * rates[i];
      scale += std::fabs(d * rates[i]);
      symbolic += sympy[i] * rates[i];
      sympyScale += std::fabs(sympy[i] * rates[i]);
    }
    Node df = diff(f);
    const double value = df ? *df->update() : 0.0;
    EXPECT_LE(std::fabs(value - numeric), 1e-12 * scale + 1e-300) << value << " vs " << numeric;
    EXPECT_LE(std::fabs(value - symbolic), 1e-9 * sympyScale + 1e-13) << value << " vs " << symbolic;
    ++count;
  }
  EXPECT_GE(count, 300);
}

}  // namespace
