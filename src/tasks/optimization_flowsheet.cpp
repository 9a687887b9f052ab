// The FlowSheet of an Optimization and the building of its nonlinear program.
#include "tasks/optimization_flowsheet.h"

#include <algorithm>
#include <exception>

#include <boost/any.hpp>

#include "core/exception.h"
#include "core/md_error.h"
#include "flowsheet/eq_node_array.h"
#include "flowsheet/node_builders.h"
#include "flowsheet/var_node.h"
#include "language/model.h"
#include "language/node_type.h"
#include "language/str_node.h"
#include "language/sym_equation.h"
#include "solver/nla.h"
#include "solver/nlp.h"
#include "tasks/device_data.h"

namespace KUTA {

OptimizationFlowSheet::OptimizationFlowSheet(Model* model) : FlowSheet(model), integerVariables_(false) {}

OptimizationFlowSheet::~OptimizationFlowSheet() {
  // The inner FlowSheet is released before the program, and both go before the FlowSheet base
  // destructor runs.
  inner_.reset();
  problem_.reset();
}

void OptimizationFlowSheet::checkConsistency(std::ostream& out) {
  Model* model = getModel();
  const bool optimization = model && model->getKind() == Model::TYPE_OPTIMIZATION;
  // An Optimization is forced to be static before it is expanded and before the base check reads
  // the attribute.
  if (optimization) model->setAttribute("Dynamic", boost::any(false));
  if (!isExpanded()) expand();
  FlowSheet::checkConsistency(out);
  // The program is built only once, only after a check that left the sheet OK with an NLA, and the
  // inner FlowSheet only after a successful build.
  if (optimization && !problem_ && isOk() && getNLA() && buildProblem()) buildInnerFlowSheet();
}

void OptimizationFlowSheet::buildInnerFlowSheet() {
  const boost::any option = getAttributeValue("NLPSolveNLA");
  const bool* solveFirst = boost::any_cast<bool>(&option);
  // An absent option, or one that holds anything but a bool, makes any_cast return null, and then
  // there is no inner FlowSheet.
  if (!solveFirst || !*solveFirst) return;
  Model* base = getModel()->getBase();
  while (base && base->getKind() != Model::TYPE_FLOWSHEET) base = base->getBase();
  if (base) inner_.reset(new FlowSheet(base));
}

namespace {

// Every Real parameter under `to` takes the value of the parameter at the same place under
// `from`, a device of the same model: the base devices in turn, and the declared devices of
// the same names. A parameter whose size differs is left.
void copyParameters(Device* from, Device* to) {
  if (!from || !to) return;
  // The recursion pairs from's base chain with to's level by level and stops when either chain
  // ends.
  copyParameters(from->getBase(), to->getBase());
  for (Device* child : to->getChildren()) {
    const Model* model = child->getModel();
    // Each child of to is paired with the first non-outer child of from whose model has the same
    // name.
    if (child->getOuter() || !model || child->getKind() == Model::TYPE_PLUGIN) continue;
    for (Device* source : from->getChildren()) {
      const Model* named = source->getModel();
      if (named && !source->getOuter() && named->getName() == model->getName()) {
        copyParameters(source, child);
        break;
      }
    }
  }
  // This test comes after the recursion, so a device that is not a parameter still has its
  // children copied. Elements are paired by flat index.
  if (!to->isParameter() || to->getValues().size() != from->getValues().size()) return;
  const long size = to->getValues().size();
  for (long i = 0; i < size; ++i) {
    const unsigned k = static_cast<unsigned>(i);
    EqNode* target = to->getValues()[k].get();
    const EqNode* source = from->getValues()[k].get();
    if (target && source && target->getValuePtr() && source->getValuePtr()) target->setValue(*source->getValuePtr());
  }
}

}  // namespace

void OptimizationFlowSheet::guessInnerFlowSheet() {
  if (!inner_) return;
  Device* base = getBase();
  while (base && base->getModel() != inner_->getModel()) base = base->getBase();
  if (!base) return;
  // The inner FlowSheet solves the program's model: the parameters as the Optimization's SET
  // left them, over the values of the FlowSheet's own SET.
  copyParameters(base, inner_.get());
  try {
    // The guesses are evaluated on this sheet. An error is recorded and then rethrown, so the
    // caller sees it too.
    evalGuesses(std::vector<MDArray::Range>());
  } catch (const SmartPtr<Exception>& e) {
    if (e) addException(e);
    throw;
  }
  // A temporary one-slot tree over the base device: record takes its current values, restore
  // writes them into the inner FlowSheet by model name, and the tree is freed at the end of the
  // scope.
  DeviceData guessed(base, nullptr, nullptr);
  guessed.setHistorySize(1);
  guessed.record();
  guessed.restore(inner_.get(), nullptr);
}

bool OptimizationFlowSheet::refuse(const StrNode* at, const std::string& message) {
  const Model* model = getModel();
  // The position is taken from at when given, otherwise from the model. Since refuse always
  // returns false, callers can write ok = refuse(...).
  addException(makeError(at ? at->getFile() : model->getFile(), at ? at->getLine() : model->getLine(), "%s",
                         message.c_str()));
  return false;
}

NLA* OptimizationFlowSheet::newSet() {
  // Every set shares the sheet's calc calls, its conditionals and all of its variables.
  NLA* set = new NLA(this, false);
  set->setCalcCalls(&getCalcCalls());
  set->setConditionals(&getConditionalNodes());
  std::vector<EqNode*>& variables = getVariableList();
  set->addVariables(variables.data(), variables.data() + variables.size());
  return set;
}

bool OptimizationFlowSheet::expandObjective(const StrNode* expression, const SmartPtr<SymEquation>& equation,
                                            bool negate) {
  SmartPtr<EqNodeArray> array;
  try {
    // An Exception is recorded as thrown. An MDArray::Error, a thrown text or a std::exception
    // becomes an error at the expression.
    array = expand(expression, this, std::vector<MDArray::Range>());
  } catch (const SmartPtr<Exception>& e) {
    if (e) addException(e);
    return false;
  } catch (const MDArray::Error& e) {
    return refuse(expression, e.what());
  } catch (const std::string& text) {
    return refuse(expression, text);
  } catch (const std::exception& e) {
    return refuse(expression, e.what());
  }
  // Any error already recorded on the sheet, even an earlier one, makes this fail.
  if (!array || hasErrors()) return false;
  for (long i = 0; i < array->getSize(); ++i) {
    SmartPtr<EqNode> root = array->getElement(static_cast<int>(i));
    if (!root) return refuse(expression, "an element of the objective is empty");
    // MAXIMIZE becomes the minimisation of nodeSub built with an empty left operand.
    if (negate) root = nodeSub(SmartPtr<EqNode>(), root);
    root->setEquation(equation.get());
    objectives_.push_back(root);
  }
  return true;
}

bool OptimizationFlowSheet::buildProblem() {
  Model* model = getModel();
  const std::string owner = getName();
  // Every list and flag is cleared, so a repeated build starts fresh.
  free_.clear();
  objectives_.clear();
  inequalities_.clear();
  integerVariables_ = false;

  // FREE: each variable gives up its SPECIFY equation.
  std::vector<EqNode*> released;
  bool ok = true;
  // A bad entry does not stop the loop, so every FREE entry is checked and reported.
  for (const SmartPtr<StrNode>* e = model->freeBegin(); e != model->freeEnd(); ++e) {
    const StrNode* entry = e->get();
    if (!entry) {
      ok = false;  // the reader has reported the entry
      continue;
    }
    const std::string name = model->str(entry);
    EqNode* node = getVariableFromNode(entry);
    if (!node || node->getType() != NODE_VARIABLE ||
        std::find(getVariableList().begin(), getVariableList().end(), node) == getVariableList().end()) {
      ok = refuse(entry, "'" + name + "' is not a variable of '" + owner + "'");
      continue;
    }
    EqNode* specification = nullptr;
    // This takes the first SPECIFY whose left side shares the variable's storage and that no
    // earlier entry released. A variable named twice in FREE therefore needs two SPECIFY
    // equations, or the second entry is refused.
    for (EqNode* s : getSpecificationList()) {
      EqNode* left = s ? s->leftNode() : nullptr;
      if (left && left->getValuePtr() == node->getValuePtr() &&
          std::find(released.begin(), released.end(), s) == released.end()) {
        specification = s;
        break;
      }
    }
    if (!specification) {
      ok = refuse(entry, "FREE variable '" + name + "' has no SPECIFY equation");
      continue;
    }
    released.push_back(specification);
    free_.push_back(node);
  }

  // Objectives: MINIMIZE as written, MAXIMIZE negated.
  for (const SmartPtr<SymEquation>* e = model->minimizeBegin(); e != model->minimizeEnd(); ++e) {
    if (*e && (*e)->getExpression() && !expandObjective((*e)->getExpression(), *e, false)) ok = false;
  }
  for (const SmartPtr<SymEquation>* e = model->maximizeBegin(); e != model->maximizeEnd(); ++e) {
    if (*e && (*e)->getExpression() && !expandObjective((*e)->getExpression(), *e, true)) ok = false;
  }
  // The empty-objective error is only added when nothing failed before it, which avoids a second
  // error after a failed objective.
  if (ok && objectives_.empty()) ok = refuse(nullptr, "'" + owner + "' has nothing to MINIMIZE or MAXIMIZE");

  // Inequalities, each a comparison expanded element by element.
  for (const SmartPtr<SymEquation>* e = model->inequalitiesBegin(); e != model->inequalitiesEnd(); ++e) {
    if (!*e || !(*e)->getExpression()) continue;
    SmartPtr<EqNodeArray> array;
    try {
      array = expandEquation(e->get(), std::vector<MDArray::Range>());
    } catch (const SmartPtr<Exception>& x) {
      if (x) addException(x);
      ok = false;
      continue;
    } catch (const MDArray::Error& x) {
      ok = refuse((*e)->getExpression(), x.what());
      continue;
    } catch (const std::string& text) {
      ok = refuse((*e)->getExpression(), text);
      continue;
    }
    if (!array || hasErrors()) {
      ok = false;
      continue;
    }
    for (long i = 0; i < array->getSize(); ++i) {
      SmartPtr<EqNode> root = array->getElement(static_cast<int>(i));
      // Empty elements of an inequality are skipped, unlike empty elements of an objective, which
      // are refused.
      if (!root) continue;
      root->setEquation(e->get());
      inequalities_.push_back(root);
    }
  }
  // The build is all or nothing: the lists are emptied and problem_ stays null.
  if (!ok || hasErrors()) {
    free_.clear();
    objectives_.clear();
    inequalities_.clear();
    return false;
  }

  NLA* objectives = newSet();
  for (SmartPtr<EqNode>& root : objectives_) objectives->addEquation(root.get());
  // The equalities are the model's equations plus every SPECIFY not released, so each FREE
  // variable becomes an unknown of the program.
  NLA* equalities = newSet();
  std::vector<EqNode*>& equations = getEquationList();
  equalities->addEquations(equations.data(), equations.data() + equations.size());
  for (EqNode* s : getSpecificationList()) {
    if (std::find(released.begin(), released.end(), s) == released.end()) equalities->addEquation(s);
  }
  NLA* inequalities = newSet();
  for (SmartPtr<EqNode>& root : inequalities_) inequalities->addEquation(root.get());

  problem_.reset(new NLP(this));
  problem_->setEquationSets(objectives, equalities, inequalities);
  problem_->setFreeVariables(free_);
  problem_->setCalcCalls(&getCalcCalls());
  problem_->setConditionals(&getConditionalNodes());
  // Every set holds all of the sheet's variables, so any Integer variable of the sheet sets the
  // flag. The cast takes each variable to be a VarNode.
  for (EqNode** v = objectives->variablesBegin(); v != objectives->variablesEnd(); ++v) {
    if (static_cast<VarNode*>(*v)->isInteger()) integerVariables_ = true;
  }
  return true;
}

}  // namespace KUTA
