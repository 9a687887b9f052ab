// The simulation task: steady state or initial condition, then integration in time.
#include "tasks/simulate.h"

#include <climits>
#include <cmath>
#include <exception>
#include <ostream>
#include <sstream>
#include <vector>

#include <boost/any.hpp>

#include "core/comm.h"
#include "core/exception.h"
#include "core/smart_ptr.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/flowsheet.h"
#include "language/file.h"
#include "language/model.h"
#include "language/trace.h"
#include "language/work_space.h"
#include "solver/nla.h"
#include "solver/nla_solver.h"
#include "solver/problem_text.h"
#include "solver/solver_drivers.h"
#include "tasks/run_data.h"
#include "tasks/stored_values.h"

namespace KUTA {

namespace {

// The value of an option of the FlowSheet's model; a missing option or one of another kind
// throws boost::bad_any_cast.
template <class T>
T option(FlowSheet* fs, const char* name) {
  return boost::any_cast<T>(fs->getAttributeValue(name));
}

// The "File" member of a solver's option group.
std::string libraryOf(Model* group) {
  Model* file = group ? group->getAttribute("File") : nullptr;
  if (!file) throw boost::bad_any_cast();
  return boost::any_cast<std::string>(file->getValue());
}

// An evaluation error with the text of its node, as the solver fronts print it.
std::string evaluationErrorText(FlowSheet* fs, const EqNodeException& e) {
  std::string text = e.what();
  if (!e.getNode()) return text;
  try {
    return text + " in " + problemNodeText(fs, e.getNode());
  } catch (...) {
    return text;
  }
}

}  // namespace

struct Simulate::Run {
  bool dynamic = false;
  // Reporting points of the run.
  int points = 1;
  bool sparse = false;
  Model* nlaOptions = nullptr;
  NLASolverDriver* nlaDriver = nullptr;
  // The problem solved for the starting point.
  NLA* nla = nullptr;
  SmartPtr<NLASolver> solver;
};

Simulate::Simulate(FlowSheet* flowsheet, double TimeStart, double TimeStep, double TimeEnd, RunData* results,
                   Comm* out, TaskObserver* observer)
    : TimeStart(TimeStart),
      TimeStep(TimeStep),
      TimeEnd(TimeEnd),
      flowsheet(flowsheet),
      results(results),
      observer(observer),
      out(out),
      accelerationFactor(0),
      error(false),
      succeeded(false) {}

Simulate::~Simulate() = default;

const std::string& Simulate::name() const { return flowsheet->getName(); }

void Simulate::setProgress(int step) {
  if (observer) observer->setProgress(step);
}

void Simulate::setState(int state) {
  if (observer) observer->setState(state);
}

void Simulate::onStart() {
  setState(1);
  *out << "Simulation of " << name() << " started ..." << std::endl;
}

void Simulate::onPause() {
  setState(2);
  *out << "Simulation of " << name() << " paused." << std::endl;
}

void Simulate::onResume() {
  setState(1);
  *out << "Simulation of " << name() << " resumed." << std::endl;
}

void Simulate::onFinish() {
  setState(0);
  setProgress(0);
}

void Simulate::setAccelerationFactor(int factor) { accelerationFactor = factor; }

void Simulate::endWithError(const std::string& text) {
  *out << text << std::endl;
  *out << "Simulation of '" << name() << "' finished with an *error* in " << elapsedTime() << " seconds!"
       << std::endl;
  error = true;
}

void Simulate::task() {
  trace(2, "Simulate::task for %s\n", name().c_str());
  succeeded = false;
  try {
    road();
  } catch (const std::string& text) {
    endWithError(text);
  } catch (const EqNodeException& e) {
    endWithError(evaluationErrorText(flowsheet, e));
  } catch (const std::exception& e) {
    endWithError(e.what());
  } catch (const SmartPtr<Exception>& e) {
    // A structural fault of a GUESS statement: kept with the FlowSheet's diagnostics too.
    std::string text = e ? e->getMessage() : "unknown error";
    if (e && e->getFile()) text = e->getFile()->getName() + "(" + std::to_string(e->getLine()) + "): " + text;
    if (e) flowsheet->addException(e);
    endWithError(text);
  }
}

// The road of one task. Each step returns false when the task ends there; the failure texts
// and the error flag are the step's.
void Simulate::road() {
  // The consistency check expands the FlowSheet when needed and builds its problems; an
  // inconsistent FlowSheet has its report on out already.
  flowsheet->checkConsistency(*out);
  if (!flowsheet->isOk()) return;
  if (handOver()) return;
  Run run;
  if (!prepare(run)) return;
  if (!loadNLADriver(run)) return;
  if (!startingValues(run)) return;
  if (!createNLASolver(run)) return;
  if (!solveStartingPoint(run)) return;
  if (run.dynamic && !integrate(run)) return;
  finish(run);
  // The solver goes with run; the FlowSheet keeps the last values.
}

// Optimization, Estimation and Reconciliation FlowSheets have entries of their own.
bool Simulate::handOver() {
  switch (flowsheet->getKind()) {
    case Model::TYPE_OPTIMIZATION: task_opt(flowsheet); return true;
    case Model::TYPE_ESTIMATION: task_est(flowsheet); return true;
    case Model::TYPE_RECONCILIATION: task_rec(flowsheet); return true;
    default: return false;
  }
}

// Point count, results tree, observer, start time and the options of the NLA solver.
bool Simulate::prepare(Run& run) {
  setProgress(1);
  run.dynamic = option<bool>(flowsheet, "Dynamic");
  if (run.dynamic && refuseTimeSpan()) return false;
  if (run.dynamic) {
    // The span is valid here: a step so small that the count does not fit gives too many.
    const double intervals = std::trunc((TimeEnd - TimeStart) / TimeStep + 0.5);
    if (!(intervals >= 0.0 && intervals < INT_MAX)) {
      std::ostringstream text;
      text << "the time span from " << TimeStart << " to " << TimeEnd << " in steps of " << TimeStep
           << " has too many reporting points (more than " << INT_MAX << ")";
      throw text.str();
    }
    run.points = static_cast<int>(intervals) + 1;
  }
  if (results) results->setHistorySize(static_cast<unsigned>(run.points));
  if (observer) {
    observer->totalSteps = run.points == 0 ? 1 : run.points;
    observer->setProgress(0);
  }
  flowsheet->getTime()->setValue(TimeStart);
  run.sparse = option<bool>(flowsheet, "SparseAlgebra");
  run.nlaOptions = flowsheet->getModel()->getAttribute("NLASolver");
  return true;
}

bool Simulate::loadNLADriver(Run& run) {
  const std::string file = libraryOf(run.nlaOptions);
  WorkSpace* workspace = WorkSpace::getCurrent();
  if (!workspace) throw std::string("NLASolver error: no workspace to load '" + file + "' from");
  run.nlaDriver = workspace->getNLASolver(file);
  if (!run.nlaDriver->isValid()) {
    *out << "NLASolver error: " << run.nlaDriver->getMessage() << std::endl;
    error = true;
    return false;
  }
  if (out->level > 0) *out << "NLA Solver: " << run.nlaDriver->getFileName() << std::endl;
  return true;
}

// Defaults, the GUESS commands (and those the task was given besides), then the values of a
// results file named by "GuessFile", for a dynamic run the state stored in the results file
// named by "InitialFile", and last the constant SPECIFY values of the specified variables.
bool Simulate::startingValues(Run& run) {
  run.nla = flowsheet->getNLA();
  if (run.nla) run.nla->resetVariables();
  flowsheet->evalGuesses(std::vector<MDArray::Range>());
  if (afterGuesses) afterGuesses();
  if (!loadGuessFile()) return false;
  if (run.dynamic && !loadInitialState(run.nla)) return false;
  flowsheet->startAtSpecifiedValues();
  return true;
}

bool Simulate::loadGuessFile() {
  const std::string guessFile = option<std::string>(flowsheet, "GuessFile");
  if (guessFile.empty()) return true;
  if (restoreFromResultsFile(flowsheet, guessFile, modelDirectory(flowsheet), "initial guess", *out) ==
      StoredValues::Restored)
    return true;
  // Solving from other values than the ones asked for would pass for success.
  error = true;
  return false;
}

bool Simulate::createNLASolver(Run& run) {
  if (!run.nla) throw std::string("the FlowSheet '" + name() + "' has no algebraic problem to solve");
  run.solver = run.nlaDriver->createSolver(run.nla, run.sparse, run.nlaOptions, *out, this);
  if (run.nlaDriver->isError()) {
    *out << "NLASolver error: " << run.nlaDriver->getMessage() << std::endl;
    error = true;
    return false;
  }
  return true;
}

bool Simulate::solveStartingPoint(Run& run) {
  if (out->level > 0)
    *out << (run.dynamic ? "Solving the initial condition problem..." : "Solving the steady state problem...")
         << std::endl;
  const int status = run.solver->solve();
  if (out->level > 1) run.solver->printStatistics();
  if (checkPoint()) {
    *out << "Simulation of '" << name() << "' stopped." << std::endl;
    return false;
  }
  if (status != 0) {
    *out << (run.dynamic ? "Initial condition could not be solved!" : "Steady state could not be solved!")
         << std::endl;
    if (results) results->record();
    run.nla->checkBounds(*out);
    error = true;
    return false;
  }
  return true;
}

// The integration of a dynamic FlowSheet from TimeStart to TimeEnd.
bool Simulate::integrate(Run& run) {
  return integrateInTime(run.points, run.sparse, run.nlaOptions, run.nlaDriver);
}

// The last sample, the end of the run, after a dynamic run the linearisation report when
// "Linearize" is set, and the closing line.
bool Simulate::finish(Run& run) {
  if (results) {
    results->record();
    results->endRun();
  }
  if (run.dynamic) linearizeAtEnd();
  const double t = elapsedTime();
  *out << "Simulation of '" << name() << "' finished successfully in " << t << " seconds." << std::endl;
  succeeded = true;
  return true;
}

}  // namespace KUTA
