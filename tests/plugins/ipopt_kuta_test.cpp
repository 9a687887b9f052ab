// ipopt_kuta.so driven through the NLP driver over small programs with known optima, whose
// engine side (the seven callbacks) is written over analytic functions and Jacobians.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/smart_ptr.h"
#include "platform/file_search.h"
#include "plugins/nlp_test_engine.h"
#include "solver/solver_drivers.h"

namespace {

using namespace nlptest;

const char* const pluginDir = KUTA_PLUGIN_DIR;

struct Instance : nlptest::Instance<KUTA::NLPSolverDriver> {
  explicit Instance(Program p) : nlptest::Instance<KUTA::NLPSolverDriver>(std::move(p), "ipopt_kuta", pluginDir) {}
};

const double none = 1e30;  // no bound: the bounds of a variable that declares none

// min (x - 1)^2 + (y - 2)^2 with x + y = 2; optimum (0.5, 1.5). With two objectives the same
// sum written as (x - 1)^2 and (y - 2)^2.
Program quadraticWithLinearEquality(bool twoObjectives) {
  Program p;
  p.x = {0.0, 0.0};
  p.lower = {-none, -none};
  p.upper = {none, none};
  if (twoObjectives) {
    p.objectives = {2,
                    [](const double* x, double* f) {
                      f[0] = (x[0] - 1) * (x[0] - 1);
                      f[1] = (x[1] - 2) * (x[1] - 2);
                    },
                    [](const double* x, double* J) {
                      J[0] = 2 * (x[0] - 1), J[1] = 0;
                      J[2] = 0, J[3] = 2 * (x[1] - 2);
                    },
                    {{1, 1}, {0, 0}}};
  } else {
    p.objectives = {1, [](const double* x, double* f) { f[0] = (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2); },
                    [](const double* x, double* J) { J[0] = 2 * (x[0] - 1), J[1] = 2 * (x[1] - 2); }};
  }
  p.equalities = {1, [](const double* x, double* g) { g[0] = x[0] + x[1] - 2; },
                  [](const double*, double* J) { J[0] = 1, J[1] = 1; }};
  return p;
}

// Rosenbrock's function with x <= 0.5, from (-1.2, 1): optimum (0.5, 0.25), f = 0.25.
Program boundedRosenbrock() {
  Program p;
  p.x = {-1.2, 1.0};
  p.lower = {-none, -none};
  p.upper = {0.5, none};
  p.objectives = {1,
                  [](const double* x, double* f) {
                    f[0] = 100 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1 - x[0]) * (1 - x[0]);
                  },
                  [](const double* x, double* J) {
                    J[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
                    J[1] = 200 * (x[1] - x[0] * x[0]);
                  }};
  return p;
}

// Hock-Schittkowski 71: min x1 x4 (x1 + x2 + x3) + x3 with x1 x2 x3 x4 >= 25 and
// x1^2 + x2^2 + x3^2 + x4^2 = 40, 1 <= xi <= 5, from (1, 5, 5, 1). The objective's entries are
// stored backwards and the inequality's in a scrambled order.
Program hs071() {
  Program p;
  p.x = {1, 5, 5, 1};
  p.lower = {1, 1, 1, 1};
  p.upper = {5, 5, 5, 5};
  p.objectives = {1, [](const double* x, double* f) { f[0] = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]; },
                  [](const double* x, double* J) {
                    J[0] = x[3] * (2 * x[0] + x[1] + x[2]);
                    J[1] = x[0] * x[3];
                    J[2] = x[0] * x[3] + 1;
                    J[3] = x[0] * (x[0] + x[1] + x[2]);
                  },
                  {{0, 3}, {0, 2}, {0, 1}, {0, 0}}};
  p.equalities = {1,
                  [](const double* x, double* g) {
                    g[0] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40;
                  },
                  [](const double* x, double* J) {
                    for (int j = 0; j < 4; ++j) J[j] = 2 * x[j];
                  }};
  p.inequalities = {1, [](const double* x, double* h) { h[0] = x[0] * x[1] * x[2] * x[3] - 25; },
                    [](const double* x, double* J) {
                      J[0] = x[1] * x[2] * x[3];
                      J[1] = x[0] * x[2] * x[3];
                      J[2] = x[0] * x[1] * x[3];
                      J[3] = x[0] * x[1] * x[2];
                    },
                    {{0, 2}, {0, 0}, {0, 3}, {0, 1}}};
  return p;
}

// Hock-Schittkowski 35: min 9 - 8x1 - 6x2 - 4x3 + 2x1^2 + 2x2^2 + x3^2 + 2x1x2 + 2x1x3 with
// x1 + x2 + 2x3 <= 3 (h = 3 - x1 - x2 - 2x3), xi >= 0, from (0.5, 0.5, 0.5): optimum
// (4/3, 7/9, 4/9), f = 1/9.
Program hs035() {
  Program p;
  p.x = {0.5, 0.5, 0.5};
  p.lower = {0, 0, 0};
  p.upper = {none, none, none};
  p.objectives = {1,
                  [](const double* x, double* f) {
                    f[0] = 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] +
                           2 * x[0] * x[1] + 2 * x[0] * x[2];
                  },
                  [](const double* x, double* J) {
                    J[0] = -8 + 4 * x[0] + 2 * x[1] + 2 * x[2];
                    J[1] = -6 + 4 * x[1] + 2 * x[0];
                    J[2] = -4 + 2 * x[2] + 2 * x[0];
                  }};
  p.inequalities = {1, [](const double* x, double* h) { h[0] = 3 - x[0] - x[1] - 2 * x[2]; },
                    [](const double*, double* J) { J[0] = -1, J[1] = -1, J[2] = -2; }};
  return p;
}

// x + y = 1 and x + y >= 3 at once.
Program infeasible() {
  Program p = quadraticWithLinearEquality(false);
  p.equalities = {1, [](const double* x, double* g) { g[0] = x[0] + x[1] - 1; },
                  [](const double*, double* J) { J[0] = 1, J[1] = 1; }};
  p.inequalities = {1, [](const double* x, double* h) { h[0] = x[0] + x[1] - 3; },
                    [](const double*, double* J) { J[0] = 1, J[1] = 1; }};
  return p;
}

TEST(IpoptKuta, AnalyticJacobiansOfTheProgramsMatchCentralDifferences) {
  const std::vector<std::pair<const char*, Program>> programs = {
      {"quadratic", quadraticWithLinearEquality(false)}, {"two objectives", quadraticWithLinearEquality(true)},
      {"Rosenbrock", boundedRosenbrock()},                {"HS071", hs071()},
      {"HS035", hs035()}};
  for (const auto& [name, p] : programs) {
    SCOPED_TRACE(name);
    std::vector<double> at = p.x;
    for (double& v : at) v += 0.37;
    for (const Block* b : {&p.objectives, &p.equalities, &p.inequalities})
      if (b->rows > 0) expectJacobianMatchesDifferences(*b, at, "Jacobian");
  }
}

TEST(IpoptKuta, LoadsAsAnNLPSolverOnlyAndNotAsAMixedIntegerOne) {
  SmartPtr<KUTA::NLPSolverDriver> nlp = new KUTA::NLPSolverDriver();
  EXPECT_FALSE(nlp->load("ipopt_kuta", pluginDir)) << nlp->getMessage();
  EXPECT_TRUE(nlp->isValid());

  std::string path = "ipopt_kuta";
  ASSERT_TRUE(KUTA::findPluginFile(path, pluginDir));
  SmartPtr<KUTA::NLPSolverDriver> byPath = new KUTA::NLPSolverDriver();
  EXPECT_FALSE(byPath->load(path, nullptr)) << byPath->getMessage();
  // The library exports the NLP family only.
  for (const char* entry : {"ks_minlp_create_", "ks_minlp_solve_", "ks_nla_create_", "ks_dae_create_"})
    EXPECT_EQ(byPath->getSymbol(entry), nullptr) << entry;

  SmartPtr<KUTA::MINLPSolverDriver> minlp = new KUTA::MINLPSolverDriver();
  EXPECT_TRUE(minlp->load(path, nullptr));
  EXPECT_FALSE(minlp->isValid());
  EXPECT_EQ(minlp->getMessage(), "file '" + path + "' is not a valid NLP solver");
}

struct Optimum {
  const char* name;
  Program program;
  std::vector<double> x;
  double f;
};

TEST(IpoptKuta, ReachesThePublishedOptima) {
  const double third = 1.0 / 3.0;
  const std::vector<Optimum> cases = {
      {"quadratic with a linear equality", quadraticWithLinearEquality(false), {0.5, 1.5}, 0.5},
      {"the same as the sum of two objectives", quadraticWithLinearEquality(true), {0.5, 1.5}, 0.5},
      {"Rosenbrock with a bound", boundedRosenbrock(), {0.5, 0.25}, 0.25},
      {"HS071", hs071(), {1.0, 4.7429994, 3.8211503, 1.3794082}, 17.0140173},
      {"HS035", hs035(), {4 * third, 7.0 / 9.0, 4.0 / 9.0}, 1.0 / 9.0},
  };
  for (const Optimum& c : cases) {
    SCOPED_TRACE(c.name);
    Instance solver(c.program);
    ASSERT_EQ(solver.driver->getStatus(), KUTA_STATUS_OK) << solver.message();
    ASSERT_EQ(solver.setAccuracies(1e-9), KUTA_STATUS_OK) << solver.message();
    EXPECT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
    EXPECT_STREQ(solver.driver->getMessage(), "");
    for (size_t i = 0; i < c.x.size(); ++i) EXPECT_NEAR(solver.x[i], c.x[i], 1e-5) << "unknown " << i;
    // The engine was evaluated first at a point of Ipopt's and last at the solution.
    const std::string& log = solver.engine.log;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), 'v');
    EXPECT_EQ(log.back(), 'v');
    EXPECT_EQ(solver.engine.current, solver.x);
    std::vector<double> f(c.program.objectives.rows);
    c.program.objectives.values(solver.x.data(), f.data());
    double sum = 0;
    for (double v : f) sum += v;
    EXPECT_NEAR(sum, c.f, 1e-6);
  }
}

// Ipopt told to accept any point after one iteration (its acceptable level made as wide as
// its options go): the solve either reaches the optimum or fails saying how far its point is,
// never ends at a far point as solved or with a mere warning.
TEST(IpoptKuta, AnAcceptableStopFarFromTheOptimumIsNoSolution) {
  const double third = 1.0 / 3.0;
  const std::vector<Optimum> cases = {
      {"Rosenbrock with a bound", boundedRosenbrock(), {0.5, 0.25}, 0.25},
      {"HS071", hs071(), {1.0, 4.7429994, 3.8211503, 1.3794082}, 17.0140173},
      {"HS035", hs035(), {4 * third, 7.0 / 9.0, 4.0 / 9.0}, 1.0 / 9.0},
  };
  for (const Optimum& c : cases) {
    SCOPED_TRACE(c.name);
    Instance solver(c.program);
    ASSERT_EQ(solver.setAccuracies(1e-9), KUTA_STATUS_OK) << solver.message();
    for (const char* option : {"acceptable_tol", "acceptable_constr_viol_tol", "acceptable_dual_inf_tol",
                               "acceptable_obj_change_tol"})
      ASSERT_EQ(solver.set(option, KUTA_PARAMETER_REAL, 1e19), KUTA_STATUS_OK) << option << solver.message();
    ASSERT_EQ(solver.set("acceptable_iter", KUTA_PARAMETER_INTEGER, 1), KUTA_STATUS_OK) << solver.message();
    const int status = solver.solve();
    if (status == KUTA_STATUS_ERROR) {
      EXPECT_NE(solver.message().find("from an optimum"), std::string::npos) << solver.message();
      continue;
    }
    EXPECT_EQ(status, KUTA_STATUS_OK) << solver.message();
    for (size_t i = 0; i < c.x.size(); ++i) EXPECT_NEAR(solver.x[i], c.x[i], 1e-6) << "unknown " << i;
    EXPECT_EQ(solver.engine.current, solver.x);
  }
}

