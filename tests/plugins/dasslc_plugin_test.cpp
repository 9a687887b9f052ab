// dasslc.so, the DAE solver on IDA, driven through the DAE driver over analytic DAEs whose
// linear algebra the test does: the plug-in must integrate through the engine's Jacobian,
// iteration-matrix and solve callbacks, stop exactly at the asked time, interpolate inside its
// last step, restart from the engine's state, take its options, and turn failures into
// status 2 or into retries with a smaller step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/smart_ptr.h"
#include "plugins/dae_test_engine.h"
#include "solver/solver_drivers.h"

namespace {

using dae_test::Engine;

// The folder the driver loads plug-ins from; the first test checks that the loaded file is this
// folder followed by /dasslc.so.
const std::string pluginDir = KUTA_PLUGIN_DIR;

// rfind with start position 0 can only match at index 0, so this is true exactly when text begins
// with start. Messages are compared by prefix where their tail carries detail the tests do not
// pin.
bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Each test gets a fresh driver with dasslc loaded. All Engines of a test share it, so getStatus
// and getMessage report the last call made through any of them.
class DasslcPlugin : public testing::Test {
protected:
  void SetUp() override {
    driver = new KUTA::DAESolverDriver();
    // load returns false on success, so the assertion fails, and ends the test, when the plug-in
    // cannot be loaded.
    ASSERT_FALSE(driver->load("dasslc", pluginDir.c_str())) << driver->getMessage();
  }

  // The options a model passes by default, in their order.
  static void defaultOptions(Engine& e) {
    // A fatal assertion inside this helper only returns from the helper; the calling test goes on
    // with whatever options were already set.
    e.setParameter("EventAccuracy", KUTA_PARAMETER_REAL, 0.01);
    ASSERT_EQ(e.driver->getStatus(), KUTA_STATUS_OK) << e.driver->getMessage();
    EXPECT_STREQ(e.driver->getMessage(), "");
    e.setParameter("RelativeAccuracy", KUTA_PARAMETER_REAL, 1e-4);
    ASSERT_EQ(e.driver->getStatus(), KUTA_STATUS_OK) << e.driver->getMessage();
    e.setParameter("AbsoluteAccuracy", KUTA_PARAMETER_REAL, 1e-6);
    ASSERT_EQ(e.driver->getStatus(), KUTA_STATUS_OK) << e.driver->getMessage();
    e.setParameter("MaxIterations", KUTA_PARAMETER_INTEGER, 100);
    ASSERT_EQ(e.driver->getStatus(), KUTA_STATUS_OK) << e.driver->getMessage();
  }

  // These are stricter accuracies, with a step limit high enough to reach them, so results can be
  // held to about 1e-9. The statuses are not checked here.
  static void tight(Engine& e) {
    e.setParameter("RelativeAccuracy", KUTA_PARAMETER_REAL, 1e-10);
    e.setParameter("AbsoluteAccuracy", KUTA_PARAMETER_REAL, 1e-12);
    e.setParameter("MaxIterations", KUTA_PARAMETER_INTEGER, 10000);
  }

