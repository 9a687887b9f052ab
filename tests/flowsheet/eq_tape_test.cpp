// The compiled equations against the tree walk, which is their oracle: residuals and
// derivatives equal bit for bit (signed zeros included; a NaN is a NaN), every failure the
// same text naming the same node. Random trees, and the problems of every fixture model.
#include "flowsheet/eq_tape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "node_tree.h"
#include "platform/temp_tree.h"
#include "random_trees.h"
#include "problem_sheet.h"
#include "solver/dae.h"
#include "solver/nla.h"
#include "solver/sparse_matrix_direct.h"

namespace {

using KUTA::EqNode;
using KUTA::EqTape;
using Node = SmartPtr<EqNode>;

std::string bits(double value) {
  if (std::isnan(value)) return "NaN";
  unsigned long long b = 0;
  std::memcpy(&b, &value, sizeof b);
  return std::to_string(b);
}

std::string failure(const KUTA::EqNodeException& e) {
  std::ostringstream out;
  out << "throws " << e.what() << " at " << static_cast<const void*>(e.getNode());
  return out.str();
}

template <class F>
std::string outcomeOf(F f) {
  try {
    return bits(f());
  } catch (const KUTA::EqNodeException& e) {
    return failure(e);
  }
}


// Compiles the tree before either side evaluates (both start from the same stored values),
// then compares the evaluation, the residual and the derivatives for every variable, every
// derivative node, a variable in no tree and none, one sweep for all of them. With change,
// the variables and their derivative nodes are the tape's inputs, set through the tape, and
// change() gives the leaves new values after compiling and between the evaluation and the
// derivatives.
void expectSameAsWalk(EqNode* root, const std::vector<KUTA::VarNode*>& variables, int& served,
                      const std::function<void()>& change = {}) {
  EqTape tape;
  std::vector<double*> inputs;
  if (change) {
    for (KUTA::VarNode* v : variables) {
      inputs.push_back(v->getValuePtr());
      inputs.push_back(v->getDerivative()->getValuePtr());
    }
  }
  tape.compile({root}, {EqTape::Plain}, inputs);
  if (!tape.usable()) return;
  ++served;
  // Values other than those the tape was compiled with.
  if (change) change();
  std::string walked;
  try {
    walked = bits(*root->update());
  } catch (const KUTA::EqNodeException& e) {
    walked = failure(e);
  }
  std::string compiled;
  try {
    if (change) {
      // The inputs' values set through the tape, as a problem sets them.
      std::vector<double> values;
      for (double* p : inputs) values.push_back(*p);
      tape.setInputsAndEvaluate(values.data(), [] {});
    } else {
      tape.evaluate();
    }
    compiled = bits(tape.residual(0));
  } catch (const KUTA::EqNodeException& e) {
    compiled = failure(e);
  }
  EXPECT_EQ(compiled, walked);
  if (change) change();

  SmartPtr<KUTA::VarNode> stranger = KUTA::VarNode::makeVariable();
  std::vector<const double*> asked;
  std::vector<std::string> expected;
  for (KUTA::VarNode* v : variables) {
    for (EqNode* u : {static_cast<EqNode*>(v), static_cast<EqNode*>(v->getDerivative())}) {
      asked.push_back(u->getValuePtr());
      expected.push_back(outcomeOf([&] { return root->derivative(u); }));
    }
  }
  asked.push_back(stranger->getValuePtr());
  expected.push_back(outcomeOf([&] { return root->derivative(stranger.get()); }));
  asked.push_back(nullptr);
  expected.push_back(outcomeOf([&] { return root->derivative(nullptr); }));

  // More lanes than one sweep takes: the list asked for three times over.
  const size_t distinct = asked.size();
  for (int copy = 0; copy < 2; ++copy) {
    for (size_t k = 0; k < distinct; ++k) {
      asked.push_back(asked[k]);
      expected.push_back(expected[k]);
    }
  }
  tape.refresh();
  std::vector<double> values(asked.size());
  std::vector<int> failures(asked.size());
  tape.derivatives(0, asked.data(), static_cast<int>(asked.size()), values.data(), failures.data());
  for (size_t k = 0; k < asked.size(); ++k) {
    std::string got;
    if (failures[k]) {
      try {
        tape.raise(failures[k]);
      } catch (const KUTA::EqNodeException& e) {
        got = failure(e);
      }
    } else {
      got = bits(values[k]);
    }
    EXPECT_EQ(got, expected[k]) << "lane " << k;
    // A sweep of one lane gives the same.
    EXPECT_EQ(outcomeOf([&] { return tape.derivative(0, asked[k]); }), expected[k]) << "lane " << k;
  }
}

// 3,000 random trees of the generator (plain: the row derivatives' operators) against the
// walk; returns how many the tape served. changed: the leaves change after the evaluation.
int servedRandomTrees(unsigned seed, bool plain, bool changed = false) {
  RandomTrees r(seed, plain);
  int served = 0;
  for (int t = 0; t < 3000; ++t) {
    SCOPED_TRACE(t);
    Node root = r.tree(2 + t % 5);
    r.setValues();
    expectSameAsWalk(root.get(), r.variables, served, changed ? std::function<void()>([&r] { r.setValues(); }) : nullptr);
  }
  return served;
}

TEST(EqTape, RowDerivativeTreesAgreeBitForBit) { EXPECT_EQ(servedRandomTrees(20261214, true), 3000); }

TEST(EqTape, EveryOperatorAgreesBitForBit) {
  // A tree whose derivative would read an unconnected input's missing value is left to the
  // walk.
  EXPECT_GT(servedRandomTrees(44, false), 2000);
}

// Variables, derivatives and selection flags written behind the tape's back after an
// evaluation: the derivatives read them as the walk does (with the interior values of the
// evaluation), from the inputs and the other gathered doubles that a derivative reads.
TEST(EqTape, DerivativesReadTheLeavesWrittenSinceTheEvaluation) {
  EXPECT_GT(servedRandomTrees(45, false, true), 2000);
}

// Rows of one shape taken together (derivativesOfRows) give each entry the sweep's bits.
// Copies of a random tree made from one seed have one shape; each copy's variables take
// values of their own, and each row asks for 1 to 8 lanes: its variables, their derivative
// nodes, another row's variable and none. The rows it leaves are taken by the sweep.
TEST(EqTape, RowsOfOneShapeAgreeWithTheSweep) {
  const double choices[] = {0.0, -0.0, 1.5, -2.25, 3.0, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), 1e-300, 7.0};
  std::mt19937 random(5);
  int batched = 0;
  for (bool plain : {true, false}) {
    for (int t = 0; t < 600; ++t) {
      SCOPED_TRACE(t);
      std::vector<std::unique_ptr<RandomTrees>> copies;
      std::vector<Node> roots;
      std::vector<EqNode*> raw;
      for (int c = 0; c < 6; ++c) {
        copies.emplace_back(new RandomTrees(static_cast<unsigned>(9000 + t), plain));
        roots.push_back(copies.back()->tree(2 + t % 5));
        raw.push_back(roots.back().get());
        copies.back()->setValues();
        for (KUTA::VarNode* v : copies.back()->variables) {
          v->setValue(choices[random() % 9]);
          v->getDerivative()->setValue(choices[random() % 9]);
        }
      }
      EqTape tape;
      tape.compile(raw, std::vector<EqTape::Form>(raw.size(), EqTape::Plain));
      try {
        tape.evaluate();
      } catch (const KUTA::EqNodeException&) {
        continue;
      }
      tape.refresh();
      std::vector<int> rows;
      std::vector<int> laneStart{0};
      std::vector<const double*> lanes;
      for (int c = 0; c < 6; ++c) {
        if (!tape.serves(c)) continue;
        std::vector<const double*> asked;
        for (KUTA::VarNode* v : copies[static_cast<size_t>(c)]->variables) {
          asked.push_back(v->getValuePtr());
          asked.push_back(v->getDerivative()->getValuePtr());
        }
        asked.push_back(copies[static_cast<size_t>((c + 1) % 6)]->variables[0]->getValuePtr());
        asked.push_back(nullptr);
        rows.push_back(c);
        const int n = 1 + (c + t) % EqTape::kBatchLanes;
        for (int k = 0; k < n; ++k) lanes.push_back(asked[static_cast<size_t>(3 * k + c) % asked.size()]);
        laneStart.push_back(static_cast<int>(lanes.size()));
      }
      EqTape::RowPlan plan;
      tape.planRows(rows.data(), static_cast<int>(rows.size()), laneStart.data(), lanes.data(), plan);
      std::vector<double> results(lanes.size());
      EqTape::RowOutput out;
      out.results = results.data();
      std::vector<int> deferred;
      tape.derivativesOfRows(plan, rows.data(), laneStart.data(), out, deferred);
      for (size_t i = 0; i < rows.size(); ++i) {
        if (std::find(deferred.begin(), deferred.end(), static_cast<int>(i)) != deferred.end()) continue;
        ++batched;
        const int n = laneStart[i + 1] - laneStart[i];
        std::vector<double> values(static_cast<size_t>(n));
        std::vector<int> failures(static_cast<size_t>(n));
        tape.derivatives(rows[i], lanes.data() + laneStart[i], n, values.data(), failures.data());
        for (int k = 0; k < n; ++k) {
          EXPECT_EQ(failures[static_cast<size_t>(k)], 0) << "row " << i << " lane " << k;
          EXPECT_EQ(bits(results[static_cast<size_t>(laneStart[i] + k)]), bits(values[static_cast<size_t>(k)]))
              << "row " << i << " lane " << k;
        }
      }
    }
  }
  // Most rows of the plain trees are taken together.
  EXPECT_GT(batched, 1000);
}

