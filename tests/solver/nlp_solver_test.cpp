// The NLP and MINLP solver fronts over hand-built programs: through the deterministic test
// solver (exact texts, entry order, mixed-integer vector, derived problems, callbacks one by
// one, exceptions of every kind in every callback) and through ipopt_kuta.so (known optima).
#include "solver/nlp_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/comm.h"
#include "language/model.h"
#include "solver/dense_matrix.h"
#include "solver/nlp_fixture.h"
#include "solver/solver_drivers.h"
#include "tasks/runnable_thread.h"

namespace {

using KUTA::Comm;
using KUTA::EqNode;
using KUTA::MINLPSolverDriver;
using KUTA::Model;
using KUTA::NLP;
using KUTA::NLPSolver;
using KUTA::NLPSolverDriver;

// Both directories come from build-time macros: the deterministic test solver is loaded from the
// first, and ipopt_kuta from the second.
const std::string testPluginDir = KUTA_TEST_PLUGIN_DIR;
const std::string pluginDir = KUTA_PLUGIN_DIR;

// An option group as the OPTIONS of a FlowSheet hold it: members in order, with values.
class Options {
public:
  // The group starts with a File member naming the plug-in; the tests' trace readings never list
  // File among the parameters sent, while every later member is sent in the order it was added.
  explicit Options(const std::string& file = "test_nlp_solver")
      : group("NLPSolver", Model::TYPE_ATTRIBUTE | Model::FLAG_GROUP) {
    add("File", file);
  }
  // Returning the group lets options be chained, as in add("Iterations", 2).add("Step", 0.25); the
  // value's C++ type decides how the member reaches the plug-in, and a bool is refused at
  // creation.
  Options& add(const std::string& name, const boost::any& value) {
    Model* m = new Model(name, Model::TYPE_ATTRIBUTE);
    m->setValue(value);
    group.addAttribute(m);
    return *this;
  }
  Model group;
};

// Loads one plug-in into a Driver of either front; the constructor reads the trace once and drops
// it, so the first reading in a test holds only that test's entry calls.
template <class Driver>
struct Loaded {
  // load returns false on success, which is why a failed load is reported here with the driver's
  // message and why IpoptIsNoMixedIntegerSolver expects true.
  explicit Loaded(const std::string& dir = testPluginDir, const char* name = "test_nlp_solver") {
    EXPECT_FALSE(driver.load(name, dir.c_str())) << driver.getMessage();
    trace();
  }
  // The test solver's entry calls since the last reading.
  std::string trace() {
    // Only the test solver exports this entry; for ipopt_kuta the lookup gives null and the
    // reading is the fixed text, which the constructor's drain simply discards.
    auto read = reinterpret_cast<void (*)(char*, int*)>(driver.getSymbol("test_nlp_trace_"));
    if (!read) return "no trace entry";
    std::vector<char> buffer(4096);
    int size = static_cast<int>(buffer.size());
    // The plug-in gets the buffer and its capacity through size and fills it with a terminated
    // text, which is then returned as a std::string.
    read(buffer.data(), &size);
    return buffer.data();
  }
  Driver driver;
};

// text is declared before out, so it is built first and out can be bound to it in the initializer
// list; the level is the Comm verbosity that the tests compare output against.
struct Output {
  explicit Output(int level) : out(text, level) {}
  std::ostringstream text;
  Comm out;
};

// min (x - 1)^2 + (y - 2)^2 with x + y = 2 and x >= 0.25.
TreeNLP smallProgram() {
  // The optimum lies on x + y = 2 at (0.5, 1.5) with objective 0.25 + 0.25 = 0.5, so the x >= 0.25
  // constraint is inactive; the start (0.5, 1) is on the equality line.
  return TreeNLP({"(+ (^ (- x 1) 2) (^ (- y 2) 2))"}, {"(eq (+ x y) 2)"}, {"(>= x 0.25)"},
                 {{"x", 0.5, -10, 10}, {"y", 1.0, -10, 10}});
}

TEST(NLPSolver, PlainFrontSendsItsEntriesAndCountsEveryCallback) {
  Loaded<NLPSolverDriver> plugin;
  TreeNLP p = smallProgram();
  Options options;
  options.add("Iterations", 2).add("Step", 0.25).add("Method", std::string("steepest"));
  Output run(1);
  {
    // The second argument chooses sparse matrices, the options group may be null, and the last
    // argument is the task whose stop request the callbacks watch, none here.
    std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&p.nlp, true, &options.group, run.out, nullptr));
    EXPECT_FALSE(plugin.driver.isError()) << plugin.driver.getMessage();
    EXPECT_FALSE(s->isMixedInteger());
    EXPECT_EQ(s->getName(), "NLPSolver");
    EXPECT_EQ(s->solve(), 0);
    // With Iterations 2, each of the six evaluation counters printed here reads 2.
    s->printStatistics();
    EXPECT_EQ(run.text.str(),
              "NLP solver converged.\n"
              "Objective function:     2\n"
              "Equality constraints:   2\n"
              "Inequality constraints: 2\n"
              "Objective function Jacobian:     2\n"
              "Equality constraints Jacobian:   2\n"
              "Inequality constraints Jacobian: 2\n");
    // Two gradient steps of 0.25 from (0.5, 1): (0.75, 1.5), then (0.875, 1.75); the last
    // variables call leaves the problem there and the plug-in wrote them into x.
    EXPECT_EQ(s->getX(), (std::vector<double>{0.875, 1.75}));
    // values() reads the tree nodes, so this shows the problem's own variables were moved as well
    // as the front's copy in getX.
    EXPECT_EQ(p.values(), (std::vector<double>{0.875, 1.75}));
  }
  // Read after the inner block so the destroy entry written when the unique_ptr deletes the solver
  // is included.
  EXPECT_EQ(plugin.trace(),
            "ks_nlp_create_ n 2 nObj 1 nEq 1 nIneq 1\n"
            "ks_nlp_set_parameter_ Iterations: type 2 value 2 text ''\n"
            "ks_nlp_set_parameter_ Step: type 1 value 0.25 text ''\n"
            "ks_nlp_set_parameter_ Method: type 4 value 0 text 'steepest'\n"
            "ks_nlp_solve_\n"
            "ks_nlp_destroy_\n");
}

