// The deterministic NLP and MINLP test solver through the NLP and MINLP drivers: its fixed
// sequence of callbacks, its trace of entry calls and its switches.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plugins/nlp_test_engine.h"
#include "solver/solver_drivers.h"

namespace {

using namespace nlptest;

// Directory given to every Solver so that the driver loads the test_nlp_solver library from there.
const char* const testPluginDir = KUTA_TEST_PLUGIN_DIR;

// Fixes the library name and directory, so each test supplies only the program and, for the MINLP
// driver, the contvector; that vector defaults to empty for NLP.
template <class Driver>
struct Solver : Instance<Driver> {
  explicit Solver(Program p, std::vector<int> contvector = {})
      : Instance<Driver>(std::move(p), "test_nlp_solver", testPluginDir, std::move(contvector)) {}
};

// The trace of entry calls since the last reading.
std::string readTrace(KUTA::SolverDriver& driver) {
  // Looks up the test library's trace entry, which takes a buffer and its size by pointer; a
  // missing symbol yields a fixed text, so the comparison fails readably instead of calling
  // through null.
  auto trace = reinterpret_cast<void (*)(char*, int*)>(driver.getSymbol("test_nlp_trace_"));
  if (!trace) return "no trace entry";
  // The entry fills up to 4096 bytes; the text is returned up to its first terminator.
  std::vector<char> buffer(4096);
  int size = static_cast<int>(buffer.size());
  trace(buffer.data(), &size);
  return buffer.data();
}

// min (x - 1)^2 + (y - 2)^2 with x - y = 0 and x >= 0.5 (h = x - 0.5), 0 <= x, y <= 1.2.
Program smallProgram() {
  Program p;
  p.x = {0.0, 0.0};
  p.lower = {0.0, 0.0};
  p.upper = {1.2, 1.2};
  // One objective with its gradient; at the start point (0, 0) the value is 1 + 4 = 5 and the
  // gradient is (-2, -4).
  p.objectives = {1, [](const double* x, double* f) { f[0] = (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2); },
                  [](const double* x, double* J) { J[0] = 2 * (x[0] - 1), J[1] = 2 * (x[1] - 2); }};
  p.equalities = {1, [](const double* x, double* g) { g[0] = x[0] - x[1]; },
                  [](const double*, double* J) { J[0] = 1, J[1] = -1; }};
  // The trailing list is the inequality Jacobian's one nonzero at (0, 0); the bad-program test
  // moves it to (0, 2), outside the 1-by-2 matrix.
  p.inequalities = {1, [](const double* x, double* h) { h[0] = x[0] - 0.5; },
                    [](const double*, double* J) { J[0] = 1, J[1] = 0; }, {{0, 0}}};
  return p;
}

// With Iterations set to 2 the engine log holds two passes of seven callbacks and one closing
// callback, 15 entries in all; the trace shows each entry call with the arguments it received.
TEST(TestNLPSolver, CallsEveryCallbackInAFixedOrderAndTracesItsEntries) {
  {
    Solver<KUTA::NLPSolverDriver> solver(smallProgram());
    ASSERT_EQ(solver.driver->getStatus(), KUTA_STATUS_OK) << solver.message();
    // Trace and message print type 2 for integers, 4 for text and 1 for reals.
    EXPECT_EQ(solver.set("Iterations", KUTA_PARAMETER_INTEGER, 2), KUTA_STATUS_OK);
    EXPECT_EQ(solver.message(), "Iterations: type 2 value 2 text ''");
    EXPECT_EQ(solver.set("Method", KUTA_PARAMETER_TEXT, 0, "steepest"), KUTA_STATUS_OK);
    EXPECT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
    EXPECT_EQ(solver.engine.log, "vfghFGHvfghFGHv");
    // Without a Step parameter the engine leaves the start point as it was.
    EXPECT_EQ(solver.x, (std::vector<double>{0.0, 0.0})) << "no step by default";
    // Each reading empties the trace, so the destroy call below shows up alone in the next
    // reading.
    EXPECT_EQ(readTrace(*solver.driver),
              "ks_nlp_create_ n 2 nObj 1 nEq 1 nIneq 1\n"
              "ks_nlp_set_parameter_ Iterations: type 2 value 2 text ''\n"
              "ks_nlp_set_parameter_ Method: type 4 value 0 text 'steepest'\n"
              "ks_nlp_solve_\n");
    solver.driver->destroy(&solver.handle);
    solver.handle = -1;
    EXPECT_EQ(readTrace(*solver.driver), "ks_nlp_destroy_\n");
  }
  // The contvector reaches the plug-in unchanged and appears in its create line.
  Solver<KUTA::MINLPSolverDriver> mixed(smallProgram(), {1, 0});
  ASSERT_EQ(mixed.driver->getStatus(), KUTA_STATUS_OK) << mixed.message();
  mixed.set("RelativeAccuracy", KUTA_PARAMETER_REAL, 1e-3);
  EXPECT_EQ(mixed.solve(), KUTA_STATUS_OK);
  mixed.driver->destroy(&mixed.handle);
  mixed.handle = -1;
  // Read only once, after destroy, so all four MINLP entries appear together.
  EXPECT_EQ(readTrace(*mixed.driver),
            "ks_minlp_create_ n 2 nObj 1 nEq 1 nIneq 1 contvector 1 0\n"
            "ks_minlp_set_parameter_ RelativeAccuracy: type 1 value 0.001 text ''\n"
            "ks_minlp_solve_\n"
            "ks_minlp_destroy_\n");
}

TEST(TestNLPSolver, StepsAlongTheObjectiveGradientWithinTheBounds) {
  Solver<KUTA::NLPSolverDriver> solver(smallProgram());
  // Each iteration subtracts Step times the objective gradient and clips to the bounds, ignoring
  // the constraints: the result x = 0.875, y = 1.2 breaks x - y = 0.
  solver.set("Step", KUTA_PARAMETER_REAL, 0.25);
  solver.set("Iterations", KUTA_PARAMETER_INTEGER, 3);
  EXPECT_EQ(solver.solve(), KUTA_STATUS_OK);
  // x: 0 -> 0.5 -> 0.75 -> 0.875; y: 0 -> 1 -> 1.2 (the bound) -> 1.2.
  EXPECT_DOUBLE_EQ(solver.x[0], 0.875);
  EXPECT_DOUBLE_EQ(solver.x[1], 1.2);
  // The point held by the engine agrees with the x returned to the caller.
  EXPECT_EQ(solver.engine.current, solver.x);
}

TEST(TestNLPSolver, SwitchesAndFailures) {
  struct Case {
    const char* parameter;
    int status;
    const char* message;
  };
  for (const Case& c : {Case{"Warn", KUTA_STATUS_WARNING, "test solver warning requested"},
                        Case{"Fail", KUTA_STATUS_ERROR, "test solver error requested"}}) {
    Solver<KUTA::NLPSolverDriver> solver(smallProgram());
    solver.set(c.parameter, KUTA_PARAMETER_INTEGER, 1);
    EXPECT_EQ(solver.solve(), c.status);
    EXPECT_EQ(solver.message(), c.message);
  }
  Solver<KUTA::NLPSolverDriver> refused(smallProgram());
  // The switch is refused at set time, with its own message.
  EXPECT_EQ(refused.set("FailCreate", KUTA_PARAMETER_INTEGER, 1), KUTA_STATUS_ERROR);
  EXPECT_EQ(refused.message(), "test solver refuses FailCreate");
  // A text value for the real Step is rejected.
  EXPECT_EQ(refused.set("Step", KUTA_PARAMETER_TEXT, 0, "big"), KUTA_STATUS_ERROR);

  Solver<KUTA::NLPSolverDriver> stopped(smallProgram());
  stopped.set("Iterations", KUTA_PARAMETER_INTEGER, 3);
  // The index counts callbacks from 0 in their fixed order: index 1 is the objectives call after
  // the variables call 0, and index 0 fails the variables call itself; the same instance can be
  // solved again.
  stopped.engine.failFromVariablesCall = 1;
  EXPECT_EQ(stopped.solve(), KUTA_STATUS_ERROR);
  EXPECT_EQ(stopped.message(), "objectives callback failed in pass 0");
  stopped.engine.failFromVariablesCall = 0;
  EXPECT_EQ(stopped.solve(), KUTA_STATUS_ERROR);
  EXPECT_EQ(stopped.message(), "variables callback failed in pass 0");

  Solver<KUTA::NLPSolverDriver> unwritten(smallProgram());
  // The solver checks after each objective-Jacobian callback that the buffer it handed over was
  // filled, and reports the pass.
  unwritten.engine.leaveJacobianUnwritten = true;
  EXPECT_EQ(unwritten.solve(), KUTA_STATUS_ERROR);
  EXPECT_EQ(unwritten.message(), "the objective Jacobian is not the one of create in pass 0");

  Program outside = smallProgram();
  outside.inequalities.entries = {{0, 2}};
  Solver<KUTA::NLPSolverDriver> bad(outside);
  // The bad entry is caught when the instance is created, before any solve.
  EXPECT_TRUE(bad.driver->isError());
  EXPECT_EQ(bad.message(), "a Jacobian has entries outside its matrix");

  // A handle that was never issued is reported, not used.
  int handle = 12345;
  unwritten.driver->solve(&handle);
  EXPECT_EQ(unwritten.message(), "unknown handle");
}

}  // namespace
