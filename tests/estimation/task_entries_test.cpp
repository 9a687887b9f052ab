// The optimisation, estimation and reconciliation entries of the simulation task on model
// files: each FlowSheet is made by its entity kind and run through Simulate::task at
// verbosity 1; the outputs are compared with goldens after the elapsed times and the plug-in
// folders are masked. The solves run the real sundials.so and ipopt_kuta.so with tight
// tolerances set in the models; the message cases also use the deterministic test NLP solver.
#include "tasks/simulate.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <vector>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/comm.h"
#include "estimation/estimation_flowsheet.h"
#include "estimation/experiment.h"
#include "estimation/flowsheet_factory.h"
#include "estimation/ml.h"
#include "flowsheet/device.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/golden.h"
#include "language/model.h"
#include "language/node_type.h"
#include "language/work_space.h"
#include "solver/nla.h"
#include "tasks/run_data.h"

namespace {

using KUTA::Comm;
using KUTA::FlowSheet;
using KUTA::Model;
using KUTA::Simulate;

const std::string dataDir = std::string(KUTA_TEST_DATA_DIR) + "/estimation/entries";
// The project's plug-ins first (sundials.so, ipopt_kuta.so), then the test plug-ins.
const std::string pluginPath = std::string(KUTA_PLUGIN_DIR) + ";" + KUTA_TEST_PLUGIN_DIR;

// One entity of entries.ktl in a workspace of its own, its FlowSheet made by its kind and run
// through the simulation task.
class Entry {
public:
  explicit Entry(const char* name, int level = 1) : workspace(dataDir.c_str(), pluginPath.c_str()), out(text, level) {
    KUTA::File* file = workspace.getFile("entries", false);
    model = file ? file->findModel(name) : nullptr;
    if (!model) throw std::runtime_error(std::string("no model ") + name);
  }

  // Sets an option of the entity, or a member of one of its option groups.
  Entry& option(const std::string& name, const boost::any& value) {
    model->getAttribute(name)->setValue(value);
    return *this;
  }
  Entry& member(const std::string& group, const std::string& name, const boost::any& value) {
    Model* g = model->getAttribute(group);
    Model* m = g->getAttribute(name);
    if (!m) {
      m = new Model(name, Model::TYPE_ATTRIBUTE);
      g->addAttribute(m);
    }
    m->setValue(value);
    return *this;
  }

  // The task's error flag.
  bool run(KUTA::RunData* results = nullptr, bool stopFirst = false) {
    flowSheet = KUTA::createFlowSheet(model);
    Simulate task(flowSheet.get(), 0.0, 0.0, 0.0, results, &out, nullptr);
    if (stopFirst) task.stop();
    task.task();
    return task.hasError();
  }

  double value(const char* variable) {
    KUTA::Device* device = flowSheet->findChild(variable);
    return *device->getValues()[0]->getActiveValue();
  }

  // The output with elapsed seconds as <t> and the plug-in folders as <plugins> and
  // <test-plugins>.
  std::string masked() const {
    static const std::regex seconds(" in [-+0-9.e]+ seconds");
    std::string all = std::regex_replace(text.str(), seconds, " in <t> seconds");
    all = replaceAll(all, KUTA_TEST_PLUGIN_DIR, "<test-plugins>");
    return replaceAll(all, KUTA_PLUGIN_DIR, "<plugins>");
  }
  // The masked output after the degrees-of-freedom report.
  std::string afterReport() const {
    const std::string all = masked();
    const std::size_t at = all.find("Degrees of freedom: ");
    if (at == std::string::npos) return all;
    return all.substr(all.find('\n', at) + 1);
  }

  static std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  }

  KUTA::WorkSpace workspace;
  Model* model;
  std::ostringstream text;
  Comm out;
  std::unique_ptr<FlowSheet> flowSheet;
};

TEST(TaskEntries, OptimizationFindsTheNearestPointOfTheLine) {
  Entry e("Nearest");
  EXPECT_FALSE(e.run());
  EXPECT_NEAR(e.value("x"), 0.5, 1e-6);
  EXPECT_NEAR(e.value("y"), 1.5, 1e-6);
  expectMatchesGolden(e.masked(), "../estimation/golden/optimization.golden");
}