// An Arrhenius rate constant k = exp(30 - 8000 / T) computed from a temperature bounded by
// 360: maximising T puts it at its bound. Start at T = 330, k at its value there.
Program rateAtATemperatureBound() {
  Program p;
  p.x = {330.0, std::exp(30.0 - 8000.0 / 330.0)};
  p.lower = {300.0, 0.0};
  p.upper = {360.0, none};
  p.objectives = {1, [](const double* x, double* f) { f[0] = -x[0]; },
                  [](const double*, double* J) { J[0] = -1, J[1] = 0; }};
  p.equalities = {1, [](const double* x, double* g) { g[0] = x[1] - std::exp(30.0 - 8000.0 / x[0]); },
                  [](const double* x, double* J) {
                    J[0] = -std::exp(30.0 - 8000.0 / x[0]) * 8000.0 / (x[0] * x[0]);
                    J[1] = 1;
                  }};
  return p;
}

// The final point lies within the bounds, and the unknown computed from the bound one by the
// equality agrees with the value the bound one holds; so do the values the engine was last
// evaluated at.
TEST(IpoptKuta, AnOptimumAtABoundStaysWithinItAndAgreesWithTheEqualities) {
  Instance solver(rateAtATemperatureBound());
  ASSERT_EQ(solver.setAccuracies(1e-10), KUTA_STATUS_OK) << solver.message();
  ASSERT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
  const double T = solver.x[0], k = solver.x[1];
  EXPECT_LE(T, 360.0);
  EXPECT_GE(T, 360.0 - 1e-6);
  // A temperature moved back onto the bound from the 1e-8 of a widened bound leaves k off by
  // 2e-7 of itself.
  EXPECT_NEAR(k, std::exp(30.0 - 8000.0 / T), 1e-9 * k) << "T " << T;
  EXPECT_EQ(solver.engine.current, solver.x);

  // A widening of the bounds that the model sets stands: the point is only put back onto the
  // bound.
  Instance widened(rateAtATemperatureBound());
  ASSERT_EQ(widened.setAccuracies(1e-10), KUTA_STATUS_OK) << widened.message();
  ASSERT_EQ(widened.set("bound_relax_factor", KUTA_PARAMETER_REAL, 1e-8), KUTA_STATUS_OK) << widened.message();
  ASSERT_EQ(widened.solve(), KUTA_STATUS_OK) << widened.message();
  EXPECT_EQ(widened.x[0], 360.0);
  EXPECT_EQ(widened.engine.current, widened.x);
}

// The program with every callback of its objectives and constraints counting the points it is
// called at that lie outside the bounds (a rate constant below zero has no meaning to a model).
Program countingPointsOutsideTheBounds(Program p, std::shared_ptr<int> outside) {
  const std::vector<double> lower = p.lower, upper = p.upper;
  auto wrap = [&](Values& v) {
    if (!v) return;
    Values inner = v;
    v = [inner, lower, upper, outside](const double* x, double* out) {
      for (size_t i = 0; i < lower.size(); ++i)
        if (x[i] < lower[i] || x[i] > upper[i]) ++*outside;
      inner(x, out);
    };
  };
  for (Block* b : {&p.objectives, &p.equalities, &p.inequalities}) {
    wrap(b->values);
    wrap(b->jacobian);
  }
  return p;
}

// min x + (y - 1)^2 with 0 <= x <= 1, from (0.5, 0): optimum (0, 1) on the bound.
Program slopeOntoALowerBound() {
  Program p;
  p.x = {0.5, 0.0};
  p.lower = {0.0, -none};
  p.upper = {1.0, none};
  p.objectives = {1, [](const double* x, double* f) { f[0] = x[0] + (x[1] - 1) * (x[1] - 1); },
                  [](const double* x, double* J) { J[0] = 1, J[1] = 2 * (x[1] - 1); }};
  return p;
}

// No evaluation of a problem held by its bounds alone takes place outside the bounds as given,
// at any accuracy.
TEST(IpoptKuta, EveryEvaluationLiesWithinTheBounds) {
  const std::vector<Optimum> cases = {
      {"a slope onto a lower bound", slopeOntoALowerBound(), {0.0, 1.0}, 0.0},
      {"Rosenbrock with a bound", boundedRosenbrock(), {0.5, 0.25}, 0.25},
  };
  for (const Optimum& c : cases) {
    for (double accuracy : {1e-3, 1e-10}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(accuracy));
      auto outside = std::make_shared<int>(0);
      Instance solver(countingPointsOutsideTheBounds(c.program, outside));
      ASSERT_EQ(solver.setAccuracies(accuracy), KUTA_STATUS_OK) << solver.message();
      EXPECT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
      EXPECT_EQ(*outside, 0);
      for (size_t i = 0; i < c.x.size(); ++i)
        EXPECT_NEAR(solver.x[i], c.x[i], 1e-5 * std::max(1.0, std::fabs(c.x[i]))) << "unknown " << i;
    }
  }
}

// A work W(P) = c (P/P1)^0.3 + c (P2/P)^0.3 over a pressure in Pa from 1e5 to 4e6, smallest at
// sqrt(P1 P2) = 632455.5 Pa, with the work in W (c = 1e5), in W times 1e-6 and in W times 1e3:
// the same optimum from the same start, which the scale of the objective and of the unknown does
// not move.
Program workOverAPressure(double c) {
  Program p;
  p.x = {3e6};
  p.lower = {1e5};
  p.upper = {4e6};
  p.objectives = {1,
                  [c](const double* x, double* f) { f[0] = c * (std::pow(x[0] / 1e5, 0.3) + std::pow(4e6 / x[0], 0.3)); },
                  [c](const double* x, double* J) {
                    J[0] = c * 0.3 / x[0] * (std::pow(x[0] / 1e5, 0.3) - std::pow(4e6 / x[0], 0.3));
                  }};
  return p;
}

TEST(IpoptKuta, TheOptimumDoesNotDependOnTheUnitsOfTheProblem) {
  const double optimum = std::sqrt(1e5 * 4e6);
  for (double c : {1e5, 1e-1, 1e8}) {
    SCOPED_TRACE(c);
    for (double accuracy : {1e-3, 1e-12}) {
      Instance solver(workOverAPressure(c));
      ASSERT_EQ(solver.set("RelativeAccuracy", KUTA_PARAMETER_REAL, accuracy), KUTA_STATUS_OK) << solver.message();
      EXPECT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
      EXPECT_NEAR(solver.x[0], optimum, 1e-6 * optimum) << accuracy;
    }
  }
}

// The objective 1 - exp(-((x - 0.01)/0.05)^2) on [0, 1] is least at the start, x = 0.01, and
// flat near the middle of the interval. With the objective scaled down to nothing against
// Ipopt's barrier (options the model may set: Ipopt's own barrier in place of the plug-in's),
// Ipopt ends in the middle, on the plateau, and calls it converged: the point handed back is
// the best the solve met, the start, which is the optimum.
Program dipAtTheStart() {
  Program p;
  p.x = {0.01};
  p.lower = {0.0};
  p.upper = {1.0};
  p.objectives = {1, [](const double* x, double* f) { f[0] = 1 - std::exp(-std::pow((x[0] - 0.01) / 0.05, 2)); },
                  [](const double* x, double* J) {
                    const double u = (x[0] - 0.01) / 0.05;
                    J[0] = 2 * u / 0.05 * std::exp(-u * u);
                  }};
  return p;
}

TEST(IpoptKuta, AnEndOnAPlateauHandsBackTheBestPointTheSolveMet) {
  expectJacobianMatchesDifferences(dipAtTheStart().objectives, {0.03}, "gradient");
  Instance plateau(dipAtTheStart());
  ASSERT_EQ(plateau.set("obj_scaling_factor", KUTA_PARAMETER_REAL, 1e-12), KUTA_STATUS_OK) << plateau.message();
  // Ipopt's own barrier, which starts at 0.1 and falls to a tenth of the tolerance.
  ASSERT_EQ(plateau.set("mu_init", KUTA_PARAMETER_REAL, 0.1), KUTA_STATUS_OK) << plateau.message();
  ASSERT_EQ(plateau.set("mu_min", KUTA_PARAMETER_REAL, 1e-11), KUTA_STATUS_OK) << plateau.message();
  ASSERT_EQ(plateau.set("barrier_tol_factor", KUTA_PARAMETER_REAL, 10), KUTA_STATUS_OK) << plateau.message();
  EXPECT_EQ(plateau.solve(), KUTA_STATUS_OK) << plateau.message();
  EXPECT_NEAR(plateau.x[0], 0.01, 1e-9);
  EXPECT_EQ(plateau.engine.current, plateau.x);
  // Unscaled, the start is the optimum.
  Instance dip(dipAtTheStart());
  EXPECT_EQ(dip.solve(), KUTA_STATUS_OK) << dip.message();
  EXPECT_NEAR(dip.x[0], 0.01, 1e-6);
}

TEST(IpoptKuta, EveryValueReadFollowsAVariablesCallback) {
  Instance solver(hs071());
  ASSERT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
  const std::string& log = solver.engine.log;
  // Every kind of callback was used; the first evaluation sets the unknowns first.
  for (char c : std::string("vfghFGH")) EXPECT_NE(log.find(c), std::string::npos) << c;
  EXPECT_EQ(log.find_first_not_of('v'), 1u);
}

// Ipopt asks for the Hessian at the point whose gradient it has just read, and the Hessian's
// differences start from that gradient: the objective's first derivatives are read once for each
// time the unknowns are handed to the engine (they were read again for the Hessian at every
// iterate).
TEST(IpoptKuta, TheObjectivesDerivativesAreReadOnceAtAPoint) {
  const std::pair<const char*, Program> programs[] = {
      {"hs071", hs071()}, {"hs035", hs035()}, {"bounded Rosenbrock", boundedRosenbrock()}};
  for (const auto& [name, program] : programs) {
    SCOPED_TRACE(name);
    Instance solver(program);
    EXPECT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
    const std::string& log = solver.engine.log;
    ASSERT_NE(log.find('F'), std::string::npos);
    for (size_t from = 0; from < log.size();) {
      const size_t to = std::min(log.find('v', from + 1), log.size());
      const std::string visit = log.substr(from, to - from);
      EXPECT_LE(std::count(visit.begin(), visit.end(), 'F'), 1) << visit << " at " << from;
      from = to;
    }
  }
}

