// The DAE solver front over hand-built equation trees through dasslc.so: x' = -x against e^-t,
// an index-1 system with an algebraic variable against its analytic solution (sparse and
// dense), the construction errors, the solve callback's matrix number, and every exception
// kind in every callback ending as status 2 without reaching the plug-in. Through the
// deterministic test solver (fixed implicit Euler steps): the exact event trials, bound
// crossings, several iteration matrices against LAPACK, a whole step's dumps, chattering, and
// the front's own points, which set the state and run the calc calls without evaluating the
// equations.
#include "solver/dae_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/comm.h"
#include "language/calc_object_fixture.h"
#include "language/model.h"
#include "solver/dae.h"
#include "solver/problem_fixture.h"
#include "solver/solver_drivers.h"

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
                       const int* ldb, int* info);

namespace {

using KUTA::Comm;
using KUTA::DAE;
using KUTA::DAESolver;
using KUTA::DAESolverDriver;
using KUTA::EqNode;
using KUTA::Model;

const std::string pluginDir = KUTA_PLUGIN_DIR;

// x := A^-1 b for a row-major n x n matrix, by LAPACK.
std::vector<double> lapackSolve(int n, const std::vector<double>& a, std::vector<double> b) {
  const size_t N = static_cast<size_t>(n);
  std::vector<double> colMajor(N * N);
  for (size_t i = 0; i < N; ++i)
    for (size_t j = 0; j < N; ++j) colMajor[j * N + i] = a[i * N + j];
  std::vector<int> ipiv(N);
  int info = -1, one = 1;
  dgesv_(&n, &one, colMajor.data(), &n, ipiv.data(), b.data(), &n, &info);
  EXPECT_EQ(info, 0);
  return b;
}

// A "DAESolver" option group as a FlowSheet holds it, members in order.
class Options {
public:
  Options() : group("DAESolver", Model::TYPE_ATTRIBUTE | Model::FLAG_GROUP) {
    add("File", std::string("dasslc"));
    add("EventAccuracy", 0.01);
  }
  Options& add(const std::string& name, const boost::any& value) {
    Model* m = new Model(name, Model::TYPE_ATTRIBUTE);
    m->setValue(value);
    group.addAttribute(m);
    return *this;
  }
  Options& tight() {
    add("RelativeAccuracy", 1e-10);
    add("AbsoluteAccuracy", 1e-12);
    return add("MaxIterations", 100000);
  }
  Model group;
};

// Residual trees over named variables with their derivatives (name_d), from given values.
struct Problem {
  struct Start {
    std::string name;
    double value;
    double derivative;
  };
  Problem(const std::vector<std::string>& equations, const std::vector<Start>& start)
      : dae(t.time.get(), nullptr) {
    std::vector<std::string> names;
    for (const Start& s : start) names.push_back(s.name);
    t.differentiable(names);
    for (const std::string& e : equations) {
      trees.push_back(t.tree(e));
      dae.addEquation(trees.back().get());
    }
    std::vector<EqNode*> nodes;
    for (const Start& s : start) {
      t.set(s.name, s.value);
      t.d(s.name)->setValue(s.derivative);
      nodes.push_back(t.var(s.name));
    }
    dae.addVariables(nodes.data(), nodes.data() + nodes.size());
    dae.setTime(0.0);
  }
  double value(const std::string& name) { return *t.var(name)->getActiveValue(); }

  ProblemTree t;
  std::vector<SmartPtr<EqNode>> trees;
  DAE dae;
};

struct Loaded {
  Loaded() { EXPECT_FALSE(driver.load("dasslc", pluginDir.c_str())) << driver.getMessage(); }
  DAESolverDriver driver;
};

struct Output {
  explicit Output(int level) : out(text, level) {}
  std::ostringstream text;
  Comm out;
};

TEST(DAESolver, DecayReachesOneAgainstTheExponential) {
  for (bool sparse : {true, false}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    Loaded plugin;
    Problem p({"(+ x_d x)"}, {{"x", 1.0, -1.0}});
    Options options;
    options.tight();
    Output run(1);
    std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &p.dae, sparse, &options.group, run.out, nullptr));
    EXPECT_EQ(s->getMatrixCount(), 1);
    EXPECT_EQ(s->getEventAccuracy(), 0.01);
    EXPECT_EQ(s->advance(1.0), 0) << plugin.driver.getMessage();
    EXPECT_EQ(p.dae.getTimeValue(), 1.0);
    EXPECT_NEAR(p.value("x"), std::exp(-1.0), 1e-8);
    EXPECT_EQ(run.text.str(), "Advancing time from 0 to 1\n");
    // Continuing and restarting both go on from the state reached.
    EXPECT_EQ(s->advance(1.5), 0);
    EXPECT_NEAR(p.value("x"), std::exp(-1.5), 1e-8);
    s->restart();
    EXPECT_EQ(s->advance(2.0), 0);
    EXPECT_EQ(p.dae.getTimeValue(), 2.0);
    EXPECT_NEAR(p.value("x"), std::exp(-2.0), 1e-8);
    run.text.str("");
    s->printStatistics();
    const std::string stats = run.text.str();
    for (const char* line : {"Time-points: ", "Residuals evaluation: ", "Linear system updates: ",
                             "Linear system factorizations: ", "Linear system solutions: "})
      EXPECT_NE(stats.find(line), std::string::npos) << line;
  }
}

