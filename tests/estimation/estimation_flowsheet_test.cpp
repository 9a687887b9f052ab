// The owner of an estimation: ESTIMATE entries applied to parameters, the refusals of data
// sets that cannot be combined, and small Estimations of fit/owner.ktl checked, bound and
// solved through the plug-ins (numpy's least-squares line in estimation_statistics.csv).
#include "estimation/estimation_flowsheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "core/comm.h"
#include "estimation/csv_fixture.h"
#include "estimation/ml.h"
#include "flowsheet/var_node.h"
#include "language/file.h"
#include "language/model.h"
#include "language/str_node.h"
#include "language/work_space.h"
#include "solver/nlp_solver.h"
#include "solver/solver_drivers.h"

namespace {

using KUTA::EstimationFlowSheet;
using KUTA::Experiment;
using KUTA::MeasuredVariable;

// Builds one column of a data set, with its unit given as a factor and a name: good()'s y is 'km'
// with factor 1000, and the defaults give factor 1 with an empty name.
SmartPtr<MeasuredVariable> column(const std::string& name, int kind, double variance, std::vector<double> data,
                                  double factor = 1.0, const std::string& unitName = "") {
  SmartPtr<MeasuredVariable> v = new MeasuredVariable();
  v->name = name;
  v->kind = kind;
  v->variance = variance;
  v->data = std::move(data);
  v->unit = factor;
  v->unit.setName(unitName);
  return v;
}

SmartPtr<Experiment> set(const std::string& name, std::vector<SmartPtr<MeasuredVariable>> columns) {
  SmartPtr<Experiment> e = new Experiment();
  e->name = name;
  e->variables = std::move(columns);
  return e;
}

// Short names for the two column kinds that the data sets below mix.
const int kIn = MeasuredVariable::KIND_INPUT, kFit = MeasuredVariable::KIND_FITTED;

// The reference data set: two samples, an input x of variance 0 and a fitted y of variance 0.5 in
// km. Every case below is checked against it as the first set.
SmartPtr<Experiment> good(const std::string& name) {
  return set(name, {column("x", kIn, 0, {1, 2}), column("y", kFit, 0.5, {3, 4}, 1000, "km")});
}

// The sanitizer options this test runs with: those of the run that started it
// (KUTA_RUN_ASAN_OPTIONS names them, set by estimation_flowsheet_test_keeps_sanitizer_options),
// with the one this test adds for itself. The test's own option used to replace them all.
TEST(EstimationFlowSheetRun, KeepsTheSanitizerOptionsOfTheRun) {
  // The test runs only when the environment names the run's options; under a plain test run it is
  // skipped.
  const char* run = std::getenv("KUTA_RUN_ASAN_OPTIONS");
  if (!run) GTEST_SKIP() << "run by estimation_flowsheet_test_keeps_sanitizer_options";
  const char* own = std::getenv("ASAN_OPTIONS");
  // Wrapping the options in colons lets each item be matched whole as ":item:", so "a=1" is not
  // found inside "ba=1".
  const std::string options = std::string(":") + (own ? own : "") + ":";
  std::vector<std::string> expected;
  std::istringstream items(run);
  // Empty items, from "::" or a trailing colon, are dropped so they never demand ":" + "" + ":".
  for (std::string item; std::getline(items, item, ':');)
    if (!item.empty()) expected.push_back(item);
#if defined(__SANITIZE_ADDRESS__)
  // Only builds under the address sanitizer add the test's own option, so only they expect it.
  expected.push_back("intercept_tls_get_addr=0");
#endif
  for (const std::string& item : expected)
    EXPECT_NE(options.find(":" + item + ":"), std::string::npos) << item << " is not in ASAN_OPTIONS=" << options;
}

TEST(EstimationFlowSheet, DataSetsThatCannotBeCombinedAreRefused) {
  struct Case {
    const char* what;
    SmartPtr<Experiment> second;
    std::string message;
    size_t failing;
  };
  // Sets may differ from the first in length and column order: "alike" and "columns in another
  // order" pass with one or two samples. Only within a set must the series agree in length, as "a
  // short series" shows.
  const std::vector<Case> cases = {
      {"alike", good("b.dat"), "", 1},
      {"columns in another order", set("b.dat", {column("y", kFit, 0.5, {3}, 1000, "km"), column("x", kIn, 0, {1})}), "", 1},
      {"a short series", set("b.dat", {column("x", kIn, 0, {1, 2, 3}), column("y", kFit, 0.5, {3, 4}, 1000, "km")}),
       "series 'y' of data set 'b.dat' has 2 samples, not 3", 1},
      {"a column less", set("b.dat", {column("x", kIn, 0, {1})}),
       "data set 'b.dat' does not have the columns of the first data set", 1},
      {"another name", set("b.dat", {column("x", kIn, 0, {1}), column("z", kFit, 0.5, {3}, 1000, "km")}),
       "data set 'b.dat' does not have the columns of the first data set", 1},
      {"another kind", set("b.dat", {column("x", kFit, 0, {1}), column("y", kFit, 0.5, {3}, 1000, "km")}),
       "data set 'b.dat' does not have the columns of the first data set", 1},
      {"another unit", set("b.dat", {column("x", kIn, 0, {1}), column("y", kFit, 0.5, {3}, 1, "m")}),
       "series 'y' has unit 'm' in 'b.dat' but 'km' in 'a.dat'", 1},
      {"another variance", set("b.dat", {column("x", kIn, 0, {1}), column("y", kFit, 0.25, {3}, 1000, "km")}),
       "series 'y' has variance 0.25 in 'b.dat' but 0.5 in the first data set", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Preset to 99 so an index the check never set shows up. It is compared only when a refusal is
    // expected.
    size_t failing = 99;
    EXPECT_EQ(EstimationFlowSheet::checkDataSets({good("a.dat"), c.second}, failing), c.message);
    if (!c.message.empty()) {
      EXPECT_EQ(failing, c.failing);
    }
  }
  size_t failing = 99;
  // A fitted series of variance 0 in the first set is refused with index 0, even though the second
  // set is good.
  EXPECT_EQ(EstimationFlowSheet::checkDataSets(
                {set("a.dat", {column("x", kIn, 0, {1}), column("y", kFit, 0, {3})}), good("b.dat")}, failing),
            "fitted series 'y' has variance 0");
  EXPECT_EQ(failing, 0u);
  // An input of variance 0 is fine.
  EXPECT_EQ(EstimationFlowSheet::checkDataSets({good("a.dat")}, failing), "");
}

TEST(EstimationFlowSheet, EstimateEntriesGiveTheParametersStartAndBoundsInBaseUnits) {
  KUTA::WorkSpace workspace((std::string(KUTA_TEST_DATA_DIR) + "/estimation").c_str(), "");
  KUTA::Model* model = workspace.getFile("line", false)->findModel("LineEstimates");
  ASSERT_NE(model, nullptr);
  std::vector<const KUTA::StrNode*> entries;
  for (auto e = model->estimateBegin(); e != model->estimateEnd(); ++e) entries.push_back(e->get());
  // The six ESTIMATE entries of LineEstimates, in file order; the calls below pick them by index.
  ASSERT_EQ(entries.size(), 6u);

  // The same parameter p takes entries 0 to 2 in turn, so entry 2 finds the bounds that entry 1
  // left.
  SmartPtr<KUTA::VarNode> p = KUTA::VarNode::makeParameter();
  EXPECT_EQ(EstimationFlowSheet::applyEstimate(model, entries[0], p.get(), "LineEstimates"), "");
  EXPECT_EQ(p->getDefault(), 1.0);
  EXPECT_EQ(p->getLower(), 0.0);
  EXPECT_EQ(p->getUpper(), 10.0);
  // Centimetres into metres.
  EXPECT_EQ(EstimationFlowSheet::applyEstimate(model, entries[1], p.get(), "LineEstimates"), "");
  // 150 cm becomes 1.5 m, -20 cm becomes -0.2 m, and 500 cm becomes 5 m.
  EXPECT_DOUBLE_EQ(p->getDefault(), 1.5);
  EXPECT_DOUBLE_EQ(p->getLower(), -0.2);
  EXPECT_DOUBLE_EQ(p->getUpper(), 5.0);
  // A start value alone keeps the bounds the parameter has.
  EXPECT_EQ(EstimationFlowSheet::applyEstimate(model, entries[2], p.get(), "LineEstimates"), "");
  EXPECT_EQ(p->getDefault(), 2.0);
  EXPECT_DOUBLE_EQ(p->getUpper(), 5.0);
  // A fresh parameter has no finite bounds, so a start value alone is refused for it.
  SmartPtr<KUTA::VarNode> fresh = KUTA::VarNode::makeParameter();
  EXPECT_EQ(EstimationFlowSheet::applyEstimate(model, entries[2], fresh.get(), "LineEstimates"),
            "estimated parameter 'p2' needs finite bounds with lower < upper");

  SmartPtr<KUTA::VarNode> y = KUTA::VarNode::makeVariable();
  EXPECT_EQ(EstimationFlowSheet::applyEstimate(model, entries[3], y.get(), "LineEstimates"),
            "'y' is not a parameter of 'LineEstimates'");
  EXPECT_EQ(EstimationFlowSheet::applyEstimate(model, entries[4], p.get(), "LineEstimates"),
            "estimated parameter 'p1' needs finite bounds with lower < upper");
  // A start outside the bounds is refused, in the entry's unit, before any evaluation.
  EXPECT_EQ(EstimationFlowSheet::applyEstimate(model, entries[5], p.get(), "LineEstimates"),
            "estimated parameter 'p2' starts at 900 'cm', outside its bounds -20 'cm' to 500 'cm'");
}

// An Estimation of fit/owner.ktl after its consistency check.
struct Owner {
  // Members are built in declaration order: workspace, then file from it, then sheet from the
  // model found in file. The check's report goes to report, which is built before the body runs.
  explicit Owner(const char* name)
      : workspace((std::string(KUTA_TEST_DATA_DIR) + "/estimation/fit").c_str(), KUTA_PLUGIN_DIR),
        file(workspace.getFile("owner", false)),
        sheet(file->findModel(name)) {
    sheet.checkConsistency(report);
  }
  std::string messages() const {
    std::string text;
    // One "line: message" line per exception held by the sheet. RefusalsAtTheirEntries compares
    // this whole text.
    for (const SmartPtr<KUTA::Exception>& e : sheet) text += std::to_string(e->getLine()) + ": " + e->getMessage() + "\n";
    return text;
  }
  // Resets, sets up and solves through ipopt_kuta.so; the solver's output.
  std::string solve() {
    KUTA::ML* ml = sheet.getML();
    // Resetting first makes the solve start from the model's values and not from those left by an
    // earlier evaluation.
    ml->resetVariables();
    std::ostringstream text;
    EXPECT_EQ(ml->setup(text, nullptr, nullptr), 0) << text.str();
    KUTA::NLPSolverDriver* driver = workspace.getNLPSolver("ipopt_kuta");
    EXPECT_TRUE(driver->isValid()) << driver->getMessage();
    KUTA::Comm out(text, 0);
    // The solver takes its options from the Estimation's "NLPSolver" group and writes into the
    // same stream as setup, so the returned text holds both.
    SmartPtr<KUTA::NLPSolver> solver = new KUTA::NLPSolver(driver, ml, true, sheet.optionGroup("NLPSolver"), out, nullptr);
    EXPECT_EQ(solver->solve(), 0) << text.str();
    return text.str();
  }

  // The declaration order below is needed by the constructor: file and sheet depend on workspace.
  KUTA::WorkSpace workspace;
  KUTA::File* file;
  EstimationFlowSheet sheet;
  std::ostringstream report;
};

std::vector<double> lineEstimate() {
  std::vector<double> b;
  for (const CsvRow& row : readFixture("estimation_statistics.csv"))
    if (row.cells[0] == "estimate") b.push_back(row.number(3));
  return b;
}

TEST(EstimationFlowSheet, StraightLineFromItsDataFile) {
  Owner o("Line");
  ASSERT_NE(o.sheet.getML(), nullptr) << o.messages();
  EXPECT_FALSE(o.sheet.isDynamic());
  // A steady estimation has a single NLA, so its steady NLA is that same object.
  EXPECT_EQ(o.sheet.getSteadyNLA(), o.sheet.getNLA());
  // The ESTIMATE entries: p2 given in cm is kept in m.
  const auto& parameters = o.sheet.getParameters();
  ASSERT_EQ(parameters.size(), 2u);
  EXPECT_EQ(parameters[0].name, "p1");
  EXPECT_EQ(parameters[0].node, o.sheet.getVariable("p1"));
  // p2 was given in cm in the model and is held in metres here.
  EXPECT_DOUBLE_EQ(parameters[1].node->getDefault(), 1.0);
  EXPECT_DOUBLE_EQ(parameters[1].node->getLower(), -10.0);
  EXPECT_DOUBLE_EQ(parameters[1].node->getUpper(), 10.0);
  // The columns: x written into the parameter, y read from the variable.
  const auto& measured = o.sheet.getMeasuredVariables();
  ASSERT_EQ(measured.size(), 2u);
  EXPECT_EQ(measured[0]->value, o.sheet.getVariable("x")->getValuePtr());
  EXPECT_EQ(measured[1]->value, o.sheet.getVariable("y")->getActiveValue());
  EXPECT_EQ(measured[1]->variance, 0.01);
  EXPECT_EQ(o.sheet.getExperiments()[0]->variables[1]->value, measured[1]->value);

  o.solve();
  const std::vector<double> p = o.sheet.getML()->parameterEstimates();
  const std::vector<double> want = lineEstimate();
  // Both estimates must match the least-squares line of the fixture to 1e-6.
  EXPECT_NEAR(p[0], want[0], 1e-6);
  EXPECT_NEAR(p[1], want[1], 1e-6);
}

TEST(EstimationFlowSheet, InputThroughTheSpecificationOfAVariable) {
  Owner o("LineThroughSpecification");
  ASSERT_NE(o.sheet.getML(), nullptr) << o.messages();
  // The input column points at the specification value of u, not at a parameter.
  EXPECT_EQ(o.sheet.getMeasuredVariables()[0]->value, o.sheet.getSpecificationValue("u"));
  // At the least-squares estimate the objective is the residual sum of squares over N·σ².
  KUTA::ML* ml = o.sheet.getML();
  std::ostringstream out;
  ASSERT_EQ(ml->setup(out, nullptr, nullptr), 0) << out.str();
  const std::vector<double> b = lineEstimate();
  // The optimiser's variables are the parameters scaled to the bounds [-10, 10]: an estimate of 1
  // gives (1 + 10) / 20 = 0.55.
  const double x[2] = {(b[0] + 10) / 20, (b[1] + 10) / 20};
  ml->setVariables(x);
  double f = 0;
  ml->evalObjectives(&f);
  const std::vector<double> xs = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<double> ys = {2.9, 5.1, 7.2, 8.8, 11.1, 13.0, 14.8, 17.2, 19.1, 20.9};
  double sse = 0;
  for (size_t i = 0; i < xs.size(); ++i) sse += std::pow(ys[i] - b[0] - b[1] * xs[i], 2);
  // With N = 10 samples and σ² = 0.01, the objective equals the sum of squares divided by 0.1.
  EXPECT_NEAR(f, sse / (10 * 0.01), 1e-8);
}

TEST(EstimationFlowSheet, RefusalsAtTheirEntries) {
  struct Case {
    const char* estimation;
    std::string messages;
  };
  const std::vector<Case> cases = {
      {"NotAParameter", "55: 'y' is not a parameter of 'NotAParameter'\n"},
      {"Unbounded", "64: estimated parameter 'p1' needs finite bounds with lower < upper\n"},
      {"InputNotSpecified", "75: input 'y' is neither a parameter nor a specified variable\n"},
      {"OtherColumns", "85: data set 'columns.dat' does not have the columns of the first data set\n"},
      {"OtherUnit", "95: series 'y' has unit 'm' in 'unit.dat' but '-' in 'line.dat'\n"},
      {"OtherVariance", "105: series 'y' has variance 0.04 in 'variance.dat' but 0.01 in the first data set\n"},
      {"ExactFit", "114: fitted series 'y' has variance 0\n"},
      {"DecayTimeSecond",
       "162: data file 'decay_time_second.dat', line 3: in a dynamic estimation the time column comes first, but the "
       "first column 'x' is of kind 'fitted'\n"},
      {"DecayInitialOnly",
       "172: the fit data sets hold no sample to compare: a dynamic estimation takes the first row of a data set as "
       "the initial state and compares the rows after it, and no fit data set has more than one row\n"},
      {"InputsOnly",
       "181: data set 'inputs_only.dat' has no column of kind fitted: the estimation has no measurement to compare "
       "with the model\n"},
  };
  // Each refusal must be the only message, carry the line of its entry, and leave the sheet with
  // no ML and not ok.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.estimation);
    Owner o(c.estimation);
    EXPECT_EQ(o.messages(), c.messages);
    EXPECT_EQ(o.sheet.getML(), nullptr);
    EXPECT_FALSE(o.sheet.isOk());
  }
}

TEST(EstimationFlowSheet, DecayRateFromItsDataFile) {
  Owner o("Decay");
  ASSERT_NE(o.sheet.getML(), nullptr) << o.messages();
  EXPECT_TRUE(o.sheet.isDynamic());
  // In a dynamic estimation the first column is the time.
  EXPECT_EQ(o.sheet.getMeasuredVariables()[0]->kind, MeasuredVariable::KIND_TIME);
  o.solve();
  EXPECT_NEAR(o.sheet.getML()->parameterEstimates()[0], 0.5, 1e-4);
}

TEST(EstimationFlowSheet, TwoTanksFromTheirOwnInitialStates) {
  Owner o("TwoTanks");
  ASSERT_NE(o.sheet.getML(), nullptr) << o.messages();
  KUTA::ML* ml = o.sheet.getML();
  std::ostringstream out;
  ASSERT_EQ(ml->setup(out, nullptr, nullptr), 0) << out.str();
  // The rate 0.5 scaled to the bounds 0.01 to 2, which gives about 0.246.
  const double x = (0.5 - 0.01) / (2 - 0.01);
  ml->setVariables(&x);
  // Preset to 1 so that a result below 1e-8 shows evalObjectives wrote it.
  double f = 1;
  ml->evalObjectives(&f);
  EXPECT_LT(f, 1e-8);
  const double before = ml->getObjective();
  // The final evaluation must not raise the objective by more than 1e-8 over the value just
  // computed.
  ml->evaluateFinal();
  EXPECT_LT(ml->getObjective() - before, 1e-8);
  // The third column of the fit set, at the exact rate, predicts 4·e^-1 with a deviation close to
  // 0.
  EXPECT_NEAR(ml->getFitSet()->variables[2]->current, 4.0 * std::exp(-1.0), 1e-12);
  EXPECT_NEAR(ml->getFitSet()->variables[2]->absoluteDeviation, 0.0, 1e-5);
}

}  // namespace