// x + y = 1 with x + y >= 3: Ipopt finds it locally infeasible, and the failure says by how much
// the constraints are violated where it stopped.
TEST(IpoptKuta, AnInfeasibleProgramFailsSayingByHowMuch) {
  Instance solver(infeasible());
  EXPECT_EQ(solver.solve(), KUTA_STATUS_ERROR);
  EXPECT_EQ(solver.message().rfind("Ipopt solver: the point reached is infeasible: its constraints are violated by up "
                                   "to ",
                                   0),
            0u)
      << solver.message();
  EXPECT_NE(solver.message().find("(Ipopt ended with Infeasible_Problem_Detected)"), std::string::npos)
      << solver.message();
}

// A point whose constraints do not hold is no optimum whatever its Newton step: x + y = 2 judged
// at its start (0, 0), no iteration allowed, is said to be infeasible, not so far from an optimum
// (the verdict read the scales of a problem no solve had scaled, and crashed).
TEST(IpoptKuta, AnInfeasibleStartJudgedWhereItStandsIsSaidToBeInfeasible) {
  Instance solver(quadraticWithLinearEquality(false));
  ASSERT_EQ(solver.set("MaxIterations", KUTA_PARAMETER_INTEGER, 0), KUTA_STATUS_OK);
  EXPECT_EQ(solver.solve(), KUTA_STATUS_ERROR) << solver.message();
  EXPECT_EQ(solver.message().rfind("Ipopt solver: MaxIterations 0 was reached before an optimum: the point reached is "
                                   "infeasible: its constraints are violated by up to 2.0e+00",
                                   0),
            0u)
      << solver.message();
  EXPECT_NE(solver.message().find("no feasible point within its iterations (Ipopt ended with "
                                  "Maximum_Iterations_Exceeded)"),
            std::string::npos)
      << solver.message();
}

// An infeasible program that Ipopt ends at an acceptable level (its tolerances on the violation
// widened, as a user's options may) is said to be infeasible there, not so far from an optimum:
// x + y = 1 with x + y >= 3.
TEST(IpoptKuta, AnInfeasibleProgramEndedByIpoptAtAnAcceptableLevelIsSaidToBeInfeasible) {
  Instance solver(infeasible());
  ASSERT_EQ(solver.set("acceptable_iter", KUTA_PARAMETER_INTEGER, 1), KUTA_STATUS_OK) << solver.message();
  ASSERT_EQ(solver.set("acceptable_tol", KUTA_PARAMETER_REAL, 1e20), KUTA_STATUS_OK) << solver.message();
  ASSERT_EQ(solver.set("acceptable_constr_viol_tol", KUTA_PARAMETER_REAL, 1e20), KUTA_STATUS_OK) << solver.message();
  ASSERT_EQ(solver.set("acceptable_dual_inf_tol", KUTA_PARAMETER_REAL, 1e20), KUTA_STATUS_OK) << solver.message();
  EXPECT_EQ(solver.solve(), KUTA_STATUS_ERROR) << solver.message();
  EXPECT_EQ(solver.message().rfind("Ipopt solver: the point reached is infeasible: its constraints are violated by up "
                                   "to ",
                                   0),
            0u)
      << solver.message();
}

TEST(IpoptKuta, OptionsArriveWithTheirKinds) {
  Instance solver(hs035());
  struct Option {
    const char* name;
    int type;
    double value;
    const char* text;
    int status;
    const char* message;  // its beginning
  };
  const Option options[] = {
      {"RelativeAccuracy", KUTA_PARAMETER_REAL, 1e-8, "", KUTA_STATUS_OK, ""},
      {"AbsoluteAccuracy", KUTA_PARAMETER_INTEGER, 1, "", KUTA_STATUS_OK, ""},
      {"MaxIterations", KUTA_PARAMETER_INTEGER, 50, "", KUTA_STATUS_OK, ""},
      {"RelativeAccuracy", KUTA_PARAMETER_TEXT, 0, "tight", KUTA_STATUS_ERROR,
       "Ipopt solver: parameter 'RelativeAccuracy' takes a number, not the text 'tight'"},
      {"RelativeAccuracy", KUTA_PARAMETER_REAL, -1e-3, "", KUTA_STATUS_ERROR,
       "Ipopt solver: parameter 'RelativeAccuracy' cannot be -0.001"},
      {"AbsoluteAccuracy", KUTA_PARAMETER_REAL, NAN, "", KUTA_STATUS_ERROR,
       "Ipopt solver: parameter 'AbsoluteAccuracy' cannot be nan"},
      {"MaxIterations", KUTA_PARAMETER_REAL, 2.5, "", KUTA_STATUS_ERROR,
       "Ipopt solver: parameter 'MaxIterations' cannot be 2.5"},
      {"MaxIterations", KUTA_PARAMETER_INTEGER, -1, "", KUTA_STATUS_ERROR,
       "Ipopt solver: parameter 'MaxIterations' cannot be -1"},
      // Ipopt's own options by their kinds; an integer also sets a real option.
      {"mu_strategy", KUTA_PARAMETER_TEXT, 0, "adaptive", KUTA_STATUS_OK, ""},
      {"print_level", KUTA_PARAMETER_INTEGER, 0, "", KUTA_STATUS_OK, ""},
      {"bound_push", KUTA_PARAMETER_REAL, 0.01, "", KUTA_STATUS_OK, ""},
      {"max_cpu_time", KUTA_PARAMETER_INTEGER, 100, "", KUTA_STATUS_OK, ""},
      {"no_such_option", KUTA_PARAMETER_REAL, 1, "", KUTA_STATUS_WARNING,
       "Ipopt solver: parameter 'no_such_option' is not an Ipopt option that takes the value given"},
      {"mu_strategy", KUTA_PARAMETER_TEXT, 0, "no such strategy", KUTA_STATUS_WARNING,
       "Ipopt solver: parameter 'mu_strategy' is not an Ipopt option"},
      {"RelativeAccuracy", 3, 1e-3, "", KUTA_STATUS_ERROR,
       "Ipopt solver: parameter 'RelativeAccuracy' has a value of unknown kind 3"},
      // The plug-in's own GradientAccuracy: one number for all three unknowns or one each.
      {"GradientAccuracy", KUTA_PARAMETER_REAL, 1e-9, "", KUTA_STATUS_OK, ""},
      {"EngineMeasuresDistance", KUTA_PARAMETER_TEXT, 0, "1", KUTA_STATUS_OK, ""},
      {"EngineMeasuresDistance", KUTA_PARAMETER_INTEGER, 0, "", KUTA_STATUS_OK, ""},
      {"EngineMeasuresDistance", KUTA_PARAMETER_REAL, 2, "", KUTA_STATUS_ERROR,
       "Ipopt solver: parameter 'EngineMeasuresDistance' takes 1 or 0"},
      {"GradientAccuracy", KUTA_PARAMETER_TEXT, 0, "1e-9 0 3e-9", KUTA_STATUS_OK, ""},
      {"GradientAccuracy", KUTA_PARAMETER_REAL, -1e-9, "", KUTA_STATUS_ERROR,
       "Ipopt solver: parameter 'GradientAccuracy' takes a number not below 0, or 3 of them in a text"},
      {"GradientAccuracy", KUTA_PARAMETER_TEXT, 0, "1e-9 2e-9", KUTA_STATUS_ERROR,
       "Ipopt solver: parameter 'GradientAccuracy' takes a number not below 0, or 3 of them in a text"},
      {"GradientAccuracy", KUTA_PARAMETER_TEXT, 0, "1e-9 2e-9 three", KUTA_STATUS_ERROR,
       "Ipopt solver: parameter 'GradientAccuracy' takes a number not below 0, or 3 of them in a text"},
      {"GradientAccuracy", KUTA_PARAMETER_TEXT, 0, "1e-9 nan 3e-9", KUTA_STATUS_ERROR,
       "Ipopt solver: parameter 'GradientAccuracy' takes a number not below 0, or 3 of them in a text"},
      {"GradientAccuracy", KUTA_PARAMETER_TEXT, 0, "0 0 0", KUTA_STATUS_OK, ""},
  };
  for (const Option& o : options) {
    SCOPED_TRACE(std::string(o.name) + " " + std::to_string(o.type));
    EXPECT_EQ(solver.set(o.name, o.type, o.value, o.text), o.status);
    EXPECT_EQ(solver.message().rfind(o.message, 0), 0u) << solver.message();
  }
  // The options that were taken hold: the solve converges.
  EXPECT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
  EXPECT_NEAR(solver.x[0], 4.0 / 3.0, 1e-5);
}

// The point where the iterations ran out is judged where it stands: the message says how far it
// is from the optimum. (hs071's iterate after two iterations violates its equality by 0.12, and
// is said to be infeasible; hs035's inequality holds at its iterates.)
TEST(IpoptKuta, TheIterationLimitStopsTheSolveAtIpoptsLastPoint) {
  Instance solver(hs035());
  ASSERT_EQ(solver.set("MaxIterations", KUTA_PARAMETER_INTEGER, 2), KUTA_STATUS_OK);
  EXPECT_EQ(solver.solve(), KUTA_STATUS_ERROR);
  double distance = 0.0;
  int unknown = -1;
  ASSERT_EQ(std::sscanf(solver.message().c_str(),
                        "Ipopt solver: MaxIterations 2 was reached before an optimum: the point reached is %lf of "
                        "the size of unknown %d from an optimum",
                        &distance,
                        &unknown),
            2)
      << solver.message();
  // The distance in the size of each unknown, against the published optimum: the step's measure
  // tells it to within a small factor.
  const double optimum[] = {4.0 / 3.0, 7.0 / 9.0, 4.0 / 9.0};
  double actual = 0.0;
  for (int i = 0; i < 3; ++i) actual = std::max(actual, std::fabs(solver.x[i] - optimum[i]) / std::fabs(solver.x[i]));
  EXPECT_GT(distance, actual / 4.0);
  EXPECT_LT(distance, actual * 4.0);
  EXPECT_NE(solver.message().find("(Ipopt ended with Maximum_Iterations_Exceeded)"), std::string::npos);
  EXPECT_NE(solver.x, solver.engine.program.x) << "the last iterate is handed back";
  EXPECT_EQ(solver.engine.current, solver.x);
  // Solving again goes on from there.
  ASSERT_EQ(solver.set("MaxIterations", KUTA_PARAMETER_INTEGER, 100), KUTA_STATUS_OK);
  EXPECT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
  EXPECT_NEAR(solver.x[1], 7.0 / 9.0, 1e-5);
}

