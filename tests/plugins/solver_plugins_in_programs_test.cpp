// The project's solver plug-ins under the programs that use them, each run as a subprocess in a
// scratch folder on a model of tests/data/plugins: what a solve that fails or ends at a bound
// means for the program's exit status, its messages and the values it lists.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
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

// The value of the line "  name = value" of kuta's values listing.
double listed(const std::string& out, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\n  " + name + " = ([^ \n]+)\n"))) {
    ADD_FAILURE() << "no value of " << name << " in\n" << out;
    return NAN;
  }
  return std::stod(m[1]);
}

// A flash above its dew point has no steady state; KINSOL ends on a small step far from a root,
// which must not pass for a solution.
TEST(SolverPluginsInPrograms, SteadyStateWithoutARootFailsInKutaAndPexa) {
  const std::string stall = "Error: KINSOL stopped with KIN_STEP_LT_STPTOL: the last step was below the relative "
                            "accuracy while the residual norm (the largest residual) is ";
  {
    TempTree tree;
    const ProgramRun r = runOn(tree, "flash_above_dew_point.ktl", {KUTA, "flash_above_dew_point.ktl", "Flash"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m,
                                  std::regex(std::regex_replace(stall, std::regex(R"([()])"), R"(\$&)") +
                                             "([^ ,]+), above the absolute accuracy 1e-06\n")))
        << r.out;
    EXPECT_GT(std::stod(m[1]), 1.0);
    EXPECT_NE(r.out.find("Steady state could not be solved!\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("NLA solver converged."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("finished successfully"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("kuta: Flash: the task did not finish successfully"), std::string::npos) << r.err;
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
    EXPECT_NE((r.out + r.err).find(stall), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("Error:  the steady state of FlowSheet Flash was not solved; no start point\n"),
              std::string::npos)
        << r.err;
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