TEST(DAESolver, IndexOneWithAnAlgebraicVariable) {
  // x1' = -x1 + z, x2' = -2 x2, 0 = z - x2 from x1 = 0, x2 = z = 1:
  // x2 = z = e^-2t, x1 = e^-t - e^-2t.
  for (bool sparse : {true, false}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    Loaded plugin;
    Problem p({"(- (+ a_d a) z)", "(+ b_d (* 2 b))", "(- z b)"}, {{"a", 0.0, 1.0}, {"b", 1.0, -2.0}, {"z", 1.0, -2.0}});
    Options options;
    options.tight();
    Output run(0);
    std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &p.dae, sparse, &options.group, run.out, nullptr));
    for (double t : {0.5, 1.0}) {
      ASSERT_EQ(s->advance(t), 0) << plugin.driver.getMessage();
      EXPECT_EQ(p.dae.getTimeValue(), t);
      EXPECT_NEAR(p.value("a"), std::exp(-t) - std::exp(-2 * t), 1e-7);
      EXPECT_NEAR(p.value("b"), std::exp(-2 * t), 1e-7);
      EXPECT_NEAR(p.value("z"), std::exp(-2 * t), 1e-7);
    }
    EXPECT_EQ(run.text.str(), "");
  }
}

TEST(DAESolver, ConstructionErrors) {
  Loaded plugin;
  Output run(0);
  {
    Problem p({"(+ x_d x)", "(- y x)"}, {{"x", 1.0, -1.0}});
    Options options;
    try {
      std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &p.dae, true, &options.group, run.out, nullptr));
      FAIL() << "no exception";
    } catch (const std::string& text) {
      EXPECT_EQ(text, "DAE Solver error: the system has 1 variables and 2 equations");
    }
  }
  {
    Problem p({"(+ x_d x)"}, {{"x", 1.0, -1.0}});
    Options options;
    options.add("Flag", true);
    try {
      std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &p.dae, true, &options.group, run.out, nullptr));
      FAIL() << "no exception";
    } catch (const std::string& text) {
      EXPECT_EQ(text, "cannot set plug-in parameters with the given value");
    }
  }
  EXPECT_EQ(run.text.str(), "");
}

TEST(DAESolver, CreateErrorOfTheLibraryIsThrown) {
  // A library without the destroy entry: the driver is invalid and every call an error.
  DAESolverDriver driver;
  EXPECT_TRUE(driver.load("partial_solver", std::string(KUTA_TEST_PLUGIN_DIR).c_str()));
  Problem p({"(+ x_d x)"}, {{"x", 1.0, -1.0}});
  Output run(0);
  try {
    std::unique_ptr<DAESolver> s(driver.createSolver(nullptr, &p.dae, true, nullptr, run.out, nullptr));
    FAIL() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "External DAE Solver '" + driver.getFileName() +
                        "' error: file 'partial_solver' is not a valid DAE solver");
  }
  EXPECT_EQ(run.text.str(), "");
}

TEST(DAESolver, SolveCallbackRefusesMatrixNumbersOutOfRange) {
  Loaded plugin;
  Problem p({"(+ x_d x)"}, {{"x", 1.0, -1.0}});
  Options options;
  Output run(0);
  std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &p.dae, true, &options.group, run.out, nullptr));
  int ires = 0;
  double t = 0.0, y = 1.0, yp = -1.0;
  DAESolver::evaluateCallback(&t, &y, &yp, s.get(), &ires);
  DAESolver::jacobianYCallback(nullptr, nullptr, nullptr, nullptr, s.get(), &ires);
  DAESolver::jacobianYpCallback(nullptr, nullptr, nullptr, nullptr, s.get(), &ires);
  double a = 3.0, b = 1.0, av = 1.0, bv = 1.0;
  DAESolver::iterationMatrixCallback(&a, &av, &b, &bv, s.get(), &ires);
  EXPECT_EQ(ires, 0);
  double rhs = 8.0, x = 0.0;
  int k = 0;
  DAESolver::solveCallback(&x, &rhs, &k, s.get(), &ires);
  EXPECT_EQ(ires, 0);
  EXPECT_DOUBLE_EQ(x, 2.0);  // (1 + 3) x = 8
  for (int bad : {-1, 1}) {
    k = bad;
    x = 0.0;
    DAESolver::solveCallback(&x, &rhs, &k, s.get(), &ires);
    EXPECT_EQ(ires, 2) << bad;
    EXPECT_EQ(x, 0.0);
  }
}

// x' = 1 from 0 with an if selector on x > 0.5 whose selection starts at selected.
struct Ramp {
  explicit Ramp(double selected) : p({"(- x_d 1)"}, {{"x", 0.0, 1.0}}) {
    selector = new EqNode(KUTA::NODE_IF, p.t.tree("(> x 0.5)").get(), nullptr);
    selector->setValue(selected);
    p.dae.setConditionals({selector});
  }
  Problem p;
  SmartPtr<EqNode> selector;
};

TEST(DAESolver, EventIsLocatedWithinTheAccuracyAfterTheChange) {
  Loaded plugin;
  Ramp r(0.0);
  Options options;
  options.tight();
  Output run(0);
  std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &r.p.dae, true, &options.group, run.out, nullptr));
  ASSERT_EQ(s->advance(1.0), 1) << run.text.str();
  const double t = r.p.dae.getTimeValue();
  EXPECT_GT(t, 0.5);
  EXPECT_LE(t, 0.51);
  EXPECT_NEAR(r.p.value("x"), t, 1e-8);
  // The front took the new selection; the caller restarts and the run reaches its end.
  EXPECT_EQ(*r.selector->getValuePtr(), 1.0);
  s->restart();
  EXPECT_EQ(s->advance(1.0), 0);
  EXPECT_EQ(r.p.dae.getTimeValue(), 1.0);
  EXPECT_NEAR(r.p.value("x"), 1.0, 1e-8);
  EXPECT_EQ(run.text.str(), "");
}

