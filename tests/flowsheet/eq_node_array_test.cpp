// Arrays of expression-node handles: the shape rule, shared elements and access errors.
#include "flowsheet/eq_node_array.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/md_base.h"

namespace {

using KUTA::EqNode;
using KUTA::EqNodeArray;
using Shape = std::vector<long>;

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const MDArray::Error& e) {
    return e.what();
  }
  return "";
}

TEST(EqNodeArrayTest, ShapeRule) {
  struct Case {
    Shape made, shape;
    long size;
  } cases[] = {{{1, 1}, {1}, 1}, {{2, 1, 4}, {2, 4}, 8}, {{1, 3, 1}, {3}, 3}, {{1}, {1}, 1}, {{}, {}, 0}, {{5}, {5}, 5}};
  for (const Case& k : cases) {
    SmartPtr<EqNodeArray> a = new EqNodeArray(k.made, nullptr, nullptr, nullptr);
    EXPECT_EQ(a->getShape(), k.shape);
    EXPECT_EQ(a->getSize(), k.size);
    for (long i = 0; i < k.size; ++i) EXPECT_EQ(a->getElement(static_cast<int>(i)), nullptr);
  }
  SmartPtr<EqNodeArray> null = new EqNodeArray();
  EXPECT_EQ(null->getSize(), 0);
  EXPECT_EQ(null->getShape(), Shape());
  EXPECT_EQ(null->getLeft(), nullptr);
  EXPECT_EQ(null->getMethod(), nullptr);
  EXPECT_EQ(errorOf([&] { null->getElement(0); }), "access violation, out of bounds");
}

TEST(EqNodeArrayTest, OperandsEquationAndSharedCopies) {
  SmartPtr<EqNodeArray> left = new EqNodeArray(Shape{2, 3}, nullptr, nullptr, nullptr);
  SmartPtr<EqNodeArray> right = new EqNodeArray(Shape{3}, nullptr, nullptr, nullptr);
  SmartPtr<EqNodeArray> both = new EqNodeArray(Shape{2, 3}, nullptr, left.get(), right.get());
  EXPECT_EQ(both->getLeft(), left.get());
  EXPECT_EQ(both->getRight(), right.get());
  SmartPtr<KUTA::SymEquation> eq = new KUTA::SymEquation("balance", nullptr, 4);
  both->setEquation(eq.get());
  EXPECT_EQ(both->getEquation().get(), eq.get());

  for (int i = 0; i < 6; ++i) left->setElement(i, EqNode::makeReal(i).get());
  const long base = MDArray::getBase();
  EXPECT_EQ(*left->getElement(Shape{base + 1, base + 2})->getValuePtr(), 5.0);
  SmartPtr<EqNodeArray> copy = new EqNodeArray(left->getElements(), nullptr);
  EXPECT_EQ(copy->getShape(), (Shape{2, 3}));
  copy->getElement(4)->setValue(-1.0);
  EXPECT_EQ(*left->getElement(4)->getValuePtr(), -1.0);
  EXPECT_EQ(copy->getElement(4), left->getElement(4));
  // The copy has elements of its own: replacing one does not touch the original.
  copy->setElement(0, nullptr);
  EXPECT_NE(left->getElement(0), nullptr);
}

TEST(EqNodeArrayTest, AccessErrors) {
  SmartPtr<EqNodeArray> a = new EqNodeArray(Shape{2, 3}, nullptr, nullptr, nullptr);
  const long base = MDArray::getBase();
  EXPECT_EQ(errorOf([&] { a->getElement(6); }), "access violation, out of bounds");
  EXPECT_EQ(errorOf([&] { a->getElement(-1); }), "access violation, out of bounds");
  EXPECT_EQ(errorOf([&] { a->getElement(Shape{base + 2, base}); }), "access violation, out of bounds");
  EXPECT_EQ(errorOf([&] { a->getElement(Shape{base}); }), "number of indexes does not match");
  EXPECT_EQ(errorOf([&] { EqNodeArray copy(MDArray::Array<SmartPtr<EqNode>>(), nullptr); }),
            "access violation, required shape of null array");
}

// The expansion of a long sum leaves a chain of arrays, each holding the one before as its
// left operand, and releases it as a whole. Each link here also holds a right operand, an
// element and the equation, which the chain's release must free without a stack frame
// per link (the sanitizers count every leak).
TEST(EqNodeArrayTest, LongOperandChainIsReleased) {
  const int links = 30000;
  SmartPtr<KUTA::SymEquation> eq = new KUTA::SymEquation("sum", nullptr, 1);
  SmartPtr<EqNodeArray> chain = new EqNodeArray(Shape{1}, nullptr, nullptr, nullptr);
  SmartPtr<EqNodeArray> shared = new EqNodeArray(Shape{1}, nullptr, nullptr, nullptr);
  for (int i = 0; i < links; ++i) {
    SmartPtr<EqNodeArray> right = new EqNodeArray(Shape{1}, nullptr, nullptr, nullptr);
    right->setElement(0, EqNode::makeInteger(1).get());
    SmartPtr<EqNodeArray> link = new EqNodeArray(Shape{1}, nullptr, chain.get(), i % 2 ? right.get() : shared.get());
    link->setElement(0, EqNode::makeReal(i).get());
    link->setEquation(eq.get());
    chain = link;
  }
  EXPECT_EQ(*chain->getElement(0)->getValuePtr(), links - 1.0);
  EXPECT_EQ(*chain->getLeft()->getElement(0)->getValuePtr(), links - 2.0);
  chain = nullptr;
  // What other handles still hold outlives the chain.
  EXPECT_EQ(shared->getRefCount(), 1);
  EXPECT_EQ(eq->getRefCount(), 1);
}

}  // namespace