TEST(NLPSolver, MixedIntegerFrontWritesTheContVectorAtEveryVerbosity) {
  // Each level builds a fresh plug-in and problem; level % 2 alternates the sparse flag, so both
  // storages are covered across the loop.
  for (int level = 0; level <= 3; ++level) {
    SCOPED_TRACE(level);
    Loaded<MINLPSolverDriver> plugin;
    // Only an objective and default bounds; marking b as integer below makes the mixed-integer
    // vector {1, 0, 1}, continuous unknowns as 1 and integer ones as 0.
    TreeNLP p({"(+ (^ a 2) (^ b 2) (^ c 2))"}, {}, {}, {{"a", 1.0}, {"b", 2.0}, {"c", 3.0}});
    p.t.var("b")->setInteger(true);
    Options options;
    options.add("RelativeAccuracy", 1e-3);
    Output run(level);
    {
      testing::internal::CaptureStdout();
      std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&p.nlp, level % 2 == 0, &options.group, run.out,
                                                              nullptr));
      // The vector is printed on standard output during construction whatever the verbosity, so it
      // is captured here rather than read from run.text.
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "contvector[0]:1\ncontvector[1]:0\ncontvector[2]:1\n");
      EXPECT_TRUE(s->isMixedInteger());
      EXPECT_EQ(s->getContVector(), (std::vector<int>{1, 0, 1}));
      EXPECT_EQ(s->solve(), 0);
    }
    EXPECT_EQ(plugin.trace(),
              "ks_minlp_create_ n 3 nObj 1 nEq 0 nIneq 0 contvector 1 0 1\n"
              "ks_minlp_set_parameter_ RelativeAccuracy: type 1 value 0.001 text ''\n"
              "ks_minlp_solve_\n"
              "ks_minlp_destroy_\n");
    // Verbosity gates the messages: above 2 the creation line comes first, above 1 each point is
    // traced (1 + 4 + 9 = 14 at the start), above 0 the converged line ends the text, and at 0
    // nothing is written.
    const std::string text = run.text.str();
    if (level > 2) {
      EXPECT_EQ(text.find("New NLPSolver local version created.\n"), 0u) << text;
    }
    if (level > 1) {
      EXPECT_NE(text.find("Variables update: 1 2 3 \nObjectives: 14 \n"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("Variables update"), std::string::npos) << text;
    }
    const std::string converged = "MINLP solver converged.\n";
    if (level > 0) {
      ASSERT_GE(text.size(), converged.size());
      EXPECT_EQ(text.substr(text.size() - converged.size()), converged);
    } else {
      EXPECT_EQ(text, "");
    }
  }
}