// The comparison forms of an NLA and a node shared by two rows: the rows in order, the
// shared node's double written back with the later row's value.
TEST(EqTape, ComparisonFormsAndSharedNodes) {
  NodeTree trees;
  Node shared = trees.parse("(* x y)");
  Node first = trees.parse("(> (+ x 1) y)");
  Node second = new EqNode(KUTA::NODE_LESS, shared.get(), trees.parse("(sqrt x)").get());
  Node third = new EqNode(KUTA::NODE_EQUATION, shared.get(), EqNode::makeReal(2.0).get());
  EqTape tape;
  tape.compile({first.get(), second.get(), third.get()},
               {EqTape::LeftMinusRight, EqTape::RightMinusLeft, EqTape::Plain});
  ASSERT_TRUE(tape.serves(0) && tape.serves(1) && tape.serves(2));
  trees.set("x", 4.0);
  trees.set("y", 0.5);
  tape.evaluate();
  EXPECT_EQ(tape.residual(0), 4.5);
  EXPECT_EQ(tape.residual(1), 0.0);
  EXPECT_EQ(tape.residual(2), 0.0);
  tape.refresh();
  const double* x = trees.var("x")->getValuePtr();
  const double* y = trees.var("y")->getValuePtr();
  EXPECT_EQ(tape.derivative(0, x), 1.0);
  EXPECT_EQ(tape.derivative(0, y), -1.0);
  EXPECT_EQ(tape.derivative(1, x), 0.25 - 0.5);
  EXPECT_EQ(tape.derivative(2, y), 4.0);
  EXPECT_TRUE(tape.stale());
  *shared->getValuePtr() = -1.0;
  tape.writeBackAll();
  EXPECT_FALSE(tape.stale());
  EXPECT_EQ(*shared->getValuePtr(), 2.0);
  EXPECT_EQ(*first->getValuePtr(), 4.5);
  // A failure names the node the walk names: the square root of -1 is fine, ln is not.
  Node ln = trees.parse("(ln (- x 5))");
  EqTape failing;
  failing.compile({ln.get()}, {EqTape::Plain});
  try {
    failing.evaluate();
    ADD_FAILURE() << "no failure";
  } catch (const KUTA::EqNodeException& e) {
    EXPECT_STREQ(e.what(), "ln of negative");
    EXPECT_EQ(e.getNode(), ln.get());
  }
}

