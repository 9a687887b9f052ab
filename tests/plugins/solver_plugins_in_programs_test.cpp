// The project's solver plug-ins under the programs that use them, each run as a subprocess in a
// scratch folder on a model of tests/data/plugins: what a solve that fails or ends at a bound
// means for the program's exit status, its messages and the values it lists.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kuta/program_run.h"
#include "platform/temp_tree.h"

namespace {

using kuta_test::ProgramRun;

const std::string KUTA = KUTA_PROGRAM;
const std::string PEXA = PEXA_PROGRAM;
const std::string DATA = std::string(KUTA_TEST_DATA_DIR) + "/plugins/";

// The model copied into the folder "job" of the tree, the program run there.
ProgramRun runOn(const TempTree& tree, const std::string& model, std::vector<std::string> argv) {
  tree.file("job/" + model, kuta_test::readFile(DATA + model));
  return kuta_test::run(tree.path("job"), argv);
}

// The value of the line "  name = value", or "  name = value [unit]", of kuta's values listing.
double listed(const std::string& out, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\n  " + name + " = ([^ \n]+)( \\[[^\\]\n]*\\])?\n"))) {
    ADD_FAILURE() << "no value of " << name << " in\n" << out;
    return NAN;
  }
  return std::stod(m[1]);
}

// A flash above its dew point has no steady state; KINSOL ends far from a root (on a small step
// or on a line search that finds no better point, from T at its specified 450 K), which must
// not pass for a solution.
TEST(SolverPluginsInPrograms, SteadyStateWithoutARootFailsInKutaAndPexa) {
  const std::string stall = "Error: KINSOL (stopped with KIN_STEP_LT_STPTOL|failed with KIN_LINESEARCH_NONCONV: "
                            "[^\n]* The last point is) away from a solution: the full Newton step there is ";
  // With the default accuracies and the examples' tight ones.
  using Accuracies = std::tuple<std::string, std::string, std::string>;  // entity, relative, absolute
  for (const auto& [entity, relative, absolute] :
       {Accuracies{"Flash", "0.0001", "1e-06"}, Accuracies{"TightFlash", "1e-12", "1e-12"}}) {
    SCOPED_TRACE(entity);
    TempTree tree;
    const ProgramRun r = runOn(tree, "flash_above_dew_point.ktl", {KUTA, "flash_above_dew_point.ktl", entity});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // Far from a root by both measures: the Newton step and a residual against its terms.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.out, m,
        std::regex(stall + "([^ ]+) of the variables, above the relative accuracy " + relative +
                   "; of the residuals against their limits the largest is equation [0-9]+'s, [^ ]+, which is "
                   "([^ ]+) of its terms \\([^ ]+\\), above the absolute accuracy " + absolute +
                   " plus the relative accuracy times those terms\n")))
        << r.out;
    EXPECT_GT(std::stod(m[2]), 1.0);
    // A residual of a tenth of its terms and more, where rounding explains 1e-16 of them.
    EXPECT_GT(std::stod(m[3]), 0.05);
    EXPECT_NE(r.out.find("Steady state could not be solved!\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("NLA solver converged."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("finished successfully"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("kuta: " + entity + ": the task did not finish successfully"), std::string::npos) << r.err;
  }
  {
    // pexa takes its start point from the same steady state.
    TempTree tree;
    tree.file("job/pexa_kuta.dat",
              std::string("flash_above_dew_point Flash 1 P\n0\n1 ") + KUTA_PLUGIN_DIR + "\n");
    tree.file("job/fort.2", kuta_test::readFile(DATA + "flash_above_dew_point.2"));
    tree.file("job/fort.3", "");
    const ProgramRun r = runOn(tree, "flash_above_dew_point.ktl", {PEXA});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.out + r.err, std::regex(stall))) << r.out << r.err;
    EXPECT_NE(r.err.find("Error:  the steady state of FlowSheet Flash was not solved; no start point\n"),
              std::string::npos)
        << r.err;
  }
}

// Steady states of equations in large units: s (x^2 - c) = 0 with s = 1e6 and 1e8, and two heat
// exchangers in series with their duties in W, under the default NLASolver options and the
// examples' tight ones (1e-12 for both accuracies). Rounding keeps their residuals above the
// absolute accuracy, so KINSOL stops on a small step or a line search that finds nothing
// better; the point is a solution by the relative accuracy, and kuta and pexa go on from it.
struct SolvedSteadyState {
  const char* model;  // in tests/data/plugins, with its pexa constants file MODEL.2
  const char* entity;
  const char* parameter;  // pexa's continuation parameter
  double relative;        // the listed values agree with the references within this share
  std::vector<std::pair<const char*, double>> values;
};

