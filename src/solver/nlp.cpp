// Nonlinear programs over NLA equation sets.
#include "solver/nlp.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "flowsheet/device.h"
#include "flowsheet/flowsheet.h"
#include "flowsheet/var_node.h"
#include "solver/nla.h"
#include "solver/problem_text.h"

namespace KUTA {

// The sets, the calc calls and the conditionals start null, so until setEquationSets gives sets
// every query answers as for a problem with no unknowns and no rows.
NLP::NLP(FlowSheet* owner)
    : objectives_(nullptr),
      owner_(owner),
      equalities_(nullptr),
      inequalities_(nullptr),
      calcCalls_(nullptr),
      conditionals_(nullptr) {}

NLP::~NLP() {
  delete equalities_;
  delete inequalities_;
  delete objectives_;
}

// A set handed again as itself is kept, not deleted. The cached empty patterns are dropped in
// every case, because their width was taken from the old objective set's number of unknowns.
void NLP::setEquationSets(NLA* objectives, NLA* equalities, NLA* inequalities) {
  if (equalities_ != equalities) delete equalities_;
  if (inequalities_ != inequalities) delete inequalities_;
  if (objectives_ != objectives) delete objectives_;
  objectives_ = objectives;
  equalities_ = equalities;
  inequalities_ = inequalities;
  for (SmartPtr<SparsityPattern>& p : emptyPatterns_) p = nullptr;
}

// The order is needed: the unknowns are written first, the conditionals then re-select on the new
// values, the calc calls run on them, and only then are the three sets evaluated. Each set is
// handed a null point because the unknowns were already written here. With x null nothing is
// written, and the sets are evaluated again at their current values.
void NLP::setVariables(const double* x) {
  if (objectives_ && x) {
    int j = 0;
    // x must hold numberOfVariables() values; x[j] goes to the j-th variable of the objective set.
    for (EqNode** v = objectives_->variablesBegin(); v != objectives_->variablesEnd(); ++v, ++j)
      static_cast<VarNode*>(*v)->setValue(x[j]);
  }
  if (conditionals_) {
    for (SmartPtr<EqNode>& c : *conditionals_) conditionals::reselect(c.get());
  }
  if (calcCalls_) {
    for (SmartPtr<CalcCall>& call : *calcCalls_) call->evaluate(true);
  }
  for (NLA* set : {objectives_, equalities_, inequalities_})
    if (set) set->setVariables(nullptr);
}

int NLP::numberOfVariables() { return objectives_ ? objectives_->numberOfUnknowns() : 0; }

int NLP::numberOfObjectives() { return objectives_ ? objectives_->numberOfEquations() : 0; }

int NLP::numberOfEqualities() { return equalities_ ? equalities_->numberOfEquations() : 0; }

int NLP::numberOfInequalities() { return inequalities_ ? inequalities_->numberOfEquations() : 0; }

void NLP::resetVariables() {
  if (objectives_) objectives_->resetVariables();
}

void NLP::getVariables(double* x) {
  if (objectives_) objectives_->getVariables(x);
}

void NLP::getBounds(double* lower, double* upper) {
  if (objectives_) objectives_->getBounds(lower, upper);
}

void NLP::evalObjectives(double* f) {
  if (objectives_) objectives_->getResiduals(f);
}

void NLP::evalEqualities(double* g) {
  if (equalities_) equalities_->getResiduals(g);
}

void NLP::evalInequalities(double* h) {
  if (inequalities_) inequalities_->getResiduals(h);
}

void NLP::objectiveJacobian(Matrix* J) {
  if (objectives_) objectives_->jacobian(J);
}

void NLP::equalityJacobian(Matrix* J) {
  if (equalities_) equalities_->jacobian(J);
}

void NLP::inequalityJacobian(Matrix* J) {
  if (inequalities_) inequalities_->jacobian(J);
}

// The pattern of a missing set is made once per slot and kept there until setEquationSets clears
// it. It has no rows and spans numberOfVariables() unknowns. For example, with 5 unknowns and no
// inequality set, inequalityPattern() gives a 0-row pattern over 5 unknowns.
SparsityPattern* NLP::patternOf(NLA* set, SmartPtr<SparsityPattern>& empty) {
  if (set) return set->pattern();
  if (!empty) empty = new SparsityPattern(0, numberOfVariables(), std::vector<int>{0}, std::vector<int>());
  return empty.get();
}

SparsityPattern* NLP::objectivePattern() { return patternOf(objectives_, emptyPatterns_[0]); }

SparsityPattern* NLP::equalityPattern() { return patternOf(equalities_, emptyPatterns_[1]); }

SparsityPattern* NLP::inequalityPattern() { return patternOf(inequalities_, emptyPatterns_[2]); }

std::vector<std::string> NLP::unknownNames() {
  std::vector<std::string> names;
  if (!objectives_) return names;
  std::unique_ptr<NodePaths> paths;
  // The node paths are built once per call and shared by all names. Without an owner,
  // problemVariableName is handed null paths.
  if (owner_) paths.reset(new NodePaths(owner_));
  for (EqNode** v = objectives_->variablesBegin(); v != objectives_->variablesEnd(); ++v) {
    names.push_back(problemVariableName(owner_, *v, paths.get()));
  }
  return names;
}

std::vector<std::pair<std::string, std::string>> NLP::solverParameters() {
  if (!owner_) return {};  // no FlowSheet names the unknowns: "var(k)" would say no more than k
  std::string text;
  // Each name has its whitespace turned into '_' and is joined with one blank. For example, "T in"
  // and "P" give "T_in P".
  for (std::string name : unknownNames()) {
    for (char& c : name)
      if (std::isspace(static_cast<unsigned char>(c))) c = '_';
    // An empty name would leave the blank-separated list unable to mark where one name ends and
    // the next begins, so nothing is sent at all.
    if (name.empty()) return {};  // a name the solver could not tell from the next
    text += (text.empty() ? "" : " ") + name;
  }
  // There are no unknowns, so there is nothing to name.
  if (text.empty()) return {};
  std::vector<std::pair<std::string, std::string>> parameters{{"UnknownNames", text}};
  // The places of the free variables among the unknowns, apart by blanks.
  std::string free;
  // The positions are listed in the order of the unknowns, not of free_. For example, unknowns a,
  // b, c with free_ {c, a} give "0 2". A free variable that is not an unknown is skipped.
  if (!free_.empty() && objectives_) {
    int k = 0;
    for (EqNode** v = objectives_->variablesBegin(); v != objectives_->variablesEnd(); ++v, ++k)
      if (std::find(free_.begin(), free_.end(), *v) != free_.end()) free += (free.empty() ? "" : " ") + std::to_string(k);
  }
  // FreeUnknowns is added only when at least one free variable is an unknown.
  if (!free.empty()) parameters.emplace_back("FreeUnknowns", free);
  return parameters;
}

void NLP::checkBounds(std::ostream& out) {
  if (objectives_) objectives_->checkBounds(out);
}

}  // namespace KUTA
