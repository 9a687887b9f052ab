// The engine side of one instance of a DAE integrator plug-in.
#include "solver/dae_solver.h"

#include <exception>
#include <iomanip>
#include <ios>

#include "flowsheet/calc_call.h"
#include "flowsheet/eq_node.h"
#include "flowsheet/var_node.h"
#include "language/model.h"
#include "solver/dae.h"
#include "solver/dense_matrix.h"
#include "solver/problem_text.h"
#include "solver/solver_drivers.h"
#include "solver/solver_front.h"
#include "solver/sparse_matrix_direct.h"
#include "tasks/runnable_thread.h"

namespace KUTA {

namespace {

// Golden-section share of the bracket at which the next event trial lies.
const double kGolden = 0.618033985;
// Events following each other within EventAccuracy beyond this count are chattering.
const int kMaxEventRun = 100;

// The functions the plug-in calls; user is the front.
extern "C" {
// Each trampoline casts nothing itself; it forwards to a static member, which casts user back to
// the DAESolver passed to create.
static void daeEvaluate(double* t, double* y, double* yp, void* user, int* ires) {
  DAESolver::evaluateCallback(t, y, yp, user, ires);
}
static void daeResiduals(double* res, void* user, int* ires) { DAESolver::residualsCallback(res, user, ires); }
static void daeJacobianY(void* a, void* b, void* c, void* d, void* user, int* ires) {
  DAESolver::jacobianYCallback(a, b, c, d, user, ires);
}
static void daeJacobianYp(void* a, void* b, void* c, void* d, void* user, int* ires) {
  DAESolver::jacobianYpCallback(a, b, c, d, user, ires);
}
static void daeIterationMatrix(double* a, double* av, double* b, double* bv, void* user, int* ires) {
  DAESolver::iterationMatrixCallback(a, av, b, bv, user, ires);
}
static void daeSolve(double* x, double* b, int* k, void* user, int* ires) {
  DAESolver::solveCallback(x, b, k, user, ires);
}
}

// Scientific notation with three digits; the setting stays on the stream.
void scientific(Comm& out) { out << std::scientific << std::setprecision(3); }

double eventAccuracyOf(Model* options) {
  Model* option = options ? options->getAttribute("EventAccuracy") : nullptr;
  if (!option) return 0.01;
  const boost::any value = option->getValue();
  if (const double* d = boost::any_cast<double>(&value)) return *d;
  if (const int* i = boost::any_cast<int>(&value)) return *i;
  return 0.01;
}

SmartPtr<Matrix> makeMatrix(bool sparse, SparsityPattern* pattern) {
  if (sparse) return new SparseMatrixDirect(pattern);
  return new DenseMatrix(pattern);
}

// For each entry of p, the entry of union's row that holds its column: every row of the union
// holds the columns of p's row, both sorted. An entry whose column the union row lacks, and
// the rest of its row, get -1.
std::vector<int> entriesInUnion(SparsityPattern* p, SparsityPattern* u) {
  // This is a two-pointer merge. e is not reset between p's entries in a row, so p's columns must
  // be ascending. For example, p row {1,4} against union row {0,1,3,4} yields the union row's
  // entries at offsets 1 and 3.
  const std::vector<int>& starts = p->getRowStarts();
  const std::vector<int>& columns = p->getColumns();
  const std::vector<int>& uStarts = u->getRowStarts();
  const std::vector<int>& uColumns = u->getColumns();
  std::vector<int> entries(columns.size(), -1);
  for (int r = 0; r < p->storedRows(); ++r) {
    int e = uStarts[static_cast<size_t>(r)];
    const int end = uStarts[static_cast<size_t>(r) + 1];
    for (int s = starts[static_cast<size_t>(r)]; s < starts[static_cast<size_t>(r) + 1]; ++s) {
      const int c = columns[static_cast<size_t>(s)];
      while (e < end && uColumns[static_cast<size_t>(e)] != c) ++e;
      if (e == end) break;
      entries[static_cast<size_t>(s)] = e;
    }
  }
  return entries;
}

}  // namespace

DAESolver::DAESolver(FlowSheet* sheet, DAESolverDriver* driver, DAE* dae, bool sparse, Model* options, Comm& out,
                     RunnableThread* task)
    : driver_(driver),
      dae_(dae),
      flowsheet_(sheet),
      sparse_(sparse),
      out_(&out),
      task_(task),
      timePoints_(0),
      evaluations_(0),
      updates_(0),
      factorizations_(0),
      solutions_(0),
      stepMode_(0),
      n_(dae->numberOfEquations()),
      handle_(0),
      nmat_(1),
      eventAccuracy_(eventAccuracyOf(options)),
      created_(false),
      hadEvent_(false),
      lastEvent_(0.0),
      eventRun_(0),
      settingState_(false),
      stateUnevaluated_(false) {
  // y, y', lower and upper are filled per variable and sized per equation.
  if (n_ != dae->numberOfVariables())
    throw "DAE Solver error: the system has " + std::to_string(dae->numberOfVariables()) + " variables and " +
        std::to_string(n_) + " equations";
  // y, y', lower and upper are sized once here. The shown code only refills them afterwards.
  const size_t n = static_cast<size_t>(n_);
  y_.assign(n, 0.0);
  yp_.assign(n, 0.0);
  lower_.assign(n, 0.0);
  upper_.assign(n, 0.0);
  dae_->getValues(y_.data(), yp_.data());
  dae_->getBounds(lower_.data(), upper_.data());

  // nmat_ is passed by address, so the plug-in may change the number of iteration matrices. It is
  // clamped to at least 1 below, before the matrices are made.
  driver_->create(&handle_, &n_, daeEvaluate, daeResiduals, daeJacobianY, daeJacobianYp, daeIterationMatrix,
                  daeSolve, dae_->getTime(), y_.data(), yp_.data(), dae_->getVariableIndex(), &nmat_, this);
  // An error throws before created_ is set. A warning is only printed.
  if (driver_->isError())
    throw "External DAE Solver '" + driver_->getFileName() + "' error: " + driver_->getMessage();
  if (driver_->isWarning()) *out_ << "Warning: " << driver_->getMessage() << "\n";
  created_ = true;
  try {
    if (options) {
      for (Model* const* o = options->attributesBegin(); o != options->attributesEnd(); ++o) {
        // Every option except File is handed to the plug-in as a parameter.
        if ((*o)->getName() == "File") continue;
        set_parameter((*o)->getName(), (*o)->getValue());
      }
    }
    if (nmat_ < 1) nmat_ = 1;
    dFdy_ = makeMatrix(sparse_, dae_->patternY());
    dFdyp_ = makeMatrix(sparse_, dae_->patternYp());
    matrices_.resize(static_cast<size_t>(nmat_));
    for (SmartPtr<Matrix>& m : matrices_) m = makeMatrix(sparse_, dae_->patternUnion());
    // These maps let each iteration matrix be assembled from the two Jacobians without a column
    // search.
    yEntries_ = entriesInUnion(dae_->patternY(), dae_->patternUnion());
    ypEntries_ = entriesInUnion(dae_->patternYp(), dae_->patternUnion());
    derivatives_.resize(n);
    // Derivative nodes are cached for the light path of setValues.
    for (int i = 0; i < n_; ++i)
      derivatives_[static_cast<size_t>(i)] = static_cast<VarNode*>(dae_->getVariable(i))->getDerivative();
  } catch (...) {
    // The caller gets the exception, not this object: the instance goes now.
    driver_->destroy(&handle_);
    // The constructor did not finish, so no destructor will run. The plug-in instance is destroyed
    // here before rethrowing.
    throw;
  }
}

DAESolver::~DAESolver() {
  if (created_ && driver_->isValid()) driver_->destroy(&handle_);
}

void DAESolver::set_parameter(const std::string& name, const boost::any& value) {
  SolverParameter parameter = pluginParameter(value);
  driver_->set_parameter(&handle_, name.c_str(), &parameter.type, &parameter.number,
                         parameter.text.c_str());
}

void DAESolver::restart() {
  // Reloads y and y' from the trees and accepts the current selections. stepMode_ 0 makes the next
  // advance reload them again and is passed on to the plug-in's step.
  dae_->getValues(y_.data(), yp_.data());
  dae_->updateConditionals();
  stepMode_ = 0;
}

void DAESolver::printStatistics() {
  *out_ << "Time-points: " << timePoints_ << "\n";
  *out_ << "Residuals evaluation: " << evaluations_ << "\n";
  *out_ << "Linear system updates: " << updates_ << "\n";
  *out_ << "Linear system factorizations: " << factorizations_ << "\n";
  *out_ << "Linear system solutions: " << solutions_ << "\n";
}

// Returns -1 on error, 0 when tout is reached, and 1 at an event, with the new selections already
// taken.
int DAESolver::advance(double tout) {
  const double t0 = dae_->getTimeValue();
  double t = t0;
  double tStart = t0;
  if (driver_->isError()) return -1;
  if (stepMode_ == 0) dae_->getValues(y_.data(), yp_.data());
  // The selections must match the conditions on entry, through restart or the update made at the
  // last event.
  if (dae_->conditionalsChanged()) {
    *out_ << "DAE Solver error: called advance with active events at time " << t0 << "\n";
    return -1;
  }
  if (out_->level > 0) *out_ << "Advancing time from " << t0 << " to " << tout << "\n";
  // Only string exceptions are caught and printed; any other exception reaches the caller.
  try {
    return integrate(tout, t, tStart);
  } catch (const std::string& text) {
    // An error is never taken for an event.
    *out_ << text << "\n";
    return -1;
  }
}

int DAESolver::integrate(double tout, double t, double tStart) {
  for (;;) {
    ++timePoints_;
    // tPrev is the time before this step, which becomes the lower end of the event search.
    double tPrev = dae_->getTimeValue();
    driver_->step(&handle_, &tout, &t, &stepMode_);
    if (out_->level > 1) *out_ << "Intermediate step: " << t << "\n";
    ++evaluations_;
    setState(&t, y_.data(), yp_.data());
    if (driver_->isError()) return -1;
    const int r = locateEvents(tPrev, &t);
    // A plug-in failure while the event was located.
    if (driver_->isError()) return -1;
    // A bound crossing right from the point where integration last (re)started cannot progress.
    // Otherwise the plug-in is stepped back to tPrev and restarted with stepMode_ 0. tStart =
    // tPrev makes a second crossing from there fatal.
    if (r == 2) {
      if (t == tStart) {
        *out_ << "Bounds are impeding progress!\n";
        return -1;
      }
      // Back to the last point inside the bounds, from where the plug-in starts again.
      driver_->step(&handle_, &tPrev, &t, &stepMode_);
      stepMode_ = 0;
      setState(&t, y_.data(), yp_.data());
      if (driver_->isError()) return -1;
      tStart = tPrev;
      continue;
    }
    if (r == 1) {
      stepMode_ = 0;
      // This counts consecutive events closer than eventAccuracy_. For example, with 0.01, events
      // at 1.000, 1.004 and 1.008 give a run of 3. An event earlier than the last one restarts the
      // run at 1.
      if (hadEvent_ && t >= lastEvent_ && t - lastEvent_ < eventAccuracy_)
        ++eventRun_;
      else
        eventRun_ = 1;
      hadEvent_ = true;
      lastEvent_ = t;
      if (eventRun_ > kMaxEventRun) {
        *out_ << "DAE Solver error: more than " << kMaxEventRun << " events within the event accuracy at time " << t
              << "\n";
        return -1;
      }
      // Taking the selections now keeps the next advance from refusing to start.
      dae_->updateConditionals();
      return 1;
    }
    // stepMode_ 1 continues normally. The loop runs until the plug-in reports exactly tout.
    stepMode_ = 1;
    if (t == tout) return 0;
  }
}

// Uses the current stepMode_, which is 2 inside locateEvents, to place the state at time.
void DAESolver::interpolate(double time, double* t) {
  driver_->step(&handle_, &time, t, &stepMode_);
  setState(t, y_.data(), yp_.data());
}

// The Scope object sets settingState_ for the duration of setValues and resets it in its
// destructor, even when setValues throws.
void DAESolver::setState(const double* t, const double* y, const double* yp) {
  // Cleared also when the hook throws.
  struct Scope {
    explicit Scope(bool& flag) : flag(flag) { flag = true; }
    ~Scope() { flag = false; }
    bool& flag;
  } scope(settingState_);
  setValues(t, y, yp);
}

// Brings the equations up to date with y_ and y' after the light path left them unevaluated. It
// does nothing otherwise.
void DAESolver::evaluateState() {
  if (!stateUnevaluated_) return;
  const double t = dae_->getTimeValue();
  dae_->setValues(&t, y_.data(), yp_.data());
  stateUnevaluated_ = false;
}

// Returns 0 for no event, 1 for an event with the state placed just at or after the change, and 2
// for a bound crossing, with *t set to tPrev and the state left where it is. Also returns 0 when
// the plug-in fails.
int DAESolver::locateEvents(double tPrev, double* t) {
  stepMode_ = 2;
  double lower = tPrev;
  double upper = *t;
  if (dae_->conditionalsChanged()) {
    double width = upper - lower;
    double trial = lower + kGolden * width;
    bool changed = true;
    // This is a golden-section narrowing. For example, with tPrev 0, t 1 and a change at the trial
    // 0.618, upper becomes 0.618 and the next trial is 0.618 - 0.618 * 0.618 ≈ 0.236. If the step
    // is already no wider than the accuracy, no trial runs and the state stays at *t.
    while (width > eventAccuracy_) {
      interpolate(trial, t);
      if (driver_->isError()) return 0;
      changed = dae_->conditionalsChanged();
      if (changed) {
        upper = trial;
        width = trial - lower;
        trial = trial - kGolden * width;
      } else {
        lower = trial;
        width = upper - trial;
        trial = trial + kGolden * width;
      }
    }
    // If the last trial showed the change, the state already sits at upper. Otherwise it is moved
    // to upper, where the change holds.
    if (changed) return 1;
    interpolate(upper, t);
    return driver_->isError() ? 0 : 1;
  }
  // Bounds are checked only when there is no event. They are strict, so a value equal to a bound
  // is inside.
  bool crossed = false;
  for (int i = 0; i < n_; ++i) {
    const size_t k = static_cast<size_t>(i);
    if (y_[k] < lower_[k] || y_[k] > upper_[k]) {
      *out_ << "Variable " << problemNodeText(flowsheet_, dae_->getVariable(i)) << " crossed bounds, lower:"
            << lower_[k] << " value:" << y_[k] << " upper:" << upper_[k] << "\n";
      crossed = true;
    }
  }
  if (!crossed) return 0;
  *t = tPrev;
  return 2;
}

// Outside setState this is a full evaluation. Inside setState only the leaves and the calc calls
// are written, and the equations wait for evaluateState or the plug-in's next point.
void DAESolver::setValues(const double* t, const double* y, const double* yp) {
  if (!settingState_) {
    dae_->setValues(t, y, yp);
    stateUnevaluated_ = false;
    return;
  }
  // What the event and bound checks read: the time, the variables and their derivatives
  // (the conditions' leaves), and the outputs of the calc calls a condition may hold. The
  // bounds are checked on y itself. The equations are evaluated at the plug-in's next point.
  dae_->setTime(*t);
  for (int i = 0; i < n_; ++i) {
    dae_->getVariable(i)->setValue(y[i]);
    VarNode* d = derivatives_[static_cast<size_t>(i)];
    // The derivative of an unconnected "in" variable has no value to write.
    if (d->getValuePtr()) d->setValue(yp[i]);
  }
  if (std::vector<SmartPtr<CalcCall>>* calls = dae_->getCalcCalls()) {
    // Running the calc calls without derivatives lets conditions on their outputs see the new
    // point.
    for (SmartPtr<CalcCall>& call : *calls) call->evaluate(false);
  }
  stateUnevaluated_ = true;
}

void DAESolver::getResiduals(double* res) { dae_->getResiduals(res); }

void DAESolver::evaluateJacobianY() { dae_->jacobianY(dFdy_.get()); }

void DAESolver::evaluateJacobianYp() { dae_->jacobianYp(dFdyp_.get()); }

// For each k, this builds m = b·bv[k]·dF/dy + a·av[k]·dF/dy'. The dF/dy entries are assigned and
// the dF/dy' entries added. For example, a = 1 and av[k] = 2 put 2·dF/dy' into the sum. The first
// failed factorization returns 1 and leaves later matrices unbuilt.
int DAESolver::buildIterationMatrices(double a, const double* av, double b, const double* bv) {
  for (int k = 0; k < nmat_; ++k) {
    Matrix* m = matrices_[static_cast<size_t>(k)].get();
    m->reset(true);
    double* const* target = m->getElements().data();
    // Each Jacobian entry into the union entry of its column (see entriesInUnion).
    auto add = [target](Matrix* source, const std::vector<int>& entries, double factor, bool assign) {
      const std::vector<double*>& values = source->getElements();
      for (size_t s = 0; s < entries.size(); ++s) {
        const int e = entries[s];
        if (e < 0) continue;
        double& slot = *target[e];
        const double v = factor * *values[s];
        slot = assign ? v : slot + v;
      }
    };
    add(dFdy_.get(), yEntries_, b * bv[k], true);
    add(dFdyp_.get(), ypEntries_, a * av[k], false);
    ++factorizations_;
    if (m->factor() != 0) return 1;
  }
  return 0;
}

int DAESolver::solveIterationMatrix(int k, const double* b, double* x) {
  return matrices_[static_cast<size_t>(k)]->solve(b, x, 1);
}

void DAESolver::evaluateCallback(double* t, double* y, double* yp, void* user, int* ires) {
  static_cast<DAESolver*>(user)->evaluate(t, y, yp, ires);
}

void DAESolver::residualsCallback(double* res, void* user, int* ires) {
  static_cast<DAESolver*>(user)->residuals(res, ires);
}

// The four matrix arguments are ignored; the Jacobian goes into dFdy_ or dFdyp_.
void DAESolver::jacobianYCallback(void*, void*, void*, void*, void* user, int* ires) {
  static_cast<DAESolver*>(user)->jacobian(false, ires);
}

void DAESolver::jacobianYpCallback(void*, void*, void*, void*, void* user, int* ires) {
  static_cast<DAESolver*>(user)->jacobian(true, ires);
}

void DAESolver::iterationMatrixCallback(double* a, double* av, double* b, double* bv, void* user, int* ires) {
  static_cast<DAESolver*>(user)->iterationMatrix(a, av, b, bv, ires);
}

void DAESolver::solveCallback(double* x, double* b, int* k, void* user, int* ires) {
  static_cast<DAESolver*>(user)->linearSolve(x, b, k, ires);
}

std::string DAESolver::failureText(const char* callback) {
  return callbackFailureText(flowsheet_, "DAESolver", callback);
}

// The error status is set whether or not the text could be written.
void DAESolver::reportFailure(const char* callback, int* ires) {
  try {
    const std::string text = failureText(callback);
    *out_ << text << "\n";
  } catch (...) {
    // Writing the text failed as well; the status still tells the plug-in.
  }
  *ires = KUTA_STATUS_ERROR;
}

// Plug-in callbacks run outside setState, so this takes the full-evaluation path of setValues.
void DAESolver::evaluate(double* t, double* y, double* yp, int* ires) {
  *ires = KUTA_STATUS_OK;
  try {
    ++evaluations_;
    setValues(t, y, yp);
  } catch (...) {
    reportFailure("evaluateCallback", ires);
  }
}

void DAESolver::residuals(double* res, int* ires) {
  try {
    // A pending stop request fails the callback without a message.
    if (task_ && task_->checkPoint()) {
      *ires = KUTA_STATUS_ERROR;
      return;
    }
    getResiduals(res);
  } catch (...) {
    reportFailure("residualsCallback", ires);
  }
}

// Rows and columns are printed 1-based, and the header carries the update count.
void DAESolver::dumpJacobian(const char* title, Matrix* m) {
  scientific(*out_);
  *out_ << title << updates_ << "\n";
  SparsityPattern* p = m->getPattern();
  const std::vector<int>& starts = p->getRowStarts();
  const std::vector<int>& columns = p->getColumns();
  const std::vector<double*>& values = m->getElements();
  for (int r = 0; r < p->storedRows(); ++r) {
    *out_ << r + 1 << " : ";
    for (int k = starts[static_cast<size_t>(r)]; k < starts[static_cast<size_t>(r) + 1]; ++k)
      *out_ << *values[static_cast<size_t>(k)] << "(" << columns[static_cast<size_t>(k)] + 1 << ")  ";
    *out_ << "\n";
  }
}

void DAESolver::jacobian(bool derivatives, int* ires) {
  const char* callback = derivatives ? "jacobianYpCallback" : "jacobianYCallback";
  *ires = KUTA_STATUS_OK;
  try {
    ++updates_;
    if (derivatives)
      evaluateJacobianYp();
    else
      evaluateJacobianY();
  } catch (...) {
    reportFailure(callback, ires);
  }
  // The dump has its own try, so it runs even after a failed evaluation, and a failure while
  // dumping is reported on its own.
  try {
    if (out_->level > 2) {
      if (derivatives)
        dumpJacobian("dF/dyp update ", dFdyp_.get());
      else
        dumpJacobian("dF/dy update ", dFdy_.get());
    }
  } catch (...) {
    reportFailure(callback, ires);
  }
}

void DAESolver::iterationMatrix(double* a, double* av, double* b, double* bv, int* ires) {
  try {
    if (buildIterationMatrices(*a, av, *b, bv) != 0) *ires = KUTA_STATUS_ERROR;
  } catch (...) {
    reportFailure("iterationMatrixCallback", ires);
  }
}

void DAESolver::linearSolve(double* x, double* b, int* k, int* ires) {
  *ires = KUTA_STATUS_OK;
  try {
    ++solutions_;
    if (out_->level > 2) {
      scientific(*out_);
      *out_ << "Linear system solution number " << solutions_ << "\n" << "b : ";
      for (int i = 0; i < n_; ++i) *out_ << "  " << b[i];
      *out_ << "\n";
    }
    // k selects one of the nmat_ iteration matrices; out-of-range requests fail instead of
    // indexing.
    if (*k < 0 || *k >= nmat_) {
      *out_ << "DAE Solver error: no iteration matrix " << *k << " of " << nmat_ << "\n";
      *ires = KUTA_STATUS_ERROR;
      return;
    }
    if (solveIterationMatrix(*k, b, x) != 0) *ires = KUTA_STATUS_ERROR;
  } catch (...) {
    reportFailure("solveCallback", ires);
  }
}

}  // namespace KUTA