TEST(DAESolver, AdvanceRefusesAPendingEvent) {
  Loaded plugin;
  Ramp r(1.0);  // selected while x = 0 asks otherwise
  Options options;
  Output run(1);
  std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &r.p.dae, true, &options.group, run.out, nullptr));
  EXPECT_EQ(s->advance(1.0), -1);
  EXPECT_EQ(run.text.str(), "DAE Solver error: called advance with active events at time 0\n");
  EXPECT_EQ(r.p.dae.getTimeValue(), 0.0);
}

TEST(DAESolver, ChatteringEndsAfterAHundredEventsWithinTheAccuracy) {
  // h' = if h > 1 then -1 else 1 from h = 0: once h reaches 1 every step changes the selection.
  Loaded plugin;
  Problem p({"(- h_d slope)"}, {{"h", 0.0, 1.0}});
  SmartPtr<EqNode> selector = new EqNode(KUTA::NODE_IF, p.t.tree("(> h 1)").get(), nullptr);
  selector->setValue(0.0);
  SmartPtr<EqNode> slope = new EqNode(KUTA::NODE_IF, p.t.tree("-1").get(), p.t.tree("1").get());
  slope->setValuePtr(selector->getValuePtr(), false);
  p.trees[0]->setRight(slope.get());
  p.dae.setConditionals({selector});
  Options options;
  Output run(0);
  std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &p.dae, true, &options.group, run.out, nullptr));
  int events = 0;
  int r;
  while ((r = s->advance(3.0)) == 1) {
    ++events;
    ASSERT_LE(events, 200);
    s->restart();
  }
  EXPECT_EQ(r, -1);
  EXPECT_EQ(events, 100);
  const std::string text = run.text.str();
  EXPECT_EQ(text.rfind("DAE Solver error: more than 100 events within the event accuracy at time ", 0), 0u) << text;
  EXPECT_NEAR(p.value("h"), 1.0, 0.02);
}

TEST(DAESolver, BoundsCrossedNearTheStartImpedeProgress) {
  // x' = 1 and w' = 1 from 0, both bounded above by 0.3: each crossing steps back and restarts,
  // until the first step of a restart crosses.
  Loaded plugin;
  Problem p({"(- x_d 1)", "(- w_d 1)"}, {{"x", 0.0, 1.0}, {"w", 0.0, 1.0}});
  p.t.var("x")->setUpper(0.3);
  p.t.var("w")->setUpper(0.3);
  Options options;
  Output run(0);
  std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &p.dae, true, &options.group, run.out, nullptr));
  EXPECT_EQ(s->advance(1.0), -1);
  const std::string text = run.text.str();
  const std::string end = "Bounds are impeding progress!\n";
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  // Every crossing names both variables, one line each.
  std::istringstream lines(text);
  std::string line;
  int x = 0, w = 0;
  while (std::getline(lines, line)) {
    const bool upper = line.size() > 10 && line.substr(line.size() - 10) == " upper:0.3";
    if (upper && line.rfind("Variable var(0) crossed bounds, lower:-1e+30 value:", 0) == 0) ++x;
    if (upper && line.rfind("Variable var(1) crossed bounds, lower:-1e+30 value:", 0) == 0) ++w;
  }
  EXPECT_GE(x, 1);
  EXPECT_EQ(x, w);
  EXPECT_LT(p.dae.getTimeValue(), 0.31);
}

// Over the test library whose step sets t := tout and evaluates there without moving y: the
// times the front evaluates at, each once (the library's evaluation and the front's own at the
// same time count as one), and a text thrown at the evaluation number throwAt.
class Recording : public DAESolver {
public:
  Recording(DAESolverDriver* d, DAE* dae, Model* options, Comm& out, int throwAt = 0)
      : DAESolver(nullptr, d, dae, true, options, out, nullptr), throwAt_(throwAt) {}
  std::vector<double> times;

protected:
  void setValues(const double* t, const double* y, const double* yp) override {
    if (++calls_ == throwAt_) throw std::string("text failure at ") + std::to_string(*t);
    if (times.empty() || times.back() != *t) times.push_back(*t);
    DAESolver::setValues(t, y, yp);
  }

private:
  int throwAt_;
  int calls_ = 0;
};

// The time passes 0.5 within the one step from 0 to 1.
struct TimeSwitch {
  TimeSwitch() : p({"(- x_d 1)"}, {{"x", 0.0, 1.0}}) {
    selector = new EqNode(KUTA::NODE_IF, p.t.tree("(> t 0.5)").get(), nullptr);
    selector->setValue(0.0);
    p.dae.setConditionals({selector});
  }
  Problem p;
  SmartPtr<EqNode> selector;
};

struct TestLibrary {
  TestLibrary() { EXPECT_FALSE(driver.load("valid_solver", std::string(KUTA_TEST_PLUGIN_DIR).c_str())); }
  DAESolverDriver driver;
};

