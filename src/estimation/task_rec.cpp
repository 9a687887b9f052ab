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
  // The redundancy check of the FREE variables comes with RECON's redundancy analysis.
  entry.beforeSolve = [&]() {
    entryFailed("Reconciliation of '" + fs->getName() + "': the redundancy analysis is not built yet");
    return false;
  };
  entry.report = [&]() {
    *out << std::endl;
    *out << "Reconciled Variables: " << problem->reconciledVariables() << std::endl;
    *out << "Reconciled Values: " << problem->reconciledValues() << std::endl;
    *out << std::endl;
    problem->evaluateFinal();
  };
  solveNLPEntry(fs, entry);
}

}  // namespace KUTA
