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
#include "plugins/steady_chain_models.h"

namespace {

using steady_chains::gasLineModel;
using steady_chains::inertLoopModel;
using steady_chains::reactorTrainModel;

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

// The count after a label of kuta's statistics at verbosity 2.
int countAfter(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + label.size()));
}

// Twelve heated tanks in series from 900 K: each tank's heater is driven by a proportional
// controller on the tank's own temperature, saturated at both ends by a nested if (off above
// the set point of 330 K, full below 320 K), and its size by an if on the temperature of the
// tank before it (30 kW while that one is below 310 K, else 20 kW); the tanks lose heat to
// ambient and by evaporation. With MaxIterations 20 the iteration over the whole system fails
// from there and the blocks, a tank at a time, solve it. At the root the first tanks heat at
// full power and the later ones in the proportional band, the second tank's heater is the large
// one and the third's the small: each if holds on both its branches somewhere.
const char* const heatersModel = R"(FlowSheet Heaters
  OPTIONS
    Dynamic = false;
    NLASolver(File = "sundials", MaxIterations = 20);
  PARAMETERS
    N as Integer (Default = 12);
    F as Real (Default = 0.5);
    cp as Real (Default = 4000);
    UA as Real (Default = 500);
    Ta as Real (Default = 290);
    Tin as Real (Default = 300);
    Tset as Real (Default = 330);
    Kc as Real (Default = 0.1);
    kv as Real (Default = 1e-5);
    Lv as Real (Default = 2.3e6);
  VARIABLES
    T(N) as Real (Lower = 200, Upper = 1000);
    u(N) as Real (Lower = 0, Upper = 1);
    Q(N) as Real (Lower = 0, Upper = 1e6);
  EQUATIONS
    F*cp*(T(1) - Tin) = Q(1) - UA*(T(1) - Ta) - Lv*kv*exp(20 - 5000/T(1));
    for i in 2:N
      F*cp*(T(i) - T(i-1)) = Q(i) - UA*(T(i) - Ta) - Lv*kv*exp(20 - 5000/T(i));
    end
    for i in 1:N
      if T(i) > Tset then
        u(i) = 0;
      else
        if T(i) < Tset - 1/Kc then
          u(i) = 1;
        else
          u(i) = Kc*(Tset - T(i));
        end
      end
    end
    Q(1) = 30000*u(1);
    for i in 2:N
      if T(i-1) < 310 then
        Q(i) = 30000*u(i);
      else
        Q(i) = 20000*u(i);
      end
    end
  GUESS
    T = 900;
    u = 1;
    Q = 1e5;
end
)";