// A problem that brings its own unknowns and objective and leaves the sets out:
// min (u - 3)^2 + (v + 1)^2, a dense 1 x 2 Jacobian. It throws from a chosen operation.
class Derived : public NLP {
public:
  // One row and two columns with both entries listed, the dense 1 x 2 pattern the class comment
  // describes.
  Derived() : NLP(nullptr), pattern_(new KUTA::SparsityPattern(1, 2, {0, 2}, {0, 1})) {}
  void setVariables(const double* x) override {
    // fault runs before the state changes, so a throw leaves u_ and v_ at their last values.
    fault("variables");
    u_ = x[0];
    v_ = x[1];
  }
  int numberOfVariables() override { return 2; }
  void getVariables(double* x) override { x[0] = u_, x[1] = v_; }
  void getBounds(double* lower, double* upper) override {
    lower[0] = lower[1] = -10;
    upper[0] = upper[1] = 10;
  }
  void evalObjectives(double* f) override {
    fault("objectives");
    f[0] = (u_ - 3) * (u_ - 3) + (v_ + 1) * (v_ + 1);
  }
  void evalEqualities(double*) override { fault("equalities"); }
  void evalInequalities(double*) override { fault("inequalities"); }
  // At (1, 2) this writes the gradient (2 * (1 - 3), 2 * (2 + 1)) = (-4, 6) into the two element
  // slots.
  void objectiveJacobian(KUTA::Matrix* J) override {
    fault("objectiveJacobian");
    *J->getElements()[0] = 2 * (u_ - 3);
    *J->getElements()[1] = 2 * (v_ + 1);
  }
  void equalityJacobian(KUTA::Matrix*) override { fault("equalityJacobian"); }
  void inequalityJacobian(KUTA::Matrix*) override { fault("inequalityJacobian"); }
  KUTA::SparsityPattern* objectivePattern() override { return pattern_.get(); }

  std::string throwIn;
  int kind = 0;
  // The node handed to the EqNodeException of kind 0; the front prints that exception as "bad node
  // in var(0)".
  SmartPtr<EqNode> node = KUTA::VarNode::makeVariable();

private:
  // Throws only when throwIn names this operation: kind 0 an EqNodeException, 1 a std::string, 2 a
  // std::runtime_error, and any other kind an int, which the front reports as unhandled.
  void fault(const char* where) {
    if (throwIn != where) return;
    switch (kind) {
      case 0:
        throw KUTA::EqNodeException("bad node", node.get());
      case 1:
        throw std::string("a text");
      case 2:
        throw std::runtime_error("a std exception");
      default:
        throw 42;
    }
  }
  double u_ = 0.0, v_ = 0.0;
  SmartPtr<KUTA::SparsityPattern> pattern_;
};

// A problem that overrides the counts and objective pattern but sets no equation sets comes out as
// one objective and no constraints, with null constraint matrices.
TEST(NLPSolver, DerivedProblemHasOneObjectiveNoConstraintsAndADenseMatrix) {
  Loaded<NLPSolverDriver> plugin;
  Derived problem;
  Output run(1);
  std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&problem, true, nullptr, run.out, nullptr));
  EXPECT_EQ(s->numberOfObjectives(), 1);
  EXPECT_EQ(s->numberOfEqualities(), 0);
  EXPECT_EQ(s->numberOfInequalities(), 0);
  EXPECT_NE(dynamic_cast<KUTA::DenseMatrix*>(s->getObjectiveJacobian()), nullptr) << "dense whatever the flag";
  EXPECT_EQ(s->getEqualityJacobian(), nullptr);
  EXPECT_EQ(s->getInequalityJacobian(), nullptr);
  // With no constraint matrix the callbacks write a count of 0 and leave the -7 sentinels in the
  // arrays untouched.
  for (auto callback : {NLPSolver::equalityJacobianCallback, NLPSolver::inequalityJacobianCallback}) {
    int nnz = -1, rows[] = {-7}, cols[] = {-7};
    double values[] = {-7.0};
    callback(&nnz, rows, cols, values, s.get());
    EXPECT_EQ(nnz, 0);
    EXPECT_EQ(rows[0], -7);
    EXPECT_EQ(cols[0], -7);
    EXPECT_EQ(values[0], -7.0);
  }
  EXPECT_EQ(plugin.trace(), "ks_nlp_create_ n 2 nObj 1 nEq 0 nIneq 0\n");
  // The mixed-integer front: every unknown of a derived problem is continuous.
  Loaded<MINLPSolverDriver> mixed;
  testing::internal::CaptureStdout();
  // Nothing marks a derived problem's unknowns as integer, so the printed vector is all ones.
  std::unique_ptr<NLPSolver> m(mixed.driver.createSolver(&problem, false, nullptr, run.out, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "contvector[0]:1\ncontvector[1]:1\n");
  EXPECT_EQ(m->solve(), 0);
  // Read while both solvers still exist, so neither destroy entry appears yet.
  EXPECT_EQ(mixed.trace(), "ks_minlp_create_ n 2 nObj 1 nEq 0 nIneq 0 contvector 1 1\nks_minlp_solve_\n");
}