TEST(DAESolver, EventTrialsShrinkTheBracketByTheGoldenSection) {
  TestLibrary plugin;
  TimeSwitch s;
  Options options;
  Output run(0);
  Recording front(&plugin.driver, &s.p.dae, &options.group, run.out);
  EXPECT_EQ(front.advance(1.0), 1);
  const std::vector<double> expected = {1.0,
                                        0.618033985,
                                        0.2360679783850198,
                                        0.4721359515878123,
                                        0.5623058945812098,
                                        0.5065778053857776,
                                        0.4852915692322337,
                                        0.49844718658785947,
                                        0.5065778053857776};
  ASSERT_EQ(front.times.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(front.times[i], expected[i]) << i;
  EXPECT_DOUBLE_EQ(s.p.dae.getTimeValue(), 0.5065778053857776);
  EXPECT_EQ(*s.selector->getValuePtr(), 1.0);
  EXPECT_EQ(run.text.str(), "");
}

TEST(DAESolver, EventAccuracyAsWideAsTheStepLocatesAtItsEnd) {
  TestLibrary plugin;
  TimeSwitch s;
  Options options;
  options.group.getAttribute("EventAccuracy")->setValue(1.0);
  Output run(0);
  Recording front(&plugin.driver, &s.p.dae, &options.group, run.out);
  EXPECT_EQ(front.getEventAccuracy(), 1.0);
  EXPECT_EQ(front.advance(1.0), 1);
  EXPECT_EQ(front.times, std::vector<double>{1.0});
  EXPECT_EQ(s.p.dae.getTimeValue(), 1.0);
}

TEST(DAESolver, TextErrorsOfTheStepOrTheEventLocationAreNoEvents) {
  // Evaluations: 1 the library's at 1, 2 the front's at 1, 3 the library's at the first
  // trial, 4 the front's there.
  for (int at : {2, 4}) {
    SCOPED_TRACE(at);
    TestLibrary plugin;
    TimeSwitch s;
    Options options;
    Output run(0);
    Recording front(&plugin.driver, &s.p.dae, &options.group, run.out, at);
    EXPECT_EQ(front.advance(1.0), -1);
    EXPECT_FALSE(plugin.driver.isError());
    EXPECT_EQ(run.text.str(), at == 2 ? "text failure at 1.000000\n" : "text failure at 0.618034\n");
    EXPECT_EQ(*s.selector->getValuePtr(), 0.0);
  }
}

TEST(DAESolver, StepsWithoutEventReachTheOutputTime) {
  TestLibrary plugin;
  TimeSwitch s;
  Options options;
  Output run(2);
  Recording front(&plugin.driver, &s.p.dae, &options.group, run.out);
  EXPECT_EQ(front.advance(0.25), 0);
  EXPECT_EQ(front.advance(0.5), 0);
  EXPECT_EQ(front.times, (std::vector<double>{0.25, 0.5}));
  EXPECT_EQ(run.text.str(),
            "Advancing time from 0 to 0.25\nIntermediate step: 0.25\n"
            "Advancing time from 0.25 to 0.5\nIntermediate step: 0.5\n");
  run.text.str("");
  front.printStatistics();
  EXPECT_EQ(run.text.str(),
            "Time-points: 2\nResiduals evaluation: 4\nLinear system updates: 0\n"
            "Linear system factorizations: 0\nLinear system solutions: 0\n");
}

enum class Kind { NODE, TEXT, STD, OTHER };

// Throws one kind of exception from one piece of the callbacks' work.
class ThrowingSolver : public DAESolver {
public:
  // once: only the first call of the place throws.
  ThrowingSolver(DAESolverDriver* d, DAE* dae, Comm& out, const std::string& where, Kind kind, EqNode* node,
                 bool once = false)
      : DAESolver(nullptr, d, dae, true, nullptr, out, nullptr), where_(where), kind_(kind), node_(node),
        once_(once) {}

protected:
  void setValues(const double* t, const double* y, const double* yp) override {
    maybe("evaluate");
    DAESolver::setValues(t, y, yp);
  }
  void getResiduals(double* res) override {
    maybe("residuals");
    DAESolver::getResiduals(res);
  }
  void evaluateJacobianY() override {
    maybe("jacobianY");
    DAESolver::evaluateJacobianY();
  }
  void evaluateJacobianYp() override {
    maybe("jacobianYp");
    DAESolver::evaluateJacobianYp();
  }
  int buildIterationMatrices(double a, const double* av, double b, const double* bv) override {
    maybe("iterationMatrix");
    return DAESolver::buildIterationMatrices(a, av, b, bv);
  }
  int solveIterationMatrix(int k, const double* b, double* x) override {
    maybe("solve");
    return DAESolver::solveIterationMatrix(k, b, x);
  }

private:
  void maybe(const char* here) {
    if (where_ != here || thrown_) return;
    thrown_ = once_;
    switch (kind_) {
      case Kind::NODE: throw KUTA::EqNodeException("node failure", node_);
      case Kind::TEXT: throw std::string("text failure");
      case Kind::STD: throw std::runtime_error("std failure");
      case Kind::OTHER: throw 7;
    }
  }
  std::string where_;
  Kind kind_;
  EqNode* node_;
  bool once_;
  bool thrown_ = false;
};

TEST(DAESolver, EveryExceptionKindInEveryCallbackIsStatusTwo) {
  struct Place {
    const char* where;
    const char* callback;
  };
  const Place places[] = {{"evaluate", "evaluateCallback"},     {"residuals", "residualsCallback"},
                          {"jacobianY", "jacobianYCallback"},   {"jacobianYp", "jacobianYpCallback"},
                          {"iterationMatrix", "iterationMatrixCallback"}, {"solve", "solveCallback"}};
  const Kind kinds[] = {Kind::NODE, Kind::TEXT, Kind::STD, Kind::OTHER};
  Loaded plugin;
  for (const Place& place : places) {
    for (Kind kind : kinds) {
      SCOPED_TRACE(std::string(place.where) + " " + std::to_string(static_cast<int>(kind)));
      Problem p({"(+ x_d x)"}, {{"x", 1.0, -1.0}});
      Output run(0);
      ThrowingSolver s(&plugin.driver, &p.dae, run.out, place.where, kind, p.t.var("x"));
      double t = 0.0, y = 1.0, yp = -1.0, res = 5.0, a = 3.0, b = 1.0, av = 1.0, bv = 1.0, x = 0.0, rhs = 8.0;
      int k = 0;
      // The plug-in's usual order; only the callback of this place fails.
      int ires = 0;
      DAESolver::evaluateCallback(&t, &y, &yp, &s, &ires);
      EXPECT_EQ(ires, std::string(place.where) == "evaluate" ? 2 : 0);
      ires = 0;
      DAESolver::residualsCallback(&res, &s, &ires);
      EXPECT_EQ(ires, std::string(place.where) == "residuals" ? 2 : 0);
      DAESolver::jacobianYCallback(nullptr, nullptr, nullptr, nullptr, &s, &ires);
      EXPECT_EQ(ires, std::string(place.where) == "jacobianY" ? 2 : 0);
      DAESolver::jacobianYpCallback(nullptr, nullptr, nullptr, nullptr, &s, &ires);
      EXPECT_EQ(ires, std::string(place.where) == "jacobianYp" ? 2 : 0);
      ires = 0;
      DAESolver::iterationMatrixCallback(&a, &av, &b, &bv, &s, &ires);
      EXPECT_EQ(ires, std::string(place.where) == "iterationMatrix" ? 2 : 0);
      DAESolver::solveCallback(&x, &rhs, &k, &s, &ires);
      // Without a factored iteration matrix the solve fails as well, silently.
      const bool unsolved = std::string(place.where) == "solve" || std::string(place.where) == "iterationMatrix";
      EXPECT_EQ(ires, unsolved ? 2 : 0);
      // A failure before the matrices leaves (1 + 3) x = 8 to solve.
      if (std::string(place.where) == "evaluate" || std::string(place.where) == "residuals") {
        EXPECT_DOUBLE_EQ(x, 2.0);
      }
      const char* texts[] = {"node failure in var(0)\n", "text failure\n", "std failure\n", nullptr};
      const std::string expected = texts[static_cast<int>(kind)]
                                       ? texts[static_cast<int>(kind)]
                                       : std::string("DAESolver::") + place.callback + " unhandled exception catched\n";
      EXPECT_EQ(run.text.str(), expected);
    }
  }
}

TEST(DAESolver, JacobianDumpsAtLevelThree) {
  Loaded plugin;
  Problem p({"(+ x_d (* 2 x))", "(- z (* 3 x))"}, {{"x", 1.0, -2.0}, {"z", 3.0, 0.0}});
  Output run(3);
  std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &p.dae, false, nullptr, run.out, nullptr));
  int ires = 0;
  double t = 0.0, y[2] = {1.0, 3.0}, yp[2] = {-2.0, 0.0};
  DAESolver::evaluateCallback(&t, y, yp, s.get(), &ires);
  DAESolver::jacobianYCallback(nullptr, nullptr, nullptr, nullptr, s.get(), &ires);
  DAESolver::jacobianYpCallback(nullptr, nullptr, nullptr, nullptr, s.get(), &ires);
  double a = 0.5, b = 1.0, av = 1.0, bv = 1.0;
  DAESolver::iterationMatrixCallback(&a, &av, &b, &bv, s.get(), &ires);
  double rhs[2] = {5.0, 6.0}, x[2] = {0.0, 0.0};
  int k = 0;
  DAESolver::solveCallback(x, rhs, &k, s.get(), &ires);
  EXPECT_EQ(ires, 0);
  // (2 + 0.5) x = 5, z - 3 x = 6.
  EXPECT_DOUBLE_EQ(x[0], 2.0);
  EXPECT_DOUBLE_EQ(x[1], 12.0);
  EXPECT_EQ(run.text.str(),
            "dF/dy update 1\n"
            "1 : 2.000e+00(1)  \n"
            "2 : -3.000e+00(1)  1.000e+00(2)  \n"
            "dF/dyp update 2\n"
            "1 : 1.000e+00(1)  \n"
            "2 : \n"
            "Linear system solution number 1\n"
            "b :   5.000e+00  6.000e+00\n");
}