// A solution the blocks reached keeps every if on the branch its condition selects at the
// point the solve ends: each controller output and heater duty is computed here from the
// listed temperatures by the branch their conditions choose there, and every balance holds.
TEST(SteadyChains, ConditionalsSolvedBlockByBlockEndOnTheBranchesTheirConditionsSelect) {
  TempTree tree;
  tree.file("job/heaters.ktl", heatersModel);
  const kuta_test::ProgramRun r =
      kuta_test::run(tree.path("job"), {KUTA, "heaters.ktl", "Heaters", "--verbosity", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
  // The block path: the Jacobians of the blocks reach no linear solution of the engine's.
  EXPECT_GT(countAfter(r.out, "Linear system updates: "), 3 * countAfter(r.out, "Linear system solutions: ")) << r.out;
  const double F = 0.5, cp = 4000, UA = 500, Ta = 290, Tin = 300, Tset = 330, Kc = 0.1, kv = 1e-5, Lv = 2.3e6;
  int full = 0, band = 0, large = 0, small = 0;
  double before = Tin;
  for (int i = 1; i <= 12; ++i) {
    SCOPED_TRACE(i);
    const std::string at = "(" + std::to_string(i) + ")";
    const double T = listed(r.out, "T" + at), u = listed(r.out, "u" + at), Q = listed(r.out, "Q" + at);
    ASSERT_TRUE(std::isfinite(T) && std::isfinite(u) && std::isfinite(Q)) << r.out;
    // Each condition at least 0.1 K from its threshold, so that the listing's digits decide it.
    for (double threshold : {Tset, Tset - 1 / Kc}) EXPECT_GT(std::fabs(T - threshold), 0.1);
    if (i > 1) {
      EXPECT_GT(std::fabs(before - 310), 0.1);
    }
    const double output = T > Tset ? 0.0 : T < Tset - 1 / Kc ? 1.0 : Kc * (Tset - T);
    (T < Tset - 1 / Kc ? full : band) += 1;
    const double size = i == 1 || before < 310 ? 30000.0 : 20000.0;
    if (i > 1) (before < 310 ? large : small) += 1;
    EXPECT_NEAR(u, output, 1e-9);
    EXPECT_NEAR(Q, size * u, 1e-9 * size);
    const double loss = UA * (T - Ta) + Lv * kv * std::exp(20 - 5000 / T);
    EXPECT_NEAR(F * cp * (T - before), Q - loss, 1e-8 * (F * cp * T + Q + loss));
    before = T;
  }
  EXPECT_GT(full, 0);
  EXPECT_GT(band, 0);
  EXPECT_GT(large, 0);
  EXPECT_GT(small, 0);
}

// A train of N reactors, each with a feed-effluent exchanger and a cooler switched on above
// Tmax (4 equations a stage that depend on one another, and the exchanger's outlet): each
// stage's inlet is half fresh feed, half the effluent of the stage before. From the Defaults
// (T = 340 K, the cooler off) a stage's Newton iterates cross Tmax on their way to the root,
// which lies on the branch with the cooler on; the train solves whatever its length, every
// balance holds at the listed values and every if is on the branch its condition selects
// there. The temperatures are those of tests/data/plugins/reactor_train.py (brentq, each
// branch's roots kept on their own side of Tmax).
TEST(SteadyChains, ReactorTrainWhoseCoolersSwitchOnTheWaySolvesFromItsDefaults) {
  const double q = 0.01, Vr = 1, CAf = 1000, Tf = 320, k0 = 4e11, E = 1e4, dH = 6e4, rcp = 4e6, eps = 0.5, Tmax = 330,
               UA = 2e3, Tw = 300;
  // reactor_train.py: T(1), T(2), T(3), and the limit the stages reach (T(50) and T(200)).
  const double reference[] = {342.55026874, 335.715925434, 335.262152902};
  const double limit = 334.925603269;
  for (int stages : {3, 50, 200}) {
    SCOPED_TRACE(stages);
    TempTree tree;
    tree.file("job/train.ktl", reactorTrainModel(stages));
    const kuta_test::ProgramRun r = kuta_test::run(tree.path("job"), {KUTA, "train.ktl", "Train"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    auto value = [&](const std::string& name, int i) { return listed(r.out, name + "(" + std::to_string(i) + ")"); };
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NEAR(value("T", i), reference[i - 1], 1e-9 * reference[i - 1]);
    }
    if (stages >= 50) {
      EXPECT_NEAR(value("T", stages), limit, 1e-9 * limit);
    }
    double cin = CAf, tin = Tf;
    for (int i = 1; i <= stages; ++i) {
      SCOPED_TRACE(i);
      const double CA = value("CA", i), T = value("T", i), Tp = value("Tp", i), To = value("To", i),
                   Qc = value("Qc", i);
      ASSERT_TRUE(std::isfinite(CA) && std::isfinite(T) && std::isfinite(Tp) && std::isfinite(To) &&
                  std::isfinite(Qc))
          << r.out;
      // The condition far enough from its threshold for the listing's digits to decide it.
      EXPECT_GT(std::fabs(T - Tmax), 0.1);
      EXPECT_NEAR(Qc, T > Tmax ? UA * (T - Tw) : 0.0, 1e-9 * UA * T);
      const double rate = Vr * k0 * std::exp(-E / T) * CA;
      EXPECT_NEAR(q * (cin - CA), rate, 1e-9 * q * cin);
      EXPECT_NEAR(Tp, tin + eps * (T - tin), 1e-10 * T);
      EXPECT_NEAR(To, T - (Tp - tin), 1e-10 * T);
      EXPECT_NEAR(rcp * q * (Tp - T) + dH * rate, Qc, 1e-9 * rcp * q * T);
      cin = 0.5 * (CAf + CA);
      tin = 0.5 * (Tf + To);
    }
  }
}

// A loop of M cells carrying A, which reacts, and an inert I that has no way out: the recycle
// takes the same share of I as of A, all that is not purged, IR = I(M) AR / ((1 - p) A(M)) with
// AR = (1 - p) A(M), so the inert's balance around the loop, I(1) = I0 + I(1), has no solution,
// while A's has one (A(1) = A0 / (1 - (1 - p) / (1 + k)^(M - 1))). The inert's block (I and IR,
// after A's) has a Jacobian singular at every point; rounding in AR / ((1 - p) A(M)) lets its
// iteration run off to 1e15, which is no root. Whatever the loop's length, the failure names
// the inert's block.
TEST(SteadyChains, InertLoopWithoutAWayOutNamesTheInertsBlockWhateverItsLength) {
  for (int cells : {10, 50, 100, 600}) {
    SCOPED_TRACE(cells);
    TempTree tree;
    tree.file("job/inert.ktl", inertLoopModel(cells));
    const kuta_test::ProgramRun r = kuta_test::run(tree.path("job"), {KUTA, "inert.ktl", "Inert"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const size_t error = r.out.find("\nError: ");
    ASSERT_NE(error, std::string::npos) << r.out;
    const std::string line = r.out.substr(error + 1, r.out.find('\n', error + 1) - error - 1);
    const std::string inert = "the block of equation 2 (I.(1)=I0.+IR) and variable " + std::to_string(cells + 1) +
                              " (I.(1)) (block 2 of 2, " + std::to_string(cells + 1) + " equations)";
    EXPECT_EQ(line.find("Error: KINSOL solved every block, block by block from the start after the whole system "
                        "failed from there, but not the whole system from the point they reached: "),
              0u)
        << line;
    EXPECT_NE(line.find("; singular there is " + inert + "; from the start: "), std::string::npos) << line;
    EXPECT_EQ(line.find("the root found lies outside the bounds"), std::string::npos) << line;
    EXPECT_NE(r.out.find("Steady state could not be solved!\n"), std::string::npos) << r.out;
  }
}

// The same loops from other starts and without the reaction: rounding in I(1) = I0 + IR, whose
// terms reach 1e16 where the iteration runs off along the loop, leaves residuals of zero there
// (I0 below a unit of rounding of I(1)); that point, far outside the bounds and with a singular
// Jacobian, is no root found outside the bounds, whatever else the failure says. Where the
// failure names a block, it is the inert's.
TEST(SteadyChains, InertLoopRunOffByRoundingIsNoRootOutsideTheBounds) {
  struct Case {
    int cells;
    const char* k;
    const char* start;
    bool namesInert;
  } cases[] = {{10, "0.01", "10", true}, {10, "0.1", "1", true}, {100, "0", "", true}, {100, "0", "10", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cells) + " cells, k " + c.k + ", start '" + c.start + "'");
    TempTree tree;
    tree.file("job/inert.ktl", inertLoopModel(c.cells, c.k, c.start));
    const kuta_test::ProgramRun r = kuta_test::run(tree.path("job"), {KUTA, "inert.ktl", "Inert"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const size_t error = r.out.find("\nError: ");
    ASSERT_NE(error, std::string::npos) << r.out;
    const std::string line = r.out.substr(error + 1, r.out.find('\n', error + 1) - error - 1);
    EXPECT_EQ(line.find("the root found lies outside the bounds"), std::string::npos) << line;
    if (c.namesInert) {
      EXPECT_NE(line.find("block of equation 2 (I.(1)=I0.+IR)"), std::string::npos) << line;
    }
  }
}

// Forty absorbers (200 equations) from far starts inside the bounds from which the block of
// the first absorber reaches the root of its balance outside the bounds (y(1) = 1.26): that
// block is solved again from its unknowns' Defaults, and the run ends at the root within the
// bounds, as from the Defaults. The listed values are checked against the equations, written
// out here, and the bounds (scipy's fsolve from the Defaults reaches the same root).
TEST(SteadyChains, AbsorbersFromAFarStartInsideTheBoundsKeepTheirRoot) {
  using steady_chains::absorbersModel;
  const int K = 40;
  const double G = 10, L = 30, yin = 0.2, s = 0.9, A = -6, B = -2500, cp = 80, dH = 4000, Tl = 300;
  const char* starts[] = {"    y = 0.449;\n    xr = 0.652;\n    xl = 0.789;\n    mk = 1.34e-05;\n    T = 285;\n",
                          "    y = 0.722;\n    xr = 0.229;\n    xl = 0.945;\n    mk = 65600;\n    T = 288;\n"};
  TempTree tree;
  tree.file("job/defaults.ktl", absorbersModel(K));
  const kuta_test::ProgramRun defaults = kuta_test::run(tree.path("job"), {KUTA, "defaults.ktl", "Absorbers"});
  ASSERT_EQ(defaults.exitCode, 0) << defaults.out << defaults.err;
  for (const char* start : starts) {
    SCOPED_TRACE(start);
    tree.file("job/far.ktl", absorbersModel(K, start));
    const kuta_test::ProgramRun r = kuta_test::run(tree.path("job"), {KUTA, "far.ktl", "Absorbers"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    double before = yin;
    for (int k = 1; k <= K; ++k) {
      SCOPED_TRACE(k);
      const std::string at = "(" + std::to_string(k) + ")";
      const double y = listed(r.out, "y" + at), xr = listed(r.out, "xr" + at), xl = listed(r.out, "xl" + at);
      const double mk = listed(r.out, "mk" + at), T = listed(r.out, "T" + at);
      for (double v : {y, xr, xl}) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
      }
      // Each residual within the absolute accuracy, 1e-6, and the listing's twelve digits.
      EXPECT_NEAR(G * (before - y), L * (xr - xl), 1e-6);
      EXPECT_NEAR(y, mk * xr / (1 + (mk - 1) * xr), 1e-6);
      EXPECT_NEAR(mk, std::exp(A - B / T), 1e-6 + 1e-11 * mk);
      EXPECT_NEAR(cp * (T - Tl), dH * (xr - xl), 1e-6 + 1e-11 * cp * T);
      EXPECT_NEAR(xl, (1 - s) * xr, 1e-6);
      EXPECT_NEAR(T, listed(defaults.out, "T" + at), 1e-6 * T);
      before = y;
    }
  }
}

// A gas line of pipes with a compressor at each junction switched on by an if where the
// pressure fell below Pmin: each pipe's pressure follows explicitly from the one before, but a
// difference upstream grows downstream (by (P_in / P_out)^2 along a pipe, by 1.6 at each
// compressor), so that the blocks, each solved to the relative accuracy, leave the whole system
// residuals it cannot take further from there at 800 pipes: the blocks are solved again from
// that point to steps within rounding, and the whole system from there. At the values listed
// each pipe follows from the one before, every compressor on the branch its condition selects.
TEST(SteadyChains, LongGasLineWithSwitchedCompressorsSolvesFromItsDefaults) {
  const double P0 = 7.1e6, Q = 50, K = 2e8, Pmin = 4e6, r = 1.6, c = 3e5;
  const int pipes = 800;
  TempTree tree;
  tree.file("job/gas.ktl", gasLineModel(pipes));
  const kuta_test::ProgramRun run = kuta_test::run(tree.path("job"), {KUTA, "gas.ktl", "Gas"});
  ASSERT_EQ(run.exitCode, 0) << run.out.substr(0, 5000) << run.err;
  EXPECT_EQ(run.out.find("Error"), std::string::npos);
  auto value = [&](const std::string& name, int i) { return listed(run.out, name + "(" + std::to_string(i) + ")"); };
  double before = P0;
  int on = 0;
  for (int i = 1; i <= pipes; ++i) {
    SCOPED_TRACE(i);
    const double P = value("P", i), Pd = value("Pd", i), W = value("W", i);
    ASSERT_TRUE(std::isfinite(P) && std::isfinite(Pd) && std::isfinite(W));
    EXPECT_NEAR(P, std::sqrt(before * before - K * Q * Q), 1e-9 * P);
    // Each condition far enough from its threshold for the listing's digits to decide it.
    EXPECT_GT(std::fabs(P - Pmin), 1.0);
    on += P < Pmin;
    EXPECT_NEAR(Pd, P < Pmin ? r * P : P, 1e-10 * P);
    EXPECT_NEAR(W, c * Q * (std::pow(Pd / P, 0.2857) - 1), 1e-9 * c * Q);
    before = Pd;
  }
  EXPECT_GT(on, 10);
}

// A recycle loop of 667 cooled tanks (2001 equations, one block: the last tank's outlet is half
// the first one's feed) ahead of a heated tank, from 700 K and 1500 mol/m^3: the iteration over
// the whole system fails from there, and the loop is solved as one block on the block path,
// its Jacobian factorised sparse. Every listed value is checked against the equations here.
TEST(SteadyChains, ABlockOfMoreThanTwoThousandEquationsIsSolvedOnTheBlockPath) {
  const int N = 667;
  std::ostringstream m;
  m << "FlowSheet Loop\n"
       "  OPTIONS\n"
       "    Dynamic = false;\n"
       "  PARAMETERS\n"
       "    N as Integer (Default = " << N << ");\n"
       "    a as Real (Default = 0.5);\n"
       "    V as Real (Default = 0.1);\n"
       "    q as Real (Default = 0.0016666666666666668);\n"
       "    CAf as Real (Default = 1000);\n"
       "    Tf as Real (Default = 350);\n"
       "    Tc as Real (Default = 300);\n"
       "    k0 as Real (Default = 1.2e9);\n"
       "    EoR as Real (Default = 8750);\n"
       "    dH as Real (Default = -2e5);\n"
       "    rhocp as Real (Default = 4e6);\n"
       "    UA as Real (Default = 6666.666666666667);\n"
       "  VARIABLES\n"
       "    C(N) as Real (Lower = 0, Upper = 10000);\n"
       "    T(N) as Real (Lower = 250, Upper = 800);\n"
       "    r(N) as Real (Lower = 0, Upper = 10000);\n"
       "    Th as Real (Lower = 200, Upper = 1000);\n"
       "  EQUATIONS\n"
       "    q*((1 - a)*CAf + a*C(N) - C(1)) = V*r(1);\n"
       "    rhocp*q*(T(1) - (1 - a)*Tf - a*T(N)) = -dH*V*r(1) - UA*(T(1) - Tc);\n"
       "    for i in 2:N\n"
       "      q*(C(i-1) - C(i)) = V*r(i);\n"
       "      rhocp*q*(T(i) - T(i-1)) = -dH*V*r(i) - UA*(T(i) - Tc);\n"
       "    end\n"
       "    r = k0*exp(-EoR/T)*C;\n"
       "    2000*(Th - T(N)) = 20000 - 500*(Th - 290);\n"
       "  GUESS\n"
       "    T = 700;\n"
       "    C = 1500;\n"
       "    Th = 900;\n"
       "end\n";
  TempTree tree;
  tree.file("job/loop.ktl", m.str());
  const kuta_test::ProgramRun r = kuta_test::run(tree.path("job"), {KUTA, "loop.ktl", "Loop", "--verbosity", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  EXPECT_GT(countAfter(r.out, "Linear system updates: "), countAfter(r.out, "Linear system solutions: ")) << r.out;
  const double V = 0.1, q = 0.0016666666666666668, CAf = 1000, Tf = 350, Tc = 300, k0 = 1.2e9, EoR = 8750, dH = -2e5,
               rhocp = 4e6, UA = 6666.666666666667;
  auto value = [&](const std::string& name, int i) { return listed(r.out, name + "(" + std::to_string(i) + ")"); };
  double Cin = (1 - 0.5) * CAf + 0.5 * value("C", N), Tin = (1 - 0.5) * Tf + 0.5 * value("T", N);
  for (int i = 1; i <= N; ++i) {
    SCOPED_TRACE(i);
    const double C = value("C", i), T = value("T", i), rate = value("r", i);
    ASSERT_TRUE(std::isfinite(C) && std::isfinite(T) && std::isfinite(rate)) << r.out;
    EXPECT_NEAR(rate, k0 * std::exp(-EoR / T) * C, 1e-9 * (rate + 1));
    EXPECT_NEAR(q * (Cin - C), V * rate, 1e-9 * (q * Cin + V * rate));
    EXPECT_NEAR(rhocp * q * (T - Tin), -dH * V * rate - UA * (T - Tc), 1e-9 * rhocp * q * T);
    Cin = C;
    Tin = T;
  }
  EXPECT_NEAR(listed(r.out, "Th"), (20000 + 500 * 290 + 2000 * value("T", N)) / 2500, 1e-9 * 400);
}

}  // namespace
