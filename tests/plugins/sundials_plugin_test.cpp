// sundials.so, the NLA solver on KINSOL, driven through the NLA driver over analytic systems
// whose linear algebra the test does: the plug-in must find the roots through the engine's
// Jacobian and solve callbacks, take its options, and turn every failure into status 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/smart_ptr.h"
#include "plugins/nla_test_engine.h"
#include "plugins/sundials/block_order.h"
#include "solver/solver_drivers.h"

namespace {

using nla_test::Engine;

const std::string pluginDir = KUTA_PLUGIN_DIR;

class SundialsPlugin : public testing::Test {
protected:
  void SetUp() override {
    driver = new KUTA::NLASolverDriver();
    ASSERT_FALSE(driver->load("sundials", pluginDir.c_str())) << driver->getMessage();
  }

  // The options a model passes by default.
  static void defaultOptions(Engine& e) {
    e.setParameter("RelativeAccuracy", KUTA_PARAMETER_REAL, 1e-4);
    ASSERT_EQ(e.driver->getStatus(), KUTA_STATUS_OK) << e.driver->getMessage();
    e.setParameter("AbsoluteAccuracy", KUTA_PARAMETER_REAL, 1e-6);
    ASSERT_EQ(e.driver->getStatus(), KUTA_STATUS_OK) << e.driver->getMessage();
    e.setParameter("MaxIterations", KUTA_PARAMETER_INTEGER, 100);
    ASSERT_EQ(e.driver->getStatus(), KUTA_STATUS_OK) << e.driver->getMessage();
  }

  static void tight(Engine& e) {
    e.setParameter("RelativeAccuracy", KUTA_PARAMETER_REAL, 1e-12);
    e.setParameter("AbsoluteAccuracy", KUTA_PARAMETER_REAL, 1e-12);
  }