// Rows of one shape evaluated together read their own slots, also where one operand's slots
// do not step evenly from row to row (the b's, met first by other rows, in another order).
TEST(EqTape, RowsOfOneShapeReadTheirOwnSlots) {
  NodeTree trees;
  const int order[] = {3, 0, 6, 1, 7, 2, 5, 4};
  std::vector<Node> rows;
  for (int k = 0; k < 8; ++k) rows.push_back(trees.parse("(- b" + std::to_string(k) + " 1)"));
  for (int k = 0; k < 8; ++k) {
    rows.push_back(trees.parse("(* c" + std::to_string(k) + " b" + std::to_string(order[k]) + ")"));
  }
  std::vector<EqNode*> raw;
  for (Node& r : rows) raw.push_back(r.get());
  for (int k = 0; k < 8; ++k) {
    trees.set("b" + std::to_string(k), 1.5 + k);
    trees.set("c" + std::to_string(k), 0.25 * (k + 1));
  }
  EqTape tape;
  tape.compile(raw, std::vector<EqTape::Form>(raw.size(), EqTape::Plain));
  ASSERT_TRUE(tape.servesAll());
  tape.evaluate();
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(tape.residual(k), 0.5 + k) << k;
    EXPECT_EQ(tape.residual(8 + k), 0.25 * (k + 1) * (1.5 + order[k])) << k;
  }
}

