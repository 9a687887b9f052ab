// Steady states that kuta must solve from starts far from the root, run as a subprocess in a
// scratch folder with the project's sundials.so: chains of unit operations written without a
// guess (every unknown starts at 1, its root up to 1e6 away) under conditions of their own and
// under others, a cooled tank from 700 K, models of the programs' test from their guess
// scaled by 10 or 0.1, and a pump network from ten times its guess. The roots are those of tests/data/plugins/chains/cases.txt, which
// make_chains.py beside it computes with scipy; run_sweep.py there runs every case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kuta/program_run.h"
#include "platform/temp_tree.h"

namespace {

const std::string KUTA = KUTA_PROGRAM;
const std::string DATA = std::string(KUTA_TEST_DATA_DIR) + "/plugins/";

// A line of cases.txt: a model of tests/data/plugins, an entity of it, whether it runs under
// the tight accuracies (1e-12 for both), and its roots (none: it has no solution).
struct Case {
  std::string model;
  std::string entity;
  bool tight = false;
  std::vector<std::map<std::string, double>> roots;
};

std::vector<Case> readCases() {
  std::vector<Case> cases;
  std::istringstream in(kuta_test::readFile(DATA + "chains/cases.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line.substr(0, line.find(" ; ")));
    Case c;
    std::string options, item;
    fields >> c.model >> c.entity >> options;
    c.tight = options == "tight";
    c.roots.emplace_back();
    while (fields >> item) {
      if (item == "none") {
        c.roots.clear();
        break;
      }
      if (item == "|") {
        c.roots.emplace_back();
        continue;
      }
      const size_t eq = item.find('=');
      c.roots.back()[item.substr(0, eq)] = std::stod(item.substr(eq + 1));
    }
    cases.push_back(c);
  }
  return cases;
}

// A name of kuta's values listing as a regular expression: an element's "x(1)" as it stands.
std::string pattern(const std::string& name) { return std::regex_replace(name, std::regex(R"([()])"), R"(\$&)"); }

// The value of the line "  name = value" or "  name = value [unit]" of kuta's listing, NaN
// where there is none.
double listed(const std::string& out, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\n  " + pattern(name) + " = ([^ \n]+)( \\[[^\\]\n]*\\])?\n")))
    return NAN;
  return std::stod(m[1]);
}

// The largest distance of the listed values from a root, each relative to the root's value.
double distance(const std::string& out, const std::map<std::string, double>& root) {
  double worst = 0;
  for (const auto& [name, value] : root) {
    const double d = std::fabs(listed(out, name) - value) / (value != 0 ? std::fabs(value) : 1.0);
    if (!(d <= worst)) worst = std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
  }
  return worst;
}

// The cases of cases.txt run here, as "model entity": chains under the tight accuracies, two
// under the defaults, the cooled tank from 700 K under both and from ones, and far starts of the
// models of the programs' test that scipy's root solves from the same start (from ten times its
// guesses the flash's vapour fraction starts at 5, and scipy ends outside the bounds too), and
// the pump network from ten times its guesses.
const std::set<std::string> selected = {
    "chains/cstr_profit.ktl Profit",
    "chains/cstr_profit.ktl TightProfit",
    "chains/pipe_sizing.ktl TightPipe",
    "chains/pipe_sizing.ktl Pipe4",
    "chains/cstr_series.ktl TightSeries",
    "chains/gas_compression.ktl TightCompression",
    "chains/orifice_meter.ktl TightOrifice3",
    "chains/heater_flash.ktl TightHeaterFlash",
    "chains/ntu_exchangers.ktl TightNTUExchangers",
    "chains/cooled_cstr.ktl TightCooledReactor2",
    "chains/cooled_cstr.ktl FarCooledReactor4",
    "chains/cooled_cstr.ktl TightFarCooledReactor4",
    "chains/gas_pipeline.ktl TightPipeline",
    "chains/ammonia_converter.ktl TightConverter",
    "chains/exchanger_area.ktl TightCooler",
    "chains/absorber_kremser.ktl TightAbsorber",
    "chains/far_compressor_train.ktl TenfoldTrain",
    "chains/far_rachford_rice_flash.ktl TenthFlash",
    "chains/far_reactor_in_watts.ktl TenthReactorW",
    "chains/far_small_column.ktl TenthColumn",
    "chains/pump_network.ktl TightTenfoldPumpNetwork",
};

// Each solve ends at the root within the accuracy asked: 1e-10 of every value under the tight
// accuracies, 1e-4 (the relative accuracy) under the defaults. The only warning a solution may
// carry says that rounding keeps a residual above the absolute accuracy.
TEST(SteadyChains, FarStartsReachTheRootToTheAccuracyAsked) {
  const std::regex warning("Warning: KINSOL stopped with KIN_[A-Z_]+ at a solution whose residuals rounding keeps "
                           "above the absolute accuracy [^ ]+: [^\n]*\n");
  size_t run = 0;
  for (const Case& c : readCases()) {
    if (!selected.count(c.model + " " + c.entity)) continue;
    SCOPED_TRACE(c.model + " " + c.entity);
    ASSERT_FALSE(c.roots.empty());
    ++run;
    TempTree tree;
    const std::string file = c.model.substr(c.model.rfind('/') + 1);
    tree.file("job/" + file, kuta_test::readFile(DATA + c.model));
    const kuta_test::ProgramRun r =
        kuta_test::run(tree.path("job"), {KUTA, file, c.entity, "--library-path", DATA});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("NLA solver converged.\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Error"), std::string::npos);
    EXPECT_EQ(std::regex_replace(r.out, warning, "").find("Warning"), std::string::npos) << r.out;
    double nearest = std::numeric_limits<double>::infinity();
    for (const auto& root : c.roots) nearest = std::min(nearest, distance(r.out, root));
    EXPECT_LE(nearest, c.tight ? 1e-10 : 1e-4) << (r.exitCode == 0 ? r.out : "");
  }
  EXPECT_EQ(run, selected.size()) << "cases named here but not in cases.txt";
}

}  // namespace
