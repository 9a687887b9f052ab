// The optimisation entry of the simulation task, and the road that the optimisation,
// estimation and reconciliation entries share.
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "core/comm.h"
#include "core/smart_ptr.h"
#include "flowsheet/device.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/flowsheet.h"
#include "language/model.h"
#include "language/trace.h"
#include "language/work_space.h"
#include "solver/nlp.h"
#include "solver/nlp_solver.h"
#include "solver/problem_text.h"
#include "solver/solver_drivers.h"
#include "tasks/nlp_entry.h"
#include "tasks/optimization_flowsheet.h"
#include "tasks/run_data.h"
#include "tasks/simulate.h"

namespace KUTA {

const char* NLPEntry::prefix() const {
  switch (kind) {
    case ESTIMATION: return "Estimation of '";
    case RECONCILIATION: return "Reconciliation of '";
    default: return "Optimization of '";
  }
}

const char* NLPEntry::noun() const {
  switch (kind) {
    case ESTIMATION: return "estimation";
    case RECONCILIATION: return "reconciliation";
    default: return "optimization";
  }
}

const char* NLPEntry::title() const {
  switch (kind) {
    case ESTIMATION: return "Estimation";
    case RECONCILIATION: return "Reconciliation";
    default: return "Optimization";
  }
}

void Simulate::entryFailed(const std::string& text) {
  *out << text << std::endl;
  error = true;
}

void Simulate::solveNLPEntry(FlowSheet* fs, NLPEntry& entry) {
  const std::string& fsName = fs->getName();
  const bool optimization = entry.kind == NLPEntry::OPTIMIZATION;

  // The solver library and its driver; an optimisation with Integer unknowns takes the
  // mixed-integer family, and the library's name must say which family it is.
  Model* nlpOptions = fs->getModel()->getAttribute("NLPSolver");
  Model* fileOption = nlpOptions ? nlpOptions->getAttribute("File") : nullptr;
  if (!fileOption) throw std::string("the option group 'NLPSolver' has no member 'File'");
  const std::string file = boost::any_cast<std::string>(fileOption->getValue());
  WorkSpace* workspace = WorkSpace::getCurrent();
  if (!workspace) throw std::string("NLPSolver error: no workspace to load '" + file + "' from");
  const bool minlpFile = file.find("minlp") != std::string::npos;
  const bool mixedInteger = optimization && entry.integerVariables;
  NLPSolverDriver* nlpDriver = nullptr;
  MINLPSolverDriver* minlpDriver = nullptr;
  SolverDriver* driver = nullptr;
  if (mixedInteger) {
    driver = minlpDriver = workspace->getMINLPSolver(file);
    if (!minlpFile) {
      *out << "MINLPSolver error: flowsheet HAS integer variables \n"
           << "but no minlp solver was choosed!" << driver->getMessage() << std::endl;
      error = true;
      return;
    }
  } else {
    driver = nlpDriver = workspace->getNLPSolver(file);
    if (optimization && minlpFile) {
      *out << "NLPSolver error: flowsheet has NO integer variables \n"
           << "but minlp solver WAS choosed!" << driver->getMessage() << std::endl;
      error = true;
      return;
    }
  }
  if (!driver->isValid()) {
    entryFailed(std::string("NLPSolver error: ") + driver->getMessage());
    return;
  }
  if (out->level > 0) *out << "NLP Solver: " << driver->getFileName() << std::endl;

  const bool sparse = boost::any_cast<bool>(fs->getAttributeValue("SparseAlgebra"));
  SmartPtr<NLPSolver> solver(mixedInteger ? minlpDriver->createSolver(entry.problem, sparse, nlpOptions, *out, this)
                                          : nlpDriver->createSolver(entry.problem, sparse, nlpOptions, *out, this));
  if (driver->isError()) {
    entryFailed(std::string("NLPSolver error: ") + driver->getMessage());
    return;
  }
  if (entry.beforeSolve && !entry.beforeSolve()) return;
  if (out->level > 0) *out << "Solving the " << entry.noun() << " problem..." << std::endl;

  auto stopped = [&]() {
    if (!checkPoint()) return false;
    if (entry.stopped) entry.stopped();
    *out << entry.prefix() << fsName << (optimization ? "' stopped." : "' stopped, ignore last error.") << std::endl;
    return true;
  };
  // An entry that checks a failed solve's point itself says the solver's failure only where its
  // check does not take the point over: no "Error: " line comes before a success.
  solver->holdFailure(static_cast<bool>(entry.rescue));
  try {
    int status = solver->solve();
    if (optimization && results) results->record();
    if (out->level > 1) solver->printStatistics();
    if (stopped()) return;
    bool rescued = status != 0 && entry.rescue && entry.rescue(solver->failureText());
    if (stopped()) return;
    // A point that the entry's own test moves on from is solved again from where it moved.
    while ((status == 0 || rescued) && entry.resume && entry.resume()) {
      if (stopped()) return;
      solver->startFromProblem();
      status = solver->solve();
      if (stopped()) return;
      rescued = status != 0 && entry.rescue && entry.rescue(solver->failureText());
      if (stopped()) return;
    }
    if (status != 0 && !rescued) {
      if (entry.rescue) *out << "Error: " << solver->failureText() << std::endl;
      *out << entry.title() << " could not be solved!" << std::endl;
      if (entry.failed) entry.failed();
      entry.problem->checkBounds(*out);
      const double t = elapsedTime();
      *out << entry.prefix() << fsName << "' finished winth an *error* in " << t << " seconds." << std::endl;
      error = true;
      return;
    }
    if (entry.report) entry.report();
    const double t = elapsedTime();
    *out << entry.prefix() << fsName << "' finished successfully in " << t << " seconds." << std::endl;
    succeeded = true;
  } catch (const std::string& text) {
    // A report whose evaluations a stop request ended (the statistics' simulations) stopped; it
    // did not fail.
    if (stopped()) return;
    *out << text << std::endl;
    *out << entry.prefix() << fsName << "' finished with an *error* in " << elapsedTime() << " seconds!"
         << std::endl;
    error = true;
  }
}

namespace {

// Holds a model's option "Dynamic" at false while it lives, then puts its value back.
class SteadyWhileAlive {
public:
  explicit SteadyWhileAlive(Model* model) : option_(model ? model->getAttribute("Dynamic") : nullptr) {
    if (!option_) return;
    value_ = option_->getValue();
    option_->setValue(boost::any(false));
  }
  ~SteadyWhileAlive() {
    if (option_) option_->setValue(value_);
  }
  SteadyWhileAlive(const SteadyWhileAlive&) = delete;
  SteadyWhileAlive& operator=(const SteadyWhileAlive&) = delete;

private:
  Model* option_;
  boost::any value_;
};

}  // namespace

bool Simulate::solveInnerFlowSheet(FlowSheet* inner) {
  // The optimisation is a steady state, so is the state it starts from, whatever the
  // FlowSheet's own option says.
  const SteadyWhileAlive steady(inner->getModel());
  Simulate simulation(inner, TimeStart, TimeStep, TimeEnd, nullptr, out, nullptr);
  if (OptimizationFlowSheet* owner = dynamic_cast<OptimizationFlowSheet*>(flowsheet))
    simulation.afterGuesses = [owner]() { owner->guessInnerFlowSheet(); };
  simulation.task();
  return simulation.finishedSuccessfully() && !simulation.hasError();
}

void Simulate::task_opt(FlowSheet* fs) {
  trace(2, "Simulate::task_opt for %s\n", fs->getName().c_str());
  OptimizationFlowSheet* owner = dynamic_cast<OptimizationFlowSheet*>(fs);
  if (!owner || !owner->getProblem()) {
    entryFailed("Optimization of '" + fs->getName() + "': the FlowSheet holds no optimization problem");
    return;
  }
  if (results) results->setHistorySize(1);
  setProgress(1);
  NLP* problem = owner->getProblem();
  problem->resetVariables();
  fs->getTime()->setValue(TimeStart);

  FlowSheet* inner = owner->getInnerFlowSheet();
  if (inner && boost::any_cast<bool>(fs->getAttributeValue("NLPSolveNLA"))) {
    if (!solveInnerFlowSheet(inner)) {
      *out << "Error in FlowSheet simulation!";
      error = true;
      return;
    }
    if (checkPoint()) {
      *out << "Optimization of '" << fs->getName() << "' stopped." << std::endl;
      return;
    }
    // The program starts from the solved state: every variable of the inner FlowSheet gives
    // its value to the variable of the same name here.
    RunData solved(inner);
    solved.setHistorySize(1);
    solved.record();
    solved.restore(fs, out);
  }

  NLPEntry entry;
  entry.kind = NLPEntry::OPTIMIZATION;
  entry.problem = problem;
  entry.integerVariables = owner->hasIntegerVariables();
  // A solve that failed leaves the unknowns at the point the solver stopped at: the FREE
  // variables' names and values there say where that is.
  entry.failed = [&]() {
    const std::vector<EqNode*>& free = owner->getFreeVariables();
    if (free.empty()) return;
    NodePaths paths(fs);
    std::ostringstream text;
    text.precision(12);
    text << "Free variables at the point reached: ";
    for (size_t i = 0; i < free.size(); ++i) {
      const double* value = free[i]->getValuePtr();
      text << (i ? ", " : "") << problemVariableName(fs, free[i], &paths) << " = ";
      if (value) text << *value;
      else text << "?";
    }
    *out << text.str() << std::endl;
  };
  solveNLPEntry(fs, entry);
}

}  // namespace KUTA