// Inputs whose doubles lie at equal distances (rising, falling), without a double, sharing
// one with a later input, given in three parts that split their runs, bound when compiled
// or afterwards: the doubles and the slots hold what writing them one by one in input
// order leaves, and an evaluation that gathers them reads the doubles. Each row writes back
// its own doubles only, near each other or not.
TEST(EqTape, InputsInRunsAndRowsWrittenBack) {
  NodeTree trees;
  Node sum = trees.parse("(+ x y)");
  Node product = trees.parse("(* z 2)");
  trees.set("z", 3.0);
  double* x = trees.var("x")->getValuePtr();
  double* y = trees.var("y")->getValuePtr();
  for (const bool shared : {true, false}) {
    for (const bool atCompile : {true, false}) {
      SCOPED_TRACE(std::string(shared ? "shared" : "distinct") +
                   (atCompile ? ", bound when compiled" : ", bound after"));
      std::vector<double> cells(8, -1.0);
      std::vector<double*> inputs{&cells[0], &cells[1], &cells[2], &cells[7], &cells[5], &cells[3],
                                  nullptr,   shared ? &cells[3] : &cells[4], x, y, &cells[6]};
      EqTape tape;
      if (atCompile) {
        tape.compile({sum.get(), product.get()}, {}, inputs);
      } else {
        tape.compile({sum.get(), product.get()}, {});
        tape.bindInputs(inputs);
      }
      ASSERT_TRUE(tape.servesAll());
      std::vector<double> values(inputs.size());
      for (size_t k = 0; k < values.size(); ++k) values[k] = 10.0 + static_cast<double>(k);
      std::vector<double> expected = cells;
      for (size_t k = 0; k < inputs.size(); ++k) {
        if (inputs[k] && inputs[k] >= cells.data() && inputs[k] < cells.data() + cells.size())
          expected[static_cast<size_t>(inputs[k] - cells.data())] = values[k];
      }
      tape.setInputsAndEvaluate(values.data(), 4, values.data() + 4, 3, values.data() + 7, 4, [] {});
      EXPECT_EQ(cells, expected);
      EXPECT_EQ(*x, 18.0);
      EXPECT_EQ(*y, 19.0);
      EXPECT_EQ(tape.residual(0), 37.0);
      EXPECT_EQ(tape.residual(1), 6.0);
      *x = 0.5;
      tape.evaluate();
      EXPECT_EQ(tape.residual(0), 19.5);
      *sum->getValuePtr() = 0.0;
      *product->getValuePtr() = 0.0;
      tape.writeBack(1);
      EXPECT_EQ(*sum->getValuePtr(), 0.0);
      EXPECT_EQ(*product->getValuePtr(), 6.0);
      tape.writeBack(0);
      EXPECT_EQ(*sum->getValuePtr(), 19.5);
    }
  }
  // A row's double far from the node values (on the stack), which the tape keeps as a
  // pointer.
  double far = 0.0;
  product->setValuePtr(&far, false);
  EqTape tape;
  tape.compile({sum.get(), product.get()}, {});
  tape.evaluate();
  far = 0.0;
  *sum->getValuePtr() = 0.0;
  tape.writeBack(1);
  EXPECT_EQ(far, 6.0);
  EXPECT_EQ(*sum->getValuePtr(), 0.0);
  tape.writeBackAll();
  EXPECT_EQ(*sum->getValuePtr(), 19.5);
}

// Two compiled problems over the same trees: a walk of an equation handed out afterwards
// reads what the later evaluation left, whichever problem made it.
TEST(EqTape, TreesHoldTheLatestEvaluationOfAnyProblem) {
  using KUTA::NODE_SQRT;
  using KUTA::NODE_TIMES;
  ProblemSheet s("P", {"x", "y"});
  s.option("Dynamic", false);
  // x * sqrt(y) = 6, and y specified.
  s.equation(ProblemSheet::op(NODE_TIMES, s["x"], ProblemSheet::op(NODE_SQRT, s["y"])), ProblemSheet::num(6.0));
  s.specification(s["y"], ProblemSheet::num(4.0));
  std::ostringstream report;
  s.fs->checkConsistency(report);
  ASSERT_TRUE(s.fs->isOk());
  KUTA::DAE* dae = s.fs->getDAE();
  KUTA::NLA* nla = s.fs->getNLA();
  ASSERT_TRUE(dae->usesTape() && nla->usesTape());
  nla->pattern();
  const int x = s["x"]->getIndex();
  std::vector<double> a(2), b(2);
  a[static_cast<size_t>(x)] = 1.0;
  a[static_cast<size_t>(1 - x)] = 9.0;
  b[static_cast<size_t>(x)] = 2.0;
  b[static_cast<size_t>(1 - x)] = 16.0;
  const double t = 0.0;
  const std::vector<double> yp(2, 0.0);
  dae->setValues(&t, a.data(), yp.data());
  nla->setVariables(b.data());
  // d/dx of x sqrt(y) reads the stored sqrt: 4 after the NLA's evaluation, not 3.
  EXPECT_EQ(dae->getEquation(0)->derivative(s["x"]), 4.0);
  nla->setVariables(a.data());
  dae->setValues(&t, b.data(), yp.data());
  EXPECT_EQ(nla->getEquations()[0]->derivative(s["x"]), 4.0);
}

// Residual and entries of one problem, bits or the first failure, from its own interface.
struct Outcome {
  std::vector<std::string> residuals;
  std::vector<std::string> entries;
};

std::string firstFailure(const std::function<void()>& f) {
  try {
    f();
  } catch (const KUTA::EqNodeException& e) {
    return failure(e);
  } catch (const std::string& text) {
    return "throws " + text;
  }
  return std::string();
}