  SmartPtr<KUTA::NLASolverDriver> driver;
};

TEST_F(SundialsPlugin, IsBuiltWithoutPrefixIntoThePluginFolder) {
  EXPECT_EQ(driver->getFileName(), pluginDir + "/sundials.so");
  EXPECT_TRUE(driver->isValid());
  // Loaded by its full path, without a search list.
  SmartPtr<KUTA::NLASolverDriver> byPath = new KUTA::NLASolverDriver();
  EXPECT_FALSE(byPath->load(pluginDir + "/sundials.so", "")) << byPath->getMessage();
  EXPECT_TRUE(byPath->isValid());
  Engine e(nla_test::square(4.0), {1.0});
  ASSERT_TRUE(e.create(*byPath)) << byPath->getMessage();
  byPath->solve(&e.handle);
  EXPECT_EQ(byPath->getStatus(), KUTA_STATUS_OK) << byPath->getMessage();
  EXPECT_NEAR(e.variables[0], 2.0, 1e-6);
}

TEST_F(SundialsPlugin, SquareRootFromOne) {
  Engine e(nla_test::square(4.0), {1.0});
  ASSERT_TRUE(e.create(*driver)) << driver->getMessage();
  defaultOptions(e);
  driver->solve(&e.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_STREQ(driver->getMessage(), "");
  // The engine's variables hold the solution the last evaluation left.
  EXPECT_NEAR(e.variables[0], 2.0, 1e-6);
  EXPECT_EQ(e.variables[0], e.x[0]);
  // The engine's linear algebra did the work; of the Jacobian the plug-in read only its
  // structure, once, and its values at the start, to scale the residuals.
  EXPECT_GT(e.counts[nla_test::JACOBIAN], 0);
  EXPECT_GT(e.counts[nla_test::SOLVE], 0);
  EXPECT_EQ(e.countRequests, 1);
  EXPECT_EQ(e.coordinateRequests, 1);
  EXPECT_EQ(e.valueCopies, 1);
}

TEST_F(SundialsPlugin, ChainOfTwoHundredEquationsToTightAccuracy) {
  Engine e(nla_test::chain(200), std::vector<double>(200, 0.0));
  ASSERT_TRUE(e.create(*driver)) << driver->getMessage();
  defaultOptions(e);
  tight(e);
  driver->solve(&e.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_LE(e.maxError(nla_test::chainSolution), 1e-8);
  // Full Newton: one Jacobian per iteration, each used by one solve.
  EXPECT_EQ(e.counts[nla_test::JACOBIAN], e.counts[nla_test::SOLVE]);

  // A second solve starts from the solution and stays there.
  driver->solve(&e.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_LE(e.maxError(nla_test::chainSolution), 1e-8);
}

// x = c.
nla_test::System line(double c) {
  nla_test::System s;
  s.n = 1;
  s.rows = {0};
  s.cols = {0};
  s.residuals = [c](const double* x, double* f) { f[0] = x[0] - c; };
  s.jacobian = [](const double*, double* v) { v[0] = 1.0; };
  return s;
}

// x = a y and y^3 + y = 10, whose root (2a, 2) lies far from a start at 0 when a is large:
// every Newton step moves x by a times the step in y.
nla_test::System scaledCubic(double a) {
  nla_test::System s;
  s.n = 2;
  s.rows = {0, 0, 1};
  s.cols = {0, 1, 1};
  s.residuals = [a](const double* x, double* f) {
    f[0] = x[0] - a * x[1];
    f[1] = x[1] * x[1] * x[1] + x[1] - 10.0;
  };
  s.jacobian = [a](const double* x, double* v) {
    v[0] = 1.0;
    v[1] = -a;
    v[2] = 3.0 * x[1] * x[1] + 1.0;
  };
  return s;
}

TEST_F(SundialsPlugin, NewtonStepsLargeAgainstAStartAtZeroAreTaken) {
  // x = 1e6 from 0 is one Newton step of 1e6.
  Engine one(line(1e6), {0.0});
  ASSERT_TRUE(one.create(*driver));
  defaultOptions(one);
  driver->solve(&one.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_EQ(one.variables[0], 1e6);
  EXPECT_EQ(one.counts[nla_test::JACOBIAN], 1);

  // Steps in x of up to 1e7 from (0, 0), as long as Newton needs to settle y.
  for (double a : {1.0, 1e3, 1e6}) {
    SCOPED_TRACE(a);
    Engine e(scaledCubic(a), {0.0, 0.0});
    ASSERT_TRUE(e.create(*driver));
    defaultOptions(e);
    tight(e);
    driver->solve(&e.handle);
    ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
    EXPECT_NEAR(e.variables[1], 2.0, 1e-12);
    EXPECT_NEAR(e.variables[0], 2.0 * a, 1e-12 * a);
  }
}

// Explicit chains written with no start of their own, so that every unknown starts at 1: each
// equation determines one unknown once those before it are known, the roots lie far from 1,
// and a Newton step over the whole system moves every unknown on the linearisation of the ones
// before it. The equations stand last to first, so that the order of solution is found. The
// bounds are those of a model, of which the lower bounds at zero keep the signs.
struct ExplicitChain {
  const char* name;
  nla_test::System system;
  std::vector<double> root;  // the values the equations give one after another
  std::vector<double> lower, upper;
};

// tau F = V, CB (1 + k tau) = CA0 k tau, profit = pB F CB - pA F CA0 - cV V, with F and V
// specified, in tau, CB, profit, F, V.
ExplicitChain profitChain() {
  const double F = 0.005, V = 300.0, k = 1e-3, CA0 = 5.0, pA = 2.0, pB = 30.0, cV = 1e-4;
  ExplicitChain c{"profit", {}, {}, {0.0, 0.0, -1e9, 0.0, 0.0}, {1e7, 10.0, 1e9, 10.0, 1e4}};
  nla_test::System& s = c.system;
  s.n = 5;
  s.rows = {0, 0, 0, 0, 1, 1, 2, 2, 2, 3, 4};
  s.cols = {1, 2, 3, 4, 0, 1, 0, 3, 4, 4, 3};
  s.residuals = [=](const double* x, double* f) {
    f[0] = x[2] - (pB * x[3] * x[1] - pA * x[3] * CA0 - cV * x[4]);
    f[1] = x[1] * (1.0 + k * x[0]) - CA0 * k * x[0];
    f[2] = x[0] * x[3] - x[4];
    f[3] = x[4] - V;
    f[4] = x[3] - F;
  };
  s.jacobian = [=](const double* x, double* v) {
    v[0] = -pB * x[3];
    v[1] = 1.0;
    v[2] = -(pB * x[1] - pA * CA0);
    v[3] = cV;
    v[4] = x[1] * k - CA0 * k;
    v[5] = 1.0 + k * x[0];
    v[6] = x[3];
    v[7] = x[0];
    v[8] = -1.0;
    v[9] = 1.0;
    v[10] = 1.0;
  };
  const double tau = V / F, CB = CA0 * k * tau / (1.0 + k * tau);
  c.root = {tau, CB, pB * F * CB - pA * F * CA0 - cV * V, F, V};
  return c;
}

// A pipe sized for the flow Q at the diameter D specified: v pi D^2 / 4 = Q, Re = rho v D / mu,
// f = 0.316 Re^-0.25, dp = f L / D rho v^2 / 2, W eta = Q dp, in v, Re, f, dp, W, D.
ExplicitChain pipeChain() {
  const double Q = 0.05, D = 0.15, rho = 1000.0, mu = 1e-3, L = 500.0, eta = 0.7, pi = std::acos(-1.0);
  ExplicitChain c{"pipe", {}, {}, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {100.0, 1e9, 1.0, 1e9, 1e9, 10.0}};
  nla_test::System& s = c.system;
  s.n = 6;
  s.rows = {0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5};
  s.cols = {3, 4, 0, 2, 3, 5, 1, 2, 0, 1, 5, 0, 5, 5};
  s.residuals = [=](const double* x, double* f) {
    f[0] = x[4] * eta - Q * x[3];
    f[1] = x[3] - x[2] * L / x[5] * rho * x[0] * x[0] / 2.0;
    f[2] = x[2] - 0.316 * std::pow(x[1], -0.25);
    f[3] = x[1] - rho * x[0] * x[5] / mu;
    f[4] = x[0] * pi * x[5] * x[5] / 4.0 - Q;
    f[5] = x[5] - D;
  };
  s.jacobian = [=](const double* x, double* v) {
    v[0] = -Q;
    v[1] = eta;
    v[2] = -x[2] * L / x[5] * rho * x[0];
    v[3] = -L / x[5] * rho * x[0] * x[0] / 2.0;
    v[4] = 1.0;
    v[5] = x[2] * L / (x[5] * x[5]) * rho * x[0] * x[0] / 2.0;
    v[6] = 0.316 * 0.25 * std::pow(x[1], -1.25);
    v[7] = 1.0;
    v[8] = -rho * x[5] / mu;
    v[9] = 1.0;
    v[10] = -rho * x[0] / mu;
    v[11] = pi * x[5] * x[5] / 4.0;
    v[12] = x[0] * pi * x[5] / 2.0;
    v[13] = 1.0;
  };
  const double v = Q / (pi * D * D / 4.0), Re = rho * v * D / mu, f = 0.316 * std::pow(Re, -0.25);
  const double dp = f * L / D * rho * v * v / 2.0;
  c.root = {v, Re, f, dp, Q * dp / eta, D};
  return c;
}

TEST_F(SundialsPlugin, ExplicitChainsFarFromAStartOfOnesAreSolved) {
  for (const ExplicitChain& c : {profitChain(), pipeChain()}) {
    for (bool tightOptions : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tightOptions ? " tight" : ""));
      Engine e(c.system, std::vector<double>(static_cast<size_t>(c.system.n), 1.0));
      e.lower = c.lower;
      e.upper = c.upper;
      ASSERT_TRUE(e.create(*driver));
      defaultOptions(e);
      if (tightOptions) tight(e);
      driver->solve(&e.handle);
      EXPECT_NE(driver->getStatus(), KUTA_STATUS_ERROR) << driver->getMessage();
      for (int i = 0; i < c.system.n; ++i)
        EXPECT_NEAR(e.variables[i], c.root[i], (tightOptions ? 1e-11 : 1e-7) * std::fabs(c.root[i])) << i;
      std::vector<double> f(static_cast<size_t>(c.system.n));
      c.system.residuals(e.variables.data(), f.data());
      for (int i = 0; i < c.system.n; ++i) EXPECT_LE(std::fabs(f[i]), tightOptions ? 1e-9 : 1e-6) << i;
    }
  }
}

// MaxIterations bounds the whole solve, the runs taken up again after a stop included: x^2 = 4
// from 1 with RelativeAccuracy 1 stops after its first step and is taken up again from there.
// A solve that runs out of iterations says so, whatever stop came before.
TEST_F(SundialsPlugin, MaxIterationsBoundTheWholeSolveAndRunningOutSaysSo) {
  for (int limit : {1, 2, 3, 4}) {
    SCOPED_TRACE(limit);
    Engine e(nla_test::square(4.0), {1.0});
    ASSERT_TRUE(e.create(*driver));
    e.setParameter("RelativeAccuracy", KUTA_PARAMETER_INTEGER, 1);
    e.setParameter("AbsoluteAccuracy", KUTA_PARAMETER_REAL, 1e-12);
    e.setParameter("MaxIterations", KUTA_PARAMETER_INTEGER, limit);
    driver->solve(&e.handle);
    EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
    // The failure names the residual where the iterations ran out, x^2 - 4 at the point the
    // engine is left at, and its block.
    const std::string message = driver->getMessage();
    const std::string head = "KINSOL failed with KIN_MAXITER_REACHED: the " + std::to_string(limit) +
                             " Newton iterations that MaxIterations allows ran out before a solution was reached; "
                             "furthest above its limits there is equation 1's residual, ";
    const std::string tail = ", in the block of equation 1 and variable 1 (block 1 of 1, 1 equation)";
    ASSERT_EQ(message.rfind(head, 0), 0u) << message;
    ASSERT_GE(message.size(), head.size() + tail.size()) << message;
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    const double residual = std::stod(message.substr(head.size(), message.size() - tail.size() - head.size()));
    EXPECT_NEAR(residual, e.variables[0] * e.variables[0] - 4.0, 1e-5 * std::fabs(residual)) << message;
    // One linear solve per Newton iteration, and one to judge each stop.
    EXPECT_LE(e.counts[nla_test::SOLVE], 2 * limit);
  }
  Engine e(nla_test::square(4.0), {1.0});
  ASSERT_TRUE(e.create(*driver));
  e.setParameter("RelativeAccuracy", KUTA_PARAMETER_INTEGER, 1);
  e.setParameter("AbsoluteAccuracy", KUTA_PARAMETER_REAL, 1e-12);
  e.setParameter("MaxIterations", KUTA_PARAMETER_INTEGER, 10);
  driver->solve(&e.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_NEAR(e.variables[0], 2.0, 1e-12);
}

TEST_F(SundialsPlugin, TwoInstancesKeepTheirOwnSystems) {
  Engine a(nla_test::square(9.0), {1.0});
  Engine b(nla_test::chain(20), std::vector<double>(20, 0.0));
  ASSERT_TRUE(a.create(*driver));
  ASSERT_TRUE(b.create(*driver));
  EXPECT_NE(a.handle, b.handle);
  tight(a);
  tight(b);
  driver->solve(&b.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  driver->solve(&a.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_NEAR(a.variables[0], 3.0, 1e-10);
  EXPECT_LE(b.maxError(nla_test::chainSolution), 1e-8);
}

TEST_F(SundialsPlugin, IterationLimitIsAnErrorNamingKinsolsFlag) {
  Engine e(nla_test::chain(200), std::vector<double>(200, 0.0));
  ASSERT_TRUE(e.create(*driver));
  tight(e);
  e.setParameter("MaxIterations", KUTA_PARAMETER_INTEGER, 1);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK);
  driver->solve(&e.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_NE(std::string(driver->getMessage()).find("KIN_MAXITER_REACHED"), std::string::npos)
      << driver->getMessage();
}

TEST_F(SundialsPlugin, OptionsByTypeAndValue) {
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
  const Case cases[] = {
      {"AbsoluteAccuracy", KUTA_PARAMETER_REAL, 1e-9, "", KUTA_STATUS_OK, ""},
      {"RelativeAccuracy", KUTA_PARAMETER_INTEGER, 1, "", KUTA_STATUS_OK, ""},
      {"MaxIterations", KUTA_PARAMETER_INTEGER, 30, "", KUTA_STATUS_OK, ""},
      {"MaxIterations", KUTA_PARAMETER_REAL, 30, "", KUTA_STATUS_OK, ""},
      {"MaxIterations", KUTA_PARAMETER_REAL, 2.5, "", KUTA_STATUS_ERROR, "parameter 'MaxIterations' cannot be 2.5"},
      {"MaxIterations", KUTA_PARAMETER_INTEGER, 0, "", KUTA_STATUS_ERROR, "parameter 'MaxIterations' cannot be 0"},
      {"AbsoluteAccuracy", KUTA_PARAMETER_REAL, -1, "", KUTA_STATUS_ERROR, "parameter 'AbsoluteAccuracy' cannot be -1"},
      {"RelativeAccuracy", KUTA_PARAMETER_REAL, NAN, "", KUTA_STATUS_ERROR,
       "parameter 'RelativeAccuracy' cannot be nan"},
      {"MaxIterations", KUTA_PARAMETER_TEXT, 0, "many", KUTA_STATUS_ERROR,
       "parameter 'MaxIterations' takes a number, not the text 'many'"},
      {"Colour", KUTA_PARAMETER_TEXT, 0, "red", KUTA_STATUS_WARNING,
       "parameter 'Colour' is not used by the KINSOL solver"},
      {"RelativeAccuracy", KUTA_PARAMETER_REAL, 1e-10, "", KUTA_STATUS_OK, ""},
  };
  for (const Case& c : cases) {
    e.setParameter(c.name, c.type, c.value, c.text);
    EXPECT_EQ(driver->getStatus(), c.status) << c.name << " " << c.value;
    EXPECT_STREQ(driver->getMessage(), c.message);
  }
  // The accepted values stay in force.
  driver->solve(&e.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_NEAR(e.variables[0], 2.0, 1e-9);
}

// A stop on a small step away from the root is taken up again: with RelativeAccuracy 1 the
// first step, from 1 to 2.5, ends KINSOL's solve of x^2 = 4, and the iteration goes on from
// 2.5 with a tighter step tolerance until the residual meets the absolute accuracy.
TEST_F(SundialsPlugin, StopOnASmallStepAwayFromTheRootIsTakenUpAgainUntilSolved) {
  Engine e(nla_test::square(4.0), {1.0});
  ASSERT_TRUE(e.create(*driver));
  e.setParameter("RelativeAccuracy", KUTA_PARAMETER_INTEGER, 1);
  e.setParameter("AbsoluteAccuracy", KUTA_PARAMETER_REAL, 1e-12);
  driver->solve(&e.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_STREQ(driver->getMessage(), "");
  EXPECT_LE(std::fabs(e.variables[0] * e.variables[0] - 4.0), 1e-12);
  // The variables hold the last point evaluated.
  EXPECT_EQ(e.x[0], e.variables[0]);

}

// s (x^2 - 2) = 0 and y = 3 x.
nla_test::System scaledSquare(double scale) {
  nla_test::System s;
  s.n = 2;
  s.rows = {0, 1, 1};
  s.cols = {0, 0, 1};
  s.residuals = [scale](const double* x, double* f) {
    f[0] = scale * (x[0] * x[0] - 2.0);
    f[1] = x[1] - 3.0 * x[0];
  };
  s.jacobian = [scale](const double* x, double* v) {
    v[0] = 2.0 * scale * x[0];
    v[1] = -3.0;
    v[2] = 1.0;
  };
  return s;
}

// s (x^2 - 2) = 0 and y = 3 x: the residual at the root is rounding times s, which for a large s
// cannot meet an absolute accuracy meant for other units, yet x is sqrt(2) to the last digits.
// Up to s = 1e8 rounding leaves less than the default absolute accuracy 1e-6, and the solve
// ends without a word, KINSOL's stops on a small step taken up again where needed. Beyond it,
// and under the tight options, KINSOL stops on a small step, or, started at the root, on a line
// search that finds nothing better, at a point whose residuals are within what rounding
// allows: a solution with a warning.
TEST_F(SundialsPlugin, BadlyScaledRootsAreSolutionsWithinRounding) {
  const double root = std::sqrt(2.0);
  std::string flags;  // the stops seen
  for (double scale : {1.0, 1e6, 1e8, 1e10, 1e12}) {
    for (bool tightOptions : {false, true}) {
      // From (1, 1), and again from the root itself, as a later solve starts from an earlier one.
      for (bool atTheRoot : {false, true}) {
        SCOPED_TRACE(testing::Message() << "s " << scale << (tightOptions ? " tight" : " default")
                                        << (atTheRoot ? " from the root" : " from (1, 1)"));
        const std::vector<double> start = atTheRoot ? std::vector<double>{root, 3.0 * root} : std::vector<double>{1, 1};
        Engine e(scaledSquare(scale), start);
        ASSERT_TRUE(e.create(*driver));
        defaultOptions(e);
        if (tightOptions) tight(e);
        driver->solve(&e.handle);
        ASSERT_NE(driver->getStatus(), KUTA_STATUS_ERROR) << driver->getMessage();
        const std::string message = driver->getMessage();
        if (!tightOptions && scale <= 1e8) {
          EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK) << message;
        }
        if (driver->getStatus() == KUTA_STATUS_WARNING) {
          const std::string solution = " at a solution whose residuals rounding keeps above the absolute accuracy ";
          EXPECT_NE(message.find(solution), std::string::npos) << message;
          flags += message.substr(0, message.find(solution)) + "\n";
        }
        EXPECT_NEAR(e.variables[0], root, tightOptions ? 4e-16 : 1e-11);
        EXPECT_NEAR(e.variables[1], 3.0 * e.variables[0], tightOptions ? 1e-15 : 1e-11);
      }
    }
  }
  // Both kinds of stop were decided.
  EXPECT_NE(flags.find("KINSOL stopped with KIN_STEP_LT_STPTOL\n"), std::string::npos) << flags;
  EXPECT_NE(flags.find("KINSOL stopped with KIN_LINESEARCH_NONCONV\n"), std::string::npos) << flags;
}

// s (x + 1) = 0 and y = 3 x.
nla_test::System scaledLine(double scale) {
  nla_test::System s;
  s.n = 2;
  s.rows = {0, 1, 1};
  s.cols = {0, 0, 1};
  s.residuals = [scale](const double* x, double* f) {
    f[0] = scale * (x[0] + 1.0);
    f[1] = x[1] - 3.0 * x[0];
  };
  s.jacobian = [scale](const double*, double* v) {
    v[0] = scale;
    v[1] = -3.0;
    v[2] = 1.0;
  };
  return s;
}

// s (x^2 + x + 1) = 0 and y = 3 x: no real root; at x = 0 the residual is s and the Newton
// step 1, as for s (x + 1).
nla_test::System scaledNoRoot(double scale) {
  nla_test::System s = scaledLine(scale);
  s.residuals = [scale](const double* x, double* f) {
    f[0] = scale * (x[0] * x[0] + x[0] + 1.0);
    f[1] = x[1] - 3.0 * x[0];
  };
  s.jacobian = [scale](const double* x, double* v) {
    v[0] = scale * (2.0 * x[0] + 1.0);
    v[1] = -3.0;
    v[2] = 1.0;
  };
  return s;
}

// x^3 = 0: a root where the Jacobian is singular.
nla_test::System cube() {
  nla_test::System s;
  s.n = 1;
  s.rows = {0};
  s.cols = {0};
  s.residuals = [](const double* x, double* f) { f[0] = x[0] * x[0] * x[0]; };
  s.jacobian = [](const double* x, double* v) { v[0] = 3.0 * x[0] * x[0]; };
  return s;
}

// |x - 1| + d = 0: no root, and near x = 1, where KINSOL stops, the full Newton step is about d.
// The slope at the kink is taken from the right.
nla_test::System kink(double d) {
  nla_test::System s;
  s.n = 1;
  s.rows = {0};
  s.cols = {0};
  s.residuals = [d](const double* x, double* f) { f[0] = std::fabs(x[0] - 1.0) + d; };
  s.jacobian = [](const double* x, double* v) { v[0] = x[0] >= 1.0 ? 1.0 : -1.0; };
  return s;
}

// A stop away from a root is a failure however small the Newton step there, naming the residual
// furthest above its limits: the absolute accuracy and what rounding allows of its terms.
TEST_F(SundialsPlugin, StopsAwayFromARootAreErrorsNamingWhatWasMeasured) {
  const std::string above = ", above both the absolute accuracy ";
  // s (x^2 + x + 1) = 0 with x kept non-negative: the iteration creeps down to 0, where the
  // residual is s and the Newton step 1. Without the sign, and block by block, there is no root
  // either: the first failure stands, after the block without a root.
  for (double scale : {1.0, 1e6}) {
    for (bool tightOptions : {false, true}) {
      SCOPED_TRACE(testing::Message() << "s " << scale << (tightOptions ? " tight" : " default"));
      Engine e(scaledNoRoot(scale), {1.0, 1.0});
      e.lower[0] = 0.0;
      ASSERT_TRUE(e.create(*driver));
      defaultOptions(e);
      if (tightOptions) tight(e);
      driver->solve(&e.handle);
      EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
      const std::string message = driver->getMessage();
      EXPECT_EQ(message.rfind("KINSOL found no root of the block of equation 1 and variable 1 (block 1 of 2, 1 "
                              "equation)", 0), 0u) << message;
      EXPECT_NE(message.find("; from the start: KINSOL "), std::string::npos) << message;
      EXPECT_NE(message.find(" away from a solution: of the residuals against their limits the largest is equation "),
                std::string::npos) << message;
      EXPECT_NE(message.find(above), std::string::npos) << message;
      EXPECT_NE(message.find("; the full Newton step there is "), std::string::npos) << message;
      EXPECT_GE(e.variables[0], 0.0);
      EXPECT_LT(e.variables[0], 1e-3);
    }
  }
  // s (x + 1) = 0: the same stall, but the try without the sign, and the blocks, reach the root
  // x = -1 beyond it: that is the failure, and the engine is left there.
  for (double scale : {1.0, 1e6}) {
    SCOPED_TRACE(testing::Message() << "root outside, s " << scale);
    Engine e(scaledLine(scale), {1.0, 1.0});
    e.lower[0] = 0.0;
    ASSERT_TRUE(e.create(*driver));
    defaultOptions(e);
    driver->solve(&e.handle);
    EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
    EXPECT_EQ(std::string(driver->getMessage()),
              "the root found lies outside the bounds the model declares: variable 1 is -1, below its lower bound 0");
    EXPECT_NEAR(e.variables[0], -1.0, 1e-9);
  }
  // |x - 1| + d = 0 from 2: KINSOL ends near 1 with a residual of about d and a full Newton step
  // of about d, within the default relative accuracy for the smaller d; the residual stays
  // far above the rounding of its terms (about 1) however often the iteration is taken up again.
  for (double d : {1e-5, 5e-5, 1e-3}) {
    for (bool tightOptions : {false, true}) {
      SCOPED_TRACE(testing::Message() << "d " << d << (tightOptions ? " tight" : " default"));
      Engine e(kink(d), {2.0});
      ASSERT_TRUE(e.create(*driver));
      defaultOptions(e);
      if (tightOptions) tight(e);
      driver->solve(&e.handle);
      EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
      const std::string message = driver->getMessage();
      EXPECT_NE(message.find(" away from a solution: of the residuals against their limits the largest is equation "
                             "1's, "), std::string::npos) << message;
      EXPECT_NE(message.find(above + (tightOptions ? "1e-12" : "1e-06")), std::string::npos) << message;
      EXPECT_GE(std::fabs(e.variables[0] - 1.0) + d, d);
      EXPECT_NEAR(e.variables[0], 1.0, 2.0 * d);
    }
  }
}

// x^3 = 0, whose Jacobian is singular at the root: Newton's steps shrink x by a third each, so
// KINSOL stops on a small step near x = 1.3e-4, where the residual is still 2e-12; the
// iteration taken up again from there reaches an absolute accuracy of 1e-15.
TEST_F(SundialsPlugin, SlowApproachToASingularRootIsTakenUpAgainUntilSolved) {
  Engine e(cube(), {1.0});
  ASSERT_TRUE(e.create(*driver));
  defaultOptions(e);
  e.setParameter("AbsoluteAccuracy", KUTA_PARAMETER_REAL, 1e-15);
  driver->solve(&e.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_LE(std::pow(e.variables[0], 3), 1e-15);
  EXPECT_GT(e.variables[0], 0.0);
}

TEST_F(SundialsPlugin, SingularJacobianIsAnError) {
  // x^2 = -1 from 0: the Jacobian there is zero.
  Engine e(nla_test::square(-1.0), {0.0});
  ASSERT_TRUE(e.create(*driver));
  driver->solve(&e.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_EQ(std::string(driver->getMessage()).rfind("KINSOL failed with KIN_", 0), 0u) << driver->getMessage();
  EXPECT_GT(e.counts[nla_test::SOLVE], 0);
}

// A heated tank, T (unknown 1) and its heater's duty Q (unknown 2): c (T - 350) = Q - u (T - 300),
// and Q = qOn while T < 352, else 0. The condition on T is no entry of Q's row, as an if's
// condition is none: Q is a block of its own, solved before T's. With qOn = 1100 the heater
// warms the tank by 1 K (on holds); with 11000 by 9 K, where it is off, and off the tank is
// cooler than 352 K, where it is on: no root.
nla_test::System heatedTank(double qOn) {
  nla_test::System s;
  s.n = 2;
  s.rows = {0, 0, 1};
  s.cols = {0, 1, 1};
  s.residuals = [qOn](const double* x, double* f) {
    f[0] = 1000.0 * (x[0] - 350.0) - x[1] + 100.0 * (x[0] - 300.0);
    f[1] = x[1] - (x[0] < 352.0 ? qOn : 0.0);
  };
  s.jacobian = [](const double*, double* v) {
    v[0] = 1100.0;
    v[1] = -1.0;
    v[2] = 1.0;
  };
  return s;
}

// What a failure names: the block that holds on neither branch of a condition, the block whose
// Jacobian is singular where the first try stopped, and a start outside the bounds.
TEST_F(SundialsPlugin, FailuresNameTheBlockOnNeitherBranchTheSingularBlockAndAStartOutsideTheBounds) {
  {
    Engine e(heatedTank(11000.0), {1000.0, 1.0});
    ASSERT_TRUE(e.create(*driver));
    driver->solve(&e.handle);
    EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
    const std::string message = driver->getMessage();
    EXPECT_EQ(message.rfind("KINSOL found no consistent branch of the block of equation 2 and variable 2 (block 1 of "
                            "2, 1 equation), solved block by block from the start after the whole system failed from "
                            "there: neither branch of its conditions holds at the point reached",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("; from the start: KINSOL "), std::string::npos) << message;
  }
  {
    // The heater that warms by 1 K: the root on its branch, T = 346.4545...
    Engine e(heatedTank(1100.0), {1000.0, 1.0});
    ASSERT_TRUE(e.create(*driver));
    driver->solve(&e.handle);
    EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
    EXPECT_NEAR(e.variables[0], 381100.0 / 1100.0, 1e-9);
    EXPECT_EQ(e.variables[1], 1100.0);
  }
  {
    // x^2 = -1 from 0: the Jacobian there is zero.
    Engine e(nla_test::square(-1.0), {0.0});
    ASSERT_TRUE(e.create(*driver));
    driver->solve(&e.handle);
    EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
    EXPECT_EQ(std::string(driver->getMessage()),
              "KINSOL failed with KIN_LSOLVE_FAIL: the Jacobian is singular at the point reached; singular there is "
              "the block of equation 1 and variable 1 (block 1 of 1, 1 equation)");
  }
  {
    // x^2 = -1 from -3 below a lower bound of 0, and from 2 above an upper bound of 1.
    for (double start : {-3.0, 2.0}) {
      Engine e(nla_test::square(-1.0), {start});
      e.lower[0] = 0.0;
      e.upper[0] = 1.0;
      ASSERT_TRUE(e.create(*driver));
      driver->solve(&e.handle);
      EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
      const std::string message = driver->getMessage();
      const std::string said = start < 0 ? "; the start lies outside the bounds the model declares: variable 1 starts "
                                           "at -3, below its lower bound 0"
                                         : "; the start lies outside the bounds the model declares: variable 1 starts "
                                           "at 2, above its upper bound 1";
      EXPECT_EQ(message.size() >= said.size() ? message.substr(message.size() - said.size()) : message, said)
          << message;
    }
  }
}

// Every block solved and the whole system failing from the point they reached: the failure
// says so and names the block that holds the residual furthest above its limits there. The
// second block, 1e10 |x1 - x0| + 1e-3 = 0, has no root; its residual of about 1e-3 at the kink
// is within the small share of its terms (about 2e10) that a block is solved to, and the whole
// system, which measures it against the absolute accuracy, finds no root from there.
TEST_F(SundialsPlugin, AFailureAfterTheBlocksNamesTheBlockWhereTheyStopped) {
  nla_test::System kink;
  kink.n = 2;
  kink.rows = {0, 1, 1};
  kink.cols = {0, 0, 1};
  kink.residuals = [](const double* x, double* f) {
    f[0] = x[0] - 2.0;
    f[1] = 1e10 * std::fabs(x[1] - x[0]) + 1e-3;
  };
  kink.jacobian = [](const double* x, double* v) {
    const double sign = x[1] >= x[0] ? 1.0 : -1.0;
    v[0] = 1.0;
    v[1] = -1e10 * sign;
    v[2] = 1e10 * sign;
  };
  Engine e(kink, {0.0, 5.0});
  ASSERT_TRUE(e.create(*driver));
  driver->solve(&e.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  const std::string message = driver->getMessage();
  EXPECT_EQ(message.rfind("KINSOL solved every block, block by block from the start after the whole system failed "
                          "from there, but not the whole system from the point they reached: KINSOL ",
                          0),
            0u)
      << message;
  EXPECT_NE(message.find("; furthest above its limits there is equation 2's residual, "), std::string::npos) << message;
  EXPECT_NE(message.find(", in the block of equation 2 and variable 2 (block 2 of 2, 1 equation); from the start: "
                         "KINSOL "),
            std::string::npos)
      << message;
  EXPECT_DOUBLE_EQ(e.variables[0], 2.0);
}

// A chain of three blocks whose middle one, (x1 - x0)^2 + 1 = 0, has no root, from a start where
// its derivative is 2e-6: the Newton step over the whole system is some 5e5 long, and along it
// the line search finds no point lower than the start before its smallest step. The whole system
// hands over to the blocks at that stop: taken up again there with ever tighter step tolerances,
// and on for every iteration MaxIterations allows, each line search backtracking further towards
// the start, it would spend some 3000 points of the whole system. A line search of KINSOL tries the
// full step, then cuts it by at least half per trial point down to its smallest, the step
// tolerance over the step's relative length, 1e-4 / 5e5 here: at most 34 points. Two runs over
// the whole system remain, from the start and from where the blocks stopped, and the failure
// names the block.
TEST_F(SundialsPlugin, AWholeSystemRunThatTakesNoStepHandsOverToTheBlocks) {
  nla_test::System s;
  s.n = 3;
  s.rows = {0, 1, 1, 2, 2};
  s.cols = {0, 0, 1, 1, 2};
  s.residuals = [](const double* x, double* f) {
    f[0] = x[0] - 1.0;
    f[1] = (x[1] - x[0]) * (x[1] - x[0]) + 1.0;
    f[2] = x[2] - x[1];
  };
  s.jacobian = [](const double* x, double* v) {
    v[0] = 1.0;
    v[1] = -2.0 * (x[1] - x[0]);
    v[2] = 2.0 * (x[1] - x[0]);
    v[3] = -1.0;
    v[4] = 1.0;
  };
  Engine e(s, {1.0, 1.0 + 1e-6, 0.0});
  ASSERT_TRUE(e.create(*driver));
  defaultOptions(e);
  // The points of the whole system's iterations: the blocks stop at the second and never move x2.
  int wholeSystemPoints = 0;
  e.evaluationFails = [&wholeSystemPoints](const double* x) {
    if (x[2] != 0.0) ++wholeSystemPoints;
    return false;
  };
  driver->solve(&e.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  const std::string message = driver->getMessage();
  EXPECT_EQ(message.rfind("KINSOL found no root of the block of equation 2 and variable 2 (block 2 of 3, 1 equation), "
                          "solved block by block from the start after the whole system failed from there; ",
                          0),
            0u)
      << message;
  EXPECT_NE(message.find("; from the start: KINSOL failed with KIN_LINESEARCH_NONCONV: "), std::string::npos)
      << message;
  EXPECT_LE(wholeSystemPoints, 2 * 34);
}

TEST_F(SundialsPlugin, NoRealRootEndsWithAnError) {
  Engine e(nla_test::square(-1.0), {1.0});
  ASSERT_TRUE(e.create(*driver));
  e.setParameter("MaxIterations", KUTA_PARAMETER_INTEGER, 50);
  driver->solve(&e.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_EQ(std::string(driver->getMessage()).rfind("KINSOL failed with KIN_", 0), 0u) << driver->getMessage();
}

// z exp(z / 10) = c has no real root for c below the minimum -10/e; Newton from z = 1 is
// thrown past z = -10, where the slope is small, to z so large that exp overflows.
nla_test::System noRealRoot(double c) {
  nla_test::System s;
  s.n = 1;
  s.rows = {0};
  s.cols = {0};
  s.residuals = [c](const double* x, double* f) { f[0] = x[0] * std::exp(x[0] / 10.0) - c; };
  s.jacobian = [](const double* x, double* v) { v[0] = std::exp(x[0] / 10.0) * (1.0 + x[0] / 10.0); };
  return s;
}

TEST_F(SundialsPlugin, OverflowingResidualsWithoutARootEndWithAnError) {
  for (double c : {-5.0, -3.7}) {
    SCOPED_TRACE(c);
    Engine e(noRealRoot(c), {1.0});
    ASSERT_TRUE(e.create(*driver));
    defaultOptions(e);
    bool nonFinite = false;
    e.evaluationFails = [&nonFinite](const double* x) {
      nonFinite = nonFinite || !std::isfinite(x[0]);
      return false;
    };
    driver->solve(&e.handle);
    EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
    EXPECT_EQ(std::string(driver->getMessage()).rfind("KINSOL failed with KIN_", 0), 0u) << driver->getMessage();
    // Within the iteration limit (one Jacobian per iteration), never at a NaN or infinite point.
    EXPECT_LE(e.counts[nla_test::JACOBIAN], 100);
    EXPECT_FALSE(nonFinite);
  }

  // Residuals already infinite at the start end the solve at once.
  Engine e(noRealRoot(-5.0), {1e4});
  ASSERT_TRUE(e.create(*driver));
  driver->solve(&e.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_EQ(std::string(driver->getMessage()).rfind("KINSOL failed with KIN_", 0), 0u) << driver->getMessage();
  EXPECT_EQ(e.counts[nla_test::JACOBIAN], 0);
}

TEST_F(SundialsPlugin, StopRequestInTheResidualsEndsTheSolve) {
  Engine e(nla_test::square(4.0), {1.0});
  ASSERT_TRUE(e.create(*driver));
  e.stopRequested = true;
  driver->solve(&e.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_NE(std::string(driver->getMessage()).find("KIN_SYSFUNC_FAIL"), std::string::npos) << driver->getMessage();
  EXPECT_EQ(e.counts[nla_test::RESIDUALS], 1);
}

// x0 = 1, x1 = x0/2 + 1, x2^2 + x1^2 + 1 = 0: no root. The whole iteration fails, then the
// block by block solve at its last block. A stop requested there ends the solve with a text
// that says so, not with the failure of the whole iteration before it.
TEST_F(SundialsPlugin, StopRequestInTheBlockPathSaysItStopped) {
  nla_test::System s;
  s.n = 3;
  s.rows = {0, 1, 1, 2, 2};
  s.cols = {0, 0, 1, 1, 2};
  s.residuals = [](const double* x, double* f) {
    f[0] = x[0] - 1.0;
    f[1] = x[1] - 0.5 * x[0] - 1.0;
    f[2] = x[2] * x[2] + x[1] * x[1] + 1.0;
  };
  s.jacobian = [](const double* x, double* v) {
    v[0] = 1.0;
    v[1] = -0.5;
    v[2] = 1.0;
    v[3] = 2.0 * x[1];
    v[4] = 2.0 * x[2];
  };
  int residualCalls = 0;
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "run to its end");
    Engine e(s, {1000.0, 1000.0, 1000.0});
    ASSERT_TRUE(e.create(*driver));
    defaultOptions(e);
    // A few reads before the end of the run without a stop: in the last block's iterations.
    if (stop) e.stopAt = residualCalls - 3;
    driver->solve(&e.handle);
    EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
    const std::string message = driver->getMessage();
    if (stop) {
      EXPECT_EQ(message, "KINSOL solver: stopped at the engine's request");
    } else {
      // The block without a root, then the failure of the whole system from the start.
      EXPECT_EQ(message.rfind("KINSOL found no root of the block of equation 3 and variable 3 (block 3 of 3, 1 "
                              "equation), solved block by block from the start after the whole system failed "
                              "from there; the block ended with KIN_",
                              0),
                0u)
          << message;
      EXPECT_NE(message.find("; from the start: KINSOL failed with KIN_MAXITER_REACHED"), std::string::npos) << message;
    }
    residualCalls = e.counts[nla_test::RESIDUALS];
  }
}

TEST_F(SundialsPlugin, EvaluationFailingEverywhereIsAnError) {
  Engine e(nla_test::square(4.0), {1.0});
  ASSERT_TRUE(e.create(*driver));
  e.evaluationFails = [](const double*) { return true; };
  driver->solve(&e.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_EQ(std::string(driver->getMessage()).rfind("KINSOL failed with KIN_", 0), 0u) << driver->getMessage();
}

TEST_F(SundialsPlugin, EvaluationFailingBeyondTheRootIsRetriedNearer) {
  // The first Newton step from 1 reaches 2.5, where the evaluation fails.
  Engine e(nla_test::square(4.0), {1.0});
  ASSERT_TRUE(e.create(*driver));
  tight(e);
  e.evaluationFails = [](const double* x) { return x[0] > 2.4; };
  driver->solve(&e.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_NEAR(e.variables[0], 2.0, 1e-10);
}

TEST_F(SundialsPlugin, ExceptionsInTheCallbacksWorkEndAsErrors) {
  const nla_test::Throw kinds[] = {nla_test::Throw::TEXT, nla_test::Throw::STD_EXCEPTION, nla_test::Throw::INT};
  const nla_test::Callback callbacks[] = {nla_test::EVALUATE, nla_test::RESIDUALS, nla_test::JACOBIAN,
                                          nla_test::SOLVE};
  for (nla_test::Callback c : callbacks) {
    for (nla_test::Throw kind : kinds) {
      Engine e(nla_test::square(4.0), {1.0});
      ASSERT_TRUE(e.create(*driver));
      e.throwIn[c] = kind;
      driver->solve(&e.handle);
      EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR) << "callback " << c;
      EXPECT_EQ(std::string(driver->getMessage()).rfind("KINSOL failed with KIN_", 0), 0u) << driver->getMessage();
    }
  }
}

TEST_F(SundialsPlugin, SignBoundsKeepTheRootOnTheirSide) {
  // From 0.5 a free Newton step lands on the root -1; a lower bound 0 keeps x >= 0.
  Engine free(nla_test::cubic(), {0.5});
  ASSERT_TRUE(free.create(*driver));
  tight(free);
  driver->solve(&free.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_NEAR(free.variables[0], -1.0, 1e-10);

  Engine bounded(nla_test::cubic(), {0.5});
  bounded.lower[0] = 0.0;
  ASSERT_TRUE(bounded.create(*driver));
  tight(bounded);
  driver->solve(&bounded.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_GE(bounded.variables[0], 0.0);
  EXPECT_LE(std::fabs(std::pow(bounded.variables[0], 3) - bounded.variables[0]), 1e-12);

  // A start point outside the sign of a bound leaves that unknown free; the root it leads to
  // lies outside the bound too, and is no solution.
  Engine outside(nla_test::square(4.0), {-1.0});
  outside.lower[0] = 0.0;
  ASSERT_TRUE(outside.create(*driver));
  tight(outside);
  driver->solve(&outside.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_STREQ(driver->getMessage(),
               "the root found lies outside the bounds the model declares: variable 1 is -2, below its lower bound 0");
}

// m = 300, 1e4 (h - 4e5) = 0 (a balance in large units) and Q = m (h - 1e5), all three kept
// non-negative by their bounds: from (1, 1, 1) the first Newton step takes Q to about -3e7, and
// the steps cut to keep its sign shrink to nothing; taken whole, it reduces the residuals.
nla_test::System overshootingProduct() {
  nla_test::System s;
  s.n = 3;
  s.rows = {0, 1, 2, 2, 2};
  s.cols = {0, 1, 0, 1, 2};
  s.residuals = [](const double* x, double* f) {
    f[0] = x[0] - 300.0;
    f[1] = 1e4 * (x[1] - 4e5);
    f[2] = x[2] - x[0] * (x[1] - 1e5);
  };
  s.jacobian = [](const double* x, double* v) {
    v[0] = 1.0;
    v[1] = 1e4;
    v[2] = -(x[1] - 1e5);
    v[3] = -x[0];
    v[4] = 1.0;
  };
  return s;
}

TEST_F(SundialsPlugin, StallAtASignBoundIsSolvedWithoutTheSignsWhereTheRootKeepsThem) {
  Engine e(overshootingProduct(), {1.0, 1.0, 1.0});
  e.lower = {0.0, 0.0, 0.0};
  ASSERT_TRUE(e.create(*driver));
  defaultOptions(e);
  driver->solve(&e.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_NEAR(e.variables[2], 9e7, 1e-6);
  EXPECT_DOUBLE_EQ(e.x[2], e.variables[2]);

  // The same instance again from a start outside the signs, where none is kept.
  e.x = {-1.0, 1.0, 1.0};
  driver->solve(&e.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_NEAR(e.variables[2], 9e7, 1e-6);

  // x + 2 = 0 with x >= 0: the only root lies beyond the sign; the try without it finds it
  // there, and the failure says so.
  Engine beyond(line(-2.0), {1.0});
  beyond.lower[0] = 0.0;
  ASSERT_TRUE(beyond.create(*driver));
  defaultOptions(beyond);
  driver->solve(&beyond.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_EQ(std::string(driver->getMessage()),
            "the root found lies outside the bounds the model declares: variable 1 is -2, below its lower bound 0");
  EXPECT_DOUBLE_EQ(beyond.x[0], -2.0);
}

// x = max(h, 0), a share that an if sets, kept non-negative by its bound, and
// h + 1 + x + 0.1 h^3 = 0: the root has x = 0 and h the real root of 0.1 h^3 + h + 1 = 0.
// From (1, 1) each Newton step carries x past zero; KINSOL cuts the whole step to 0.9 of x's
// way there, so that x and h shrink tenfold an iteration towards (0, 0), no root, and its
// tries run out of iterations. Projected Newton, x set to zero and the rest of the step
// taken, reaches the root in a few.
nla_test::System clippedShare() {
  nla_test::System s;
  s.n = 2;
  s.rows = {0, 0, 1, 1};
  s.cols = {0, 1, 0, 1};
  s.residuals = [](const double* x, double* f) {
    f[0] = x[1] - std::max(x[0], 0.0);
    f[1] = x[0] + 1.0 + x[1] + 0.1 * x[0] * x[0] * x[0];
  };
  s.jacobian = [](const double* x, double* v) {
    v[0] = x[0] > 0.0 ? -1.0 : 0.0;
    v[1] = 1.0;
    v[2] = 1.0 + 0.3 * x[0] * x[0];
    v[3] = 1.0;
  };
  return s;
}

TEST_F(SundialsPlugin, KeptSignsThatStallKinsolAreSolvedByProjectedNewton) {
  // scipy.optimize.brentq on 0.1 h^3 + h + 1 over [-2, 0] (tests/data/plugins/clipped_share.py).
  const double root = -0.9216989942046786;
  Engine e(clippedShare(), {1.0, 1.0});
  e.lower[1] = 0.0;
  ASSERT_TRUE(e.create(*driver));
  defaultOptions(e);
  e.setParameter("MaxIterations", KUTA_PARAMETER_INTEGER, 10);
  tight(e);
  driver->solve(&e.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_NEAR(e.variables[0], root, 1e-12);
  EXPECT_EQ(e.variables[1], 0.0);
}

// Valves on a vented vessel and on a main, without the engine's callbacks over parts of the
// system: 2 sqrt(x - 1) = 4 - y with x started on its lower bound 1, where the square root's
// derivative is infinite (the engine fails to evaluate the Jacobian there), and
// 2.5 sqrt(2 (2 - y)) = x. x is moved inside by the least step that makes the Jacobian finite,
// and the solve ends at one of the system's two roots, (5, 0) and
// (2.6297874032464823, 1.4467374570980898) (scipy's brentq on 1 + (4 - y)^2 / 4 = 2.5 sqrt(2 (2 - y))
// over y in [-10, 2]).
nla_test::System valvesOnBounds() {
  nla_test::System s;
  s.n = 2;
  s.rows = {0, 0, 1, 1};
  s.cols = {0, 1, 0, 1};
  s.residuals = [](const double* x, double* f) {
    f[0] = 2.0 * std::sqrt(x[0] - 1.0) - 4.0 + x[1];
    f[1] = 2.5 * std::sqrt(2.0 * (2.0 - x[1])) - x[0];
  };
  s.jacobian = [](const double* x, double* v) {
    if (x[0] == 1.0 || x[1] == 2.0) throw std::runtime_error("divide by zero on derivative");
    v[0] = 1.0 / std::sqrt(x[0] - 1.0);
    v[1] = 1.0;
    v[2] = -1.0;
    v[3] = -2.5 / std::sqrt(2.0 * (2.0 - x[1]));
  };
  return s;
}

TEST_F(SundialsPlugin, AStartOnABoundWhereADerivativeIsInfiniteIsMovedInsideAndSolved) {
  Engine e(valvesOnBounds(), {1.0, 0.0});
  e.lower = {1.0, -10.0};
  e.upper = {100.0, 2.0};
  ASSERT_TRUE(e.create(*driver));
  defaultOptions(e);
  tight(e);
  driver->solve(&e.handle);
  ASSERT_NE(driver->getStatus(), KUTA_STATUS_ERROR) << driver->getMessage();
  std::vector<double> f(2);
  valvesOnBounds().residuals(e.variables.data(), f.data());
  EXPECT_LE(std::fabs(f[0]), 1e-12);
  EXPECT_LE(std::fabs(f[1]), 1e-12);
  const bool first = std::fabs(e.variables[0] - 5.0) < 1e-9 && std::fabs(e.variables[1]) < 1e-9;
  const bool second = std::fabs(e.variables[0] - 2.6297874032464823) < 1e-9 &&
                      std::fabs(e.variables[1] - 1.4467374570980898) < 1e-9;
  EXPECT_TRUE(first || second) << e.variables[0] << " " << e.variables[1];
  // Started where no step inside helps (the square root of 1 - x beside that of x - 1), the
  // failure names the equation, the variable and its value.
  nla_test::System closed = valvesOnBounds();
  closed.residuals = [](const double* x, double* f) {
    if (x[0] > 1.0) throw std::runtime_error("square root of negative");
    f[0] = 2.0 * std::sqrt(x[0] - 1.0) - 4.0 + x[1];
    f[1] = 2.5 * std::sqrt(2.0 * (2.0 - x[1])) - x[0];
  };
  Engine c(closed, {1.0, 0.0});
  c.lower = {1.0, -10.0};
  c.upper = {100.0, 2.0};
  ASSERT_TRUE(c.create(*driver));
  defaultOptions(c);
  driver->solve(&c.handle);
  ASSERT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_NE(std::string(driver->getMessage())
                .find("; the derivatives cannot be evaluated at the start, where variable 1 is 1, on its lower bound, "
                      "nor at any point up to 0.02 inside it"),
            std::string::npos)
      << driver->getMessage();
}

TEST_F(SundialsPlugin, UnknownHandles) {
  int handle = 12345;
  int type = KUTA_PARAMETER_REAL;
  double value = 1.0;
  driver->solve(&handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_STREQ(driver->getMessage(), "unknown solver handle 12345");
  driver->set_parameter(&handle, "MaxIterations", &type, &value, "");
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
  EXPECT_STREQ(driver->getMessage(), "unknown solver handle 12345");
  // Destroying a handle the plug-in does not hold does nothing.
  driver->destroy(&handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK);

  // A destroyed instance is unknown afterwards.
  Engine e(nla_test::square(4.0), {1.0});
  ASSERT_TRUE(e.create(*driver));
  int old = e.handle;
  e.destroy();
  driver->solve(&old);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_ERROR);
}

TEST_F(SundialsPlugin, EmptySystemEvaluatesOnce) {
  nla_test::System none;
  none.residuals = [](const double*, double*) {};
  none.jacobian = [](const double*, double*) {};
  Engine e(none, {});
  ASSERT_TRUE(e.create(*driver)) << driver->getMessage();
  driver->solve(&e.handle);
  EXPECT_EQ(driver->getStatus(), KUTA_STATUS_OK) << driver->getMessage();
  EXPECT_EQ(e.counts[nla_test::EVALUATE], 1);
}

// The order of solution from a pattern alone, equations and unknowns in any order: every
// equation and unknown once, each equation matched to an unknown it holds, and every block
// holding only unknowns of its own and of the blocks before it; the blocks as large as the
// cycles among the equations make them. A pattern without a perfect matching, or with an entry
// outside the system, has no order.
TEST(BlockOrder, EveryBlockHoldsOnlyUnknownsOfItselfAndTheBlocksBeforeIt) {
  struct Case {
    const char* name;
    int n;
    std::vector<int> rows, cols;
    bool ordered;
    std::vector<int> sizes;      // of the blocks, in order
    std::vector<int> firstRows;  // the equation of each block of one, where it is known, else -1
  };
  const Case cases[] = {
      {"chain last to first", 3, {0, 0, 1, 1, 2}, {1, 2, 0, 1, 0}, true, {1, 1, 1}, {2, 1, 0}},
      // The first equation's first unknown is the second one's only one: the matching must
      // give it up.
      {"matching taken back", 2, {0, 0, 1}, {0, 1, 0}, true, {1, 1}, {1, 0}},
      {"two together, then one", 3, {0, 0, 1, 1, 2, 2, 2}, {0, 1, 0, 1, 0, 1, 2}, true, {2, 1}, {-1, 2}},
      {"a cycle through three", 4, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 1, 1, 2, 2, 0, 3, 0}, true, {3, 1}, {-1, 3}},
      {"none", 0, {}, {}, true, {}, {}},
      {"structurally singular", 2, {0, 1}, {0, 0}, false, {}, {}},
      {"an entry outside", 2, {0, 1}, {0, 2}, false, {}, {}},
      {"a negative entry", 2, {0, 1}, {0, -1}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sundials_plugin::BlockOrder order;
    ASSERT_EQ(sundials_plugin::blockOrder(c.n, c.rows, c.cols, order), c.ordered);
    if (!c.ordered) {
      EXPECT_EQ(order.count(), 0);
      continue;
    }
    ASSERT_EQ(order.count(), static_cast<int>(c.sizes.size()));
    ASSERT_EQ(order.rows.size(), static_cast<size_t>(c.n));
    ASSERT_EQ(order.cols.size(), static_cast<size_t>(c.n));
    std::vector<int> blockOfRow(static_cast<size_t>(c.n), -1), blockOfCol(static_cast<size_t>(c.n), -1);
    for (int b = 0; b < order.count(); ++b) {
      EXPECT_EQ(order.starts[b + 1] - order.starts[b], c.sizes[static_cast<size_t>(b)]) << b;
      if (c.firstRows[static_cast<size_t>(b)] >= 0) {
        EXPECT_EQ(order.rows[order.starts[b]], c.firstRows[b]) << b;
      }
      for (int k = order.starts[b]; k < order.starts[b + 1]; ++k) {
        ASSERT_EQ(blockOfRow[order.rows[k]], -1) << "equation " << order.rows[k] << " twice";
        ASSERT_EQ(blockOfCol[order.cols[k]], -1) << "unknown " << order.cols[k] << " twice";
        blockOfRow[order.rows[k]] = b;
        blockOfCol[order.cols[k]] = b;
        bool holds = false;
        for (size_t e = 0; e < c.rows.size(); ++e)
          holds = holds || (c.rows[e] == order.rows[k] && c.cols[e] == order.cols[k]);
        EXPECT_TRUE(holds) << "equation " << order.rows[k] << " matched to unknown " << order.cols[k];
      }
    }
    for (size_t e = 0; e < c.rows.size(); ++e)
      EXPECT_LE(blockOfCol[c.cols[e]], blockOfRow[c.rows[e]]) << "entry " << c.rows[e] << ", " << c.cols[e];
  }
}

// The order against an oracle of its own on random sparse patterns of up to seven equations:
// whether a perfect matching exists, by trying every assignment of unknowns to equations; the
// blocks, as the sets of equations that reach one another through the unknowns of that
// assignment (the transitive closure), which any perfect matching gives alike; and, where the
// blocks can follow one another in one way only (each holds an unknown of the one before it),
// that order. Rows list their entries in random order, so the first greedy choice is often
// the wrong one.
TEST(BlockOrder, AgreesWithAnExhaustiveMatchingOnRandomPatterns) {
  unsigned long state = 12345;
  auto next = [&state](int bound) {
    state = state * 6364136223846793005UL + 1442695040888963407UL;
    return static_cast<int>((state >> 33) % static_cast<unsigned long>(bound));
  };
  int ordered = 0, singular = 0, unique = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int n = 1 + next(7);
    const int density = 1 + next(4);  // about density entries a row
    std::vector<std::vector<char>> holds(static_cast<size_t>(n), std::vector<char>(static_cast<size_t>(n), 0));
    std::vector<int> rows, cols;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (next(n) < density) holds[i][j] = 1;
    // Entries of each row in a random order, rows shuffled too.
    std::vector<int> rowOrder(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) rowOrder[i] = i;
    for (int i = n - 1; i > 0; --i) std::swap(rowOrder[i], rowOrder[next(i + 1)]);
    for (int i : rowOrder) {
      std::vector<int> js;
      for (int j = 0; j < n; ++j)
        if (holds[i][j]) js.push_back(j);
      for (int t = static_cast<int>(js.size()) - 1; t > 0; --t) std::swap(js[t], js[next(t + 1)]);
      for (int j : js) {
        rows.push_back(i);
        cols.push_back(j);
      }
    }
    // An assignment by exhaustion: the first permutation every equation holds.
    std::vector<int> perm(static_cast<size_t>(n)), colOfRow;
    for (int i = 0; i < n; ++i) perm[i] = i;
    do {
      bool all = true;
      for (int i = 0; i < n && all; ++i) all = holds[i][perm[i]];
      if (all) {
        colOfRow = perm;
        break;
      }
    } while (std::next_permutation(perm.begin(), perm.end()));
    SCOPED_TRACE("trial " + std::to_string(trial));
    sundials_plugin::BlockOrder order;
    const bool got = sundials_plugin::blockOrder(n, rows, cols, order);
    ASSERT_EQ(got, !colOfRow.empty());
    if (!got) {
      ++singular;
      continue;
    }
    ++ordered;
    std::vector<int> rowOfCol(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) rowOfCol[colOfRow[i]] = i;
    // reach[a][b]: equation a leads to equation b through the unknowns it holds.
    std::vector<std::vector<char>> reach(static_cast<size_t>(n), std::vector<char>(static_cast<size_t>(n), 0));
    for (int i = 0; i < n; ++i) {
      reach[i][i] = 1;
      for (int j = 0; j < n; ++j)
        if (holds[i][j]) reach[i][rowOfCol[j]] = 1;
    }
    for (int k = 0; k < n; ++k)
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
          if (reach[a][k] && reach[k][b]) reach[a][b] = 1;
    std::vector<int> blockOfRow(static_cast<size_t>(n), -1), blockOfCol(static_cast<size_t>(n), -1);
    ASSERT_EQ(order.rows.size(), static_cast<size_t>(n));
    for (int b = 0; b < order.count(); ++b)
      for (int k = order.starts[b]; k < order.starts[b + 1]; ++k) {
        ASSERT_EQ(blockOfRow[order.rows[k]], -1);
        ASSERT_EQ(blockOfCol[order.cols[k]], -1);
        ASSERT_TRUE(holds[order.rows[k]][order.cols[k]]);
        blockOfRow[order.rows[k]] = b;
        blockOfCol[order.cols[k]] = b;
      }
    for (int a = 0; a < n; ++a) {
      // The block of an equation: those it reaches that reach it; its unknowns: theirs.
      EXPECT_EQ(blockOfCol[colOfRow[a]], blockOfRow[a]) << "unknown " << colOfRow[a];
      for (int b = 0; b < n; ++b) {
        EXPECT_EQ(reach[a][b] && reach[b][a], blockOfRow[a] == blockOfRow[b]) << a << ", " << b;
        if (holds[a][b]) {
          EXPECT_LE(blockOfCol[b], blockOfRow[a]) << "entry " << a << ", " << b;
        }
      }
    }
    // One order only where each block leads to the one before it.
    bool chained = true;
    for (int b = 1; b < order.count() && chained; ++b) {
      bool link = false;
      for (int k = order.starts[b]; k < order.starts[b + 1] && !link; ++k)
        for (int j = 0; j < n && !link; ++j) link = holds[order.rows[k]][j] && blockOfCol[j] == b - 1;
      chained = link;
    }
    if (chained) ++unique;
  }
  // The draw holds every kind of case.
  EXPECT_GT(ordered, 500);
  EXPECT_GT(singular, 500);
  EXPECT_GT(unique, 200);
}

// Long chains whose first greedy choice is wrong in every row: equation i holds its own
// unknown and, listed first, the unknown of the equation after it, which that one needs too
// (a cell's balance taking its neighbour's unknown before its own). The order is one block an
// equation, last to first, whatever the size.
TEST(BlockOrder, LongChainsWithGreedyChoicesTakenBack) {
  for (int n : {1, 2, 1000, 50000}) {
    SCOPED_TRACE(n);
    std::vector<int> rows, cols;
    for (int i = 0; i < n; ++i) {
      if (i + 1 < n) {
        rows.push_back(i);
        cols.push_back(i + 1);
      }
      rows.push_back(i);
      cols.push_back(i);
    }
    sundials_plugin::BlockOrder order;
    ASSERT_TRUE(sundials_plugin::blockOrder(n, rows, cols, order));
    ASSERT_EQ(order.count(), n);
    for (int b = 0; b < n; ++b) {
      ASSERT_EQ(order.rows[b], n - 1 - b);
      ASSERT_EQ(order.cols[b], n - 1 - b);
    }
  }
}

// Cells of a packed bed in series, numbered so that the greedy pass gives every balance's
// columns away: each cell's energy balance takes its rate, its rate equation its concentration,
// and its mass balance, (C(i-1), C(i), r(i)), is left with none, its temperature free. Every
// cell's balances and rate are one block, its pressure drop another, each holding only unknowns
// of its own and of the blocks before it.
TEST(BlockOrder, PackedBedCellsWhoseBalancesTheGreedyPassLeavesWithoutAColumn) {
  const int cells = 10000, n = 4 * cells;
  // Unknowns: C(i) at i, P(i) at cells + i, r(i) at 2 cells + i, T(i) at 3 cells + i; equations:
  // energy balances, rates, mass balances, pressure drops, each kind in cell order.
  auto C = [](int i) { return i; };
  auto P = [](int i) { return cells + i; };
  auto r = [](int i) { return 2 * cells + i; };
  auto T = [](int i) { return 3 * cells + i; };
  std::vector<std::vector<int>> equations(static_cast<size_t>(n));
  for (int i = 0; i < cells; ++i) {
    equations[i] = i > 0 ? std::vector<int>{r(i), T(i - 1), T(i)} : std::vector<int>{r(i), T(i)};
    equations[cells + i] = {C(i), r(i), T(i)};
    equations[2 * cells + i] = i > 0 ? std::vector<int>{C(i - 1), C(i), r(i)} : std::vector<int>{C(i), r(i)};
    equations[3 * cells + i] = i > 0 ? std::vector<int>{P(i - 1), P(i), T(i)} : std::vector<int>{P(i), T(i)};
  }
  std::vector<int> rows, cols;
  for (int e = 0; e < n; ++e)
    for (int j : equations[e]) {
      rows.push_back(e);
      cols.push_back(j);
    }
  sundials_plugin::BlockOrder order;
  ASSERT_TRUE(sundials_plugin::blockOrder(n, rows, cols, order));
  ASSERT_EQ(order.count(), 2 * cells);
  std::vector<int> blockOfRow(static_cast<size_t>(n), -1), blockOfCol(static_cast<size_t>(n), -1);
  for (int b = 0; b < order.count(); ++b) {
    const int size = order.starts[b + 1] - order.starts[b];
    ASSERT_TRUE(size == 3 || (size == 1 && order.rows[order.starts[b]] >= 3 * cells)) << b;
    for (int k = order.starts[b]; k < order.starts[b + 1]; ++k) {
      blockOfRow[order.rows[k]] = b;
      blockOfCol[order.cols[k]] = b;
    }
  }
  for (size_t e = 0; e < rows.size(); ++e) ASSERT_LE(blockOfCol[cols[e]], blockOfRow[rows[e]]) << e;
}

}  // namespace
