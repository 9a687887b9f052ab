// The project's solver plug-ins under the programs that use them, each run as a subprocess in a
// scratch folder on a model of tests/data/plugins: what a solve that fails or ends at a bound
// means for the program's exit status, its messages and the values it lists.
#include <gtest/gtest.h>

#include <algorithm>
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

// pexa in the folder "job" of the tree on an entity of a model of tests/data/plugins,
// continuing in a parameter from the steady state as its start point, with the constants file
// MODEL.2.
ProgramRun runPexaIn(const TempTree& tree, const std::string& model, const std::string& entity,
                     const std::string& parameter) {
  tree.file("job/pexa_kuta.dat", model + " " + entity + " 1 " + parameter + "\n0\n1 " + KUTA_PLUGIN_DIR + "\n");
  tree.file("job/fort.2", kuta_test::readFile(DATA + model + ".2"));
  tree.file("job/fort.3", "");
  return runOn(tree, model + ".ktl", {PEXA});
}

ProgramRun runPexa(const std::string& model, const std::string& entity, const std::string& parameter) {
  TempTree tree;
  return runPexaIn(tree, model, entity, parameter);
}

// A steady state without a root, under the default NLASolver options or the examples' tight
// ones (1e-12 for both accuracies).
struct Unsolvable {
  const char* model;  // in tests/data/plugins, with its pexa constants file MODEL.2
  const char* entity;
  const char* parameter;  // pexa's continuation parameter
  const char* absolute;   // the absolute accuracy as the messages print it
  // The start of the error line after "Error: ": "KINSOL " where no root is found, the
  // bounds' line where the only root found lies outside them.
  const char* error = "KINSOL ";
};

const char* const vaporFractionOutside =
    "the root found lies outside the bounds the model declares: variable 1 (beta) is ";