// A gradient off by 1e-7 (a model that differences its objective from noisy evaluations):
// min (x - 1)^2 + 1 within [-8, 10] has its optimum at 1, its gradient's at 1 - 5e-8. Told how
// far the gradient may be off (1e-7 per square root of the objective, which is 1 there), the
// solve ends where the derivatives leave it and says so with the distance they leave, 1e-7 / 2
// over the size the objective shows of x, sqrt(f / f'') = sqrt(1 / 2): no failure and no silent
// success (told nothing, its verdict sees a zero gradient and calls the point optimal).
TEST(IpoptKuta, AGradientAccuracyNamesTheDerivativesAsTheLimit) {
  Program p;
  p.x = {3.0};
  p.lower = {-8.0};
  p.upper = {10.0};
  p.objectives = {1, [](const double* x, double* f) { f[0] = (x[0] - 1) * (x[0] - 1) + 1; },
                  [](const double* x, double* J) { J[0] = 2 * (x[0] - 1) + 1e-7; }};
  Instance told(p);
  ASSERT_EQ(told.set("RelativeAccuracy", KUTA_PARAMETER_REAL, 1e-12), KUTA_STATUS_OK);
  ASSERT_EQ(told.set("GradientAccuracy", KUTA_PARAMETER_TEXT, 0, "1e-7"), KUTA_STATUS_OK) << told.message();
  EXPECT_EQ(told.solve(), KUTA_STATUS_WARNING) << told.message();
  EXPECT_NE(told.message().find("first derivatives"), std::string::npos) << told.message();
  double distance = 0.0;
  ASSERT_EQ(std::sscanf(told.message().c_str() + told.message().find("within "), "within %lf", &distance), 1)
      << told.message();
  EXPECT_NEAR(distance, 1e-7 / 2 / std::sqrt(0.5), 1e-9) << told.message();
  EXPECT_NEAR(told.x[0], 1.0, 1e-7);
  // An engine that measures the point's distance from its model's optimum itself (a dynamic
  // estimation) says it: the solve ends at the same point without a word.
  Instance measuring(p);
  ASSERT_EQ(measuring.set("RelativeAccuracy", KUTA_PARAMETER_REAL, 1e-12), KUTA_STATUS_OK);
  ASSERT_EQ(measuring.set("GradientAccuracy", KUTA_PARAMETER_TEXT, 0, "1e-7"), KUTA_STATUS_OK);
  ASSERT_EQ(measuring.set("EngineMeasuresDistance", KUTA_PARAMETER_TEXT, 0, "1"), KUTA_STATUS_OK);
  EXPECT_EQ(measuring.solve(), KUTA_STATUS_OK) << measuring.message();
  EXPECT_EQ(measuring.message(), "");
  EXPECT_EQ(measuring.x[0], told.x[0]);
}

// The engine's bound on its gradient's error holds wherever the solve goes, and takes every
// error to flip sign between the evaluations a difference sets side by side; where it would leave
// the point more than one size of an unknown from an optimum, the gradient's noise is measured
// there (More and Wild's estimate, over seven points a hundredth of a difference unit apart, or a
// hundredth of that). Told the gradient of min (x - 1)^2 + 1 may be off by 10 per square root of
// the objective (from ten to five hundred sizes, as the room to the bound is), the solve finds
// the gradient exact to its rounding and ends at the optimum, with no warning: whether the
// optimum is inside the bounds or a hundredth from one.
TEST(IpoptKuta, APessimisticGradientAccuracyGivesWayToTheMeasuredNoise) {
  for (double upper : {10.0, 1.01}) {
    SCOPED_TRACE(upper);
    Program p;
    p.x = {0.5};
    p.lower = {-8.0};
    p.upper = {upper};
    p.objectives = {1, [](const double* x, double* f) { f[0] = (x[0] - 1) * (x[0] - 1) + 1; },
                    [](const double* x, double* J) { J[0] = 2 * (x[0] - 1); }};
    Instance solver(p);
    ASSERT_EQ(solver.set("GradientAccuracy", KUTA_PARAMETER_TEXT, 0, "10"), KUTA_STATUS_OK) << solver.message();
    EXPECT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
    EXPECT_NEAR(solver.x[0], 1.0, 1e-6);
  }
}

// A line y = a x + c fitted to eleven points with x from 10000 to 10001 (a and c correlated to
// -1 + 1e-9), its sum of squares written out as a quadratic: f = F* + d' H d / 2 around the
// optimum. Judged where it stands (no iteration), from a point off the optimum along the
// direction the objective is steep in, the distance is the Newton step's in the metric of the
// second derivatives relative to the objective, sqrt(g' H^-1 g / f) (the Newton decrement), not
// the largest of the unknowns' own distances |dx_i| / sqrt(f (H^-1)_ii), which the correlation
// makes a thousand times smaller; at the optimum the fit stands.
struct LineFit {
  double sxx = 0, sx = 0, n = 11, least = 7.0;  // the sums of x_i^2 and x_i, the least objective
  LineFit() {
    for (int i = 0; i < 11; ++i) {
      const double x = 10000.0 + 0.1 * i;
      sxx += x * x;
      sx += x;
    }
  }
  // f at (a, c) = (2.5 + da, -24000 + dc) in the spread 0.05 of each point: H = 2 [sxx sx; sx n] / 0.05^2.
  double value(double da, double dc) const { return least + (sxx * da * da + 2 * sx * da * dc + n * dc * dc) / 0.0025; }
  // The Newton decrement there: g' H^-1 g = d' H d for the quadratic, 2 (f - least).
  double decrement(double da, double dc) const {
    const double f = value(da, dc);
    return std::sqrt(2 * (f - least) / f);
  }
};

// The joint distance a failure quotes ("the point reached is D from an optimum in the unknowns'
// sizes jointly"); false where it quotes none.
bool quotedJointDistance(const std::string& message, double* distance) {
  const size_t at = message.find("the point reached is ");
  return at != std::string::npos &&
         std::sscanf(message.c_str() + at, "the point reached is %lf from an optimum in the unknowns' sizes jointly",
                     distance) == 1;
}

Program lineFit(const LineFit& fit, double da, double dc) {
  Program p;
  p.x = {2.5 + da, -24000.0 + dc};
  p.lower = {-1e3, -1e7};
  p.upper = {1e3, 1e7};
  p.objectives = {1, [fit](const double* x, double* f) { f[0] = fit.value(x[0] - 2.5, x[1] + 24000.0); },
                  [fit](const double* x, double* J) {
                    const double da = x[0] - 2.5, dc = x[1] + 24000.0;
                    J[0] = 2 * (fit.sxx * da + fit.sx * dc) / 0.0025;
                    J[1] = 2 * (fit.sx * da + fit.n * dc) / 0.0025;
                  }};
  return p;
}

TEST(IpoptKuta, TheDistanceOfACorrelatedFitIsTheNewtonDecrement) {
  const LineFit fit;
  // Along the steep direction (every prediction raised by 0.05, one spread): f = 7 + 11.
  const double da = 0.0, dc = 0.05;
  const double decrement = fit.decrement(da, dc);
  Instance solver(lineFit(fit, da, dc));
  ASSERT_EQ(solver.set("MaxIterations", KUTA_PARAMETER_INTEGER, 0), KUTA_STATUS_OK);
  EXPECT_EQ(solver.solve(), KUTA_STATUS_ERROR) << solver.message();
  double distance = 0.0;
  ASSERT_TRUE(quotedJointDistance(solver.message(), &distance)) << solver.message();
  EXPECT_NEAR(distance, decrement, 0.02 * decrement) << solver.message();

  for (double accuracy : {1e-3, 1e-10}) {
    SCOPED_TRACE(accuracy);
    Instance near(lineFit(fit, 1e-3, -10.0));
    ASSERT_EQ(near.set("RelativeAccuracy", KUTA_PARAMETER_REAL, accuracy), KUTA_STATUS_OK);
    const int status = near.solve();
    EXPECT_TRUE(status == KUTA_STATUS_OK || (status == KUTA_STATUS_WARNING &&
                                             near.message().find("rounding") != std::string::npos))
        << near.message();
    double value = 0.0;
    near.engine.program.objectives.values(near.x.data(), &value);
    EXPECT_LE(value - fit.least, 1e-5 * fit.least) << near.message();
  }
}

// The same line with its unknowns as an estimation hands them over, each between its bounds
// scaled to [0, 1]: a within +-1e5 and c within +-1e9. A unit of the last place of the scaled
// unknowns is then 6e-6 of the size the objective shows of each alone, and the differences of the
// gradient err by 1e-3 of the second derivatives, against an eigenvalue of 1e-9 (unit diagonal)
// along the valley a x + c = const: there the differenced second derivatives measure nothing.
Program scaledLineFit(const LineFit& fit, double da, double dc) {
  const Program line = lineFit(fit, da, dc);
  const auto unscaled = [](const double* x, double* y) { y[0] = -1e5 + 2e5 * x[0], y[1] = -1e9 + 2e9 * x[1]; };
  Program p;
  p.x = {(line.x[0] + 1e5) / 2e5, (line.x[1] + 1e9) / 2e9};
  p.lower = {0.0, 0.0};
  p.upper = {1.0, 1.0};
  const Block objective = line.objectives;
  p.objectives = {1,
                  [objective, unscaled](const double* x, double* f) {
                    double y[2];
                    unscaled(x, y);
                    objective.values(y, f);
                  },
                  [objective, unscaled](const double* x, double* J) {
                    double y[2];
                    unscaled(x, y);
                    objective.jacobian(y, J);
                    J[0] *= 2e5, J[1] *= 2e9;
                  }};
  return p;
}

// Near an optimum, a direction along which the differenced second derivatives cannot tell the
// objective's curvature from their error is differenced again along itself at a step of its own
// size. The scaled line judged where it stands (no iteration) from points along the valley,
// da = t and dc = -10000.5 t (every prediction moved by 0.05 t (x - 10000.5)), 1e-3 to 2e-2 from
// the optimum by the Newton decrement sqrt(2 (f - least) / f): the failure quotes that distance
// (within a tenth), where the second derivatives as differenced said it was within 1e-3.
TEST(IpoptKuta, AValleyTheDifferencedSecondDerivativesCannotSeeIsMeasuredAlongItself) {
  const LineFit fit;
  for (double t : {1e-4, 3e-4, 1e-3, 1.8e-3}) {
    SCOPED_TRACE(t);
    const double decrement = fit.decrement(t, -10000.5 * t);
    Instance solver(scaledLineFit(fit, t, -10000.5 * t));
    ASSERT_EQ(solver.set("MaxIterations", KUTA_PARAMETER_INTEGER, 0), KUTA_STATUS_OK);
    EXPECT_EQ(solver.solve(), KUTA_STATUS_ERROR) << solver.message() << " (the distance is " << decrement << ")";
    double distance = 0.0;
    ASSERT_TRUE(quotedJointDistance(solver.message(), &distance)) << solver.message();
    EXPECT_NEAR(distance, decrement, 0.1 * decrement) << solver.message();
  }
  // From near the optimum the solve ends there, or where the rounding of the scaled unknowns
  // leaves it, saying how near: no nearer than it is.
  for (double accuracy : {1e-3, 1e-10, 1e-12}) {
    SCOPED_TRACE(accuracy);
    Instance near(scaledLineFit(fit, 1e-3, -10.0));
    ASSERT_EQ(near.set("RelativeAccuracy", KUTA_PARAMETER_REAL, accuracy), KUTA_STATUS_OK);
    const int status = near.solve();
    // The Newton decrement at the point reached, in long double: the quadratic form's terms are
    // a billion times its value along the valley.
    const long double da = -1e5L + 2e5L * near.x[0] - 2.5L, dc = -1e9L + 2e9L * near.x[1] + 24000.0L;
    const long double excess = (fit.sxx * da * da + 2 * fit.sx * da * dc + fit.n * dc * dc) / 0.0025L;
    const double decrement = static_cast<double>(std::sqrt(2 * excess / (fit.least + excess)));
    double within = accuracy;
    if (status == KUTA_STATUS_WARNING) {
      ASSERT_EQ(std::sscanf(near.message().c_str(),
                            "Ipopt solver: RelativeAccuracy %*g asks for more than the rounding of this problem's "
                            "evaluations allows; the point is within %lf",
                            &within),
                1)
          << near.message();
    } else {
      EXPECT_EQ(status, KUTA_STATUS_OK) << near.message();
    }
    EXPECT_LE(decrement, within) << near.message();
  }
}

