// The kuta program as a subprocess on estimations and one optimisation, against scipy's
// least_squares (tests/data/estimation/least_squares/make_fits.py, method trf, x_scale 'jac',
// from the same start within the same bounds): the estimates, and the model evaluations the
// optimiser spends on them (the objective and objective Jacobian lines of --verbosity 2) beside
// the function and Jacobian evaluations scipy spends. Also the statistics of a fit whose data
// determine only the product of its two parameters, and an optimisation that starts from a
// FlowSheet solved to its absolute accuracy, a little better than any point that meets its
// constraint exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/kuta_runs.h"
#include "kuta/program_output.h"
#include "kuta/program_run.h"
#include "platform/temp_tree.h"

namespace {

using kuta_test::ProgramRun;

const std::string KUTA = KUTA_PROGRAM;
const std::string FIXTURES = std::string(KUTA_TEST_DATA_DIR) + "/estimation/least_squares";

// scipy.csv: fit, evaluations, the default fit's estimates, then the tight fit's (xtol, ftol and
// gtol 1e-15), four columns each.
struct Reference {
  int evaluations = 0;
  std::vector<double> estimates, tight;
};

Reference reference(const std::string& fit) {
  std::ifstream in(FIXTURES + "/scipy.csv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream row(line);
    std::string cell;
    while (std::getline(row, cell, ',')) cells.push_back(cell);
    cells.resize(10);  // a row of fewer parameters ends in empty cells
    if (cells[0] != fit) continue;
    Reference r;
    r.evaluations = std::stoi(cells[1]);
    for (size_t i = 2; i < 10; ++i) {
      if (cells[i].empty()) continue;
      (i < 6 ? r.estimates : r.tight).push_back(std::stod(cells[i]));
    }
    return r;
  }
  ADD_FAILURE() << "no reference for " << fit;
  return Reference();
}

ProgramRun runJob(const TempTree& tree, const std::string& entity) {
  const std::string dir = tree.dir("job");
  kuta_test::copyFolder(FIXTURES, dir);
  return kuta_test::run(dir, {KUTA, "fits.ktl", entity, "--verbosity", "2"});
}

// The value of a variable as the report lists it ("  name = value").
double listed(const std::string& out, const std::string& name) {
  const std::string head = "\n  " + name + " = ";
  const size_t at = out.rfind(head);
  if (at == std::string::npos) return NAN;
  return std::stod(out.substr(at + head.size()));
}

// Every fit reaches scipy's optimum: within 1e-4 of it with the default options, 1e-6 of the
// tight optimum with RelativeAccuracy 1e-12, without a warning with the default options. A steady fit spends at most five times scipy's evaluations, and at most 60
// where scipy needs 12 or fewer. The dynamic fit, each of whose evaluations simulates every
// data set, spends no more than 60 (55 before the verdict, whose Newton steps take the second
// derivatives by central differences), its tight variant no more than 80 (65 before), and the
// tight one may say that the first derivatives' difference step limits it. Estimates printed in SI base units: E in J/mol.
TEST(LeastSquares, FitsReachScipysOptimumWithFewEvaluations) {
  const struct {
    const char* entity;
    const char* reference;
    bool tight;
    bool dynamic;
    int limit;  // dynamic fits: the evaluations before
    std::vector<double> units;
  } cases[] = {
      {"HeatCapacity", "HeatCapacity", true, false, 0, {1, 1, 1}},
      {"HeatCapacityDefaults", "HeatCapacity", false, false, 0, {1, 1, 1}},
      {"ArrheniusNear", "ArrheniusNear", false, false, 0, {1, 1e-3}},
      {"ArrheniusFar", "ArrheniusFar", false, false, 0, {1, 1e-3}},
      {"ArrheniusTight", "ArrheniusNear", true, false, 0, {1, 1e-3}},
      {"PressureDrop", "PressureDrop", false, false, 0, {1}},
      {"BatchFar", "BatchFar", false, true, 60, {1, 1}},
      {"BatchTight", "BatchFar", true, true, 80, {1, 1}},
  };
  std::map<std::string, int> spent;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runJob(tree, c.entity);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const Reference ref = reference(c.reference);
    const std::vector<double> p = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
    ASSERT_EQ(p.size(), ref.tight.size()) << r.out;
    for (size_t i = 0; i < p.size(); ++i) {
      const double want = ref.tight[i] * c.units[i];
      const double within = c.tight && !c.dynamic ? 1e-6 : 1e-4;
      EXPECT_NEAR(p[i], want, within * std::fabs(want)) << "parameter " << i << "\n" << r.out;
    }
    const int used = bench_counted_evaluations(r.out);
    spent[c.entity] = used;
    if (c.dynamic) {
      EXPECT_LE(used, c.limit) << r.out;
    } else {
      EXPECT_LE(used, 5 * ref.evaluations) << "scipy: " << ref.evaluations << "\n" << r.out;
      if (ref.evaluations <= 12) {
        EXPECT_LE(used, 60) << "scipy: " << ref.evaluations << "\n" << r.out;
      }
      // Each parameter is measured by its size in the objective (about its standard error),
      // which the values resolve to about sqrt(2 eps) of it: at 1e-12 a steady fit names the
      // rounding as its limit, with the distance; with the default accuracy it says nothing.
      if (c.tight) {
        const size_t warning = r.out.find("Warning");
        if (warning != std::string::npos) {
          EXPECT_NE(r.out.find("allows; the point is within", warning), std::string::npos) << r.out;
        }
      } else {
        EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
      }
    }
    EXPECT_EQ(r.out.find("Acceptable"), std::string::npos) << r.out;
  }
  // Tight options cost at most twice the defaults, or 20 more where the defaults take few (a
  // fit linear in its parameters ends in a Newton step; the tight one adds the verdict's
  // Newton rounds near the optimum, each one second derivative by central differences).
  EXPECT_LE(spent["HeatCapacity"], std::max(2 * spent["HeatCapacityDefaults"], spent["HeatCapacityDefaults"] + 20));
  EXPECT_LE(spent["ArrheniusTight"], std::max(2 * spent["ArrheniusNear"], spent["ArrheniusNear"] + 20));
}

