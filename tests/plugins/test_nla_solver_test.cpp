// The deterministic test NLA solver, driven through the NLA driver: its fixed Newton iteration
// calls every callback in a known order and count, its warnings and errors come from parameter
// names, and it reports the engine's failures as status 2.
#include <gtest/gtest.h>

#include <string>

#include "core/smart_ptr.h"
#include "plugins/nla_test_engine.h"
#include "solver/solver_drivers.h"

namespace {

using nla_test::Engine;

const std::string testPluginDir = KUTA_TEST_PLUGIN_DIR;

class TestNLASolver : public testing::Test {
protected:
  // Each test loads the test_nla_solver plug-in into a fresh driver. load answers false on
  // success, so the assertion fails and prints the driver's message when the library cannot be
  // loaded.
  void SetUp() override {
    driver = new KUTA::NLASolverDriver();
    ASSERT_FALSE(driver->load("test_nla_solver", testPluginDir.c_str())) << driver->getMessage();
  }
  SmartPtr<KUTA::NLASolverDriver> driver;
};

// The plug-in makes one evaluation and one residual read per pass, and one Jacobian, product and
// solve per Newton step. So with five steps from 1 to 2, each pass count is the step count plus
// one.
TEST_F(TestNLASolver, SquareRootWithKnownCounts) {
  Engine e(nla_test::square(4.0), {1.0});
  ASSERT_TRUE(e.create(*driver)) << driver->getMessage();
  driver->solve(&e.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_NEAR(e.variables[0], 2.0, 1e-12);
  // 1, 2.5, 2.05, 2.00061, 2.0000000929, 2 within 1e-10: six evaluations, five Newton steps.
  EXPECT_EQ(e.counts[nla_test::EVALUATE], 6);
  EXPECT_EQ(e.counts[nla_test::RESIDUALS], 6);
  EXPECT_EQ(e.counts[nla_test::JACOBIAN], 5);
  EXPECT_EQ(e.counts[nla_test::SOLVE], 5);
  EXPECT_EQ(e.counts[nla_test::PRODUCT], 5);
  // The Jacobian count and coordinates are asked once per solve, before the loop. Its values are
  // copied once per Newton step: five here, matching the JACOBIAN count.
  EXPECT_EQ(e.countRequests, 1);
  EXPECT_EQ(e.coordinateRequests, 1);
  EXPECT_EQ(e.valueCopies, 5);

  // From the solution: one step that changes nothing, then the test.
  driver->solve(&e.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK);
  // The loop only stops when k > 0, so even at x = 2 it makes one more Newton step (dx = 0) and a
  // second evaluation before the residual test passes.
  EXPECT_EQ(e.counts[nla_test::EVALUATE], 6 + 2);
  EXPECT_EQ(e.counts[nla_test::JACOBIAN], 5 + 1);
  EXPECT_EQ(e.counts[nla_test::PRODUCT], 5 + 1);
}

TEST_F(TestNLASolver, ChainOfTwoHundredEquations) {
  Engine e(nla_test::chain(200), std::vector<double>(200, 0.0));
  ASSERT_TRUE(e.create(*driver));
  driver->solve(&e.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_LE(e.maxError(nla_test::chainSolution), 1e-8);
}

TEST_F(TestNLASolver, ParametersArriveWithTheirTypes) {
  Engine e(nla_test::square(4.0), {1.0});
  ASSERT_TRUE(e.create(*driver));
  struct Case {
    const char* name;
    int type;
    double value;
    const char* text;
    int status;
    const char* message;
  };
  // The echo prints the value with %g, so 1e-4 reads 0.0001. Damping with a text type is refused
  // before anything is stored. FailCreate is refused whatever its type.
  const Case cases[] = {
      {"MaxIterations", KUTA_PARAMETER_INTEGER, 100, "", KUTA_STATUS_OK, "MaxIterations: type 2 value 100 text ''"},
      {"RelativeAccuracy", KUTA_PARAMETER_REAL, 1e-4, "", KUTA_STATUS_OK,
       "RelativeAccuracy: type 1 value 0.0001 text ''"},
      {"Method", KUTA_PARAMETER_TEXT, 0, "newton", KUTA_STATUS_OK, "Method: type 4 value 0 text 'newton'"},
      {"Damping", KUTA_PARAMETER_TEXT, 0, "half", KUTA_STATUS_ERROR, "test solver: a number is needed"},
      {"FailCreate", KUTA_PARAMETER_INTEGER, 1, "", KUTA_STATUS_ERROR, "test solver refuses FailCreate"},
  };
  for (const Case& c : cases) {
    e.setParameter(c.name, c.type, c.value, c.text);
    EXPECT_EQ(driver->getStatus(), c.status) << c.name;
    EXPECT_STREQ(driver->getMessage(), c.message);
  }
}

TEST_F(TestNLASolver, WarnAndFailChosenByParameterName) {
  struct Case {
    const char* parameter;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"Warn", KUTA_STATUS_WARNING, "test solver warning requested"},
      {"Fail", KUTA_STATUS_ERROR, "test solver error requested"},
  };
  for (const Case& c : cases) {
    // Warn and Fail set flags on the solver stored under one handle, so each case creates its own
    // engine and handle to keep the flags apart.
    Engine e(nla_test::square(4.0), {1.0});
    ASSERT_TRUE(e.create(*driver));
    e.setParameter(c.parameter, KUTA_PARAMETER_INTEGER, 1);
    driver->solve(&e.handle);
    // The flags are read only after the Newton loop breaks, so the status changes while the
    // iterate has already converged.
    EXPECT_EQ(driver->getStatus(), c.status);
    EXPECT_STREQ(driver->getMessage(), c.message);
    // Both converge first.
    EXPECT_NEAR(e.variables[0], 2.0, 1e-12);
  }
}

TEST_F(TestNLASolver, DampingSlowsButStillConverges) {
  Engine e(nla_test::square(4.0), {1.0});
  ASSERT_TRUE(e.create(*driver));
  // With damping 0.5 each step takes half the Newton correction: from 1, dx = -1.5 gives 1.75
  // instead of 2.5. Convergence is then no longer quadratic and needs more than the six
  // evaluations of the undamped run.
  e.setParameter("Damping", KUTA_PARAMETER_REAL, 0.5);
  e.setParameter("Tolerance", KUTA_PARAMETER_REAL, 1e-9);
  driver->solve(&e.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_NEAR(e.variables[0], 2.0, 1e-9);
  EXPECT_GT(e.counts[nla_test::EVALUATE], 6);
}

TEST_F(TestNLASolver, FailuresOfTheEngine) {
  struct Case {
    const char* what;
    double c, start;
    std::function<void(Engine&)> prepare;
    const char* message;
  };
  // A zero start makes the first linear solve fail. stopRequested makes the residuals fail at
  // once. Evaluation fails only past 2.4, which the first step (to 2.5) crosses, hence iteration
  // 1. With MaxIterations 2, two steps reach only 2.05 and the check k >= 2 ends the loop.
  const Case cases[] = {
      {"singular", 0.0, 0.0, [](Engine&) {}, "linear solve failed at iteration 0"},
      {"stop", 4.0, 1.0, [](Engine& e) { e.stopRequested = true; }, "residuals failed at iteration 0"},
      {"evaluation", 4.0, 1.0, [](Engine& e) { e.evaluationFails = [](const double* x) { return x[0] > 2.4; }; },
       "evaluation failed at iteration 1"},
      {"limit", 4.0, 1.0, [](Engine& e) { e.setParameter("MaxIterations", KUTA_PARAMETER_INTEGER, 2); },
       "no convergence in 2 iterations"},
  };
  for (const Case& c : cases) {
    Engine e(nla_test::square(c.c), {c.start});
    ASSERT_TRUE(e.create(*driver));
    c.prepare(e);
    driver->solve(&e.handle);
    EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR) << c.what;
    EXPECT_STREQ(driver->getMessage(), c.message) << c.what;
  }
}

TEST_F(TestNLASolver, ExceptionsInEveryCallbacksWorkEndAsErrors) {
  const nla_test::Throw kinds[] = {nla_test::Throw::TEXT, nla_test::Throw::STD_EXCEPTION, nla_test::Throw::INT};
  const char* messages[] = {"evaluation failed at iteration 0", "residuals failed at iteration 0",
                            "Jacobian failed at iteration 0", "linear solve failed at iteration 0",
                            "the product callback disagrees with the Jacobian at iteration 0"};
  for (int c = 0; c < nla_test::CALLBACK_COUNT; ++c) {
    for (nla_test::Throw kind : kinds) {
      Engine e(nla_test::square(4.0), {1.0});
      ASSERT_TRUE(e.create(*driver));
      // Only callback c throws, and messages[c] is the error the plug-in reports for it. The
      // product callback has no status, so its failure shows only through the check against J^T r.
      // That check fails because the output was pre-filled with 1e300.
      e.throwIn[c] = kind;
      driver->solve(&e.handle);
      EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR) << "callback " << c;
      EXPECT_STREQ(driver->getMessage(), messages[c]);
    }
  }
}

TEST_F(TestNLASolver, CreateRefusesCrossingBounds) {
  Engine e(nla_test::square(4.0), {1.0});
  e.lower[0] = 3.0;
  e.upper[0] = 2.0;
  // Create checks each lower bound against its upper bound before a solver is stored, so no handle
  // is made.
  EXPECT_FALSE(e.create(*driver));
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_STREQ(driver->getMessage(), "lower bound above upper bound for unknown 0");
}

TEST_F(TestNLASolver, UnknownHandles) {
  int handle = 999;
  driver->solve(&handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_STREQ(driver->getMessage(), "unknown handle");
  // Destroy erases the handle without looking it up first, so an unknown handle still ends OK,
  // unlike solve.
  driver->destroy(&handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK);
}

}  // namespace
