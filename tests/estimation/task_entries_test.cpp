// The optimisation, estimation and reconciliation entries of the simulation task on model
// files: each FlowSheet is made by its entity kind and run through Simulate::task at
// verbosity 1; the outputs are compared with goldens after the elapsed times and the plug-in
// folders are masked. The solves run the real sundials.so and ipopt_kuta.so with tight
// tolerances set in the models; the message cases also use the deterministic test NLP solver.
#include "tasks/simulate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <vector>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/comm.h"
#include "estimation/flowsheet_factory.h"
#include "flowsheet/device.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/golden.h"
#include "language/model.h"
#include "language/work_space.h"
#include "tasks/device_data.h"
#include "tasks/run_data.h"
#include "tasks/runnable_thread.h"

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
  explicit Entry(const char* name, int level = 1, const char* fileName = "entries")
      : workspace(dataDir.c_str(), pluginPath.c_str()), out(text, level) {
    KUTA::File* file = workspace.getFile(fileName, false);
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

  // The output with elapsed seconds as <t>, the plug-in folders as <plugins> and
  // <test-plugins> and the test data folder as <data>.
  std::string masked() const {
    static const std::regex seconds(" in [-+0-9.e]+ seconds");
    std::string all = std::regex_replace(text.str(), seconds, " in <t> seconds");
    all = replaceAll(all, KUTA_TEST_PLUGIN_DIR, "<test-plugins>");
    all = replaceAll(all, KUTA_PLUGIN_DIR, "<plugins>");
    return replaceAll(all, KUTA_TEST_DATA_DIR, "<data>");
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
  // Each optimisation starts from the solved state of the FlowSheet it derives from: that
  // simulation's report comes first.
  auto solved = [](const std::string& flowsheet) {
    return "Number of variables:  2\nNumber of equations:  1\nNumber of specifications:  1\nDegrees of freedom: 0\n"
           "NLA Solver: <plugins>/sundials.so\nSolving the steady state problem...\nNLA solver converged.\n"
           "Simulation of '" + flowsheet + "' finished successfully in <t> seconds.\n";
  };
  const Case cases[] = {
      // The Integer unknown n takes the MINLP driver, which ipopt_kuta.so does not serve.
      {"CountNearest", false, true,
       solved("Count") + "MINLPSolver error: flowsheet HAS integer variables \nbut no minlp solver was choosed!"
       "file '<plugins>/ipopt_kuta.so' is not a valid NLP solver\n"},
      {"NearestMinlp", false, true,
       solved("Line") + "NLPSolver error: flowsheet has NO integer variables \nbut minlp solver WAS choosed!file 'minlp' not found\n"},
      {"NearestMissingLibrary", false, true, solved("Line") + "NLPSolver error: file 'no_such_nlp' not found\n"},
      {"NearestFails", false, true,
       solved("Line") + "NLP Solver: <test-plugins>/test_nlp_solver.so\nSolving the optimization problem...\n"
       "Error: test solver error requested\nOptimization could not be solved!\n"
       "Free variables at the point reached: x = 0\nChecking bounds ...\n"
       "No variables at bounds.\nOptimization of 'NearestFails' finished winth an *error* in <t> seconds.\n"},
      // A stop request ends the entry after the FlowSheet's simulation, without the flag.
      {"NearestTestSolver", true, false, solved("Line") + "Optimization of 'NearestTestSolver' stopped.\n"},
  };
  for (const Case& c : cases) {
    Entry e(c.entity);
    EXPECT_EQ(e.run(nullptr, c.stop), c.flag) << c.entity;
    const std::string out = e.afterReport();
    EXPECT_EQ(out, c.output) << c.entity;
  }
}

// The golden's values agree with numpy's least squares and with the closed forms of the
// straight-line fit: with s^2 the residual variance and H = X (X'X)^-1 X', the parameter
// covariance is s^2 (X'X)^-1 and the prediction-error covariance s^2 (I + H) (0.0351449 at
// x = 1, 0.0075989 between x = 1 and 2).
TEST(TaskEntries, EstimationReportsEveryStatistic) {
  Entry e("LineReport", 1, "estimation");
  EXPECT_FALSE(e.run()) << e.text.str();
  expectMatchesGolden(e.masked(), "../estimation/golden/estimation.golden");
}

// The messages and the error flag of the estimation entry.
TEST(TaskEntries, EstimationMessagesAndFlag) {
  struct Case {
    const char* entity;
    const char* nlpFile;  // another NLP library, or null
    bool fail;            // ask the test NLP solver to fail
    bool stop;
    bool flag;
    std::string output;  // the output after the degrees-of-freedom report, or its end
  };
  const std::string testSolver = "NLP Solver: <test-plugins>/test_nlp_solver.so\nSolving the estimation problem...\n";
  const Case cases[] = {
      // Statistics all false: the names and the estimates alone before the closing line.
      {"LineNoStatistics", nullptr, false, false, false,
       "NLP Solver: <plugins>/ipopt_kuta.so\nSolving the estimation problem...\nNLP solver converged.\n\n"
       "Estimated Parameters: [ p1 p2 ]\nParameters Estimatives: [ 1.01333 1.99939 ]\n\n"
       "Estimation of 'LineNoStatistics' finished successfully in <t> seconds.\n"},
      {"LineNoFitSet", nullptr, false, false, true,
       "\nERROR: There are no fit data sets in EXPERIMENTS section.\n"
       "Please insert one or more fit data sets in EXPERIMENTS section and run the estimation problem again.\n"},
      {"LineTests", nullptr, false, false, true,
       "\nERROR: RunTests flag is setted as 'true' and there are no test data sets in EXPERIMENTS section.\n"
       "Please insert one or more test data sets in EXPERIMENTS section or change RunTests flag to 'false'.\n"},
      {"LineNoStatistics", "no_such_nlp", false, false, true, "NLPSolver error: file 'no_such_nlp' not found\n"},
      // No report; the bounds report of a problem without equation sets is empty.
      {"LineNoStatistics", "test_nlp_solver", true, false, true,
       testSolver + "Error: test solver error requested\nEstimation could not be solved!\n"
                    "Parameters at the point reached: p1 = 0.5, p2 = 1\n"
                    "Estimation of 'LineNoStatistics' finished winth an *error* in <t> seconds.\n"},
      // A stop request fails the plug-in's first callback; the flag stays. The plug-in's error
      // about the refused callback is not told: a stop is reported as a stop only, with the
      // point it left the parameters at.
      {"LineNoStatistics", "test_nlp_solver", false, true, false,
       testSolver + "Parameters at the point reached: p1 = 0.5, p2 = 1\n"
                    "Estimation of 'LineNoStatistics' stopped, ignore last error.\n"},
      // The statistics throw their text after the solve: the parameter that nothing depends on.
      {"LineIdleParameter", nullptr, false, false, true,
       "]\nStatistics not computed: the data do not determine the estimate of p3: no compared prediction depends on "
       "it\n"
       "Estimation of 'LineIdleParameter' finished with an *error* in <t> seconds!\n"},
  };
  for (const Case& c : cases) {
    Entry e(c.entity, 1, "estimation");
    if (c.nlpFile) e.member("NLPSolver", "File", std::string(c.nlpFile));
    if (c.fail) e.member("NLPSolver", "Fail", 1);
    EXPECT_EQ(e.run(nullptr, c.stop), c.flag) << c.entity;
    const std::string out = e.afterReport();
    const bool ends = out.size() >= c.output.size() && out.compare(out.size() - c.output.size(), c.output.size(), c.output) == 0;
    EXPECT_TRUE(ends) << c.entity << " " << (c.nlpFile ? c.nlpFile : "") << ":\n" << out;
  }
}

// A stream buffer that keeps what is written and asks a task to stop once a given text has been
// written: a stop at a known point of the output.
class StopOnText : public std::stringbuf {
public:
  explicit StopOnText(std::string marker) : marker_(std::move(marker)) {}
  KUTA::RunnableThread* task = nullptr;

protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::streamsize written = std::stringbuf::xsputn(s, n);
    check();
    return written;
  }
  int_type overflow(int_type c) override {
    const int_type written = std::stringbuf::overflow(c);
    check();
    return written;
  }

private:
  void check() {
    if (!task || asked_ || str().find(marker_) == std::string::npos) return;
    asked_ = true;
    task->stop();
  }
  std::string marker_;
  bool asked_ = false;
};