TEST(TaskEntries, MaximisationAndInequality) {
  Entry max("NearestMax");
  EXPECT_FALSE(max.run()) << max.text.str();
  EXPECT_NEAR(max.value("x"), 0.5, 1e-6);
  EXPECT_NEAR(max.value("y"), 1.5, 1e-6);
  Entry above("NearestAbove");
  EXPECT_FALSE(above.run()) << above.text.str();
  EXPECT_NEAR(above.value("x"), 0.8, 1e-6);
  EXPECT_NEAR(above.value("y"), 1.2, 1e-6);
}

TEST(TaskEntries, OptimizationRecordsItsOneSample) {
  Entry e("Nearest", 0);
  e.flowSheet = KUTA::createFlowSheet(e.model);
  KUTA::RunData results(e.flowSheet.get());
  Simulate task(e.flowSheet.get(), 0.0, 0.0, 0.0, &results, &e.out, nullptr);
  task.task();
  EXPECT_FALSE(task.hasError()) << e.text.str();
  EXPECT_EQ(results.sampleCount(), 1u);
}

// The messages and the error flag of the optimisation entry.
TEST(TaskEntries, OptimizationMessagesAndFlag) {
  struct Case {
    const char* entity;
    bool stop;
    bool flag;
    std::string output;
  };
  const Case cases[] = {
      // The Integer unknown n takes the MINLP driver, which ipopt_kuta.so does not serve.
      {"CountNearest", false, true,
       "MINLPSolver error: flowsheet HAS integer variables \nbut no minlp solver was choosed!"
       "file '<plugins>/ipopt_kuta.so' is not a valid MINLP solver\n"},
      {"NearestMinlp", false, true,
       "NLPSolver error: flowsheet has NO integer variables \nbut minlp solver WAS choosed!file 'minlp' not found\n"},
      {"NearestMissingLibrary", false, true, "NLPSolver error: file 'no_such_nlp' not found\n"},
      {"NearestFails", false, true,
       "NLP Solver: <test-plugins>/test_nlp_solver.so\nSolving the optimization problem...\n"
       "Error: test solver error requested\nOptimization could not be solved!\nChecking bounds ...\n"
       "No variables at bounds.\nOptimization of 'NearestFails' finished winth an *error* in <t> seconds.\n"},
      // A stop request fails the plug-in's first callback; the entry ends without the flag.
      {"NearestTestSolver", true, false,
       "NLP Solver: <test-plugins>/test_nlp_solver.so\nSolving the optimization problem...\n"
       "Error: variables callback failed in pass 0\nOptimization of 'NearestTestSolver' stopped.\n"},
  };
  for (const Case& c : cases) {
    Entry e(c.entity);
    EXPECT_EQ(e.run(nullptr, c.stop), c.flag) << c.entity;
    const std::string out = e.afterReport();
    EXPECT_EQ(out, c.output) << c.entity;
  }
}

// The line y = p1 + p2·x fitted to ten points (the samples of the estimation problem's own
// tests; numpy's least squares give p1 = 1.0133333, p2 = 1.9993939): the equations
// z = p2·x and y = p1 + z over the unknowns y and z, built by hand on an entity of
// estimation.ktl, x an input, y fitted with variance 0.01.
class LineEstimation {
public:
  explicit LineEstimation(const char* entity, int level = 1)
      : workspace((std::string(KUTA_TEST_DATA_DIR) + "/estimation/entries").c_str(), pluginPath.c_str()),
        out(text, level) {
    KUTA::File* file = workspace.getFile("estimation", false);
    Model* model = file ? file->findModel(entity) : nullptr;
    if (!model) throw std::runtime_error(std::string("no model ") + entity);
    sheet.reset(new KUTA::EstimationFlowSheet(model));
    y = KUTA::VarNode::makeVariable();
    z = KUTA::VarNode::makeVariable();
    x = KUTA::VarNode::makeParameter();
    p1 = KUTA::VarNode::makeParameter();
    p2 = KUTA::VarNode::makeParameter();
    p3 = KUTA::VarNode::makeParameter();
    equations.push_back(op(KUTA::NODE_EQUATION, z.get(), op(KUTA::NODE_TIMES, p2.get(), x.get())));
    equations.push_back(op(KUTA::NODE_EQUATION, y.get(), op(KUTA::NODE_PLUS, p1.get(), z.get())));
    nla.reset(new KUTA::NLA(sheet.get(), false));
    for (SmartPtr<KUTA::EqNode>& e : equations) nla->addEquation(e.get());
    KUTA::EqNode* unknowns[] = {y.get(), z.get()};
    nla->addVariables(unknowns, unknowns + 2);
    sheet->setProblems(nla.get(), nullptr, nullptr);
    y->setDefault(1.0);
    z->setDefault(1.0);
    bound(p1.get(), 0.5);
    bound(p2.get(), 1.0);
    bound(p3.get(), 1.0);
    sheet->getParameters() = {{p1.get(), "p1"}, {p2.get(), "p2"}};
    sheet->getMeasuredVariables() = {series("x", KUTA::MeasuredVariable::KIND_INPUT, x.get(), 0, {}),
                                     series("y", KUTA::MeasuredVariable::KIND_FITTED, y.get(), 0.01, {})};
  }

