// The FlowSheet's equations split into states, algebraic variables and inputs.
#ifndef SOLVER_DAE_STATE_SPACE_H
#define SOLVER_DAE_STATE_SPACE_H

#include <vector>

#include "solver/dae.h"

namespace KUTA {

// A DAE whose specified variables are taken out of the solution components as inputs u,
// and whose remaining variables are ordered as states x (those whose time derivative
// occurs in the FlowSheet's main DAE) followed by algebraic variables. Once numbered, the
// variable list holds states then algebraic variables with indexes 0 .. n-1, and input k
// (with its derivative node) carries index n + k. A specified variable is an input and
// never a state.
class DAEStateSpace : public DAE {
public:
  // mainDAE: the FlowSheet's main DAE, whose dF/dy' pattern tells the states (not owned;
  // may be given later with setMainDAE, before the numbering).
  DAEStateSpace(EqNode* time, FlowSheet* owner, DAE* mainDAE = nullptr);
  ~DAEStateSpace() override;

  void setMainDAE(DAE* mainDAE) { mainDAE_ = mainDAE; }
  DAE* getMainDAE() const { return mainDAE_; }

  // For each specification equation, the first variable of the list that is its left
  // operand becomes an input; a specification of anything else adds none.
  void addInputs(EqNode** first, EqNode** last);
  int numberOfInputs() const { return static_cast<int>(inputs_.size()); }
  // Both number the variables first.
  int numberOfStates();
  int numberOfAlgebraics();
  void setNumberOfStates(int n);

  // States from the main DAE's dF/dy' entries in entry order, matched by node; main-DAE
  // columns without a counterpart here are ignored. Once.
  void numberVariables() override;

  // state i := x[i] and its derivative := xp[i]; algebraic i := y[i]; input k := u[k];
  // then evaluate.
  void setValues(const double* x, const double* xp, const double* y, const double* u);
  using DAE::setValues;
  void setInputs(const double* u);
  void getInputs(double* u);
  void getInputBounds(double* lower, double* upper);
  // dF/du after running the calc calls with derivatives.
  double derivativeU(int equation, int input);
  // dF/du into m, laid over patternU (column c of the pattern is input c - n).
  void jacobianU(Matrix* m);
  // One row per equation holding the indexes n + k of its inputs, sorted and unique; its
  // column count is n + the number of inputs, so that the stored indexes lie inside it.
  SparsityPattern* patternU();

private:
  DAE* mainDAE_;
  std::vector<EqNode*> inputs_;
  SmartPtr<SparsityPattern> patternU_;
  int states_;
  int algebraics_;
};

}  // namespace KUTA

#endif
