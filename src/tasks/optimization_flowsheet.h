// The FlowSheet of an Optimization: its nonlinear program over the steady-state unknowns.
#ifndef TASKS_OPTIMIZATION_FLOWSHEET_H
#define TASKS_OPTIMIZATION_FLOWSHEET_H

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/smart_ptr.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/flowsheet.h"

namespace KUTA {

class NLA;
class NLP;
class StrNode;

// A FlowSheet that also holds the nonlinear program of an Optimization entity, built by its
// consistency check over the steady-state unknowns (every variable of the FlowSheet, in its
// order):
// - objectives: the MINIMIZE expressions, then the MAXIMIZE ones negated, each expanded in the
//   FlowSheet (an array expression gives one objective per element);
// - equalities: the model equations and the SPECIFY equations, without the SPECIFY equation of
//   each FREE variable;
// - inequalities: the comparisons written among the equations, each read as h >= 0.
// The integer-variables flag tells whether an unknown is an Integer. With the option
// "NLPSolveNLA" set, the consistency check also makes the inner FlowSheet: a plain FlowSheet of
// the FlowSheet entity the Optimization derives from (the first FlowSheet up its chain of
// bases), which the optimisation task solves at its SPECIFY values, from its GUESS, the
// Optimization's GUESS and its GuessFile, and whose solved variables become the program's
// starting point. The problem and the inner FlowSheet are owned and deleted before the
// FlowSheet part.
class OptimizationFlowSheet : public FlowSheet {
public:
  explicit OptimizationFlowSheet(Model* model);
  ~OptimizationFlowSheet() override;

  // For an Optimization model: the option Dynamic is set to false (the problem is a steady
  // state), the FlowSheet is expanded when it is not and checked as any FlowSheet (its SPECIFY
  // equations, those of the FREE variables among them, make it square), then, without error,
  // the program is built. Each refusal is an error diagnostic at the entry's file and line, or
  // at the model's for the whole; then there is no problem. A second check does nothing once
  // the problem exists.
  void checkConsistency(std::ostream& out) override;

  // The program; null until it is built.
  NLP* getProblem() const { return problem_.get(); }
  bool hasIntegerVariables() const { return integerVariables_; }
  // The FlowSheet simulated before the optimisation when "NLPSolveNLA" is set; null when the
  // option is not set, the program was not built or the Optimization derives from no
  // FlowSheet. It is neither expanded nor checked here: its simulation does both.
  FlowSheet* getInnerFlowSheet() const { return inner_.get(); }
  // The Real parameters of the inner FlowSheet take the Optimization's values (its SET
  // over its FlowSheet's), and the GUESS statements of the Optimization and of its bases (its
  // own last, so they stay) are applied to its variables, whose values then go to the variables
  // of the same names in the inner FlowSheet: what the inner FlowSheet's simulation starts
  // from after its own SET and GUESS.
  // Nothing without an inner FlowSheet. A structural fault of a statement is kept with this
  // FlowSheet's diagnostics and thrown on.
  void guessInnerFlowSheet();
  // The variables named in FREE, in their order.
  const std::vector<EqNode*>& getFreeVariables() const { return free_; }

private:
  bool buildProblem();
  // The inner FlowSheet, when "NLPSolveNLA" is set and a FlowSheet is among the bases.
  void buildInnerFlowSheet();
  // An error diagnostic at the entry (the model when null); always false.
  bool refuse(const StrNode* at, const std::string& message);
  // A new equation set over the steady-state unknowns.
  NLA* newSet();
  // Appends each element of the expanded expression of the entry to roots (negated when
  // negate); false after an expansion fault.
  bool expandObjective(const StrNode* expression, const SmartPtr<SymEquation>& equation, bool negate);

  std::unique_ptr<NLP> problem_;
  std::unique_ptr<FlowSheet> inner_;
  bool integerVariables_;
  std::vector<EqNode*> free_;
  // The expanded objectives and inequalities, which the sets hold by plain pointer.
  std::vector<SmartPtr<EqNode>> objectives_;
  std::vector<SmartPtr<EqNode>> inequalities_;
};

}  // namespace KUTA

#endif