// Over the deterministic test solver: implicit Euler steps of the option StepSize, solved by
// Newton through the callbacks, and linear interpolation inside the last step, so the points
// the front evaluates at are known exactly.
struct EulerLibrary {
  EulerLibrary() { EXPECT_FALSE(driver.load("test_dae_solver", std::string(KUTA_TEST_PLUGIN_DIR).c_str())); }
  DAESolverDriver driver;
};

TEST(DAESolver, EventOnAStateIsLocatedInsideOneEulerStep) {
  // x' = 1 from 0 in one step to 1, x = t there and in between; the if on x > 0.5.
  EulerLibrary plugin;
  Ramp r(0.0);
  Options options;
  options.add("StepSize", 1.0);
  Output run(0);
  Recording front(&plugin.driver, &r.p.dae, &options.group, run.out);
  EXPECT_EQ(front.getEventAccuracy(), 0.01);
  ASSERT_EQ(front.advance(1.0), 1);
  const std::vector<double> expected = {1.0,
                                        0.618033985,
                                        0.2360679783850198,
                                        0.4721359515878123,
                                        0.5623058945812098,
                                        0.5065778053857776,
                                        0.4852915692322337,
                                        0.49844718658785947,
                                        0.5065778053857776};
  ASSERT_EQ(front.times.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(front.times[i], expected[i]) << i;
  EXPECT_DOUBLE_EQ(r.p.dae.getTimeValue(), 0.5065778053857776);
  EXPECT_DOUBLE_EQ(r.p.value("x"), 0.5065778053857776);
  EXPECT_EQ(*r.selector->getValuePtr(), 1.0);
  front.restart();
  EXPECT_EQ(front.advance(1.0), 0);
  EXPECT_EQ(r.p.dae.getTimeValue(), 1.0);
  EXPECT_DOUBLE_EQ(r.p.value("x"), 1.0);
  EXPECT_EQ(run.text.str(), "");

  // EventAccuracy as wide as the step: located at once at its end.
  Ramp wide(0.0);
  options.group.getAttribute("EventAccuracy")->setValue(1.0);
  Recording atOnce(&plugin.driver, &wide.p.dae, &options.group, run.out);
  EXPECT_EQ(atOnce.advance(1.0), 1);
  EXPECT_EQ(atOnce.times, std::vector<double>{1.0});
  EXPECT_EQ(wide.p.dae.getTimeValue(), 1.0);
  EXPECT_EQ(wide.p.value("x"), 1.0);
}

TEST(DAESolver, TextErrorsOfAnEulerStepOrItsEventLocationEndAdvance) {
  // Evaluations: the solver's two Newton evaluations at 1, the front's at 1 (3), the front's at
  // the first trial (4).
  for (int at : {3, 4}) {
    SCOPED_TRACE(at);
    EulerLibrary plugin;
    Ramp r(0.0);
    Options options;
  options.add("StepSize", 1.0);
    Output run(0);
    Recording front(&plugin.driver, &r.p.dae, &options.group, run.out, at);
    EXPECT_EQ(front.advance(1.0), -1);
    EXPECT_FALSE(plugin.driver.isError());
    EXPECT_EQ(run.text.str(), at == 3 ? "text failure at 1.000000\n" : "text failure at 0.618034\n");
    EXPECT_EQ(*r.selector->getValuePtr(), 0.0);
  }
}

TEST(DAESolver, BoundsCrossedByEulerSteps) {
  // x' = 1 and w' = 1 from 0, both at most 0.3. A step of 0.5 crosses on the first step; steps
  // of 0.2 cross on the second, step back to 0.2 and cross again on the first step from there.
  const std::string at5 = "Variable var(0) crossed bounds, lower:-1e+30 value:0.5 upper:0.3\n"
                          "Variable var(1) crossed bounds, lower:-1e+30 value:0.5 upper:0.3\n";
  const std::string at4 = "Variable var(0) crossed bounds, lower:-1e+30 value:0.4 upper:0.3\n"
                          "Variable var(1) crossed bounds, lower:-1e+30 value:0.4 upper:0.3\n";
  const std::string impeded = "Bounds are impeding progress!\n";
  struct Case {
    double step;
    std::string text;
    double restartTime;
  };
  for (const Case& c : {Case{0.5, at5 + impeded, 0.0}, Case{0.2, at4 + at4 + impeded, 0.2}}) {
    SCOPED_TRACE(c.step);
    EulerLibrary plugin;
    Problem p({"(- x_d 1)", "(- w_d 1)"}, {{"x", 0.0, 1.0}, {"w", 0.0, 1.0}});
    p.t.var("x")->setUpper(0.3);
    p.t.var("w")->setUpper(0.3);
    Options options;
    options.add("StepSize", c.step);
    Output run(0);
    Recording front(&plugin.driver, &p.dae, &options.group, run.out);
    EXPECT_EQ(front.advance(1.0), -1);
    EXPECT_EQ(run.text.str(), c.text);
    // The evaluated times: each step's end, and the step back by interpolation.
    const std::vector<double> times =
        c.step == 0.5 ? std::vector<double>{0.5} : std::vector<double>{0.2, 0.4, 0.2, 0.4};
    ASSERT_EQ(front.times.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_DOUBLE_EQ(front.times[i], times[i]) << i;
  }
}

TEST(DAESolver, ThreeIterationMatricesAgainstDenseSolves) {
  // x' + z'/2 + x = 0, z' - x' + 2 z = 0: dF/dy = [1 0; 0 2], dF/dy' = [1 0.5; -1 1].
  const std::vector<double> jy = {1.0, 0.0, 0.0, 2.0};
  const std::vector<double> jyp = {1.0, 0.5, -1.0, 1.0};
  for (bool sparse : {true, false}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    EulerLibrary plugin;
    Problem p({"(+ (+ x_d (* 0.5 z_d)) x)", "(+ (- z_d x_d) (* 2 z))"}, {{"x", 1.0, 0.0}, {"z", 0.0, 0.0}});
    Options options;
    options.add("StepSize", 0.25);
    options.add("Matrices", 3);
    Output run(0);
    std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &p.dae, sparse, &options.group, run.out, nullptr));
    ASSERT_EQ(s->getMatrixCount(), 3);

    // The solver solves with the third matrix; implicit Euler is (dF/dy' / h + dF/dy) y1 =
    // dF/dy' y0 / h, one Newton step each.
    ASSERT_EQ(s->advance(1.0), 0) << plugin.driver.getMessage();
    std::vector<double> y = {1.0, 0.0};
    for (int k = 0; k < 4; ++k) {
      std::vector<double> m(4), rhs(2, 0.0);
      for (size_t i = 0; i < 4; ++i) m[i] = jyp[i] / 0.25 + jy[i];
      for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 2; ++j) rhs[i] += jyp[i * 2 + j] * y[j] / 0.25;
      y = lapackSolve(2, m, rhs);
    }
    EXPECT_NEAR(p.value("x"), y[0], 1e-14);
    EXPECT_NEAR(p.value("z"), y[1], 1e-14);

    // Each matrix k is b bv[k] dF/dy + a av[k] dF/dy', and a solve with k uses it.
    int ires = 0;
    double t = 1.0, yv[2] = {0.3, -0.2}, ypv[2] = {0.1, 0.4};
    DAESolver::evaluateCallback(&t, yv, ypv, s.get(), &ires);
    DAESolver::jacobianYCallback(nullptr, nullptr, nullptr, nullptr, s.get(), &ires);
    DAESolver::jacobianYpCallback(nullptr, nullptr, nullptr, nullptr, s.get(), &ires);
    double a = 0.5, b = 2.0, av[3] = {1.0, 2.0, 3.0}, bv[3] = {4.0, 5.0, 6.0};
    DAESolver::iterationMatrixCallback(&a, av, &b, bv, s.get(), &ires);
    ASSERT_EQ(ires, 0);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      std::vector<double> m(4);
      for (size_t i = 0; i < 4; ++i) m[i] = b * bv[k] * jy[i] + a * av[k] * jyp[i];
      const std::vector<double> want = lapackSolve(2, m, {1.0, -3.0});
      double rhs[2] = {1.0, -3.0}, x[2] = {0.0, 0.0};
      int kk = k;
      DAESolver::solveCallback(x, rhs, &kk, s.get(), &ires);
      ASSERT_EQ(ires, 0);
      EXPECT_NEAR(x[0], want[0], 1e-14);
      EXPECT_NEAR(x[1], want[1], 1e-14);
    }
    int three = 3;
    double rhs[2] = {1.0, -3.0}, x[2] = {0.0, 0.0};
    DAESolver::solveCallback(x, rhs, &three, s.get(), &ires);
    EXPECT_EQ(ires, 2);
  }
}