TEST(NLPSolver, CallbacksOneByOne) {
  Loaded<NLPSolverDriver> plugin;
  // At x = 3, y = 4: f = 9 + 4 = 13, equalities x + y - 2 = 5 and x - 1 = 2, objective gradient
  // (2x, 1) = (6, 1), and equality Jacobian entries (0,0), (0,1), (1,0), all 1.
  TreeNLP p({"(+ (^ x 2) y)"}, {"(eq (+ x y) 2)", "(eq x 1)"}, {"(>= x 1)", "(<= 1 y)"}, {{"x", 1.0}, {"y", 2.0}});
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    Output run(level);
    // Level 1 runs sparse and prints nothing; level 2 runs dense and traces each value callback,
    // with constraint values separated by tabs.
    std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&p.nlp, level == 1, nullptr, run.out, nullptr));
    int status = 0;
    double x[] = {3.0, 4.0}, f[1], g[2], h[2];
    NLPSolver::variablesCallback(x, s.get(), &status);
    NLPSolver::objectivesCallback(f, s.get(), &status);
    NLPSolver::equalitiesCallback(g, s.get(), &status);
    NLPSolver::inequalitiesCallback(h, s.get(), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(f[0], 13.0);
    EXPECT_EQ(std::vector<double>(g, g + 2), (std::vector<double>{5.0, 2.0}));
    // x >= 1 and 1 <= y read as x - 1 and y - 1.
    EXPECT_EQ(std::vector<double>(h, h + 2), (std::vector<double>{2.0, 3.0}));
    EXPECT_EQ(run.text.str(), level == 1 ? ""
                                         : "Variables update: 3 4 \nObjectives: 13 \n"
                                           "Equality constraints: 5\t2\t\nInequality constraints: 2\t3\t\n");
    // All four outputs of a Jacobian callback at once, in storage order.
    int nnz = 0, rows[4] = {-1, -1, -1, -1}, cols[4] = {-1, -1, -1, -1};
    double values[4] = {0, 0, 0, 0};
    NLPSolver::objectiveJacobianCallback(&nnz, rows, cols, values, s.get());
    EXPECT_EQ(nnz, 2);
    EXPECT_EQ(std::vector<int>(rows, rows + 2), (std::vector<int>{0, 0}));
    EXPECT_EQ(std::vector<int>(cols, cols + 2), (std::vector<int>{0, 1}));
    EXPECT_EQ(std::vector<double>(values, values + 2), (std::vector<double>{6.0, 1.0}));
    NLPSolver::equalityJacobianCallback(&nnz, rows, cols, values, s.get());
    EXPECT_EQ(nnz, 3);
    EXPECT_EQ(std::vector<int>(rows, rows + 3), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(std::vector<int>(cols, cols + 3), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{1.0, 1.0, 1.0}));
    // Only the count.
    nnz = -1;
    // A call with null arrays returns only the count; a call with null count and indices fills
    // only the values, the two-pass use that expectCallbackJacobians relies on.
    NLPSolver::inequalityJacobianCallback(&nnz, nullptr, nullptr, nullptr, s.get());
    EXPECT_EQ(nnz, 2);
    NLPSolver::inequalityJacobianCallback(nullptr, nullptr, nullptr, values, s.get());
    EXPECT_EQ(std::vector<double>(values, values + 2), (std::vector<double>{1.0, 1.0}));
  }
}

// A point where the problem's values are no number (a square root of a negative here, a model
// that cannot be solved in a fit) is traced as having none, never as "nan".
TEST(NLPSolver, TraceOfAPointWithoutValues) {
  Loaded<NLPSolverDriver> plugin;
  // sqrt of 4 gives 2; at -1 the objective evaluates to NaN, which reaches the caller in f but is
  // traced as having no value.
  TreeNLP p({"(^ x 0.5)"}, {}, {}, {{"x", 1.0}});
  Output run(2);
  std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&p.nlp, false, nullptr, run.out, nullptr));
  int status = 0;
  double f[1];
  // x is a loop copy, so its address serves as the one-element point for each call.
  for (double x : {4.0, -1.0}) {
    NLPSolver::variablesCallback(&x, s.get(), &status);
    NLPSolver::objectivesCallback(f, s.get(), &status);
  }
  EXPECT_TRUE(std::isnan(f[0]));
  const std::string text = run.text.str();
  EXPECT_EQ(text.find("Variables update: 4 \nObjectives: 2 \nVariables update: -1 \n"), 0u) << text;
  EXPECT_NE(text.find("\nObjectives: none at this point\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
}

TEST(NLPSolver, PlugInStatusTable) {
  struct Case {
    const char* name;
    const char* option;
    int level;
    int result;
    const char* text;
  };
  // Warn and Fail are options that the test solver acts on; the warning is printed even at level
  // 0, the converged line only from level 1, and the error makes solve return 1.
  const Case cases[] = {
      {"quiet", nullptr, 0, 0, ""},
      {"converged", nullptr, 1, 0, "NLP solver converged.\n"},
      {"warning", "Warn", 1, 0, "Warning: test solver warning requested\nNLP solver converged.\n"},
      {"warning quiet", "Warn", 0, 0, "Warning: test solver warning requested\n"},
      {"error", "Fail", 1, 1, "Error: test solver error requested\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded<NLPSolverDriver> plugin;
    TreeNLP p = smallProgram();
    Options options;
    if (c.option) options.add(c.option, 1);
    Output run(c.level);
    std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&p.nlp, false, &options.group, run.out, nullptr));
    EXPECT_EQ(s->solve(), c.result);
    EXPECT_EQ(run.text.str(), c.text);
  }
}

