// The deterministic test DAE solver, driven through the DAE driver over analytic DAEs: its
// implicit Euler steps against the closed form of the recurrence, exact arrival at tout, linear
// interpolation inside the last step, the iteration matrix it asks for, and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/smart_ptr.h"
#include "plugins/dae_test_engine.h"
#include "solver/solver_drivers.h"

namespace {

using dae_test::Engine;

const std::string testPluginDir = KUTA_TEST_PLUGIN_DIR;

class TestDAESolver : public testing::Test {
protected:
  void SetUp() override {
    driver = new KUTA::DAESolverDriver();
    ASSERT_FALSE(driver->load("test_dae_solver", testPluginDir.c_str())) << driver->getMessage();
  }
  SmartPtr<KUTA::DAESolverDriver> driver;
};

TEST_F(TestDAESolver, ImplicitEulerStepsOfTheGivenSize) {
  // x' = -x from 1 with h = 0.25: x_k = 0.8^k, reached in four steps, one Newton step each.
  Engine e(dae_test::decay(), 0.0);
  ASSERT_TRUE(e.create(*driver)) << driver->getMessage();
  e.setParameter("StepSize", KUTA_PARAMETER_REAL, 0.25);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK);
  int steps = 0;
  ASSERT_EQ(e.integrate(1.0, &steps), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_EQ(steps, 4);
  EXPECT_EQ(e.t, 1.0);
  EXPECT_NEAR(e.y[0], std::pow(0.8, 4), 1e-15);
  EXPECT_NEAR(e.yp[0], -std::pow(0.8, 4), 1e-14);
  EXPECT_EQ(e.counts[dae_test::EVALUATE], 8);
  EXPECT_EQ(e.counts[dae_test::RESIDUALS], 8);
  EXPECT_EQ(e.counts[dae_test::JACOBIAN_Y], 4);
  EXPECT_EQ(e.counts[dae_test::JACOBIAN_YP], 4);
  EXPECT_EQ(e.counts[dae_test::ITERATION_MATRIX], 4);
  EXPECT_EQ(e.counts[dae_test::SOLVE], 4);
  EXPECT_EQ(e.lastA, 4.0);
  EXPECT_EQ(e.lastB, 1.0);
  EXPECT_FALSE(e.otherK);

  // A last step shorter than StepSize ends at tout exactly: x = 0.8^4 / 1.1.
  ASSERT_EQ(e.step(1.1, 1), KUTA_STATUS_OK);
  EXPECT_EQ(e.t, 1.1);
  EXPECT_NEAR(e.y[0], std::pow(0.8, 4) / (1.0 + (1.1 - 1.0)), 1e-15);
  // Interpolation inside that step is linear and keeps the step's slope.
  const double slope = e.yp[0];
  ASSERT_EQ(e.step(1.05, 2), KUTA_STATUS_OK);
  EXPECT_EQ(e.t, 1.05);
  EXPECT_NEAR(e.y[0], std::pow(0.8, 4) * (1.0 + 0.5 * (1.0 / 1.1 - 1.0)), 1e-15);
  EXPECT_EQ(e.yp[0], slope);
  // Going on after an interpolation continues from the solver's own last point.
  ASSERT_EQ(e.step(1.2, 1), KUTA_STATUS_OK);
  EXPECT_NEAR(e.y[0], std::pow(0.8, 4) / 1.1 / 1.1, 1e-15);
  EXPECT_EQ(e.counts[dae_test::EVALUATE], 12);
}

TEST_F(TestDAESolver, ARestartTakesTheEnginesState) {
  Engine e(dae_test::decay(), 0.0);
  ASSERT_TRUE(e.create(*driver));
  e.setParameter("StepSize", KUTA_PARAMETER_REAL, 0.5);
  ASSERT_EQ(e.step(0.5, 0), KUTA_STATUS_OK);
  e.y[0] = 3.0;
  ASSERT_EQ(e.step(1.0, 0), KUTA_STATUS_OK);
  EXPECT_EQ(e.t, 1.0);
  EXPECT_NEAR(e.y[0], 2.0, 1e-15);  // 3 / (1 + 0.5)
}

TEST_F(TestDAESolver, IndexOneSystemAgainstTheDenseRecurrence) {
  // x1' = -x1 + z, x2' = -2 x2, 0 = z - x2 with h = 0.1: x2 and z are (1/1.2)^k, and
  // x1_k = (x1_{k-1} + h z_k) / 1.1.
  Engine e(dae_test::withAlgebraic(), 0.0);
  ASSERT_TRUE(e.create(*driver));
  ASSERT_EQ(e.integrate(1.0), KUTA_STATUS_OK) << driver->getMessage();
  double x1 = 0.0, x2 = 1.0;
  for (int k = 0; k < 10; ++k) {
    x2 /= 1.2;
    x1 = (x1 + 0.1 * x2) / 1.1;
  }
  EXPECT_NEAR(e.t, 1.0, 1e-15);
  EXPECT_NEAR(e.y[0], x1, 1e-14);
  EXPECT_NEAR(e.y[1], x2, 1e-14);
  EXPECT_NEAR(e.y[2], x2, 1e-14);
}

TEST_F(TestDAESolver, SolvesWithTheLastOfSeveralIterationMatrices) {
  Engine e(dae_test::decay(), 0.0, 3);
  ASSERT_TRUE(e.create(*driver));
  EXPECT_EQ(e.nmat, 1);
  e.setParameter("Matrices", KUTA_PARAMETER_INTEGER, 3);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK);
  EXPECT_EQ(e.nmat, 3);
  e.setParameter("StepSize", KUTA_PARAMETER_REAL, 0.5);
  ASSERT_EQ(e.integrate(1.0), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_NEAR(e.y[0], 1.0 / 2.25, 1e-15);
  EXPECT_EQ(e.lastAv, (std::vector<double>{2.0, 3.0, 1.0}));
  EXPECT_EQ(e.lastBv, (std::vector<double>{-2.0, -3.0, 1.0}));
  EXPECT_TRUE(e.otherK);
}

TEST_F(TestDAESolver, FailuresAndRefusals) {
  {
    Engine e(dae_test::decay(), 0.0);
    ASSERT_TRUE(e.create(*driver));
    e.evaluationFails = [](double t) { return t > 0.15; };
    EXPECT_EQ(e.integrate(1.0), KUTA_STATUS_ERROR);
    EXPECT_STREQ(driver->getMessage(), "evaluation failed at t = 0.20000000000000001");
    EXPECT_EQ(e.t, 0.1);
  }
  {
    Engine e(dae_test::decay(), 0.0);
    ASSERT_TRUE(e.create(*driver));
    e.stopRequested = true;
    EXPECT_EQ(e.step(1.0, 0), KUTA_STATUS_ERROR);
    EXPECT_STREQ(driver->getMessage(), "residuals failed at t = 0.10000000000000001");
  }
  {
    Engine e(dae_test::decay(), 0.0);
    ASSERT_TRUE(e.create(*driver));
    EXPECT_EQ(e.step(1.0, 1), KUTA_STATUS_ERROR);
    EXPECT_STREQ(driver->getMessage(), "step mode 1 before a start");
    EXPECT_EQ(e.step(0.5, 2), KUTA_STATUS_ERROR);
    EXPECT_STREQ(driver->getMessage(), "no step to interpolate in at t = 0.5");
    ASSERT_EQ(e.step(0.1, 0), KUTA_STATUS_OK);
    EXPECT_EQ(e.step(0.2, 2), KUTA_STATUS_ERROR);
    EXPECT_EQ(e.step(0.05, 1), KUTA_STATUS_ERROR);
    EXPECT_STREQ(driver->getMessage(), "tout lies before t = 0.10000000000000001");
    for (const char* name : {"StepSize", "Matrices"}) {
      e.setParameter(name, KUTA_PARAMETER_REAL, 0.0);
      EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR) << name;
    }
    e.setParameter("StepSize", KUTA_PARAMETER_TEXT, 0.0, "big");
    EXPECT_STREQ(driver->getMessage(), "the test DAE solver needs a number");
    e.setParameter("EventAccuracy", KUTA_PARAMETER_REAL, 0.01);
    EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK);
  }
  {
    dae_test::System empty;
    empty.solution = [](double, double*, double*) {};
    Engine e(empty, 0.0);
    EXPECT_FALSE(e.create(*driver));
    EXPECT_STREQ(driver->getMessage(), "the test DAE solver needs equations");
  }
}

}  // namespace
