// The project's solver plug-ins under the programs that use them, each run as a subprocess in a
// scratch folder on a model of tests/data/plugins: what a solve that fails or ends at a bound
// means for the program's exit status, its messages and the values it lists.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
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

// A name of kuta's values listing as a regular expression: an element's "x(1)" as it stands.
std::string pattern(const std::string& name) {
  return std::regex_replace(name, std::regex(R"([()])"), R"(\$&)");
}

// The value of the line "  name = value", or "  name = value [unit]", of kuta's values listing.
double listed(const std::string& out, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\n  " + pattern(name) + " = ([^ \n]+)( \\[[^\\]\n]*\\])?\n"))) {
    ADD_FAILURE() << "no value of " << name << " in\n" << out;
    return NAN;
  }
  return std::stod(m[1]);
}

// pexa on an entity of a model of tests/data/plugins, continuing in a parameter from the steady
// state as its start point, with the constants file MODEL.2.
ProgramRun runPexa(const std::string& model, const std::string& entity, const std::string& parameter) {
  TempTree tree;
  tree.file("job/pexa_kuta.dat", model + " " + entity + " 1 " + parameter + "\n0\n1 " + KUTA_PLUGIN_DIR + "\n");
  tree.file("job/fort.2", kuta_test::readFile(DATA + model + ".2"));
  tree.file("job/fort.3", "");
  return runOn(tree, model + ".ktl", {PEXA});
}

// A steady state without a root, under the default NLASolver options or the examples' tight
// ones (1e-12 for both accuracies).
struct Unsolvable {
  const char* model;  // in tests/data/plugins, with its pexa constants file MODEL.2
  const char* entity;
  const char* parameter;  // pexa's continuation parameter
  const char* absolute;   // the absolute accuracy as the messages print it
};

const Unsolvable unsolvables[] = {
    // |x - 1| + d = 0 from 2: near x = 1 the residual is about d and so is the Newton step,
    // within the default relative accuracy for the two smaller d.
    {"no_root", "Kink1", "d", "1e-06"},
    {"no_root", "Kink2", "d", "1e-06"},
    {"no_root", "Kink3", "d", "1e-06"},
    {"no_root", "TightKink1", "d", "1e-12"},
    {"no_root", "TightKink2", "d", "1e-12"},
    {"no_root", "TightKink3", "d", "1e-12"},
    // x^2 + 1 = 0 from 1.
    {"no_root", "Square", "c", "1e-06"},
    {"no_root", "TightSquare", "c", "1e-12"},
    // Rachford-Rice flashes above their dew point and below their bubble point, and an
    // isothermal flash at 450 K, well above its dew point.
    {"rachford_rice_flash", "SuperheatedFlash", "T", "1e-06"},
    {"rachford_rice_flash", "TightSuperheatedFlash", "T", "1e-12"},
    {"rachford_rice_flash", "SubcooledFlash", "T", "1e-06"},
    {"rachford_rice_flash", "TightSubcooledFlash", "T", "1e-12"},
    {"flash_above_dew_point", "Flash", "P", "1e-06"},
    {"flash_above_dew_point", "TightFlash", "P", "1e-12"},
};

