// The prepared row derivatives against EqNode::derivative, which is their oracle: every value
// equal bit for bit (signed zeros included; a NaN is a NaN, whose sign follows the operand
// order the compiler picks) and every failure the same.
#include "flowsheet/row_derivatives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "node_tree.h"
#include "random_trees.h"

namespace {

using KUTA::EqNode;
using KUTA::RowDerivatives;
using Node = SmartPtr<EqNode>;

// The outcome of one derivative: its bits, or the failure's text.
std::string outcome(double value) {
  if (std::isnan(value)) return "NaN";
  unsigned long long bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return std::to_string(bits);
}

template <class F>
std::string outcomeOf(F f) {
  try {
    return outcome(f());
  } catch (const KUTA::EqNodeException& e) {
    return std::string("throws ") + e.what();
  }
}

// Compares both ways for every variable of the list, a variable in no tree and none.
// rows may have been prepared for other trees before: its storage is reused.
void expectSameDerivatives(RowDerivatives& rows, EqNode* root, const std::vector<KUTA::VarNode*>& variables,
                           bool expectPrepared) {
  const bool prepared = rows.prepare(root);
  if (expectPrepared) {
    EXPECT_TRUE(prepared);
  }
  SmartPtr<KUTA::VarNode> stranger = KUTA::VarNode::makeVariable();
  std::vector<EqNode*> asked(variables.begin(), variables.end());
  asked.push_back(stranger.get());
  asked.push_back(nullptr);
  for (size_t i = 0; i < asked.size(); ++i) {
    EqNode* v = asked[i];
    const std::string expected = outcomeOf([&] { return root->derivative(v); });
    if (prepared) {
      EXPECT_EQ(outcomeOf([&] { return rows.derivative(v); }), expected) << "variable " << i;
    }
    // Variables that are derivative nodes too.
    if (v && v->rightNode()) {
      EqNode* d = v->rightNode();
      const std::string expectedD = outcomeOf([&] { return root->derivative(d); });
      if (prepared) {
        EXPECT_EQ(outcomeOf([&] { return rows.derivative(d); }), expectedD) << "derivative " << i;
      }
    }
  }
}


TEST(RowDerivatives, RandomTreesAgreeBitForBit) {
  RandomTrees r(20261214, true);
  int prepared = 0;
  RowDerivatives reused;
  for (int t = 0; t < 3000; ++t) {
    SCOPED_TRACE(t);
    Node root = r.tree(2 + t % 5);
    r.setValues();
    try {
      root->update();
    } catch (const KUTA::EqNodeException&) {
      // The derivatives still read what the nodes hold.
    }
    RowDerivatives rows;
    prepared += rows.prepare(root.get()) ? 1 : 0;
    expectSameDerivatives(reused, root.get(), r.variables, false);
  }
  // Most trees with an additive top are prepared.
  EXPECT_GT(prepared, 500);
}

TEST(RowDerivatives, LongSumsAndChains) {
  NodeTree trees;
  std::vector<KUTA::VarNode*> x;
  std::vector<Node> terms;
  Node chain;
  for (int i = 0; i < 500; ++i) {
    x.push_back(trees.var("x" + std::to_string(i)));
    x.back()->setValue(i % 3 == 0 ? -0.0 : 0.5 * i);
    // Every fifth term negated or scaled; one variable twice.
    Node term = i % 5 == 0 ? Node(new EqNode(KUTA::NODE_NEGATE, x.back(), nullptr)) : Node(x.back());
    if (i % 7 == 0) term = new EqNode(KUTA::NODE_TIMES, EqNode::makeReal(-0.0).get(), term.get());
    terms.push_back(term);
    chain = chain ? Node(new EqNode(i % 2 ? KUTA::NODE_PLUS : KUTA::NODE_MINUS, chain.get(), term.get())) : term;
  }
  terms.push_back(x[3]);
  Node y = trees.var("y");
  // y = sum(...) and y - (x0 -+ x1 ...) = 0, the forms a long sum takes.
  Node sum = new EqNode(KUTA::NODE_EQUATION, y.get(), NodeTree::chain(KUTA::NODE_SUM, terms).get());
  Node spine = new EqNode(KUTA::NODE_EQUATION, chain.get(), y.get());
  x.push_back(static_cast<KUTA::VarNode*>(y.get()));
  RowDerivatives rows;
  // Asked in the terms' order, in its reverse, and out of any order.
  std::vector<KUTA::VarNode*> reversed(x.rbegin(), x.rend()), shuffled(x);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(44));
  for (const Node& root : {sum, spine}) {
    root->update();
    for (const std::vector<KUTA::VarNode*>* order : {&x, &reversed, &shuffled})
      expectSameDerivatives(rows, root.get(), *order, true);
  }
  // With an infinite value the stretches carry NaN: still the same.
  x[10]->setValue(std::numeric_limits<double>::infinity());
  for (const Node& root : {sum, spine}) {
    root->update();
    expectSameDerivatives(rows, root.get(), x, true);
  }
}

