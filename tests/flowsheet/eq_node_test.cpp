// Expression nodes: construction, value sharing, active values, derivative nodes, constants
// of any kind, release of long chains, and evaluation of every node code.
#include "flowsheet/eq_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "flowsheet/any_node.h"
#include "flowsheet/var_node.h"
#include "node_tree.h"
#include "units/unit.h"

namespace {

using KUTA::AnyNode;
using KUTA::EqNode;
using KUTA::EqNodeException;
using KUTA::VarNode;

// Used as flag values and expected results in the selection and evaluation tables below.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The message of the exception that evaluating node throws, or "" when it does not throw.
std::string updateError(EqNode* node, EqNode** failing = nullptr) {
  try {
    // Evaluated only for its exceptions; the result pointer is discarded. The caller compares
    // failing with the node it expects the exception to name.
    node->update();
  } catch (const EqNodeException& e) {
    if (failing) *failing = e.getNode();
    return e.what();
  }
  return "";
}

TEST(EqNodeTest, ValueSharingReachesEveryTreeOfTheVariable) {
  SmartPtr<VarNode> x = VarNode::makeVariable();
  SmartPtr<VarNode> y = VarNode::makeInput();
  EXPECT_EQ(y->getValuePtr(), nullptr);
  // y has no double of its own; it now reads x's double without owning it. The sum reads the same
  // double twice: with x = 4 it gives 4 + 4 = 8.
  y->setValuePtr(x->getValuePtr(), false);
  SmartPtr<EqNode> sum = new EqNode(KUTA::NODE_PLUS, x.get(), y.get());
  x->setValue(4.0);
  EXPECT_EQ(*sum->update(), 8.0);
  x->setValue(-1.5);
  EXPECT_EQ(*sum->update(), -3.0);
  // Taking ownership of a new double frees the old one (LeakSanitizer watches).
  SmartPtr<EqNode> c = new EqNode(KUTA::NODE_REAL, true);
  c->setValuePtr(new double(7.0), true);
  // The pointer the node already owns is handed to it again; the read of 7 below would be a use of
  // freed memory if this call released it.
  c->setValuePtr(c->getValuePtr(), true);
  EXPECT_EQ(*c->getValuePtr(), 7.0);
}

TEST(EqNodeTest, FreshNodesAndConstants) {
  SmartPtr<VarNode> v = VarNode::makeVariable();
  EXPECT_EQ(v->getType(), KUTA::NODE_VARIABLE);
  EXPECT_EQ(v->getDefault(), 1000.0);
  EXPECT_EQ(v->getLower(), -1e30);
  EXPECT_EQ(v->getUpper(), 1e30);
  EXPECT_EQ(v->getIndex(), 0);
  EXPECT_FALSE(v->isInteger());
  EXPECT_TRUE(v->ownsValue());
  EXPECT_EQ(*v->getValuePtr(), 1.0);
  EXPECT_EQ(v->leftNode(), nullptr);
  EXPECT_EQ(v->rightNode(), nullptr);
  EXPECT_TRUE(v->getEquation().isNull());
  SmartPtr<VarNode> p = VarNode::makeParameter();
  EXPECT_EQ(p->getType(), KUTA::NODE_PARENTHESES);
  SmartPtr<VarNode> in = VarNode::makeInput();
  EXPECT_EQ(in->getType(), KUTA::NODE_VARIABLE_REF);
  EXPECT_FALSE(in->ownsValue());

  EXPECT_EQ(EqNode::makeInteger(-3)->getType(), KUTA::NODE_INTEGER);
  EXPECT_EQ(*EqNode::makeInteger(-3)->getValuePtr(), -3.0);
  EXPECT_EQ(EqNode::makeReal(2.5)->getType(), KUTA::NODE_REAL);
  EXPECT_EQ(*EqNode::makeReal(2.5)->getValuePtr(), 2.5);

  SmartPtr<KUTA::SymEquation> eq = new KUTA::SymEquation("e1", nullptr, 3);
  v->setEquation(eq.get());
  EXPECT_EQ(v->getEquation().get(), eq.get());
}

// The number follows the held value: int 3 gives 3.0, a Unit assigned 1000 gives 1000, and a
// string gives 1.0 while getAny still returns the string. A bool set later keeps the previous
// number, 2.25.
TEST(EqNodeTest, AnyNodeTakesTheNumberOfItsValue) {
  SmartPtr<AnyNode> i = new AnyNode(boost::any(3));
  EXPECT_EQ(i->getType(), KUTA::NODE_ANY);
  EXPECT_EQ(*i->getValuePtr(), 3.0);
  Mensura::Unit kilo;
  kilo = 1000.0;
  SmartPtr<AnyNode> u = new AnyNode(boost::any(kilo));
  EXPECT_EQ(*u->getValuePtr(), 1000.0);
  SmartPtr<AnyNode> text = new AnyNode(boost::any(std::string("abc")));
  EXPECT_EQ(*text->getValuePtr(), 1.0);
  EXPECT_EQ(boost::any_cast<std::string>(text->getAny()), "abc");
  u->setAny(boost::any(2.25));
  EXPECT_EQ(*u->getValuePtr(), 2.25);
  u->setAny(boost::any(true));  // kept for printing; the number stays
  EXPECT_EQ(*u->getValuePtr(), 2.25);
  EXPECT_TRUE(boost::any_cast<bool>(u->getAny()));
}

// getDerivative makes the derivative node on the first call only and stores it as the variable's
// right node. It owns a double of its own, except for an input's derivative, which has none.
TEST(EqNodeTest, DerivativeNodeIsMadeOnceAndHoldsItsVariable) {
  SmartPtr<VarNode> x = VarNode::makeVariable();
  VarNode* dx = x->getDerivative();
  EXPECT_EQ(x->getDerivative(), dx);
  EXPECT_EQ(dx->getType(), KUTA::NODE_DERIVATIVE);
  EXPECT_EQ(dx->getVariable(), x.get());
  EXPECT_EQ(x->rightNode(), dx);
  EXPECT_TRUE(dx->ownsValue());
  EXPECT_NE(dx->getValuePtr(), x->getValuePtr());
  EXPECT_EQ(dx->getDefault(), 1000.0);

  SmartPtr<VarNode> in = VarNode::makeInput();
  VarNode* din = in->getDerivative();
  EXPECT_FALSE(din->ownsValue());
  EXPECT_EQ(din->getValuePtr(), nullptr);
  // An unconnected input and its derivative cannot be evaluated.
  EXPECT_EQ(updateError(in.get()), "input not connected");
  EqNode* failing = nullptr;
  SmartPtr<EqNode> tree = new EqNode(KUTA::NODE_PLUS, x.get(), din);
  EXPECT_EQ(updateError(tree.get(), &failing), "input not connected");
  EXPECT_EQ(failing, din);
  // The tree is dropped first, then each derivative node's left link is cleared, before x and in
  // are released at the end of the test.
  tree = nullptr;
  dx->setLeft(nullptr);
  din->setLeft(nullptr);
}

// A selector's flag shared by an if node, and a case chain over three flags.
class SelectionTest : public ::testing::Test {
protected:
  // The selector owns its double and ifNode shares it without owning it, so setting the selector
  // switches ifNode between a (true) and b (false). Each case link likewise shares one flag's
  // double.
  SelectionTest() {
    a = EqNode::makeReal(10.0);
    b = EqNode::makeReal(20.0);
    c = EqNode::makeReal(30.0);
    selector = new EqNode(KUTA::NODE_IF, true);
    ifNode = new EqNode(KUTA::NODE_IF, false);
    ifNode->setValuePtr(selector->getValuePtr(), false);
    ifNode->setLeft(a.get());
    ifNode->setRight(b.get());
    for (int i = 0; i < 3; ++i) flags.push_back(new EqNode(KUTA::NODE_CASE, true));
    SmartPtr<EqNode> next;
    SmartPtr<EqNode> branches[] = {a, b, c};
    // The chain is built from its tail: link 2 is made first with a null right node, so the head
    // tests flags[0] and selects a, then flags[1] selects b, then flags[2] selects c.
    for (int i = 2; i >= 0; --i) {
      SmartPtr<EqNode> link = new EqNode(KUTA::NODE_CASE, false);
      link->setValuePtr(flags[i]->getValuePtr(), false);
      link->setLeft(branches[i].get());
      link->setRight(next.get());
      next = link;
    }
    caseChain = next;
  }
  void setFlags(double f0, double f1, double f2) {
    flags[0]->setValue(f0);
    flags[1]->setValue(f1);
    flags[2]->setValue(f2);
  }