TEST(NLPSolver, OptionsOfOtherKindsAndRefusedCreationsEndTheConstructor) {
  {
    Loaded<NLPSolverDriver> plugin;
    TreeNLP p = smallProgram();
    Options options;
    // Flag is a bool, which cannot be sent: the constructor throws after Iterations was sent, and
    // the plug-in instance is destroyed before the exception leaves, as the trace shows.
    options.add("Iterations", 2).add("Flag", true).add("After", 1);
    Output run(1);
    try {
      std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&p.nlp, false, &options.group, run.out, nullptr));
      ADD_FAILURE() << "no exception";
    } catch (const std::string& text) {
      EXPECT_EQ(text, "cannot set plug-in parameters with the given value");
    }
    EXPECT_EQ(plugin.trace(),
              "ks_nlp_create_ n 2 nObj 1 nEq 1 nIneq 1\n"
              "ks_nlp_set_parameter_ Iterations: type 2 value 2 text ''\n"
              "ks_nlp_destroy_\n");
  }
  Loaded<MINLPSolverDriver> plugin;
  TreeNLP p = smallProgram();
  Options options;
  // FailCreate makes the plug-in refuse: no exception, but the driver reports the error and
  // message while a solver object is still returned and must be deleted.
  options.add("FailCreate", 1).add("After", 1);
  Output run(1);
  testing::internal::CaptureStdout();
  std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&p.nlp, false, &options.group, run.out, nullptr));
  // Discards the captured mixed-integer vector printed during construction.
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(plugin.driver.isError());
  EXPECT_EQ(std::string(plugin.driver.getMessage()), "test solver refuses FailCreate");
  s.reset();
  EXPECT_EQ(plugin.trace(),
            "ks_minlp_create_ n 2 nObj 1 nEq 1 nIneq 1 contvector 1 1\n"
            "ks_minlp_set_parameter_ FailCreate: type 2 value 1 text ''\n"
            "ks_minlp_destroy_\n");
}

// An empty task, used only for its stop flag.
class StoppedTask : public KUTA::RunnableThread {
public:
  void task() override {}
};

TEST(NLPSolver, StopRequestFailsTheValueCallbacks) {
  Loaded<NLPSolverDriver> plugin;
  TreeNLP p = smallProgram();
  Output run(2);
  StoppedTask task;
  std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&p.nlp, true, nullptr, run.out, &task));
  // Once stop is requested, each value callback returns status 2 without writing its values, which
  // keeps the -9 sentinels, and writes no trace even at level 2.
  task.stop();
  for (auto callback : {NLPSolver::variablesCallback, NLPSolver::objectivesCallback, NLPSolver::equalitiesCallback,
                        NLPSolver::inequalitiesCallback}) {
    int status = 0;
    double values[] = {-9.0, -9.0};
    callback(values, s.get(), &status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(values[0], -9.0);
  }
  EXPECT_EQ(run.text.str(), "");
  // The solve fails, and the plug-in's error about the refused callback is not told: the caller
  // reports the stop.
  EXPECT_EQ(s->solve(), 1);
  EXPECT_EQ(run.text.str(), "");
}

TEST(NLPSolver, NoExceptionOfTheProblemLeavesACallback) {
  const char* const places[] = {"variables",         "objectives",       "equalities",        "inequalities",
                                "objectiveJacobian", "equalityJacobian", "inequalityJacobian"};
  const char* const callbacks[] = {"variablesCallback",         "objectivesCallback",
                                   "equalitiesCallback",        "inequalitiesCallback",
                                   "objectiveJacobianCallback", "equalityJacobianCallback",
                                   "inequalityJacobianCallback"};
  // Seven operations times four kinds of exception, each on a fresh plug-in and problem.
  for (int place = 0; place < 7; ++place) {
    for (int kind = 0; kind < 4; ++kind) {
      SCOPED_TRACE(std::string(places[place]) + " kind " + std::to_string(kind));
      Loaded<NLPSolverDriver> plugin;
      Derived problem;
      problem.throwIn = places[place];
      problem.kind = kind;
      Output run(1);
      std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&problem, false, nullptr, run.out, nullptr));
      const std::string texts[] = {"bad node in var(0)", "a text", "a std exception",
                                   std::string("NLPSolver::") + callbacks[place] + " unhandled exception catched"};
      int status = 0;
      double x[] = {1.0, 2.0}, values[2];
      // For place 0 the first call already throws; for later places it succeeds, and the three
      // value callbacks after it run in turn.
      NLPSolver::variablesCallback(x, s.get(), &status);
      if (place > 0) {
        ASSERT_EQ(status, 0);
        NLPSolver::objectivesCallback(values, s.get(), &status);
        NLPSolver::equalitiesCallback(values, s.get(), &status);
        NLPSolver::inequalitiesCallback(values, s.get(), &status);
      }
      // A throw in a value operation sets status 2 and prints exactly the text for its kind.
      if (place < 4) {
        EXPECT_EQ(status, 2);
        EXPECT_EQ(run.text.str(), texts[kind] + "\n");
      } else {
        EXPECT_EQ(status, 0);
        // A derived problem has no constraint matrices: those callbacks never reach it.
        values[0] = values[1] = 0.0;
        // An objective Jacobian throw (place 4) sets no status and prints nothing, but the plug-in
        // receives NaN values; places 5 and 6 are never called because a derived problem has no
        // constraint matrices.
        NLPSolver::objectiveJacobianCallback(nullptr, nullptr, nullptr, values, s.get());
        NLPSolver::equalityJacobianCallback(nullptr, nullptr, nullptr, values, s.get());
        NLPSolver::inequalityJacobianCallback(nullptr, nullptr, nullptr, values, s.get());
        EXPECT_EQ(run.text.str(), "");
        if (place == 4) {
          EXPECT_TRUE(std::isnan(values[0]) && std::isnan(values[1]));
        }
      }
      // Through the plug-in the solve fails.
      run.text.str("");
      const int result = s->solve();
      // Through solve, a value failure prints its text and an objective Jacobian failure prints it
      // after "Error: "; the unreached constraint Jacobians leave the solve succeeding.
      if (place <= 4) {
        EXPECT_EQ(result, 1);
        EXPECT_NE(run.text.str().find(place < 4 ? texts[kind] + "\n" : "Error: " + texts[kind] + "\n"),
                  std::string::npos)
            << run.text.str();
      } else {
        EXPECT_EQ(result, 0);
      }
    }
  }
}

