// The NLA solver front over hand-built equation trees: through the deterministic test solver
// (known counts, warnings, errors, dumps, callback variants, option kinds, exceptions in every
// callback) and through sundials.so (converged solutions against the known roots).
#include "solver/nla_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/comm.h"
#include "language/model.h"
#include "flowsheet/node_builders.h"
#include "solver/nla.h"
#include "solver/problem_fixture.h"
#include "solver/solver_drivers.h"
#include "tasks/runnable_thread.h"

namespace {

using KUTA::Comm;
using KUTA::EqNode;
using KUTA::Model;
using KUTA::NLA;
using KUTA::NLASolver;
using KUTA::NLASolverDriver;

const std::string testPluginDir = KUTA_TEST_PLUGIN_DIR;
const std::string pluginDir = KUTA_PLUGIN_DIR;

// An option group as the OPTIONS of a FlowSheet hold it: members in order, with values.
class Options {
public:
  Options() : group("NLASolver", Model::TYPE_ATTRIBUTE | Model::FLAG_GROUP) {
    add("File", std::string("test_nla_solver"));
  }
  Options& add(const std::string& name, const boost::any& value) {
    Model* m = new Model(name, Model::TYPE_ATTRIBUTE);
    m->setValue(value);
    group.addAttribute(m);
    return *this;
  }
  Model group;
};

// Equations over named variables, added in the given order.
struct Problem {
  Problem(const std::vector<std::string>& equations, const std::vector<std::pair<std::string, double>>& start)
      : nla(nullptr, false) {
    for (const std::string& e : equations) {
      trees.push_back(t.tree(e));
      nla.addEquation(trees.back().get());
    }
    std::vector<EqNode*> nodes;
    for (const auto& v : start) {
      t.set(v.first, v.second);
      nodes.push_back(t.var(v.first));
    }
    nla.addVariables(nodes.data(), nodes.data() + nodes.size());
  }
  double value(const std::string& name) { return *t.var(name)->getActiveValue(); }

