// The kuta program as a subprocess on optimisations and estimations whose optimum must not
// depend on the units the model is written in nor on the accuracy asked for: a compressor train
// whose total work is minimised in W, kW, MW, times 1e-3 or 1e-6 and maximised as its negative,
// and over its intermediate pressure in Pa from several starts; a reactor's yearly profit over
// its feed, held by an inequality; a blend's profit held by a purity inequality; two feeds'
// cost at a degenerate vertex of a bound and two inequalities; a batch
// reactor's two rate constants from a start far from and near the optimum; a reaction rate's
// Arrhenius constants from a start far from the optimum; a three-parameter Antoine fit with the
// tight options of the examples; the same fit from 100 and 3000 samples; two CSTRs asked for a
// conversion their bounds do not allow. The references are scipy's or closed forms
// (tests/data/kuta/optimiser/reference.py, on the data of make_data.py; start_sweep.py proves the
// CSTRs infeasible).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/kuta_runs.h"
#include "kuta/program_run.h"
#include "platform/temp_tree.h"

namespace {

using kuta_test::ProgramRun;

const std::string KUTA = KUTA_PROGRAM;
const std::string FIXTURES = std::string(KUTA_TEST_DATA_DIR) + "/kuta/optimiser";

double reference(const std::string& key) {
  static std::map<std::string, double> values;
  if (values.empty()) {
    std::ifstream in(FIXTURES + "/reference.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const size_t comma = line.find(',');
      values[line.substr(0, comma)] = std::stod(line.substr(comma + 1));
    }
  }
  const auto it = values.find(key);
  if (it == values.end()) ADD_FAILURE() << "no reference " << key;
  return it == values.end() ? NAN : it->second;
}

ProgramRun runJob(const TempTree& tree, const std::string& file, const std::string& entity) {
  const std::string dir = tree.dir("job");
  kuta_test::copyFolder(FIXTURES, dir);
  return kuta_test::run(dir, {KUTA, file, entity, "--verbosity", "2"});
}

// The value of a variable as the report lists it ("  name = value").
double listed(const std::string& out, const std::string& name) {
  const std::string head = "\n  " + name + " = ";
  const size_t at = out.rfind(head);
  if (at == std::string::npos) return NAN;
  return std::stod(out.substr(at + head.size()));
}

std::vector<double> estimates(const std::string& out) {
  const std::string head = "Parameters Estimatives: [ ";
  std::vector<double> values;
  const size_t at = out.find(head);
  if (at == std::string::npos) return values;
  std::istringstream s(out.substr(at + head.size(), out.find(']', at) - at - head.size()));
  double v;
  while (s >> v) values.push_back(v);
  return values;
}

// The train's pressure ratio, and a reactor's feed held by an inequality in a yearly profit
// maximised in $ and minimised as its negative in millions.
TEST(Optimiser, TheOptimumDoesNotDependOnTheUnitsOfTheObjective) {
  const struct {
    const char* entity;
    const char* variable;
  } cases[] = {{"InW", "rm"},      {"InkW", "rm"},     {"InMW", "rm"},   {"Times1e3", "rm"},
               {"Times1e6", "rm"}, {"Negative", "rm"}, {"Tight", "rm"},  {"Profit", "F"},
               {"ProfitInMillions", "F"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runJob(tree, "train.ktl", c.entity);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const double want = reference(c.variable);
    EXPECT_NEAR(listed(r.out, c.variable), want, 1e-5 * want) << r.out;
    // At RelativeAccuracy 1e-12 the train's Newton step is about 1e-12 of the intermediate
    // pressure, where the merit's values along it no longer fall beyond their measured noise:
    // the run may say that the rounding limits it, with the distance, and nothing else.
    const size_t warning = r.out.find("Warning");
    if (std::string(c.entity) == "Tight" && warning != std::string::npos)
      EXPECT_NE(r.out.find("asks for more than the rounding of this problem's evaluations allows", warning),
                std::string::npos)
          << r.out;
    else
      EXPECT_EQ(warning, std::string::npos) << r.out;
  }
  // No feasible point stays a failure.
  TempTree tree;
  const ProgramRun r = runJob(tree, "train.ktl", "TooLittleWork");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Optimization could not be solved!"), std::string::npos) << r.out;
}

// A blend's profit at RelativeAccuracy 1e-12, its purity held by an inequality over an equality of
// its FlowSheet and its cheapest feed by its bound: the closed-form optimum with its flows in
// tonnes or in kilograms, with the purity as a ratio of flows, and with a purity that holds
// nothing. A step onto the purity leaves 5e-9 of the quadratic profit's own equation behind,
// which weighed by the purity's multiplier was called no progress, and the solve failed 1e-5
// from the optimum.
TEST(Optimiser, ABlendReachesItsOptimumAtTheTightestAccuracy) {
  const double f1 = reference("blend f1"), f2 = reference("blend f2"), alone = reference("blend f0 alone");
  const struct {
    const char* entity;
    double S, f0, f1, f2;
  } cases[] = {{"InTonnes", 1, 0, f1, f2},
               {"InKilograms", 1000, 0, f1, f2},
               {"AsARatio", 1000, 0, f1, f2},
               {"PurityHoldsNothing", 1, alone, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runJob(tree, "blend.ktl", c.entity);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    const double P = c.S * (c.f0 + c.f1 + c.f2);
    EXPECT_NEAR(listed(r.out, "f0.F"), c.S * c.f0, 1e-10 * P) << r.out;
    EXPECT_NEAR(listed(r.out, "f1.F"), c.S * c.f1, 1e-10 * P) << r.out;
    EXPECT_NEAR(listed(r.out, "f2.F"), c.S * c.f2, 1e-10 * P) << r.out;
  }
}

// Two feeds blended to a total and a quality at the least cost: the vertex x1 = 6, x2 = 4, where
// a bound and both inequalities are active, from a start near it at RelativeAccuracy 1e-10 and
// from a far one with the defaults. The verdict's measurement of the gradient's noise read the
// constraints' multipliers from a null pointer there, and the run ended by a segmentation fault.
TEST(Optimiser, AConstrainedProgramReachesItsDegenerateVertex) {
  for (const char* entity : {"Cheapest", "CheapestFromFar"}) {
    SCOPED_TRACE(entity);
    TempTree tree;
    const ProgramRun r = runJob(tree, "feeds.ktl", entity);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    EXPECT_NEAR(listed(r.out, "x1"), 6.0, 1e-9) << r.out;
    EXPECT_NEAR(listed(r.out, "x2"), 4.0, 1e-9) << r.out;
    EXPECT_NEAR(listed(r.out, "cost"), 14.0, 1e-9) << r.out;
  }
}

// Also in a train of stage devices whose first inlet pressure is specified on its own bound.
// A convex program whose unknowns start five orders of magnitude below their optimum (circle.ktl):
// scaled by their magnitudes at the start, Ipopt's steps were cut to 1e-4 of their length, and 300
// iterations ended at (151, 150); scaled again where the iterate leaves those units, it reaches
// the optimum (sqrt(3e10), 1e5), where y's bound and the circle hold it. From the corner (0, 0),
// where the circle's derivatives vanish, it was left unscaled, and the default 100 iterations
// ended at (1041, 249); from the far corner (1e6, 1e5) it is reached as well. Out of iterations,
// the failure names the free variables by their names with their values, not the engine's
// unknowns.
TEST(Optimiser, AProgramFarFromItsStartsUnitsReachesItsOptimumAndAFailureSaysWhere) {
  for (const char* entity : {"Nearest", "FromTheOrigin", "FromTheFarCorner"}) {
    SCOPED_TRACE(entity);
    TempTree tree;
    const ProgramRun r = runJob(tree, "circle.ktl", entity);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NEAR(listed(r.out, "x"), std::sqrt(3e10), 1e-3 * std::sqrt(3e10)) << r.out;
    EXPECT_NEAR(listed(r.out, "y"), 1e5, 1e-3 * 1e5) << r.out;
  }

  TempTree failing;
  const ProgramRun f = runJob(failing, "circle.ktl", "WithinFewIterations");
  ASSERT_EQ(f.exitCode, 1) << f.out << f.err;
  EXPECT_EQ(f.out.find("unknown 0"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("Free variables at the point reached: x = "), std::string::npos) << f.out;
  EXPECT_NE(f.out.find(", y = "), std::string::npos) << f.out;
}

// Two CSTRs in series asked for a conversion that no feed and volumes within their bounds reach
// (cstrs.ktl), as an inequality from the centre of the bounds and from two of their corners, out of
// two iterations, and as an equality of the program: each run fails, says that its point is
// infeasible, by how much, and where it is. Ipopt's Infeasible_Problem_Detected was reported by
// its name alone, and a solve out of its iterations at a point whose constraints did not hold
// called it "2.3e+01 of the size of X from an optimum".
TEST(Optimiser, AnInfeasibleProgramSaysSoFromEveryStart) {
  const struct {
    const char* entity;
    const char* ended;
    std::vector<std::string> free;
  } cases[] = {{"FromCentre", "from this start", {"F", "V1", "V2"}},
               {"FromFarCorner", "from this start", {"F", "V1", "V2"}},
               {"FromNearCorner", "from this start", {"F", "V1", "V2"}},
               {"WithinTwoIterations", "within its iterations", {"F", "V1", "V2"}},
               {"FarCornerWithinTwoIterations", "within its iterations", {"F", "V1", "V2"}},
               {"OutletFromCorner", "from this start", {"F", "V1"}},
               {"OutletWithinTwoIterations", "within its iterations", {"F", "V1"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runJob(tree, "cstrs.ktl", c.entity);
    ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("the point reached is infeasible: its constraints are violated by up to "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(std::string("the solve found no feasible point ") + c.ended), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("from an optimum"), std::string::npos) << r.out;
    const size_t at = r.out.find("Free variables at the point reached: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    for (size_t i = 0; i < c.free.size(); ++i)
      EXPECT_NE(line.find((i ? ", " : ": ") + c.free[i] + " = "), std::string::npos) << line;
  }
}

// Programs whose point is no optimum (limits.ktl): a start 3e-4 short of x + y >= 1.2 judged
// where it stands (no iteration allowed) was called solved, "finished successfully", the
// verdict's distance being within the accuracy before any violation was looked at; x + y
// maximised over x - y <= 1 without bounds on x and y, from the feasible origin, ended at
// 4e269 as "1.0e+00 of the size of x from an optimum". Each fails saying why, with the free
// variables where it stopped; beside them the same programs solved (with iterations, within
// bounds of 1e6) reach their closed-form optima. Written through variables the flowsheet defines
// (f = x + y, d = x - y), the unbounded program ended "infeasible" at x = y = 1.4e21, where
// f = x + y is off by 5.2e5, one unit in the last place of f: it is unbounded there too, from
// the origin and from (3, -2) at RelativeAccuracy 1e-10. With x - y >= 2 beside x - y <= 1 the
// iterates leave every magnitude as well, but no rounding of the point makes the two hold: it is
// infeasible, in either form.
TEST(Optimiser, AProgramIsSolvedOnlyWhereItsConstraintsHoldAndItsObjectiveIsBounded) {
  const struct {
    const char* entity;
    const char* error;  // the failure's words, or nullptr: exit 0 at (x, y)
    double x, y;
  } cases[] = {{"NoIterations", "Error: Ipopt solver: MaxIterations 0 was reached before an optimum: the point reached "
                                "is infeasible: its constraints are violated by up to 3.0e-04",
                0.6, 0.5997},
               {"Nearest", nullptr, 0.6, 0.6},
               {"Unbounded", "Error: Ipopt solver: the program is unbounded", NAN, NAN},
               {"AuxiliaryUnbounded", "Error: Ipopt solver: the program is unbounded", NAN, NAN},
               {"AuxiliaryUnboundedTight", "Error: Ipopt solver: the program is unbounded", NAN, NAN},
               {"Infeasible", "Error: Ipopt solver: the point reached is infeasible", NAN, NAN},
               {"AuxiliaryInfeasible", "Error: Ipopt solver: the point reached is infeasible", NAN, NAN},
               {"Boxed", nullptr, 1e6, 1e6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runJob(tree, "limits.ktl", c.entity);
    if (!c.error) {
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_NEAR(listed(r.out, "x"), c.x, 1e-5 * std::fabs(c.x)) << r.out;
      EXPECT_NEAR(listed(r.out, "y"), c.y, 1e-5 * std::fabs(c.y)) << r.out;
      continue;
    }
    ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Optimization of '" + std::string(c.entity) + "' finished successfully"), std::string::npos)
        << r.out;
    const std::string where = std::isnan(c.x) ? "Free variables at the point reached: x = "
                                              : "Free variables at the point reached: x = 0.6, y = 0.5997";
    EXPECT_NE(r.out.find(where), std::string::npos) << r.out;
  }
}

TEST(Optimiser, AFreePressureInPaReachesItsOptimumFromEveryStart) {
  const struct {
    const char* entity;
    const char* reference;
  } cases[] = {{"Pm3e6", "Pm"}, {"Pm5e5", "Pm"}, {"Pm16e4", "Pm"}, {"Pm3e6Tight", "Pm"}, {"Stages3e6", "PmStages"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runJob(tree, "train.ktl", c.entity);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const double Pm = reference(c.reference);
    EXPECT_NEAR(listed(r.out, "Pm"), Pm, 1e-5 * Pm) << r.out;
  }
}

// From a start far from the optimum, one near it, and with RelativeAccuracy 1e-10: the
// least-squares rate constants, never the plateau near the upper bounds. A reaction rate's
// Arrhenius constants (1e4 1/s, 5e4 J/mol) and order from a start whose deviations are 1e4 of
// their spreads, with the default and with the tight options: the optimum, not the point where
// the gradient has fallen to a small part of the start's while the objective still falls.
TEST(Optimiser, AnEstimationEndsAtItsLeastSquaresEstimates) {
  const struct {
    const char* entity;
    std::vector<std::string> parameters;
  } cases[] = {{"BatchFar", {"k1", "k2"}},         {"BatchNear", {"k1", "k2"}},
               {"BatchTight", {"k1", "k2"}},       {"RateFar", {"k0", "Ea", "n"}},
               {"RateFarTight", {"k0", "Ea", "n"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runJob(tree, "fits.ktl", c.entity);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<double> p = estimates(r.out);
    ASSERT_EQ(p.size(), c.parameters.size()) << r.out;
    for (size_t i = 0; i < p.size(); ++i) {
      const double want = reference(c.parameters[i]);
      EXPECT_NEAR(p[i], want, 1e-5 * std::fabs(want)) << c.parameters[i] << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("Maximum_Iterations_Exceeded"), std::string::npos) << r.out;
  }
}

// The batch fit with RelativeAccuracy 1e-10 ends where the default options do, to far closer than
// scipy's reference (whose simulations are less accurate): a point 6e-8 off, where the objective
// of the simulations happens to lie below its value at the optimum, was called a limit of the
// first derivatives' accuracy.
TEST(Optimiser, TightOptionsEndADynamicFitWhereTheDefaultsDo) {
  std::vector<double> p[2];
  int i = 0;
  for (const char* entity : {"BatchFar", "BatchTight"}) {
    SCOPED_TRACE(entity);
    TempTree tree;
    const ProgramRun r = runJob(tree, "fits.ktl", entity);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    p[i] = estimates(r.out);
    ASSERT_EQ(p[i++].size(), 2u) << r.out;
  }
  for (size_t k = 0; k < 2; ++k) EXPECT_NEAR(p[1][k], p[0][k], 1e-8 * p[0][k]) << k;
}

// RelativeAccuracy 1e-12, beyond what the rounding of the fit allows: the optimum all the
// same, and one line that says so.
TEST(Optimiser, TightOptionsReachTheOptimumOfAnAntoineFit) {
  TempTree tree;
  const ProgramRun r = runJob(tree, "fits.ktl", "Antoine");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<double> p = estimates(r.out);
  ASSERT_EQ(p.size(), 3u) << r.out;
  int i = 0;
  for (const char* name : {"A", "B", "C"}) {
    EXPECT_NEAR(p[i], reference(name), 1e-6 * std::fabs(reference(name))) << name;
    ++i;
  }
  EXPECT_EQ(r.out.find("Maximum_Iterations_Exceeded"), std::string::npos) << r.out;
  const std::string beyond = "Warning: Ipopt solver: RelativeAccuracy 1e-12 asks for more than the rounding of this "
                             "problem's evaluations allows; the point is optimal to ";
  const size_t at = r.out.find(beyond);
  if (at != std::string::npos) {
    EXPECT_EQ(r.out.find("Warning", at + 1), std::string::npos) << r.out;
  }
}

// MaxIterations too few for the optimum: the run fails and says how far its point is.
TEST(Optimiser, AnEstimationOutOfIterationsSaysHowFarItIs) {
  TempTree tree;
  const ProgramRun r = runJob(tree, "fits.ktl", "AntoineShort");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Error: Ipopt solver: MaxIterations "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" was reached before an optimum: the point reached is "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(Ipopt ended with Maximum_Iterations_Exceeded)"), std::string::npos) << r.out;
}

// The objective of a fit grows with its samples; the solver's evaluations do not. The two data
// sets have optima of their own, and the paths to them differ by a step or two; a solver whose
// tests depend on the objective's size takes many more steps for thirty times the samples.
TEST(Optimiser, EvaluationsDoNotGrowWithTheSamples) {
  int evaluations[2] = {0, 0};
  int i = 0;
  for (const int n : {100, 3000}) {
    SCOPED_TRACE(n);
    TempTree tree;
    const ProgramRun r = runJob(tree, "fits.ktl", "Rows" + std::to_string(n));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<double> p = estimates(r.out);
    ASSERT_EQ(p.size(), 2u) << r.out;
    EXPECT_NEAR(p[0], reference("a " + std::to_string(n)), 1e-5) << r.out;
    EXPECT_NEAR(p[1], reference("b " + std::to_string(n)), 1e-5) << r.out;
    evaluations[i++] = bench_counted_evaluations(r.out);
  }
  ASSERT_GT(evaluations[0], 0);
  EXPECT_LE(2 * evaluations[1], 3 * evaluations[0]) << evaluations[0] << " and " << evaluations[1];
}

}  // namespace