TEST(DAESolver, CreateErrorOfTheTestSolverIsThrown) {
  EulerLibrary plugin;
  Problem p({}, {});
  Output run(0);
  try {
    std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &p.dae, true, nullptr, run.out, nullptr));
    FAIL() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "External DAE Solver '" + plugin.driver.getFileName() +
                        "' error: the test DAE solver needs equations");
  }
  EXPECT_EQ(run.text.str(), "");
}

TEST(DAESolver, WholeEulerStepAtLevelThree) {
  // x' = -x, one step of 0.5: Newton from 1 to 2/3 in one iteration.
  EulerLibrary plugin;
  Problem p({"(+ x_d x)"}, {{"x", 1.0, -1.0}});
  Options options;
  options.add("StepSize", 0.5);
  Output run(3);
  std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &p.dae, true, &options.group, run.out, nullptr));
  ASSERT_EQ(s->advance(0.5), 0);
  EXPECT_NEAR(p.value("x"), 2.0 / 3.0, 1e-15);
  s->printStatistics();
  EXPECT_EQ(run.text.str(),
            "Advancing time from 0 to 0.5\n"
            "dF/dy update 1\n"
            "1 : 1.000e+00(1)  \n"
            "dF/dyp update 2\n"
            "1 : 1.000e+00(1)  \n"
            "Linear system solution number 1\n"
            "b :   1.000e+00\n"
            "Intermediate step: 5.000e-01\n"
            "Time-points: 1\n"
            "Residuals evaluation: 3\n"
            "Linear system updates: 2\n"
            "Linear system factorizations: 1\n"
            "Linear system solutions: 1\n");
}