  SmartPtr<EqNode> a, b, c, selector, ifNode, caseChain;
  std::vector<SmartPtr<EqNode>> flags;
};

TEST_F(SelectionTest, ActiveValueFollowsFlags) {
  struct Case {
    double flag;
    EqNode* expected;
  } ifCases[] = {{1.0, a.get()}, {0.0, b.get()}, {-0.0, b.get()}, {kNaN, a.get()}};
  for (const Case& k : ifCases) {
    selector->setValue(k.flag);
    EXPECT_EQ(ifNode->getActiveValue(), k.expected->getValuePtr()) << k.flag;
    EXPECT_EQ(ifNode->update(), k.expected->getValuePtr()) << k.flag;
  }
  selector->setValue(0.0);
  // ifNode's own double is the selector's, so it holds the flag 0 rather than the chosen branch's
  // 20.
  EXPECT_EQ(*ifNode->getValuePtr(), 0.0);  // the flag is read, never written

  struct CaseChain {
    double f0, f1, f2;
    EqNode* expected;  // null: the head's own value
  } caseCases[] = {{1, 1, 0, a.get()}, {0, 2, 0, b.get()}, {0, 0, kNaN, c.get()}, {0, 0, 0, nullptr}};
  for (const CaseChain& k : caseCases) {
    setFlags(k.f0, k.f1, k.f2);
    double* expected = k.expected ? k.expected->getValuePtr() : caseChain->getValuePtr();
    EXPECT_EQ(caseChain->getActiveValue(), expected);
    EXPECT_EQ(caseChain->update(), expected);
  }
  EXPECT_EQ(*caseChain->getActiveValue(), 0.0);
  EXPECT_EQ(a->getActiveValue(), a->getValuePtr());
}

// A freshly made selector's double reads as true, so the left branch a and its 10 are chosen.
TEST_F(SelectionTest, ANewSelectorSelectsTheFirstBranch) { EXPECT_EQ(*ifNode->update(), 10.0); }

// Every link's left branch divides by zero. With all flags zero the result comes without error,
// which shows that no branch is evaluated. Setting flag 1 makes the second link evaluate its
// branch and throw.
TEST_F(SelectionTest, AllZeroCaseChainEvaluatesNoBranch) {
  // Branches that would fail if evaluated.
  SmartPtr<EqNode> bad = new EqNode(KUTA::NODE_DIVIDE, a.get(), EqNode::makeReal(0.0).get());
  // rightNode steps through the links until the null right node of the last one.
  for (EqNode* link = caseChain.get(); link; link = link->rightNode()) link->setLeft(bad.get());
  setFlags(0, 0, 0);
  EXPECT_EQ(caseChain->update(), caseChain->getValuePtr());
  EXPECT_EQ(*caseChain->update(), 0.0);
  setFlags(0, 1, 0);
  EXPECT_EQ(updateError(caseChain.get()), "divide by zero");
}

// One case of the evaluation table: a tree, and its value or the exact message.
struct UpdateCase {
  const char* tree;
  double value;
  const char* error;
};

class UpdateTableTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateTableTest, ValueOrMessage) {
  const UpdateCase& k = GetParam();
  NodeTree trees;
  trees.set("x", 2.0);
  trees.set("y", 3.0);
  // z is minus zero, so the division and sign cases below test a signed zero.
  trees.set("z", -0.0);
  trees.set("n", kNaN);
  SmartPtr<EqNode> root = trees.parse(k.tree);
  EqNode* failing = nullptr;
  const std::string error = updateError(root.get(), &failing);
  if (k.error) {
    EXPECT_EQ(error, k.error);
    // Every error case in the table fails at its root operator; for example, in (/ 1 0) it is the
    // division itself.
    EXPECT_EQ(failing, root.get());
    return;
  }
  ASSERT_EQ(error, "");
  double* result = root->update();
  // An operator node returns its own double, not an operand's.
  EXPECT_EQ(result, root->getValuePtr());
  if (std::isnan(k.value)) {
    EXPECT_TRUE(std::isnan(*result)) << *result;
  } else {
    // Library functions may differ from the compiler's folding of the expected value in the
    // last bit.
    if (std::isinf(k.value)) {
      EXPECT_EQ(*result, k.value);
    } else {
      EXPECT_DOUBLE_EQ(*result, k.value);
    }
    // EXPECT_DOUBLE_EQ treats 0 and -0 as equal; this check keeps (abs z) and (sign z) at +0.
    EXPECT_EQ(std::signbit(*result), std::signbit(k.value));
  }
}