// Where KINSOL stops, on a small step or on a line search that finds no better point, the
// residuals stay above both their limits however small the Newton step: such a point must not
// pass for a solution, in kuta or as pexa's start point.
TEST(SolverPluginsInPrograms, SteadyStatesWithoutARootFailInKutaAndPexa) {
  for (const Unsolvable& c : unsolvables) {
    SCOPED_TRACE(c.entity);
    const std::string model = std::string(c.model) + ".ktl";
    {
      TempTree tree;
      const ProgramRun r = runOn(tree, model, {KUTA, model, c.entity});
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_NE(r.out.find("\nError: KINSOL "), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
      // A stop is judged by the residual furthest above its limits.
      std::smatch m;
      if (std::regex_search(r.out, m, std::regex(" away from a solution: of the residuals against their limits the "
                                                 "largest is equation [0-9]+'s, ([^ ]+), which is ([^ ]+) of its "
                                                 "terms \\([^ ]+\\), above both the absolute accuracy ([^ ]+) and "
                                                 "the [^ ]+ that rounding allows; the full Newton step there is "
                                                 "[^ ]+ of the variables\n"))) {
        EXPECT_EQ(m[3].str(), c.absolute);
        EXPECT_GT(std::stod(m[2]), 1e-6) << "a residual rounding would explain";
      }
      EXPECT_NE(r.out.find("Steady state could not be solved!\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("NLA solver converged."), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("finished successfully"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("kuta: " + std::string(c.entity) + ": the task did not finish successfully"),
                std::string::npos)
          << r.err;
    }
    {
      const ProgramRun r = runPexa(c.model, c.entity, c.parameter);
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_NE(r.out.find("Error: KINSOL "), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("Error:  the steady state of FlowSheet " + std::string(c.entity) +
                           " was not solved; no start point\n"),
                std::string::npos)
          << r.err;
    }
  }
}

// Steady states of equations in large units, under the default NLASolver options and the
// examples' tight ones. Rounding keeps the residuals of an equation in W or Pa above an
// absolute accuracy meant for other units, and KINSOL stops on a small step or a line search
// that finds nothing better before the default absolute accuracy is met; the iteration is taken
// up again from there until it is, without a warning. The tight absolute accuracy asks for more
// than rounding allows: a solution there comes with a warning saying so. kuta and pexa go on
// from the solution.
struct SolvedSteadyState {
  const char* model;  // in tests/data/plugins, with its pexa constants file MODEL.2
  const char* entity;
  const char* parameter;  // pexa's continuation parameter
  bool tight;             // under the examples' tight accuracies
  double relative;        // the listed values agree with the references within this share
  std::vector<std::pair<const char*, double>> values;
};

// The references of steady_states.py and heat_exchangers.py beside the models.
const std::vector<std::pair<const char*, double>> exchangers = {
    {"Q1", 796002.4957990566}, {"Q2", 135294.63727772687}, {"Tw1", 347.65975596583854},
    {"Tw2", 357.77448662356335}, {"To1", 370.8758402274877}, {"Th1", 356.6453539729824},
    {"dT1", 93.64735244694785}, {"dT2", 9.663902662694776}};
const std::vector<std::pair<const char*, double>> square = {{"x", std::sqrt(2.0)}, {"y", 3.0 * std::sqrt(2.0)}};
const std::vector<std::pair<const char*, double>> train = {
    {"P1", 327106.631018859}, {"P2", 1069987.4805650795}, {"T1", 451.1117659842697}, {"T3", 451.1117659842697},
    {"W1", 303734.6496283821}, {"W3", 303734.6496283821}, {"Wtot", 911203.9488851463}};
const std::vector<std::pair<const char*, double>> network = {
    {"PA", 252958.5262470261},      {"PB", 241187.62351072545},     {"Q(1)", 0.24252131762216195},
    {"Q(2)", 0.16269213077121797},  {"Q(3)", 0.054246895616939794}, {"Q(4)", 0.13827442200522214},
    {"Q(5)", 0.2169390263881578}};
const std::vector<std::pair<const char*, double>> reactor = {
    {"CA", 987.8782449099534}, {"T", 401.21217550900457}, {"r", 1.0121217550900465}};
const std::vector<std::pair<const char*, double>> flash = {
    {"beta", 0.4131103197101617}, {"V", 41.31103197101617},    {"L", 58.68896802898383},
    {"x(1)", 0.18192032297130045}, {"y(3)", 0.1458997948688482}, {"Q", 1910293.6549649367}};
const std::vector<std::pair<const char*, double>> boiler = {
    {"mb", 301.53846153846155},   {"ms", 18.461538461538453}, {"heco", 1255000.0},
    {"Qeco", 122123076.92307693}, {"Qb", 661876923.0769231},  {"mfuel", 17.94871794871795}};

const SolvedSteadyState solvedSteadyStates[] = {
    {"scaled_square", "Big", "c", false, 1e-11, square},
    {"scaled_square", "Bigger", "c", false, 1e-11, square},
    {"scaled_square", "TightBig", "c", true, 1e-11, square},
    {"scaled_square", "TightBigger", "c", true, 1e-11, square},
    // KINSOL's own test ends this solve once every residual is within 1e-6, that of the mean
    // temperature difference of the hot-water exchanger in K: its duty then agrees to 2e-8.
    {"heat_exchangers", "Exchangers", "UA1", false, 1e-7, exchangers},
    {"heat_exchangers", "TightExchangers", "UA1", true, 1e-11, exchangers},
    {"compressor_train", "Train", "P3", false, 1e-10, train},
    {"compressor_train", "TightTrain", "P3", true, 1e-11, train},
    {"pipe_network", "Network", "PS", false, 1e-10, network},
    {"pipe_network", "TightNetwork", "PS", true, 1e-11, network},
    {"adiabatic_cstr", "Reactor", "Tf", false, 1e-10, reactor},
    {"adiabatic_cstr", "TightReactor", "Tf", true, 1e-11, reactor},
    {"rachford_rice_flash", "Flash", "T", false, 1e-10, flash},
    {"rachford_rice_flash", "TightFlash", "T", true, 1e-11, flash},
    // From a start of ones the first Newton step would take a duty below zero, its sign kept from
    // its bound: the steps cut to keep it shrink to nothing far from the root.
    {"steam_boiler", "Boiler", "Teco", false, 1e-10, boiler},
    {"steam_boiler", "TightBoiler", "Teco", true, 1e-11, boiler},
};

TEST(SolverPluginsInPrograms, SteadyStatesInLargeUnitsAreSolvedInKutaAndPexa) {
  // The only warning a solution may carry: rounding keeps a residual above the tight absolute
  // accuracy.
  const std::regex warning("Warning: KINSOL stopped with KIN_[A-Z_]+ at a solution whose residuals rounding keeps "
                           "above the absolute accuracy 1e-12: [^\n]*\n");
  for (const SolvedSteadyState& c : solvedSteadyStates) {
    SCOPED_TRACE(c.entity);
    const std::string model = std::string(c.model) + ".ktl";
    {
      TempTree tree;
      const ProgramRun r = runOn(tree, model, {KUTA, model, c.entity});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("NLA solver converged.\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
      const std::string rest = c.tight ? std::regex_replace(r.out, warning, "") : r.out;
      EXPECT_EQ(rest.find("Warning"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("Simulation of '" + std::string(c.entity) + "' finished successfully"), std::string::npos)
          << r.out;
      for (const auto& [name, value] : c.values)
        EXPECT_NEAR(listed(r.out, name), value, c.relative * std::fabs(value)) << name;
    }
    {
      const ProgramRun r = runPexa(c.model, c.entity, c.parameter);
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_EQ(r.err.find("was not solved"), std::string::npos) << r.err;
      if (!c.tight) {
        EXPECT_EQ(r.out.find("Warning: KINSOL"), std::string::npos) << r.out;
      }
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
