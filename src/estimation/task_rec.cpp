// The reconciliation entry of the simulation task: the data reconciliation of a
// Reconciliation FlowSheet with its redundancy check, gross-error tests and closing line.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "core/comm.h"
#include "estimation/recon.h"
#include "estimation/reconciliation_flowsheet.h"
#include "flowsheet/flowsheet.h"
#include "language/model.h"
#include "language/trace.h"
#include "tasks/nlp_entry.h"
#include "tasks/simulate.h"

namespace KUTA {

namespace {

// A member of an option group of the FlowSheet's model; false when it is missing or not a bool.
bool groupFlag(FlowSheet* fs, const char* group, const char* member) {
  Model* g = fs->getModel() ? fs->getModel()->getAttribute(group) : nullptr;
  Model* m = g ? g->getAttribute(member) : nullptr;
  if (!m) return false;
  const boost::any value = m->getValue();
  const bool* flag = boost::any_cast<bool>(&value);
  return flag && *flag;
}

}  // namespace

void Simulate::task_rec(FlowSheet* fs) {
  trace(2, "Simulate::task_rec for %s\n", fs->getName().c_str());
  ReconciliationFlowSheet* owner = dynamic_cast<ReconciliationFlowSheet*>(fs);
  RECON* problem = owner ? owner->getProblem() : nullptr;
  if (!problem) {
    entryFailed("Reconciliation of '" + fs->getName() + "': the FlowSheet holds no reconciliation problem");
    return;
  }
  if (!problem->filterValid) {
    *out << std::endl;
    *out << "ERROR: '" << problem->filter << "' is not a valid entry for the Filter option." << std::endl;
    entryFailed("Please set this option as 'mean' or 'median' and run the reconciliation problem again.");
    return;
  }
  if (!problem->objectiveValid) {
    *out << std::endl;
    *out << "ERROR: '" << problem->objectiveFunction << "' is not a valid entry for the ObjectiveFunction option."
         << std::endl;
    entryFailed("Please set this option as 'Normal', 'ContaminatedNormal', 'Cauchy', 'Logistic', 'Lorenzian', 'Fair' "
                "or 'Hampel' and run the reconciliation problem again.");
    return;
  }
  problem->resetVariables();
  if (problem->setup(*out, this, results) != 0) {
    error = true;
    return;
  }
  setProgress(1);
  if (observer) observer->totalSteps = 2;
  setProgress(0);

  NLPEntry entry;
  entry.kind = NLPEntry::RECONCILIATION;
  entry.problem = problem;
  // A FREE variable that the model cannot determine from the measurements is refused.
  entry.beforeSolve = [&]() {
    *out << std::endl;
    *out << "Performing redundancy analysis... " << std::endl;
    const std::vector<std::string> listed = problem->redundancyAnalysis();
    *out << listed << std::endl;
    for (const SmartPtr<FreeVariable>& f : owner->getFreeList()) {
      if (std::find(listed.begin(), listed.end(), f->name) == listed.end()) continue;
      *out << std::endl;
      *out << "ERROR: The variable '" << f->name << "' is not redundant and cannot be in the FREE section." << std::endl;
      entryFailed("Please remove this variable form the FREE section and run the reconciliation problem again.");
      return false;
    }
    *out << std::endl;
    // A start at which the model cannot be solved gives the solver nothing to start from: the
    // entry says so, with the FREE variables' values and the NLA solver's reason, and ends. A
    // solve that a stop request ended is no failure of the model's.
    const std::string failure = problem->startFailure();
    if (failure.empty() || stopRequested) return true;
    entryFailed("Reconciliation of '" + fs->getName() + "': " + failure);
    return false;
  };
  entry.report = [&]() {
    *out << std::endl;
    *out << "Reconciled Variables: " << problem->reconciledVariables() << std::endl;
    *out << "Reconciled Values: " << problem->reconciledValues() << std::endl;
    *out << std::endl;
    const bool global = groupFlag(fs, "GrossErrorTests", "Global");
    const bool nodal = groupFlag(fs, "GrossErrorTests", "Nodal");
    const bool measurements = groupFlag(fs, "GrossErrorTests", "Measurements");
    if (global || nodal || measurements) {
      problem->prepareGrossErrorTests();
      if (global) *out << "Global Test - " << problem->globalTest() << std::endl;
      if (measurements) *out << "Measurement Test - " << problem->measurementTest() << std::endl;
      if (nodal) *out << "Nodal Test - " << problem->nodalTest() << std::endl;
      *out << std::endl;
    }
    problem->evaluateFinal();
  };
  solveNLPEntry(fs, entry);
}

}  // namespace KUTA
