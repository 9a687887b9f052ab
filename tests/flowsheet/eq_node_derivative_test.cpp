// Numeric partial derivatives of evaluated expression trees: the rule of every code, the
// slopes that cannot be taken, and the selection of branches and arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "flowsheet/eq_node.h"
#include "flowsheet/var_node.h"
#include "node_tree.h"

namespace {

using KUTA::EqNode;
using KUTA::EqNodeException;
using KUTA::VarNode;

// Message for a node code that has no derivative rule, matched exactly.
const char* const kUnknown = "Unknown Error in evaluting derivative expression";
// Message for a slope whose denominator, as stored by the last evaluation, is zero.
const char* const kDivide = "divide by zero on derivative";

// One case: a tree evaluated at x, y, z; its derivative with respect to one of them, or the
// exact message.
struct DerivativeCase {
  // Tree text in NodeTree's prefix form, where x, y and z name variables set to the three values.
  const char* tree;
  double x, y, z;
  // Variable to differentiate by. One the tree does not use, such as z in (* x y), gives zero.
  const char* wrt;
  double expected;
  // Null when expected holds the value. Otherwise this is the exact message, and expected is not
  // checked.
  const char* error;
};

// Lets gtest show a failing case as its tree, variable and point.
std::ostream& operator<<(std::ostream& out, const DerivativeCase& k) {
  return out << k.tree << " d/d" << k.wrt << " at " << k.x << ", " << k.y << ", " << k.z;
}

class DerivativeTableTest : public ::testing::TestWithParam<DerivativeCase> {};

TEST_P(DerivativeTableTest, ValueOrMessage) {
  const DerivativeCase& k = GetParam();
  NodeTree trees;
  trees.set("x", k.x);
  trees.set("y", k.y);
  trees.set("z", k.z);
  SmartPtr<EqNode> root = trees.parse(k.tree);
  // Evaluation must come first, since derivative reads the values it stored.
  root->update();
  std::string error;
  double d = 0.0;
  try {
    d = root->derivative(trees.var(k.wrt));
  } catch (const EqNodeException& e) {
    error = e.what();
    // Each failure names the node where it arose.
    EXPECT_NE(e.getNode(), nullptr);
  }
  if (k.error) {
    EXPECT_EQ(error, k.error);
  } else {
    ASSERT_EQ(error, "");
    // Library functions may differ from the compiler's folding of the expected value in the
    // last bit; the exact cases are exact in either.
    EXPECT_DOUBLE_EQ(d, k.expected);
    // EXPECT_DOUBLE_EQ treats -0.0 and 0.0 as equal, so the sign check keeps a zero slope of the
    // wrong sign from passing.
    EXPECT_EQ(std::signbit(d), std::signbit(k.expected));
  }
}

// The slope of 2^x is 8·ln2 at x = 3 and ln2 at x = 0.
const double ln2 = std::log(2.0);

// Worked cases: (/ x y) at 2, 4 by y is -2/16 = -0.125. (prod x y z) at x = 0 is y·z = 6 by x and
// 0 by y. (^ x y) at 2, 3 is 3·4 = 12 by x and 8·ln2 by y. (^ x x) at 2 is 4·(ln2 + 1). (min x y)
// at a tie follows x. (^ x 0.5) at 0 fails by x but gives 0 by y, which neither base nor exponent
// depends on.
INSTANTIATE_TEST_SUITE_P(
    Rules, DerivativeTableTest,
    ::testing::Values(
        DerivativeCase{"(* x y)", 2, 3, 0, "x", 3.0, nullptr}, DerivativeCase{"(* x y)", 2, 3, 0, "y", 2.0, nullptr},
        DerivativeCase{"(* x y)", 2, 3, 0, "z", 0.0, nullptr}, DerivativeCase{"(eq x y)", 2, 3, 0, "y", -1.0, nullptr},
        DerivativeCase{"(+ x y)", 2, 3, 0, "x", 1.0, nullptr}, DerivativeCase{"(- x (* 3 x))", 2, 3, 0, "x", -2.0, nullptr},
        DerivativeCase{"(/ x y)", 2, 4, 0, "y", -0.125, nullptr}, DerivativeCase{"(/ x y)", 2, 4, 0, "x", 0.25, nullptr},
        DerivativeCase{"(neg x)", 2, 0, 0, "x", -1.0, nullptr}, DerivativeCase{"(sign x)", 2, 0, 0, "x", 0.0, nullptr},
        DerivativeCase{"(round x)", 2, 0, 0, "x", 0.0, nullptr}, DerivativeCase{"(abs x)", 0, 0, 0, "x", 0.0, nullptr},
        DerivativeCase{"(abs x)", -2, 0, 0, "x", -1.0, nullptr}, DerivativeCase{"(abs x)", 2, 0, 0, "x", 1.0, nullptr},
        DerivativeCase{"(sqrt x)", 4, 0, 0, "x", 0.25, nullptr}, DerivativeCase{"(sqrt x)", -4, 0, 0, "x", 0.25, nullptr},
        DerivativeCase{"(sin x)", 2, 0, 0, "x", std::cos(2.0), nullptr},
        DerivativeCase{"(cos x)", 2, 0, 0, "x", -std::sin(2.0), nullptr},
        DerivativeCase{"(tan x)", 0.5, 0, 0, "x", 1 + std::tan(0.5) * std::tan(0.5), nullptr},
        DerivativeCase{"(asin x)", 0.5, 0, 0, "x", 1 / std::sqrt(0.75), nullptr},
        DerivativeCase{"(acos x)", 0.5, 0, 0, "x", -1 / std::sqrt(0.75), nullptr},
        DerivativeCase{"(atan x)", 2, 0, 0, "x", 0.2, nullptr}, DerivativeCase{"(exp x)", 2, 0, 0, "x", std::exp(2.0), nullptr},
        DerivativeCase{"(ln x)", 4, 0, 0, "x", 0.25, nullptr},
        DerivativeCase{"(log x)", 10, 0, 0, "x", 1 / (2.302585093 * 10), nullptr},
        DerivativeCase{"(tanh x)", 2, 0, 0, "x", 1 - std::tanh(2.0) * std::tanh(2.0), nullptr},
        DerivativeCase{"(coth x)", 2, 0, 0, "x", 1 - (1 / std::tanh(2.0)) * (1 / std::tanh(2.0)), nullptr},
        DerivativeCase{"(cosh x)", 2, 0, 0, "x", std::sinh(2.0), nullptr},
        DerivativeCase{"(sinh x)", 2, 0, 0, "x", std::cosh(2.0), nullptr},
        DerivativeCase{"(sum x y x)", 2, 3, 0, "x", 2.0, nullptr},
        DerivativeCase{"(sumt (* 2 x) y)", 2, 3, 0, "x", 2.0, nullptr},
        DerivativeCase{"(prod x y z)", 0, 2, 3, "x", 6.0, nullptr}, DerivativeCase{"(prod x y z)", 0, 2, 3, "y", 0.0, nullptr},
        DerivativeCase{"(prod x y z)", 1, 2, 3, "y", 3.0, nullptr},
        DerivativeCase{"(prodt x x y)", 0, 2, 0, "x", 0.0, nullptr},
        DerivativeCase{"(prod x 0 (/ 1 z))", 2, 0, 4, "x", 0.0, nullptr},
        DerivativeCase{"(min x y)", 5, 2, 0, "y", 1.0, nullptr}, DerivativeCase{"(min x y)", 5, 2, 0, "x", 0.0, nullptr},
        DerivativeCase{"(min x y)", 2, 2, 0, "x", 1.0, nullptr}, DerivativeCase{"(min x y)", 2, 2, 0, "y", 0.0, nullptr},
        DerivativeCase{"(max x (* 3 y))", 2, 1, 0, "y", 3.0, nullptr},
        // Powers: the exponent's derivative decides which slope is taken.
        DerivativeCase{"(^ x 3)", 2, 0, 0, "x", 12.0, nullptr}, DerivativeCase{"(^ 2 x)", 3, 0, 0, "x", 8 * ln2, nullptr},
        DerivativeCase{"(^ 2 x)", 0, 0, 0, "x", ln2, nullptr}, DerivativeCase{"(^ x 0)", 2, 0, 0, "x", 0.0, nullptr},
        DerivativeCase{"(^ x 1)", 0, 0, 0, "x", 1.0, nullptr}, DerivativeCase{"(^ x 2)", 0, 0, 0, "x", 0.0, nullptr},
        DerivativeCase{"(^ x y)", 0, 3, 0, "x", 0.0, nullptr}, DerivativeCase{"(^ x y)", 0, 3, 0, "y", 0.0, nullptr},
        DerivativeCase{"(^ x 0.5)", 0, 0, 0, "x", 0.0, kDivide},
        DerivativeCase{"(^ x 0.5)", 0, 0, 0, "y", 0.0, nullptr},
        DerivativeCase{"(^ x y)", 2, 3, 0, "x", 12.0, nullptr}, DerivativeCase{"(^ x y)", 2, 3, 0, "y", ln2 * 8, nullptr},
        DerivativeCase{"(^ x x)", 2, 0, 0, "x", 4 * (ln2 + 1), nullptr},
        DerivativeCase{"(^ x 2)", 3, 0, 0, "y", 0.0, nullptr},
        // Slopes through a stored zero: zero under a zero inner derivative, else a failure.
        DerivativeCase{"(+ (sqrt x) y)", 0, 1, 0, "y", 1.0, nullptr},
        DerivativeCase{"(+ (sqrt x) y)", 0, 1, 0, "x", 0.0, kDivide},
        DerivativeCase{"(+ (ln x) y)", 0, 1, 0, "y", 1.0, nullptr}, DerivativeCase{"(ln x)", 0, 0, 0, "x", 0.0, kDivide},
        DerivativeCase{"(+ (log x) y)", 0, 1, 0, "y", 1.0, nullptr}, DerivativeCase{"(log x)", 0, 0, 0, "x", 0.0, kDivide},
        DerivativeCase{"(+ (asin x) y)", 1, 1, 0, "y", 1.0, nullptr}, DerivativeCase{"(asin x)", 1, 0, 0, "x", 0.0, kDivide},
        DerivativeCase{"(+ (acos x) y)", -1, 1, 0, "y", 1.0, nullptr}, DerivativeCase{"(acos x)", -1, 0, 0, "x", 0.0, kDivide},
        // Codes without a rule.
        DerivativeCase{"(> x y)", 2, 1, 0, "x", 0.0, kUnknown}, DerivativeCase{"(and x y)", 2, 1, 0, "x", 0.0, kUnknown},
        DerivativeCase{"(not x)", 2, 1, 0, "x", 0.0, kUnknown}, DerivativeCase{"(== x y)", 2, 1, 0, "z", 0.0, kUnknown}));

// A divisor is read as the last evaluation left it: a leaf set to zero afterwards fails, an
// interior divisor keeps its stored value.
TEST(DerivativeTest, StoredZeroDivisorFailsWithoutReevaluation) {
  // (/ x y) is first evaluated at y = 1 and stores 2.
  NodeTree trees;
  trees.set("x", 2.0);
  trees.set("y", 1.0);
  SmartPtr<EqNode> root = trees.parse("(/ x y)");
  EXPECT_EQ(*root->update(), 2.0);
  // Only the leaf changes and the root is not re-evaluated, yet the division reads y's current
  // zero and fails.
  trees.set("y", 0.0);
  try {
    root->derivative(trees.var("x"));
    FAIL();
  } catch (const EqNodeException& e) {
    EXPECT_STREQ(e.what(), kDivide);
    // The exception names the division node, not the leaf.
    EXPECT_EQ(e.getNode(), root.get());
  }
  // An interior divisor keeps its stored value until the next evaluation.
  trees.set("y", 3.0);
  // (- y 1) is evaluated at y = 3 and stores 2.
  SmartPtr<EqNode> inner = trees.parse("(/ x (- y 1))");
  inner->update();
  trees.set("y", 1.0);
  // With y now 1 the divisor would be 0, but its stored 2 is used, so d/dx of x/2 is 0.5.
  EXPECT_EQ(inner->derivative(trees.var("x")), 0.5);
}

TEST(DerivativeTest, CodesWithoutARuleFail) {
  // Each raw code is built as a node over the constants 1 and 2. Every one throws kUnknown naming
  // that node, even when differentiated by itself.
  for (int code : {1, 2, 4, 5, 8, 9, 10, 11, 18, 21, 22, 23, 24, 25, 26, 27, 28, 37, 58, 61, 62, 70}) {
    SmartPtr<EqNode> node = new EqNode(code, EqNode::makeReal(1).get(), EqNode::makeReal(2).get());
    try {
      node->derivative(node.get());
      ADD_FAILURE() << code;
    } catch (const EqNodeException& e) {
      EXPECT_STREQ(e.what(), kUnknown) << code;
      EXPECT_EQ(e.getNode(), node.get()) << code;
    }
  }
}

// A leaf counts as the variable when it shares the variable's double, not only when it is the same
// node.
TEST(DerivativeTest, EveryLeafSharingTheDoubleIsTheVariable) {
  SmartPtr<VarNode> x = VarNode::makeVariable();
  SmartPtr<VarNode> in = VarNode::makeInput();
  in->setValuePtr(x->getValuePtr(), false);
  SmartPtr<EqNode> time = new EqNode(KUTA::NODE_TIME, true);
  SmartPtr<VarNode> p = VarNode::makeParameter();
  VarNode* dx = x->getDerivative();
  SmartPtr<EqNode> sum = NodeTree::chain(KUTA::NODE_SUM, {x, in, time, p, dx, new EqNode(15, true)});
  sum->update();
  // x and the input share one double, so each counts: 1 + 1 = 2.
  EXPECT_EQ(sum->derivative(x.get()), 2.0);
  EXPECT_EQ(sum->derivative(in.get()), 2.0);
  // time, the parameter and the derivative node each match only themselves, giving 1.
  EXPECT_EQ(sum->derivative(time.get()), 1.0);
  EXPECT_EQ(sum->derivative(p.get()), 1.0);
  EXPECT_EQ(sum->derivative(dx), 1.0);
  // A variable without a value matches nothing, not even leaves without a value.
  SmartPtr<VarNode> loose = VarNode::makeInput();
  VarNode* dLoose = loose->getDerivative();
  SmartPtr<EqNode> withLoose = new EqNode(KUTA::NODE_PLUS, loose.get(), dLoose);
  // An input with no value pointer matches nothing, so both it and its derivative node give 0.
  EXPECT_EQ(withLoose->derivative(loose.get()), 0.0);
  EXPECT_EQ(withLoose->derivative(dLoose), 0.0);
  EXPECT_EQ(sum->derivative(nullptr), 0.0);
  dx->setLeft(nullptr);
  dLoose->setLeft(nullptr);
}

// if and case nodes differentiate only the branch their flag selects, reading that flag through a
// shared value pointer.
TEST(DerivativeTest, SelectionsDifferentiateTheSelectedBranch) {
  NodeTree trees;
  trees.set("x", 2.0);
  KUTA::VarNode* x = trees.var("x");
  SmartPtr<EqNode> flag = new EqNode(KUTA::NODE_IF, true);
  SmartPtr<EqNode> ifNode = new EqNode(KUTA::NODE_IF, trees.parse("(* 3 x)").get(), trees.parse("(* 5 x)").get());
  // ifNode reads its selector from flag's double, so setting flag switches branches without
  // touching ifNode.
  ifNode->setValuePtr(flag->getValuePtr(), false);
  // The if node as an operand: its value is the selected branch's, not its flag.
  SmartPtr<EqNode> product = new EqNode(KUTA::NODE_TIMES, x, ifNode.get());
  product->update();
  // With the first branch selected, the branch value is 3x = 6, so d(x·if)/dx = if + x·3 = 6 + 6.
  EXPECT_EQ(product->derivative(x), 6.0 + 6.0);
  flag->setValue(0.0);
  product->update();
  // Flag 0 selects the second branch, 5x = 10, so the slope is 10 + 2·5 = 10 + 10.
  EXPECT_EQ(product->derivative(x), 10.0 + 10.0);
  flag->setValue(std::numeric_limits<double>::quiet_NaN());
  // A NaN flag selects the first branch, giving slope 3.
  EXPECT_EQ(ifNode->derivative(x), 3.0);

  // A case chain: each case node links to the next through its right operand and reads its flag
  // from its own entry.
  std::vector<SmartPtr<EqNode>> flags = {new EqNode(KUTA::NODE_CASE, true), new EqNode(KUTA::NODE_CASE, true)};
  SmartPtr<EqNode> second = new EqNode(KUTA::NODE_CASE, trees.parse("(* 7 x)").get(), nullptr);
  second->setValuePtr(flags[1]->getValuePtr(), false);
  SmartPtr<EqNode> head = new EqNode(KUTA::NODE_CASE, trees.parse("(* 2 x)").get(), second.get());
  head->setValuePtr(flags[0]->getValuePtr(), false);
  flags[0]->setValue(0.0);
  // head's flag 0 passes the choice on to second, giving slope 7.
  EXPECT_EQ(head->derivative(x), 7.0);
  flags[1]->setValue(0.0);
  // With both flags 0 no branch is selected and the slope is 0.
  EXPECT_EQ(head->derivative(x), 0.0);
  flags[0]->setValue(-1.0);
  // Any nonzero flag, here -1, selects head's own branch, giving slope 2.
  EXPECT_EQ(head->derivative(x), 2.0);
}

// A plugin output sums, over the NODE_METHOD_DERIVATIVE chain on its right, each node's stored
// coefficient times the slope of its input.
TEST(DerivativeTest, PluginOutputSkipsZeroCoefficients) {
  NodeTree trees;
  trees.set("x", 2.0);
  trees.set("y", 3.0);
  // The first input holds a comparison, which has no derivative: its zero coefficient
  // keeps it from being differentiated.
  SmartPtr<EqNode> second = new EqNode(KUTA::NODE_METHOD_DERIVATIVE, trees.parse("(* y 1)").get(), nullptr);
  SmartPtr<EqNode> first = new EqNode(KUTA::NODE_METHOD_DERIVATIVE, trees.parse("(> x 1)").get(), second.get());
  first->setValue(0.0);
  second->setValue(2.0);
  SmartPtr<EqNode> output = new EqNode(KUTA::NODE_METHOD, nullptr, first.get());
  first->leftNode()->update();
  second->leftNode()->update();
  // By y only second contributes: 2 · d(y·1)/dy = 2.
  EXPECT_EQ(output->derivative(trees.var("y")), 2.0);
  EXPECT_EQ(output->derivative(trees.var("x")), 0.0);
  first->setValue(0.5);
  // A nonzero coefficient on the comparison gets it differentiated, and that throws.
  EXPECT_THROW(output->derivative(trees.var("x")), EqNodeException);
  SmartPtr<EqNode> noLinks = new EqNode(KUTA::NODE_METHOD, true);
  // An output with no chain has slope 0.
  EXPECT_EQ(noLinks->derivative(trees.var("x")), 0.0);
}

}  // namespace