  // One data set of the line's points, a fit set (test 0) or a test set (test 1).
  void addSet(const std::string& name, int test) {
    SmartPtr<KUTA::Experiment> set = new KUTA::Experiment();
    set->name = name;
    set->weight = 1.0;
    set->test = test;
    set->variables = {series("x", KUTA::MeasuredVariable::KIND_INPUT, x.get(), 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
                      series("y", KUTA::MeasuredVariable::KIND_FITTED, y.get(), 0.01,
                             {2.9, 5.1, 7.2, 8.8, 11.1, 13.0, 14.8, 17.2, 19.1, 20.9})};
    sheet->getExperiments().push_back(set);
  }

  // Builds the problem and runs the estimation entry; the task's error flag.
  bool run(bool stopFirst = false) {
    sheet->buildML();
    Simulate task(sheet.get(), 0.0, 0.0, 0.0, nullptr, &out, nullptr);
    if (stopFirst) task.stop();
    task.task_est(sheet.get());
    return task.hasError();
  }

  std::string masked() const {
    static const std::regex seconds(" in [-+0-9.e]+ seconds");
    return Entry::replaceAll(std::regex_replace(text.str(), seconds, " in <t> seconds"), KUTA_PLUGIN_DIR, "<plugins>");
  }

  static void bound(KUTA::VarNode* p, double start) {
    p->setDefault(start);
    p->setLower(-10);
    p->setUpper(10);
    p->setValue(start);
  }
  static KUTA::EqNode* op(int code, KUTA::EqNode* a, KUTA::EqNode* b) { return new KUTA::EqNode(code, a, b); }
  static SmartPtr<KUTA::MeasuredVariable> series(const std::string& name, int kind, KUTA::VarNode* node,
                                                 double variance, const std::vector<double>& data) {
    SmartPtr<KUTA::MeasuredVariable> v = new KUTA::MeasuredVariable();
    v->name = name;
    v->kind = kind;
    v->variable = node;
    v->value = node ? node->getValuePtr() : nullptr;
    v->variance = variance;
    v->data = data;
    return v;
  }

  KUTA::WorkSpace workspace;
  std::ostringstream text;
  // Sets a member of the NLPSolver group of the entity, adding it when missing.
  void nlp(const std::string& name, const boost::any& value) {
    Model* group = sheet->getModel()->getAttribute("NLPSolver");
    Model* m = group->getAttribute(name);
    if (!m) {
      m = new Model(name, Model::TYPE_ATTRIBUTE);
      group->addAttribute(m);
    }
    m->setValue(value);
  }

  Comm out;
  SmartPtr<KUTA::VarNode> y, z, x, p1, p2, p3;
  std::vector<SmartPtr<KUTA::EqNode>> equations;
  std::unique_ptr<KUTA::NLA> nla;
  std::unique_ptr<KUTA::EstimationFlowSheet> sheet;
};

// The golden's values agree with the closed forms of the straight-line fit: with s^2 the
// residual variance and H = X (X'X)^-1 X', the parameter covariance is s^2 (X'X)^-1 and the
// prediction-error covariance s^2 (I + H) (0.0351449 at x = 1, 0.0075989 between x = 1 and 2).
TEST(TaskEntries, EstimationReportsEveryStatistic) {
  LineEstimation e("LineReport");
  e.addSet("points", 0);
  EXPECT_FALSE(e.run()) << e.text.str();
  expectMatchesGolden(e.masked(), "../estimation/golden/estimation.golden");
}

// The messages and the error flag of the estimation entry.
TEST(TaskEntries, EstimationMessagesAndFlag) {
  {
    // Statistics all false: the names and the estimates alone before the closing line.
    LineEstimation e("LineNoStatistics");
    e.addSet("points", 0);
    EXPECT_FALSE(e.run()) << e.text.str();
    EXPECT_EQ(e.masked(),
              "NLP Solver: <plugins>/ipopt_kuta.so\nSolving the estimation problem...\nNLP solver converged.\n\n"
              "Estimated Parameters: [ p1 p2 ]\nParameters Estimatives: [ 1.01333 1.99939 ]\n\n"
              "Estimation of 'LineNoStatistics' finished successfully in <t> seconds.\n");
  }
  {
    LineEstimation e("LineNoStatistics");
    EXPECT_TRUE(e.run());
    EXPECT_EQ(e.masked(),
              "\nERROR: There are no fit data sets in EXPERIMENTS section.\n"
              "Please insert one or more fit data sets in EXPERIMENTS section and run the estimation problem again.\n");
  }
  {
    LineEstimation e("LineTests");
    e.addSet("points", 0);
    EXPECT_TRUE(e.run());
    EXPECT_EQ(e.masked(),
              "\nERROR: RunTests flag is setted as 'true' and there are no test data sets in EXPERIMENTS section.\n"
              "Please insert one or more test data sets in EXPERIMENTS section or change RunTests flag to 'false'.\n");
  }
  {
    // The test NLP solver asked to fail: no report, the bounds report of a problem without
    // equation sets is empty.
    LineEstimation e("LineNoStatistics");
    e.addSet("points", 0);
    e.nlp("File", std::string("test_nlp_solver"));
    e.nlp("Fail", 1);
    EXPECT_TRUE(e.run());
    EXPECT_EQ(e.masked(),
              "NLP Solver: " + std::string(KUTA_TEST_PLUGIN_DIR) +
                  "/test_nlp_solver.so\nSolving the estimation problem...\nError: test solver error requested\n"
                  "Estimation could not be solved!\n"
                  "Estimation of 'LineNoStatistics' finished winth an *error* in <t> seconds.\n");
  }
  {
    // A stop request: the plug-in's first callback fails, the flag stays.
    LineEstimation e("LineNoStatistics");
    e.addSet("points", 0);
    e.nlp("File", std::string("test_nlp_solver"));
    EXPECT_FALSE(e.run(true));
    const std::string out = e.masked();
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1),
              "Estimation of 'LineNoStatistics' stopped, ignore last error.\n")
        << out;
  }
  {
    // A parameter that no equation holds leaves the Hessian singular: the statistics throw
    // their text after the solve.
    LineEstimation e("LineParameterStatistics");
    e.addSet("points", 0);
    e.sheet->getParameters().push_back({e.p3.get(), "p3"});
    EXPECT_TRUE(e.run());
    const std::string out = e.masked();
    EXPECT_NE(out.find("]\nHessian of the objective is singular: parameter statistics are not available\n"
                       "Estimation of 'LineParameterStatistics' finished with an *error* in <t> seconds!\n"),
              std::string::npos)
        << out;
  }
}

// The messages and the error flag of the reconciliation entry; each case changes one option
// of the two balances before the FlowSheet is made.
TEST(TaskEntries, ReconciliationMessagesAndFlag) {
  struct Case {
    const char* option;
    const char* value;
    std::string output;
  };
  const Case cases[] = {
      {"Filter", "Mean",
       "\nERROR: 'Mean' is not a valid entry for the Filter option.\n"
       "Please set this option as 'mean' or 'median' and run the reconciliation problem again.\n"},
      {"ObjectiveFunction", "normal",
       "\nERROR: 'normal' is not a valid entry for the ObjectiveFunction option.\n"
       "Please set this option as 'Normal', 'ContaminatedNormal', 'Cauchy', 'Logistic', 'Lorenzian', 'Fair' or "
       "'Hampel' and run the reconciliation problem again.\n"},
  };
  for (const Case& c : cases) {
    Entry e("Balances");
    e.option(c.option, std::string(c.value));
    EXPECT_TRUE(e.run()) << c.option;
    EXPECT_EQ(e.afterReport(), c.output) << c.option;
  }
}

}  // namespace
