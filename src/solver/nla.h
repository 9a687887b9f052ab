// Nonlinear algebraic equation sets over expression trees.
#ifndef SOLVER_NLA_H
#define SOLVER_NLA_H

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

// Appends to out, for every variable leaf (NODE_VARIABLE, NODE_VARIABLE_REF and code 15)
// of the tree whose index lies in [first, limit), that index plus offset. An "in" variable
// connected to a source (its left child) counts with the source's index. Derivative nodes
// give nothing; plug-in outputs give the variables of their inputs; every other node gives
// those of its children. The walk uses no stack frame per node. Nothing is sorted.
void collectVariableIndices(EqNode* root, int limit, int offset, std::vector<int>& out, int first = 0);
// The same walk for the derivative leaves (NODE_DERIVATIVE): the index of the leaf's
// variable (of the source when that variable is a connected "in" variable) plus offset,
// for indexes in [0, limit); variable leaves give nothing.
void collectDerivativeIndices(EqNode* root, int limit, int offset, std::vector<int>& out);
// Sorts the entries of out from position start on and drops repeats.
void sortRowTail(std::vector<int>& out, std::size_t start);

// F(x) = 0 over equation roots of a FlowSheet. The unknowns are the n variables, followed
// with derivatives by their n derivative nodes (unknown n + j is the derivative of variable
// j). Comparisons give residuals that are positive when they hold strictly: a > b, a >= b,
// b < a and b <= a all give a - b. A NODE_DIFF root stands for the time derivative of an
// earlier equation (its left child): its residual is the sum over that equation's
// variables of dF/dx_j x_j', and its row holds the derivative columns n + j.
//
// Values live in the trees: setVariables evaluates, getResiduals and jacobian read what
// the last evaluation left. Evaluation errors (EqNodeException, calc-call texts) pass
// through to the caller. Once compiled, the equations are evaluated and differentiated from
// an EqTape with the same results; the trees' interior nodes are written when the
// equations are handed out (getEquations).
class NLA {
public:
  NLA(FlowSheet* owner, bool withDerivatives);
  virtual ~NLA();
  NLA(const NLA&) = delete;
  NLA& operator=(const NLA&) = delete;

  void addEquation(EqNode* equation);
  void addEquations(EqNode** first, EqNode** last);
  void addSmartEquations(SmartPtr<EqNode>* first, SmartPtr<EqNode>* last);
  // Only NODE_VARIABLE nodes are taken; parameters, derivative nodes and the rest are skipped.
  void addVariables(EqNode** first, EqNode** last);
  void addSmartVariables(SmartPtr<VarNode>* first, SmartPtr<VarNode>* last);
  // Not owned; run before every evaluation (and with derivatives before every Jacobian).
  void setCalcCalls(std::vector<SmartPtr<CalcCall>>* calls) { calcCalls_ = calls; }
  // If selectors (NODE_IF) and case selector chains (NODE_CASE) re-selected before each
  // evaluation; not owned.
  void setConditionals(std::vector<SmartPtr<EqNode>>* conditionals) { conditionals_ = conditionals; }
  std::vector<SmartPtr<EqNode>>* getConditionals() const { return conditionals_; }

  int numberOfEquations() const { return static_cast<int>(equations_.size()); }
  int numberOfVariables() const { return static_cast<int>(variables_.size()); }
  int numberOfUnknowns() const { return withDerivatives_ ? 2 * numberOfVariables() : numberOfVariables(); }
  EqNode** getEquations() {
    syncTrees();
    return equations_.data();
  }
  EqNode** equationsEnd() { return equations_.data() + equations_.size(); }
  // Asks for the equations to be evaluated and differentiated from a tape, compiled at the
  // first evaluation or Jacobian (after the consistency check, once).
  void compile() { compileWanted_ = true; }
  // Compiles again, when next used, after a change of the equations' trees.
  void recompile();
  // Whether the tape is asked for (and was not found unusable).
  bool usesTape() const { return compileWanted_; }
  // The compiled tape, if any.
  EqTape* tape() const { return tape_.get(); }
  EqNode** variablesBegin() { return variables_.data(); }
  EqNode** variablesEnd() { return variables_.data() + variables_.size(); }
  bool withDerivatives() const { return withDerivatives_; }
  FlowSheet* getOwner() const { return owner_; }

