// The values a model gives its solves, through the kuta program as a subprocess: a specified
// variable starts at its SPECIFY value, a derived FlowSheet's own SET stays over its base's,
// an Optimization's GUESS reaches the FlowSheet solved before its program, a
// Reconciliation's FREE variables start at their SPECIFY values (or their GUESS); every solve
// of an Estimation starts at the SPECIFY values, and the FlowSheet an Optimization solves
// first takes the Optimization's SET. The models are in tests/data/kuta/starts; the numbers
// are closed forms, the reconciled flows the weighted least-squares projection of reference.py
// (numpy) and the estimates the least-squares slopes of compression_fit.py.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kuta/program_output.h"
#include "kuta/program_run.h"
#include "platform/temp_tree.h"

namespace {

using kuta_test::expectRelative;
using kuta_test::listed;
using kuta_test::ProgramRun;
using kuta_test::vectorAfter;

const std::string KUTA = KUTA_PROGRAM;
const std::string MODELS = std::string(KUTA_TEST_DATA_DIR) + "/kuta/starts";

// kuta run on an entity of a model file of the starts folder, copied into a scratch folder
// named after the entity.
ProgramRun runEntity(const TempTree& tree, const std::string& file, const std::string& entity) {
  const std::string dir = tree.dir(entity);
  kuta_test::copyFolder(MODELS, dir);
  return kuta_test::run(dir, {KUTA, file, entity});
}

// P is specified at 5e5 Pa within its bounds 1e5 to 1e7 (its default is 1): the solve starts
// there, whatever a GUESS says, and so does the initial condition of a dynamic run; a P that
// ramps in time starts at its value at the start time, in time and in a steady state. With an
// equation that has no root the same start still fails.
TEST(ModelStarts, ASpecifiedVariableStartsAtItsSpecifiedValue) {
  TempTree tree;
  for (const char* entity : {"Compressed", "GuessedBelow", "InTime", "Ramped", "RampedAtOne"}) {
    const ProgramRun r = runEntity(tree, "specified.ktl", entity);
    ASSERT_EQ(r.exitCode, 0) << entity << "\n" << r.out << r.err;
    EXPECT_EQ(listed(r.out, "P"), 5e5) << entity;
    expectRelative(listed(r.out, "T"), 300.0 * std::pow(4e6 / 5e5, 0.2857), 1e-10, std::string(entity) + " T");
  }

  const ProgramRun none = runEntity(tree, "specified.ktl", "NoRoot");
  EXPECT_EQ(none.exitCode, 1) << none.out << none.err;
  EXPECT_NE(none.out.find("Steady state could not be solved!"), std::string::npos) << none.out;
}

// Along the chain C as B as A each FlowSheet's own SET of P0 stays, while the SET of p in
// the model Gauge stays over those that A and B write for g.p.
TEST(ModelStarts, ADerivedFlowSheetKeepsItsOwnSet) {
  const struct {
    const char* entity;
    double P;
  } cases[] = {{"A", 5e5}, {"B", 2e6}, {"C", 3e6}};
  TempTree tree;
  for (const auto& c : cases) {
    const ProgramRun r = runEntity(tree, "derived_sets.ktl", c.entity);
    ASSERT_EQ(r.exitCode, 0) << c.entity << "\n" << r.out << r.err;
    EXPECT_EQ(listed(r.out, "P0"), c.P) << c.entity;
    EXPECT_EQ(listed(r.out, "P"), c.P) << c.entity;
    EXPECT_EQ(listed(r.out, "g.p"), 3.0) << c.entity;
    EXPECT_EQ(listed(r.out, "g.y"), 3.0) << c.entity;
  }
}

// The bundled series-reaction example with k1 = 1 SET in an Optimization of its own: the
// optimum residence time is 1 / sqrt(k1 k2), not that of the FlowSheet's k1 = 0.5.
TEST(ModelStarts, AnOptimizationKeepsItsOwnSet) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  {
    std::ofstream model(dir + "/series.ktl");
    model << kuta_test::readFile(std::string(KUTA_SOURCE_DIR) + "/examples/kuta-optimisation/series.ktl")
          << "\nOptimization FasterFirstStep as Series\n"
             "  OPTIONS\n"
             "    NLASolver(RelativeAccuracy = 1e-12, AbsoluteAccuracy = 1e-12);\n"
             "    NLPSolver(RelativeAccuracy = 1e-12, AbsoluteAccuracy = 1e-12, MaxIterations = 200);\n"
             "  SET\n"
             "    k1 = 1.0;\n"
             "  MAXIMIZE\n"
             "    CB;\n"
             "  FREE\n"
             "    tau;\n"
             "end\n";
  }
  const ProgramRun r = kuta_test::run(dir, {KUTA, "series.ktl", "FasterFirstStep"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(listed(r.out, "k1"), 1.0);
  expectRelative(listed(r.out, "tau"), 1.0 / std::sqrt(1.0 * 0.2), 1e-8, "tau");
}

// The train's inner FlowSheet starts at the specified Pm (5e5 Pa, and 1.6e5 Pa in the
// derived LowStart), so the program starts from its solved state and reaches the optimum.
TEST(ModelStarts, TheOptimisationStartsFromTheSpecifiedPressure) {
  const double a = 0.2857;
  const double optimum = 1e5 * std::sqrt(4e6 / 1e5) * std::pow(315.0 / 300.0, 1.0 / (2.0 * a));
  TempTree tree;
  for (const char* entity : {"Cheapest", "CheapestFromLow"}) {
    const ProgramRun r = runEntity(tree, "train.ktl", entity);
    ASSERT_EQ(r.exitCode, 0) << entity << "\n" << r.out << r.err;
    expectRelative(listed(r.out, "Pm"), optimum, 1e-6, std::string(entity) + " Pm");
    const double W1 = 1000.0 * 300.0 * (std::pow(optimum / 1e5, a) - 1.0);
    const double W2 = 1000.0 * 315.0 * (std::pow(4e6 / optimum, a) - 1.0);
    expectRelative(listed(r.out, "Wtot"), W1 + W2, 1e-9, std::string(entity) + " Wtot");
  }
}

// The branch of (x - 1)^2 = u that the optimum lies on is the one the inner FlowSheet was
// solved on: the Optimization's GUESS of x is applied after its FlowSheet's and wins.
TEST(ModelStarts, TheOptimizationsGuessChoosesTheBranch) {
  const double lower = 1.0 - std::sqrt(0.0127), upper = 1.0 + std::sqrt(0.0127);
  const struct {
    const char* entity;
    double x;
  } cases[] = {{"Lower", lower}, {"Upper", upper}, {"UpperFromTheFlowSheet", upper}, {"LowerOverTheFlowSheet", lower}};
  TempTree tree;
  for (const auto& c : cases) {
    const ProgramRun r = runEntity(tree, "branches.ktl", c.entity);
    ASSERT_EQ(r.exitCode, 0) << c.entity << "\n" << r.out << r.err;
    expectRelative(listed(r.out, "x"), c.x, 1e-6, c.entity);
  }
}

// The FREE flows of the steam header start at their SPECIFY values, where every flow is
// within its bounds, or at the GUESS of the FlowSheet; from F4 = 80 kg/s the first inner
// solve fails and so does the job, which names the start and the flow outside its bounds.
TEST(ModelStarts, AReconciliationStartsAtTheSpecifiedValuesOfItsFreeVariables) {
  // reference.py
  const std::vector<double> projection = {100.253066666667, 39.8050666666667, 35.7981333333333, 24.6498666666667,
                                          75.6032,          60.448,           39.8050666666667};
  TempTree tree;
  for (const char* entity : {"Steam", "SteamFromGuess"}) {
    const ProgramRun r = runEntity(tree, "header.ktl", entity);
    ASSERT_EQ(r.exitCode, 0) << entity << "\n" << r.out << r.err;
    const std::vector<double> values = vectorAfter(r.out, "Reconciled Values: ");
    ASSERT_EQ(values.size(), projection.size()) << r.out;
    for (size_t i = 0; i < values.size(); ++i)
      expectRelative(values[i], projection[i], 1e-10, std::string(entity) + " F" + std::to_string(i + 1));
  }
  const ProgramRun failed = runEntity(tree, "header.ktl", "SteamFromMakeup");
  EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
  EXPECT_NE(failed.out.find("Reconciliation of 'SteamFromMakeup': the model could not be solved at the start, F1 = 100, "
                            "F2 = 40, F4 = 80: "),
            std::string::npos)
      << failed.out;
  EXPECT_NE(failed.out.find("(F3) is -20, below its lower bound 0"), std::string::npos) << failed.out;
}

// The inlet temperature of the compression fits, whose specified suction pressure would start
// far below its bounds: every solve of the estimation, steady or in time, starts the pressure at
// its SPECIFY value (a ramp's at the time of the first row) or at the row's measured value, and
// the estimate is the least-squares slope of compression_fit.py.
TEST(ModelStarts, AnEstimationStartsAtTheSpecifiedValues) {
  // compression_fit.py
  // The ramp's fit at RelativeAccuracy 1e-12 is differenced from simulations at 1e-10: it ends
  // within what its first derivatives tell, and its run says that the integrator's tolerances
  // limit it, measured by simulations at a hundredth of them (the solver took it for the
  // rounding of its simulations, 2.2e-9 of T0 from the optimum, before it knew the accuracy of
  // its gradient).
  const struct {
    const char* entity;
    double T0;
    bool derivativesLimit;
  } cases[] = {{"DeliveryPressures", 300.045814223868, false},
               {"SuctionPressures", 300.365500635825, false},
               {"SuctionSteps", 299.830337205544, false},
               {"SuctionRamp", 299.961755932738, true}};
  TempTree tree;
  for (const auto& c : cases) {
    const ProgramRun r = runEntity(tree, "compression_fit.ktl", c.entity);
    ASSERT_EQ(r.exitCode, 0) << c.entity << "\n" << r.out << r.err;
    const std::vector<double> estimates = vectorAfter(r.out, "Parameters Estimatives: ");
    ASSERT_EQ(estimates.size(), 1u) << r.out;
    expectRelative(estimates[0], c.T0, 1e-9, c.entity);
    if (c.derivativesLimit) {
      EXPECT_NE(r.out.find("Warning: the integrator's tolerances limit the estimate of T0: simulations at a "
                           "hundredth of the integrator's tolerances place it within "),
                std::string::npos)
          << r.out;
    }
  }
}

// The FlowSheet solved before the program takes the Optimization's SET a = 3 over its own
// a = -2, at which it has no root; without that SET the job still fails.
TEST(ModelStarts, TheInnerFlowSheetTakesTheOptimizationsSet) {
  TempTree tree;
  const ProgramRun r = runEntity(tree, "program_set.ktl", "Nearest");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(listed(r.out, "a"), 3.0);
  expectRelative(listed(r.out, "x"), 3.0, 1e-8, "x");
  expectRelative(listed(r.out, "u"), 9.0 - 3.0, 1e-8, "u");

  const ProgramRun unset = runEntity(tree, "program_set.ktl", "Unset");
  EXPECT_EQ(unset.exitCode, 1) << unset.out << unset.err;
  EXPECT_NE(unset.out.find("Error in FlowSheet simulation!"), std::string::npos) << unset.out;
}

// A failure names a start outside the bounds as the model writes it, and only a start outside
// them: T started at 1 below its lower bound 250 is quoted as 1, and x started exactly at its
// upper bound 1 is inside, though the solve is handed both a little higher (outside_bounds.ktl).
TEST(ModelStarts, AFailureQuotesTheStartsAsTheModelGivesThem) {
  const struct {
    const char* entity;
    const char* said;  // what follows the failure, nothing where every start is inside
  } cases[] = {
      {"BelowABound",
       "; the start lies outside the bounds the model declares: variable 2 (T) starts at 1, below its lower bound "
       "250\n"},
      {"OnABound", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runEntity(tree, "outside_bounds.ktl", c.entity);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const size_t error = r.out.find("Error: KINSOL found no root of the block of equation 1 (a.*a.+1=0)");
    ASSERT_NE(error, std::string::npos) << r.out;
    const std::string line = r.out.substr(error, r.out.find('\n', error) + 1 - error);
    EXPECT_EQ(line.find("the start lies"), line.rfind("the start lies")) << line;
    const std::string said = c.said;
    ASSERT_GE(line.size(), said.size());
    EXPECT_EQ(line.substr(line.size() - said.size()), said) << line;
    if (said == "\n") {
      EXPECT_EQ(line.find("the start lies"), std::string::npos) << line;
    }
  }
}

}  // namespace