// A saddle is no optimum at any accuracy: f = 10 + x^2 + 3 x y + y^2 (eigenvalues 5 and -1 of
// H / 2) started at its stationary point, where the Newton step is nil and the objective bends
// up along both unknowns alone but down along x = -y.
TEST(IpoptKuta, ASaddleIsNoOptimumWhateverTheAccuracy) {
  for (double accuracy : {1e-3, 1e-10}) {
    SCOPED_TRACE(accuracy);
    Program p;
    p.x = {0.0, 0.0};
    p.lower = {-5.0, -5.0};
    p.upper = {4.0, 4.0};
    p.objectives = {1, [](const double* x, double* f) { f[0] = 10 + x[0] * x[0] + 3 * x[0] * x[1] + x[1] * x[1]; },
                    [](const double* x, double* J) { J[0] = 2 * x[0] + 3 * x[1], J[1] = 3 * x[0] + 2 * x[1]; }};
    Instance solver(std::move(p));
    ASSERT_EQ(solver.set("RelativeAccuracy", KUTA_PARAMETER_REAL, accuracy), KUTA_STATUS_OK);
    const int status = solver.solve();
    double f = 0.0;
    solver.engine.program.objectives.values(solver.x.data(), &f);
    // Either it left the saddle for a lower point, or it says that it stands on one.
    if (status != KUTA_STATUS_ERROR) {
      EXPECT_LT(f, 9.0) << solver.message();
    } else {
      EXPECT_NE(solver.message().find("bends down"), std::string::npos) << solver.message();
      EXPECT_NE(solver.message().find("saddle"), std::string::npos) << solver.message();
    }
  }
}

// Judged where it stands (no iteration allowed), a stationary saddle has a Newton step of nil,
// within any accuracy: the test of every direction alone tells it from an optimum. The saddle
// above, and a sum of squares (x y - 1)^2 + 0.01 (x - y)^2 + 1 at (0, 0), whose second
// derivatives there have the eigenvalues 0.02 + 2.02 and 0.02 - 2.02, and whose optimum is
// x = y = 1 (or -1), f = 1.
TEST(IpoptKuta, AStationarySaddleJudgedWhereItStandsIsNoOptimum) {
  Program saddle;
  saddle.x = {0.0, 0.0};
  saddle.lower = {-5.0, -5.0};
  saddle.upper = {4.0, 4.0};
  saddle.objectives = {1, [](const double* x, double* f) { f[0] = 10 + x[0] * x[0] + 3 * x[0] * x[1] + x[1] * x[1]; },
                       [](const double* x, double* J) { J[0] = 2 * x[0] + 3 * x[1], J[1] = 3 * x[0] + 2 * x[1]; }};
  Program squares = saddle;
  squares.objectives = {1,
                        [](const double* x, double* f) {
                          f[0] = (x[0] * x[1] - 1) * (x[0] * x[1] - 1) + 0.01 * (x[0] - x[1]) * (x[0] - x[1]) + 1;
                        },
                        [](const double* x, double* J) {
                          J[0] = 2 * (x[0] * x[1] - 1) * x[1] + 0.02 * (x[0] - x[1]);
                          J[1] = 2 * (x[0] * x[1] - 1) * x[0] - 0.02 * (x[0] - x[1]);
                        }};
  for (const Program* p : {&saddle, &squares}) {
    Instance solver(*p);
    ASSERT_EQ(solver.set("MaxIterations", KUTA_PARAMETER_INTEGER, 0), KUTA_STATUS_OK);
    EXPECT_EQ(solver.solve(), KUTA_STATUS_ERROR) << solver.message();
    EXPECT_EQ(solver.message().rfind("Ipopt solver: MaxIterations 0 was reached before an optimum: the point reached "
                                     "is no optimum: the objective bends down along a direction there",
                                     0),
              0u)
        << solver.message();
  }
}

// A point judged where it stands names the unknown farthest from the optimum, not one held on
// its bound whose slope there pulls it inside while the second derivatives bend up:
// f = (x - 1)^2 + (y - 2)^2 + 1.5 x y from x on its lower bound 0 and y = -10, no iteration
// allowed. The slope of x is -17 there; y's step to 2, with x held on its bound, is 12, 0.93 of
// the size the objective shows of y, sqrt(f (H^-1)_yy) = sqrt(145 * 2 / 1.75) = 12.9: y's own
// distance, beside it; in the metric of the second derivatives relative to the objective, which
// bounds that, sqrt(H_yy 12^2 / f) = sqrt(2 * 144 / 145) = 1.4: the distance. Given the unknowns'
// names, the message names y by its own.
TEST(IpoptKuta, TheDistanceNamesTheUnknownFarthestFromTheOptimum) {
  Program p;
  p.x = {0.0, -10.0};
  p.lower = {0.0, -100.0};
  p.upper = {5.0, 100.0};
  p.objectives = {1,
                  [](const double* x, double* f) {
                    f[0] = (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2) + 1.5 * x[0] * x[1];
                  },
                  [](const double* x, double* J) { J[0] = 2 * (x[0] - 1) + 1.5 * x[1], J[1] = 2 * (x[1] - 2) + 1.5 * x[0]; }};
  for (const char* names : {"", "x y"}) {
    SCOPED_TRACE(names);
    Instance solver(p);
    ASSERT_EQ(solver.set("MaxIterations", KUTA_PARAMETER_INTEGER, 0), KUTA_STATUS_OK);
    ASSERT_EQ(solver.set("bound_push", KUTA_PARAMETER_REAL, 1e-12), KUTA_STATUS_OK) << solver.message();
    ASSERT_EQ(solver.set("bound_frac", KUTA_PARAMETER_REAL, 1e-12), KUTA_STATUS_OK) << solver.message();
    if (*names) {
      ASSERT_EQ(solver.set("UnknownNames", KUTA_PARAMETER_TEXT, 0.0, names), KUTA_STATUS_OK) << solver.message();
    }
    EXPECT_EQ(solver.solve(), KUTA_STATUS_ERROR);
    const std::string y = *names ? "y" : "unknown 1";
    EXPECT_EQ(solver.message().rfind("Ipopt solver: MaxIterations 0 was reached before an optimum: the point reached "
                                     "is 1.4e+00 from an optimum in the unknowns' sizes jointly (the Newton step's "
                                     "decrement; " +
                                         y + ", the farthest alone, is 9.3e-01 of its size from it)",
                                     0),
              0u)
        << solver.message();
  }
  // Names that are not one per unknown are refused.
  Instance solver(p);
  EXPECT_EQ(solver.set("UnknownNames", KUTA_PARAMETER_TEXT, 0.0, "x"), KUTA_STATUS_ERROR);
  EXPECT_EQ(solver.message(), "Ipopt solver: parameter 'UnknownNames' takes a text of 2 names");
}

// Far from an optimum the Newton step's quadratic model does not hold, and its length measures
// nothing: f = sqrt(1 + x^2) from x = 3, no iteration allowed. The step there is -30 (the
// curvature 10^-1.5 is small against the slope 0.95), which foretells a fall of 14.2, 4.5 times
// the objective, while the objective at its end, sqrt(1 + 27^2) = 27.0, rises by 7.5 times it: the
// failure says so, with no distance.
TEST(IpoptKuta, WhereTheNewtonModelDoesNotHoldNoDistanceIsQuoted) {
  Program p;
  p.x = {3.0};
  p.lower = {-100.0};
  p.upper = {100.0};
  p.objectives = {1, [](const double* x, double* f) { f[0] = std::sqrt(1 + x[0] * x[0]); },
                  [](const double* x, double* J) { J[0] = x[0] / std::sqrt(1 + x[0] * x[0]); }};
  Instance solver(p);
  ASSERT_EQ(solver.set("MaxIterations", KUTA_PARAMETER_INTEGER, 0), KUTA_STATUS_OK);
  EXPECT_EQ(solver.solve(), KUTA_STATUS_ERROR);
  EXPECT_EQ(solver.message(), "Ipopt solver: MaxIterations 0 was reached before an optimum: the point reached is no "
                              "optimum, and the Newton step there does not measure how far one is: the objective rises by 7.5e+00 of its value at the step's "
                              "end, where the step's quadratic model foretells a fall of 4.5e+00 (Ipopt ended with "
                              "Maximum_Iterations_Exceeded)");
}

TEST(IpoptKuta, PrintsNothingUnlessAnOptionAsks) {
  {
    Instance solver(hs035());
    testing::internal::CaptureStdout();
    solver.solve();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  Instance solver(hs035());
  ASSERT_EQ(solver.set("print_level", KUTA_PARAMETER_INTEGER, 5), KUTA_STATUS_OK);
  testing::internal::CaptureStdout();
  solver.solve();
  std::fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("iter"), std::string::npos) << printed;
}

TEST(IpoptKuta, UnknownHandlesAndBadArgumentsAreErrors) {
  Instance solver(hs035());
  int handle = solver.handle + 1000;
  solver.driver->solve(&handle);
  EXPECT_TRUE(solver.driver->isError());
  EXPECT_EQ(solver.message(), "Ipopt solver: unknown solver handle " + std::to_string(handle));
  int type = KUTA_PARAMETER_REAL;
  double value = 1e-6;
  solver.driver->set_parameter(&handle, "RelativeAccuracy", &type, &value, "");
  EXPECT_TRUE(solver.driver->isError());
  solver.driver->set_parameter(&solver.handle, nullptr, &type, &value, "");
  EXPECT_EQ(solver.message(), "Ipopt solver: invalid parameter");
  solver.driver->destroy(&handle);
  EXPECT_EQ(solver.driver->getStatus(), KUTA_STATUS_OK) << "nothing to destroy";

  // A name of any length gives a message within the buffer.
  std::string longName(3 * KUTA_PLUGIN_MESSAGE_SIZE, 'p');
  EXPECT_EQ(solver.set(longName.c_str(), KUTA_PARAMETER_TEXT, 0, "x"), KUTA_STATUS_WARNING);
  EXPECT_EQ(std::strlen(solver.driver->getMessage()), KUTA_PLUGIN_MESSAGE_SIZE - 1u);

  // Create without the callbacks that the counts need, or with negative counts.
  int h = 0, n = 2, nObj = 1, nEq = 1, nIneq = 0, negative = -1;
  double x[2] = {0, 0};
  solver.driver->create(&h, &n, &nObj, &nEq, &nIneq, variablesCallback, objectivesCallback, nullptr, nullptr,
                        objectiveJacobianCallback, nullptr, nullptr, x, nullptr, nullptr, &solver.engine);
  EXPECT_TRUE(solver.driver->isError());
  EXPECT_EQ(solver.message(), "Ipopt solver: invalid arguments to create");
  solver.driver->create(&h, &n, &nObj, &negative, &nIneq, variablesCallback, objectivesCallback, equalitiesCallback,
                        inequalitiesCallback, objectiveJacobianCallback, equalityJacobianCallback,
                        inequalityJacobianCallback, x, nullptr, nullptr, &solver.engine);
  EXPECT_TRUE(solver.driver->isError());
}

