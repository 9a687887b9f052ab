// The dynamic road of the simulation task: the time span, the initial state from a results
// file, the integration in reporting intervals with events and re-initialisation, pacing on
// the task clock, and the linearisation report.
#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include <boost/any.hpp>

#include "core/comm.h"
#include "core/smart_ptr.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/flowsheet.h"
#include "language/model.h"
#include "language/trace.h"
#include "language/work_space.h"
#include "solver/dae.h"
#include "solver/dae_solver.h"
#include "solver/dae_state_space.h"
#include "solver/nla.h"
#include "solver/nla_solver.h"
#include "solver/solver_drivers.h"
#include "tasks/linearization.h"
#include "tasks/run_data.h"
#include "tasks/simulate.h"
#include "tasks/stored_values.h"

namespace KUTA {

namespace {

// The "File" member of a solver's option group; a missing one throws boost::bad_any_cast.
std::string libraryFile(Model* group) {
  Model* file = group ? group->getAttribute("File") : nullptr;
  if (!file) throw boost::bad_any_cast();
  return boost::any_cast<std::string>(file->getValue());
}

}  // namespace

bool Simulate::hasValidTimeSpan() const {
  return std::isfinite(TimeStart) && std::isfinite(TimeStep) && std::isfinite(TimeEnd) && TimeStep > 0.0 &&
         TimeEnd >= TimeStart;
}

bool Simulate::refuseTimeSpan() {
  if (hasValidTimeSpan()) return false;
  *out << "Invalid time span: TimeStep must be positive and TimeEnd not before TimeStart!" << std::endl;
  error = true;
  return true;
}

bool Simulate::loadInitialState(NLA*& nla) {
  const std::string initialFile = boost::any_cast<std::string>(flowsheet->getAttributeValue("InitialFile"));
  if (initialFile.empty()) return true;
  // The loaded state is made consistent by the re-initialisation problem, whose variables
  // start from their defaults once the file is found.
  const auto reinit = [this, &nla] {
    nla = flowsheet->getReinitNLA();
    if (nla) nla->resetVariables();
  };
  if (restoreFromResultsFile(flowsheet, initialFile, modelDirectory(flowsheet), "initial condition", *out, reinit) !=
      StoredValues::Restored) {
    error = true;
    return false;
  }
  flowsheet->copyStateValues();
  return true;
}

bool Simulate::integrateInTime(int points, bool sparse, Model* nlaOptions, NLASolverDriver* nlaDriver) {
  trace(2, "Creating new DAE solver\n");
  Model* daeOptions = flowsheet->getModel()->getAttribute("DAESolver");
  const std::string daeFile = libraryFile(daeOptions);
  WorkSpace* workspace = WorkSpace::getCurrent();
  if (!workspace) throw std::string("DAESolver error: no workspace to load '" + daeFile + "' from");
  DAESolverDriver* driver = workspace->getDAESolver(daeFile);
  if (!driver->isValid()) {
    *out << "DAESolver error: " << driver->getMessage() << std::endl;
    error = true;
    return false;
  }
  if (out->level > 0) *out << "DAE Solver: " << driver->getFileName() << std::endl;
  DAE* dae = flowsheet->getIntegrationDAE();
  if (!dae) throw std::string("the FlowSheet '" + flowsheet->getName() + "' has no problem to integrate");
  SmartPtr<DAESolver> solver = driver->createSolver(flowsheet, dae, sparse, daeOptions, *out, this);
  if (driver->isError()) {
    *out << "DAESolver error: " << driver->getMessage() << std::endl;
    error = true;
    return false;
  }
  if (out->level > 0) *out << "Integrating the system..." << std::endl;

  // Made at the first event and kept for the others.
  SmartPtr<NLASolver> reinit;
  NLA* reinitNLA = flowsheet->getReinitNLA();
  // Less than this before a reporting time counts as having reached it.
  const double closeEnough = 1e-5 * std::min(1.0, TimeStep);
  EqNode* time = flowsheet->getTime();
  double tPrev = TimeStart;
  for (int i = 1; i < points && TimeEnd != TimeStart;) {
    if (results) results->record();
    const long long c0 = taskClockMilliseconds();
    const double target = tPrev + TimeStep;
    while (target - *time->getActiveValue() >= closeEnough) {
      const int status = solver->advance(target);
      if (checkPoint()) return reportStopped();
      if (status < 0) {
        if (results) results->record();
        if (*driver->getMessage()) *out << driver->getMessage() << std::endl;
        dae->checkBounds(*out);
        *out << "Simulation of '" << flowsheet->getName() << "' finished with an *error* in " << elapsedTime()
             << " seconds!" << std::endl;
        error = true;
        return false;
      }
      if (status == 0) break;
      if (!reinit) {
        if (!reinitNLA) throw std::string("the FlowSheet '" + flowsheet->getName() + "' has no re-initialisation problem");
        reinit = nlaDriver->createSolver(reinitNLA, sparse, nlaOptions, *out, this);
        if (nlaDriver->isError()) {
          if (results) results->record();
          *out << "NLASolver error: " << nlaDriver->getMessage() << std::endl;
          error = true;
          return false;
        }
      }
      if (out->level > 0)
        *out << "Event detected at time " << dae->getTimeValue() << " restarting the system..." << std::endl;
      flowsheet->copyStateValues();
      const int solved = reinit->solve();
      if (out->level > 1) reinit->printStatistics();
      if (checkPoint()) return reportStopped();
      if (solved != 0) {
        *out << "System could not be reinitialized!" << std::endl;
        if (results) results->record();
        reinitNLA->checkBounds(*out);
        error = true;
        return false;
      }
      solver->restart();
    }
    if (accelerationFactor != 0) {
      const long long c1 = taskClockMilliseconds();
      // The interval's share of wall-clock time, less what it took already.
      const double wait = (target - tPrev) * 1000.0 / accelerationFactor - static_cast<double>(c1 - c0);
      if (wait > 0.0)
        timedWait(static_cast<int>(std::min(wait, 2147483647.0)));
      else
        *out << "Could not advance the simulation with the required acceleration factor!" << std::endl;
    }
    ++i;
    setProgress(i);
    tPrev = target;
  }
  // The front leaves its last point unevaluated; what follows the run (the linearisation, a
  // later reader of the residuals) finds the equations evaluated at the state reached.
  solver->evaluateState();
  if (out->level > 1) solver->printStatistics();
  return true;
}

bool Simulate::reportStopped() {
  *out << "Simulation of '" << flowsheet->getName() << "' stopped." << std::endl;
  return false;
}

void Simulate::linearizeAtEnd() {
  if (!boost::any_cast<bool>(flowsheet->getAttributeValue("Linearize"))) return;
  std::unique_ptr<DAEStateSpace> ss(flowsheet->createDAEStateSpace());
  linearize(ss.get());
}

void Simulate::linearize(DAEStateSpace* ss) { writeLinearization(ss, *out); }

}  // namespace KUTA