// A stop that comes while the estimation reports (after its estimates, while the statistics
// evaluate the model) is reported as a stop only: the evaluations it refuses are no failure.
TEST(TaskEntries, EstimationStoppedWhileItReportsSaysItStopped) {
  Entry e("LineReport", 1, "estimation");
  StopOnText buffer("Parameters Estimatives: ");
  Comm out(&buffer, 1);
  e.flowSheet = KUTA::createFlowSheet(e.model);
  Simulate task(e.flowSheet.get(), 0.0, 0.0, 0.0, nullptr, &out, nullptr);
  buffer.task = &task;
  task.task();
  const std::string text = buffer.str();
  EXPECT_FALSE(task.hasError()) << text;
  EXPECT_NE(text.find("Parameters Estimatives: "), std::string::npos) << text;
  const std::string end = "Estimation of 'LineReport' stopped, ignore last error.\n";
  EXPECT_EQ(text.substr(text.size() - std::min(text.size(), end.size())), end) << text;
  for (const char* absent : {"Internal NLA not converged", "Error", "*error*", "finished"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;
}

// The newest value of a report node, read from its printed form "name = value".
double newest(const KUTA::DeviceData* node) {
  std::ostringstream text;
  node->print(text, "");
  const std::string s = text.str();
  const std::size_t at = s.find(" = ");
  return at == std::string::npos ? std::nan("") : std::stod(s.substr(at + 3));
}

// The children of the report group of that name, by name.
std::map<std::string, double> reportGroup(const KUTA::DeviceData& root, const std::string& group) {
  std::map<std::string, double> values;
  for (const KUTA::DeviceData* g : root.getChildren()) {
    if (g->getName() != group) continue;
    for (const KUTA::DeviceData* v : g->getChildren()) values[v->getName()] = newest(v);
  }
  return values;
}

// y - A'(A A')^-1 A y of the two balances with unit variances gives the reconciled values;
// gamma = 37.5 with 2 degrees of freedom fails the global test, |z| = 6.1237 of F4 and F5
// exceed 3.8906 (F3's 3.5355 does not), and only the second balance fails the nodal test.
TEST(TaskEntries, ReconciliationOfTwoBalances) {
  Entry e("Balances");
  e.flowSheet = KUTA::createFlowSheet(e.model);
  KUTA::RunData results(e.flowSheet.get());
  Simulate task(e.flowSheet.get(), 0.0, 0.0, 0.0, &results, &e.out, nullptr);
  task.task();
  EXPECT_FALSE(task.hasError()) << e.text.str();
  expectMatchesGolden(e.masked(), "../estimation/golden/reconciliation.golden");
  const std::map<std::string, double> reconciled = reportGroup(results, "Reconciled Variables");
  const std::map<std::string, double> expected = {
      {"F1", 101.25}, {"F2", 38.75}, {"F3", 62.5}, {"F4", 31.25}, {"F5", 31.25}};
  ASSERT_EQ(reconciled.size(), expected.size());
  for (const auto& v : expected) EXPECT_NEAR(reconciled.at(v.first), v.second, 1e-5) << v.first;
  const std::map<std::string, double> flags = reportGroup(results, "Gross error test");
  const std::map<std::string, double> expectedFlags = {{"F1", 0}, {"F2", 0}, {"F3", 0}, {"F4", 1}, {"F5", 1}};
  EXPECT_EQ(flags, expectedFlags);
}

// The messages and the error flag of the reconciliation entry; each case changes one option
// (or a member of an option group) of the two balances before the FlowSheet is made.
TEST(TaskEntries, ReconciliationMessagesAndFlag) {
  struct Case {
    const char* group;  // null: an option of the entity
    const char* option;
    const char* value;
    std::string output;  // the output after the degrees-of-freedom report
  };
  const Case cases[] = {
      {nullptr, "Filter", "Mean",
       "\nERROR: 'Mean' is not a valid entry for the Filter option.\n"
       "Please set this option as 'mean' or 'median' and run the reconciliation problem again.\n"},
      {nullptr, "ObjectiveFunction", "normal",
       "\nERROR: 'normal' is not a valid entry for the ObjectiveFunction option.\n"
       "Please set this option as 'Normal', 'ContaminatedNormal', 'Cauchy', 'Logistic', 'Lorenzian', 'Fair' or "
       "'Hampel' and run the reconciliation problem again.\n"},
      // The set-up of the inner solver fails.
      {"NLASolver", "File", "no_such_nla", "NLASolver error: file 'no_such_nla' not found\n"},
      {"NLPSolver", "File", "no_such_nlp", "NLPSolver error: file 'no_such_nlp' not found\n"},
  };
  for (const Case& c : cases) {
    Entry e("Balances");
    if (c.group)
      e.member(c.group, c.option, std::string(c.value));
    else
      e.option(c.option, std::string(c.value));
    EXPECT_TRUE(e.run()) << c.option;
    EXPECT_EQ(e.afterReport(), c.output) << c.option;
  }
}

// The redundancy check, the tests that are not asked for, a start that cannot be solved, the
// failures of the solve and a stop.
TEST(TaskEntries, ReconciliationRoadsAfterTheSetUp) {
  {
    // Only the feed of the tee is measured: the FREE branch b cannot be determined.
    Entry e("Hidden");
    EXPECT_TRUE(e.run());
    const std::string out = e.afterReport();
    EXPECT_NE(out.find("\nPerforming redundancy analysis... \n[ The variables  b c  are not redundant. ]\n\n"
                       "ERROR: The variable 'b' is not redundant and cannot be in the FREE section.\n"
                       "Please remove this variable form the FREE section and run the reconciliation problem again.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Solving"), std::string::npos) << out;
  }
  {
    // GrossErrorTests all false: no test line.
    Entry e("Balances");
    e.member("GrossErrorTests", "Global", false).member("GrossErrorTests", "Nodal", false);
    e.member("GrossErrorTests", "Measurements", false);
    EXPECT_FALSE(e.run());
    const std::string out = e.afterReport();
    EXPECT_EQ(out.find("Test - "), std::string::npos) << out;
    const std::string end = "Reconciled Values: [ 101.25 38.75 62.5 31.25 31.25 ]\n\n"
                            "Reconciliation of 'Balances' finished successfully in <t> seconds.\n";
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), end.size())), end) << out;
  }
  {
    Entry e("Balances");
    e.member("NLPSolver", "File", std::string("test_nlp_solver")).member("NLPSolver", "Fail", 1);
    EXPECT_TRUE(e.run());
    const std::string out = e.afterReport();
    const std::string end = "Solving the reconciliation problem...\nError: test solver error requested\n"
                            "Reconciliation could not be solved!\n"
                            "Reconciliation of 'Balances' finished winth an *error* in <t> seconds.\n";
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), end.size())), end) << out;
  }
  {
    // A stop request fails the plug-in's first callback; the flag stays.
    Entry e("Balances");
    e.member("NLPSolver", "File", std::string("test_nlp_solver"));
    EXPECT_FALSE(e.run(nullptr, true));
    const std::string out = e.afterReport();
    const std::string end = "Reconciliation of 'Balances' stopped, ignore last error.\n";
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), end.size())), end) << out;
  }
  {
    // The start puts the branch c = a - b at -3, below its lower bound: the entry names the FREE
    // variables' values and the NLA solver's reason, and ends before the solve.
    Entry e("BranchBelowItsBound");
    EXPECT_TRUE(e.run());
    const std::string out = e.afterReport();
    const std::string line = "\nReconciliation of 'BranchBelowItsBound': the model could not be solved at the start, "
                             "a = 5, b = 8: ";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find("(c) is -3, below its lower bound 0\n"), std::string::npos) << out;
    for (const char* absent : {"Solving", "Internal NLA not converged", "Ipopt", "finished"})
      EXPECT_EQ(out.find(absent), std::string::npos) << absent << "\n" << out;
  }
  {
    // No balance is left once the SPECIFY equation of the FREE variable goes: the gross-error
    // tests throw their text after the solve.
    Entry e("LoneTested");
    EXPECT_TRUE(e.run());
    const std::string out = e.afterReport();
    EXPECT_NE(out.find("\nGross-error tests failed: "), std::string::npos) << out;
    const std::string end = "Reconciliation of 'LoneTested' finished with an *error* in <t> seconds!\n";
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), end.size())), end) << out;
  }
}

}  // namespace