TEST(IpoptKuta, CrossedBoundsFailTheCreate) {
  Program p = hs035();
  p.lower[1] = 2;
  p.upper[1] = 1;
  Instance solver(p);
  EXPECT_TRUE(solver.driver->isError());
  EXPECT_EQ(solver.message(), "Ipopt solver: the lower bound 2 of unknown 1 lies above its upper bound 1");
}

TEST(IpoptKuta, JacobianCoordinatesOutsideTheirMatrixFailTheCreate) {
  Program p = hs071();
  p.inequalities.entries = {{0, 0}, {1, 1}, {0, 2}, {0, 3}};
  Instance rows(p);
  EXPECT_TRUE(rows.driver->isError());
  EXPECT_EQ(rows.message(),
            "Ipopt solver: entry 1 of the inequality Jacobian is (1, 1), outside its 1 rows and 4 columns");
  p.inequalities.entries = {{0, 0}, {0, 4}};
  Instance columns(p);
  EXPECT_EQ(columns.message(),
            "Ipopt solver: entry 1 of the inequality Jacobian is (0, 4), outside its 1 rows and 4 columns");
}

TEST(IpoptKuta, FailedEvaluationsFailTheSolve) {
  // A stop request: every value callback fails from some point on.
  for (int from : {0, 1, 5}) {
    SCOPED_TRACE(from);
    Instance solver(hs071());
    solver.engine.failFromVariablesCall = from;
    EXPECT_EQ(solver.solve(), KUTA_STATUS_ERROR);
    EXPECT_EQ(solver.message().rfind("Ipopt failed with ", 0), 0u) << solver.message();
  }
  // Only the evaluation at the solution fails: the engine does not hold the solution.
  Instance plain(hs035());
  ASSERT_EQ(plain.solve(), KUTA_STATUS_OK);
  Instance last(hs035());
  const std::string& log = plain.engine.log;
  last.engine.failOnlyVariablesCall = static_cast<int>(std::count(log.begin(), log.end(), 'v')) - 1;
  EXPECT_EQ(last.solve(), KUTA_STATUS_ERROR);
  EXPECT_EQ(last.message(), "Ipopt solver: the solution could not be evaluated");
  EXPECT_EQ(last.x, plain.x);
  // Jacobian values the engine could not write.
  Instance unwritten(hs035());
  unwritten.engine.leaveJacobianUnwritten = true;
  EXPECT_EQ(unwritten.solve(), KUTA_STATUS_ERROR);
  EXPECT_EQ(unwritten.message().rfind("Ipopt failed with ", 0), 0u) << unwritten.message();
}

// A point the engine cannot evaluate on the way (a simulation that fails at a trial's
// parameters) is a trial that does not lead on: the solve goes on from where it stands and ends
// at the optimum, whichever single evaluation of its course fails (the start's and the
// solution's aside, which end it).
TEST(IpoptKuta, AFailedEvaluationOnTheWayIsATrialThatDoesNotLeadOn) {
  // y = exp(-k t) at t = 1, 2, 3 from k = 0.5, fitted from k = 40 within 1e-3 <= k <= 100.
  Program decay;
  decay.x = {40.0};
  decay.lower = {1e-3};
  decay.upper = {100.0};
  decay.objectives = {1,
                      [](const double* x, double* f) {
                        f[0] = 0;
                        for (int t = 1; t <= 3; ++t) f[0] += std::pow(std::exp(-x[0] * t) - std::exp(-0.5 * t), 2);
                      },
                      [](const double* x, double* J) {
                        J[0] = 0;
                        for (int t = 1; t <= 3; ++t)
                          J[0] += -2 * t * std::exp(-x[0] * t) * (std::exp(-x[0] * t) - std::exp(-0.5 * t));
                      }};
  const struct {
    const char* name;
    Program program;
    std::vector<double> optimum;
  } cases[] = {{"Rosenbrock with a bound", boundedRosenbrock(), {0.5, 0.25}}, {"a decay from far", decay, {0.5}}};
  for (const auto& c : cases) {
    Instance plain(c.program);
    ASSERT_EQ(plain.solve(), KUTA_STATUS_OK) << c.name << ": " << plain.message();
    const std::string& log = plain.engine.log;
    const int calls = static_cast<int>(std::count(log.begin(), log.end(), 'v'));
    for (int failed = 1; failed + 1 < calls; ++failed) {
      SCOPED_TRACE(std::string(c.name) + ", failed call " + std::to_string(failed));
      Instance solver(c.program);
      solver.engine.failOnlyVariablesCall = failed;
      EXPECT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
      // Within the default RelativeAccuracy, 1e-3 of each unknown's size.
      for (size_t i = 0; i < c.optimum.size(); ++i) EXPECT_NEAR(solver.x[i], c.optimum[i], 1e-3 * c.optimum[i]) << i;
    }
  }
}

// A point whose objective the engine evaluates but whose gradient it cannot (a dynamic fit whose
// difference steps beside the point meet a simulation that fails) is a failed trial as well:
// Ipopt's invalid number at a point it accepted does not end the solve, which goes back to the
// last point whose gradient was read and reaches the optimum, whichever point of its course
// (the start's aside) fails so.
TEST(IpoptKuta, APointWhoseGradientFailsIsATrialThatDoesNotLeadOn) {
  // y = exp(-k t) at t = 1, 2, 3 from k = 0.5 with errors 0.01, -0.01 and 0.005, fitted from
  // k = 40 within 1e-3 <= k <= 100: its optimum k = 0.49849170694685 (mpmath, 40 digits), whose
  // size sqrt(F / F'') is 9.0e-3; and Rosenbrock's valley with a bound, at (0.5, 0.25).
  static const double errors[3] = {0.01, -0.01, 0.005};
  Program decay;
  decay.x = {40.0};
  decay.lower = {1e-3};
  decay.upper = {100.0};
  decay.objectives = {1,
                      [](const double* x, double* f) {
                        f[0] = 0;
                        for (int t = 1; t <= 3; ++t)
                          f[0] += std::pow(std::exp(-x[0] * t) - std::exp(-0.5 * t) - errors[t - 1], 2);
                      },
                      [](const double* x, double* J) {
                        J[0] = 0;
                        for (int t = 1; t <= 3; ++t)
                          J[0] += -2 * t * std::exp(-x[0] * t) * (std::exp(-x[0] * t) - std::exp(-0.5 * t) - errors[t - 1]);
                      }};
  const struct {
    const char* name;
    Program program;
    std::vector<double> optimum, within;
  } cases[] = {{"Rosenbrock with a bound", boundedRosenbrock(), {0.5, 0.25}, {5e-4, 2.5e-4}},
               {"a decay from far", decay, {0.49849170694685}, {2e-5}}};
  for (const auto& c : cases) {
    Instance plain(c.program);
    ASSERT_EQ(plain.solve(), KUTA_STATUS_OK) << c.name << ": " << plain.message();
    std::vector<std::vector<double>> points = plain.engine.objectiveJacobianPoints;
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    points.erase(std::remove_if(points.begin(), points.end(),
                                [&](const std::vector<double>& p) { return p == c.program.x || p == plain.x; }),
                 points.end());
    // Twelve of them, spread over the course.
    const size_t every = std::max<size_t>(1, points.size() / 12);
    int tried = 0;
    for (size_t k = 0; k < points.size(); k += every) {
      const std::vector<double>& p = points[k];
      ++tried;
      std::string at;
      for (double v : p) at += " " + std::to_string(v);
      SCOPED_TRACE(std::string(c.name) + ", gradient failing at" + at);
      Instance solver(c.program);
      solver.engine.objectiveJacobianFailsAt = {p};
      EXPECT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
      for (size_t i = 0; i < c.optimum.size(); ++i) EXPECT_NEAR(solver.x[i], c.optimum[i], c.within[i]) << i;
    }
    EXPECT_GT(tried, 5) << c.name;
  }
}

TEST(IpoptKuta, NoExceptionOfTheEngineLeavesThePlugin) {
  for (char where : std::string("vfghFGH")) {
    SCOPED_TRACE(where);
    Instance solver(hs071());
    solver.engine.throwIn = where;
    EXPECT_NO_THROW(solver.solve());
    EXPECT_TRUE(solver.driver->isError()) << solver.message();
  }
  Program p = hs071();
  Engine engine(p);
  engine.throwIn = 's';
  SmartPtr<KUTA::NLPSolverDriver> driver = new KUTA::NLPSolverDriver();
  ASSERT_FALSE(driver->load("ipopt_kuta", pluginDir));
  int h = 0, n = 4, nObj = 1, nEq = 1, nIneq = 1;
  EXPECT_NO_THROW(driver->create(&h, &n, &nObj, &nEq, &nIneq, variablesCallback, objectivesCallback,
                                 equalitiesCallback, inequalitiesCallback, objectiveJacobianCallback,
                                 equalityJacobianCallback, inequalityJacobianCallback, p.x.data(), p.lower.data(),
                                 p.upper.data(), &engine));
  EXPECT_TRUE(driver->isError());
  EXPECT_EQ(std::string(driver->getMessage()), "Ipopt solver: create failed");
}

TEST(IpoptKuta, ConstraintsWithoutJacobianEntries) {
  // A constant inequality that holds: its Jacobian has no entry at all.
  Program p = quadraticWithLinearEquality(false);
  p.equalities = Block();
  p.inequalities = {1, [](const double*, double* h) { h[0] = 1; }, [](const double*, double*) {}, {}, true};
  Instance solver(p);
  ASSERT_EQ(solver.driver->getStatus(), KUTA_STATUS_OK) << solver.message();
  solver.setAccuracies(1e-9);
  EXPECT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
  EXPECT_NEAR(solver.x[0], 1.0, 1e-5);
  EXPECT_NEAR(solver.x[1], 2.0, 1e-5);
}

TEST(IpoptKuta, AProgramWithoutUnknownsIsEvaluatedAndChecked) {
  for (double h : {1.0, -1.0}) {
    Program p;
    p.objectives = {1, [](const double*, double* f) { f[0] = 3; }, [](const double*, double*) {}};
    p.inequalities = {1, [h](const double*, double* out) { out[0] = h; }, [](const double*, double*) {}};
    Instance solver(p);
    ASSERT_EQ(solver.driver->getStatus(), KUTA_STATUS_OK) << solver.message();
    // Options, the program's and Ipopt's own, are taken, with nothing for them to act on.
    ASSERT_EQ(solver.setAccuracies(1e-9), KUTA_STATUS_OK) << solver.message();
    ASSERT_EQ(solver.set("mu_strategy", KUTA_PARAMETER_TEXT, 0, "adaptive"), KUTA_STATUS_OK) << solver.message();
    if (h > 0) {
      EXPECT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
    } else {
      EXPECT_EQ(solver.solve(), KUTA_STATUS_ERROR);
      EXPECT_EQ(solver.message(), "Ipopt solver: the problem has no unknowns and its constraints do not hold");
    }
    EXPECT_EQ(solver.engine.log.substr(0, 2), "vh");
  }
}

TEST(IpoptKuta, InstancesAreIndependent) {
  Instance first(hs035());
  Instance second(quadraticWithLinearEquality(false));
  EXPECT_NE(first.handle, second.handle);
  ASSERT_EQ(second.solve(), KUTA_STATUS_OK);
  ASSERT_EQ(first.solve(), KUTA_STATUS_OK);
  EXPECT_NEAR(first.x[2], 4.0 / 9.0, 1e-5);
  EXPECT_NEAR(second.x[1], 1.5, 1e-5);
  first.driver->destroy(&first.handle);
  EXPECT_EQ(first.solve(), KUTA_STATUS_ERROR);
  EXPECT_EQ(second.solve(), KUTA_STATUS_OK);
}

