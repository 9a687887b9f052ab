// The simulation task on dynamic FlowSheets read from model files: integration through
// dasslc.so against analytic and scipy solutions, events with re-initialisation, the test DAE
// solver's exact chattering, pacing on a test clock, the time span, the initial state from a
// results file and the linearisation report.
#include "tasks/simulate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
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
#include "solver/dae.h"
#include "tasks/run_data.h"
#include "tasks/runnable_thread.h"

namespace {

using KUTA::Comm;
using KUTA::FlowSheet;
using KUTA::Model;
using KUTA::Simulate;

const std::string dataDir = std::string(KUTA_TEST_DATA_DIR) + "/tasks/dynamic";
// The project's plug-in folder first (dasslc.so, sundials.so), then the test plug-ins.
const std::string pluginPath = std::string(KUTA_PLUGIN_DIR) + ";" + KUTA_TEST_PLUGIN_DIR;

// Records what the task tells it.
class Observer : public KUTA::TaskObserver {
public:
  void setState(int state) override { states.push_back(state); }
  void setProgress(int step) override { progress.push_back(step); }
  std::vector<int> states, progress;
};

// A task whose timed waits are recorded instead of waited.
class PacedTask : public Simulate {
public:
  using Simulate::Simulate;
  void timedWait(int milliseconds) override { waits.push_back(milliseconds); }
  std::vector<int> waits;
};

// One FlowSheet model of dynamic.ktl in a workspace of its own; tests may change its
// options before the FlowSheet is built.
class Sheet {
public:
  explicit Sheet(const char* name, int level = 1)
      : workspace(dataDir.c_str(), pluginPath.c_str()), out(text, level) {
    KUTA::File* file = workspace.getFile("dynamic", false);
    model = file ? file->findModel(name) : nullptr;
    if (!model) throw std::runtime_error(std::string("no model ") + name);
  }

  // Sets a member of an option group, adding it when missing.
  Sheet& group(const char* groupName, const std::string& name, const boost::any& value) {
    Model* g = model->getAttribute(groupName);
    Model* member = g->getAttribute(name);
    if (!member) {
      member = new Model(name, Model::TYPE_ATTRIBUTE);
      g->addAttribute(member);
    }
    member->setValue(value);
    return *this;
  }
  Sheet& option(const std::string& name, const boost::any& value) {
    model->getAttribute(name)->setValue(value);
    return *this;
  }

  FlowSheet* build() {
    flowSheet.reset(new FlowSheet(model));
    return flowSheet.get();
  }

  // Builds the FlowSheet and runs the task on it over the span; the task's error flag.
  bool run(double start, double step, double end, KUTA::RunData* results = nullptr,
           KUTA::TaskObserver* observer = nullptr) {
    if (!flowSheet) build();
    Simulate task(flowSheet.get(), start, step, end, results, &out, observer);
    task.task();
    return task.hasError();
  }

  double value(const char* variable, unsigned element = 0) {
    KUTA::Device* device = flowSheet->findChild(variable);
    return *device->getValues()[element]->getActiveValue();
  }
  double time() const { return *flowSheet->getTime()->getActiveValue(); }

  // The output with the elapsed seconds of the closing lines as <t>.
  std::string masked() const {
    static const std::regex seconds(" in [-+0-9.e]+ seconds");
    return std::regex_replace(text.str(), seconds, " in <t> seconds");
  }
  int count(const std::string& piece) const {
    const std::string all = text.str();
    int n = 0;
    for (size_t at = all.find(piece); at != std::string::npos; at = all.find(piece, at + 1)) ++n;
    return n;
  }