const char* const liquidFractionOutside =
    "the root found lies outside the bounds the model declares: variable 2 (L) is 1.1547";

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
    // Rachford-Rice flashes above their dew point and below their bubble point, whose
    // equation's only root is a vapour fraction above 1 or below 0, and an isothermal flash at
    // 450 K, well above its dew point, whose root has a liquid fraction of 1.1547 (the vapour
    // fraction -0.1547 is the root of its Rachford-Rice equation).
    {"rachford_rice_flash", "SuperheatedFlash", "T", "1e-06", vaporFractionOutside},
    {"rachford_rice_flash", "TightSuperheatedFlash", "T", "1e-12", vaporFractionOutside},
    {"rachford_rice_flash", "SubcooledFlash", "T", "1e-06", vaporFractionOutside},
    {"rachford_rice_flash", "TightSubcooledFlash", "T", "1e-12", vaporFractionOutside},
    {"flash_above_dew_point", "Flash", "P", "1e-06", liquidFractionOutside},
    {"flash_above_dew_point", "TightFlash", "P", "1e-12", liquidFractionOutside},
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
      EXPECT_NE(r.out.find("\nError: " + std::string(c.error)), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
      // A stop is judged by the residual furthest above its limits.
      std::smatch m;
      if (std::regex_search(r.out, m, std::regex(" away from a solution: of the residuals against their limits the "
                                                 "largest is equation [0-9]+ \\([^\n]*\\)'s, ([^ ]+), which is ([^ ]+) of its "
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
      EXPECT_NE(r.out.find("Error: " + std::string(c.error)), std::string::npos) << r.out;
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

// The references of re_solves.py beside the models.
const std::vector<std::pair<const char*, double>> reactor392 = {
    {"k", 0.46994694074319915}, {"X", 0.8245450710383636}, {"Q", 412272.53551918175}};
const std::vector<std::pair<const char*, double>> reactor395 = {
    {"k", 0.5622369750551417}, {"X", 0.848996652608119}, {"Q", 424498.3263040596}};
const std::vector<std::pair<const char*, double>> reactor410 = {
    {"k", 1.2066147623170156}, {"X", 0.9234663476305209}, {"Q", 461733.1738152604}};
const std::vector<std::pair<const char*, double>> flashAntoine = {
    {"beta", 0.5302927898749412}, {"V", 53.02927898749412}, {"x(1)", 0.1324285410659739}, {"y(3)", 0.16257374711550715}, {"Q", 2242302.51909025}};
const std::vector<std::pair<const char*, double>> flashPressure = {
    {"beta", 0.5972345480766135}, {"V", 59.72345480766135}, {"x(1)", 0.14224821140475055}, {"y(3)", 0.1860946779092364}, {"Q", 2441206.7406287496}};
const std::vector<std::pair<const char*, double>> gasLess = {
    {"P1", 5065593.579548041}, {"P2", 3921119.5448789345}, {"m1", 58.707641997845734}, {"m3", 35.707641997845734}};
const std::vector<std::pair<const char*, double>> gasMore = {
    {"P1", 4943652.666109627}, {"P2", 3847840.576728203}, {"m1", 62.07602413403309}, {"m3", 34.07602413403309}};
const std::vector<std::pair<const char*, double>> networkHigher = {
    {"PA", 274992.03580381325}, {"PB", 261062.2661556833}, {"Q(1)", 0.25691085161681027}, {"Q(2)", 0.1726932414448216}, {"Q(3)", 0.059012222564757646}, {"Q(4)", 0.1478986290520526}, {"Q(5)", 0.23170546400957925}};
const std::vector<std::pair<const char*, double>> boilerLower = {
    {"p", 55.0}, {"Tsat", 543.3120900745631}, {"hs", 3254713.4018359613}, {"Q", 122.73567009179807}, {"mf", 3.0305103726369893}, {"Tst", 877.2027492350161}};
const std::vector<std::pair<const char*, double>> recycleLess = {
    {"A1", 161.8157863876046}, {"B1", 4.479257079780539}, {"X", 0.5676136686862057}, {"xi", 91.84885216281162}, {"Q", 8266396.694653046}};
const std::vector<std::pair<const char*, double>> columnMore = {
    {"x(1)", 0.6373363780164886}, {"x(2)", 0.46701226534803}, {"x(3)", 0.3241303165031397}, {"x(4)", 0.18541041677380005}, {"xD", 0.8145895832262003}, {"Qr", 5400000.0}};

// A model solved from its own start and saved with --results, then solved again after a change
// of one condition, from those results (its GuessFile): what a user does when changing a
// condition, and what every sample of an estimation does. Equations in W, Pa, Pa^2 or MW stand
// beside rate equations, mole fractions and balances in mol/s; measured all in their own units,
// the largest-unit equations own the norm of the residuals and the line search refuses good
// Newton steps.
struct ReSolve {
  const char* model;      // in tests/data/plugins, with its pexa constants file MODEL.2
  const char* base;       // run first, its results saved as MODEL.rlt
  const char* entity;     // the base with one condition changed and GuessFile MODEL
  const char* parameter;  // pexa's continuation parameter
  const std::vector<std::pair<const char*, double>>& values;
};

const ReSolve reSolves[] = {
    // From the results at 390 K the rate equation is 13 % off at 392 K while the heat balance
    // is 0.9 W off: the full Newton step is right, yet it raises the unscaled norm.
    {"reactor_in_watts", "ReactorW", "ReactorWAt392", "T", reactor392},
    {"reactor_in_watts", "ReactorW", "ReactorWAt395", "T", reactor395},
    {"reactor_in_watts", "ReactorW", "ReactorWAt410", "T", reactor410},
    {"rachford_rice_flash", "Flash", "FlashOtherAntoine", "T", flashAntoine},
    {"rachford_rice_flash", "Flash", "FlashLowerPressure", "T", flashPressure},
    {"gas_line", "GasLine", "GasLineLessOfftake", "D1", gasLess},
    {"gas_line", "GasLine", "GasLineMoreOfftake", "D1", gasMore},
    {"pipe_network", "Network", "NetworkHigherHeader", "PS", networkHigher},
    {"boiler_bar_mw", "BoilerBar", "BoilerBarLowerHeader", "pset", boilerLower},
    {"recycle_loop", "Recycle", "RecycleLessPurge", "purge", recycleLess},
    {"small_column", "Column", "ColumnMoreReflux", "RR", columnMore},
};

TEST(SolverPluginsInPrograms, SteadyStatesReSolvedFromSavedResultsAfterAChangeReachTheRoot) {
  for (const ReSolve& c : reSolves) {
    SCOPED_TRACE(c.entity);
    const std::string model = std::string(c.model) + ".ktl";
    TempTree tree;
    const ProgramRun saved = runOn(tree, model, {KUTA, model, c.base, "--results", std::string(c.model) + ".rlt"});
    ASSERT_EQ(saved.exitCode, 0) << saved.out << saved.err;
    const ProgramRun r = kuta_test::run(tree.path("job"), {KUTA, model, c.entity});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Loading initial guess from file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("NLA solver converged.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    // The only warning a solution may carry: rounding keeps a residual in Pa^2 (terms of 1e14)
    // above the absolute accuracy.
    const std::regex warning("Warning: KINSOL stopped with KIN_[A-Z_]+ at a solution whose residuals rounding keeps "
                             "above the absolute accuracy 1e-06: [^\n]*\n");
    EXPECT_EQ(std::regex_replace(r.out, warning, "").find("Warning"), std::string::npos) << r.out;
    for (const auto& [name, value] : c.values) EXPECT_NEAR(listed(r.out, name), value, 1e-7 * std::fabs(value)) << name;
    // pexa's start point is that steady state.
    const ProgramRun p = runPexaIn(tree, c.model, c.entity, c.parameter);
    EXPECT_EQ(p.err.find("was not solved"), std::string::npos) << p.err;
    EXPECT_NE(p.out.find("Simulation of '" + std::string(c.entity) + "' finished successfully"), std::string::npos)
        << p.out;
  }
}

// From starts where the default accuracies solve, tight ones solve too, to the same root: with
// the warning where rounding keeps a residual above the absolute accuracy, never "away from a
// solution" at a point whose full Newton step is within rounding of the variables.
const std::vector<std::pair<const char*, double>> reactorCold = {
    {"CA", 1999.9149401168388}, {"T", 300.00850598831613}, {"r", 8.505988316126839e-05}};

struct TightStart {
  const char* model;     // in tests/data/plugins
  const char* defaults;  // solved under the default accuracies
  const char* tight;     // the same start under tight ones
  std::vector<std::pair<const char*, double>> values;  // the root (steady_states.py), if known
};

const TightStart tightStarts[] = {
    {"adiabatic_cstr", "NearReactor", "TightNearReactor", reactorCold},
    {"compressor_train", "Train", "AbsoluteTrain", train},
    {"heat_exchangers", "HotStart", "TightHotStart", {}},
    {"heat_exchangers", "ColdStart", "TightColdStart", {}},
};

TEST(SolverPluginsInPrograms, TightAccuraciesSolveWhereTheDefaultsDo) {
  const std::regex warning("Warning: KINSOL stopped with KIN_[A-Z_]+ at a solution whose residuals rounding keeps "
                           "above the absolute accuracy 1e-12: [^\n]*\n");
  const std::regex value("\n  ([A-Za-z0-9()]+) = ([^ \n]+)");
  for (const TightStart& c : tightStarts) {
    SCOPED_TRACE(c.tight);
    const std::string model = std::string(c.model) + ".ktl";
    TempTree tree;
    const ProgramRun d = runOn(tree, model, {KUTA, model, c.defaults});
    ASSERT_EQ(d.exitCode, 0) << d.out << d.err;
    const ProgramRun t = kuta_test::run(tree.path("job"), {KUTA, model, c.tight});
    EXPECT_EQ(t.exitCode, 0) << t.out << t.err;
    EXPECT_EQ(t.out.find("Error"), std::string::npos) << t.out;
    EXPECT_EQ(std::regex_replace(t.out, warning, "").find("Warning"), std::string::npos) << t.out;
    for (const auto& [name, v] : c.values) EXPECT_NEAR(listed(t.out, name), v, 1e-10 * std::fabs(v)) << name;
    // The root of the default accuracies, every value within them.
    for (std::sregex_iterator m(d.out.begin(), d.out.end(), value), end; m != end; ++m) {
      const double v = std::stod((*m)[2]);
      EXPECT_NEAR(listed(t.out, (*m)[1]), v, 1e-4 * std::fabs(v) + 1e-4) << (*m)[1];
    }
  }
}

// Starts far from the root (far_starts.ktl, references of far_starts.py beside it): a cooled
// tank in W started hot, and models written without a start, every unknown at 1, whose Newton
// steps over the whole system the line search cuts back towards the start: explicit chains, and
// a cooled tank with what follows from it, whose balances stall from 1 K. Each solves, under the
// default accuracies and tight ones, to the root.
struct FarStart {
  const char* entity;  // in far_starts.ktl
  bool tight;          // under the examples' tight accuracies
  const std::vector<std::pair<const char*, double>>& values;
};

const std::vector<std::pair<const char*, double>> cooledReactor = {
    {"CA", 1932.7489366597265}, {"T", 300.37361701855707}, {"r", 0.06725106334027352}};
const std::vector<std::pair<const char*, double>> profitChain = {
    {"tau", 60000.0}, {"CB", 4.918032786885246}, {"profit", 0.6577049180327869}};
const std::vector<std::pair<const char*, double>> sizedPipe = {
    {"v", 2.8294212105225838}, {"Re", 424413.1815783875}, {"f", 0.012380547953263493}, {"dp", 165190.02768926808},
    {"W", 11799.28769209058}};

const std::vector<std::pair<const char*, double>> coldStartedReactor = {
    {"CA", 41.49460146858643}, {"T", 410.9561898284179}, {"r", 28.200605058016702},
    {"CB", 1108.5053985314137}, {"PB", 1.5374969877630709}, {"Qj", 416418.5804260524}};

const FarStart farStarts[] = {
    {"ColdStartedReactor", false, coldStartedReactor}, {"TightColdStartedReactor", true, coldStartedReactor},
    {"CooledReactor", false, cooledReactor}, {"TightCooledReactor", true, cooledReactor},
    {"ProfitChain", false, profitChain},     {"TightProfitChain", true, profitChain},
    {"SizedPipe", false, sizedPipe},         {"TightSizedPipe", true, sizedPipe},
};

TEST(SolverPluginsInPrograms, FarStartsAreSolvedToTheAccuracyAsked) {
  const std::regex warning("Warning: (KINSOL stopped with KIN_[A-Z_]+|projected Newton stopped) at a solution whose "
                           "residuals rounding keeps above the absolute accuracy 1e-12: [^\n]*\n");
  for (const FarStart& c : farStarts) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runOn(tree, "far_starts.ktl", {KUTA, "far_starts.ktl", c.entity});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_EQ((c.tight ? std::regex_replace(r.out, warning, "") : r.out).find("Warning"), std::string::npos) << r.out;
    for (const auto& [name, value] : c.values)
      EXPECT_NEAR(listed(r.out, name), value, (c.tight ? 1e-10 : 1e-6) * std::fabs(value)) << name;
  }
}

// An estimation whose every sample is a steady state with an equation in W beside a rate
// equation in 1/s and a conversion: each sample is solved from the one before as the optimiser
// moves the parameters, and the estimates are scipy's least-squares ones (reactor_estimation.py
// beside the model).
TEST(SolverPluginsInPrograms, EstimationWhoseSamplesAreSolvedInWattsReachesTheLeastSquaresEstimates) {
  TempTree tree;
  tree.file("job/reactor_in_watts.dat", kuta_test::readFile(DATA + "reactor_in_watts.dat"));
  const ProgramRun r = runOn(tree, "reactor_estimation.ktl", {KUTA, "reactor_estimation.ktl", "Kinetics"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Internal NLA not converged"), std::string::npos) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\nParameters Estimatives: \\[ ([^ ]+) ([^ ]+) \\]\n")))
      << r.out;
  EXPECT_NEAR(std::stod(m[1]), 947775845.6834013, 1e-6 * 947775845.6834013);
  EXPECT_NEAR(std::stod(m[2]), 69838.38807242458, 1e-7 * 69838.38807242458);
}

// A root outside the bounds a variable declares is no solution of the model: kuta fails it
// with a line naming the variable, its value and the bound, and pexa has no start point. A
// value beyond a bound by less than the accuracies allow, or one that only starts outside the
// bounds, is kept.
struct BoundedRoot {
  const char* entity;  // in bounds.ktl
  const char* error;   // the line kuta writes, empty when solved
  const char* name;    // the variable listed
  double value;        // its value where solved
  const char* parameter;  // pexa's continuation parameter, if pexa is run
};

const BoundedRoot boundedRoots[] = {
    {"Exponential", "variable 1 (T) is 450", "", 0.0, nullptr},
    {"Square", "variable 1 (P) is 50000", "", 0.0, nullptr},
    {"Heater", "variable 2 (Tout) is 419.74", "", 0.0, "m"},
    {"Fraction", "", "x", 1.0, nullptr},
    {"FromOutside", "", "T", 300.0, nullptr},
    // Reached by the try without the sign of y after the one with it stalled at 0.
    {"ChainBelowItsBound", "variable 6 (y) is -3.0625, below its lower bound 0", "", 0.0, nullptr},
};

TEST(SolverPluginsInPrograms, RootsOutsideTheBoundsAreNoSolution) {
  for (const BoundedRoot& c : boundedRoots) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runOn(tree, "bounds.ktl", {KUTA, "bounds.ktl", c.entity});
    if (*c.error == 0) {
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_NEAR(listed(r.out, c.name), c.value, 1e-6 * c.value);
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\nError: the root found lies outside the bounds the model declares: " + std::string(c.error)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Steady state could not be solved!\n"), std::string::npos) << r.out;
    if (!c.parameter) continue;
    const ProgramRun p = runPexa("bounds", c.entity, c.parameter);
    EXPECT_EQ(p.exitCode, 1) << p.out << p.err;
    EXPECT_NE(p.err.find("Error:  the steady state of FlowSheet " + std::string(c.entity) +
                         " was not solved; no start point\n"),
              std::string::npos)
        << p.err;
  }
}

// What KINSOL's failures at points where the equations cannot be evaluated, or where the
// Jacobian is singular, are said to be: an equation that cannot be evaluated is named, with its
// number and text, and the error.
struct FailureText {
  const char* entity;  // in failures.ktl
  const char* text;    // the error line, after "Error: KINSOL failed with "
};

const FailureText failureTexts[] = {
    {"InfiniteAtStart", "KIN_FIRST_SYSFUNC_ERR: the residual of equation 2 (exp(1000*x.)=y) is not finite (inf) at the "
                        "start point"},
    {"NotEvaluableAtStart", "KIN_FIRST_SYSFUNC_ERR: the equations could not be evaluated at the start point; "
                            "equation 1 (ln(x.-2)=0) cannot be evaluated: ln of negative in ln(x.-2)"},
    {"DivisionByZeroAtStart", "KIN_FIRST_SYSFUNC_ERR: the equations could not be evaluated at the start point; "
                              "equation 2 (y.=2/x.-1) cannot be evaluated: divide by zero in 2/x.-1"},
    {"SingularAtStart", "KIN_LSOLVE_FAIL: the Jacobian is singular at the point reached; singular there is the block "
                        "of equation 1 (x.^2=4) and variable 1 (x) (block 1 of 1, 1 equation)"},
};

TEST(SolverPluginsInPrograms, FailuresOfTheEquationsOrTheJacobianSayWhat) {
  for (const FailureText& c : failureTexts) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runOn(tree, "failures.ktl", {KUTA, "failures.ktl", c.entity});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\nError: KINSOL failed with " + std::string(c.text) + "\n"), std::string::npos) << r.out;
  }
  // A chain solved block by block up to a block without a root: the block is named by its first
  // equation, with its text, and variable, then the failure of the whole system from the start.
  TempTree tree;
  const ProgramRun r = runOn(tree, "failures.ktl", {KUTA, "failures.ktl", "ChainWithoutRootCell"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("\nError: KINSOL found no root of the block of equation 2 (x.(4)^2+x.(3)^2+1=0) and variable 4 "
                       "(x.(4)) (block 4 of 6, 1 equation), solved block by block from the start after the whole "
                       "system failed from there; the block ended with KIN_"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("; from the start: KINSOL failed with KIN_MAXITER_REACHED: "), std::string::npos) << r.out;
}

// Failures that name their place (conditional_failures.ktl): a tank whose heater holds on
// neither branch of its if, by its equation and variable; the block whose Jacobian is singular
// in a loop that is one block; a block without a root in the same loop between a feed and a
// product line; a start below a variable's lower bound, with the start, and a condition that
// cannot be evaluated there, once, in the failure.
struct NamedFailure {
  const char* entity;
  const char* line;  // the whole error line, or its start
  bool whole;
};

const NamedFailure namedFailures[] = {
    {"HeaterChain",
     "Error: KINSOL found no consistent branch of the block of equation 10 (if:Q.(4)=Qbad. else:Q.(4)=0) and "
     "variable 10 (Q.(4)) (block 7 of 12, 1 equation), solved block by block from the start after the whole system "
     "failed from there: neither branch of its conditions holds at the point reached, the root of each lying where "
     "its condition selects the other; its residual furthest above its limit equation 10 (if:Q.(4)=Qbad. else:Q.(4)=0)'s, -11000; from the start: "
     "KINSOL failed with ",
     false},
    {"InertLoop",
     "Error: KINSOL failed with KIN_LSOLVE_FAIL: the Jacobian is singular at the point reached; singular there is the "
     "block of equation 1 (A1.=F0.+AR) and variable 1 (A1) (block 1 of 1, 7 equations)",
     true},
    {"InertRecycle",
     "Error: KINSOL found the block of equation 3 (A1.=Ff.+AR) and variable 3 (A1) (block 3 of 6, 7 equations) "
     "singular, solved block by block from the start after the whole system failed from there: its Jacobian is "
     "singular where its solve stopped, its equations leaving its unknowns free",
     false},
    {"ColdFlash",
     "Error: KINSOL failed with KIN_FIRST_SYSFUNC_ERR: the equations could not be evaluated at the start point; the "
     "start lies outside the bounds the model declares: variable 1 (T) starts at 1, below its lower bound 150; the "
     "condition of equation 3 (if:L.=0 else:V.=0) cannot be evaluated: divide by zero in P./exp(21.47-2297/T.)",
     true},
};

TEST(SolverPluginsInPrograms, FailuresNameTheirPlace) {
  for (const NamedFailure& c : namedFailures) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runOn(tree, "conditional_failures.ktl", {KUTA, "conditional_failures.ktl", c.entity});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\n" + std::string(c.line) + (c.whole ? "\n" : "")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Steady state could not be solved!\n"), std::string::npos) << r.out;
    // An evaluation error is said once: in the failure, or on its own line where it is no condition's.
    size_t said = 0;
    for (size_t at = r.out.find("divide by zero"); at != std::string::npos; at = r.out.find("divide by zero", at + 1))
      ++said;
    EXPECT_LE(said, 1u) << r.out;
  }
}