// Every Jacobian entry by the walk, in pattern order, until the first failure.
std::vector<std::string> walkedEntries(KUTA::SparsityPattern* p, const std::function<double(int, int)>& entry) {
  std::vector<std::string> out;
  const std::vector<int>& starts = p->getRowStarts();
  const std::vector<int>& columns = p->getColumns();
  for (int r = 0; r < p->storedRows(); ++r) {
    for (int k = starts[static_cast<size_t>(r)]; k < starts[static_cast<size_t>(r) + 1]; ++k) {
      const int c = columns[static_cast<size_t>(k)];
      const std::string s = outcomeOf([&] { return p->isTransposed() ? entry(c, r) : entry(r, c); });
      out.push_back(s);
      if (s.rfind("throws", 0) == 0) return out;
    }
  }
  return out;
}

std::vector<std::string> matrixEntries(KUTA::SparsityPattern* p, const std::function<void(KUTA::Matrix*)>& fill) {
  KUTA::SparseMatrixDirect m(p);
  const std::string failed = firstFailure([&] { fill(&m); });
  std::vector<std::string> out;
  for (int k = 0; k < m.nonZeros(); ++k) out.push_back(bits(m.getValues()[k]));
  if (!failed.empty()) return {failed};
  return out;
}

// The last entry of walked is its failure, if any: only that is compared then.
void expectSameEntries(const std::vector<std::string>& compiled, const std::vector<std::string>& walked) {
  if (!walked.empty() && walked.back().rfind("throws", 0) == 0) {
    ASSERT_EQ(compiled.size(), 1u);
    EXPECT_EQ(compiled[0], walked.back());
    return;
  }
  EXPECT_EQ(compiled, walked);
}

void checkDAE(KUTA::DAE* dae) {
  const int n = dae->numberOfVariables();
  std::vector<double> y(static_cast<size_t>(n)), yp(static_cast<size_t>(n));
  dae->getValues(y.data(), yp.data());
  for (int i = 0; i < n; ++i) {
    y[static_cast<size_t>(i)] += 0.125 * (i % 7) - 0.25;
    yp[static_cast<size_t>(i)] += 0.0625 * (i % 5);
  }
  const double t = 0.5;
  const std::string compiledFailure = firstFailure([&] { dae->setValues(&t, y.data(), yp.data()); });
  std::vector<double> res(static_cast<size_t>(dae->numberOfEquations()));
  dae->getResiduals(res.data());
  // The walk, at the same values (handing out the equations writes the tape's values into
  // the trees, which the walk then evaluates again).
  std::string walkedFailure;
  for (int i = 0; i < dae->numberOfEquations() && walkedFailure.empty(); ++i) {
    EqNode* e = dae->getEquation(i);
    walkedFailure = firstFailure([&] { e->update(); });
    if (walkedFailure.empty()) {
      EXPECT_EQ(bits(res[static_cast<size_t>(i)]), bits(*e->getActiveValue())) << i;
    }
  }
  EXPECT_EQ(compiledFailure, walkedFailure);
  if (!walkedFailure.empty()) return;
  auto yEntry = [dae](int r, int c) { return dae->getEquation(r)->derivative(dae->getVariable(c)); };
  auto ypEntry = [dae](int r, int c) {
    return dae->getEquation(r)->derivative(static_cast<KUTA::VarNode*>(dae->getVariable(c))->getDerivative());
  };
  // Each compiled matrix before its walk: dF/dy runs the calc calls with derivatives, whose
  // partials the walks read.
  std::vector<std::string> compiled =
      matrixEntries(dae->patternY(), [dae](KUTA::Matrix* m) { dae->jacobianY(m); });
  expectSameEntries(compiled, walkedEntries(dae->patternY(), yEntry));
  compiled = matrixEntries(dae->patternYp(), [dae](KUTA::Matrix* m) { dae->jacobianYp(m); });
  expectSameEntries(compiled, walkedEntries(dae->patternYp(), ypEntry));
  compiled = matrixEntries(dae->patternUnion(), [dae](KUTA::Matrix* m) { dae->iterationMatrix(m, 0.75); });
  expectSameEntries(compiled, walkedEntries(dae->patternUnion(), [&](int r, int c) {
                      const double dy = yEntry(r, c);
                      return dy + 0.75 * ypEntry(r, c);
                    }));
}

