// The FlowSheet of a Reconciliation: its lists, their checks and its problem.
#include "estimation/reconciliation_flowsheet.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <boost/any.hpp>

#include "core/exception.h"
#include "estimation/experiments_section.h"
#include "estimation/recon.h"
#include "flowsheet/var_node.h"
#include "language/model.h"
#include "language/str_node.h"
#include "language/work_space.h"
#include "solver/nla.h"

namespace KUTA {

// The steady-state NLA stays null until bindReconciliation stores one.
ReconciliationFlowSheet::ReconciliationFlowSheet(Model* model) : FlowSheet(model), steadyState_(nullptr) {}

// Resetting in the body deletes the RECON while every member and the FlowSheet part still exist.
ReconciliationFlowSheet::~ReconciliationFlowSheet() { problem_.reset(); }

void ReconciliationFlowSheet::checkConsistency(std::ostream& out) {
  Model* model = getModel();
  const bool reconciliation = model && model->getKind() == Model::TYPE_RECONCILIATION;
  // Dynamic is set before the expansion and the base check, so that both already see a
  // steady-state model.
  if (reconciliation) model->setAttribute("Dynamic", boost::any(false));
  if (!isExpanded()) expand();
  FlowSheet::checkConsistency(out);
  // A bind that was refused leaves problem_ null, so a later check tries the binding again; a bind
  // that succeeded is not repeated.
  if (reconciliation && !problem_ && isOk()) bindReconciliation(getNLA());
}

RECON* ReconciliationFlowSheet::buildProblem() {
  // The old RECON is deleted before the new one is constructed, so the two never exist together.
  problem_.reset();
  problem_.reset(new RECON(this));
  return problem_.get();
}

bool ReconciliationFlowSheet::refuse(const StrNode* at, const std::string& message) {
  const Model* model = getModel();
  // The message goes through "%s", so a '%' in a variable name is printed and not read as a
  // format.
  addException(makeError(at ? at->getFile() : model->getFile(), at ? at->getLine() : model->getLine(), "%s",
                         message.c_str()));
  return false;
}

EqNode* ReconciliationFlowSheet::listedVariable(const std::string& path) {
  EqNode* node = getVariable(path.c_str());
  if (!node) return nullptr;
  // A path that getVariable resolves but whose node is not in the variable list counts as no
  // variable.
  for (EqNode* v : getVariableList()) {
    if (v == node) return node;
  }
  return nullptr;
}

bool ReconciliationFlowSheet::bindReconciliation(NLA* steadyState) {
  // Every list and the old problem are cleared first, so a refused bind keeps nothing of an
  // earlier one; steadyState_ is stored even then.
  problem_.reset();
  free_.clear();
  reconciled_.clear();
  reconcileEntries_.clear();
  experiments_.clear();
  steadyState_ = steadyState;
  const Model* model = getModel();
  // These early returns add no diagnostic of their own.
  if (!isOk() || !model || model->getKind() != Model::TYPE_RECONCILIATION || !steadyState) return false;
  // Short-circuit order: data sets are read only after the entries bound, and counts are checked
  // only after both.
  if (!bindEntries() || !bindDataSets() || !checkCounts(steadyState)) return false;
  RECON* recon = buildProblem();
  bool ok = true;
  // Each zero variance gets its own error, and then the problem built just before is dropped.
  if (recon->filterValid) {
    for (size_t k = 0; k < reconciled_.size(); ++k) {
      if (reconciled_[k]->variance == 0.0) {
        ok = refuse(reconcileEntries_[k],
                    formatText("the filtered variance of '%s' is 0", reconciled_[k]->name.c_str()));
      }
    }
  }
  if (!ok) problem_.reset();
  return ok;
}

bool ReconciliationFlowSheet::bindEntries() {
  Model* model = getModel();
  const std::string owner = getName();
  bool ok = true;
  for (const SmartPtr<StrNode>* e = model->reconciliationFreeBegin(); e != model->reconciliationFreeEnd(); ++e) {
    const StrNode* entry = e->get();
    const std::string& name = entry->getText();
    EqNode* node = listedVariable(name);
    // A refused entry adds its error and the loop goes on, so one pass reports every bad entry.
    if (!node) {
      ok = refuse(entry, formatText("'%s' is not a variable of '%s'", name.c_str(), owner.c_str()));
      continue;
    }
    EqNode* specification = findSpecification(name.c_str());
    if (!specification) {
      ok = refuse(entry, formatText("FREE variable '%s' has no SPECIFY equation", name.c_str()));
      continue;
    }
    const VarNode* v = dynamic_cast<const VarNode*>(node);
    // Both bounds must be below 1e30 in magnitude and ordered: lower 0 with upper 1e30 is refused,
    // and a NaN bound fails every comparison and is refused too.
    if (!v || !(std::fabs(v->getLower()) < 1e30 && std::fabs(v->getUpper()) < 1e30 && v->getLower() < v->getUpper())) {
      ok = refuse(entry, formatText("FREE variable '%s' needs finite bounds with lower < upper", name.c_str()));
      continue;
    }
    SmartPtr<FreeVariable> f(new FreeVariable);
    f->name = name;
    f->node = node;
    f->specification = specification;
    double start = 0.0;
    // When the right side is not a constant, start keeps its NaN.
    if (constantValue(specification->rightNode(), &start)) f->start = start;
    f->value = getSpecificationValue(name.c_str());
    free_.push_back(f);
  }
  for (const SmartPtr<StrNode>* e = model->reconcileBegin(); e != model->reconcileEnd(); ++e) {
    const StrNode* entry = e->get();
    const std::string& name = entry->getText();
    EqNode* node = listedVariable(name);
    if (!node) {
      ok = refuse(entry, formatText("'%s' is not a variable of '%s'", name.c_str(), owner.c_str()));
      continue;
    }
    if (const StrNode* start = entry->getRight()) {
      // The RECONCILE start value becomes the variable's default, its starting guess.
      if (VarNode* v = dynamic_cast<VarNode*>(node)) v->setDefault(std::strtod(start->getText().c_str(), nullptr));
    }
    SmartPtr<ReconciledVariable> r(new ReconciledVariable);
    r->name = name;
    r->node = node;
    r->value = node->getActiveValue();
    reconciled_.push_back(r);
    reconcileEntries_.push_back(entry);
  }
  return ok;
}

bool ReconciliationFlowSheet::bindDataSets() {
  Model* model = getModel();
  const std::string owner = getName();
  WorkSpace* workspace = WorkSpace::getCurrent();
  if (!workspace) return refuse(nullptr, "no workspace to read the units of the data files");
  const bool hadErrors = hasErrors();
  experiments_ = readExperiments(*model, workspace->getUnits(), *this);
  // Only errors that readExperiments adds stop here; errors from before the call do not.
  if (hasErrors() && !hadErrors) return false;
  if (experiments_.empty())
    return refuse(nullptr, formatText("'%s' has no data sets in its EXPERIMENTS section", owner.c_str()));

  bool ok = true;
  double weights = 0.0;
  // The k-th data set's messages point at the k-th EXPERIMENTS entry, advanced in step with the
  // loop.
  const SmartPtr<StrNode>* entry = model->experimentsBegin();
  for (const SmartPtr<Experiment>& set : experiments_) {
    const StrNode* at = entry->get();
    ++entry;
    weights += set->weight;
    for (const SmartPtr<MeasuredVariable>& series : set->variables) {
      if (series->kind == MeasuredVariable::KIND_TIME || series->name == "time") continue;
      EqNode* node = listedVariable(series->name);
      if (!node) {
        ok = refuse(at, formatText("'%s' is not a variable of '%s'", series->name.c_str(), owner.c_str()));
        continue;
      }
      series->variable = dynamic_cast<VarNode*>(node);
      series->value = node->getActiveValue();
    }
    // Once any series is refused, ok stays false, and this set and every later one skip the
    // RECONCILE checks.
    if (!ok) continue;
    for (const SmartPtr<ReconciledVariable>& r : reconciled_) {
      const MeasuredVariable* series = set->find(r->value, r->name);
      if (!series) {
        ok = refuse(at, formatText("data set '%s' has no series of '%s'", set->name.c_str(), r->name.c_str()));
        continue;
      }
      if (series->data.size() != set->sampleCount()) {
        ok = refuse(at, formatText("series '%s' of data set '%s' has %d samples, not %d", series->name.c_str(),
                                   set->name.c_str(), static_cast<int>(series->data.size()),
                                   static_cast<int>(set->sampleCount())));
      }
      // The unit of a reconciled variable comes from its series in the first data set only.
      if (set.get() == experiments_.front().get()) r->unit = series->unit;
    }
  }
  // Weights 1 and -1 add up to 0 and are refused as well; this is checked only when nothing else
  // was refused.
  if (ok && weights == 0.0) {
    ok = refuse(model->experimentsBegin()->get(),
                formatText("the weights of the data sets of '%s' add up to 0", owner.c_str()));
  }
  return ok;
}

bool ReconciliationFlowSheet::checkCounts(NLA* steadyState) {
  // A variable named twice in FREE counts once among the variables but twice among the
  // equations, so that the counts disagree.
  std::set<const EqNode*> freeNodes;
  for (const SmartPtr<FreeVariable>& f : free_) freeNodes.insert(f->node);
  // Example: 5 listed variables, of which 2 are distinct FREE ones, give 3 dependent variables; an
  // NLA of 5 equations with 2 FREE entries then leaves 3 equations, and the counts agree.
  const int dependent = static_cast<int>(getVariableList().size() - freeNodes.size());
  const int equations = steadyState->numberOfEquations() - static_cast<int>(free_.size());
  if (dependent == equations) return true;
  return refuse(nullptr, formatText("'%s' has %d dependent variables but %d equations besides the SPECIFY equations of "
                                    "its FREE variables",
                                    getName().c_str(), dependent, equations));
}

std::string ReconciliationFlowSheet::evaluationErrorText(const EqNodeException& e, EqNode* equation) {
  std::string where;
  // If the node cannot be printed, str throws a string; where then stays empty and the message is
  // given alone.
  try {
    where = str(e.getNode() ? e.getNode() : equation);
  } catch (const std::string&) {
  }
  return std::string(e.what()) + (where.empty() ? "" : " in " + where);
}

}  // namespace KUTA