// Message for codes that update() does not evaluate, as in the (code N) rows of the table.
const char* const kUnknown = "Unknown Error in EqNode::update()";

// Notable rows: and/or skip their second operand once the first decides, so (and 0 (/ 1 0)) gives
// 0 without error. NaN is true in and, or and not, while comparisons involving NaN are false.
// (sqrt -4) gives -2 and (sign n) gives -1. (ln 0) gives -inf, but negative arguments fail. (/
// 1e10 1e-300) overflows to inf without error, while zero and minus-zero divisors, including (^ 0
// -1), fail.
INSTANTIATE_TEST_SUITE_P(
    EveryCode, UpdateTableTest,
    ::testing::Values(
        UpdateCase{"x", 2.0, nullptr}, UpdateCase{"(code 3)", 1.0, nullptr}, UpdateCase{"(eq x y)", -1.0, nullptr},
        UpdateCase{"(and 0 (/ 1 0))", 0.0, nullptr}, UpdateCase{"(and x 0)", 0.0, nullptr},
        UpdateCase{"(and x n)", 1.0, nullptr}, UpdateCase{"(or 2 (/ 1 0))", 1.0, nullptr},
        UpdateCase{"(or 0 0)", 0.0, nullptr}, UpdateCase{"(or z n)", 1.0, nullptr},
        UpdateCase{"(> y x)", 1.0, nullptr}, UpdateCase{"(> x x)", 0.0, nullptr}, UpdateCase{"(>= x x)", 1.0, nullptr},
        UpdateCase{"(< x y)", 1.0, nullptr}, UpdateCase{"(<= y x)", 0.0, nullptr}, UpdateCase{"(== x 2)", 1.0, nullptr},
        UpdateCase{"(== n n)", 0.0, nullptr}, UpdateCase{"(> n 1)", 0.0, nullptr}, UpdateCase{"(<= n 1)", 0.0, nullptr},
        UpdateCase{"(not 0)", 1.0, nullptr}, UpdateCase{"(not n)", 0.0, nullptr}, UpdateCase{"(not x)", 0.0, nullptr},
        UpdateCase{"(+ x y)", 5.0, nullptr}, UpdateCase{"(- x y)", -1.0, nullptr}, UpdateCase{"(* x y)", 6.0, nullptr},
        UpdateCase{"(/ y x)", 1.5, nullptr}, UpdateCase{"(/ 1 0)", 0.0, "divide by zero"},
        UpdateCase{"(/ 1 z)", 0.0, "divide by zero"}, UpdateCase{"(/ 1 1e-300)", 1.0 / 1e-300, nullptr},
        UpdateCase{"(/ 1e10 1e-300)", kInf, nullptr}, UpdateCase{"(^ 0 0)", 1.0, nullptr},
        UpdateCase{"(^ n 0)", 1.0, nullptr}, UpdateCase{"(^ 0 2)", 0.0, nullptr},
        UpdateCase{"(^ 0 -1)", 0.0, "divide by zero"}, UpdateCase{"(^ -8 (/ 1 3))", 0.0, "noninteger power of negative value"},
        UpdateCase{"(^ -2 3)", -8.0, nullptr}, UpdateCase{"(^ x 0.5)", std::sqrt(2.0), nullptr},
        UpdateCase{"(neg x)", -2.0, nullptr}, UpdateCase{"(sign 0)", 0.0, nullptr}, UpdateCase{"(sign z)", 0.0, nullptr},
        UpdateCase{"(sign -0.5)", -1.0, nullptr}, UpdateCase{"(sign n)", -1.0, nullptr},
        UpdateCase{"(sign 7)", 1.0, nullptr}, UpdateCase{"(round -2.7)", -2.0, nullptr},
        UpdateCase{"(round 2.7)", 2.0, nullptr}, UpdateCase{"(round 1e15)", 1e15, nullptr},
        UpdateCase{"(round n)", kNaN, nullptr}, UpdateCase{"(abs -3)", 3.0, nullptr}, UpdateCase{"(abs z)", 0.0, nullptr},
        UpdateCase{"(sqrt -4)", -2.0, nullptr}, UpdateCase{"(sqrt 9)", 3.0, nullptr},
        UpdateCase{"(sin x)", std::sin(2.0), nullptr}, UpdateCase{"(cos x)", std::cos(2.0), nullptr},
        UpdateCase{"(tan x)", std::tan(2.0), nullptr}, UpdateCase{"(asin 0.5)", std::asin(0.5), nullptr},
        UpdateCase{"(acos 0.5)", std::acos(0.5), nullptr}, UpdateCase{"(atan x)", std::atan(2.0), nullptr},
        UpdateCase{"(exp x)", std::exp(2.0), nullptr}, UpdateCase{"(ln 0)", -kInf, nullptr},
        UpdateCase{"(ln -1e-12)", 0.0, "ln of negative"}, UpdateCase{"(ln x)", std::log(2.0), nullptr},
        UpdateCase{"(log 100)", 2.0, nullptr}, UpdateCase{"(log -1)", 0.0, "log of negative"},
        UpdateCase{"(tanh x)", std::tanh(2.0), nullptr}, UpdateCase{"(cosh x)", std::cosh(2.0), nullptr},
        UpdateCase{"(sinh x)", std::sinh(2.0), nullptr}, UpdateCase{"(coth 1)", 1.0 / std::tanh(1.0), nullptr},
        UpdateCase{"(sum x y 4)", 9.0, nullptr}, UpdateCase{"(sumt x)", 2.0, nullptr},
        UpdateCase{"(prod x y 4)", 24.0, nullptr}, UpdateCase{"(prodt x y)", 6.0, nullptr},
        UpdateCase{"(min 3 1 1 2)", 1.0, nullptr}, UpdateCase{"(max 3 1 5 2)", 5.0, nullptr},
        UpdateCase{"(max x)", 2.0, nullptr}, UpdateCase{"(min n 1)", kNaN, nullptr},
        UpdateCase{"(code 1)", 0.0, kUnknown}, UpdateCase{"(code 2)", 0.0, kUnknown},
        UpdateCase{"(code 4)", 0.0, kUnknown}, UpdateCase{"(code 5)", 0.0, kUnknown},
        UpdateCase{"(code 8 x)", 0.0, kUnknown}, UpdateCase{"(code 9)", 0.0, kUnknown},
        UpdateCase{"(code 10)", 0.0, kUnknown}, UpdateCase{"(code 11)", 0.0, kUnknown},
        UpdateCase{"(code 18)", 0.0, kUnknown}, UpdateCase{"(code 37 x)", 0.0, kUnknown},
        UpdateCase{"(code 58 x)", 0.0, kUnknown}, UpdateCase{"(code 61 x)", 0.0, kUnknown},
        UpdateCase{"(code 62)", 0.0, kUnknown}, UpdateCase{"(code 70 x y)", 0.0, kUnknown}));