void checkNLA(KUTA::NLA* nla) {
  const int n = nla->numberOfUnknowns();
  std::vector<double> x(static_cast<size_t>(n));
  nla->pattern();
  nla->getVariables(x.data());
  for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] += 0.125 * (i % 7) - 0.25;
  const std::string compiledFailure = firstFailure([&] { nla->setVariables(x.data()); });
  std::vector<double> res(static_cast<size_t>(nla->numberOfEquations()));
  const std::string residualFailure = compiledFailure.empty() ? firstFailure([&] { nla->getResiduals(res.data()); }) : "";
  std::string walkedFailure;
  // The conditions choose their branches before any row is evaluated, as setVariables has them
  // do: a condition that cannot be evaluated fails the evaluation first.
  if (std::vector<SmartPtr<EqNode>>* conditionals = nla->getConditionals()) {
    for (size_t c = 0; c < conditionals->size() && walkedFailure.empty(); ++c)
      walkedFailure = firstFailure([&] { KUTA::conditionals::reselect((*conditionals)[c].get()); });
  }
  EqNode** equations = nla->getEquations();
  for (int i = 0; i < nla->numberOfEquations() && walkedFailure.empty(); ++i) {
    EqNode* e = equations[i];
    double value = 0.0;
    walkedFailure = firstFailure([&] {
      switch (e->getType()) {
        case KUTA::NODE_GREATER:
        case KUTA::NODE_GREATER_EQUAL: {
          const double a = *e->leftNode()->update();
          value = a - *e->rightNode()->update();
          break;
        }
        case KUTA::NODE_LESS:
        case KUTA::NODE_LESS_EQUAL: {
          const double a = *e->leftNode()->update();
          value = *e->rightNode()->update() - a;
          break;
        }
        case KUTA::NODE_DIFF: {
          // The chain rule over the operand's variable columns, the operand's tree walked.
          EqNode* operand = e->leftNode();
          const int r = static_cast<int>(std::find(equations, equations + i, operand) - equations);
          const std::vector<int>& starts = nla->pattern()->getRowStarts();
          const std::vector<int>& columns = nla->pattern()->getColumns();
          for (int k = starts[static_cast<size_t>(r)]; k < starts[static_cast<size_t>(r) + 1]; ++k) {
            const int j = columns[static_cast<size_t>(k)];
            if (j >= nla->numberOfVariables()) continue;
            KUTA::VarNode* v = static_cast<KUTA::VarNode*>(nla->variablesBegin()[j]);
            value += operand->derivative(v) * *v->getDerivative()->getActiveValue();
          }
          break;
        }
        default:
          value = *e->update();
      }
    });
    if (walkedFailure.empty() && compiledFailure.empty() && residualFailure.empty()) {
      EXPECT_EQ(bits(res[static_cast<size_t>(i)]), bits(value)) << i;
    }
  }
  EXPECT_EQ(compiledFailure, walkedFailure);
  if (!walkedFailure.empty() || !residualFailure.empty()) return;
  auto unknown = [nla](int j) -> EqNode* {
    const int m = nla->numberOfVariables();
    EqNode* v = nla->variablesBegin()[j < m ? j : j - m];
    return j < m ? v : static_cast<KUTA::VarNode*>(v)->getDerivative();
  };
  auto entry = [&](int r, int c) {
    EqNode* e = equations[r];
    switch (e->getType()) {
      case KUTA::NODE_GREATER:
      case KUTA::NODE_GREATER_EQUAL:
        return e->leftNode()->derivative(unknown(c)) - e->rightNode()->derivative(unknown(c));
      case KUTA::NODE_LESS:
      case KUTA::NODE_LESS_EQUAL:
        return e->rightNode()->derivative(unknown(c)) - e->leftNode()->derivative(unknown(c));
      case KUTA::NODE_DIFF:
        return std::numeric_limits<double>::quiet_NaN();
      default:
        return e->derivative(unknown(c));
    }
  };
  std::vector<std::string> compiled = matrixEntries(nla->pattern(), [nla](KUTA::Matrix* m) { nla->jacobian(m); });
  std::vector<std::string> walked = walkedEntries(nla->pattern(), entry);
  // Diff rows copy their operand's values: not walked here.
  const std::vector<int>& starts = nla->pattern()->getRowStarts();
  for (int r = 0; r < nla->numberOfEquations(); ++r) {
    if (equations[r]->getType() != KUTA::NODE_DIFF) continue;
    for (int k = starts[static_cast<size_t>(r)]; k < starts[static_cast<size_t>(r) + 1]; ++k) {
      if (static_cast<size_t>(k) < compiled.size() && static_cast<size_t>(k) < walked.size()) {
        walked[static_cast<size_t>(k)] = compiled[static_cast<size_t>(k)];
      }
    }
  }
  expectSameEntries(compiled, walked);
}

// Rows of a loop where some evaluations or derivatives fail: evaluation and the Jacobians
// throw the failure of the first such row, as the walk meets it, and otherwise equal the
// walk's values bit for bit.
// The FlowSheet of a model file written in folder, checked as the tasks check it, whose DAE
// the tape serves.
struct CheckedSheet {
  CheckedSheet(const std::string& folder, const char* file, const char* model) : workspace(folder.c_str(), "") {
    KUTA::File* f = workspace.getFile(file, false);
    if (!f || !f->findModel(model)) return;
    sheet.reset(new KUTA::FlowSheet(f->findModel(model)));
    sheet->checkConsistency(report);
    if (sheet->isOk()) dae = sheet->getDAE();
  }
  // The DAE's column of the named variable.
  int column(const std::string& name) const {
    for (int i = 0; i < dae->numberOfVariables(); ++i) {
      if (dae->getVariable(i) == sheet->getVariable(name.c_str())) return i;
    }
    ADD_FAILURE() << name;
    return 0;
  }
  KUTA::WorkSpace workspace;
  std::unique_ptr<KUTA::FlowSheet> sheet;
  std::ostringstream report;
  KUTA::DAE* dae = nullptr;
};