// A long row answers a question for the leaf it expects next from what it stored of that leaf,
// takes a sum's variables as distinct when their addresses fall into a few separate runs, and
// leaves a long sum's variables to the sum when the row's top holds few others: leaves sharing
// their values with the variables asked for, sums over the variables in blocks, with a repeat
// and in any order, and sums beside variables they hold too must still give the walk's values.
TEST(RowDerivatives, SharedValuesAndTermsInAnyOrder) {
  NodeTree trees;
  std::vector<KUTA::VarNode*> x;
  std::vector<SmartPtr<KUTA::VarNode>> inputs;
  std::vector<KUTA::VarNode*> shared;
  for (int i = 0; i < 300; ++i) {
    x.push_back(trees.var("x" + std::to_string(i)));
    x.back()->setValue(i % 4 == 0 ? -0.0 : 0.25 * i);
    // Every third variable also read through an input sharing its value.
    if (i % 3 == 0) {
      inputs.emplace_back(KUTA::VarNode::makeInput());
      inputs.back()->setValuePtr(x.back()->getValuePtr(), false);
    }
    shared.push_back(i % 3 == 0 ? inputs.back().get() : x.back());
  }
  Node y = trees.var("y");
  // Blocks of rising and falling order, the same with a repeat, and a shuffle; each over the
  // variables themselves and over their inputs.
  std::vector<int> blocks;
  for (int i = 100; i < 200; ++i) blocks.push_back(i);
  for (int i = 99; i >= 0; --i) blocks.push_back(i);
  for (int i = 200; i < 300; ++i) blocks.push_back(i);
  std::vector<int> repeated(blocks);
  repeated.push_back(150);
  std::vector<int> shuffled(blocks);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(45));
  std::vector<KUTA::VarNode*> asked(x);
  asked.push_back(static_cast<KUTA::VarNode*>(y.get()));
  std::vector<KUTA::VarNode*> reversed(asked.rbegin(), asked.rend());
  std::vector<KUTA::VarNode*> askedShared(shared);
  askedShared.push_back(static_cast<KUTA::VarNode*>(y.get()));
  // The sum alone beside y, after and before variables it holds too, and beside more others
  // than a long row's top looks through at each question.
  auto plus = [](int code, const Node& a, const Node& b) { return Node(new EqNode(code, a.get(), b.get())); };
  auto shapes = [&](const Node& sum) {
    Node many = sum;
    for (int i = 0; i < 9; ++i) many = plus(KUTA::NODE_PLUS, many, Node(x[static_cast<size_t>(7 * i)]));
    return std::vector<Node>{plus(KUTA::NODE_EQUATION, y, sum),
                             plus(KUTA::NODE_EQUATION, plus(KUTA::NODE_PLUS, Node(x[150]), sum), y),
                             plus(KUTA::NODE_EQUATION, plus(KUTA::NODE_MINUS, sum, Node(x[7])), y),
                             plus(KUTA::NODE_EQUATION, many, y)};
  };
  RowDerivatives rows;
  for (const std::vector<int>* order : {&blocks, &repeated, &shuffled}) {
    for (const std::vector<KUTA::VarNode*>* leaves : {&x, &shared}) {
      std::vector<Node> terms;
      for (int i : *order) terms.emplace_back((*leaves)[static_cast<size_t>(i)]);
      for (const Node& root : shapes(NodeTree::chain(KUTA::NODE_SUM, terms))) {
        root->update();
        for (const std::vector<KUTA::VarNode*>* list : {&asked, &reversed, &askedShared})
          expectSameDerivatives(rows, root.get(), *list, true);
      }
    }
  }
}

TEST(RowDerivatives, FailuresOfTheWalkAreLeftToIt) {
  NodeTree trees;
  trees.set("x", 0.0);
  trees.set("y", 2.0);
  std::vector<KUTA::VarNode*> v = {trees.var("x"), trees.var("y")};
  // A divisor of zero fails for every variable: nothing is prepared.
  Node divide = trees.parse("(eq (+ y (/ y x)) 1)");
  EXPECT_THROW(divide->update(), KUTA::EqNodeException);
  RowDerivatives rows;
  EXPECT_FALSE(rows.prepare(divide.get()));
  // sqrt at 0 fails only for its own variable: prepared, and failing as the walk does.
  Node root = trees.parse("(eq (+ y (sqrt x) y) 1)");
  root->update();
  EXPECT_TRUE(rows.prepare(root.get()));
  EXPECT_EQ(outcomeOf([&] { return rows.derivative(v[0]); }), "throws divide by zero on derivative");
  EXPECT_EQ(rows.derivative(v[1]), 2.0);
  // A tree without an additive top is left to the walk.
  Node product = trees.parse("(* x y)");
  product->update();
  EXPECT_FALSE(rows.prepare(product.get()));
}

}  // namespace