// A fit whose unknown sits at 1 - 3e-10 of [0, 1], as the engine's units place a parameter
// near a bound far from its value, with a size of 2e-12 there: 10 + ((x - a - b) / 1e-12)^2, a =
// 1 - 3e-10 and b = 4e-17, a third of the spacing of the numbers at a. The optimum a + b lies
// between two of them: the nearest, a, is 1.8e-5 of the unknown's size from it, and the Newton
// step there, b, moves x to no other number. At RelativeAccuracy 1e-10 that is the rounding of
// the unknown itself, which the warning names with the distance; it is not a point the solve
// failed to improve.
TEST(IpoptKuta, AStepWithinTheSpacingOfItsUnknownsIsTheirRounding) {
  const double a = 1 - 3e-10, b = 4e-17, s = 1e-12;
  ASSERT_LT(b, std::nextafter(a, 2.0) - a);
  Program p;
  p.x = {0.999};
  p.lower = {0.0};
  p.upper = {1.0};
  p.objectives = {1, [=](const double* x, double* f) { f[0] = 10 + std::pow((x[0] - a - b) / s, 2); },
                  [=](const double* x, double* J) { J[0] = 2 * ((x[0] - a) - b) / (s * s); }};
  Instance solver(std::move(p));
  ASSERT_EQ(solver.set("RelativeAccuracy", KUTA_PARAMETER_REAL, 1e-10), KUTA_STATUS_OK);
  EXPECT_EQ(solver.solve(), KUTA_STATUS_WARNING) << solver.message();
  EXPECT_NE(solver.message().find("rounding"), std::string::npos) << solver.message();
  EXPECT_LE(std::fabs(solver.x[0] - a), 2 * (std::nextafter(a, 2.0) - a)) << solver.x[0] - a;
}

// A vapour-pressure fit, ln P = A + B/T + C ln T + D T^6 on ten pressures with 1 % errors,
// handed over as an estimation hands its parameters: each scaled to [0, 1] between its bounds.
// D's optimum, 3.2e-17, sits at 0.5 between -1e-10 and 1e-10, where a step of 1e-13 of the range
// changes D T^6 by 10. The fit written four ways (D in units of 1e-17, every bound a hundred times
// farther, the bounds shifted, A's sign reversed) is the same fit and must end at the same
// optimum, that of a 40-digit Newton solve (mpmath, from scipy's least_squares).
struct Rewriting {
  const char* name;
  std::vector<double> lower, upper, scale;  // the model's parameter is scale * value
};

const double vapourT[10] = {300, 320, 340, 360, 380, 400, 420, 440, 460, 480};
const double vapourP[10] = {212.78357395137135, 506.76182485150576, 1093.299960041618,  2111.7362274750326,
                            3610.7715756928164, 5850.754091682362,  9211.468200653575,  13465.08106260468,
                            18812.233752233096, 26709.32421420227};
const double vapourOptimum[4] = {84.186263302667242738, -7189.9847043555029069, -9.6232552623885224473,
                                 3.1991492207696597726e-17};
const double vapourLeast = 10.306402056856619863;

Program vapourPressure(const Rewriting& w, const std::vector<double>& start) {
  Program p;
  p.lower = {0, 0, 0, 0};
  p.upper = {1, 1, 1, 1};
  for (int k = 0; k < 4; ++k) p.x.push_back((start[k] / w.scale[k] - w.lower[k]) / (w.upper[k] - w.lower[k]));
  auto parameters = [w](const double* u, double* theta, double* dtheta) {
    for (int k = 0; k < 4; ++k) {
      dtheta[k] = w.scale[k] * (w.upper[k] - w.lower[k]);
      theta[k] = w.scale[k] * (w.lower[k] + u[k] * (w.upper[k] - w.lower[k]));
    }
  };
  p.objectives = {1,
                  [parameters](const double* u, double* f) {
                    double theta[4], dtheta[4];
                    parameters(u, theta, dtheta);
                    f[0] = 0;
                    for (int i = 0; i < 10; ++i) {
                      const double T = vapourT[i];
                      const double r = (std::exp(theta[0] + theta[1] / T + theta[2] * std::log(T) +
                                                 theta[3] * std::pow(T, 6)) - vapourP[i]) / (0.01 * vapourP[i]);
                      f[0] += r * r;
                    }
                  },
                  [parameters](const double* u, double* J) {
                    double theta[4], dtheta[4];
                    parameters(u, theta, dtheta);
                    std::fill(J, J + 4, 0.0);
                    for (int i = 0; i < 10; ++i) {
                      const double T = vapourT[i], sigma = 0.01 * vapourP[i];
                      const double P = std::exp(theta[0] + theta[1] / T + theta[2] * std::log(T) + theta[3] * std::pow(T, 6));
                      const double r = (P - vapourP[i]) / sigma, d[4] = {1.0, 1.0 / T, std::log(T), std::pow(T, 6)};
                      for (int k = 0; k < 4; ++k) J[k] += 2 * r * P / sigma * d[k] * dtheta[k];
                    }
                  }};
  return p;
}

TEST(IpoptKuta, AFitEndsAtTheSameOptimumWhateverTheUnitsBoundsAndSignsOfItsParameters) {
  const std::vector<Rewriting> rewritings = {
      {"as written", {-1e3, -1e6, -100, -1e-10}, {1e3, -1, 100, 1e-10}, {1, 1, 1, 1}},
      {"D in units of 1e-17", {-1e3, -1e6, -100, -1e7}, {1e3, -1, 100, 1e7}, {1, 1, 1, 1e-17}},
      {"bounds a hundred times farther", {-1e5, -1e8, -1e4, -1e-8}, {1e5, -0.01, 1e4, 1e-8}, {1, 1, 1, 1}},
      {"bounds shifted", {0, -2e4, -50, -2e-11}, {500, -1e3, 300, 3e-10}, {1, 1, 1, 1}},
      {"A's sign reversed", {-1e3, -1e6, -100, -1e-10}, {1e3, -1, 100, 1e-10}, {-1, 1, 1, 1}},
  };
  const std::vector<std::vector<double>> starts = {
      {80.0, -7000.0, -9.0, 2.7e-17},
      {vapourOptimum[0], vapourOptimum[1], vapourOptimum[2], vapourOptimum[3]},
  };
  for (const Rewriting& w : rewritings)
    for (const std::vector<double>& start : starts)
      for (double accuracy : {1e-3, 1e-10}) {
        SCOPED_TRACE(std::string(w.name) + " from " + std::to_string(start[0]) + " at " + std::to_string(accuracy));
        Instance solver(vapourPressure(w, start));
        ASSERT_EQ(solver.set("RelativeAccuracy", KUTA_PARAMETER_REAL, accuracy), KUTA_STATUS_OK);
        const int status = solver.solve();
        // Within the accuracy, or held by the rounding of the values, which the warning names.
        if (status == KUTA_STATUS_WARNING)
          EXPECT_NE(solver.message().find("rounding"), std::string::npos) << solver.message();
        else
          EXPECT_EQ(status, KUTA_STATUS_OK) << solver.message();
        double theta[4];
        for (int k = 0; k < 4; ++k)
          theta[k] = w.scale[k] * (w.lower[k] + solver.x[k] * (w.upper[k] - w.lower[k]));
        double f = 0;
        solver.engine.program.objectives.values(solver.x.data(), &f);
        // The objective within 1e-6 of the least (RelativeAccuracy r: about r^2 / 2 of it).
        EXPECT_LE(f - vapourLeast, 1e-6 * vapourLeast) << f;
        if (accuracy < 1e-6) {
          for (int k = 0; k < 4; ++k) EXPECT_NEAR(theta[k], vapourOptimum[k], 1e-6 * std::fabs(vapourOptimum[k])) << k;
        }
      }
}

// A descent's step that falls by more than its model foretold is lengthened while the objective
// keeps falling, and the trial beyond the point it takes reads the objective there; the next
// iteration starts at the point taken, whose objective it read before and does not read again.
// The vapour-pressure fit from B and from C a tenth of their optima: no point of the solve has
// its objective read twice (6 and 7 of 61 and 177 reads were when the descent read them again).
TEST(IpoptKuta, NoPointsObjectiveIsReadTwice) {
  const Rewriting asWritten = {"as written", {-1e3, -1e6, -100, -1e-10}, {1e3, -1, 100, 1e-10}, {1, 1, 1, 1}};
  const std::vector<std::vector<double>> starts = {{84.19, -700.0, -9.62, 3.2e-17}, {84.19, -7190.0, -0.962, 3.2e-17}};
  for (const std::vector<double>& start : starts) {
    SCOPED_TRACE(start[1]);
    Program p = vapourPressure(asWritten, start);
    auto read = std::make_shared<std::vector<std::vector<double>>>();
    const Values values = p.objectives.values;
    p.objectives.values = [values, read](const double* u, double* f) {
      read->emplace_back(u, u + 4);
      values(u, f);
    };
    Instance solver(std::move(p));
    solver.solve();
    std::vector<std::vector<double>> points = *read;
    std::sort(points.begin(), points.end());
    const size_t reads = points.size();
    points.erase(std::unique(points.begin(), points.end()), points.end());
    EXPECT_EQ(reads, points.size()) << solver.message();
  }
}
// The Wilson equation's bubble pressure of a binary (pure pressures 80000 and 35000 Pa) fitted to
// twelve compositions from 0.02 to 0.98, the squares over a variance of 1e4: the objective of the
// parameters L12, L21, its gradient by complex steps (exact to the rounding). Its optimum, by
// Newton's method in mpmath at 40 digits (tests/data/estimation/corner_sweep.py): L12 =
// 0.3419637832119519728, L21 = 0.9096808142994922945, objective 7.3524635273745.
template <typename T>
T wilsonSquares(const T& L12, const T& L21) {
  static const double P[] = {39010.79, 51053.98, 58050.65, 62819.73, 66527.22, 69210.64,
                             71816.97, 73982.00, 76053.82, 77814.55, 79010.27, 79924.55};
  T sum = 0.0;
  for (int i = 0; i < 12; ++i) {
    const double x = 0.02 + 0.96 * i / 11.0;
    const T a = x + L12 * (1.0 - x), b = (1.0 - x) + L21 * x, t = L12 / a - L21 / b;
    const T r = x * std::exp(-std::log(a) + (1.0 - x) * t) * 80000.0 +
                (1.0 - x) * std::exp(-std::log(b) - x * t) * 35000.0 - P[i];
    sum += r * r / 10000.0;
  }
  return sum;
}

Program wilsonFit(double L12, double L21) {
  Program p;
  p.x = {L12, L21};
  p.lower = {0.11666666666666665, 0.3};
  p.upper = {1.05, 2.7};
  p.objectives = {1, [](const double* x, double* f) { f[0] = wilsonSquares(x[0], x[1]); },
                  [](const double* x, double* J) {
                    using C = std::complex<double>;
                    const double h = 1e-30;
                    J[0] = std::imag(wilsonSquares(C(x[0], h), C(x[1], 0.0))) / h;
                    J[1] = std::imag(wilsonSquares(C(x[0], 0.0), C(x[1], h))) / h;
                  }};
  return p;
}