  KUTA::WorkSpace workspace;
  Model* model;
  std::ostringstream text;
  Comm out;
  std::unique_ptr<FlowSheet> flowSheet;
};

TEST(SimulateDynamic, DecayRecordsElevenSamplesAgainstTheExponential) {
  Sheet s("Decay");
  s.build();
  KUTA::RunData results(s.flowSheet.get());
  Observer observer;
  EXPECT_FALSE(s.run(0.0, 0.1, 1.0, &results, &observer)) << s.text.str();
  EXPECT_EQ(results.sampleCount(), 11u);
  EXPECT_EQ(observer.totalSteps, 11);
  EXPECT_EQ(observer.progress, (std::vector<int>{1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_NEAR(s.time(), 1.0, 1e-12);
  EXPECT_NEAR(s.value("x"), std::exp(-1.0), 1e-6);
  // The samples are the reporting times.
  const auto& times = results.getTimes();
  for (unsigned i = 0; i < 11; ++i) EXPECT_NEAR(times.sample(i), 0.1 * i, 1e-12) << i;
  EXPECT_NE(s.text.str().find("DAE Solver: " + std::string(KUTA_PLUGIN_DIR) + "/dasslc.so\n"
                              "Integrating the system...\n"),
            std::string::npos)
      << s.text.str();
  EXPECT_EQ(s.masked().substr(s.masked().rfind("Simulation")),
            "Simulation of 'Decay' finished successfully in <t> seconds.\n");
}

TEST(SimulateDynamic, TimeSpansAndTheirPointCounts) {
  // TimeEnd at TimeStart: one sample, nothing integrated.
  {
    Sheet s("Decay", 0);
    s.build();
    KUTA::RunData results(s.flowSheet.get());
    Observer observer;
    EXPECT_FALSE(s.run(2.0, 0.5, 2.0, &results, &observer)) << s.text.str();
    EXPECT_EQ(results.sampleCount(), 1u);
    EXPECT_EQ(observer.totalSteps, 1);
    EXPECT_EQ(s.time(), 2.0);
    EXPECT_EQ(s.value("x"), 1.0);
  }
  // Steps of 1e-6 up to 1e-5: ten intervals, each integrated.
  {
    Sheet s("Decay", 0);
    s.build();
    KUTA::RunData results(s.flowSheet.get());
    Observer observer;
    EXPECT_FALSE(s.run(0.0, 1e-6, 1e-5, &results, &observer)) << s.text.str();
    EXPECT_EQ(results.sampleCount(), 11u);
    EXPECT_EQ(observer.progress.back(), 11);
    EXPECT_NEAR(s.time(), 1e-5, 1e-15);
    EXPECT_NEAR(s.value("x"), std::exp(-1e-5), 1e-12);
  }
  // Spans that give no point count end the task before anything is solved.
  const double inf = HUGE_VAL;
  struct Span {
    double start, step, end;
  };
  for (const Span& span : {Span{0, 0, 1}, Span{0, -0.1, 1}, Span{1, 0.1, 0}, Span{0, 0.1, inf},
                           Span{std::nan(""), 0.1, 1}, Span{0, inf, 1}}) {
    SCOPED_TRACE(std::to_string(span.start) + " " + std::to_string(span.step) + " " + std::to_string(span.end));
    Sheet s("Decay", 0);
    EXPECT_TRUE(s.run(span.start, span.step, span.end));
    const std::string text = s.text.str();
    const std::string refusal = "Invalid time span: TimeStep must be positive and TimeEnd not before TimeStart!\n";
    ASSERT_GE(text.size(), refusal.size());
    EXPECT_EQ(text.substr(text.size() - refusal.size()), refusal);
    EXPECT_EQ(text.find("Solving"), std::string::npos);
  }
}

TEST(SimulateDynamic, PendulumAgainstScipy) {
  // Reference positions from pendulum_scipy.py (theta'' = -(g/L) sin theta, L = 2).
  struct Point {
    double t, x, y;
  };
  const Point reference[] = {{0.5, 0.46017732480930845, -1.9463393408476717},
                             {1.0, -0.56651932153588436, -1.9180865096044346},
                             {1.5, -0.95166590881495194, -1.7590713453408904},
                             {2.0, -0.34471580445236866, -1.9700687841191626}};
  for (const Point& p : reference) {
    SCOPED_TRACE(p.t);
    Sheet s("Pendulum", 0);
    ASSERT_FALSE(s.run(0.0, 0.5, p.t)) << s.text.str();
    const double x = s.value("x"), y = s.value("y");
    EXPECT_NEAR(x, p.x, 1e-5);
    EXPECT_NEAR(y, p.y, 1e-5);
    EXPECT_NEAR(x * x + y * y, 4.0, 1e-5);
  }
}

TEST(SimulateDynamic, TankStopsFillingAtTheEvent) {
  Sheet s("Tank");
  ASSERT_FALSE(s.run(0.0, 0.5, 2.0)) << s.text.str();
  EXPECT_EQ(s.count("Event detected at time "), 1);
  const std::string text = s.text.str();
  const size_t at = text.find("Event detected at time ");
  ASSERT_NE(at, std::string::npos);
  const double t = std::stod(text.substr(at + 23));
  EXPECT_GE(t, 1.0);
  EXPECT_LE(t, 1.01);
  EXPECT_EQ(text.substr(text.find('\n', at) - 25, 26), " restarting the system...\n");
  // The level stays where the event left it: at t (written with six digits).
  EXPECT_NEAR(s.value("h"), t, 1e-5);
  EXPECT_EQ(s.value("q"), 0.0);
  EXPECT_EQ(s.time(), 2.0);
}

TEST(SimulateDynamic, TwoEventsInOneIntervalShareOneReinitialisationSolver) {
  Sheet s("TwoStages", 3);
  ASSERT_FALSE(s.run(0.0, 2.0, 2.0)) << s.masked().substr(0, 2000);
  EXPECT_EQ(s.count("Event detected at time "), 2);
  // The initial-condition solver and one re-initialisation solver.
  EXPECT_EQ(s.count("New NLASolver created."), 2);
  EXPECT_NEAR(s.value("h"), 1.0, 0.03);
  EXPECT_EQ(s.value("q"), 0.0);
}

TEST(SimulateDynamic, FailedReinitialisationSetsTheErrorFlag) {
  Sheet s("Broken");
  EXPECT_TRUE(s.run(0.0, 0.5, 2.0));
  EXPECT_EQ(s.count("Event detected at time "), 1);
  EXPECT_EQ(s.count("System could not be reinitialized!\n"), 1);
  EXPECT_EQ(s.count("finished successfully"), 0);
}

TEST(SimulateDynamic, ChatteringEndsTheRunAtTheHundredAndFirstEvent) {
  // Steps of 2^-10 with the test solver: h = t up to 1, then every step crosses 1.
  Sheet s("Chatter");
  s.build();
  KUTA::RunData results(s.flowSheet.get());
  EXPECT_TRUE(s.run(0.0, 1.0, 2.0, &results));
  const std::string text = s.masked();
  EXPECT_EQ(s.count("Event detected at time "), 100);
  for (int k = 1; k <= 100; ++k) {
    std::ostringstream line;
    line << "Event detected at time " << 1.0 + k * std::ldexp(1.0, -10) << " restarting the system...\n";
    EXPECT_NE(text.find(line.str()), std::string::npos) << k;
  }
  // The front's text, the bounds report and the closing line.
  const std::string end = "DAE Solver error: more than 100 events within the event accuracy at time 1.09863\n"
                          "Checking bounds ...\nNo variables at bounds.\n"
                          "Simulation of 'Chatter' finished with an *error* in <t> seconds!\n";
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  // The samples at 0 and 1, and the one at the failure.
  EXPECT_EQ(results.sampleCount(), 3u);
}

TEST(SimulateDynamic, SolverFailuresEndTheTaskWithTheFlag) {
  struct Case {
    const char* member;
    boost::any value;
    std::string text;
  };
  const std::string closing = "Simulation of 'Decay' finished with an *error* in <t> seconds!\n";
  const Case cases[] = {
      {"File", std::string("nosuch"), "DAESolver error: file 'nosuch' not found\n"},
      // The test solver refuses a step size of 0 when the options are handed over.
      {"StepSize", 0.0, "DAESolver error: StepSize must be positive\n"},
      // No Newton iteration allowed: the first step fails.
      {"MaxIterations", 0,
       "no convergence at t = 0.10000000000000001\nChecking bounds ...\nNo variables at bounds.\n" + closing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    Sheet s("Decay", 0);
    if (std::string(c.member) != "File") s.group("DAESolver", "File", std::string("test_dae_solver"));
    s.group("DAESolver", c.member, c.value);
    EXPECT_TRUE(s.run(0.0, 0.5, 1.0));
    const std::string text = s.masked();
    ASSERT_GE(text.size(), c.text.size());
    EXPECT_EQ(text.substr(text.size() - c.text.size()), c.text);
  }
}

// A task that asks itself to stop while it waits for the first interval's pace.
class StoppingTask : public Simulate {
public:
  using Simulate::Simulate;
  void timedWait(int) override { stop(); }
};

long long clockNow = 0;
long long clockStep = 0;
long long steppingClock() { return clockNow += clockStep; }

TEST(SimulateDynamic, PacingOnTheTestClock) {
  struct Case {
    long long intervalMilliseconds;
    std::vector<int> waits;
    int messages;
  };
  // Acceleration 2 and TimeStep 1: each interval is worth 500 ms of wall-clock time.
  for (const Case& c : {Case{100, {400, 400, 400}, 0}, Case{500, {}, 3}, Case{700, {}, 3}}) {
    SCOPED_TRACE(c.intervalMilliseconds);
    Sheet s("Decay", 0);
    s.group("DAESolver", "File", std::string("test_dae_solver"));
    s.build();
    clockStep = c.intervalMilliseconds;
    KUTA::setTaskClock(steppingClock);
    PacedTask task(s.flowSheet.get(), 0.0, 1.0, 3.0, nullptr, &s.out, nullptr);
    task.setAccelerationFactor(2);
    task.task();
    KUTA::setTaskClock(nullptr);
    EXPECT_FALSE(task.hasError()) << s.text.str();
    EXPECT_EQ(task.waits, c.waits);
    EXPECT_EQ(s.count("Could not advance the simulation with the required acceleration factor!\n"), c.messages);
  }
}

TEST(SimulateDynamic, StopDuringTheIntegration) {
  Sheet s("Decay", 0);
  s.group("DAESolver", "File", std::string("test_dae_solver"));
  s.build();
  KUTA::RunData results(s.flowSheet.get());
  clockStep = 0;
  KUTA::setTaskClock(steppingClock);
  StoppingTask task(s.flowSheet.get(), 0.0, 1.0, 3.0, &results, &s.out, nullptr);
  task.setAccelerationFactor(1);
  task.task();
  KUTA::setTaskClock(nullptr);
  EXPECT_FALSE(task.hasError());
  EXPECT_EQ(s.masked().substr(s.masked().rfind("Simulation")), "Simulation of 'Decay' stopped.\n");
  // The first interval ran; the second one's first residual read saw the request, so its step
  // ended where it began.
  EXPECT_EQ(results.sampleCount(), 2u);
  EXPECT_EQ(s.time(), 1.0);
}

TEST(SimulateDynamic, RunFromASavedInitialState) {
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  const std::string file = std::string(cwd) + "/decay_half.rlt";
  std::free(cwd);
  {
    Sheet s("Decay", 0);
    s.build();
    KUTA::RunData results(s.flowSheet.get());
    ASSERT_FALSE(s.run(0.0, 0.25, 0.5, &results)) << s.text.str();
    ASSERT_TRUE(results.save(file));
  }
  // Started and ended at 0.5: the stored state, made consistent.
  {
    Sheet s("Decay");
    s.option("InitialFile", file);
    ASSERT_FALSE(s.run(0.5, 0.25, 0.5)) << s.text.str();
    EXPECT_NE(s.text.str().find("Loading initial condition from file: " + file + "\n"), std::string::npos)
        << s.text.str();
    // The results file holds six digits.
    EXPECT_NEAR(s.value("x"), std::exp(-0.5), 1e-6);
  }
  // And on from there.
  Sheet s("Decay", 0);
  s.option("InitialFile", file);
  ASSERT_FALSE(s.run(0.5, 0.25, 1.0)) << s.text.str();
  EXPECT_NEAR(s.value("x"), std::exp(-1.0), 1e-6);
  std::remove(file.c_str());
}

TEST(SimulateDynamic, TheEquationsHoldTheStateReachedAfterTheRun) {
  // The solver front sets the points of its steps without evaluating them; the task leaves the
  // equations evaluated at the end of the run, for the linearisation and later readers.
  Sheet s("Pendulum");
  ASSERT_FALSE(s.run(0.0, 0.25, 1.0)) << s.text.str();
  KUTA::DAE* dae = s.flowSheet->getIntegrationDAE();
  const size_t n = static_cast<size_t>(dae->numberOfEquations());
  std::vector<double> left(n), y(n), yp(n), fresh(n);
  dae->getResiduals(left.data());
  dae->getValues(y.data(), yp.data());
  const double t = dae->getTimeValue();
  EXPECT_EQ(t, 1.0);
  dae->setValues(&t, y.data(), yp.data());
  dae->getResiduals(fresh.data());
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(left[i], fresh[i]) << i;
}

TEST(SimulateDynamic, LinearisationReportAfterTheRun) {
  Sheet s("Linear", 0);
  ASSERT_FALSE(s.run(0.0, 1.0, 1.0)) << s.text.str();
  EXPECT_NE(s.masked().find("Linearized system:\n"
                            "A:\n-2.000000 \n\n"
                            "B:\n1.000000 \n\n"
                            "C:\n3.000000 \n\n"
                            "D:\n0.000000 \n\n"
                            "Simulation of 'Linear' finished successfully in <t> seconds.\n"),
            std::string::npos)
      << s.text.str();

  Sheet high("IndexTwo", 0);
  ASSERT_FALSE(high.run(0.0, 1.0, 0.0)) << high.text.str();
  EXPECT_NE(high.masked().find("System could not be linearized (possibly a high-index problem).\n"
                               "Simulation of 'IndexTwo' finished successfully in <t> seconds.\n"),
            std::string::npos)
      << high.text.str();
  EXPECT_EQ(high.count("Linearized system:"), 0);
}

TEST(SimulateDynamic, ACalcCallFollowsTheTrajectoryOfItsEquationsWrittenOut) {
  // h' = -0.1 m - 0.05 mv(3) from h = 2, the split m, mv = h, (h, 2h, 3h) from the test
  // calculation object and written out: h = 2 e^(-t/4) for both, and the algebraic
  // variables follow it. The initial condition holds the split's time derivative.
  const std::string folder = std::string(KUTA_TEST_DATA_DIR) + "/solver";
  for (const double end : {0.0, 1.0, 4.0}) {
    SCOPED_TRACE(end);
    std::vector<std::vector<double>> states;
    for (const char* name : {"DrainCalc", "DrainInline"}) {
      SCOPED_TRACE(name);
      KUTA::WorkSpace workspace(folder.c_str(), pluginPath.c_str());
      workspace.addCalcObjectDriver("Scaler", "test_calc_object");
      KUTA::File* file = workspace.getFile("drain", false);
      Model* model = file ? file->findModel(name) : nullptr;
      ASSERT_TRUE(model);
      FlowSheet sheet(model);
      std::ostringstream text;
      Comm out(text, 1);
      Simulate task(&sheet, 0.0, 0.5, end, nullptr, &out, nullptr);
      task.task();
      ASSERT_FALSE(task.hasError()) << text.str();
      std::vector<double> state;
      for (const char* variable : {"h", "m", "mv"}) {
        KUTA::Device* device = sheet.findChild(variable);
        for (unsigned i = 0; i < static_cast<unsigned>(device->getValues().size()); ++i) {
          state.push_back(*device->getValues()[i]->getActiveValue());
        }
      }
      ASSERT_EQ(state.size(), 5u);
      const double h = 2.0 * std::exp(-0.25 * end);
      const std::vector<double> exact = {h, h, h, 2 * h, 3 * h};
      for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(state[i], exact[i], 1e-6) << i;
      states.push_back(state);
    }
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(states[0][i], states[1][i], 1e-9) << i;
  }
}

}  // namespace
