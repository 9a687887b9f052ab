// Builders of derivative trees: null handles stand for zero.
#include "flowsheet/node_builders.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using KUTA::EqNode;
using Builder = std::function<SmartPtr<EqNode>(const SmartPtr<EqNode>&, const SmartPtr<EqNode>&)>;

// What a builder returns for given operands: "null", "u", "v", or a new node's code.
struct BuilderCase {
  const char* name;
  Builder build;
  // uNull and vNull make the builder receive an empty handle instead of the fixed operand u0 (2.0)
  // or v0 (3.0).
  bool uNull, vNull;
  const char* expected;  // "null", "u", "v", "one", "node"
  // Read only when expected is "node"; the other rows leave it at 0.
  int code;              // for "node": the new node's code and its children u, v (or v alone)
};

TEST(NodeBuildersTest, NullTable) {
  SmartPtr<EqNode> u0 = EqNode::makeReal(2.0);
  SmartPtr<EqNode> v0 = EqNode::makeReal(3.0);
  // The rows spell out the zero rules: a null term drops out of a sum, a null subtrahend leaves u,
  // a null minuend gives a negation, a null factor, dividend or base gives null, and a null
  // exponent gives the constant one.
  const BuilderCase cases[] = {
      {"add", KUTA::nodeAdd, true, true, "null", 0},   {"add", KUTA::nodeAdd, false, true, "u", 0},
      {"add", KUTA::nodeAdd, true, false, "v", 0},     {"add", KUTA::nodeAdd, false, false, "node", KUTA::NODE_PLUS},
      {"sub", KUTA::nodeSub, true, true, "null", 0},   {"sub", KUTA::nodeSub, false, true, "u", 0},
      {"sub", KUTA::nodeSub, true, false, "node", KUTA::NODE_NEGATE},
      {"sub", KUTA::nodeSub, false, false, "node", KUTA::NODE_MINUS},
      {"mul", KUTA::nodeMul, true, false, "null", 0},  {"mul", KUTA::nodeMul, false, true, "null", 0},
      {"mul", KUTA::nodeMul, true, true, "null", 0},   {"mul", KUTA::nodeMul, false, false, "node", KUTA::NODE_TIMES},
      {"div", KUTA::nodeDiv, true, false, "null", 0},  {"div", KUTA::nodeDiv, false, false, "node", KUTA::NODE_DIVIDE},
      {"pow", KUTA::nodePow, true, false, "null", 0},  {"pow", KUTA::nodePow, true, true, "null", 0},
      {"pow", KUTA::nodePow, false, true, "one", 0},   {"pow", KUTA::nodePow, false, false, "node", KUTA::NODE_POWER},
  };
  for (const BuilderCase& k : cases) {
    // Default-constructed handles are the null operands that stand for zero.
    SmartPtr<EqNode> u = k.uNull ? SmartPtr<EqNode>() : u0;
    SmartPtr<EqNode> v = k.vNull ? SmartPtr<EqNode>() : v0;
    SmartPtr<EqNode> r = k.build(u, v);
    const std::string expected = k.expected;
    // One loop covers every row, so each failure is tagged with the builder and which operands
    // were null.
    SCOPED_TRACE(std::string(k.name) + " " + (k.uNull ? "null" : "u") + " " + (k.vNull ? "null" : "v"));
    if (expected == "null") {
      EXPECT_TRUE(r.isNull());
    } else if (expected == "u") {
      // Compares raw pointers, so the builder must return the operand node itself.
      EXPECT_EQ(r.get(), u0.get());
    } else if (expected == "v") {
      EXPECT_EQ(r.get(), v0.get());
    } else if (expected == "one") {
      ASSERT_FALSE(r.isNull());
      EXPECT_EQ(r->getType(), KUTA::NODE_REAL);
      EXPECT_EQ(*r->getValuePtr(), 1.0);
    } else {
      ASSERT_FALSE(r.isNull());
      EXPECT_EQ(r->getType(), k.code);
      EXPECT_TRUE(r->ownsValue());
      // A negation keeps v as its only, left child, and updating it yields -3.0 from v0's 3.0.
      if (k.code == KUTA::NODE_NEGATE) {
        EXPECT_EQ(r->leftNode(), v0.get());
        EXPECT_EQ(r->rightNode(), nullptr);
        EXPECT_EQ(*r->update(), -3.0);
      } else {
        EXPECT_EQ(r->leftNode(), u0.get());
        EXPECT_EQ(r->rightNode(), v0.get());
      }
    }
  }
}

TEST(NodeBuildersTest, EquationReplacesANullSideInTheCallersHandle) {
  SmartPtr<EqNode> u = EqNode::makeReal(2.0);
  SmartPtr<EqNode> v;
  // v is passed as a handle that the call fills in: the null side becomes a new real node holding
  // 0.0.
  SmartPtr<EqNode> eq = KUTA::nodeEquation(u, v);
  ASSERT_FALSE(v.isNull());
  EXPECT_EQ(v->getType(), KUTA::NODE_REAL);
  EXPECT_EQ(*v->getValuePtr(), 0.0);
  EXPECT_EQ(eq->getType(), KUTA::NODE_EQUATION);
  EXPECT_EQ(eq->leftNode(), u.get());
  EXPECT_EQ(eq->rightNode(), v.get());
  // With the right side zero, the equation evaluates to 2.0, the value of u.
  EXPECT_EQ(*eq->update(), 2.0);

  SmartPtr<EqNode> a, b;
  // With both sides null, both handles are filled in and the equation evaluates to 0.
  SmartPtr<EqNode> zero = KUTA::nodeEquation(a, b);
  ASSERT_FALSE(a.isNull());
  ASSERT_FALSE(b.isNull());
  EXPECT_EQ(zero->leftNode(), a.get());
  EXPECT_EQ(*zero->update(), 0.0);
}

}  // namespace