// Starts on a bound where a derivative is infinite (infinite_derivatives.ktl): a relief valve
// with atmospheric pressure as the lower bound and the Default of its vessel's pressure, three
// letdown stations each started at the main's pressure, its upper bound, under a square root;
// and a block (sqrt(y) = 0.01 from 500) that its own tries give up and the tries over a whole
// system solve, after a pipe the blocks solve. Each ends at the root of
// infinite_derivatives.py (scipy's brentq, checked by mpmath to 40 digits), each if on the
// branch its condition selects there, and an evaluation failure met on the way is said once,
// with how often.
struct InfiniteDerivative {
  const char* entity;
  std::vector<std::pair<const char*, double>> values;
};

const InfiniteDerivative infiniteDerivatives[] = {
    {"Relief", {{"P", 1245934.0771461984}, {"Fo", 67.70329614269008}, {"Fr", 12.296703857309922}}},
    {"SteamCellsOnTheMain",
     {{"P(1)", 824044.990453723}, {"W(1)", 1.0609535017610205}, {"P(2)", 1406724.77339034},
      {"W(2)", 0.37892632351824085}, {"P(3)", 1625280.0319301714}, {"W(3)", 0.0}}},
    {"PipeAndRoot",
     {{"v", 2.8294212105225838}, {"Re", 424413.1815783875}, {"f", 0.012380547953263493}, {"dp", 165190.02768926806},
      {"W", 11799.287692090576}, {"y", 0.0001}}},
};