  // The active values of the variables, then with derivatives of their derivative nodes
  // (made when missing).
  void getVariables(double* x);
  // The defaults of the variables, then with derivatives of their derivative nodes, in the
  // order of getVariables.
  void getDefaults(double* x);
  void getBounds(double* lower, double* upper);
  // Writes x (unless null) into the unknowns, re-selects the conditionals, runs the calc
  // calls and evaluates every equation. The calls run without derivatives, unless a NODE_DIFF
  // root is among the equations: its residual takes the operand's partial derivatives, those
  // of the calls among them, which must be those of this point.
  void setVariables(const double* x);
  void getResiduals(double* res);
  // Every structural entry at the last evaluated point, through J's element pointers; J is
  // laid over this NLA's pattern. The calc calls are run with derivatives first.
  void jacobian(Matrix* J);
  // A part of the system, at the cost of its own equations: unknown cols[k] := x[k] for k < m,
  // the conditionals that select among branches of those equations re-selected (in list
  // order), the calc calls run as by setVariables, then only the equations rows[0] to
  // rows[count - 1] evaluated, by their trees. The other equations keep the values of their
  // last evaluation, and their conditionals their selection: a conditional is re-selected,
  // from the point of that moment, whenever an equation holding it is evaluated, so an
  // equation evaluated alone sees what the whole evaluation would show it. The residuals and
  // Jacobian of the whole system ask for an evaluation of the whole first.
  void setVariablesOfRows(int m, const int* cols, const double* x, int count, const int* rows);
  // The residuals of the equations rows[0] to rows[count - 1], as getResiduals gives them.
  void getResidualsOfRows(int count, const int* rows, double* res);
  // The pattern's entries of those equations, row after row, each in pattern order, into
  // values; the calc calls are run with derivatives first.
  void jacobianOfRows(int count, const int* rows, double* values);
  // Every variable to its default; derivative nodes to theirs with derivatives, else an
  // existing derivative node to 0.
  void resetVariables();
  // Built on the first call, then kept: numbers the variables (and derivative nodes) by
  // position, raises each default by 1e-6 times the position, and collects each row's
  // columns. Throws the text "the differentiated equation of a diff row is not in the set"
  // for a NODE_DIFF root whose operand is not an earlier equation.
  SparsityPattern* pattern();
  // The start of unknown j as the model gives it, for a start value it was handed: the
  // default before pattern() raised it where value is that raised default, else value.
  double modelStart(int j, double value) const;
  void checkBounds(std::ostream& out);

private:
  // dF_i/d unknown, with the comparison signs.
  double rowDerivative(int i, EqNode* unknown);
  // The same from the tree, whatever the tape holds.
  double treeRowDerivative(int i, EqNode* unknown);
  // Evaluates equation e by its tree, the comparisons as left minus right or the reverse.
  static void evaluateEquation(EqNode* e);
  // The residual of a NODE_DIFF row whose operand is row r: d/dt F_r(x) by the chain rule over
  // the operand's variable columns, with F_r's derivatives from derivative (rowDerivative, or
  // treeRowDerivative where only the trees hold this point).
  double diffResidual(int r, double (NLA::*derivative)(int, EqNode*));
  // The comparisons whose rows rowDerivative takes apart.
  static bool isComparison(int type);
  EqNode* unknown(int column);
  void runCalcCalls(bool withDerivatives);
  // Through the owner, whose other problems may have evaluated the same nodes.
  void syncTrees();

  std::vector<EqNode*> equations_;
  // How many of the equations are NODE_DIFF roots.
  int diffRoots_ = 0;
  std::vector<EqNode*> variables_;
  SmartPtr<SparsityPattern> pattern_;
  // Each unknown's default as the model gave it and as pattern() raised it.
  std::vector<double> modelDefaults_, raisedDefaults_;
  std::vector<SmartPtr<CalcCall>>* calcCalls_;
  std::vector<SmartPtr<EqNode>>* conditionals_;
  FlowSheet* owner_;
  bool withDerivatives_;
  // For each equation: the row of its operand for a NODE_DIFF root, else -1. Filled with
  // the pattern.
  std::vector<int> operandRows_;
  // The conditionals each equation's tree selects through (positions in the conditionals'
  // list, ascending), for setVariablesOfRows: those of equation i are
  // rowConditionals_[rowConditionalStarts_[i]] to rowConditionals_[rowConditionalStarts_[i + 1] - 1];
  // for a NODE_DIFF root its operand's. Made at the first use for the list then set.
  void mapRowConditionals();
  std::vector<int> rowConditionalStarts_, rowConditionals_;
  const std::vector<SmartPtr<EqNode>>* mappedConditionals_ = nullptr;
  std::size_t mappedConditionalCount_ = 0;
  // The conditionals of one part of the system, and which are in it (by mark).
  std::vector<int> partConditionals_;
  std::vector<char> inPart_;
  // The long rows of the Jacobian, prepared anew for each, in storage kept between them.
  RowDerivatives rows_;
  // The tape, compiled when first needed (ensureTape); its inputs bound by bindInputs.
  EqTape* ensureTape();
  // Inputs: the unknowns in column order.
  std::vector<double*> tapeInputs();
  void bindInputs();
  std::unique_ptr<EqTape> tape_;
  bool compileWanted_ = false;
  // The tape's batches of rows of the Jacobian, and the count of tapes compiled.
  TapeRowFill batches_;
  unsigned long tapeCompiles_ = 0;
  std::vector<const double*> lanes_;
  std::vector<double> laneValues_;
  std::vector<int> laneFailures_;
};

// The if selectors and case chains of an NLA or DAE: re-selection and change tests.
namespace conditionals {
// Re-selects one if selector or case chain from its conditions (NLA evaluation and DAE
// event update); a when transition that leads back to its own case is skipped.
void reselect(EqNode* conditional);
// Whether a condition of the selector or chain now asks for another selection.
bool changed(EqNode* conditional);
}  // namespace conditionals

}  // namespace KUTA

#endif
