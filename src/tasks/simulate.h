// The simulation task: the steady state (or the initial condition) of a FlowSheet through an
// NLA solver plug-in, then, for a dynamic model, its integration in time.
#ifndef TASKS_SIMULATE_H
#define TASKS_SIMULATE_H

#include <functional>
#include <string>

#include "tasks/runnable_thread.h"

namespace KUTA {

class Comm;
class DAEStateSpace;
class FlowSheet;
class Model;
class NLA;
class NLASolver;
struct NLPEntry;
class NLASolverDriver;
class RunData;

// The listener a task tells about its progress. setState gets 1 (running), 2 (paused) or 0
// (finished); setProgress the number of the reporting point reached; totalSteps is written
// by the task before the first point.
class TaskObserver {
public:
  TaskObserver() : totalSteps(0) {}
  virtual ~TaskObserver() = default;
  virtual void setState(int state) = 0;
  virtual void setProgress(int step) = 0;

  int totalSteps;
};

// One simulation of one FlowSheet over one time span. task() runs the whole road on the
// calling thread; start() runs it on a thread of its own, with the hooks telling the
// observer and the out stream. The task never returns an error code: it writes its failure
// text to out and sets the error flag (hasError). The solved values stay in the FlowSheet's
// expression nodes. The FlowSheet, results tree, observer and out stream are not owned and
// must outlive the task; results and observer may be null.
class Simulate : public RunnableThread {
public:
  Simulate(FlowSheet* flowsheet, double TimeStart, double TimeStep, double TimeEnd, RunData* results, Comm* out,
           TaskObserver* observer);
  ~Simulate() override;
  Simulate(const Simulate&) = delete;
  Simulate& operator=(const Simulate&) = delete;

  // The consistency check, then the steady state ("Dynamic" false) or the initial condition
  // and the integration. A text, an evaluation error or a std::exception (a wrongly typed
  // option among them) thrown anywhere on the road ends the task with
  // "Simulation of '<name>' finished with an *error* in <t> seconds!" and the flag set.
  void task() override;
  // "Simulation of <name> started ..." whatever the level of out.
  void onStart() override;
  void onPause() override;
  void onResume() override;
  void onFinish() override;
  // 0 runs as fast as possible; f paces the integration at f model time units per second.
  virtual void setAccelerationFactor(int factor);

  bool hasError() const { return error; }
  // The last run of task() ended with its closing line of success ("... finished
  // successfully in <t> seconds."). A stopped run, a failed one and one that ended early
  // without the error flag (an inconsistent FlowSheet, a refused data set) did not.
  bool finishedSuccessfully() const { return succeeded; }

  // Writes the linear state-space model of ss at its current point to out (A, B, C, D), or
  // that it cannot be linearised.
  void linearize(DAEStateSpace* ss);

  // The entries for Optimization, Estimation and Reconciliation FlowSheets: each solves the
  // FlowSheet's nonlinear program through the plug-in of the option group "NLPSolver" and
  // writes its report and closing line. Every failure but a stop request sets the flag.
  // task_opt is defined with the task, task_est and task_rec with their problems.
  void task_opt(FlowSheet* fs);
  void task_est(FlowSheet* fs);
  void task_rec(FlowSheet* fs);

protected:
  // The road the three entries share, from the solver driver to the closing line.
  void solveNLPEntry(FlowSheet* fs, NLPEntry& entry);
  // Ends an entry before its solve: the text with an end of line, then the flag.
  void entryFailed(const std::string& text);
  // The steady state of an optimisation's inner FlowSheet, simulated with this task's span
  // and out stream (its option "Dynamic" held at false meanwhile); true when it was solved.
  bool solveInnerFlowSheet(FlowSheet* inner);

  // Run by the road right after the GUESS commands, before the GuessFile: the guesses a
  // caller adds to the FlowSheet's own (an Optimization's for its inner FlowSheet). Empty by
  // default.
  std::function<void()> afterGuesses;

  double TimeStart;
  double TimeStep;
  double TimeEnd;
  FlowSheet* flowsheet;
  RunData* results;
  TaskObserver* observer;
  Comm* out;
  int accelerationFactor;
  bool error;
  bool succeeded;

private:
  // What one run of the road carries from step to step.
  struct Run;

  // The road; false from a step ends the task.
  void road();
  // Hands Optimization, Estimation and Reconciliation FlowSheets to their entries.
  bool handOver();
  bool prepare(Run& run);
  bool loadNLADriver(Run& run);
  bool startingValues(Run& run);
  // The values stored in the results file named by "GuessFile", when one is named. A file
  // that is missing or cannot be read ends the task with the flag set.
  bool loadGuessFile();
  bool createNLASolver(Run& run);
  bool solveStartingPoint(Run& run);
  bool integrate(Run& run);
  bool finish(Run& run);

  // The dynamic road (simulate_dynamic.cpp).
  // Dynamic runs need a finite span with TimeStep > 0 and TimeEnd >= TimeStart.
  bool hasValidTimeSpan() const;
  // Otherwise writes "Invalid time span: ..." and sets the flag; true then.
  bool refuseTimeSpan();
  // The state stored in the results file named by "InitialFile", when one is named; nla
  // becomes the re-initialisation problem. False when the task ends (not found, not loaded;
  // the flag set).
  bool loadInitialState(NLA*& nla);
  // The reporting intervals from TimeStart on, with events, re-initialisation and pacing.
  // False when the task ends.
  bool integrateInTime(int points, bool sparse, Model* nlaOptions, NLASolverDriver* nlaDriver);
  // "Linearized system:" and the matrices when the option "Linearize" is set.
  void linearizeAtEnd();
  // "Simulation of '<name>' stopped."; false.
  bool reportStopped();

  // Writes text, then the closing error line, and sets the flag.
  void endWithError(const std::string& text);
  // The FlowSheet's name.
  const std::string& name() const;
  void setProgress(int step);
  void setState(int state);
};

}  // namespace KUTA

#endif