TEST(SolverPluginsInPrograms, StartsWhereADerivativeIsInfiniteAndBlocksOnlyAWholeSystemSolvesReachTheRoot) {
  for (const InfiniteDerivative& c : infiniteDerivatives) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runOn(tree, "infinite_derivatives.ktl", {KUTA, "infinite_derivatives.ktl", c.entity});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    for (const auto& [name, value] : c.values)
      EXPECT_NEAR(listed(r.out, name), value, 1e-6 * std::max(std::fabs(value), 1.0)) << name;
    // No line of the output stands twice in a row: a repeated failure is one line with its count.
    std::vector<std::string> lines;
    for (size_t at = 0, end = 0; at < r.out.size(); at = end + 1) {
      end = r.out.find('\n', at);
      if (end == std::string::npos) end = r.out.size();
      lines.push_back(r.out.substr(at, end - at));
    }
    for (size_t i = 1; i < lines.size(); ++i) {
      if (!lines[i].empty()) {
        EXPECT_NE(lines[i], lines[i - 1]) << r.out;
      }
    }
  }
}

// Failures that say what stands in the way: a start on a bound from which no step inside makes
// the derivatives finite names the equation, the variable and its value; a ring of pipes with
// no fixed head is a singular block whose equations leave its unknowns free, said after every
// try made on it.
const NamedFailure infiniteDerivativeFailures[] = {
    {"NoStepInside",
     "Error: KINSOL failed with KIN_LSETUP_FAIL: the Jacobian could not be evaluated at the point reached; the "
     "derivatives of equation 1 (y.=sqrt(x.)+-x.^0.5) cannot be evaluated at the start, where variable 1 (x) is 0, "
     "on its lower bound, nor at any point up to 0.01 inside it",
     true},
    {"HeadlessRing",
     "Error: KINSOL found the block of equation 2 (Q.(20)-Q.(1)=F.-2) and variable 22 (Q.(1)) (block 2 of 3, 20 "
     "equations) singular, solved block by block from the start after the whole system failed from there: its "
     "Jacobian is singular where its solve stopped, its equations leaving its unknowns free",
     false},
};