TEST(EqNodeTest, LeavesReturnTheirOwnPointer) {
  // Includes the raw code 15 beside the named leaf codes. Each leaf returns its own pointer and
  // keeps the value it was given, code + 0.5.
  for (int code : std::vector<int>{KUTA::NODE_REAL, KUTA::NODE_INTEGER, KUTA::NODE_ANY, KUTA::NODE_METHOD, KUTA::NODE_TIME,
                   KUTA::NODE_VARIABLE, KUTA::NODE_VARIABLE_REF, 15, KUTA::NODE_DERIVATIVE, KUTA::NODE_PARENTHESES}) {
    SmartPtr<EqNode> leaf = new EqNode(code, true);
    leaf->setValue(code + 0.5);
    EXPECT_EQ(leaf->update(), leaf->getValuePtr()) << code;
    EXPECT_EQ(*leaf->getValuePtr(), code + 0.5) << code;
  }
}

// 3, 1, 1, 2 gives 1. With x = 0.5, 2x and x + 0.5 tie at 1; a derivative of 2 rather than 1 shows
// that the earlier argument is the one kept.
TEST(EqNodeTest, MinAndMaxKeepTheEarlierOfEqualArguments) {
  NodeTree trees;
  std::vector<SmartPtr<EqNode>> args = {EqNode::makeReal(3), EqNode::makeReal(1), EqNode::makeReal(1),
                                        EqNode::makeReal(2)};
  SmartPtr<EqNode> min = NodeTree::chain(KUTA::NODE_MIN, args);
  EXPECT_EQ(*min->update(), 1.0);
  // The result is the second argument's: its derivative is the one taken.
  KUTA::VarNode* x = trees.var("x");
  SmartPtr<EqNode> withX =
      NodeTree::chain(KUTA::NODE_MIN, {args[0], trees.parse("(* 2 x)"), trees.parse("(+ x 0.5)"), args[3]});
  trees.set("x", 0.5);
  EXPECT_EQ(*withX->update(), 1.0);
  EXPECT_EQ(withX->derivative(x), 2.0);
}

