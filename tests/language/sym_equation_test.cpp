// Named equations: name, place and the counted expression tree.
#include "language/sym_equation.h"

#include <gtest/gtest.h>

namespace {

using KUTA::StrNode;
using KUTA::SymEquation;

TEST(SymEquation, StartsWithoutExpressionAndCountZero) {
  // The constructor stores the name, file pointer and line; a new equation starts with reference
  // count 0 and no expression until a SmartPtr takes it.
  SymEquation* e = new SymEquation("", reinterpret_cast<KUTA::File*>(0x10), 8);
  EXPECT_EQ(e->getRefCount(), 0);
  EXPECT_EQ(e->getExpression(), nullptr);
  EXPECT_EQ(e->getName(), "");
  EXPECT_EQ(e->getLine(), 8);
  SmartPtr<SymEquation> h(e);
  h->setName("Equation 1");
  EXPECT_EQ(h->getName(), "Equation 1");
}

TEST(SymEquation, SetExpressionTakesNewTreeBeforeReleasingOld) {
  SmartPtr<SymEquation> e(new SymEquation("balance", nullptr, 1));
  SmartPtr<StrNode> first(new StrNode(KUTA::NODE_EQUATION, nullptr, 1));
  e->setExpression(first.get());
  // The SmartPtr first holds one reference and the equation holds the second.
  EXPECT_EQ(first->getRefCount(), 2);
  e->setExpression(first.get());
  // Setting the same tree again leaves the count at 2: the new tree is taken before the old one is
  // released, so a node that is both old and new is never freed in between.
  EXPECT_EQ(first->getRefCount(), 2);
  e->setExpression(new StrNode(KUTA::NODE_LESS, nullptr, 2));
  // Replacing the tree releases first, back to the SmartPtr's single reference.
  EXPECT_EQ(first->getRefCount(), 1);
  EXPECT_EQ(e->getExpression()->getType(), KUTA::NODE_LESS);
  e->setExpression(nullptr);
  EXPECT_EQ(e->getExpression(), nullptr);
}

}  // namespace