TEST(NLPSolver, EvaluationErrorsOfEquationSetsReachNoCallbackOfTheSolver) {
  // ln of a negative number in the objective, the equality and the inequality set in turn.
  const char* const sets[] = {"objectives", "equalities", "inequalities"};
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(sets[which]);
    const std::string bad = "(ln x)";
    // x starts at -1, so ln fails in whichever set holds it, and the failure appears as the
    // variables callback failing in pass 0.
    TreeNLP p({which == 0 ? bad : "x"}, {which == 1 ? "(eq " + bad + " 0)" : "(eq x 1)"},
              {which == 2 ? "(>= " + bad + " 0)" : "(>= x 0)"}, {{"x", -1.0}});
    Loaded<NLPSolverDriver> plugin;
    Output run(1);
    std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&p.nlp, true, nullptr, run.out, nullptr));
    EXPECT_EQ(s->solve(), 1);
    EXPECT_NE(run.text.str().find("Error: variables callback failed in pass 0\n"), std::string::npos)
        << run.text.str();
  }
}

// A base problem whose constraint Jacobians throw a text after the sets have written them.
class ThrowingJacobians : public NLP {
public:
  explicit ThrowingJacobians(KUTA::FlowSheet* owner) : NLP(owner) {}
  // The base call writes the matrix first, so the callback already holds the entries when the text
  // is thrown.
  void equalityJacobian(KUTA::Matrix* J) override {
    NLP::equalityJacobian(J);
    if (throwIn == "equalities") throw std::string("no equality Jacobian");
  }
  void inequalityJacobian(KUTA::Matrix* J) override {
    NLP::inequalityJacobian(J);
    if (throwIn == "inequalities") throw std::runtime_error("no inequality Jacobian");
  }
  std::string throwIn;
};

TEST(NLPSolver, FailedConstraintJacobiansFailTheSolveWithTheFirstText) {
  for (const char* where : {"equalities", "inequalities"}) {
    SCOPED_TRACE(where);
    BasicTreeNLP<ThrowingJacobians> p({"(+ (^ (- x 1) 2) (^ (- y 2) 2))"}, {"(eq (+ x y) 2)"}, {"(>= x 0.25)"},
                                      {{"x", 0.5, -10, 10}, {"y", 1.0, -10, 10}});
    p.nlp.throwIn = where;
    Loaded<NLPSolverDriver> plugin;
    Options options;
    options.add("Iterations", 3);
    Output run(1);
    std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&p.nlp, true, &options.group, run.out, nullptr));
    int nnz = 0, rows[2], cols[2];
    double values[2] = {0.0, 0.0};
    auto callback = std::string(where) == "equalities" ? NLPSolver::equalityJacobianCallback
                                                       : NLPSolver::inequalityJacobianCallback;
    callback(&nnz, rows, cols, values, s.get());
    // x + y gives two equality entries, x >= 0.25 one inequality entry; the plug-in still sees a
    // NaN value after the throw.
    EXPECT_EQ(nnz, std::string(where) == "equalities" ? 2 : 1);
    EXPECT_TRUE(std::isnan(values[0])) << "the plug-in gets no number";
    EXPECT_EQ(s->solve(), 1);
    // The test solver stops at the first bad Jacobian; the front adds the first failure.
    const std::string text = std::string(where) == "equalities" ? "no equality Jacobian" : "no inequality Jacobian";
    const std::string kind = std::string(where) == "equalities" ? "equality" : "inequality";
    // The plug-in's rejection comes first, then the front adds the first failure's text.
    EXPECT_EQ(run.text.str(),
              "Error: the " + kind + " Jacobian is not the one of create in pass 0\nError: " + text + "\n");
    // The next solve starts clean: the failure belonged to the last one.
    p.nlp.throwIn.clear();
    run.text.str("");
    // With throwIn cleared the same solver converges, so no failure carries over between solves.
    EXPECT_EQ(s->solve(), 0);
    EXPECT_EQ(run.text.str(), "NLP solver converged.\n");
  }
}