// x = 2: the sum's left operand is computed (10) before ln(-2) fails. It keeps that value, and the
// failure names the ln node, not the root.
TEST(EqNodeTest, FailuresLeaveEarlierResultsAndNameTheirNode) {
  NodeTree trees;
  trees.set("x", 2.0);
  SmartPtr<EqNode> inner = trees.parse("(* x 5)");
  SmartPtr<EqNode> ln = new EqNode(KUTA::NODE_LN, trees.parse("(neg x)").get(), nullptr);
  SmartPtr<EqNode> root = new EqNode(KUTA::NODE_PLUS, inner.get(), ln.get());
  EqNode* failing = nullptr;
  EXPECT_EQ(updateError(root.get(), &failing), "ln of negative");
  EXPECT_EQ(failing, ln.get());
  EXPECT_EQ(*inner->getValuePtr(), 10.0);
  // Division: the divisor is evaluated first, so its failure is reported before the
  // dividend's.
  SmartPtr<EqNode> div = new EqNode(KUTA::NODE_DIVIDE, trees.parse("(/ 1 0)").get(), ln.get());
  EXPECT_EQ(updateError(div.get(), &failing), "ln of negative");
  // Evaluation afterwards works from the leaves again.
  trees.set("x", -2.0);
  // With x = -2, ln(2) succeeds and inner becomes -10; the sum -10 + ln 2 shows every node was
  // recomputed after the failure.
  EXPECT_EQ(*root->update(), -10.0 + std::log(2.0));
}