TEST(EqTape, LoopRowsFailInRowOrder) {
  TempTree dir;
  dir.file("tanks.ktl",
           "FlowSheet Tanks\n  OPTIONS\n    Dynamic = false;\n  PARAMETERS\n    k as Real (Default = 0.5);\n"
           "  VARIABLES\n    h(40) as Real (Default = 1);\n    q(40) as Real (Default = 1);\n"
           "    w(40) as Real (Default = 1);\n    v(40) as Real (Default = 1);\n  EQUATIONS\n"
           "    for i in 1:40\n      q(i) = k * sqrt(h(i));\n      w(i) = h(i)^0.5 + exp(-q(i));\n"
           "      v(i) = ln(2 + w(i));\n    end\n"
           "    diff(h(1)) = 1 - q(1);\n    for i in 2:40\n      diff(h(i)) = q(i - 1) - q(i) / (1 + w(i));\n"
           "    end\nend\n");
  CheckedSheet checked(dir.root(), "tanks", "Tanks");
  KUTA::DAE* dae = checked.dae;
  ASSERT_TRUE(dae && dae->usesTape()) << checked.report.str();
  const int n = dae->numberOfVariables();
  auto yEntry = [dae](int r, int c) { return dae->getEquation(r)->derivative(dae->getVariable(c)); };
  auto ypEntry = [dae](int r, int c) {
    return dae->getEquation(r)->derivative(static_cast<KUTA::VarNode*>(dae->getVariable(c))->getDerivative());
  };
  // No zero level, then two (the derivatives of the square root and the power of h(7) and
  // h(23) fail), then w(9) and w(30) at -3 (their logarithms fail).
  for (const std::vector<int>& zeros : {std::vector<int>{}, std::vector<int>{23, 7}, std::vector<int>{30, 9}}) {
    const bool negative = !zeros.empty() && zeros[0] == 30;
    std::vector<double> y(static_cast<size_t>(n)), yp(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      y[static_cast<size_t>(i)] = 0.5 + 0.125 * (i % 11);
      yp[static_cast<size_t>(i)] = 0.0625 * (i % 5);
    }
    for (int z : zeros) {
      const std::string name = (negative ? "w(" : "h(") + std::to_string(z) + ")";
      y[static_cast<size_t>(checked.column(name))] = negative ? -3.0 : 0.0;
    }
    const double t = 0.0;
    const std::string evaluated = firstFailure([&] { dae->setValues(&t, y.data(), yp.data()); });
    std::string walkedFailure;
    for (int i = 0; i < dae->numberOfEquations() && walkedFailure.empty(); ++i) {
      walkedFailure = firstFailure([&] { dae->getEquation(i)->update(); });
    }
    EXPECT_EQ(evaluated, walkedFailure);
    EXPECT_EQ(evaluated.empty(), !negative);
    if (negative) continue;
    std::vector<double> res(static_cast<size_t>(n));
    dae->setValues(&t, y.data(), yp.data());
    dae->getResiduals(res.data());
    for (int i = 0; i < n; ++i) EXPECT_EQ(bits(res[static_cast<size_t>(i)]), bits(*dae->getEquation(i)->update())) << i;
    const std::vector<std::string> compiled =
        matrixEntries(dae->patternY(), [dae](KUTA::Matrix* m) { dae->jacobianY(m); });
    const std::vector<std::string> walked = walkedEntries(dae->patternY(), yEntry);
    EXPECT_EQ(compiled.size() == 1, !zeros.empty());
    expectSameEntries(compiled, walked);
    expectSameEntries(matrixEntries(dae->patternUnion(), [dae](KUTA::Matrix* m) { dae->iterationMatrix(m, 0.75); }),
                      walkedEntries(dae->patternUnion(), [&](int r, int c) {
                        const double dy = yEntry(r, c);
                        return dy + 0.75 * ypEntry(r, c);
                      }));
    expectSameEntries(matrixEntries(dae->patternYp(), [dae](KUTA::Matrix* m) { dae->jacobianYp(m); }),
                      walkedEntries(dae->patternYp(), ypEntry));
  }
}