TEST(DAESolver, ExceptionsInTheCallbacksFailTheEulerStep) {
  struct Place {
    const char* where;
    const char* callback;
    const char* failure;
  };
  const Place places[] = {{"evaluate", "evaluateCallback", "evaluation failed"},
                          {"residuals", "residualsCallback", "residuals failed"},
                          {"jacobianY", "jacobianYCallback", "dF/dy failed"},
                          {"jacobianYp", "jacobianYpCallback", "dF/dy' failed"},
                          {"iterationMatrix", "iterationMatrixCallback", "iteration matrix failed"},
                          {"solve", "solveCallback", "linear solve failed"}};
  EulerLibrary plugin;
  for (const Place& place : places) {
    for (Kind kind : {Kind::NODE, Kind::TEXT, Kind::STD, Kind::OTHER}) {
      SCOPED_TRACE(std::string(place.where) + " " + std::to_string(static_cast<int>(kind)));
      Problem p({"(+ x_d x)"}, {{"x", 1.0, -1.0}});
      Output run(0);
      ThrowingSolver s(&plugin.driver, &p.dae, run.out, place.where, kind, p.t.var("x"), true);
      EXPECT_EQ(s.advance(1.0), -1);
      EXPECT_EQ(plugin.driver.getMessage(), std::string(place.failure) + " at t = 0.10000000000000001");
      const char* texts[] = {"node failure in var(0)\n", "text failure\n", "std failure\n", nullptr};
      const std::string expected = texts[static_cast<int>(kind)]
                                       ? texts[static_cast<int>(kind)]
                                       : std::string("DAESolver::") + place.callback + " unhandled exception catched\n";
      EXPECT_EQ(run.text.str(), expected);
    }
  }
}

// A DAE that counts its evaluations of every equation.
class CountingDAE : public DAE {
public:
  using DAE::DAE;
  void evaluate() override {
    ++evaluations;
    DAE::evaluate();
  }
  int evaluations = 0;
};

