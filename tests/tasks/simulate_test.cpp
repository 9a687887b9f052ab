// The simulation task on steady-state FlowSheets read from model files: solved through
// sundials.so and through the deterministic test solver, the texts at each level, the
// failures with their error flag, the observer and the results tree.
#include "tasks/simulate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/comm.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/work_space.h"
#include "tasks/run_data.h"

namespace {

using KUTA::Comm;
using KUTA::FlowSheet;
using KUTA::Model;
using KUTA::Simulate;

const std::string dataDir = std::string(KUTA_TEST_DATA_DIR) + "/tasks/simulate";
// The project's plug-in folder first (sundials.so), then the test plug-ins.
const std::string pluginPath = std::string(KUTA_PLUGIN_DIR) + ";" + KUTA_TEST_PLUGIN_DIR;

// One FlowSheet model of steady.ktl in a workspace of its own, whose NLASolver options a test
// may change before the FlowSheet is built.
class Sheet {
public:
  explicit Sheet(const char* name, int level = 1, const std::string& dir = dataDir, const char* fileName = "steady")
      : workspace(dir.c_str(), pluginPath.c_str()), out(text, level) {
    KUTA::File* file = workspace.getFile(fileName, false);
    model = file ? file->findModel(name) : nullptr;
    if (!model) throw std::runtime_error(std::string("no model ") + name);
  }

  // Sets a member of the NLASolver group, adding it when missing.
  Sheet& nla(const std::string& name, const boost::any& value) {
    Model* group = model->getAttribute("NLASolver");
    Model* member = group->getAttribute(name);
    if (!member) {
      member = new Model(name, Model::TYPE_ATTRIBUTE);
      group->addAttribute(member);
    }
    member->setValue(value);
    return *this;
  }
  Sheet& option(const std::string& name, const boost::any& value) {
    model->getAttribute(name)->setValue(value);
    return *this;
  }

  // Builds the FlowSheet and runs the task on it; the task's error flag.
  bool run(KUTA::RunData* results = nullptr, KUTA::TaskObserver* observer = nullptr, bool stopFirst = false) {
    flowSheet.reset(new FlowSheet(model));
    Simulate task(flowSheet.get(), 0.0, 0.0, 0.0, results, &out, observer);
    if (stopFirst) task.stop();
    task.task();
    return task.hasError();
  }

  double value(const char* variable, unsigned element = 0) {
    KUTA::Device* device = flowSheet->findChild(variable);
    return *device->getValues()[element]->getActiveValue();
  }

  // The output with the elapsed seconds of the closing lines as <t>.
  std::string masked() const {
    static const std::regex seconds(" in [-+0-9.e]+ seconds");
    return std::regex_replace(text.str(), seconds, " in <t> seconds");
  }
  // The output after the degrees-of-freedom report (its last line starts "Degrees of freedom").
  std::string afterReport() const {
    const std::string all = masked();
    const std::size_t at = all.find("Degrees of freedom: ");
    if (at == std::string::npos) return all;
    return all.substr(all.find('\n', at) + 1);
  }

