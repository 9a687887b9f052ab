// Differential-algebraic problems F(t, y, y') = 0 over expression trees.
#ifndef SOLVER_DAE_H
#define SOLVER_DAE_H

#include <memory>
#include <ostream>
#include <vector>

#include "core/smart_ptr.h"
#include "flowsheet/calc_call.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/eq_tape.h"
#include "flowsheet/row_derivatives.h"
#include "flowsheet/var_node.h"
#include "solver/matrix.h"
#include "solver/sparsity_pattern.h"
#include "solver/tape_row_fill.h"

namespace KUTA {

class FlowSheet;

// The residual nodes, the solution components y (each with its derivative node y') and
// the time node of a FlowSheet. Values live in the trees: setValues evaluates, and
// getResiduals and the Jacobians read what the last evaluation left. Variable i and its
// derivative node carry index i once numbered (on the first pattern request or
// numberVariables). Evaluation errors pass through to the caller.
//
// Once compiled, the equations are evaluated and differentiated from an EqTape with the same
// results; the interior nodes of the trees are then written only when an equation is handed
// out (getEquation), so that whoever walks it finds what the evaluation left.
class DAE {
public:
  DAE(EqNode* time, FlowSheet* owner);
  virtual ~DAE();
  DAE(const DAE&) = delete;
  DAE& operator=(const DAE&) = delete;

  // Appends the node unless its code is 15.
  void addVariable(EqNode* node);
  void addVariables(EqNode** first, EqNode** last);
  void addSmartVariables(SmartPtr<VarNode>* first, SmartPtr<VarNode>* last);
  void addEquation(EqNode* equation) { equations_.push_back(equation); }
  void addEquations(EqNode** first, EqNode** last);
  // Not owned; run before every evaluation.
  void setCalcCalls(std::vector<SmartPtr<CalcCall>>* calls) { calcCalls_ = calls; }
  std::vector<SmartPtr<CalcCall>>* getCalcCalls() const { return calcCalls_; }
  // Whether calc calls feed the equations (their partials come only from jacobianY).
  bool hasCalcCalls() const { return calcCalls_ && !calcCalls_->empty(); }
  // If selectors (NODE_IF) and first selectors of case chains (NODE_CASE); copied.
  void setConditionals(const std::vector<SmartPtr<EqNode>>& conditionals) { conditionals_ = conditionals; }
  // The structural index and the per-variable index array (not owned).
  void setIndex(int index, int* variableIndex);

  int numberOfEquations() const { return static_cast<int>(equations_.size()); }
  int numberOfVariables() const { return static_cast<int>(variables_.size()); }
  EqNode* getEquation(int i) const {
    syncTrees();
    return equations_[static_cast<size_t>(i)];
  }
  EqNode* getVariable(int i) const { return variables_[static_cast<size_t>(i)]; }
  int getIndex() const { return index_; }
  int* getVariableIndex() const { return variableIndex_; }
  double* getTime() const { return time_->getValuePtr(); }
  double* getTimePtr() const { return time_->getValuePtr(); }
  double getTimeValue() const { return *time_->getActiveValue(); }
  void setTime(double t) { time_->setValue(t); }
  FlowSheet* getOwner() const { return owner_; }

  // Numbers variable i and its derivative node (made on first request) with index i, once.
  virtual void numberVariables();
  // Asks for the equations to be evaluated and differentiated from a tape, compiled at the
  // first evaluation or Jacobian (after the consistency check, once).
  void compile() { compileWanted_ = true; }
  // Compiles again, when next used, after a change of the equations' trees.
  void recompile();
  // Whether the tape is asked for (and was not found unusable).
  bool usesTape() const { return compileWanted_; }
  // The compiled tape, if any.
  EqTape* tape() const { return tape_.get(); }
  // The calc calls without derivatives, then every equation, in order.
  virtual void evaluate();