  ProblemTree t;
  std::vector<SmartPtr<EqNode>> trees;
  NLA nla;
};

struct Loaded {
  explicit Loaded(const std::string& dir, const char* name = "test_nla_solver") {
    EXPECT_FALSE(driver.load(name, dir.c_str())) << driver.getMessage();
  }
  NLASolverDriver driver;
};

struct Output {
  explicit Output(int level) : out(text, level) {}
  std::ostringstream text;
  Comm out;
};

TEST(NLASolver, SolvesThroughTheTestSolverWithKnownCountsPerSolve) {
  Loaded plugin(testPluginDir);
  Problem p({"(- (^ x 2) 4)"}, {{"x", 1.0}});
  Options options;
  Output run(2);
  std::unique_ptr<NLASolver> s(plugin.driver.createSolver(&p.nla, true, &options.group, run.out, nullptr));
  EXPECT_FALSE(plugin.driver.isError());
  EXPECT_EQ(s->solve(), 0);
  EXPECT_NEAR(p.value("x"), 2.0, 1e-12);
  // Newton from 1: 2.5, 2.05, 2.0006, 2.0000001, 2 + 2e-15; the sixth residual passes.
  s->printStatistics();
  EXPECT_EQ(run.text.str(),
            "NLA solver converged.\n"
            "Residuals evaluation: 6\nLinear system updates: 5\nLinear system solutions: 5\n"
            "Linear system products: 5\n");
  // The second solve starts at the solution: one step, and its own counts.
  run.text.str("");
  EXPECT_EQ(s->solve(), 0);
  s->printStatistics();
  EXPECT_EQ(run.text.str(),
            "NLA solver converged.\n"
            "Residuals evaluation: 2\nLinear system updates: 1\nLinear system solutions: 1\n"
            "Linear system products: 1\n");
}

TEST(NLASolver, PlugInStatusTable) {
  struct Case {
    const char* name;
    const char* option;
    int level;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {"quiet", nullptr, 0, 0, ""},
      {"converged", nullptr, 1, 0, "NLA solver converged.\n"},
      {"warning", "Warn", 1, 0, "Warning: test solver warning requested\nNLA solver converged.\n"},
      {"warning quiet", "Warn", 0, 0, "Warning: test solver warning requested\n"},
      {"error", "Fail", 1, 1, "Error: test solver error requested\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded plugin(testPluginDir);
    Problem p({"(- (^ x 2) 4)"}, {{"x", 1.0}});
    Options options;
    if (c.option) options.add(c.option, 1);
    Output run(c.level);
    std::unique_ptr<NLASolver> s(plugin.driver.createSolver(&p.nla, false, &options.group, run.out, nullptr));
    EXPECT_EQ(s->solve(), c.result);
    EXPECT_EQ(run.text.str(), c.text);
    EXPECT_NEAR(p.value("x"), 2.0, 1e-12);
  }
}

TEST(NLASolver, SingularJacobianAndEvaluationErrorsEndTheSolve) {
  for (bool sparse : {true, false}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    Loaded plugin(testPluginDir);
    Problem singular({"(^ x 2)"}, {{"x", 0.0}});
    Output run(1);
    std::unique_ptr<NLASolver> s(plugin.driver.createSolver(&singular.nla, sparse, nullptr, run.out, nullptr));
    EXPECT_EQ(s->solve(), 1);
    EXPECT_EQ(run.text.str(), "Linear system is singular!\nError: linear solve failed at iteration 0\n");

    Problem negative({"(- (ln x) 1)"}, {{"x", -1.0}});
    Output run2(1);
    s.reset(plugin.driver.createSolver(&negative.nla, sparse, nullptr, run2.out, nullptr));
    EXPECT_EQ(s->solve(), 1);
    // The error names the equation that could not be evaluated (a problem without a FlowSheet
    // has no texts).
    EXPECT_EQ(run2.text.str(),
              "ln of negative in \nError: evaluation failed at iteration 0; equation 1 cannot be evaluated: ln of "
              "negative in \n");
  }
}

TEST(NLASolver, LevelThreeDumpsEveryCallback) {
  for (bool sparse : {true, false}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    Loaded plugin(testPluginDir);
    Problem p({"(- (+ x y) 3)", "(- (- x y) 1)"}, {{"x", 0.0}, {"y", 0.0}});
    Output run(3);
    std::unique_ptr<NLASolver> s(plugin.driver.createSolver(&p.nla, sparse, nullptr, run.out, nullptr));
    EXPECT_EQ(s->solve(), 0);
    EXPECT_EQ(run.text.str(),
              "New NLASolver created.\n"
              "Variables updated:\n  0.000e+00  0.000e+00\n"
              "Linear system update 1\nEq.  :  Value(Variable Number)\n"
              "1 : 1.000e+00(1)  1.000e+00(2)  \n"
              "2 : 1.000e+00(1)  -1.000e+00(2)  \n"
              "Linear system solution number 1\nb :   -3.000e+00  -1.000e+00\n"
              "x :   -2.000e+00  -1.000e+00\n"
              "Variables updated:\n  2.000e+00  1.000e+00\n"
              "NLA solver converged.\n");
  }
}

TEST(NLASolver, JacobianCallbackVariants) {
  Loaded plugin(testPluginDir);
  // Entries in storage order: (0,0) (0,1) (1,1).
  Problem p({"(- (* x y) 2)", "(- (^ y 3) 8)"}, {{"x", 1.0}, {"y", 2.0}});
  Output run(1);
  std::unique_ptr<NLASolver> s(plugin.driver.createSolver(&p.nla, true, nullptr, run.out, nullptr));
  int status = 0;
  double x[] = {3.0, 2.0};
  NLASolver::evaluateCallback(x, s.get(), &status);
  EXPECT_EQ(status, 0);

  int nnz = -1;
  int rows[3] = {-5, -5, -5};
  int cols[3] = {-5, -5, -5};
  double values[3] = {-5, -5, -5};
  // The count alone, whatever else is given.
  NLASolver::jacobianCallback(&nnz, rows, cols, values, s.get(), &status);
  EXPECT_EQ(nnz, 3);
  EXPECT_EQ(rows[0], -5);
  EXPECT_EQ(values[0], -5);
  EXPECT_EQ(s->getUpdates(), 0);
  // The coordinates, values untouched.
  NLASolver::jacobianCallback(nullptr, rows, cols, values, s.get(), &status);
  EXPECT_EQ(std::vector<int>(rows, rows + 3), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(std::vector<int>(cols, cols + 3), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(values[0], -5);
  EXPECT_EQ(s->getUpdates(), 0);
  // Rows without columns is no coordinate request: the Jacobian is evaluated and kept.
  int onlyRows[3] = {-5, -5, -5};
  NLASolver::jacobianCallback(nullptr, onlyRows, nullptr, nullptr, s.get(), &status);
  EXPECT_EQ(onlyRows[0], -5);
  EXPECT_EQ(s->getUpdates(), 1);
  EXPECT_DOUBLE_EQ(s->getJacobian()->element(0, 0), 2.0);
  // Values copied in storage order.
  NLASolver::jacobianCallback(nullptr, nullptr, nullptr, values, s.get(), &status);
  EXPECT_EQ(s->getUpdates(), 2);
  EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{2.0, 3.0, 12.0}));
  EXPECT_EQ(status, 0);

  // The transpose product and a solve with the kept matrix.
  double alpha = 2.0, beta = 1.0;
  double r[] = {1.0, 1.0};
  double y[] = {10.0, 20.0};
  NLASolver::productCallback(&alpha, r, &beta, y, s.get());
  EXPECT_EQ(std::vector<double>(y, y + 2), (std::vector<double>{14.0, 50.0}));
  double b[] = {5.0, 12.0};
  double dx[2];
  NLASolver::solveCallback(dx, b, s.get(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(dx[1], 1.0, 1e-14);
  EXPECT_NEAR(dx[0], 1.0, 1e-14);
  EXPECT_EQ(run.text.str(), "");
}

TEST(NLASolver, OptionKindsReachThePlugInAsTheirTypes) {
  Loaded plugin(testPluginDir);
  Problem p({"(- (^ x 2) 4)"}, {{"x", 1.0}});
  Output run(1);
  std::unique_ptr<NLASolver> s(plugin.driver.createSolver(&p.nla, true, nullptr, run.out, nullptr));
  s->set_parameter("Level", 7);
  EXPECT_STREQ(plugin.driver.getMessage(), "Level: type 2 value 7 text ''");
  s->set_parameter("Scale", 0.5);
  EXPECT_STREQ(plugin.driver.getMessage(), "Scale: type 1 value 0.5 text ''");
  s->set_parameter("Method", std::string("newton"));
  EXPECT_STREQ(plugin.driver.getMessage(), "Method: type 4 value 0 text 'newton'");
  try {
    s->set_parameter("Flag", true);
    ADD_FAILURE() << "a bool was accepted";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "cannot set plug-in parameters with the given value");
  }
  // Through the constructor, the options in order ("File" skipped); a bool ends it.
  Options options;
  options.add("Method", std::string("newton"));
  s.reset();  // its destroy would be the driver's last call
  s.reset(plugin.driver.createSolver(&p.nla, true, &options.group, run.out, nullptr));
  EXPECT_STREQ(plugin.driver.getMessage(), "Method: type 4 value 0 text 'newton'");
  options.add("Dynamic", false);
  try {
    s.reset(plugin.driver.createSolver(&p.nla, true, &options.group, run.out, nullptr));
    ADD_FAILURE() << "a bool option was accepted";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "cannot set plug-in parameters with the given value");
  }
}

TEST(NLASolver, FailedCreateOrParameterEndsTheConstructor) {
  Loaded plugin(testPluginDir);
  Problem p({"(- (^ x 2) 4)"}, {{"x", 1.0}});
  Output run(3);
  // A refused parameter: the later bool option is never reached.
  Options options;
  options.add("FailCreate", 1).add("Dynamic", true);
  std::unique_ptr<NLASolver> s(plugin.driver.createSolver(&p.nla, true, &options.group, run.out, nullptr));
  EXPECT_TRUE(plugin.driver.isError());
  EXPECT_STREQ(plugin.driver.getMessage(), "test solver refuses FailCreate");
  EXPECT_EQ(run.text.str(), "");
  s.reset();
  // A refused create: bounds crossed.
  p.t.var("x")->setLower(5.0);
  p.t.var("x")->setUpper(1.0);
  s.reset(plugin.driver.createSolver(&p.nla, true, &options.group, run.out, nullptr));
  EXPECT_TRUE(plugin.driver.isError());
  EXPECT_STREQ(plugin.driver.getMessage(), "lower bound above upper bound for unknown 0");
  EXPECT_EQ(run.text.str(), "");
}

TEST(NLASolver, UnknownsAndEquationsMustMatch) {
  Loaded plugin(testPluginDir);
  Problem p({"(- (+ x y) 4)"}, {{"x", 1.0}, {"y", 1.0}});
  Output run(1);
  try {
    std::unique_ptr<NLASolver> s(plugin.driver.createSolver(&p.nla, true, nullptr, run.out, nullptr));
    ADD_FAILURE() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "NLA Solver error: the system has 2 unknowns and 1 equations");
  }
}

// A front whose problem work throws the chosen kind in the chosen callback.
class ThrowingSolver : public NLASolver {
public:
  ThrowingSolver(NLASolverDriver* d, NLA* p, Comm& out, const std::string& where, int kind, EqNode* node)
      : NLASolver(d, p, true, nullptr, out, nullptr), where_(where), kind_(kind), node_(node) {}

protected:
  void setVariables(const double* x) override {
    raise("evaluate");
    NLASolver::setVariables(x);
  }
  void getResiduals(double* res) override {
    raise("residuals");
    NLASolver::getResiduals(res);
  }
  void evaluateJacobian() override {
    raise("jacobian");
    NLASolver::evaluateJacobian();
  }
  int factorAndSolve(const double* b, double* x) override {
    raise("solve");
    return NLASolver::factorAndSolve(b, x);
  }
  void transposeProduct(const double* alpha, const double* x, const double* beta, double* y) override {
    raise("product");
    NLASolver::transposeProduct(alpha, x, beta, y);
  }

private:
  void raise(const char* here) {
    if (where_ != here) return;
    switch (kind_) {
      case 0:
        throw KUTA::EqNodeException("bad node", node_);
      case 1:
        throw std::string("a text");
      case 2:
        throw std::runtime_error("a std exception");
      default:
        throw 3;
    }
  }
  std::string where_;
  int kind_;
  EqNode* node_;
};

TEST(NLASolver, NoExceptionLeavesACallback) {
  const char* const callbacks[] = {"evaluate", "residuals", "jacobian", "solve", "product"};
  for (const char* where : callbacks) {
    for (int kind = 0; kind < 4; ++kind) {
      SCOPED_TRACE(std::string(where) + " kind " + std::to_string(kind));
      Loaded plugin(testPluginDir);
      Problem p({"(- (^ x 2) 4)"}, {{"x", 1.0}});
      p.nla.pattern();  // numbers x, so that its text is var(0)
      Output run(1);
      ThrowingSolver s(&plugin.driver, &p.nla, run.out, where, kind, p.t.var("x"));
      const std::string texts[] = {"bad node in var(0)", "a text", "a std exception",
                                   std::string("NLASolver::") + where + "Callback unhandled exception catched"};
      // Straight through the callback.
      int status = 0;
      double x[] = {1.5};
      double values[1];
      double alpha = 1.0, beta = 0.0, y[1];
      NLASolver::evaluateCallback(x, &s, &status);
      if (std::string(where) != "evaluate") {
        ASSERT_EQ(status, 0);
        NLASolver::residualsCallback(values, &s, &status);
      }
      if (std::string(where) == "jacobian" || std::string(where) == "solve" || std::string(where) == "product") {
        ASSERT_EQ(status, 0);
        NLASolver::jacobianCallback(nullptr, nullptr, nullptr, values, &s, &status);
      }
      if (std::string(where) == "solve") {
        ASSERT_EQ(status, 0);
        NLASolver::solveCallback(y, x, &s, &status);
      }
      if (std::string(where) == "product") {
        NLASolver::productCallback(&alpha, x, &beta, y, &s);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(run.text.str(), "");
      } else {
        EXPECT_EQ(status, 2);
        EXPECT_EQ(run.text.str(), texts[kind] + "\n");
      }
      // Through the plug-in: the solve fails.
      run.text.str("");
      EXPECT_EQ(s.solve(), 1);
      const std::string out = run.text.str();
      EXPECT_NE(out.find(texts[kind] + "\n"), std::string::npos) << out;
      if (std::string(where) == "product") {
        EXPECT_NE(out.find("Error: " + texts[kind] + "\n"), std::string::npos) << out;
      }
    }
  }
}

TEST(NLASolver, EvaluationErrorsNameTheirNodeByTheOwnersText) {
  Loaded plugin(testPluginDir);
  PlantFlowSheet plant;
  SmartPtr<EqNode> x = plant.x, h = plant.h;
  // x^2 = h and h = x + x, built as the expansion builds them.
  SmartPtr<EqNode> square = KUTA::nodeMul(x, x), twice = KUTA::nodeAdd(x, x);
  std::vector<SmartPtr<EqNode>> equations = {KUTA::nodeEquation(square, h), KUTA::nodeEquation(h, twice)};
  NLA nla(&plant.flowSheet, false);
  for (auto& e : equations) nla.addEquation(e.get());
  std::vector<EqNode*> nodes = {plant.x, plant.h};
  nla.addVariables(nodes.data(), nodes.data() + nodes.size());
  Output run(1);
  ThrowingSolver s(&plugin.driver, &nla, run.out, "evaluate", 0, plant.h);
  int status = 0;
  double values[] = {1.0, 2.0};
  NLASolver::evaluateCallback(values, &s, &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(run.text.str(), "bad node in T.h.\n");
}

class StoppedTask : public KUTA::RunnableThread {
public:
  void task() override {}
};

TEST(NLASolver, StopRequestFailsTheResidualsCallback) {
  Loaded plugin(testPluginDir);
  Problem p({"(- (^ x 2) 4)"}, {{"x", 1.0}});
  Output run(1);
  StoppedTask task;
  std::unique_ptr<NLASolver> s(plugin.driver.createSolver(&p.nla, true, nullptr, run.out, &task));
  int status = 0;
  double x[] = {3.0};
  double res[] = {-9.0};
  NLASolver::evaluateCallback(x, s.get(), &status);
  NLASolver::residualsCallback(res, s.get(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(res[0], 5.0);
  task.stop();
  res[0] = -9.0;
  NLASolver::residualsCallback(res, s.get(), &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(res[0], -9.0);
  EXPECT_EQ(run.text.str(), "");
}

// The callbacks over parts of the system evaluate the equations asked for at the unknowns
// given, and refuse indexes outside the system with status 2 and a text naming the callback.
TEST(NLASolver, RowsCallbacksEvaluateTheirPartAndRefuseIndexesOutsideTheSystem) {
  Loaded plugin(testPluginDir);
  Problem p({"(- (^ x 2) 4)", "(- (* x y) 3)"}, {{"x", 1.0}, {"y", 1.0}});
  Output run(1);
  std::unique_ptr<NLASolver> s(plugin.driver.createSolver(&p.nla, true, nullptr, run.out, nullptr));
  int status = 0, m = 1, count = 1;
  int cols[] = {1}, rows[] = {1};
  double u[] = {2.5}, res[] = {0.0}, values[] = {0.0, 0.0};
  double x[] = {3.0, 1.0};
  NLASolver::evaluateCallback(x, s.get(), &status);
  NLASolver::evaluateRowsCallback(&m, cols, u, &count, rows, s.get(), &status);
  NLASolver::residualsRowsCallback(&count, rows, res, s.get(), &status);
  NLASolver::jacobianRowsCallback(&count, rows, values, s.get(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(res[0], 3.0 * 2.5 - 3.0);
  EXPECT_EQ(values[0], 2.5);  // d/dx of x y
  EXPECT_EQ(values[1], 3.0);  // d/dy
  EXPECT_EQ(s->getEvaluations(), 2);
  EXPECT_EQ(s->getUpdates(), 1);
  struct Case {
    int col, row, callback;  // 0: evaluate, 1: residuals, 2: Jacobian
    const char* text;
  };
  const Case cases[] = {
      {2, 1, 0, "NLASolver::evaluateRowsCallback: an unknown or equation outside the system\n"},
      {0, -1, 0, "NLASolver::evaluateRowsCallback: an unknown or equation outside the system\n"},
      {0, 2, 1, "NLASolver::residualsRowsCallback: an equation outside the system\n"},
      {0, 5, 2, "NLASolver::jacobianRowsCallback: an equation outside the system\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    run.text.str("");
    status = 0;
    cols[0] = c.col;
    rows[0] = c.row;
    if (c.callback == 0) NLASolver::evaluateRowsCallback(&m, cols, u, &count, rows, s.get(), &status);
    if (c.callback == 1) NLASolver::residualsRowsCallback(&count, rows, res, s.get(), &status);
    if (c.callback == 2) NLASolver::jacobianRowsCallback(&count, rows, values, s.get(), &status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(run.text.str(), c.text);
  }
}

// A solve that a stop request ends says nothing: the caller says that it stopped. The
// plug-in's failure of its first try is not the reason the solve ended.
TEST(NLASolver, SolveEndedByAStopRequestPrintsNothing) {
  Loaded plugin(pluginDir, "sundials");
  Problem p({"(- (^ x 2) 4)"}, {{"x", 1.0}});
  Output run(1);
  StoppedTask task;
  std::unique_ptr<NLASolver> s(plugin.driver.createSolver(&p.nla, true, nullptr, run.out, &task));
  task.stop();
  EXPECT_EQ(s->solve(), 1);
  EXPECT_EQ(run.text.str(), "");
}

// Through sundials.so with KINSOL's settings from the option group.
void kinsolOptions(Options& options, double accuracy) {
  options.add("RelativeAccuracy", accuracy).add("AbsoluteAccuracy", accuracy).add("MaxIterations", 100);
}

// Counts the evaluations of the whole system.
class CountingSolver : public NLASolver {
public:
  using NLASolver::NLASolver;
  int whole = 0;

protected:
  void setVariables(const double* x) override {
    ++whole;
    NLASolver::setVariables(x);
  }
};

// x1 = 1, x(i) = x(i-1)/2 + 1, ending in x(n)^2 + x(n-1)^2 + 1 = 0 without a root: the
// iteration over the whole system fails, and so does the plug-in's block by block solve at
// its last block, after all the others. The blocks are evaluated on their own: the
// evaluations of the whole system do not grow with the number of blocks, while all the
// evaluations do.
TEST(NLASolver, BlocksAreEvaluatedWithoutTheWholeSystem) {
  std::vector<int> whole, all;
  for (int n : {40, 200}) {
    SCOPED_TRACE(n);
    auto name = [](int i) { return "x" + std::to_string(i); };
    std::vector<std::string> equations = {"(- x1 1)"};
    std::vector<std::pair<std::string, double>> start = {{"x1", 1000.0}};
    for (int i = 2; i < n; ++i) {
      equations.push_back("(- " + name(i) + " (+ (* 0.5 " + name(i - 1) + ") 1))");
      start.emplace_back(name(i), 1000.0);
    }
    equations.push_back("(+ (+ (^ " + name(n) + " 2) (^ " + name(n - 1) + " 2)) 1)");
    start.emplace_back(name(n), 1000.0);
    Loaded plugin(pluginDir, "sundials");
    Problem p(equations, start);
    Options options;
    kinsolOptions(options, 1e-10);
    Output run(1);
    CountingSolver solver(&plugin.driver, &p.nla, true, &options.group, run.out, nullptr);
    ASSERT_FALSE(plugin.driver.isError()) << plugin.driver.getMessage();
    EXPECT_EQ(solver.solve(), 1);
    EXPECT_NE(run.text.str().find("Error: KINSOL"), std::string::npos) << run.text.str();
    whole.push_back(solver.whole);
    all.push_back(solver.getEvaluations());
  }
  // Each of the 160 blocks more is evaluated at least once; the whole system not once more for
  // each (its iterations reach their limit in a few more or fewer evaluations).
  EXPECT_GE(all[1] - all[0], 160);
  EXPECT_LT(std::abs(whole[1] - whole[0]), 80) << whole[0] << " and " << whole[1];
}

// A solution the plug-in left 1.4e-5 off (x = 1.41420 for x^2 = 2) is taken to sqrt(2) to
// rounding by Newton steps of the engine's own, quadratically: 1.4e-5, 7e-11, rounding; a point
// already there takes none. A singular Jacobian (x^2 = 0 at 0) leaves the point as it is.
TEST(NLASolver, RefineTakesASolutionToRounding) {
  Loaded plugin(testPluginDir);
  Options options;
  Output run(1);
  Problem p({"(- (^ x 2) 2)"}, {{"x", 1.41420}});
  std::unique_ptr<NLASolver> s(plugin.driver.createSolver(&p.nla, true, &options.group, run.out, nullptr));
  const int steps = s->refine();
  EXPECT_GE(steps, 2);
  EXPECT_LE(steps, 3);
  EXPECT_LE(std::fabs(p.value("x") - std::sqrt(2.0)), 2.0 * std::numeric_limits<double>::epsilon());
  EXPECT_EQ(s->refine(), 0);
  Problem q({"(^ x 2)"}, {{"x", 0.0}});
  std::unique_ptr<NLASolver> t(plugin.driver.createSolver(&q.nla, true, &options.group, run.out, nullptr));
  EXPECT_EQ(t->refine(), 0);
  EXPECT_EQ(q.value("x"), 0.0);
  EXPECT_EQ(run.text.str(), "");
}

TEST(NLASolver, SundialsSolvesASquare) {
  Loaded plugin(pluginDir, "sundials");
  Problem p({"(- (^ x 2) 4)"}, {{"x", 1.0}});
  // The accuracies of a FlowSheet's default OPTIONS.
  Options options;
  options.add("RelativeAccuracy", 1e-4).add("AbsoluteAccuracy", 1e-6).add("MaxIterations", 100);
  Output run(1);
  std::unique_ptr<NLASolver> s(plugin.driver.createSolver(&p.nla, true, &options.group, run.out, nullptr));
  ASSERT_FALSE(plugin.driver.isError()) << plugin.driver.getMessage();
  EXPECT_EQ(s->solve(), 0) << run.text.str();
  EXPECT_NEAR(p.value("x"), 2.0, 1e-6);
  EXPECT_EQ(run.text.str(), "NLA solver converged.\n");
  EXPECT_GT(s->getEvaluations(), 1);
  EXPECT_GT(s->getSolutions(), 0);
}

TEST(NLASolver, SundialsSolvesATwoHundredEquationSystemSparseAndDense) {
  // x_i^3 + x_i - 0.25 (x_{i-1} + x_{i+1}) = c_i, with c computed from the chosen solution.
  const int n = 200;
  std::vector<double> s(n);
  for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = 1.0 + 0.5 * std::sin(0.1 * i);
  auto name = [](int i) { return "x" + std::to_string(i); };
  std::vector<std::string> equations;
  std::vector<std::pair<std::string, double>> start;
  char number[64];
  for (int i = 0; i < n; ++i) {
    const double xi = s[static_cast<size_t>(i)];
    double c = xi * xi * xi + xi;
    std::string coupling;
    if (i > 0) {
      c -= 0.25 * s[static_cast<size_t>(i - 1)];
      coupling += " (* 0.25 " + name(i - 1) + ")";
    }
    if (i + 1 < n) {
      c -= 0.25 * s[static_cast<size_t>(i + 1)];
      coupling += " (* 0.25 " + name(i + 1) + ")";
    }
    std::snprintf(number, sizeof number, "%.17g", c);
    std::string lhs = "(+ (^ " + name(i) + " 3) " + name(i) + ")";
    if (!coupling.empty()) lhs = "(- " + lhs + " (+ 0" + coupling + "))";
    equations.push_back("(- " + lhs + " " + number + ")");
    start.emplace_back(name(i), 0.5);
  }
  for (bool sparse : {true, false}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    Loaded plugin(pluginDir, "sundials");
    Problem p(equations, start);
    Options options;
    kinsolOptions(options, 1e-12);
    Output run(1);
    std::unique_ptr<NLASolver> solver(plugin.driver.createSolver(&p.nla, sparse, &options.group, run.out, nullptr));
    ASSERT_FALSE(plugin.driver.isError()) << plugin.driver.getMessage();
    EXPECT_EQ(solver->solve(), 0) << run.text.str();
    double worst = 0.0;
    for (int i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(p.value(name(i)) - s[static_cast<size_t>(i)]));
    EXPECT_LT(worst, 1e-8);
  }
}

}  // namespace
