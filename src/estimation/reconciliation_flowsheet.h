// The FlowSheet of a Reconciliation: its FREE, RECONCILE and EXPERIMENTS lists and its problem.
#ifndef ESTIMATION_RECONCILIATION_FLOWSHEET_H
#define ESTIMATION_RECONCILIATION_FLOWSHEET_H

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/smart_ptr.h"
#include "estimation/experiment.h"
#include "estimation/reconciled_variable.h"
#include "flowsheet/flowsheet.h"

namespace KUTA {

class NLA;
class RECON;
class StrNode;

// A FlowSheet that also holds the lists of a reconciliation, in the order of their sections,
// and the RECON built on them. Each entry is bound to its variable once: the FREE entries to
// the variable node, its SPECIFY equation and the constant on that equation's right side; the
// RECONCILE entries to the variable node and its value; the series of the data sets to the
// variables their columns name. The RECON is owned and deleted before the FlowSheet part.
class ReconciliationFlowSheet : public FlowSheet {
public:
  explicit ReconciliationFlowSheet(Model* model);
  ~ReconciliationFlowSheet() override;

  // For a Reconciliation model: the option Dynamic is set to false (a reconciliation is a
  // steady state), the FlowSheet is expanded when it is not, checked as any FlowSheet, and
  // then, without error, the reconciliation is bound on the steady-state NLA (below). A
  // second check does nothing once the problem exists.
  void checkConsistency(std::ostream& out) override;

  // On an expanded FlowSheet without error, for a Reconciliation model: binds the FREE,
  // RECONCILE and EXPERIMENTS entries (a RECONCILE start value becomes the variable's guess),
  // reads the data files, checks them and builds the RECON on steadyState (model equations
  // first, SPECIFY equations last). Each refusal is an error diagnostic at the entry's file
  // and line, or at the model's for the whole; then there is no problem. True when the
  // problem was built.
  bool bindReconciliation(NLA* steadyState);

  std::vector<SmartPtr<FreeVariable>>& getFreeList() { return free_; }
  std::vector<SmartPtr<ReconciledVariable>>& getReconcileList() { return reconciled_; }
  std::vector<SmartPtr<Experiment>>& getExperiments() { return experiments_; }
  int getNumberOfFreeVariables() const { return static_cast<int>(free_.size()); }

  // The steady-state problem that the reconciliation solves inside every evaluation: model
  // equations first, SPECIFY equations last. Not owned.
  NLA* getSteadyState() const { return steadyState_; }
  void setSteadyState(NLA* nla) { steadyState_ = nla; }

  // An evaluation error as text: its message, then " in " and the text of the node it arose
  // at (else of equation) when that can be printed.
  std::string evaluationErrorText(const EqNodeException& e, EqNode* equation);

  // The problem; null until it is built.
  RECON* getProblem() const { return problem_.get(); }
  // Builds the RECON on the lists as they are now (replacing an earlier one) and returns it.
  RECON* buildProblem();

private:
  // An error diagnostic at the entry (the model when null); always false.
  bool refuse(const StrNode* at, const std::string& message);
  // The FlowSheet variable (of the variable list) that a path names, or null.
  EqNode* listedVariable(const std::string& path);
  bool bindEntries();
  bool bindDataSets();
  bool checkCounts(NLA* steadyState);

  std::vector<SmartPtr<FreeVariable>> free_;
  std::vector<SmartPtr<ReconciledVariable>> reconciled_;
  std::vector<SmartPtr<Experiment>> experiments_;
  // The RECONCILE entry of each reconciled variable, for the messages.
  std::vector<const StrNode*> reconcileEntries_;
  NLA* steadyState_;
  std::unique_ptr<RECON> problem_;
};

}  // namespace KUTA

#endif