  SmartPtr<KUTA::DAESolverDriver> driver;
};

TEST_F(DasslcPlugin, IsBuiltWithoutPrefixIntoThePluginFolder) {
  EXPECT_EQ(driver->getFileName(), pluginDir + "/dasslc.so");
  EXPECT_TRUE(driver->isValid());
}

// For x' = -x from x(0) = 1, the exact value at t = 1 is e^-1 ≈ 0.3679 and y' = -e^-1.
TEST_F(DasslcPlugin, DecayReachesOneExactly) {
  Engine e(dae_test::decay(), 0.0);
  ASSERT_TRUE(e.create(*driver)) << driver->getMessage();
  defaultOptions(e);
  tight(e);
  int steps = 0;
  ASSERT_EQ(e.integrate(1.0, &steps), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_STREQ(driver->getMessage(), "");
  EXPECT_EQ(e.t, 1.0);
  EXPECT_LE(std::fabs(e.y[0] - std::exp(-1.0)), 1e-10) << e.y[0] - std::exp(-1.0);
  EXPECT_LE(std::fabs(e.yp[0] + std::exp(-1.0)), 1e-7);
  EXPECT_GT(steps, 10);
  // The engine's linear algebra did the work: an iteration matrix dF/dy + cj dF/dy' with one
  // weight pair of ones, and solves with it.
  EXPECT_GT(e.counts[dae_test::JACOBIAN_Y], 0);
  // Equal counts mean each iteration matrix was built after both Jacobians were computed at the
  // last evaluated point.
  EXPECT_EQ(e.counts[dae_test::JACOBIAN_Y], e.counts[dae_test::JACOBIAN_YP]);
  EXPECT_EQ(e.counts[dae_test::JACOBIAN_Y], e.counts[dae_test::ITERATION_MATRIX]);
  EXPECT_GT(e.counts[dae_test::SOLVE], 0);
  EXPECT_GT(e.lastA, 0.0);
  // The engine forms M = b bv[0] dF/dy + a av[0] dF/dy'. With b = 1 and both weights 1, a carries
  // the plug-in's coefficient on dF/dy'.
  EXPECT_EQ(e.lastB, 1.0);
  EXPECT_EQ(e.lastAv, std::vector<double>{1.0});
  EXPECT_EQ(e.lastBv, std::vector<double>{1.0});
  EXPECT_FALSE(e.otherK);
  EXPECT_EQ(e.nmat, 1);
}

// Mode 0 (re)starts only for the first output time 0.1; each later output continues the same
// integration with mode 1.
TEST_F(DasslcPlugin, OutputTimesAreReachedExactlyWhileContinuing) {
  Engine e(dae_test::decay(), 0.0);
  ASSERT_TRUE(e.create(*driver));
  tight(e);
  int mode = 0;
  for (int i = 1; i <= 10; ++i) {
    double tout = 0.1 * i;
    ASSERT_EQ(e.integrate(tout, nullptr, mode), KUTA_STATUS_OK) << driver->getMessage();
    mode = 1;
    EXPECT_EQ(e.t, tout);
    EXPECT_LE(e.error(), 1e-9) << tout;
  }
  // A step asked for the time already reached changes nothing.
  std::vector<double> y = e.y;
  // After reaching 1.0, asking for 1.0 again must leave both the time and the state bit for bit as
  // they were.
  EXPECT_EQ(e.step(1.0, 1), KUTA_STATUS_OK);
  EXPECT_EQ(e.t, 1.0);
  EXPECT_EQ(e.y, y);
}

// integrate(0.5) ends with e.t = 0.5. The single mode-1 step towards 1.0 then stops at some
// 'after', and [before, after] is the step that mode 2 interpolates in.
TEST_F(DasslcPlugin, InterpolationInsideTheLastStep) {
  Engine e(dae_test::decay(), 0.0);
  ASSERT_TRUE(e.create(*driver));
  tight(e);
  ASSERT_EQ(e.integrate(0.5), KUTA_STATUS_OK);
  double before = e.t;
  ASSERT_EQ(e.step(1.0, 1), KUTA_STATUS_OK);
  double after = e.t;
  ASSERT_LT(before, after);
  int evaluations = e.counts[dae_test::EVALUATE];
  // Golden-section trials inside the step, as an event search makes them.
  for (double trial : {before + 0.618 * (after - before), before + 0.2 * (after - before), after, before}) {
    ASSERT_EQ(e.step(trial, 2), KUTA_STATUS_OK) << driver->getMessage();
    EXPECT_EQ(e.t, trial);
    EXPECT_LE(e.error(), 1e-9) << trial;
    EXPECT_LE(e.errorYp(), 1e-6) << trial;
  }
  // An unchanged EVALUATE count shows that mode 2 interpolates without any residual evaluation.
  EXPECT_EQ(e.counts[dae_test::EVALUATE], evaluations);
  // Far before the step there is nothing to interpolate.
  EXPECT_EQ(e.step(0.0, 2), KUTA_STATUS_ERROR);
  EXPECT_TRUE(startsWith(driver->getMessage(), "IDA cannot interpolate at t = 0: IDA_BAD_T")) << driver->getMessage();
  // Continuing after the interpolations goes on from the end of the step.
  e.t = after;
  ASSERT_EQ(e.integrate(1.0, nullptr, 1), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_EQ(e.t, 1.0);
  EXPECT_LE(e.error(), 1e-9);
}

TEST_F(DasslcPlugin, RestartFromTheEnginesState) {
  Engine e(dae_test::decay(), 0.0);
  ASSERT_TRUE(e.create(*driver));
  tight(e);
  ASSERT_EQ(e.integrate(0.5), KUTA_STATUS_OK);
  // The engine changes the state (an event handled) and restarts: x(0.5) = 2.
  e.y[0] = 2.0;
  e.yp[0] = -2.0;
  ASSERT_EQ(e.integrate(1.0), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_EQ(e.t, 1.0);
  EXPECT_LE(std::fabs(e.y[0] - 2.0 * std::exp(-0.5)), 2e-9);
  // A restart at another time than the last one reached, backwards in time.
  e.t = 3.0;
  e.y[0] = 1.0;
  e.yp[0] = -1.0;
  ASSERT_EQ(e.integrate(2.0), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_EQ(e.t, 2.0);
  EXPECT_LE(std::fabs(e.y[0] - std::exp(1.0)), 1e-8);
}

TEST_F(DasslcPlugin, IndexOneWithAnAlgebraicVariable) {
  Engine e(dae_test::withAlgebraic(), 0.0);
  ASSERT_TRUE(e.create(*driver));
  tight(e);
  for (double tout : {0.5, 1.0, 2.0}) {
    // Only the first output time starts with mode 0; the later ones continue.
    ASSERT_EQ(e.integrate(tout, nullptr, tout == 0.5 ? 0 : 1), KUTA_STATUS_OK) << driver->getMessage();
    EXPECT_EQ(e.t, tout);
    EXPECT_LE(e.error(), 1e-9) << tout;
    EXPECT_LE(e.errorYp(), 1e-7) << tout;
  }
}

TEST_F(DasslcPlugin, HigherOrderVariablesLeaveTheErrorTest) {
  // x' = z, 0 = x - sin t: z has the higher order.
  Engine e(dae_test::indexTwo(), 0.0);
  // In this system z has order 2 and x has order 1. The test title names this as z leaving IDA's
  // error test, which lets x reach 1e-12 while z is held only to 1e-6.
  e.orders = {1, 2};
  ASSERT_TRUE(e.create(*driver)) << driver->getMessage();
  e.setParameter("RelativeAccuracy", KUTA_PARAMETER_REAL, 1e-8);
  e.setParameter("AbsoluteAccuracy", KUTA_PARAMETER_REAL, 1e-10);
  e.setParameter("MaxIterations", KUTA_PARAMETER_INTEGER, 10000);
  ASSERT_EQ(e.integrate(2.0), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_EQ(e.t, 2.0);
  EXPECT_LE(std::fabs(e.y[0] - std::sin(2.0)), 1e-12);
  EXPECT_LE(std::fabs(e.y[1] - std::cos(2.0)), 1e-6);
  EXPECT_LE(e.counts[dae_test::EVALUATE], 2000);

  // Without the array the error test on z holds IDA at tiny steps.
  Engine all(dae_test::indexTwo(), 0.0);
  ASSERT_TRUE(all.create(*driver));
  all.setParameter("RelativeAccuracy", KUTA_PARAMETER_REAL, 1e-8);
  all.setParameter("AbsoluteAccuracy", KUTA_PARAMETER_REAL, 1e-10);
  all.setParameter("MaxIterations", KUTA_PARAMETER_INTEGER, 1000);
  EXPECT_EQ(all.integrate(2.0), KUTA_STATUS_ERROR);
  EXPECT_TRUE(startsWith(driver->getMessage(), "IDA took 1000 steps (MaxIterations) without reaching t = 2"))
      << driver->getMessage();
  EXPECT_LT(all.t, 0.5);

  // Equal orders keep every variable in the test: the same steps as without an array.
  int stepsEqual = 0, stepsNone = 0;
  Engine equal(dae_test::withAlgebraic(), 0.0);
  equal.orders = {2, 2, 2};
  Engine none(dae_test::withAlgebraic(), 0.0);
  ASSERT_TRUE(equal.create(*driver));
  ASSERT_TRUE(none.create(*driver));
  ASSERT_EQ(equal.integrate(1.0, &stepsEqual), KUTA_STATUS_OK);
  ASSERT_EQ(none.integrate(1.0, &stepsNone), KUTA_STATUS_OK);
  EXPECT_EQ(stepsEqual, stepsNone);
  EXPECT_EQ(equal.y, none.y);
}

// The two handles are stepped alternately on one driver. Each step must use only its own system
// and state, and the loop ends when both are at 1.0.
TEST_F(DasslcPlugin, TwoInstancesKeepTheirOwnSystems) {
  Engine a(dae_test::decay(), 0.0);
  Engine b(dae_test::withAlgebraic(), 0.0);
  ASSERT_TRUE(a.create(*driver));
  ASSERT_TRUE(b.create(*driver));
  EXPECT_NE(a.handle, b.handle);
  tight(a);
  tight(b);
  // Mode 0 is used for the first call of each instance, and 1 afterwards.
  int mode = 0;
  while (a.t != 1.0 || b.t != 1.0) {
    if (a.t != 1.0) {
      ASSERT_EQ(a.step(1.0, mode), KUTA_STATUS_OK) << driver->getMessage();
    }
    if (b.t != 1.0) {
      ASSERT_EQ(b.step(1.0, mode), KUTA_STATUS_OK) << driver->getMessage();
    }
    mode = 1;
  }
  EXPECT_LE(a.error(), 1e-9);
  EXPECT_LE(b.error(), 1e-9);
}

TEST_F(DasslcPlugin, EngineMatricesBeyondTheFirstAreLeftAlone) {
  // With three matrices the engine factors all three on each iteration-matrix call. The plug-in
  // must pass weights of ones for each and solve only with k = 0, which is what otherK staying
  // false shows.
  Engine e(dae_test::decay(), 0.0, 3);
  ASSERT_TRUE(e.create(*driver));
  EXPECT_EQ(e.nmat, 3);
  tight(e);
  ASSERT_EQ(e.integrate(1.0), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_LE(e.error(), 1e-9);
  EXPECT_EQ(e.lastAv, std::vector<double>(3, 1.0));
  EXPECT_EQ(e.lastBv, std::vector<double>(3, 1.0));
  EXPECT_FALSE(e.otherK);
}

TEST_F(DasslcPlugin, OptionsByTypeAndValue) {
  Engine e(dae_test::decay(), 0.0);
  ASSERT_TRUE(e.create(*driver));
  struct Case {
    const char* name;
    int type;
    double value;
    const char* text;
    int status;
    const char* message;
  };
  // The cases run in order on one instance, so each accepted value overrides the earlier one. An
  // integral REAL such as 30 is accepted for MaxIterations while 2.5 is not, an unknown name only
  // warns, and the last three rows restore the strict accuracies used by the integration below.
  const Case cases[] = {
      {"AbsoluteAccuracy", KUTA_PARAMETER_REAL, 1e-9, "", KUTA_STATUS_OK, ""},
      {"RelativeAccuracy", KUTA_PARAMETER_INTEGER, 1, "", KUTA_STATUS_OK, ""},
      {"MaxIterations", KUTA_PARAMETER_INTEGER, 30, "", KUTA_STATUS_OK, ""},
      {"MaxIterations", KUTA_PARAMETER_REAL, 30, "", KUTA_STATUS_OK, ""},
      {"EventAccuracy", KUTA_PARAMETER_REAL, 0.5, "", KUTA_STATUS_OK, ""},
      {"EventAccuracy", KUTA_PARAMETER_TEXT, 0, "fine", KUTA_STATUS_OK, ""},
      {"MaxIterations", KUTA_PARAMETER_REAL, 2.5, "", KUTA_STATUS_ERROR, "parameter 'MaxIterations' cannot be 2.5"},
      {"MaxIterations", KUTA_PARAMETER_INTEGER, 0, "", KUTA_STATUS_ERROR, "parameter 'MaxIterations' cannot be 0"},
      {"AbsoluteAccuracy", KUTA_PARAMETER_REAL, -1, "", KUTA_STATUS_ERROR, "parameter 'AbsoluteAccuracy' cannot be -1"},
      {"RelativeAccuracy", KUTA_PARAMETER_REAL, 0, "", KUTA_STATUS_ERROR, "parameter 'RelativeAccuracy' cannot be 0"},
      {"RelativeAccuracy", KUTA_PARAMETER_REAL, INFINITY, "", KUTA_STATUS_ERROR,
       "parameter 'RelativeAccuracy' cannot be inf"},
      {"MaxIterations", KUTA_PARAMETER_TEXT, 0, "many", KUTA_STATUS_ERROR,
       "parameter 'MaxIterations' takes a number, not the text 'many'"},
      {"Colour", KUTA_PARAMETER_TEXT, 0, "red", KUTA_STATUS_WARNING, "parameter 'Colour' is not used by the IDA solver"},
      {"RelativeAccuracy", KUTA_PARAMETER_REAL, 1e-10, "", KUTA_STATUS_OK, ""},
      {"AbsoluteAccuracy", KUTA_PARAMETER_REAL, 1e-12, "", KUTA_STATUS_OK, ""},
      {"MaxIterations", KUTA_PARAMETER_INTEGER, 1000, "", KUTA_STATUS_OK, ""},
  };
  for (const Case& c : cases) {
    e.setParameter(c.name, c.type, c.value, c.text);
    EXPECT_EQ(driver->getStatus(), c.status) << c.name << " " << c.value;
    EXPECT_STREQ(driver->getMessage(), c.message);
  }
  // The accepted values stay in force.
  ASSERT_EQ(e.integrate(1.0), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_LE(e.error(), 1e-9);
}

// Absolute and relative accuracy take the same value in each run. Tightening from 1e-4 to 1e-10
// must cut the error by more than 100 times and more than double the number of calls.
TEST_F(DasslcPlugin, AccuraciesDecideTheError) {
  double errors[2];
  int steps[2];
  const double accuracies[2] = {1e-4, 1e-10};
  for (int i = 0; i < 2; ++i) {
    Engine e(dae_test::decay(), 0.0);
    ASSERT_TRUE(e.create(*driver));
    e.setParameter("RelativeAccuracy", KUTA_PARAMETER_REAL, accuracies[i]);
    e.setParameter("AbsoluteAccuracy", KUTA_PARAMETER_REAL, accuracies[i]);
    e.setParameter("MaxIterations", KUTA_PARAMETER_INTEGER, 10000);
    ASSERT_EQ(e.integrate(1.0, &steps[i]), KUTA_STATUS_OK);
    errors[i] = e.error();
  }
  EXPECT_LE(errors[0], 1e-3);
  EXPECT_GT(errors[0], 100 * errors[1]);
  EXPECT_GT(steps[1], 2 * steps[0]);
}

TEST_F(DasslcPlugin, MaxIterationsBoundsTheStepsTowardsOneTime) {
  Engine e(dae_test::decay(), 0.0);
  ASSERT_TRUE(e.create(*driver));
  tight(e);
  // With a limit of 5 the call count is 6: it includes the final call, which returns the error.
  e.setParameter("MaxIterations", KUTA_PARAMETER_INTEGER, 5);
  int steps = 0;
  EXPECT_EQ(e.integrate(1.0, &steps), KUTA_STATUS_ERROR);
  EXPECT_EQ(steps, 6);
  double stopped = e.t;
  EXPECT_GT(stopped, 0.0);
  EXPECT_LT(stopped, 1.0);
  char expected[256];
  // %.17g prints the stopped time in full, so the expected text matches the plug-in's message
  // exactly.
  std::snprintf(expected, sizeof expected,
                "IDA took 5 steps (MaxIterations) without reaching t = 1; it stopped at %.17g", stopped);
  EXPECT_STREQ(driver->getMessage(), expected);
  // A nearer time counts afresh, and so does a restart.
  ASSERT_EQ(e.integrate(stopped + 1e-9, &steps, 1), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_EQ(e.t, stopped + 1e-9);
  EXPECT_LE(steps, 5);
  EXPECT_EQ(e.integrate(1.0, &steps, 0), KUTA_STATUS_ERROR);
  EXPECT_EQ(steps, 6);
}

TEST_F(DasslcPlugin, FailedEvaluationsAreRetriedWithSmallerSteps) {
  // The evaluation fails at the first time beyond 0.3 it sees: IDA shrinks its step there.
  Engine e(dae_test::decay(), 0.0);
  ASSERT_TRUE(e.create(*driver));
  tight(e);
  bool failed = false;
  // This fails exactly once. At the first t above 0.3 the assignment inside the condition sets
  // failed and yields true, and every later call sees !failed as false.
  e.evaluationFails = [&failed](double t) { return t > 0.3 && !failed && (failed = true); };
  ASSERT_EQ(e.integrate(1.0), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_TRUE(failed);
  EXPECT_LE(e.error(), 1e-9);

  // The same for a failed Jacobian and a singular iteration matrix, once each.
  for (int which = 0; which < 2; ++which) {
    Engine f(dae_test::decay(), 0.0);
    ASSERT_TRUE(f.create(*driver));
    tight(f);
    int calls = 0;
    // The first call succeeds and only the second fails. calls above 2 shows the plug-in kept
    // building matrices after the failure and still finished.
    auto failSecond = [&calls]() { return ++calls == 2; };
    if (which == 0)
      f.jacobianFails = failSecond;
    else
      f.factorFails = failSecond;
    ASSERT_EQ(f.integrate(1.0), KUTA_STATUS_OK) << which << " " << driver->getMessage();
    EXPECT_GT(calls, 2);
    EXPECT_LE(f.error(), 1e-9);
  }
}

// Each case runs on a fresh engine with the default accuracies. Where the IDA code is not pinned,
// only the "IDA_" prefix is checked.
TEST_F(DasslcPlugin, FailuresThatEndTheStep) {
  struct Case {
    const char* what;
    std::function<void(Engine&)> fail;
    const char* start;
  };
  const Case cases[] = {
      {"stop request", [](Engine& e) { e.stopRequested = true; }, "IDA failed with IDA_RES_FAIL"},
      {"solve", [](Engine& e) { e.solveFails = [] { return true; }; }, "IDA failed with IDA_LSOLVE_FAIL"},
      {"evaluation everywhere", [](Engine& e) { e.evaluationFails = [](double) { return true; }; },
       "IDA failed with IDA_"},
      {"Jacobian everywhere", [](Engine& e) { e.jacobianFails = [] { return true; }; }, "IDA failed with IDA_"},
      {"singular everywhere", [](Engine& e) { e.factorFails = [] { return true; }; }, "IDA failed with IDA_"},
  };
  for (const Case& c : cases) {
    Engine e(dae_test::decay(), 0.0);
    ASSERT_TRUE(e.create(*driver));
    c.fail(e);
    EXPECT_EQ(e.integrate(1.0), KUTA_STATUS_ERROR) << c.what;
    EXPECT_TRUE(startsWith(driver->getMessage(), c.start)) << c.what << ": " << driver->getMessage();
    EXPECT_LT(e.t, 1.0) << c.what;
  }
}

// daeResiduals returns the error without copying residuals. A RESIDUALS count of 1 shows the
// plug-in stopped at the first refusal, leaving the time and state at their start values.
TEST_F(DasslcPlugin, StopRequestEndsTheStepAtOnce) {
  Engine e(dae_test::decay(), 0.0);
  ASSERT_TRUE(e.create(*driver));
  e.stopRequested = true;
  EXPECT_EQ(e.step(1.0, 0), KUTA_STATUS_ERROR);
  EXPECT_EQ(e.counts[dae_test::RESIDUALS], 1);
  EXPECT_EQ(e.t, 0.0);
  EXPECT_EQ(e.y[0], 1.0);
  // Once the request is gone a restart integrates.
  e.stopRequested = false;
  ASSERT_EQ(e.integrate(1.0), KUTA_STATUS_OK) << driver->getMessage();
  // integrate's default mode 0 restarts from the unchanged state. The loose bound matches the
  // default accuracies.
  EXPECT_LE(e.error(), 1e-3);  // the default accuracies 1e-4 and 1e-6
}

// With n = 0 the residual function is empty and calling it would throw. A zero EVALUATE count
// shows no callback was reached while modes 0, 1 and 2 moved the time to 0.5, 1.0 and 1.5.
TEST_F(DasslcPlugin, EmptySystemOnlyMovesTheTime) {
  dae_test::System none;
  none.solution = [](double, double*, double*) {};
  Engine e(none, 0.0);
  ASSERT_TRUE(e.create(*driver)) << driver->getMessage();
  for (int mode : {0, 1, 2}) {
    EXPECT_EQ(e.step(0.5 * (mode + 1), mode), KUTA_STATUS_OK) << driver->getMessage();
    EXPECT_EQ(e.t, 0.5 * (mode + 1));
  }
  EXPECT_EQ(e.counts[dae_test::EVALUATE], 0);
}

TEST_F(DasslcPlugin, ExceptionsInTheCallbacksWorkEndAsErrors) {
  // Each of the six callbacks is tried with each of the three kinds, 18 fresh engines in all. The
  // callbacks catch the exception, so only status 2 reaches the plug-in.
  const test_engine::Throw kinds[] = {test_engine::Throw::TEXT, test_engine::Throw::STD_EXCEPTION, test_engine::Throw::INT};
  const dae_test::Callback callbacks[] = {dae_test::EVALUATE,    dae_test::RESIDUALS,        dae_test::JACOBIAN_Y,
                                          dae_test::JACOBIAN_YP, dae_test::ITERATION_MATRIX, dae_test::SOLVE};
  for (dae_test::Callback c : callbacks) {
    for (test_engine::Throw kind : kinds) {
      Engine e(dae_test::decay(), 0.0);
      ASSERT_TRUE(e.create(*driver));
      e.throwIn[c] = kind;
      EXPECT_EQ(e.integrate(1.0), KUTA_STATUS_ERROR) << "callback " << c;
      EXPECT_TRUE(startsWith(driver->getMessage(), "IDA failed with IDA_")) << driver->getMessage();
    }
  }
}

TEST_F(DasslcPlugin, InvalidCallsAreErrors) {
  Engine e(dae_test::decay(), 0.0);
  ASSERT_TRUE(e.create(*driver));
  // A NaN target time and a mode outside 0 to 2 are each rejected with their own message.
  EXPECT_EQ(e.step(NAN, 1), KUTA_STATUS_ERROR);
  EXPECT_STREQ(driver->getMessage(), "IDA solver: the times must be finite");
  EXPECT_EQ(e.step(1.0, 3), KUTA_STATUS_ERROR);
  EXPECT_STREQ(driver->getMessage(), "IDA solver: invalid arguments to step");

  // Zero matrices make create fail. create then leaves driver null, so this Engine's destructor
  // destroys nothing.
  Engine none(dae_test::decay(), 0.0, 0);
  EXPECT_FALSE(none.create(*driver));
  EXPECT_STREQ(driver->getMessage(), "IDA solver: invalid arguments to create");
}

TEST_F(DasslcPlugin, UnknownHandles) {
  // 12345 stands for a handle the plug-in never issued. step and set_parameter are called on the
  // raw driver so that no Engine is involved.
  int handle = 12345;
  int type = KUTA_PARAMETER_REAL;
  double value = 1.0, tout = 1.0, t = 0.0;
  int mode = 0;
  driver->step(&handle, &tout, &t, &mode);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_STREQ(driver->getMessage(), "unknown solver handle 12345");
  driver->set_parameter(&handle, "MaxIterations", &type, &value, "");
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_STREQ(driver->getMessage(), "unknown solver handle 12345");
  // Destroying a handle the plug-in does not hold does nothing.
  driver->destroy(&handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK);

  // A destroyed instance is unknown afterwards.
  Engine e(dae_test::decay(), 0.0);
  ASSERT_TRUE(e.create(*driver));
  int old = e.handle;
  e.destroy();
  // destroy cleared the Engine's driver, so the old handle is used through the raw driver. The
  // error must leave t at 0.
  driver->step(&old, &tout, &t, &mode);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_EQ(t, 0.0);
}

}  // namespace
