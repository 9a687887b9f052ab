// What the optimisation, estimation and reconciliation entries of the simulation task hand to
// the road they share: the solve of one nonlinear program through an NLP or MINLP plug-in.
#ifndef TASKS_NLP_ENTRY_H
#define TASKS_NLP_ENTRY_H

#include <functional>

namespace KUTA {

class NLP;

struct NLPEntry {
  enum Kind { OPTIMIZATION, ESTIMATION, RECONCILIATION };

  Kind kind = OPTIMIZATION;
  NLP* problem = nullptr;
  // Optimisation only: the problem has Integer unknowns, so the MINLP driver is taken.
  bool integerVariables = false;
  // Run after the solver is made and before the solve; false ends the entry (the step has
  // written its text and set the flag). Texts thrown here leave the entry.
  std::function<bool()> beforeSolve;
  // The report of a successful solve, before the closing line.
  std::function<void()> report;
  // Run where the solve failed, after "... could not be solved!": what the entry tells of the
  // point the solver stopped at. Nothing by default.
  std::function<void()> failed;
  // Run where a stop request ended the entry, before its line "... stopped": what the entry
  // tells of the point it stopped at. Nothing by default.
  std::function<void()> stopped;
  // Run where the solver failed, before the failure is told (with the solver's text): true where
  // the entry's own final check of the point the solver stopped at judges it, as it judges the
  // point of a solve that succeeded (a dynamic estimation, whose solver judged the point on
  // simulations at the integrator's tolerances, measured on tighter ones); the report then gives
  // the verdict, and the solver's text is no error. None by default.
  std::function<bool(const std::string&)> rescue;
  // Run where the solve succeeded (or was rescued), before the report: true where the entry's own
  // test of the point moved the problem's unknowns to a better one (an estimation whose
  // predictions do not depend on a parameter there, and a move of it across its bounds lowers
  // the objective), from which the solver then solves again. A text thrown here is the entry's
  // failure. None by default.
  std::function<bool()> resume;

  // "Optimization of '", "Estimation of '" or "Reconciliation of '".
  const char* prefix() const;
  // "optimization", "estimation" or "reconciliation".
  const char* noun() const;
  // "Optimization", "Estimation" or "Reconciliation".
  const char* title() const;
};

}  // namespace KUTA

#endif
