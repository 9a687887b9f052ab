// The optimisation, estimation and reconciliation entries of the simulation task on model
// files: each FlowSheet is made by its entity kind and run through Simulate::task at
// verbosity 1; the outputs are compared with goldens after the elapsed times and the plug-in
// folders are masked. The solves run the real sundials.so and ipopt_kuta.so with tight
// tolerances set in the models; the message cases also use the deterministic test NLP solver.
#include "tasks/simulate.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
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

}  // namespace