TEST(SolverPluginsInPrograms, FailuresAtInfiniteDerivativesAndSingularBlocksSayWhatStandsInTheWay) {
  for (const NamedFailure& c : infiniteDerivativeFailures) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runOn(tree, "infinite_derivatives.ktl", {KUTA, "infinite_derivatives.ktl", c.entity});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\n" + std::string(c.line) + (c.whole ? "\n" : "")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Steady state could not be solved!\n"), std::string::npos) << r.out;
  }
  // The ring's failure says what was tried on its block.
  TempTree tree;
  const ProgramRun r = runOn(tree, "infinite_derivatives.ktl", {KUTA, "infinite_derivatives.ktl", "HeadlessRing"});
  EXPECT_NE(r.out.find("; tried from its start by KINSOL's line search and by full Newton steps, then as a system of "
                       "its own by every try of the whole system"),
            std::string::npos)
      << r.out;
}

// The twins of two of the failures above that have a root: every heater of the chain warms its
// tank by about 1 K (on is consistent), and the flash from 300 K. The branch each if takes at
// the values listed is the one its condition selects there, and every equation holds there.
TEST(SolverPluginsInPrograms, RootsOfConditionalModelsKeepTheBranchesTheirConditionsSelect) {
  TempTree tree;
  const ProgramRun chain =
      runOn(tree, "conditional_failures.ktl", {KUTA, "conditional_failures.ktl", "HeaterChainConsistent"});
  ASSERT_EQ(chain.exitCode, 0) << chain.out << chain.err;
  const double c = 1000, u = 100, Ta = 300, Tf = 350, Qon = 1100;
  double inlet = Tf;
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    const double T = listed(chain.out, "T(" + std::to_string(i) + ")");
    const double Q = listed(chain.out, "Q(" + std::to_string(i) + ")");
    EXPECT_EQ(Q, T < inlet + 2 ? Qon : 0.0);
    EXPECT_NEAR(c * (T - inlet), Q - u * (T - Ta), 1e-6 * c * T);
    inlet = T;
  }
  const ProgramRun flash = runOn(tree, "conditional_failures.ktl", {KUTA, "conditional_failures.ktl", "WarmFlash"});
  ASSERT_EQ(flash.exitCode, 0) << flash.out << flash.err;
  const double T = listed(flash.out, "T"), V = listed(flash.out, "V"), L = listed(flash.out, "L");
  const bool vapour = 101.325 / std::exp(21.47 - 2297 / T) < 1;
  EXPECT_TRUE(vapour) << T;
  EXPECT_EQ(vapour ? L : V, 0.0);
  EXPECT_NEAR(V + L, 10, 1e-9);
  EXPECT_NEAR(10 * 150 * T + V * 3e4, 6e5, 1e-6 * 6e5);
  EXPECT_NEAR(T, 200, 1e-6);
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