  // time := *t, variable i := y[i], its derivative node := yp[i]; then evaluate.
  void setValues(const double* t, const double* y, const double* yp);
  void getValues(double* y, double* yp);
  void getBounds(double* lower, double* upper);
  void getResiduals(double* res);

  // dF/dy, dF/dy' and dF/dy + c dF/dy' at the last evaluated point into m, laid over this
  // DAE's patternY, patternYp, or any of the three patterns. jacobianY runs the calc calls
  // with derivatives first; the other two use the partials it left.
  void jacobianY(Matrix* m);
  void jacobianYp(Matrix* m);
  void iterationMatrix(Matrix* m, double c);
  // One entry each, after running the calc calls with derivatives.
  double derivative(int equation, int variable);
  double derivativeYp(int equation, int variable);

  SparsityPattern* patternY();
  SparsityPattern* patternYp();
  SparsityPattern* patternUnion();

  // Whether a condition now asks for another selection than the stored one.
  bool conditionalsChanged();
  // Takes the selections the conditions ask for.
  void updateConditionals();

  void checkBounds(std::ostream& out);

protected:
  // Indexes 0 .. n-1 for the variables and their derivative nodes.
  void numberList();
  void runCalcCalls(bool withDerivatives);
  // Walks m's pattern in entry order, writing value(equation, variable column).
  template <class F>
  void fill(Matrix* m, F value);
  enum PatternKind { PatternY, PatternYp, PatternUnion };
  SmartPtr<SparsityPattern> buildPattern(PatternKind kind);
  // The three Jacobians from the tape: kind as the pattern kinds, c the factor of dF/dy'.
  void fillFromTape(Matrix* m, PatternKind kind, double c);
  // Writes what the tape evaluated into the trees, when they do not hold it yet.
  // Through the owner, whose other problems may have evaluated the same nodes.
  void syncTrees() const;

  FlowSheet* owner_;
  std::vector<EqNode*> equations_;
  std::vector<EqNode*> variables_;
  EqNode* time_;
  SmartPtr<SparsityPattern> patternY_;
  SmartPtr<SparsityPattern> patternYp_;
  SmartPtr<SparsityPattern> patternUnion_;
  std::vector<SmartPtr<CalcCall>>* calcCalls_;
  std::vector<SmartPtr<EqNode>> conditionals_;
  int index_;
  int* variableIndex_;
  bool numbered_;
  // The long rows of the Jacobians, prepared anew for each, in storage kept between them.
  RowDerivatives rows_;
  // The tape, compiled when first needed (ensureTape); its inputs bound by bindInputs.
  EqTape* ensureTape();
  // Inputs 0 .. n-1 the variables, n .. 2n-1 their derivative nodes, 2n the time.
  std::vector<double*> tapeInputs() const;
  void bindInputs();
  std::unique_ptr<EqTape> tape_;
  bool compileWanted_ = false;
  // Lanes of the tape's derivative sweeps.
  std::vector<const double*> lanes_;
  std::vector<double> laneValues_;
  // The tape's batches of rows for each pattern kind.
  TapeRowFill batches_[3];
  unsigned long tapeCompiles_ = 0;
  std::vector<int> laneFailures_;
};

template <class F>
inline void DAE::fill(Matrix* m, F value) {
  m->reset(false);
  SparsityPattern* p = m->getPattern();
  const std::vector<int>& starts = p->getRowStarts();
  const std::vector<int>& columns = p->getColumns();
  const std::vector<double*>& elements = m->getElements();
  const bool transposed = p->isTransposed();
  for (int r = 0; r < p->storedRows(); ++r) {
    for (int k = starts[static_cast<size_t>(r)]; k < starts[static_cast<size_t>(r) + 1]; ++k) {
      const int c = columns[static_cast<size_t>(k)];
      *elements[static_cast<size_t>(k)] = transposed ? value(c, r) : value(r, c);
    }
  }
}

}  // namespace KUTA

#endif
