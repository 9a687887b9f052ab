// Nonlinear programs over NLA equation sets.
#ifndef SOLVER_NLP_H
#define SOLVER_NLP_H

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/smart_ptr.h"
#include "flowsheet/calc_call.h"
#include "flowsheet/eq_node.h"
#include "solver/matrix.h"
#include "solver/sparsity_pattern.h"

namespace KUTA {

class FlowSheet;
class NLA;

// Minimise the objectives over the unknowns subject to equalities g = 0, inequalities h >= 0
// and the unknowns' bounds. The base problem is three NLA sets of one FlowSheet (objective
// functions, equality and inequality constraints) over one variable list, without derivatives;
// the objective set's variables are the unknowns. Every inequality is written as a comparison
// and reads as h >= 0 whichever way round it is written (x >= 1 and 1 <= x both give x - 1).
//
// The virtual operations are all a solver front uses, so that a problem that brings its own
// unknowns, objective and derivatives can derive from this class and leave the sets out. A
// missing set counts as empty: no rows, an empty pattern of no rows, nothing evaluated; without
// an objective set there are no unknowns.
//
// Evaluation errors (EqNodeException, calc-call texts) pass through setVariables and the
// Jacobians to the caller.
class NLP {
public:
  explicit NLP(FlowSheet* owner);
  // Deletes the equality, the inequality and the objective set, in that order.
  virtual ~NLP();
  NLP(const NLP&) = delete;
  NLP& operator=(const NLP&) = delete;

  // The problem takes ownership of the sets (any may be null); sets given earlier are deleted.
  void setEquationSets(NLA* objectives, NLA* equalities, NLA* inequalities);
  // Not owned; run with derivatives on every setVariables.
  void setCalcCalls(std::vector<SmartPtr<CalcCall>>* calls) { calcCalls_ = calls; }
  // If selectors and case chains, re-selected on every setVariables; not owned.
  void setConditionals(std::vector<SmartPtr<EqNode>>* conditionals) { conditionals_ = conditionals; }

  // Writes x into the objective set's variables, re-selects the conditionals, runs the calc
  // calls with derivatives (for the Jacobians that follow) and evaluates the objective, the
  // equality and the inequality set, in that order.
  virtual void setVariables(const double* x);
  virtual int numberOfVariables();
  virtual int numberOfObjectives();
  virtual int numberOfEqualities();
  virtual int numberOfInequalities();
  virtual void resetVariables();
  virtual void getVariables(double* x);
  virtual void getBounds(double* lower, double* upper);
  // The values of the last evaluation.
  virtual void evalObjectives(double* f);
  virtual void evalEqualities(double* g);
  virtual void evalInequalities(double* h);
  // At the last evaluated point; J is laid over the matching pattern.
  virtual void objectiveJacobian(Matrix* J);
  virtual void equalityJacobian(Matrix* J);
  virtual void inequalityJacobian(Matrix* J);
  // Built on the first request by the set (see NLA::pattern).
  virtual SparsityPattern* objectivePattern();
  virtual SparsityPattern* equalityPattern();
  virtual SparsityPattern* inequalityPattern();

  // Parameters the solver is given before each solve besides the user's options, as a name and
  // its text: what the problem knows of itself that the options cannot say. Here, for a problem
  // with an owner, "UnknownNames", the unknowns' names as the owner prints them (blanks in a name
  // written as '_'), which the solver's messages name them by; an estimation gives its parameters' names
  // and the accuracy of its differenced gradient (see ML::solverParameters). A plug-in that
  // does not take one solves without it.
  virtual std::vector<std::pair<std::string, std::string>> solverParameters();
  // The unknowns' names as the owner prints them, in the order of the solver's unknowns.
  std::vector<std::string> unknownNames();
  // The variables an optimisation leaves free (its FREE section): the solver is given their
  // places among its unknowns ("FreeUnknowns"), and says a failure's distance in them rather than
  // in a variable the equalities compute from them.
  void setFreeVariables(const std::vector<EqNode*>& free) { free_ = free; }

  // The bounds report of the objective set's variables; nothing without an objective set.
  void checkBounds(std::ostream& out);

  NLA* getObjectives() const { return objectives_; }
  NLA* getEqualities() const { return equalities_; }
  NLA* getInequalities() const { return inequalities_; }
  FlowSheet* getOwner() const { return owner_; }

private:
  SparsityPattern* patternOf(NLA* set, SmartPtr<SparsityPattern>& empty);

  NLA* objectives_;
  FlowSheet* owner_;
  std::vector<EqNode*> free_;
  NLA* equalities_;
  NLA* inequalities_;
  std::vector<SmartPtr<CalcCall>>* calcCalls_;
  std::vector<SmartPtr<EqNode>>* conditionals_;
  // The 0-row patterns that stand for missing sets.
  SmartPtr<SparsityPattern> emptyPatterns_[3];
};

}  // namespace KUTA

#endif