// The exchangers' references are scipy's, from heat_exchangers.py beside the model.
const std::vector<std::pair<const char*, double>> exchangers = {
    {"Q1", 796002.4957990566}, {"Q2", 135294.63727772687}, {"Tw1", 347.65975596583854},
    {"Tw2", 357.77448662356335}, {"To1", 370.8758402274877}, {"Th1", 356.6453539729824},
    {"dT1", 93.64735244694785}, {"dT2", 9.663902662694776}};
const std::vector<std::pair<const char*, double>> square = {{"x", std::sqrt(2.0)}, {"y", 3.0 * std::sqrt(2.0)}};

const SolvedSteadyState solvedSteadyStates[] = {
    {"scaled_square", "Big", "c", 1e-11, square},
    {"scaled_square", "Bigger", "c", 1e-11, square},
    {"scaled_square", "TightBig", "c", 1e-11, square},
    {"scaled_square", "TightBigger", "c", 1e-11, square},
    // KINSOL's own test ends this solve once every residual is within 1e-6, that of the mean
    // temperature difference of the hot-water exchanger in K: its duty then agrees to 2e-8.
    {"heat_exchangers", "Exchangers", "UA1", 1e-7, exchangers},
    {"heat_exchangers", "TightExchangers", "UA1", 1e-11, exchangers},
};

TEST(SolverPluginsInPrograms, SteadyStatesInLargeUnitsAreSolvedInKutaAndPexa) {
  for (const SolvedSteadyState& c : solvedSteadyStates) {
    SCOPED_TRACE(c.entity);
    const std::string model = std::string(c.model) + ".ktl";
    {
      TempTree tree;
      const ProgramRun r = runOn(tree, model, {KUTA, model, c.entity});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("NLA solver converged.\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Simulation of '" + std::string(c.entity) + "' finished successfully"), std::string::npos)
          << r.out;
      for (const auto& [name, value] : c.values) EXPECT_NEAR(listed(r.out, name), value, c.relative * value) << name;
    }
    {
      TempTree tree;
      tree.file("job/pexa_kuta.dat", std::string(c.model) + " " + c.entity + " 1 " + c.parameter + "\n0\n1 " +
                                         KUTA_PLUGIN_DIR + "\n");
      tree.file("job/fort.2", kuta_test::readFile(DATA + c.model + ".2"));
      tree.file("job/fort.3", "");
      const ProgramRun r = runOn(tree, model, {PEXA});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_EQ(r.err.find("was not solved"), std::string::npos) << r.err;
      EXPECT_NE(r.out.find("Simulation of '" + std::string(c.entity) + "' finished successfully"), std::string::npos)
          << r.out;
    }
  }
}

// The largest conversion of a reactor whose temperature is bounded lies at the bound: the
// temperature must stay within it, and the rate constant computed from it must be the one at
// the temperature listed, as the model's equation gives it.
TEST(SolverPluginsInPrograms, OptimumAtABoundKeepsTheBoundAndTheValuesComputedFromIt) {
  TempTree tree;
  const ProgramRun r = runOn(tree, "hottest_reactor.ktl", {KUTA, "hottest_reactor.ktl", "HottestReactor"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const double T = listed(r.out, "T"), k = listed(r.out, "k"), CA = listed(r.out, "CA"), r_ = listed(r.out, "r");
  EXPECT_LE(T, 360.0);
  EXPECT_GE(T, 360.0 - 1e-6);
  // Within the listing's twelve significant digits; a temperature moved off the one the rate
  // constant was computed at by the 1e-8 of a relaxed bound shows as 2e-7.
  const double k_of_T = 7.2e10 * std::exp(-8750.0 / T);
  EXPECT_NEAR(k, k_of_T, 1e-9 * k_of_T) << "k listed " << k << ", k at the T listed " << k_of_T;
  EXPECT_NEAR(r_, k * CA, 1e-9 * r_);
  EXPECT_NEAR(1.0 - CA, 10.0 * r_, 1e-9);
}

}  // namespace
