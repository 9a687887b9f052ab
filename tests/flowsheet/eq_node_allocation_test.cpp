// Evaluation and differentiation allocate nothing once a thread's work stacks have grown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "flowsheet/eq_node.h"
#include "node_tree.h"

namespace {

long allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(EqNodeAllocationTest, WarmEvaluationAndDerivativesAllocateNothing) {
  NodeTree trees;
  trees.set("x", 0.7);
  trees.set("y", 1.3);
  SmartPtr<KUTA::EqNode> root = trees.parse(
      "(eq (+ (* x y) (- (sin x) (/ y (+ x 2))) (^ y 1.5) (sum x y (prod x y 3) (min x (exp y)) (max y (ln y))))"
      " (sqrt (+ (* x x) (* y y))))");
  KUTA::EqNode* x = trees.var("x");
  KUTA::EqNode* y = trees.var("y");
  root->update();
  root->derivative(x);
  const long before = allocations;
  ASSERT_GT(before, 0);  // the counting operator new is the one in use
  for (int i = 0; i < 10; ++i) {
    trees.set("x", 0.7 + 0.01 * i);
    root->update();
    root->derivative(x);
    root->derivative(y);
  }
  EXPECT_EQ(allocations - before, 0);
}

}  // namespace
