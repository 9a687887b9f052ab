// Differential-algebraic problems F(t, y, y') = 0 over expression trees.
#include "solver/dae.h"

#include <algorithm>

#include "flowsheet/flowsheet.h"
#include "language/node_type.h"
#include "solver/nla.h"
#include "solver/problem_text.h"

namespace KUTA {

namespace {

// Every entry of variables_ is treated as a VarNode with a derivative node.
VarNode* derivativeOf(EqNode* variable) { return static_cast<VarNode*>(variable)->getDerivative(); }

// Rows of a Jacobian with at least this many entries take their derivatives from one
// preparation of the equation's tree instead of one walk of the whole tree per entry.
const int kLongRow = 32;

// The derivatives of the equations of a matrix's stored rows, entry by entry, in the
// pattern's order: the equation of a long row is prepared once when the walk reaches it.
// Every value is the one EqNode::derivative gives.
class RowEntries {
public:
  RowEntries(Matrix* m, RowDerivatives& rows) : pattern_(m->getPattern()), rows_(rows) {}
  // The prepared state follows the last equation seen, so a row's entries must be taken together;
  // coming back to an earlier row's equation prepares it again.
  double operator()(int row, EqNode* equation, EqNode* variable) {
    if (equation != equation_) {
      equation_ = equation;
      const std::vector<int>& starts = pattern_->getRowStarts();
      // Only an untransposed pattern's row width is used; with a transposed one, a stored row is a
      // variable, so each entry walks the tree. A row of 40 entries is prepared once, while a row
      // of 31 walks the tree 31 times.
      const bool longRow = !pattern_->isTransposed() &&
                           starts[static_cast<size_t>(row) + 1] - starts[static_cast<size_t>(row)] >= kLongRow;
      // prepare may refuse, and the row then falls back to EqNode::derivative.
      prepared_ = longRow && rows_.prepare(equation);
    }
    return prepared_ ? rows_.derivative(variable) : equation->derivative(variable);
  }

private:
  SparsityPattern* pattern_;
  EqNode* equation_ = nullptr;
  bool prepared_ = false;
  RowDerivatives& rows_;
};

}  // namespace

DAE::DAE(EqNode* time, FlowSheet* owner)
    : owner_(owner), time_(time), calcCalls_(nullptr), index_(1), variableIndex_(nullptr), numbered_(false) {}

DAE::~DAE() {}

void DAE::addVariable(EqNode* node) {
  // Nodes of type 15 are not taken as variables, so they get no index and no column.
  if (node->getType() != 15) variables_.push_back(node);
}

void DAE::addVariables(EqNode** first, EqNode** last) {
  for (; first != last; ++first) addVariable(*first);
}

void DAE::addSmartVariables(SmartPtr<VarNode>* first, SmartPtr<VarNode>* last) {
  for (; first != last; ++first) addVariable(first->get());
}

// Kept in the order given: row i of every pattern, matrix and residual vector is equations_[i].
void DAE::addEquations(EqNode** first, EqNode** last) { equations_.insert(equations_.end(), first, last); }

void DAE::setIndex(int index, int* variableIndex) {
  index_ = index;
  variableIndex_ = variableIndex;
}

// A variable and its derivative node share index i, the variable's position in variables_, which
// is the column both take in the Jacobians.
void DAE::numberList() {
  for (size_t i = 0; i < variables_.size(); ++i) {
    VarNode* v = static_cast<VarNode*>(variables_[i]);
    v->setIndex(static_cast<int>(i));
    v->getDerivative()->setIndex(static_cast<int>(i));
  }
}

void DAE::numberVariables() {
  // numbered_ is never cleared here, so variables added after the first numbering get no index
  // from this method.
  if (numbered_) return;
  numberList();
  numbered_ = true;
}

// Without calculation-object calls there is nothing to run; otherwise each is evaluated in list
// order.
void DAE::runCalcCalls(bool withDerivatives) {
  if (!calcCalls_) return;
  for (SmartPtr<CalcCall>& call : *calcCalls_) call->evaluate(withDerivatives);
}

void DAE::evaluate() {
  runCalcCalls(false);
  // With a tape, the tape evaluates the equations; otherwise the trees are first brought in line
  // with any tape before each equation updates.
  if (ensureTape()) {
    tape_->evaluate();
    return;
  }
  syncTrees();
  for (EqNode* e : equations_) e->update();
}

void DAE::syncTrees() const {
  // With an owner, the flow sheet syncs the trees with the tape, even a null one; without one,
  // only a stale tape writes its values back to every tree.
  if (owner_) {
    owner_->syncTrees(tape_.get());
  } else if (tape_ && tape_->stale()) {
    tape_->writeBackAll();
  }
}

void DAE::recompile() {
  if (!tape_) return;
  // Values are written back before the tape is dropped so the trees hold the latest state; the
  // next ensureTape compiles anew if compiling is still wanted.
  syncTrees();
  tape_.reset();
}

EqTape* DAE::ensureTape() {
  // A tape is compiled at most once until recompile; an unusable one turns compiling off, and
  // nothing here turns it back on, so later calls use the trees.
  if (tape_ || !compileWanted_) return tape_.get();
  tape_.reset(new EqTape());
  tape_->compile(equations_, {}, tapeInputs());
  // The count marks each new tape, so batch plans made for an older one are seen as outdated.
  ++tapeCompiles_;
  if (!tape_->usable()) {
    tape_.reset();
    compileWanted_ = false;
  }
  return tape_.get();
}

std::vector<double*> DAE::tapeInputs() const {
  const size_t n = variables_.size();
  // Inputs are the n variable values, then their n derivatives, then time: with 3 variables, slots
  // 0 to 2, 3 to 5 and 6.
  std::vector<double*> inputs(2 * n + 1, nullptr);
  for (size_t i = 0; i < n; ++i) {
    inputs[i] = variables_[i]->getValuePtr();
    inputs[n + i] = derivativeOf(variables_[i])->getValuePtr();
  }
  inputs[2 * n] = time_->getValuePtr();
  return inputs;
}

void DAE::bindInputs() {
  if (!tape_->inputsBound()) tape_->bindInputs(tapeInputs());
}

void DAE::setValues(const double* t, const double* y, const double* yp) {
  if (ensureTape()) {
    // The same values into the nodes and the tape's slots.
    bindInputs();
    const size_t n = static_cast<size_t>(numberOfVariables());
    // runCalcCalls is handed over as a callback instead of run here, so the tape decides when the
    // calculation calls run within setting the inputs and evaluating.
    tape_->setInputsAndEvaluate(y, n, yp, n, t, 1, [this]() { runCalcCalls(false); });
    return;
  }
  time_->setValue(*t);
  for (size_t i = 0; i < variables_.size(); ++i) {
    variables_[i]->setValue(y[i]);
    VarNode* d = derivativeOf(variables_[i]);
    // The derivative of an unconnected "in" variable has no value to write.
    if (d->getValuePtr()) d->setValue(yp[i]);
  }
  evaluate();
}

void DAE::getValues(double* y, double* yp) {
  for (size_t i = 0; i < variables_.size(); ++i) {
    // The active value is read, not the value pointer the tape's inputs point at.
    y[i] = *variables_[i]->getActiveValue();
    yp[i] = *derivativeOf(variables_[i])->getActiveValue();
  }
}

void DAE::getBounds(double* lower, double* upper) {
  for (size_t i = 0; i < variables_.size(); ++i) {
    VarNode* v = static_cast<VarNode*>(variables_[i]);
    lower[i] = v->getLower();
    upper[i] = v->getUpper();
  }
}

void DAE::getResiduals(double* res) {
  // The tape writes the rows it serves; unless it serves them all, the remaining rows are read
  // from their trees.
  if (tape_) {
    tape_->residuals(res);
    if (tape_->servesAll()) return;
  }
  for (size_t i = 0; i < equations_.size(); ++i) {
    if (!tape_ || !tape_->serves(static_cast<int>(i))) res[i] = *equations_[i]->getActiveValue();
  }
}

void DAE::fillFromTape(Matrix* m, PatternKind kind, double c) {
  m->reset(false);
  bindInputs();
  tape_->refresh();
  SparsityPattern* p = m->getPattern();
  const std::vector<int>& starts = p->getRowStarts();
  const std::vector<int>& columns = p->getColumns();
  const std::vector<double*>& elements = m->getElements();
  const bool transposed = p->isTransposed();
  // Lanes per entry: the variable, its derivative node, or both.
  const int perEntry = kind == PatternUnion ? 2 : 1;
  // A chunk is the number of entries per sweep: a union sweep has half as many, with lane 2s for
  // the variable and lane 2s + 1 for its derivative.
  const int chunk = EqTape::kLanes / perEntry;
  lanes_.resize(EqTape::kLanes);
  laneValues_.resize(EqTape::kLanes);
  laneFailures_.resize(EqTape::kLanes);
  auto setLanes = [&](int slot, int variable) {
    EqNode* v = variables_[static_cast<size_t>(variable)];
    if (kind != PatternYp) lanes_[static_cast<size_t>(perEntry * slot)] = v->getValuePtr();
    if (kind != PatternY) lanes_[static_cast<size_t>(perEntry * slot + perEntry - 1)] = derivativeOf(v)->getValuePtr();
  };
  // The entry of lanes slot, failures thrown in the order the walks meet them.
  auto entry = [&](int slot) {
    const size_t a = static_cast<size_t>(perEntry * slot);
    if (laneFailures_[a]) tape_->raise(laneFailures_[a]);
    if (perEntry == 1) return laneValues_[a];
    if (laneFailures_[a + 1]) tape_->raise(laneFailures_[a + 1]);
    // In a union, the entry is dF/dy + c dF/dy', and both lanes' failures are raised before the
    // value is used.
    return laneValues_[a] + c * laneValues_[a + 1];
  };
  RowEntries entries(m, rows_);
  auto walked = [&](int r, int j) {
    EqNode* e = equations_[static_cast<size_t>(r)];
    EqNode* v = variables_[static_cast<size_t>(j)];
    if (kind == PatternY) return entries(r, e, v);
    if (kind == PatternYp) return entries(r, e, derivativeOf(v));
    const double dy = entries(r, e, v);
    return dy + c * entries(r, e, derivativeOf(v));
  };
  // One row by sweeps of its own (or the tree walk), failures thrown in entry order.
  auto fillRow = [&](int r) {
    const int k0 = starts[static_cast<size_t>(r)];
    const int k1 = starts[static_cast<size_t>(r) + 1];
    // A transposed stored row r is variable r and its entries are the equations i that hold it, so
    // each entry takes a one-slot sweep of equation i.
    if (transposed) {
      for (int k = k0; k < k1; ++k) {
        const int i = columns[static_cast<size_t>(k)];
        if (tape_->serves(i)) {
          setLanes(0, r);
          tape_->derivatives(i, lanes_.data(), perEntry, laneValues_.data(), laneFailures_.data());
          *elements[static_cast<size_t>(k)] = entry(0);
        } else {
          *elements[static_cast<size_t>(k)] = walked(i, r);
        }
      }
      return;
    }
    // A short served row is swept in chunks; a long one goes to the tree, where RowEntries
    // prepares it once.
    if (tape_->serves(r) && k1 - k0 < kLongRow) {
      for (int k = k0; k < k1; k += chunk) {
        const int n = std::min(chunk, k1 - k);
        for (int s = 0; s < n; ++s) setLanes(s, columns[static_cast<size_t>(k + s)]);
        tape_->derivatives(r, lanes_.data(), n * perEntry, laneValues_.data(), laneFailures_.data());
        for (int s = 0; s < n; ++s) *elements[static_cast<size_t>(k + s)] = entry(s);
      }
      return;
    }
    // A long row takes its derivatives from the tree, which must hold the values first.
    if (tape_->serves(r)) tape_->writeBack(r);
    for (int k = k0; k < k1; ++k) *elements[static_cast<size_t>(k)] = walked(r, columns[static_cast<size_t>(k)]);
  };
  const int stored = p->storedRows();
  if (transposed) {
    for (int r = 0; r < stored; ++r) fillRow(r);
    return;
  }
  // The short served rows from the tape's batches, which throw nothing; failures are thrown
  // by fillRow in row order.
  TapeRowFill& batches = batches_[kind];
  // The plan is remade when the pattern or the tape's compile count differs from those it was made
  // for.
  if (!batches.planned(p, tapeCompiles_)) {
    batches.plan(tape_.get(), p, tapeCompiles_, [&](int r, std::vector<const double*>& lanes) {
      const int k0 = starts[static_cast<size_t>(r)];
      const int k1 = starts[static_cast<size_t>(r) + 1];
      // A row joins a batch only when the tape serves it and all its lanes fit in kBatchLanes;
      // other rows are left to fillRow.
      if (!tape_->serves(r) || (k1 - k0) * perEntry > EqTape::kBatchLanes) return false;
      for (int k = k0; k < k1; ++k) {
        const int j = columns[static_cast<size_t>(k)];
        EqNode* v = variables_[static_cast<size_t>(j)];
        if (kind != PatternYp) lanes.push_back(v->getValuePtr());
        if (kind != PatternY) lanes.push_back(derivativeOf(v)->getValuePtr());
      }
      return true;
    });
  }
  // One lane per entry: the batch writes the elements.
  batches.fill(
      tape_.get(), perEntry == 1 ? m : nullptr,
      [&starts, &elements, c](int r, const double* d) {
        // With two lanes per entry, d[0] is dF/dy and d[1] is dF/dy', so each element is d[0] + c
        // d[1], and d steps by 2.
        double* const* e = elements.data();
        const int k1 = starts[static_cast<size_t>(r) + 1];
        for (int k = starts[static_cast<size_t>(r)]; k < k1; ++k, d += 2) *e[k] = d[0] + c * d[1];
      },
      fillRow);
}

void DAE::jacobianY(Matrix* m) {
  numberVariables();
  // Of the three matrix fills, only jacobianY runs the calculation calls first, with derivatives.
  runCalcCalls(true);
  if (ensureTape()) {
    fillFromTape(m, PatternY, 0.0);
    return;
  }
  syncTrees();
  RowEntries entries(m, rows_);
  fill(m, [this, &entries](int r, int c) {
    return entries(r, equations_[static_cast<size_t>(r)], variables_[static_cast<size_t>(c)]);
  });
}

void DAE::jacobianYp(Matrix* m) {
  numberVariables();
  if (ensureTape()) {
    fillFromTape(m, PatternYp, 0.0);
    return;
  }
  syncTrees();
  RowEntries entries(m, rows_);
  fill(m, [this, &entries](int r, int c) {
    return entries(r, equations_[static_cast<size_t>(r)], derivativeOf(variables_[static_cast<size_t>(c)]));
  });
}

void DAE::iterationMatrix(Matrix* m, double c) {
  numberVariables();
  if (ensureTape()) {
    fillFromTape(m, PatternUnion, c);
    return;
  }
  syncTrees();
  RowEntries entries(m, rows_);
  fill(m, [this, c, &entries](int r, int j) {
    EqNode* e = equations_[static_cast<size_t>(r)];
    EqNode* v = variables_[static_cast<size_t>(j)];
    const double dy = entries(r, e, v);
    return dy + c * entries(r, e, derivativeOf(v));
  });
}

double DAE::derivative(int equation, int variable) {
  runCalcCalls(true);
  // A served equation takes its derivative from the refreshed tape; otherwise the trees are synced
  // and walked.
  if (ensureTape() && tape_->serves(equation)) {
    tape_->refresh();
    return tape_->derivative(equation, variables_[static_cast<size_t>(variable)]->getValuePtr());
  }
  syncTrees();
  return equations_[static_cast<size_t>(equation)]->derivative(variables_[static_cast<size_t>(variable)]);
}

double DAE::derivativeYp(int equation, int variable) {
  runCalcCalls(true);
  if (ensureTape() && tape_->serves(equation)) {
    tape_->refresh();
    return tape_->derivative(equation, derivativeOf(variables_[static_cast<size_t>(variable)])->getValuePtr());
  }
  syncTrees();
  return equations_[static_cast<size_t>(equation)]->derivative(derivativeOf(variables_[static_cast<size_t>(variable)]));
}

SmartPtr<SparsityPattern> DAE::buildPattern(PatternKind kind) {
  numberVariables();
  const int n = numberOfVariables();
  SmartPtr<SparsityPattern> p = new SparsityPattern(numberOfEquations(), n);
  std::vector<int>& starts = p->getRowStarts();
  std::vector<int>& columns = p->getColumns();
  // Rows are stored as row starts: starts opens with 0 and takes the column count after each
  // equation. An equation in x2 and x0' gives the y row {2}, the y' row {0} and the union row {0,
  // 2}.
  starts.push_back(0);
  for (EqNode* e : equations_) {
    const std::size_t start = columns.size();
    if (kind != PatternYp) collectVariableIndices(e, n, 0, columns);
    if (kind != PatternY) collectDerivativeIndices(e, n, 0, columns);
    sortRowTail(columns, start);
    starts.push_back(static_cast<int>(columns.size()));
  }
  return p;
}

SparsityPattern* DAE::patternY() {
  // Built on first use and cached; nothing here rebuilds it when equations or variables change.
  if (!patternY_) patternY_ = buildPattern(PatternY);
  return patternY_.get();
}

SparsityPattern* DAE::patternYp() {
  if (!patternYp_) patternYp_ = buildPattern(PatternYp);
  return patternYp_.get();
}

SparsityPattern* DAE::patternUnion() {
  if (!patternUnion_) patternUnion_ = buildPattern(PatternUnion);
  return patternUnion_.get();
}

bool DAE::conditionalsChanged() {
  for (SmartPtr<EqNode>& c : conditionals_) {
    // Stops at the first conditional that has changed.
    if (conditionals::changed(c.get())) return true;
  }
  return false;
}

void DAE::updateConditionals() {
  for (SmartPtr<EqNode>& c : conditionals_) conditionals::reselect(c.get());
}

// The bounds report covers every variable in variables_, with the owner passed along.
void DAE::checkBounds(std::ostream& out) { writeBoundsReport(out, owner_, variables_); }

}  // namespace KUTA