// Fits from far starts, with the defaults and with RelativeAccuracy 1e-10: each ends within
// 1e-4 (defaults) or 1e-6 (tight) of scipy's optimum, or fails and says how far its point is;
// none ends off the optimum with exit 0, and none spends more than five times scipy's
// evaluations, or 60 where scipy needs 12 or fewer. An Antoine fit from B ten times small once
// ended at an iterate long passed (the first solve's, put back when the solve in its own units
// reached the optimum but stopped in the rounding); a rate law from A ten times high at Ipopt's
// acceptable level, 150 % off; a cubic in T in K and a viscosity a thousand times high short of
// their optima.
TEST(LeastSquares, FitsFromFarStartsEndAtTheirOptimumOrSaySo) {
  const struct {
    const char* entity;
    const char* reference;
    bool tight;
    std::vector<double> units;
  } cases[] = {
      {"AntoineFarTight", "AntoineFar", true, {1, 1, 1}},
      {"AntoineFar", "AntoineFar", false, {1, 1, 1}},
      {"RateFarTight", "RateFar", true, {1, 1e-3}},
      {"RateFar", "RateFar", false, {1, 1e-3}},
      {"CubicHeatCapacity", "CubicHeatCapacity", false, {1, 1, 1, 1}},
      {"ViscosityFar", "ViscosityFar", false, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runJob(tree, c.entity);
    const Reference ref = reference(c.reference);
    if (r.exitCode != 0) {
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_NE(r.out.find("from an optimum"), std::string::npos) << r.out;
      continue;
    }
    const std::vector<double> p = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
    ASSERT_EQ(p.size(), ref.tight.size()) << r.out;
    for (size_t i = 0; i < p.size(); ++i) {
      const double want = ref.tight[i] * c.units[i];
      EXPECT_NEAR(p[i], want, (c.tight ? 1e-6 : 1e-4) * std::fabs(want)) << "parameter " << i << "\n" << r.out;
    }
    const int used = bench_counted_evaluations(r.out);
    EXPECT_LE(used, std::max(60, 5 * ref.evaluations)) << "scipy: " << ref.evaluations << "\n" << r.out;
    EXPECT_EQ(r.out.find("Acceptable"), std::string::npos) << r.out;
    if (!c.tight) {
      EXPECT_EQ(r.out.find("Warning: Ipopt"), std::string::npos) << r.out;
    }
  }
}

// max y with y^3 = 1 - x^2 over x, from the FlowSheet solved at x = 0 from y = 3: its y is a
// few 1e-9 above 1 within the absolute accuracy, an objective no point on the curve reaches.
TEST(LeastSquares, AStartWithinTheConstraintToleranceIsNoReasonToFail) {
  TempTree tree;
  const ProgramRun r = runJob(tree, "HighestY");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NEAR(listed(r.out, "y"), 1.0, 1e-6) << r.out;
  EXPECT_NEAR(listed(r.out, "x"), 0.0, 1e-4) << r.out;
  EXPECT_EQ(r.out.find("above the"), std::string::npos) << r.out;
}

// y = a b x: one line names a and b, which the data do not determine, in place of their
// statistics, and kuta exits 1, as for any statistic that cannot be computed. Ordinary fits, the
// heat capacity correlation and an Antoine equation whose estimates correlate near 0.999, say
// nothing of the kind.
TEST(LeastSquares, StatisticsOfParametersTheDataDoNotDetermineSaySo) {
  const struct {
    const char* entity;
    const char* line;
  } cases[] = {
      {"Product",
       "\nStatistics not computed: the data do not determine the estimates of a and b, only a combination of the "
       "two (their correlation is in truth -1 or 1)\n"},
      {"HeatCapacity", nullptr},
      {"Antoine", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runJob(tree, c.entity);
    if (c.line) {
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Parameters Covariances: "), std::string::npos) << r.out;
    } else {
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("Parameters Covariances: "), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("the data do not determine"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
