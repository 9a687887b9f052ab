// The kuta program as a subprocess on the estimations of tests/data/estimation/program: a heat
// capacity correlation in steady state, a batch reaction in time and an exchanger's UA, each run
// on one data file after another (copied to the name the model gives). Data files that do not
// fit the estimation are refused before the solve with the file and line; statistics that cannot
// be computed say why in one line, print no number that is not finite or not a probability, and
// end the program with exit code 1; the estimates are reported all the same. The F test of the
// fit, which has nothing to test with one estimated parameter, says so and is no failure.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kuta/program_output.h"
#include "kuta/program_run.h"
#include "platform/temp_tree.h"

namespace {

using kuta_test::ProgramRun;

const std::string KUTA = KUTA_PROGRAM;
const std::string FIXTURES = std::string(KUTA_TEST_DATA_DIR) + "/estimation/program";
const std::string STATISTICS = std::string(KUTA_TEST_DATA_DIR) + "/estimation/statistics";

struct Case {
  const char* what;
  const char* entity;
  const char* dataFile;  // copied to the data file the entity reads
  int exitCode;
  std::vector<std::string> shown;   // in the standard output and error, in this order
  std::vector<std::string> absent;  // nowhere in them
};

// Numbers and texts that a failed statistic printed in place of probabilities and finite values.
const std::vector<std::string> kNotNumbers = {"nan", "inf", "CDFF", "STATUS"};

ProgramRun runCase(const TempTree& tree, const Case& c, const std::vector<std::string>& options = {}) {
  const std::string dir = tree.dir("job");
  kuta_test::copyFolder(FIXTURES, dir);
  const std::string entity = c.entity;
  const std::string target = entity == "HeatCapacity" ? "cp.dat" : entity == "Conductance" ? "duty.dat" : "batch.dat";
  const std::string copy = "cp '" + FIXTURES + "/" + c.dataFile + "' '" + dir + "/" + target + "'";
  if (std::system(copy.c_str()) != 0) ADD_FAILURE() << "could not copy " << c.dataFile;
  std::vector<std::string> argv = {KUTA, "few.ktl", c.entity};
  argv.insert(argv.end(), options.begin(), options.end());
  return kuta_test::run(dir, argv);
}

void check(const Case& c, const ProgramRun& r) {
  const std::string all = r.out + r.err;
  EXPECT_EQ(r.exitCode, c.exitCode) << all;
  size_t at = 0;
  for (const std::string& text : c.shown) {
    const size_t found = all.find(text, at);
    EXPECT_NE(found, std::string::npos) << "no '" << text << "' (in order) in\n" << all;
    if (found != std::string::npos) at = found + text.size();
  }
  for (const std::string& text : c.absent) EXPECT_EQ(all.find(text), std::string::npos) << text << " in\n" << all;
}

TEST(EstimationProgram, StatisticsFromTooFewSamples) {
  const std::string estimates = "Parameters Estimatives: [ ";
  const std::string failed = "the task did not finish successfully";
  const Case cases[] = {
      // Six measurements for two parameters: every statistic, each a finite number.
      {"enough samples", "HeatCapacity", "cp_six.dat", 0,
       {estimates, "Parameters Confidences: [ ", "Parameters Significances: [ 0.99", "Parameters Covariances: \n[ ",
        "Fits Explained Variabilities: [ 0.99", "Fits Significances: [ 0.99", "Prediction Errors Covariances: \n[ ",
        "Estimation of 'HeatCapacity' finished successfully"},
       {"not computed", "nan", "inf", "CDFF"}},
      {"one measurement for two parameters", "HeatCapacity", "cp_one.dat", 1,
       {estimates,
        "\nStatistics not computed: 1 compared sample and 2 estimated parameters leave -1 degrees of freedom; the "
        "statistics need more compared samples than estimated parameters\n"
        "Estimation of 'HeatCapacity' finished with an *error*",
        "kuta: HeatCapacity: " + failed},
       {"Parameters Confidences", "Fits Significances", "singular"}},
      {"two measurements for two parameters", "HeatCapacity", "cp_two.dat", 1,
       {estimates, "\nStatistics not computed: 2 compared samples and 2 estimated parameters leave 0 degrees of freedom",
        "kuta: HeatCapacity: " + failed},
       {"Parameters Confidences", "Fits Significances"}},
      // The first row of a dynamic data set is the initial state, so two rows compare one sample.
      {"dynamic set of two samples", "RateConstant", "batch_two.dat", 1,
       {estimates, "\nStatistics not computed: 1 compared sample and 1 estimated parameter leave 0 degrees of freedom",
        "kuta: RateConstant: " + failed},
       {"Parameters Confidences", "Fits Significances"}},
      // One parameter: every statistic; the F test of the fit, which has nothing to test, says so.
      {"one parameter", "RateConstant", "batch_six.dat", 0,
       {estimates, "Parameters Confidences: [ ", "Parameters Significances: [ ", "Fits Explained Variabilities: [ ",
        "Fits Significances: not applicable: the F test of the fit does not apply with one estimated parameter (its "
        "numerator has p - 1 = 0 degrees of freedom)\n",
        "Estimation of 'RateConstant' finished successfully"},
       {"not computed", failed, "on a bound"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const ProgramRun r = runCase(tree, c);
    check(c, r);
    for (const std::string& text : kNotNumbers) EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
}

// The duties say UA = 25 W/K and the estimate is held at its upper bound of 20 W/K: the
// statistics are reported as for any estimate, after a line that names the bound.
TEST(EstimationProgram, EstimateOnABoundIsNamed) {
  const Case c = {"UA on its upper bound", "Conductance", "duty.dat", 0,
                  {"Parameters Estimatives: [ ",
                   "\nEstimate on a bound: UA (upper bound 20); its statistics assume an interior optimum\n",
                   "Parameters Confidences: [ ", "Estimation of 'Conductance' finished successfully"},
                  {"not computed"}};
  TempTree tree;
  check(c, runCase(tree, c));
  // An interior estimate draws no such line.
  const Case interior = {"interior estimates", "HeatCapacity", "cp_six.dat", 0,
                         {"Estimation of 'HeatCapacity' finished successfully"},
                         {"on a bound"}};
  TempTree other;
  check(interior, runCase(other, interior));
}

// Dynamic fits whose optimum holds a parameter on its bound, at the integrator's default
// tolerances (bound.ktl; the optima of exact simulations by bound_reference.py): A -> B -> C
// with k2 on its lower bound 1e-10, and Monod growth with Ks on its lower bound of 50 mol/m^3.
// Each exits 0 with the line that names the bound, and the other estimate within 1e-3 of the
// optimum of exact simulations. The Monod fit was called "no estimate" of Ks, "within 1.0e+08 of
// its size", a reach measured from the curvature, which says nothing of an estimate its bound
// holds.
TEST(EstimationProgram, AnEstimateItsBoundHoldsIsNamedAndStands) {
  const struct {
    const char* entity;
    const char* bound;
    double free;  // the other estimate at the optimum
  } cases[] = {{"SeriesOnABound", "Estimate on a bound: k2 (lower bound 1e-10)", 0.0509107281},
               {"MonodOnABound", "Estimate on a bound: Ks (lower bound 50)", 0.50289267}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const std::string dir = tree.dir("job");
    kuta_test::copyFolder(FIXTURES, dir);
    const ProgramRun r = kuta_test::run(dir, {KUTA, "bound.ktl", c.entity});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.bound), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no estimate"), std::string::npos) << r.out;
    const std::string head = "Parameters Estimatives: [ ";
    const size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NEAR(std::stod(r.out.substr(at + head.size())), c.free, 1e-3 * c.free) << r.out;
  }
}

TEST(EstimationProgram, DataFilesThatDoNotFitTheEstimationAreRefusedBeforeTheSolve) {
  const Case cases[] = {
      {"time column not first", "RateConstant", "batch_time_second.dat", 1,
       {"few.ktl:53: error: data file 'batch.dat', line 3: in a dynamic estimation the time column comes first, "
        "but the first column 'C' is of kind 'fitted'",
        "kuta: FlowSheet RateConstant contains errors"},
       {"Solving", "Estimated Parameters"}},
      {"no fitted column", "HeatCapacity", "cp_inputs.dat", 1,
       {"few.ktl:39: error: data set 'cp.dat' has no column of kind fitted: the estimation has no measurement to "
        "compare with the model",
        "kuta: FlowSheet HeatCapacity contains errors"},
       {"Solving", "Estimated Parameters"}},
      {"sample times that decrease", "RateConstant", "batch_decreasing.dat", 1,
       {"few.ktl:53: error: data file 'batch.dat', line 9: the sample time 10 comes after 15: the sample times of a "
        "dynamic data set may not decrease",
        "kuta: FlowSheet RateConstant contains errors"},
       {"Solving", "Estimated Parameters"}},
      {"only the initial row", "RateConstant", "batch_start.dat", 1,
       {"few.ktl:53: error: the fit data sets hold no sample to compare: a dynamic estimation takes the first row "
        "of a data set as the initial state and compares the rows after it, and no fit data set has more than one "
        "row",
        "kuta: FlowSheet RateConstant contains errors"},
       {"Solving", "Estimated Parameters"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    check(c, runCase(tree, c));
  }
}

// The values of the series `name` under the results node `node` of a results file: the numbers
// after the sample count on the line after the series' name.
std::vector<double> resultSeries(const std::string& text, const std::string& node, const std::string& name) {
  std::istringstream in(text.substr(text.find("\n" + node + "\n") + 1));
  std::string line;
  while (std::getline(in, line) && line != name) {
  }
  std::getline(in, line);
  std::istringstream numbers(line);
  int rank = 0, columns = 0, count = 0;
  numbers >> rank >> columns >> count;
  std::vector<double> values(static_cast<size_t>(count > 0 ? count : 0));
  for (double& v : values) numbers >> v;
  return values;
}

// A variance of -0.25 is read as a spread of 0.5: every standardized deviation is the absolute
// one over 0.5, and the run reports what the variance 0.25 gives.
TEST(EstimationProgram, NegativeVarianceIsReadAsItsAbsoluteValue) {
  const Case negative = {"variance -0.25", "HeatCapacity", "cp_negative_variance.dat", 0,
                         {"Parameters Estimatives: [ ", "Parameters Confidences: [ ",
                          "Estimation of 'HeatCapacity' finished successfully"},
                         {"not computed", "error", "negative"}};
  TempTree tree;
  const ProgramRun r = runCase(tree, negative, {"--results", "negative.rlt"});
  check(negative, r);
  ASSERT_EQ(r.exitCode, 0);
  const std::string dir = tree.dir("job");
  const std::string results = kuta_test::readFile(dir + "/negative.rlt");
  const std::vector<double> absolute = resultSeries(results, "Absolute deviation", "cp");
  const std::vector<double> standardized = resultSeries(results, "Standardized deviation", "cp");
  ASSERT_EQ(absolute.size(), 6u) << results;
  ASSERT_EQ(standardized.size(), 6u) << results;
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_GT(std::fabs(absolute[i]), 1e-3) << i;
    // The results file holds six digits.
    EXPECT_NEAR(standardized[i], absolute[i] / 0.5, 2e-5 * std::fabs(standardized[i])) << i;
  }
  // The same data with the variance 0.25: the same report and the same results.
  std::string data = kuta_test::readFile(FIXTURES + "/cp_negative_variance.dat");
  data.replace(data.find("-0.25\n"), 6, "0.25\n");
  std::ofstream(dir + "/cp.dat", std::ios::binary) << data;
  const ProgramRun positive = kuta_test::run(dir, {KUTA, "few.ktl", "HeatCapacity", "--results", "positive.rlt"});
  ASSERT_EQ(positive.exitCode, 0) << positive.out << positive.err;
  auto withoutTime = [](std::string text) { return text.substr(0, text.find(" finished successfully in ")); };
  EXPECT_EQ(withoutTime(positive.out), withoutTime(r.out));
  EXPECT_EQ(kuta_test::readFile(dir + "/positive.rlt"), results);
}

// A tank that drains through a valve and runs dry where the valve constant passes 0.5: the
// estimation from 0.1 reaches the least-squares constant of drain_reference.py (scipy). A
// simulation that fails on the way (a trial beyond 0.5) is a failed evaluation the solve goes
// on from, said once; at verbosity 0 it is not said.
TEST(EstimationProgram, FailedSimulationIsAFailedEvaluation) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  kuta_test::copyFolder(FIXTURES, dir);
  std::ifstream table(FIXTURES + "/drain_reference.csv");
  std::string header, row;
  std::getline(table, header);
  std::getline(table, row);
  ASSERT_EQ(row.substr(0, 2), "k,");
  const double reference = std::stod(row.substr(2));
  const ProgramRun r = kuta_test::run(dir, {KUTA, "drain.ktl", "DrainRate"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string failed = "Simulation of 'DrainRate' finished with an *error* at k = ";
  const size_t note = r.out.find(failed);
  if (note != std::string::npos) {
    EXPECT_EQ(r.out.find(failed, note + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the integration stopped at time ", note), std::string::npos) << r.out;
  }
  EXPECT_NE(r.out.find("Estimation of 'DrainRate' finished successfully"), std::string::npos) << r.out;
  const std::string head = "Parameters Estimatives: [ ";
  const size_t at = r.out.find(head);
  ASSERT_NE(at, std::string::npos) << r.out;
  const double k = std::stod(r.out.substr(at + head.size()));
  EXPECT_NEAR(k, reference, 1e-6 * reference) << r.out;
  const ProgramRun quiet = kuta_test::run(dir, {KUTA, "drain.ktl", "DrainRate", "--verbosity", "0"});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.out << quiet.err;
  EXPECT_EQ(quiet.out.find("finished with an *error*"), std::string::npos) << quiet.out;
}

// An implicit model: a Colebrook friction factor with the roughness and the constant estimated
// (colebrook.ktl). The solve of each sample stops, by its own accuracy, some 1e-6 of s from the
// root; predictions that far off put the estimates 2.7e-6 (eps) and 2.6e-7 (a) of their values
// from the model's optimum, whatever accuracy the optimiser was asked for. The estimation takes
// each solve to rounding: asked for 1e-10 and 1e-12 from two starts, both estimates are within
// 1e-9 of their values of the 40-digit optimum of colebrook_reference.py.
TEST(EstimationProgram, AnImplicitModelIsSolvedAsFarAsTheEstimatesNeed) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  kuta_test::copyFolder(FIXTURES, dir);
  std::ifstream table(FIXTURES + "/colebrook_reference.csv");
  std::map<std::string, double> reference;
  std::string row;
  std::getline(table, row);
  while (std::getline(table, row)) reference[row.substr(0, row.find(','))] = std::stod(row.substr(row.find(',') + 1));
  ASSERT_EQ(reference.size(), 2u);
  for (const char* entity : {"Colebrook", "ColebrookTight"}) {
    SCOPED_TRACE(entity);
    const ProgramRun r = kuta_test::run(dir, {KUTA, "colebrook.ktl", entity});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    const std::vector<double> estimates = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
    ASSERT_EQ(estimates.size(), 2u) << r.out;
    kuta_test::expectRelative(estimates[0], reference.at("eps"), 1e-9, "eps");
    kuta_test::expectRelative(estimates[1], reference.at("a"), 1e-9, "a");
  }
}

// A trial point at which the model cannot be evaluated (Watson's (1 - T/Tc)^n with Tc below a
// temperature of the data, watson.ktl) is a failed evaluation: told once, with the parameters'
// values and the cause, where each printed "Internal NLA not converged!!" alone. Where the solve
// fails there (the optimiser's first point, its start pushed off n's bound 3, a whole power, to
// a fractional one), the failure names the point and the cause after Ipopt's status. From
// Tc = 530 the fit meets such a point on its way and still ends at the optimum of scipy's
// least squares (A = 44.259452, Tc = 559.946102, n = 0.3699145).
TEST(EstimationProgram, AModelThatCannotBeEvaluatedAtATrialPointIsSaidOnce) {
  TempTree tree;
  const std::string dir = tree.dir("job");
  kuta_test::copyFolder(FIXTURES, dir);
  const std::string cause = "could not be solved: KINSOL failed with KIN_FIRST_SYSFUNC_ERR";
  const std::string power = "noninteger power of negative value";
  const ProgramRun pushed = kuta_test::run(dir, {KUTA, "watson.ktl", "WatsonPushedStart"});
  check({"", "WatsonPushedStart", "", 1,
         {"Internal NLA not converged!! at A = 30, Tc = 480, n = 2.99", cause, power,
          "later failures are not listed", "Estimation could not be solved!",
          "Parameters at the point reached: A = 30, Tc = 480, n = 2.99",
          "Cause: the model could not be solved at the point reached, A = 30, Tc = 480, n = 2.99", cause, power,
          "Estimation of 'WatsonPushedStart' finished winth an *error*"},
         {}},
        pushed);
  const size_t first = pushed.out.find("Internal NLA not converged");
  EXPECT_EQ(pushed.out.find("Internal NLA not converged", first + 1), std::string::npos) << pushed.out;

  const ProgramRun near = kuta_test::run(dir, {KUTA, "watson.ktl", "WatsonNear"});
  check({"", "WatsonNear", "", 0,
         {"Internal NLA not converged!! at A = ", power, "Estimation of 'WatsonNear' finished successfully"},
         {"Error"}},
        near);
  const size_t once = near.out.find("Internal NLA not converged");
  EXPECT_EQ(near.out.find("Internal NLA not converged", once + 1), std::string::npos) << near.out;
  const std::vector<double> estimates = kuta_test::vectorAfter(near.out, "Parameters Estimatives: ");
  ASSERT_EQ(estimates.size(), 3u) << near.out;
  kuta_test::expectRelative(estimates[0], 44.259452, 1e-6, "A");
  kuta_test::expectRelative(estimates[1], 559.946102, 1e-6, "Tc");
  kuta_test::expectRelative(estimates[2], 0.3699145, 1e-6, "n");
}

// A stop (SIGTERM, as Ctrl-C) is reported as a stop only: sent while the optimiser runs a fit
// of an exchanger's UA and cp in time (statistics.ktl), the evaluations it refuses made Ipopt end
// "Error: Ipopt failed with Invalid_Number_Detected (-13)" and the simulation it cut short
// "Error: Simulation ... finished with an *error*" before the stop's line; sent while the
// estimation settled its point on tighter simulations or computed its statistics, it ended
// "Internal NLA not converged!! ... finished with an *error*". A run that ends before the signal
// ends as usual.
TEST(EstimationProgram, AStopIsReportedAsAStopOnly) {
  for (const double delay : {0.3, 1.5}) {
    SCOPED_TRACE(delay);
    TempTree tree;
    const std::string dir = tree.dir("job");
    kuta_test::copyFolder(STATISTICS, dir);
    kuta_test::Process p(dir, {KUTA, "statistics.ktl", "JacketFarEstimates"});
    for (int k = 0; k < 3000 && p.out().find("Solving the estimation problem") == std::string::npos; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    p.sendSignal(SIGTERM);
    const ProgramRun r = p.wait(300);
    const std::string all = r.out + r.err;
    if (r.exitCode == 0) {
      EXPECT_NE(r.out.find("Estimation of 'JacketFarEstimates' finished successfully"), std::string::npos) << all;
    } else {
      EXPECT_EQ(r.exitCode, 1) << all;
      // The stop's line follows the parameters where the solve had them.
      EXPECT_NE(r.out.find("Parameters at the point reached: "), std::string::npos) << all;
      EXPECT_LT(r.out.find("Parameters at the point reached: "),
                r.out.find("Estimation of 'JacketFarEstimates' stopped, ignore last error.\n"))
          << all;
      EXPECT_NE(r.out.find("Estimation of 'JacketFarEstimates' stopped, ignore last error.\n"), std::string::npos)
          << all;
      EXPECT_NE(r.err.find("kuta: JacketFarEstimates: the task was stopped"), std::string::npos) << all;
    }
    for (const char* absent : {"Error", "error*", "not converged", "Reinitialization failed"})
      EXPECT_EQ(all.find(absent), std::string::npos) << absent << " in\n" << all;
  }
}

// A model that cannot be solved at the start gives the optimiser nothing to start from: the
// estimation says so with the parameters' values, the sample and the NLA solver's reason, and
// exits 1 without a solve (no "Internal NLA not converged!!" per trial, no Ipopt status). Steady:
// a Thiele modulus solved from its Default of 0, where the Jacobian is singular; in time: an
// initial state singular at the start k = 0.5. The ordinary fits beside them still succeed.
TEST(EstimationProgram, AModelThatCannotBeSolvedAtTheStartIsSaid) {
  const Case cases[] = {
      {"a steady fit", "Thiele", "", 1,
       {"Estimation of 'Thiele': the model could not be solved at the start, k = 40, De = 1.2e-08: sample 1 of data "
        "set 'thiele.dat' could not be solved: ",
        "singular", "kuta: Thiele: the task did not finish successfully"},
       {"Internal NLA not converged", "Ipopt", "Solving the estimation problem"}},
      {"a fit in time", "SingularStart", "", 1,
       {"Estimation of 'SingularStart': the model could not be solved at the start, k = 0.5: the initial state of "
        "data set 'batch_six.dat' could not be solved: ",
        "singular"},
       {"Internal NLA not converged", "Ipopt", "Solving the estimation problem"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const std::string dir = tree.dir("job");
    kuta_test::copyFolder(FIXTURES, dir);
    check(c, kuta_test::run(dir, {KUTA, "start.ktl", c.entity}));
  }
}

// Parameters that the predictions do not depend on at the point reached are named in a warning
// after the estimates (without statistics, which would name them in their refusal): k and E of a
// term k exp(-E/x) that E's bounds hold at exp(-1250) = 0, a combination of a and b in y = (a + b)
// x + c, two of a, b and d in y = (a + b + d) x + c, three of the four DIPPR constants where
// every prediction but the last has vanished (named from the first derivatives alone: the steps
// of the second ones cannot be solved there). The same term alive and the plain line get none.
// Each ends with exit 0.
TEST(EstimationProgram, ParametersWithoutEffectAtThePointReachedAreNamed) {
  const std::string warning = "Warning: at the point reached the predictions do not depend on ";
  const Case cases[] = {
      {"a term that exp(-1250) kills", "Dead", "", 0,
       {"Parameters Estimatives: [ ", warning + "k and E\n", "Estimation of 'Dead' finished successfully"},
       {"combination"}},
      {"the same term alive", "Alive", "", 0,
       {"Parameters Estimatives: [ ", "Estimation of 'Alive' finished successfully"},
       {"Warning"}},
      {"a sum", "Sum", "", 0,
       {"Parameters Estimatives: [ ", warning + "a combination of a and b\n",
        "Estimation of 'Sum' finished successfully"},
       {}},
      {"a sum of three", "ThreeSum", "", 0,
       {"Parameters Estimatives: [ ", warning + "2 combinations of a, b and d\n",
        "Estimation of 'ThreeSum' finished successfully"},
       {}},
      {"a line", "Line", "", 0,
       {"Parameters Estimatives: [ ", "Estimation of 'Line' finished successfully"},
       {"Warning"}},
      {"DIPPR where one prediction is left", "DipprPlateau", "", 0,
       {"Parameters Estimatives: [ ", warning + "3 combinations of A, B, C and D\n",
        "Estimation of 'DipprPlateau' finished successfully"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const std::string dir = tree.dir("job");
    kuta_test::copyFolder(std::string(KUTA_TEST_DATA_DIR) + "/estimation/flat", dir);
    check(c, kuta_test::run(dir, {KUTA, "flat.ktl", c.entity}));
  }
}

ProgramRun runStatistics(const TempTree& tree, const std::string& entity) {
  const std::string dir = tree.dir("job");
  kuta_test::copyFolder(STATISTICS, dir);
  return kuta_test::run(dir, {KUTA, "statistics.ktl", entity});
}

// reference.csv of make_statistics.py: the values of one fit by quantity, row by row.
std::map<std::string, std::vector<double>> statisticsReference(const std::string& fit) {
  std::ifstream in(STATISTICS + "/reference.csv");
  std::string line;
  std::getline(in, line);
  std::map<std::string, std::vector<double>> values;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream row(line);
    std::string cell;
    while (std::getline(row, cell, ',')) cells.push_back(cell);
    if (cells.size() == 5 && cells[0] == fit) values[cells[1]].push_back(std::stod(cells[4]));
  }
  return values;
}

// The covariance H^-1 G V G^T H^-T of the printed estimates, with the derivatives of the
// predictions exact (make_statistics.py, sympy at 50 digits): an Antoine equation whose constants
// correlate near 0.9995, an Arrhenius pair, the README's decay, and a vapour pressure
// ln P = A + B/T + D T^6 whose D is 2.5e-17 (a step of 1e-11 in D made D T^6 overflow). The same
// vapour pressure rewritten (D in units of 1e-17, its bounds widened and shifted, B and D with
// their signs reversed) has the same statistics, scaled. The half-widths and covariances agree to 1 %,
// the correlations to 1 % of their distance from 1. Fits the data determine however closely their
// estimates correlate: the DIPPR vapour pressure ln P = A + B/T + C ln T + D T^6 (A and C correlate
// to 0.99999, its Hessian in the units of its diagonal has a condition number of 2e9) and a line
// fitted from x = 10000 to 10001 (-1 + 5e-10); the steady fits' half-widths agree to 1e-6.
TEST(EstimationProgram, ParameterStatisticsOfExactDerivatives) {
  const struct {
    const char* entity;
    const char* fit;             // in reference.csv
    std::vector<double> scales;  // of each parameter against the reference's; empty: 1
    double halfWidths;           // the relative agreement of the half-widths
  } cases[] = {
      {"Antoine", "Antoine", {}, 1e-6},
      {"Arrhenius", "Arrhenius", {}, 1e-6},
      {"Decay", "Decay", {}, 0.01},
      {"VapourD", "VapourD", {}, 1e-6},
      {"VapourDInUnits", "VapourD", {1, 1, 1e17}, 0.01},
      {"VapourDWide", "VapourD", {}, 0.01},
      {"VapourDReversed", "VapourD", {1, -1, -1}, 0.01},
      {"DipprOptimum", "Dippr", {}, 1e-6},
      {"FarLine", "Far", {}, 1e-6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    std::map<std::string, std::vector<double>> want = statisticsReference(c.fit);
    const size_t p = want["estimate"].size();
    ASSERT_GT(p, 0u);
    std::vector<double> scale = c.scales;
    scale.resize(p, 1.0);
    for (size_t i = 0; i < p; ++i) {
      want["estimate"][i] *= scale[i];
      want["halfwidth"][i] *= std::fabs(scale[i]);
      for (size_t j = 0; j < p; ++j) {
        want["covariance"][i * p + j] *= scale[i] * scale[j];
        want["correlation"][i * p + j] *= (scale[i] < 0) == (scale[j] < 0) ? 1.0 : -1.0;
      }
    }
    TempTree tree;
    const ProgramRun r = runStatistics(tree, c.entity);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<double> estimates = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
    const std::vector<double> half = kuta_test::vectorAfter(r.out, "Parameters Confidences: ");
    ASSERT_EQ(estimates.size(), p);
    ASSERT_EQ(half.size(), p);
    for (size_t i = 0; i < p; ++i) {
      kuta_test::expectRelative(estimates[i], want["estimate"][i], 1e-5, "estimate " + std::to_string(i));
      kuta_test::expectRelative(half[i], want["halfwidth"][i], c.halfWidths, "half-width " + std::to_string(i));
      const std::vector<double> covariance =
          kuta_test::vectorAfter(r.out, "Parameters Covariances: ", static_cast<int>(i) + 1);
      const std::vector<double> correlation =
          kuta_test::vectorAfter(r.out, "Parameters Correlations: ", static_cast<int>(i) + 1);
      ASSERT_EQ(covariance.size(), p);
      ASSERT_EQ(correlation.size(), p);
      for (size_t j = 0; j < p; ++j) {
        const std::string at = std::to_string(i) + "," + std::to_string(j);
        kuta_test::expectRelative(covariance[j], want["covariance"][i * p + j], 0.01, "covariance " + at);
        const double r0 = want["correlation"][i * p + j];
        EXPECT_LE(std::fabs(correlation[j] - r0), 0.01 * (1 - std::fabs(r0)) + 1e-9) << "correlation " << at;
      }
    }
  }
}

// A dynamic fit's gradient is exact only to what the integrator's tolerances let differences of
// simulations tell, and the estimation goes on with tighter simulations where the run's leave the
// point beyond the accuracy asked for. Asked for 1e-10 from simulations exact to 1e-6, the
// README's decay says by how much the run's tolerances limited k and which simulations the
// estimate is of (1e-10, as far as the engine goes with a hundredth of them to measure by); the
// distance left is measured by simulations at 1e-12, which the advice names: tighter than the
// run's, never the run's own. From simulations exact to 1e-10 only the second line, naming 1e-12
// too. Either way k is within the words of the exact optimum 0.5000259094 of make_statistics.py
// (its size 2.70e-5).
TEST(EstimationProgram, AccuracyThatTheSimulationsLimitIsSaid) {
  const std::string left =
      "Warning: the integrator's tolerances limit the estimate of k: simulations at DAESolver(RelativeAccuracy = 1e-06, "
      "AbsoluteAccuracy = 1e-08) left it ";
  const std::string ofSimulations =
      " of its size from the optimum of the model, more than RelativeAccuracy 1e-10; the estimates are those of "
      "simulations at DAESolver(RelativeAccuracy = 1e-10, AbsoluteAccuracy = 1e-12, MaxIterations = 10000000)\n";
  const std::string warning =
      "Warning: the integrator's tolerances limit the estimate of k: simulations at a hundredth of the integrator's "
      "tolerances place it within ";
  // The step limit of the simulations named: the run's MaxIterations (100000) times the square root
  // of the factor their tolerances are tighter by.
  const std::string model = " of its size of the optimum of the model, more than RelativeAccuracy 1e-10; tighten "
                            "DAESolver(RelativeAccuracy = 1e-12, AbsoluteAccuracy = 1e-14, MaxIterations = ";
  const Case cases[] = {
      {"simulations exact to 1e-6", "DecayCoarse", "", 0,
       {"Parameters Estimatives: [ ", left, ofSimulations, warning, model, "Parameters Confidences: [ ",
        "Estimation of 'DecayCoarse' finished successfully"},
       {"Ipopt solver", "RelativeAccuracy = 1e-06, AbsoluteAccuracy = 1e-08)\n"}},
      {"simulations exact to 1e-10", "DecayFine", "", 0,
       {warning, model, "Parameters Confidences: [ ", "Estimation of 'DecayFine' finished successfully"},
       {"Ipopt solver", "left it", "RelativeAccuracy = 1e-10, AbsoluteAccuracy = 1e-12)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const ProgramRun r = runStatistics(tree, c.entity);
    check(c, r);
    const size_t at = r.out.find(warning);
    ASSERT_NE(at, std::string::npos) << r.out;
    const double words = std::stod(r.out.substr(at + warning.size()));
    const std::vector<double> estimates = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
    ASSERT_EQ(estimates.size(), 1u) << r.out;
    EXPECT_LE(std::fabs(estimates[0] - 0.50002590937193895) / 2.70e-5, std::max(words, 1e-10) + 1e-6) << r.out;
  }
}

// The README's decay with the default options of its Estimation: the run's simulations (exact to
// 1e-4) leave k 8.7 of its sizes (2.70e-5) from the exact optimum 0.5000259094, 4e-4 of itself,
// which the estimation says; it goes on with tighter simulations to within RelativeAccuracy 1e-3
// of a size of it and ends 0 with the statistics of exact simulations (make_statistics.py's
// half-width 6.9886e-5).
TEST(EstimationProgram, TheDecayWithDefaultOptionsEndsAtItsOptimum) {
  TempTree tree;
  const ProgramRun r = runStatistics(tree, "DecayDefaults");
  check({"", "DecayDefaults", "", 0,
         {"Parameters Estimatives: [ ",
          "Warning: the integrator's tolerances limit the estimate of k: simulations at DAESolver(RelativeAccuracy = "
          "0.0001, AbsoluteAccuracy = 1e-06) left it ",
          " of its size from the optimum of the model, more than RelativeAccuracy 0.001; the estimates are those of "
          "simulations at DAESolver(",
          "Parameters Confidences: [ ", "Estimation of 'DecayDefaults' finished successfully"},
         {"no estimate", "tighten"}},
        r);
  const std::vector<double> estimates = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
  ASSERT_EQ(estimates.size(), 1u) << r.out;
  EXPECT_LE(std::fabs(estimates[0] - 0.50002590937193895) / 2.70e-5, 1e-3) << r.out;
  const size_t at = r.out.find("left it ");
  ASSERT_NE(at, std::string::npos);
  const double left = std::stod(r.out.substr(at + 8));
  EXPECT_GT(left, 4.0) << r.out;
  EXPECT_LT(left, 20.0) << r.out;
  const std::vector<double> half = kuta_test::vectorAfter(r.out, "Parameters Confidences: ");
  ASSERT_EQ(half.size(), 1u) << r.out;
  kuta_test::expectRelative(half[0], 6.98856e-5, 0.01, "half-width");
}

// A dynamic fit's words about its distance from the optimum of the model, and its statistics, hold
// against exact simulations (each form's script: the optimum, the sizes and the half-widths of the
// statistics' formula with exact derivatives). A batch with Arrhenius kinetics under a
// temperature ramp whose A and E correlate to 0.9999 (batch_reference.py): E sits in an exponent
// of about 22, where the extrapolated differences of the objective with a step of 1e-3 of E place
// the optimum 2.6e-5 of a size off, whatever the integrator's tolerances; asked for 1e-8 from
// simulations at 1e-10 it said "within 3.5e-6" 2.6e-5 off, and from simulations at 1e-12 "within
// 1.2e-7" 2.6e-5 off. With the default options the optimiser, judging on simulations at the
// integrator's default tolerances, spent its iterations and failed ("no optimum") 4e-4 of a size
// from the optimum: the estimation measures the point it reached on tighter simulations, which
// settle it, and the run, which ends 0, prints no error. A rate that saturates, its k1 and k2 correlated to 0.99
// (saturation_reference.py), at the integrator's default tolerances: the statistics of the
// simulations at 1e-6 its point was settled on had half-widths 1.33 times the exact ones. Each
// estimate is within twice its words (the accuracy asked for, or the largest distance a warning
// names) and the rounding of its twelve printed digits, and the half-widths within 2 % of the
// exact ones.
TEST(EstimationProgram, ADynamicFitsWordsAndStatisticsHoldAgainstExactSimulations) {
  const struct {
    const char* entity;
    double accuracy;  // RelativeAccuracy of its NLPSolver
    double optimum[2], size[2], half[2];
  } cases[] = {
      {"BatchTight", 1e-8, {1010730.75853222, 60034.6879392235}, {455645.4, 1328.701}, {280792.2, 818.6921}},
      {"BatchTightEstimates", 1e-8, {1010730.75853222, 60034.6879392235}, {455645.4, 1328.701}, {280792.2, 818.6921}},
      {"BatchTightSimulations", 1e-3, {1010730.75853222, 60034.6879392235}, {455645.4, 1328.701}, {280792.2, 818.6921}},
      {"BatchDefaults", 1e-3, {1010730.75853222, 60034.6879392235}, {455645.4, 1328.701}, {280792.2, 818.6921}},
      {"SaturationCoarse", 1e-3, {0.0964506547531801, 0.465859297081513}, {0.00616002, 0.0529086},
       {0.006069399, 0.05209798}},
  };
  const std::string within = " of its size of the optimum of the model";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runStatistics(tree, c.entity);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The optimiser's failure that the tighter simulations overrule (BatchDefaults) is no error.
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("limit the statistics"), std::string::npos) << r.out;
    double words = c.accuracy;
    for (size_t at = r.out.find(within); at != std::string::npos; at = r.out.find(within, at + 1)) {
      const size_t number = r.out.rfind(" within ", at);
      ASSERT_NE(number, std::string::npos) << r.out;
      words = std::max(words, std::stod(r.out.substr(number + 8)));
    }
    const std::vector<double> estimates = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
    const std::vector<double> widths = kuta_test::vectorAfter(r.out, "Parameters Confidences: ");
    ASSERT_EQ(estimates.size(), 2u) << r.out;
    ASSERT_EQ(widths.size(), 2u) << r.out;
    for (size_t i = 0; i < 2; ++i) {
      const double rounding = 0.5e-11 * std::fabs(estimates[i]) / c.size[i];
      EXPECT_LE(std::fabs(estimates[i] - c.optimum[i]) / c.size[i], 2.0 * words + rounding)
          << "estimate " << i << ", words " << words << "\n" << r.out;
      kuta_test::expectRelative(widths[i], c.half[i], 0.02, "half-width " + std::to_string(i));
    }
  }
}

// A parameter whose effect hides below the noise of the run's simulations at the point the
// optimiser stopped at is no parameter without effect where tighter simulations show one: a
// jacketed vessel, m cp T' = UA (Tj - T) + Q, from UA 100 times high at the integrator's default
// tolerances, stopped where its time constant m cp/UA is a tenth of the first sample's time and cp
// all but vanishes from the predictions (UA = 1.4e4, cp = 1.2e3, 1100 and 93 sizes from the
// optimum, which it passed as the optimum of the model with the warning that the predictions do
// not depend on cp, and with statistics "the data do not determine the estimate of cp"). It goes
// on with tighter simulations to the optimum of exact simulations (make_dynamic.py's Jacket:
// 787.077224477 and 4147.98357392, sizes 12.2 and 31.9) within RelativeAccuracy 1e-3 of a size.
TEST(EstimationProgram, AnEffectBelowTheRunsNoiseIsNoParameterWithoutEffect) {
  for (const char* entity : {"JacketFar", "JacketFarEstimates"}) {
    SCOPED_TRACE(entity);
    TempTree tree;
    const ProgramRun r = runStatistics(tree, entity);
    check({"", entity, "", 0, {"Parameters Estimatives: [ ", "finished successfully"}, {"depend", "determine", "no estimate"}},
          r);
    const std::vector<double> estimates = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
    ASSERT_EQ(estimates.size(), 2u) << r.out;
    EXPECT_LE(std::fabs(estimates[0] - 787.077224477) / 12.2, 1e-3) << r.out;
    EXPECT_LE(std::fabs(estimates[1] - 4147.98357392) / 31.9, 1e-3) << r.out;
  }
}

// An estimate the simulations' differences place farther from their optimum than its own size is
// no estimate: the entry ends with an error that gives the distance. One its bound holds is
// placed by the bound, not by the differences: A -> B -> C from k1 a hundred times high ends at a
// local optimum with k1 on its upper bound of 100, where the objective still falls as k1 grows
// (scipy's least_squares from the same start ends there too, with the objective 60236.35 and
// its slope along k1 -0.055), and names the bound (it was called no estimate of k1, "within
// ... of its size", from the curvature). Where the engine's bound on its differenced gradient
// would place a fit hundreds of sizes from its optimum, the solver measures the gradient's noise
// instead: A <-> B at the integrator's default tolerances ends with its estimates within 2 % of
// their standard errors (8.5e-4 and 4.2e-4) of those of exact simulations, and a warning of a
// distance below 0.1.
TEST(EstimationProgram, AnEstimateTheSimulationsPlaceFartherThanItsSizeIsNone) {
  {
    SCOPED_TRACE("series from k1 a hundred times high");
    TempTree tree;
    check({"", "SeriesFast", "", 0,
           {"Parameters Estimatives: [ 100 0.01785",
            "\nEstimate on a bound: k1 (upper bound 100); its statistics assume an interior optimum\n",
            "Estimation of 'SeriesFast' finished successfully"},
           {"no estimate"}},
          runStatistics(tree, "SeriesFast"));
  }
  {
    SCOPED_TRACE("reversible at the default tolerances");
    TempTree tree;
    const ProgramRun r = runStatistics(tree, "ReversibleCoarse");
    check({"", "ReversibleCoarse", "", 0, {"Estimation of 'ReversibleCoarse' finished successfully"}, {"no estimate"}},
          r);
    const std::vector<double> estimates = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ", 0);
    ASSERT_EQ(estimates.size(), 2u) << r.out;
    EXPECT_NEAR(estimates[0], 0.0810056, 0.02 * 8.5e-4) << r.out;
    EXPECT_NEAR(estimates[1], 0.0301590, 0.02 * 4.2e-4) << r.out;
    const size_t at = r.out.find("of an optimum in the size of each unknown");
    if (at != std::string::npos) {
      const size_t within = r.out.rfind("within ", at);
      ASSERT_NE(within, std::string::npos) << r.out;
      EXPECT_LT(std::stod(r.out.substr(within + 7)), 0.1) << r.out;
    }
  }
}

// A dynamic fit's exit 0 is no farther from the optimum of exact simulations than its words:
// RelativeAccuracy 1e-3 of each estimate's own size, or the distance a warning names. The two
// tanks of make_dynamic.py (its reference: scipy's solve_ivp at rtol 1e-12 and least_squares,
// with each parameter's size sqrt(F (H^-1)_ii)) from c1 ten times high: at the integrator's
// default tolerances the optimiser ends 0.018 and 0.022 of a size off, which the warnings say
// (the solver had said 0.31 of the optimum of the simulations, whatever the point's own
// distance), and the estimation goes on with tighter simulations to within the accuracy; at 1e-8
// within the accuracy, without a word.
TEST(EstimationProgram, ADynamicFitIsWithinItsWordsOfTheModelsOptimum) {
  const double reference[] = {0.0120258549257, 0.00899707850116}, size[] = {4.83e-05, 4.28e-05};
  const struct {
    const char* entity;
    bool limited;
  } cases[] = {{"TanksCoarse", true}, {"TanksFine", false}};
  const std::string tighten = "; the estimates are those of simulations at DAESolver(RelativeAccuracy = 1e-08, "
                              "AbsoluteAccuracy = 1e-10, MaxIterations = 10000)\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entity);
    TempTree tree;
    const ProgramRun r = runStatistics(tree, c.entity);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Ipopt solver"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("of the simulations"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" of its size from the optimum of the model, more than RelativeAccuracy 0.001" + tighten) !=
                  std::string::npos,
              c.limited)
        << r.out;
    double words = 1e-3;
    for (size_t at = r.out.find("place it within "); at != std::string::npos; at = r.out.find("place it within ", at + 1))
      words = std::max(words, std::stod(r.out.substr(at + 16)));
    const std::vector<double> estimates = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
    ASSERT_EQ(estimates.size(), 2u) << r.out;
    for (size_t i = 0; i < 2; ++i) EXPECT_LE(std::fabs(estimates[i] - reference[i]) / size[i], words) << i;
    // What the run's tolerances left: the true distances of the optimiser's point, 0.018 and 0.022.
    std::vector<double> left;
    for (size_t at = r.out.find("left it "); at != std::string::npos; at = r.out.find("left it ", at + 1))
      left.push_back(std::stod(r.out.substr(at + 8)));
    ASSERT_EQ(left.size(), c.limited ? 2u : 0u) << r.out;
    for (double d : left) {
      EXPECT_GT(d, 0.5 * 0.018) << r.out;
      EXPECT_LT(d, 2.0 * 0.022) << r.out;
    }
  }
}

// A parameter whose effect on the predictions is below the noise of the run's simulations is not
// called undetermined where simulations at a hundredth of the tolerances resolve it: the
// catalyst's deactivation constant kd at the integrator's default tolerances (before: "the data
// do not determine the estimate of kd: no compared prediction depends on it", and without
// statistics "the predictions do not depend on kd"). The half-widths are those of exact
// simulations, 4.92459e-5 and 4.2447e-5 (make_dynamic.py --statistics Deactivation), within 1 %.
TEST(EstimationProgram, AnEffectBelowTheSimulationsNoiseIsResolvedAtTighterTolerances) {
  {
    TempTree tree;
    const ProgramRun r = runStatistics(tree, "DeactivationCoarse");
    check({"", "DeactivationCoarse", "", 0,
           {"Parameters Estimatives: [ ", "Parameters Confidences: [ ",
            "Estimation of 'DeactivationCoarse' finished successfully"},
           {"determine", "depend"}},
          r);
    const std::vector<double> half = kuta_test::vectorAfter(r.out, "Parameters Confidences: ");
    ASSERT_EQ(half.size(), 2u) << r.out;
    kuta_test::expectRelative(half[0], 4.92459e-5, 0.01, "k");
    kuta_test::expectRelative(half[1], 4.2447e-5, 0.01, "kd");
  }
  {
    TempTree tree;
    check({"", "DeactivationEstimates", "", 0,
           {"Parameters Estimatives: [ ", "Estimation of 'DeactivationEstimates' finished successfully"},
           {"depend"}},
          runStatistics(tree, "DeactivationEstimates"));
  }
}

// A <-> B started with both rates on their upper bound of 100 1/s: A and B are at equilibrium from
// the first sample, and the point the optimiser stops at shows only kf/kr to the derivatives. A
// move of both rates across their bounds lowers the objective, and the solve goes on from there
// to the optimum of the closed form (reversible_reference.py) within RelativeAccuracy 1e-3 of a
// size: the same rule as for steady fits, a plateau of the derivatives is no combination without
// effect.
TEST(EstimationProgram, ARateAtEquilibriumFromTheStartIsNoCombinationWithoutEffect) {
  TempTree tree;
  const ProgramRun r = runStatistics(tree, "ReversibleFast");
  check({"", "ReversibleFast", "", 0,
         {"the derivatives show no effect of kf and kr, but a move across the bounds lowers the objective",
          "the solve goes on from kf = ", "Parameters Estimatives: [ ", "finished successfully"},
         {"depend", "plateau"}},
        r);
  const std::vector<double> estimates = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
  ASSERT_EQ(estimates.size(), 2u) << r.out;
  EXPECT_LE(std::fabs(estimates[0] - 0.08100562790138) / 0.002081, 1e-3) << r.out;
  EXPECT_LE(std::fabs(estimates[1] - 0.03015896973828) / 0.001039, 1e-3) << r.out;
}

// A rate that drives only a state no data set measures is without effect, not a plateau: A -> B ->
// C with diff(Z) = k3 CB, Z unmeasured, started on k3's bound of 0. Moving k3 changes the steps
// the error control of Z takes, and the compared predictions moved by up to 1.6 times the noise of
// the run's simulations, which failed the fit with "the point reached is a plateau ... moving k3
// across its bounds changes them". Measured on simulations a hundred times tighter, the moves
// change nothing: the run ends 0 with the warning naming k3, and k1 and k2 within RelativeAccuracy
// 1e-3 of their sizes of the closed form's optimum (series_dead_reference.py). A plateau stays
// one: x = a (1 - exp(-k t)) measured only where it is a, k on its upper bound, fails with its
// point (a the data's mean, 1.002293).
TEST(EstimationProgram, ARateThatDrivesOnlyAnUnmeasuredStateIsWithoutEffect) {
  {
    TempTree tree;
    const ProgramRun r = runStatistics(tree, "SeriesDeadRate");
    check({"", "SeriesDeadRate", "", 0,
           {"Parameters Estimatives: [ ",
            "Warning: at the point reached the predictions do not depend on k3 beyond the noise of simulations",
            "finished successfully"},
           {"Error", "plateau"}},
          r);
    const std::vector<double> estimates = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
    ASSERT_EQ(estimates.size(), 3u) << r.out;
    EXPECT_LE(std::fabs(estimates[0] - 0.0500072883182141) / 8.35447e-4, 1e-3) << r.out;
    EXPECT_LE(std::fabs(estimates[1] - 0.0200529806620852) / 3.37959e-4, 1e-3) << r.out;
  }
  {
    TempTree tree;
    check({"", "SaturatedLate", "", 1,
           {"Error: the point reached is a plateau: the predictions do not depend on k ",
            "moving k across its bounds changes them, and no move lowers the objective\n"
            "Parameters at the point reached: k = 100, a = 1.002293"},
           {"finished successfully"}},
          runStatistics(tree, "SaturatedLate"));
  }
}

// An estimate its bound holds gets one verdict whatever the start: A -> B (k1) and A -> C (k2),
// whose k2 the bound 0 holds (the gradient pulls it out, parallel_reference.py), started on the
// bound, 1e-19 and 1e-12 above it and ten times off. The differences of simulations at k2 = 0
// take a step of 1e-9 of k2's room, as they would at 1e-19 above it (1e-3 of that value measured
// nothing: "the data do not determine the estimate of k2"). From 1e-19 the solve's second
// derivatives along k2 were nought, its slope unbalanced ("no optimum"); from 1e-12 it ended
// 1e-30 above the bound, which was no bound to the engine. All end on the bound, k1 within
// RelativeAccuracy 1e-3 of its size 7.5e-4 of the 40-digit optimum 0.0500476505560, with
// statistics.
TEST(EstimationProgram, AnEstimateItsBoundHoldsGetsOneVerdictWhateverTheStart) {
  for (const char* entity : {"ParallelAtBound", "ParallelJustAbove", "ParallelAbove", "ParallelFar"}) {
    SCOPED_TRACE(entity);
    TempTree tree;
    const ProgramRun r = runStatistics(tree, entity);
    check({"", entity, "", 0,
           {"Parameters Estimatives: [ ", "\nEstimate on a bound: k2 (lower bound 0); its statistics assume an interior optimum\n",
            "Parameters Confidences: [ ", "finished successfully"},
           {"determine", "depend", "no estimate", "saddle"}},
          r);
    const std::vector<double> estimates = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
    ASSERT_EQ(estimates.size(), 2u) << r.out;
    EXPECT_LE(std::fabs(estimates[0] - 0.0500476505560053) / 7.50541e-4, 1e-3) << r.out;
    EXPECT_LE(estimates[1], 1e-3 * 7.50541e-4) << r.out;
  }
}

// Parameters the data do not determine are named on one line in place of their statistics, and
// kuta exits 1: a and b of y = (a + b) x + c, d that no equation holds, k3 of a state in time
// that no data set measures (its simulations differ only by the integrator's noise), and UA and
// cp of a heated tank in time that enter its balance only as UA/cp. An ordinary fit and one whose estimates
// correlate near -0.9999, determined, get their statistics, and so do the DIPPR vapour pressure at
// its optimum (correlations of 0.99965 to 0.99999) and a line fitted from x = 10000 to 10001
// (-1 + 5e-10), whose derivatives are exact but for rounding.
TEST(EstimationProgram, ParametersTheDataDoNotDetermineAreNamed) {
  const std::string failed = "the task did not finish successfully";
  const Case cases[] = {
      {"a sum", "Sum", "", 1,
       {"Parameters Estimatives: [ ",
        "\nStatistics not computed: the data do not determine the estimates of a and b, only a combination of the "
        "two (their correlation is in truth -1 or 1)\nEstimation of 'Sum' finished with an *error*",
        "kuta: Sum: " + failed},
       {"Parameters Confidences", "Fits Significances"}},
      {"a parameter without effect", "Idle", "", 1,
       {"Parameters Estimatives: [ ",
        "\nStatistics not computed: the data do not determine the estimate of d: no compared prediction depends on "
        "it\nEstimation of 'Idle' finished with an *error*"},
       {"Parameters Confidences", "estimates of a"}},
      {"UA/cp in time", "HeatedTank", "", 1,
       {"Parameters Estimatives: [ ",
        "\nStatistics not computed: the data do not determine the estimates of UA and cp, only a combination of the "
        "two (their correlation is in truth -1 or 1)\nEstimation of 'HeatedTank' finished with an *error*"},
       {"Parameters Confidences"}},
      {"UA/cp in time, no bound on the valley", "HeatedTankWide", "", 1,
       {"Parameters Estimatives: [ ",
        "\nStatistics not computed: the data do not determine the estimates of UA and cp, only a combination of the "
        "two (their correlation is in truth -1 or 1)\nEstimation of 'HeatedTankWide' finished with an *error*"},
       {"Parameters Confidences", "from an optimum"}},
      {"a rate that drives only an unmeasured state", "DecayUnmeasured", "", 1,
       {"Parameters Estimatives: [ ",
        "\nStatistics not computed: the data do not determine the estimate of k3: no compared prediction depends "
        "on it beyond the noise of simulations at the integrator's tolerances or at tighter ones down to "
        "DAESolver(RelativeAccuracy = 1e-12, AbsoluteAccuracy = 1e-14, MaxIterations = 1000000); an effect below that "
        "noise needs tighter "
        "ones\nEstimation of 'DecayUnmeasured' finished with an *error*"},
       {"Parameters Confidences"}},
      {"an ordinary line", "Line", "", 0,
       {"Parameters Confidences: [ ", "Parameters Covariances: ", "Estimation of 'Line' finished successfully"},
       {"determine", "not computed"}},
      {"a line far from x = 0", "Correlated", "", 0,
       {"Parameters Confidences: [ ", "Parameters Covariances: ", "Estimation of 'Correlated' finished successfully"},
       {"determine", "not computed"}},
      {"DIPPR at its optimum", "DipprOptimum", "", 0,
       {"Parameters Confidences: [ ", "Parameters Covariances: ", "Estimation of 'DipprOptimum' finished successfully"},
       {"determine", "not computed"}},
      {"a line from x = 10000 to 10001", "FarLine", "", 0,
       {"Parameters Confidences: [ ", "Parameters Covariances: ", "Estimation of 'FarLine' finished successfully"},
       {"determine", "not computed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const ProgramRun r = runStatistics(tree, c.entity);
    check(c, r);
    if (std::string(c.entity) == "Correlated") {
      const std::vector<double> row = kuta_test::vectorAfter(r.out, "Parameters Correlations: ", 1);
      ASSERT_EQ(row.size(), 2u) << r.out;
      EXPECT_LT(row[1], -0.9998) << r.out;
      EXPECT_GT(row[1], -0.99995) << r.out;
    }
  }
}

// Predictions below the integrator's absolute tolerance drown the slope that leads out of a corner:
// an oral dose in one compartment started at ka = ke = 0.01 (their upper bounds), V = 1, where the
// predictions are about 6.5e-7 against AbsoluteAccuracy 1e-6, ended there with exit 0 ("the
// predictions do not depend on a combination of ka, ke and V"), or with exit 1 for a false reason.
// The absolute tolerance is now kept below the predictions' own size, and the fit reaches the
// optimum of the closed form (pk_reference.py), or its mirror with ka and ke swapped, within
// RelativeAccuracy 1e-3 of each size. A
// chemostat started on its lower bounds, which divides by Y = 0, ends at the start with the
// finite values it was given and the reason, and no NaN in its output.
TEST(EstimationProgram, ACornerAndABoundOfZeroGetTheirTrueVerdicts) {
  {
    TempTree tree;
    const ProgramRun r = runStatistics(tree, "OralDoseCorner");
    check({"", "OralDoseCorner", "", 0, {"Parameters Estimatives: [ ", "Parameters Confidences: [ ", "finished successfully"},
           {"Error", "depend", "determine", "nan"}},
          r);
    // The closed form is the same with ka and ke swapped and V times ke / ka: either optimum is the
    // fit's (pk_reference.py gives both, with their sizes).
    const double optimum[2][3] = {{0.000295405999365072, 4.9003175124033e-5, 0.0491365397804135},
                                  {4.9003175124033e-5, 0.000295405999365072, 0.00815097347049111}};
    const double size[2][3] = {{5.72824e-5, 1.21689e-5, 0.00566107}, {1.21689e-5, 5.72824e-5, 0.00261989}};
    const std::vector<double> estimates = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
    ASSERT_EQ(estimates.size(), 3u) << r.out;
    const size_t which = estimates[0] > estimates[1] ? 0 : 1;
    for (size_t i = 0; i < 3; ++i)
      EXPECT_LE(std::fabs(estimates[i] - optimum[which][i]) / size[which][i], 1e-3) << i << "\n" << r.out;
  }
  {
    TempTree tree;
    check({"", "ChemostatOnLowerBounds", "", 1,
           {"the model could not be solved at the start, mumax = 0.01, Ks = 0, Y = 0, ms = 0: ", "divide by zero"},
           {"nan", "finished successfully"}},
          runStatistics(tree, "ChemostatOnLowerBounds"));
  }
}

// The statistics at an ill-conditioned optimum: substrate depletion with inhibition, whose scaled
// Hessian's least eigenvalue is 6e-6. Its differences below the simulations' noise set to 0 left
// an error the same at two tolerances, and the Hessian at the estimates (7e-5 of themselves from
// the optimum) differs from the optimum's by more than that eigenvalue: the half-widths were 0.04
// to 0.03 times those of the formula with exact sensitivities at the optimum
// (depletion_statistics.py), with no warning. From both starts they agree with it within 10 %.
TEST(EstimationProgram, StatisticsAtAnIllConditionedOptimum) {
  std::map<std::string, std::vector<double>> want;
  std::ifstream table(STATISTICS + "/depletion_statistics.csv");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    const size_t a = line.find(','), b = line.rfind(',');
    want[line.substr(0, a)].push_back(std::stod(line.substr(b + 1)));
  }
  ASSERT_EQ(want["halfwidth"].size(), 3u);
  for (const char* entity : {"DepletionFromAfar", "DepletionFromBelow"}) {
    SCOPED_TRACE(entity);
    TempTree tree;
    const ProgramRun r = runStatistics(tree, entity);
    check({"", entity, "", 0, {"Parameters Confidences: [ ", "finished successfully"}, {"Error", "nan"}}, r);
    const std::vector<double> half = kuta_test::vectorAfter(r.out, "Parameters Confidences: ");
    ASSERT_EQ(half.size(), 3u) << r.out;
    for (size_t i = 0; i < 3; ++i)
      kuta_test::expectRelative(half[i], want["halfwidth"][i], 0.1, "half-width " + std::to_string(i));
  }
}

// The statistics of a parameter that its bound of 0 holds: a chemostat whose maintenance ms sits on
// its bound 0 at the optimum. Its differences with a step of 1e-9 of its room, 1e-10, were mostly
// the simulations' noise: from near the optimum with NLPSolver 1e-8 the half-widths of Y and ms
// were 0.34 and 6e-4 times those of the formula with exact sensitivities (chemostat_statistics.py),
// with a warning of "up to 1.6e+05 %"; with the step of its effect all four agree with them within 1 %.
TEST(EstimationProgram, StatisticsOfAnEstimateItsBoundOfZeroHolds) {
  std::map<std::string, std::vector<double>> want;
  std::ifstream table(STATISTICS + "/chemostat_statistics.csv");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    const size_t a = line.find(','), b = line.rfind(',');
    want[line.substr(0, a)].push_back(std::stod(line.substr(b + 1)));
  }
  ASSERT_EQ(want["halfwidth"].size(), 4u);
  TempTree tree;
  const ProgramRun r = runStatistics(tree, "ChemostatOnItsBound");
  check({"", "ChemostatOnItsBound", "", 0,
         {"Estimate on a bound: ms (lower bound 0)", "Parameters Confidences: [ ", "finished successfully"},
         {"limit the statistics", "H: ", "yd: "}},
        r);
  const std::vector<double> estimates = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
  const std::vector<double> half = kuta_test::vectorAfter(r.out, "Parameters Confidences: ");
  ASSERT_EQ(estimates.size(), 4u) << r.out;
  ASSERT_EQ(half.size(), 4u) << r.out;
  EXPECT_EQ(estimates[3], 0.0) << r.out;
  for (size_t i = 0; i < 4; ++i) kuta_test::expectRelative(half[i], want["halfwidth"][i], 0.01, "half-width " + std::to_string(i));
}

// A fit whose optimum holds one estimate on its bound: the chemostat's maintenance ms on 0, Ks
// started a hundred times below its optimum, DAESolver and NLPSolver RelativeAccuracy 1e-8. The
// distance the report claims for each free estimate (the accuracy asked, or the larger distance a
// warning names) is no smaller than its true distance from the optimum of exact simulations with
// ms held (chemostat_reference.py chemostat_wide.dat: DOP853 with forward sensitivities at rtol
// 1e-12, Gauss-Newton with the bound's first-order conditions), in the sizes that script gives;
// ms ends on its bound, and each distance is measured in the estimate's size, with no fallback on
// a bound in its value. The measure of the distance had taken ms's row of the Hessian, whose
// differences step off the bound by 1e-10, into its factorisation: at the tighter tolerances it
// was indefinite, no distance was measured, and the run ended 2.8e-7 of a size from the optimum,
// where the other starts end 3.6e-9 from it.
TEST(EstimationProgram, AnEstimateHeldOnItsBoundLeavesTheOthersNoFartherThanClaimed) {
  TempTree tree;
  const ProgramRun r = runStatistics(tree, "ChemostatKsFar");
  check({"", "ChemostatKsFar", "", 0, {"Parameters Estimatives: [ ", "finished successfully"},
         {"Error", "nan", "of its value"}},
        r);
  const char* names[] = {"mumax", "Ks", "Y"};
  const double optimum[] = {0.39982106166624, 0.482535554689971, 0.507557762154231};
  const double size[] = {0.0143446, 0.264459, 0.00617566};
  const std::vector<double> estimates = kuta_test::vectorAfter(r.out, "Parameters Estimatives: ");
  ASSERT_EQ(estimates.size(), 4u) << r.out;
  EXPECT_EQ(estimates[3], 0.0) << r.out;
  for (size_t i = 0; i < 3; ++i) {
    double claim = 1e-8;
    const std::string warned = std::string("limit the estimate of ") + names[i] + ": ";
    for (size_t at = r.out.find(warned); at != std::string::npos; at = r.out.find(warned, at + 1)) {
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      const size_t within = line.find("place it within ");
      if (within == std::string::npos) continue;
      claim = std::max(claim, std::stod(line.substr(within + 16)));
    }
    // The printed estimates' twelve digits round by up to 5e-12 of the value.
    const double distance = std::fabs(estimates[i] - optimum[i]) / size[i];
    EXPECT_LE(distance, claim + 5e-12 * std::fabs(optimum[i]) / size[i]) << names[i] << "\n" << r.out;
  }
}

}  // namespace