// A row of one shape fails while rows of a later shape, which lie before it in row order,
// have not been evaluated: the evaluation again in order throws the walk's failure and
// leaves the earlier rows what the walk gives at the new values. With enough inputs, in the
// DAE and in the NLA, that their slots are written group by group; the row of d, of a shape
// of its own, reads inputs that no group reads.
TEST(EqTape, AFailedEvaluationLeavesTheRowsBeforeItAsTheWalk) {
  const std::string size = std::to_string(EqTape::kDueInputs / 6 + 8);
  TempTree dir;
  dir.file("mix.ktl", "FlowSheet Mix\n  OPTIONS\n    Dynamic = false;\n  VARIABLES\n"
                      "    x(" + size + ") as Real (Default = 1);\n    y(" + size + ") as Real (Default = 1);\n"
                      "    z(" + size + ") as Real (Default = 1);\n    a(" + size + ") as Real (Default = 0);\n"
                      "    b(" + size + ") as Real (Default = 0);\n    c(" + size + ") as Real (Default = 0);\n"
                      "    d as Real (Default = 0);\n  EQUATIONS\n"
                      "    for i in 1:" + size + "\n      a(i) = ln(x(i));\n    end\n"
                      "    for i in 1:" + size + "\n      b(i) = 2 * y(i) + diff(b(i));\n    end\n"
                      "    for i in 1:" + size + "\n      c(i) = ln(z(i));\n    end\n"
                      "    for i in 1:" + size + "\n      2 * diff(x(i)) = -x(i);\n      diff(y(i)) = -y(i);\n"
                      "      3 * diff(z(i)) = -z(i);\n    end\n"
                      "    d = x(1) / 4 - diff(d);\nend\n");
  CheckedSheet checked(dir.root(), "mix", "Mix");
  KUTA::DAE* dae = checked.dae;
  ASSERT_TRUE(dae && dae->usesTape()) << checked.report.str();
  const int n = dae->numberOfVariables();
  std::vector<double> y(static_cast<size_t>(n), 1.5), yp(static_cast<size_t>(n), 0.25);
  const double t = 0.0;
  std::vector<double> res(static_cast<size_t>(n));
  for (const double scale : {1.0, 3.0}) {
    SCOPED_TRACE(scale);
    for (int i = 0; i < n; ++i) {
      y[static_cast<size_t>(i)] = scale * (1.0 + 0.125 * i);
      yp[static_cast<size_t>(i)] = scale * 0.0625 * (i % 5);
    }
    // At the second scale, the logarithm of c(5) fails.
    if (scale > 1.0) y[static_cast<size_t>(checked.column("z(5)"))] = -1.0;
    const std::string evaluated = firstFailure([&] { dae->setValues(&t, y.data(), yp.data()); });
    EXPECT_EQ(evaluated.empty(), scale == 1.0);
    // What the evaluation left in each equation, then the walk; up to the failing row.
    std::string walkedFailure;
    for (int i = 0; i < dae->numberOfEquations() && walkedFailure.empty(); ++i) {
      EqNode* e = dae->getEquation(i);
      const std::string left = bits(*e->getActiveValue());
      walkedFailure = firstFailure([&] { e->update(); });
      if (walkedFailure.empty()) {
        EXPECT_EQ(left, bits(*e->getActiveValue())) << i;
      }
    }
    EXPECT_EQ(evaluated, walkedFailure);
  }
  KUTA::NLA* nla = checked.sheet->getNLA();
  ASSERT_TRUE(nla && nla->usesTape());
  checkNLA(nla);
}

// Every FlowSheet of the fixture files, dynamic and steady, with the test calculation object
// registered under the type name the fixtures use.
TEST(EqTape, FixtureModelsAgreeWithTheWalk) {
  namespace fs = std::filesystem;
  int problems = 0;
  int withCalls = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(KUTA_TEST_DATA_DIR)) {
    if (entry.path().extension() != ".ktl") continue;
    SCOPED_TRACE(entry.path().string());
    KUTA::WorkSpace workspace(entry.path().parent_path().string().c_str(), KUTA_TEST_PLUGIN_DIR);
    workspace.addCalcObjectDriver("Scaler", "test_calc_object");
    KUTA::File* file = workspace.getFile(entry.path().stem().string().c_str(), false);
    if (!file || file->hasErrors()) continue;
    for (KUTA::Model* const* m = file->declarationsBegin(); m != file->declarationsEnd(); ++m) {
      if (!*m || (*m)->getKind() != KUTA::Model::TYPE_FLOWSHEET) continue;
      SCOPED_TRACE((*m)->getName());
      for (bool dynamic : {true, false}) {
        (*m)->setAttribute("Dynamic", dynamic);
        KUTA::FlowSheet sheet(*m);
        std::ostringstream report;
        try {
          sheet.checkConsistency(report);
        } catch (...) {
          continue;
        }
        if (!sheet.isOk()) continue;
        if (!sheet.getCalcCalls().empty()) ++withCalls;
        for (KUTA::DAE* dae : {sheet.getDAE(), sheet.getIntegrationDAE()}) {
          if (dae && dae->usesTape()) {
            ++problems;
            checkDAE(dae);
          }
        }
        for (KUTA::NLA* nla : {sheet.getNLA(), sheet.getReinitNLA()}) {
          if (nla && nla->usesTape()) {
            ++problems;
            checkNLA(nla);
          }
        }
      }
    }
  }
  EXPECT_GT(problems, 20);
  EXPECT_GT(withCalls, 0);
}

}  // namespace