// A start with every parameter on a bound that the objective's slope pulls it away from is no
// optimum, however short the Newton step there, which the second derivatives of the corner bend
// out through the bounds: from the upper corner the solve ended at its start with "converged"
// after one objective and four gradients, at an objective 7e4 times the optimum's. From every
// corner, and from the middle of every edge, the solve reaches the optimum; judged where it
// stands, the corner is a failure that names the parameter and its bound.
TEST(IpoptKuta, AStartOnBoundsItsSlopePullsAwayFromReachesTheOptimum) {
  const double L12 = 0.3419637832119519728, L21 = 0.9096808142994922945;
  const Program bounds = wilsonFit(0.5, 1.0);
  std::vector<std::vector<double>> starts;
  for (double a : {bounds.lower[0], bounds.upper[0]})
    for (double b : {bounds.lower[1], bounds.upper[1]}) starts.push_back({a, b});
  starts.push_back({bounds.lower[0], 1.5}), starts.push_back({bounds.upper[0], 1.5});
  starts.push_back({0.5, bounds.lower[1]}), starts.push_back({0.5, bounds.upper[1]});
  for (const std::vector<double>& start : starts) {
    SCOPED_TRACE(std::to_string(start[0]) + ", " + std::to_string(start[1]));
    Instance solver(wilsonFit(start[0], start[1]));
    ASSERT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
    EXPECT_NEAR(solver.x[0], L12, 1e-5) << solver.message();
    EXPECT_NEAR(solver.x[1], L21, 1e-5) << solver.message();
  }
  Instance judged(wilsonFit(bounds.upper[0], bounds.upper[1]));
  ASSERT_EQ(judged.set("MaxIterations", KUTA_PARAMETER_INTEGER, 0), KUTA_STATUS_OK);
  ASSERT_EQ(judged.set("UnknownNames", KUTA_PARAMETER_TEXT, 0.0, "L12 L21"), KUTA_STATUS_OK) << judged.message();
  EXPECT_EQ(judged.solve(), KUTA_STATUS_ERROR) << judged.message();
  EXPECT_NE(judged.message().find("sits on its upper bound"), std::string::npos) << judged.message();
}

// The descent before Ipopt spends MaxIterations with the steps it takes, and the budget ends it:
// Rosenbrock's function from (-1.2, 1) takes tens of steps to its optimum (0.5, 0.25) on x's
// bound, so that five iterations end short of it, out of iterations, where the same solve with
// the default budget reaches it.
TEST(IpoptKuta, TheDescentSpendsTheIterationBudgetWithItsSteps) {
  Instance few(boundedRosenbrock());
  ASSERT_EQ(few.set("MaxIterations", KUTA_PARAMETER_INTEGER, 5), KUTA_STATUS_OK);
  EXPECT_EQ(few.solve(), KUTA_STATUS_ERROR) << few.message();
  EXPECT_NE(few.message().find("Maximum_Iterations_Exceeded"), std::string::npos) << few.message();
  Instance plain(boundedRosenbrock());
  ASSERT_EQ(plain.solve(), KUTA_STATUS_OK) << plain.message();
  EXPECT_NEAR(plain.x[0], 0.5, 1e-6);
  EXPECT_NEAR(plain.x[1], 0.25, 1e-5);
}

// A stop asked for while a solve runs (kuta's Ctrl-C or SIGTERM) makes the engine refuse every
// evaluation from then on, and the solve must end at once: each loop of the descent and of the
// verdict takes a refused evaluation as a trial that does not lead on and spends an iteration of
// MaxIterations on it, and Ipopt stops after an iteration whose every trial was refused. From
// whichever call of the Wilson fit and of Rosenbrock's function the refusals begin, the solve
// fails after a few more.
TEST(IpoptKuta, ASolveWhoseEvaluationsAreRefusedEndsWithinItsBudget) {
  for (const Program& program : {wilsonFit(1.05, 2.7), boundedRosenbrock()}) {
    Instance plain(program);
    ASSERT_EQ(plain.set("MaxIterations", KUTA_PARAMETER_INTEGER, 300), KUTA_STATUS_OK);
    ASSERT_EQ(plain.solve(), KUTA_STATUS_OK) << plain.message();
    const int calls = plain.engine.variablesCalls;
    int most = 0;
    for (int from = 1; from < calls; ++from) {
      SCOPED_TRACE("refused from call " + std::to_string(from));
      Instance solver(program);
      ASSERT_EQ(solver.set("MaxIterations", KUTA_PARAMETER_INTEGER, 300), KUTA_STATUS_OK);
      solver.engine.failFromVariablesCall = from;
      EXPECT_EQ(solver.solve(), KUTA_STATUS_ERROR) << solver.message();
      const std::string& log = solver.engine.log;
      most = std::max(most, static_cast<int>(std::count(log.begin(), log.end(), 'v')) - from);
    }
    // The descent's trials shrink to nothing in a few tens, and Ipopt stops at the first iteration
    // whose every trial was refused: far fewer than the 300 iterations of the budget, each of
    // which spent tens of refused trials of Ipopt's line search and restoration (16185 calls).
    EXPECT_LE(most, 100);
  }
}

// min obj with obj = ((x - 3c) / c)^2 + 1, from x = 1: the optimum x = 3c in closed form. At
// c = 1e12 the model's x - 3c rounds to 5e-4, the second derivatives differenced over a step of
// 1e-4 of x's size at the start read exactly nothing, and the step along x read zero: exit 0 at
// the start with obj = 10. Differenced again at a scale the model resolves, the Newton step
// reaches 3c (its end corrected back onto the equality, which bends by 9 over it).
Program scaledParabola(double c) {
  Program p;
  p.x = {1.0, ((1.0 - 3 * c) / c) * ((1.0 - 3 * c) / c) + 1};
  p.lower = {-none, -none};
  p.upper = {none, none};
  p.objectives = {1, [](const double* x, double* f) { f[0] = x[1]; },
                  [](const double*, double* J) { J[0] = 0, J[1] = 1; }};
  p.equalities = {1,
                  [c](const double* x, double* g) { g[0] = ((x[0] - 3 * c) / c) * ((x[0] - 3 * c) / c) + 1 - x[1]; },
                  [c](const double* x, double* J) { J[0] = 2 * (x[0] - 3 * c) / (c * c), J[1] = -1; }};
  return p;
}

TEST(IpoptKuta, AnUnknownOfAnyScaleReachesItsOptimum) {
  for (double c : {1e-6, 1.0, 1e8, 1e10, 1e12, 1e15, 1e18}) {
    SCOPED_TRACE(c);
    Instance solver(scaledParabola(c));
    EXPECT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
    EXPECT_NEAR(solver.x[0], 3 * c, 1e-6 * 3 * c) << solver.message();
    EXPECT_NEAR(solver.x[1], 1.0, 1e-9);
  }
}

// Optima beyond 1e19: min (ln(x / 3e20))^2 + 1 over x in [1e-30, no bound] from 1 ends at 3e20,
// no unbounded program; min -ln(x) over [1, 1e25] ends on its declared bound 1e25, which Ipopt
// took for none (at 1e19 and beyond) and ran past.
TEST(IpoptKuta, AFiniteOptimumOrABoundBeyond1e19IsNoUnboundedProgram) {
  const struct {
    double upper, optimum;
    std::function<double(double)> f, df;
  } cases[] = {{none, 3e20, [](double x) { return std::log(x / 3e20) * std::log(x / 3e20) + 1; },
                [](double x) { return 2 * std::log(x / 3e20) / x; }},
               {1e25, 1e25, [](double x) { return -std::log(x); }, [](double x) { return -1 / x; }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.optimum);
    Program p;
    p.x = {1.0, c.f(1.0)};
    p.lower = {1e-30, -none};
    p.upper = {c.upper, none};
    p.objectives = {1, [](const double* x, double* f) { f[0] = x[1]; },
                    [](const double*, double* J) { J[0] = 0, J[1] = 1; }};
    const auto f = c.f, df = c.df;
    p.equalities = {1, [f](const double* x, double* g) { g[0] = f(x[0]) - x[1]; },
                    [df](const double* x, double* J) { J[0] = df(x[0]), J[1] = -1; }};
    Instance solver(p);
    EXPECT_EQ(solver.solve(), KUTA_STATUS_OK) << solver.message();
    EXPECT_NEAR(solver.x[0], c.optimum, 1e-6 * c.optimum) << solver.message();
  }
}

// A failure's distance is said in the unknowns an optimisation leaves free, and one that the
// budget ended says so first: min (x - 3)^2 + r^2 with r = x - 1 from x = 1.001, judged where it
// stands. The Newton step to x = 2 moves x by 1.0 of its size and r, 0.001 there, by 1e3 of its.
TEST(IpoptKuta, AFailureIsSaidInTheFreeUnknownsAndTheBudgetFirst) {
  Program p;
  p.x = {1.001, 0.001};
  p.lower = {-none, -none};
  p.upper = {none, none};
  p.objectives = {1, [](const double* x, double* f) { f[0] = (x[0] - 3) * (x[0] - 3) + x[1] * x[1]; },
                  [](const double* x, double* J) { J[0] = 2 * (x[0] - 3), J[1] = 2 * x[1]; }};
  p.equalities = {1, [](const double* x, double* g) { g[0] = x[0] - 1 - x[1]; },
                  [](const double*, double* J) { J[0] = 1, J[1] = -1; }};
  const struct {
    const char* free;
    const char* message;
  } cases[] = {{"", "Ipopt solver: MaxIterations 0 was reached before an optimum: the point reached is 1.0e+03 of the "
                    "size of r from an optimum, more than RelativeAccuracy 0.001 (Ipopt ended with "
                    "Maximum_Iterations_Exceeded)"},
               {"0", "Ipopt solver: MaxIterations 0 was reached before an optimum: the point reached is 1.0e+00 of "
                     "the size of x from an optimum, more than RelativeAccuracy 0.001 (Ipopt ended with "
                     "Maximum_Iterations_Exceeded)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    Instance solver(p);
    ASSERT_EQ(solver.set("MaxIterations", KUTA_PARAMETER_INTEGER, 0), KUTA_STATUS_OK);
    ASSERT_EQ(solver.set("UnknownNames", KUTA_PARAMETER_TEXT, 0.0, "x r"), KUTA_STATUS_OK) << solver.message();
    if (*c.free) {
      ASSERT_EQ(solver.set("FreeUnknowns", KUTA_PARAMETER_TEXT, 0.0, c.free), KUTA_STATUS_OK) << solver.message();
    }
    EXPECT_EQ(solver.solve(), KUTA_STATUS_ERROR);
    EXPECT_EQ(solver.message(), c.message);
  }
  // Places that are not unknowns' are refused.
  for (const char* free : {"2", "-1", "x", ""}) {
    Instance solver(p);
    EXPECT_EQ(solver.set("FreeUnknowns", KUTA_PARAMETER_TEXT, 0.0, free), KUTA_STATUS_ERROR) << free;
    EXPECT_EQ(solver.message(), "Ipopt solver: parameter 'FreeUnknowns' takes a text of places from 0 to 1, apart by blanks");
  }
}

}  // namespace