TEST(EqNodeTest, LongChainsEvaluateDifferentiateAndRelease) {
  // Chains 100000 nodes deep, each of which must evaluate, differentiate and be released.
  const int n = 100000;
  NodeTree trees;
  KUTA::VarNode* x = trees.var("x");
  trees.set("x", 1.0);
  std::vector<SmartPtr<EqNode>> terms;
  terms.push_back(x);
  for (int i = 2; i <= n; ++i) terms.push_back(EqNode::makeReal(i));
  SmartPtr<EqNode> sum = NodeTree::chain(KUTA::NODE_SUM, terms);
  SmartPtr<EqNode> plus = x;
  for (int i = 2; i <= n; ++i) {
    // Odd i adds i and even i subtracts -i, so every step adds i. The total is 1 + ... + n =
    // n(n+1)/2 = 5000050000, which a double holds exactly.
    plus = new EqNode(i % 2 ? KUTA::NODE_PLUS : KUTA::NODE_MINUS, plus.get(), EqNode::makeReal(i % 2 ? i : -i).get());
  }
  const double expected = 0.5 * n * (n + 1.0);
  EXPECT_EQ(*sum->update(), expected);
  EXPECT_EQ(*plus->update(), expected);
  EXPECT_EQ(sum->derivative(x), 1.0);
  EXPECT_EQ(plus->derivative(x), 1.0);
  // A long chain of unary functions and one under an if node.
  SmartPtr<EqNode> negations = x;
  // An even count of negations leaves both the value and the derivative of x unchanged: 1 and 1.
  for (int i = 0; i < n; ++i) negations = new EqNode(KUTA::NODE_NEGATE, negations.get(), nullptr);
  EXPECT_EQ(*negations->update(), 1.0);
  EXPECT_EQ(negations->derivative(x), 1.0);
  // terms keeps x and the constants alive alongside the sum chain; each is dropped explicitly here
  // so that release of the long chains happens inside the test.
  terms.clear();
  sum = nullptr;
  plus = nullptr;
  negations = nullptr;
}

}  // namespace