// The values the callbacks hand over: each Jacobian against central differences of its
// value callback, through the front, on Hock-Schittkowski 35 and 71.
void expectCallbackJacobians(NLPSolver& s, std::vector<double> x) {
  using Values = void (*)(double*, void*, int*);
  using Jacobian = void (*)(int*, int*, int*, double*, void*);
  // One row per equation set: its value callback, its Jacobian callback and its row count.
  const struct {
    Values values;
    Jacobian jacobian;
    int rows;
  } kinds[] = {{NLPSolver::objectivesCallback, NLPSolver::objectiveJacobianCallback, s.numberOfObjectives()},
               {NLPSolver::equalitiesCallback, NLPSolver::equalityJacobianCallback, s.numberOfEqualities()},
               {NLPSolver::inequalitiesCallback, NLPSolver::inequalityJacobianCallback, s.numberOfInequalities()}};
  const size_t n = x.size();
  for (const auto& k : kinds) {
    int nnz = 0, status = 0;
    // First pass only counts the nonzeros, to size the index and value arrays.
    k.jacobian(&nnz, nullptr, nullptr, nullptr, &s);
    std::vector<int> rows(static_cast<size_t>(nnz)), cols(static_cast<size_t>(nnz));
    std::vector<double> values(static_cast<size_t>(nnz));
    NLPSolver::variablesCallback(x.data(), &s, &status);
    k.jacobian(nullptr, rows.data(), cols.data(), values.data(), &s);
    // Scatters the sparse triplets into a row-major k.rows by n matrix, so each entry can be
    // compared by row and column.
    std::vector<double> dense(static_cast<size_t>(k.rows) * n, 0.0);
    for (size_t e = 0; e < values.size(); ++e)
      dense[static_cast<size_t>(rows[e]) * n + static_cast<size_t>(cols[e])] = values[e];
    // One extra slot keeps the buffers non-empty when a set has no rows, as for the equalities of
    // the second program.
    std::vector<double> up(static_cast<size_t>(k.rows) + 1), down(static_cast<size_t>(k.rows) + 1);
    for (size_t j = 0; j < n; ++j) {
      // The step scales with the coordinate: at 4.1 it is 4.1e-5, at 0.4 it is 1e-5.
      const double xj = x[j], h = 1e-5 * std::max(1.0, std::fabs(xj));
      x[j] = xj + h;
      NLPSolver::variablesCallback(x.data(), &s, &status);
      k.values(up.data(), &s, &status);
      x[j] = xj - h;
      NLPSolver::variablesCallback(x.data(), &s, &status);
      k.values(down.data(), &s, &status);
      // Restores the coordinate so each column is differenced around the same point.
      x[j] = xj;
      for (size_t i = 0; i < static_cast<size_t>(k.rows); ++i) {
        const double want = (up[i] - down[i]) / (2 * h);
        EXPECT_NEAR(dense[i * n + j], want, 1e-6 * std::max(1.0, std::fabs(want))) << "row " << i << " column " << j;
      }
    }
    EXPECT_EQ(status, 0);
  }
}

TEST(NLPSolver, CallbackJacobiansAgreeWithCentralDifferencesOfTheCallbackValues) {
  Loaded<NLPSolverDriver> plugin;
  // Both programs run through sparse and dense storage, at interior points away from the bounds.
  for (bool sparse : {true, false}) {
    TreeNLP a = hs071("<=");
    Output run(1);
    std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&a.nlp, sparse, nullptr, run.out, nullptr));
    expectCallbackJacobians(*s, {1.3, 4.1, 3.7, 1.6});
    TreeNLP b({"(+ (- 9 (* 8 x1) (* 6 x2) (* 4 x3)) (* 2 (^ x1 2)) (* 2 (^ x2 2)) (^ x3 2) (* 2 x1 x2) (* 2 x1 x3))"},
              {}, {"(<= (+ x1 x2 (* 2 x3)) 3)"}, {{"x1", 0.5}, {"x2", 0.5}, {"x3", 0.5}});
    std::unique_ptr<NLPSolver> t(plugin.driver.createSolver(&b.nlp, sparse, nullptr, run.out, nullptr));
    expectCallbackJacobians(*t, {0.7, 1.1, 0.4});
  }
}