TEST(DAESolver, StepsEvaluateTheEquationsOnlyAtThePluginsPoints) {
  // x' = -x in ten Euler steps of 0.1, each one Newton iteration (two evaluations); an if on
  // x < 0.5 changes between the steps to 0.7 and 0.8, and the located event is exact.
  EulerLibrary plugin;
  ProblemTree t;
  t.differentiable({"x"});
  SmartPtr<EqNode> equation = t.tree("(+ x_d x)");
  CountingDAE dae(t.time.get(), nullptr);
  dae.addEquation(equation.get());
  t.set("x", 1.0);
  t.d("x")->setValue(-1.0);
  EqNode* x = t.var("x");
  dae.addVariables(&x, &x + 1);
  dae.setTime(0.0);
  SmartPtr<EqNode> selector = new EqNode(KUTA::NODE_IF, t.tree("(< x 0.5)").get(), nullptr);
  selector->setValue(0.0);
  dae.setConditionals({selector});
  Options options;
  options.add("StepSize", 0.1);
  options.group.getAttribute("EventAccuracy")->setValue(1.0);
  Output run(0);
  std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &dae, true, &options.group, run.out, nullptr));
  ASSERT_EQ(s->advance(1.0), 1);
  EXPECT_DOUBLE_EQ(dae.getTimeValue(), 0.8);
  EXPECT_EQ(*selector->getValuePtr(), 1.0);
  s->restart();
  ASSERT_EQ(s->advance(1.0), 0);
  EXPECT_EQ(dae.getTimeValue(), 1.0);
  EXPECT_NEAR(*x->getActiveValue(), std::pow(1.1, -10), 1e-15);
  // 20 evaluations of the solver's and 10 points of the front's, which set the state only.
  EXPECT_EQ(dae.evaluations, 20);
  s->printStatistics();
  EXPECT_EQ(run.text.str(),
            "Time-points: 10\nResiduals evaluation: 30\nLinear system updates: 20\n"
            "Linear system factorizations: 10\nLinear system solutions: 10\n");
  // evaluateState evaluates at the state reached, once.
  s->evaluateState();
  s->evaluateState();
  EXPECT_EQ(dae.evaluations, 21);
  double residual = 0.0;
  dae.getResiduals(&residual);
  EXPECT_EQ(residual, *t.d("x")->getActiveValue() + *x->getActiveValue());
}

class DAESolverCalcCall : public CalcObjectFixture {};

TEST_F(DAESolverCalcCall, AConditionOnACalcOutputSeesTheFrontsPoints) {
  // x' = 1 from 0 in one Euler step to 1; the test object's "scale" gives 200 x in base units
  // (2 x from kPa to bar), and the if on that output above 100 changes where x passes 0.5. The
  // front runs the calc call at each of its points, so the event is located as on x itself.
  std::unique_ptr<Model> model = plugin("Scaler");
  SmartPtr<KUTA::CalcMethod> method = created(*model)->getMethod("scale");
  method->check(workspace.getUnits());
  ASSERT_TRUE(method->isChecked());
  Problem p({"(- x_d 1)"}, {{"x", 0.0, 1.0}});
  SmartPtr<EqNode> link = new EqNode(KUTA::NODE_METHOD_DERIVATIVE, p.t.var("x"), nullptr);
  SmartPtr<EqNode> output = new EqNode(KUTA::NODE_METHOD, nullptr, link.get());
  SmartPtr<KUTA::EqNodeArray> in = new KUTA::EqNodeArray(std::vector<long>{1}, nullptr, nullptr, nullptr);
  SmartPtr<KUTA::EqNodeArray> out = new KUTA::EqNodeArray(std::vector<long>{1}, nullptr, nullptr, nullptr);
  SmartPtr<KUTA::EqNodeArray> links = new KUTA::EqNodeArray(std::vector<long>{1, 1}, nullptr, nullptr, nullptr);
  in->setElement(0, p.t.var("x"));
  out->setElement(0, output.get());
  links->setElement(0, link.get());
  std::vector<SmartPtr<KUTA::CalcCall>> calls = {
      new KUTA::CalcCall(method.get(), in.get(), out.get(), links.get(), nullptr)};
  p.dae.setCalcCalls(&calls);
  SmartPtr<EqNode> condition = new EqNode(KUTA::NODE_GREATER, output.get(), EqNode::makeReal(100.0).get());
  SmartPtr<EqNode> selector = new EqNode(KUTA::NODE_IF, condition.get(), nullptr);
  selector->setValue(0.0);
  p.dae.setConditionals({selector});
  EulerLibrary plugin;
  Options options;
  options.add("StepSize", 1.0);
  Output run(0);
  std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &p.dae, true, &options.group, run.out, nullptr));
  ASSERT_EQ(s->advance(1.0), 1) << run.text.str();
  EXPECT_DOUBLE_EQ(p.dae.getTimeValue(), 0.5065778053857776);
  EXPECT_DOUBLE_EQ(*output->getValuePtr(), 200.0 * 0.5065778053857776);
  EXPECT_EQ(*selector->getValuePtr(), 1.0);
  EXPECT_EQ(run.text.str(), "");
}

TEST(DAESolver, ChatteringAfterEulerStepsEndsAtTheHundredAndFirstEvent) {
  // h' = if h > 1 then -1 else 1 from h = 0 in steps of 2^-10: h = t up to 1, then every step
  // crosses 1 and changes the selection.
  EulerLibrary plugin;
  Problem p({"(- h_d slope)"}, {{"h", 0.0, 1.0}});
  SmartPtr<EqNode> selector = new EqNode(KUTA::NODE_IF, p.t.tree("(> h 1)").get(), nullptr);
  selector->setValue(0.0);
  SmartPtr<EqNode> slope = new EqNode(KUTA::NODE_IF, p.t.tree("-1").get(), p.t.tree("1").get());
  slope->setValuePtr(selector->getValuePtr(), false);
  p.trees[0]->setRight(slope.get());
  p.dae.setConditionals({selector});
  Options options;
  options.add("StepSize", std::ldexp(1.0, -10));
  Output run(0);
  std::unique_ptr<DAESolver> s(plugin.driver.createSolver(nullptr, &p.dae, true, &options.group, run.out, nullptr));
  int events = 0;
  int r;
  while ((r = s->advance(3.0)) == 1) {
    ++events;
    ASSERT_LE(events, 100);
    EXPECT_EQ(p.dae.getTimeValue(), 1.0 + events * std::ldexp(1.0, -10));
    EXPECT_EQ(p.value("h"), events % 2 ? 1.0 + std::ldexp(1.0, -10) : 1.0);
    s->restart();
  }
  EXPECT_EQ(r, -1);
  EXPECT_EQ(events, 100);
  EXPECT_EQ(run.text.str(), "DAE Solver error: more than 100 events within the event accuracy at time 1.09863\n");
}

}  // namespace