  KUTA::WorkSpace workspace;
  Model* model;
  std::ostringstream text;
  Comm out;
  std::unique_ptr<FlowSheet> flowSheet;
};

const std::string report1 =
    "Number of variables:  1\nNumber of equations:  1\nNumber of specifications:  0\nDegrees of freedom: 0\n";

TEST(Simulate, SolvesASquareThroughSundialsWithTheLevelOneTexts) {
  Sheet s("Square");
  EXPECT_FALSE(s.run());
  EXPECT_NEAR(s.value("x"), 2.0, 1e-6);
  EXPECT_EQ(s.masked(), report1 + "NLA Solver: " + KUTA_PLUGIN_DIR + "/sundials.so\n" +
                            "Solving the steady state problem...\n"
                            "NLA solver converged.\n"
                            "Simulation of 'Square' finished successfully in <t> seconds.\n");
}

TEST(Simulate, LevelZeroWritesOnlyTheReportAndTheClosingLine) {
  Sheet s("Square", 0);
  EXPECT_FALSE(s.run());
  EXPECT_NEAR(s.value("x"), 2.0, 1e-6);
  EXPECT_EQ(s.masked(), report1 + "Simulation of 'Square' finished successfully in <t> seconds.\n");
}

TEST(Simulate, LevelTwoAddsTheStatisticsOfTheTestSolver) {
  Sheet s("Square", 2);
  s.nla("File", std::string("test_nla_solver"));
  EXPECT_FALSE(s.run());
  EXPECT_NEAR(s.value("x"), 2.0, 1e-12);
  // Newton from 1: five steps, the sixth residual passes.
  EXPECT_EQ(s.afterReport(), "NLA Solver: " + std::string(KUTA_TEST_PLUGIN_DIR) + "/test_nla_solver.so\n" +
                                 "Solving the steady state problem...\n"
                                 "NLA solver converged.\n"
                                 "Residuals evaluation: 6\nLinear system updates: 5\n"
                                 "Linear system solutions: 5\nLinear system products: 5\n"
                                 "Simulation of 'Square' finished successfully in <t> seconds.\n");
}

TEST(Simulate, TwoHundredEquationsToTightAccuracySparseAndDense) {
  for (bool sparse : {true, false}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    Sheet s("Chain", 0);
    s.option("SparseAlgebra", sparse);
    EXPECT_FALSE(s.run()) << s.text.str();
    double worst = 0.0;
    for (unsigned i = 0; i < 200; ++i)
      worst = std::fmax(worst, std::fabs(s.value("x", i) - (1.0 + 0.5 * std::sin(0.1 * (i + 1)))));
    EXPECT_LT(worst, 1e-8);
  }
}

// The continuation program's reactor, steady as its bridge asks for it: parameters set by SET,
// time derivatives in the equations (zero in the steady state), GUESS at 0. The root comes from
// tests/data/tasks/simulate/cstr_steady.py.
TEST(Simulate, SteadyStateOfTheReactorModel) {
  Sheet s("CSTR", 0, std::string(KUTA_TEST_DATA_DIR) + "/../../examples/cstr", "cstr");
  EXPECT_FALSE(s.run()) << s.text.str();
  EXPECT_NEAR(s.value("x1"), 0.07024198293245085, 1e-6);
  EXPECT_NEAR(s.value("x2"), 0.4214518975947051, 1e-5);
}

// The failures of the task with their texts and error flag.
TEST(Simulate, FailureTable) {
  const std::string done = "Simulation of 'Square' finished successfully in <t> seconds.\n";
  const std::string failed = "Simulation of 'Square' finished with an *error* in <t> seconds!\n";
  const std::string testSolver = "NLA Solver: " + std::string(KUTA_TEST_PLUGIN_DIR) + "/test_nla_solver.so\n";
  const std::string solving = "Solving the steady state problem...\n";
  struct Case {
    const char* what;
    const char* model;
    std::vector<std::pair<std::string, boost::any>> nla;
    std::string text;  // after the degrees-of-freedom report
    bool error;
  };
  const std::vector<Case> cases = {
      {"no library", "Square", {{"File", std::string("nosuch")}}, "NLASolver error: file 'nosuch' not found\n", true},
      {"create refused",
       "Square",
       {{"File", std::string("test_nla_solver")}, {"FailCreate", 1}},
       testSolver + "NLASolver error: test solver refuses FailCreate\n",
       true},
      {"an option of a kind the plug-ins do not take",
       "Square",
       {{"File", std::string("test_nla_solver")}, {"Flag", true}},
       testSolver + "cannot set plug-in parameters with the given value\n" + failed,
       true},
      {"a warning still converges",
       "Square",
       {{"File", std::string("test_nla_solver")}, {"Warn", 1}},
       testSolver + solving + "Warning: test solver warning requested\nNLA solver converged.\n" + done,
       false},
      {"an error of the plug-in",
       "Square",
       {{"File", std::string("test_nla_solver")}, {"Fail", 1}},
       testSolver + solving +
           "Error: test solver error requested\nSteady state could not be solved!\nChecking bounds ...\n"
           "No variables at bounds.\n",
       true},
      {"a singular Jacobian",
       "Flat",
       {{"File", std::string("test_nla_solver")}},
       testSolver + solving +
           "Linear system is singular!\nError: linear solve failed at iteration 0\nSteady state could not be solved!\n"
           "Checking bounds ...\nNo variables at bounds.\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sheet s(c.model);
    for (const auto& member : c.nla) s.nla(member.first, member.second);
    std::string text = c.text;
    if (std::string(c.model) != "Square") text = std::regex_replace(text, std::regex("'Square'"), "'" + std::string(c.model) + "'");
    EXPECT_EQ(s.run(), c.error);
    EXPECT_EQ(s.afterReport(), text);
  }
}

TEST(Simulate, InconsistentFlowSheetEndsAfterTheReportWithTheFlagUnchanged) {
  Sheet s("Loose");
  EXPECT_FALSE(s.run());
  EXPECT_EQ(s.masked(),
            "Number of variables:  2\nNumber of equations:  1\nNumber of specifications:  0\nDegrees of freedom: 1\n"
            "The number of variables and equations does not match!\n");
}

TEST(Simulate, StopRequestEndsTheTaskWithTheFlagUnchanged) {
  Sheet s("Square");
  s.nla("File", std::string("test_nla_solver"));
  EXPECT_FALSE(s.run(nullptr, nullptr, true));
  const std::string text = s.afterReport();
  // A stop says only that it stopped: no failure of the solver's before it.
  EXPECT_EQ(text.find("Error: "), std::string::npos) << text;
  EXPECT_NE(text.find("Simulation of 'Square' stopped.\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("could not be solved"), std::string::npos) << text;
}

TEST(Simulate, WronglyTypedOptionEndsTheTaskWithTheErrorLine) {
  Sheet s("Square");
  s.option("SparseAlgebra", 1);
  EXPECT_TRUE(s.run());
  const std::string text = s.afterReport();
  EXPECT_NE(text.find("bad_any_cast"), std::string::npos) << text;
  EXPECT_NE(text.find("Simulation of 'Square' finished with an *error* in <t> seconds!\n"), std::string::npos) << text;
}

TEST(Simulate, GuessOutsideItsArrayEndsTheTaskNamingFileAndLine) {
  Sheet s("BadGuess");
  EXPECT_TRUE(s.run());
  const std::string text = s.afterReport();
  EXPECT_NE(text.find("steady.ktl(77): access violation, out of bounds in x\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Simulation of 'BadGuess' finished with an *error* in <t> seconds!\n"), std::string::npos)
      << text;
  EXPECT_TRUE(s.flowSheet->hasErrors());
}

TEST(Simulate, MissingGuessFileEndsTheTaskWithTheFlag) {
  Sheet s("Square");
  s.option("GuessFile", std::string("nosuch"));
  EXPECT_TRUE(s.run());
  EXPECT_EQ(s.afterReport(), "NLA Solver: " + std::string(KUTA_PLUGIN_DIR) + "/sundials.so\nCould not find nosuch\n");
  EXPECT_EQ(s.value("x"), 1.0);
}

TEST(Simulate, OptimizationIsHandedToItsEntry) {
  // A plain FlowSheet of an Optimization carries no program for the entry.
  Sheet s("Best");
  EXPECT_TRUE(s.run());
  EXPECT_EQ(s.afterReport(), "Optimization of 'Best': the FlowSheet holds no optimization problem\n");
}

TEST(Simulate, GuessFileGivesTheStartingValues) {
  // A results file holding the solution x = 2.
  Sheet solved("Square", 0);
  ASSERT_FALSE(solved.run());
  KUTA::RunData stored(solved.flowSheet.get());
  stored.setHistorySize(1);
  stored.record();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string path = std::string(cwd) + "/square_guess.rlt";
  ASSERT_TRUE(stored.save(path));

  // Started at the solution, the test solver needs one step.
  Sheet s("Square", 2);
  s.nla("File", std::string("test_nla_solver"));
  s.option("GuessFile", path);
  EXPECT_FALSE(s.run());
  EXPECT_EQ(s.afterReport(), "NLA Solver: " + std::string(KUTA_TEST_PLUGIN_DIR) + "/test_nla_solver.so\n" +
                                 "Loading initial guess from file: " + path + "\n" +
                                 "Solving the steady state problem...\n"
                                 "NLA solver converged.\n"
                                 "Residuals evaluation: 2\nLinear system updates: 1\n"
                                 "Linear system solutions: 1\nLinear system products: 1\n"
                                 "Simulation of 'Square' finished successfully in <t> seconds.\n");
  std::remove(path.c_str());
}

// Records what the task tells; throws the chosen exception at the first setProgress.
class Observer : public KUTA::TaskObserver {
public:
  void setState(int state) override { calls.push_back("state " + std::to_string(state)); }
  void setProgress(int step) override {
    calls.push_back("progress " + std::to_string(step) + " of " + std::to_string(totalSteps));
    if (thrower) {
      auto t = thrower;
      thrower = nullptr;
      t();
    }
  }
  std::vector<std::string> calls;
  void (*thrower)() = nullptr;
};

TEST(Simulate, SteadyStateTellsTheObserverOnePointAndRecordsOneSample) {
  Sheet s("Square", 0);
  s.flowSheet.reset(new FlowSheet(s.model));
  Observer observer;
  std::unique_ptr<KUTA::RunData> results;
  {
    // The results tree needs the expanded FlowSheet, so a first task expands it.
    Simulate first(s.flowSheet.get(), 0.0, 0.0, 0.0, nullptr, &s.out, nullptr);
    first.task();
    ASSERT_FALSE(first.hasError()) << s.text.str();
    results.reset(new KUTA::RunData(s.flowSheet.get()));
  }
  Simulate task(s.flowSheet.get(), 0.0, 0.0, 0.0, results.get(), &s.out, &observer);
  task.task();
  EXPECT_FALSE(task.hasError());
  EXPECT_EQ(observer.calls, (std::vector<std::string>{"progress 1 of 0", "progress 0 of 1"}));
  EXPECT_EQ(results->sampleCount(), 1u);
  EXPECT_NEAR(s.value("x"), 2.0, 1e-6);
}

// An exception thrown on the task's road: a text, an evaluation error or a std::exception
// ends the task with the closing error line and the flag; anything else reaches the caller.
TEST(Simulate, ExceptionsOnTheRoad) {
  struct Case {
    const char* what;
    void (*thrower)();
    std::string text;
  };
  const std::vector<Case> cases = {
      {"text", [] { throw std::string("a text"); }, "a text\n"},
      {"std::exception", [] { throw std::runtime_error("a runtime error"); }, "a runtime error\n"},
      {"evaluation error", [] { throw KUTA::EqNodeException("divide by zero", nullptr); }, "divide by zero\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sheet s("Square", 0);
    Observer observer;
    observer.thrower = c.thrower;
    EXPECT_TRUE(s.run(nullptr, &observer));
    const std::string text = s.afterReport();
    EXPECT_EQ(text.compare(0, c.text.size(), c.text), 0) << text;
    EXPECT_NE(text.find("Simulation of 'Square' finished with an *error* in <t> seconds!\n"), std::string::npos)
        << text;
    // Ended before the solve.
    EXPECT_GT(std::fabs(s.value("x") - 2.0), 0.5);
  }
  Sheet s("Square", 0);
  Observer observer;
  observer.thrower = [] { throw 7; };
  EXPECT_THROW(s.run(nullptr, &observer), int);
}

// The hooks of a task started on a thread of its own.
TEST(Simulate, HooksTellTheObserverAndTheStream) {
  Sheet s("Square", 0);
  s.flowSheet.reset(new FlowSheet(s.model));
  Observer observer;
  Simulate task(s.flowSheet.get(), 0.0, 0.0, 0.0, nullptr, &s.out, &observer);
  task.start();
  task.join();
  EXPECT_FALSE(task.hasError());
  EXPECT_EQ(observer.calls.front(), "state 1");
  EXPECT_EQ(observer.calls[observer.calls.size() - 2], "state 0");
  EXPECT_EQ(observer.calls.back(), "progress 0 of 1");
  EXPECT_EQ(s.text.str().find("Simulation of Square started ...\n"), 0u) << s.text.str();
  task.onPause();
  task.onResume();
  EXPECT_NE(s.text.str().find("Simulation of Square paused.\nSimulation of Square resumed.\n"), std::string::npos);
}

// Runs started from results files found in the model's directory: a copy of stored.ktl in a
// directory of the test's own.
class SimulateStored : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/simulate_storedXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    std::ifstream in(dataDir + "/stored.ktl", std::ios::binary);
    std::ofstream(dir + "/stored.ktl", std::ios::binary) << in.rdbuf();
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::unique_ptr<Sheet> sheet(const char* model, int level = 1) {
    return std::unique_ptr<Sheet>(new Sheet(model, level, dir, "stored"));
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }
  // Builds the FlowSheet and runs the task from time 0 to 1 in one step; the error flag.
  static bool run(Sheet& s) {
    s.flowSheet.reset(new FlowSheet(s.model));
    Simulate task(s.flowSheet.get(), 0.0, 1.0, 1.0, nullptr, &s.out, nullptr);
    task.task();
    return task.hasError();
  }

  std::string dir;
};

// Writes "<record>" to the task's stream at each sample, so that the output shows when the
// task records.
class MarkedResults : public KUTA::RunData {
public:
  MarkedResults(FlowSheet* fs, std::ostream& out) : RunData(fs), out_(out) {}
  void record() override {
    out_ << "<record>\n";
    RunData::record();
  }

private:
  std::ostream& out_;
};

TEST_F(SimulateStored, GuessFileSavedByAFirstRunStartsTheSecond) {
  {
    // The task records its solution; the tree is built on the FlowSheet before its expansion.
    std::unique_ptr<Sheet> first = sheet("Pair", 0);
    first->flowSheet.reset(new FlowSheet(first->model));
    KUTA::RunData results(first->flowSheet.get());
    Simulate task(first->flowSheet.get(), 0.0, 0.0, 0.0, &results, &first->out, nullptr);
    task.task();
    ASSERT_FALSE(task.hasError()) << first->text.str();
    ASSERT_EQ(results.sampleCount(), 1u);
    ASSERT_TRUE(results.save(dir + "/pair.rlt"));
  }
  // The test solver allowed no step evaluates once, at the starting point, and leaves the
  // FlowSheet there: the stored solution, not the GUESS values 1 and 1.
  std::unique_ptr<Sheet> s = sheet("Pair");
  s->nla("File", std::string("test_nla_solver")).nla("MaxIterations", 0);
  s->option("GuessFile", std::string("pair"));
  EXPECT_TRUE(s->run());
  EXPECT_EQ(s->afterReport(), "NLA Solver: " + std::string(KUTA_TEST_PLUGIN_DIR) + "/test_nla_solver.so\n" +
                                  "Loading initial guess from file: " + dir + "/pair.rlt\n" +
                                  "Solving the steady state problem...\n"
                                  "Error: no convergence in 0 iterations\n"
                                  "Steady state could not be solved!\n"
                                  "Checking bounds ...\nNo variables at bounds.\n");
  EXPECT_EQ(s->value("x"), 2.0);
  EXPECT_EQ(s->value("y"), 3.0);
}

TEST_F(SimulateStored, FailedSolveRecordsOneSampleBeforeTheBoundsReport) {
  std::unique_ptr<Sheet> s = sheet("Pair");
  s->nla("File", std::string("test_nla_solver")).nla("MaxIterations", 0);
  s->flowSheet.reset(new FlowSheet(s->model));
  MarkedResults results(s->flowSheet.get(), s->text);
  Simulate task(s->flowSheet.get(), 0.0, 0.0, 0.0, &results, &s->out, nullptr);
  task.task();
  EXPECT_TRUE(task.hasError());
  EXPECT_EQ(s->afterReport(), "NLA Solver: " + std::string(KUTA_TEST_PLUGIN_DIR) + "/test_nla_solver.so\n" +
                                  "Solving the steady state problem...\n"
                                  "Error: no convergence in 0 iterations\n"
                                  "Steady state could not be solved!\n"
                                  "<record>\n"
                                  "Checking bounds ...\nNo variables at bounds.\n");
  ASSERT_EQ(results.sampleCount(), 1u);
  std::ostringstream values;
  for (auto child = results.childrenBegin(); child != results.childrenEnd(); ++child) {
    (*child)->print(values, "");
    values << "\n";
  }
  EXPECT_EQ(values.str(), "x = 1\ny = 1\n");
}

// A results file that is missing or cannot be read ends the task before any solve, with its
// texts and the flag; on a steady model InitialFile is not looked at.
TEST_F(SimulateStored, MissingAndMalformedFiles) {
  write("bad.rlt", "Pair\n2 0 \n");
  const std::string bad = dir + "/bad.rlt";
  const std::string reason = "results file '" + bad + "', line 3: unexpected end of file, expected a time sample\n";
  const std::string sundials = "NLA Solver: " + std::string(KUTA_PLUGIN_DIR) + "/sundials.so\n";
  struct Case {
    const char* model;
    const char* option;
    const char* file;
    std::string text;  // after the NLA Solver line
    bool error;
    double x;  // left in the FlowSheet
  };
  const std::vector<Case> cases = {
      {"Pair", "GuessFile", "nosuch", "Could not find nosuch\n", true, 1.0},
      {"Pair", "GuessFile", "bad",
       "Loading initial guess from file: " + bad + "\nCould not load initial guess from " + bad + "\n" + reason, true,
       1.0},
      // The variables of the re-initialisation problem go back to their defaults (1) only once
      // the file is found.
      {"Decay", "InitialFile", "nosuch", "Could not find nosuch\n", true, 0.5},
      {"Decay", "InitialFile", "bad",
       "Loading initial condition from file: " + bad + "\nCould not load initial condition from " + bad + "\n" +
           reason,
       true, 1.0},
      {"Pair", "InitialFile", "nosuch",
       "Solving the steady state problem...\nNLA solver converged.\n"
       "Simulation of 'Pair' finished successfully in <t> seconds.\n",
       false, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.option + " " + c.file);
    std::unique_ptr<Sheet> s = sheet(c.model);
    s->option(c.option, std::string(c.file));
    EXPECT_EQ(run(*s), c.error);
    const std::string text = s->masked();
    const std::size_t at = text.find(sundials);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at + sundials.size()), c.text);
    EXPECT_NEAR(s->value("x"), c.x, 1e-9);
  }
}

}  // namespace