// Through ipopt_kuta.so with accuracies 1e-9 in the option group.
struct IpoptCase {
  const char* name;
  // Builds a fresh program for each storage run, since a solve moves the previous program's
  // variables.
  std::function<TreeNLP()> program;
  std::vector<double> x;
  double f;
};

TEST(NLPSolver, IpoptReachesTheKnownOptima) {
  const IpoptCase cases[] = {
      {"circle", [] { return TreeNLP({"(+ (^ (- x 1) 2) (^ (- y 2) 2))"}, {"(eq (+ x y) 2)"}, {},
                                     {{"x", 0.0}, {"y", 0.0}}); },
       {0.5, 1.5}, 0.5},
      {"hs071 >=", [] { return hs071(">="); }, {1.0, 4.7429994, 3.8211503, 1.3794082}, 17.0140173},
      {"hs071 <=", [] { return hs071("<="); }, {1.0, 4.7429994, 3.8211503, 1.3794082}, 17.0140173},
      {"hs035",
       [] {
         return TreeNLP({"(+ (- 9 (* 8 x1) (* 6 x2) (* 4 x3)) (* 2 (^ x1 2)) (* 2 (^ x2 2)) (^ x3 2) (* 2 x1 x2) "
                         "(* 2 x1 x3))"},
                        {}, {"(<= (+ x1 x2 (* 2 x3)) 3)"},
                        {{"x1", 0.5, 0, 1e20}, {"x2", 0.5, 0, 1e20}, {"x3", 0.5, 0, 1e20}});
       },
       {4.0 / 3, 7.0 / 9, 4.0 / 9}, 1.0 / 9},
  };
  for (const IpoptCase& c : cases) {
    for (bool sparse : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (sparse ? " sparse" : " dense"));
      // ipopt_kuta has no trace entry, so only load errors matter here.
      Loaded<NLPSolverDriver> plugin(pluginDir, "ipopt_kuta");
      TreeNLP p = c.program();
      Options options("ipopt_kuta");
      options.add("RelativeAccuracy", 1e-9).add("AbsoluteAccuracy", 1e-9).add("MaxIterations", 200);
      Output run(1);
      std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&p.nlp, sparse, &options.group, run.out, nullptr));
      ASSERT_FALSE(plugin.driver.isError()) << plugin.driver.getMessage();
      ASSERT_EQ(s->solve(), 0) << run.text.str();
      EXPECT_EQ(run.text.str(), "NLP solver converged.\n");
      const std::vector<double> x = p.values();
      for (size_t j = 0; j < c.x.size(); ++j) {
        EXPECT_NEAR(x[j], c.x[j], 1e-5) << j;
        // Exact equality: the front's x and the problem's variables hold the same numbers after
        // the solve.
        EXPECT_EQ(s->getX()[j], x[j]) << "the front's x holds the solution";
      }
      double f;
      // Evaluates at the variables the solve left in the problem.
      p.nlp.evalObjectives(&f);
      EXPECT_NEAR(f, c.f, 1e-5);
      EXPECT_GT(s->getObjectiveJacobianEvaluations(), 0);
    }
  }
}

TEST(NLPSolver, IpoptMinimisesTheSumOfSeveralObjectives) {
  // (x - 1)^2 and (y - 2)^2 as two objectives with x + y = 2: the optimum of their sum.
  Loaded<NLPSolverDriver> plugin(pluginDir, "ipopt_kuta");
  // Two objectives summed give the same optimum as the circle case, (0.5, 1.5).
  TreeNLP p({"(^ (- x 1) 2)", "(^ (- y 2) 2)"}, {"(eq (+ x y) 2)"}, {}, {{"x", 0.0}, {"y", 0.0}});
  Options options("ipopt_kuta");
  options.add("RelativeAccuracy", 1e-9).add("AbsoluteAccuracy", 1e-9);
  Output run(0);
  std::unique_ptr<NLPSolver> s(plugin.driver.createSolver(&p.nlp, true, &options.group, run.out, nullptr));
  EXPECT_EQ(s->numberOfObjectives(), 2);
  ASSERT_EQ(s->solve(), 0) << run.text.str();
  EXPECT_EQ(run.text.str(), "");
  EXPECT_NEAR(p.value("x"), 0.5, 1e-5);
  EXPECT_NEAR(p.value("y"), 1.5, 1e-5);
}

TEST(NLPSolver, IpoptIsNoMixedIntegerSolver) {
  MINLPSolverDriver driver;
  // Loading fails: ipopt_kuta is accepted by the NLP driver but not as a mixed-integer solver.
  EXPECT_TRUE(driver.load("ipopt_kuta", pluginDir.c_str()));
  EXPECT_FALSE(driver.isValid());
  EXPECT_EQ(std::string(driver.getMessage()), "file 'ipopt_kuta' is not a valid NLP solver");
}

}  // namespace
