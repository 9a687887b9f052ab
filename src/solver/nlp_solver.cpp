// The engine side of one instance of an NLP or MINLP solver plug-in.
#include "solver/nlp_solver.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <limits>

#include "flowsheet/eq_node.h"
#include "flowsheet/var_node.h"
#include "language/model.h"
#include "solver/dense_matrix.h"
#include "solver/nla.h"
#include "solver/nlp.h"
#include "solver/problem_text.h"
#include "solver/solver_drivers.h"
#include "solver/solver_front.h"
#include "solver/sparse_matrix_direct.h"
#include "tasks/runnable_thread.h"

namespace KUTA {

namespace {

// The functions the plug-in calls; user is the front.
extern "C" {
// These entry points only forward. The user pointer the plug-in passes back is the one setUp
// handed to create, which is this NLPSolver.
static void nlpVariables(double* x, void* user, int* status) { NLPSolver::variablesCallback(x, user, status); }
static void nlpObjectives(double* f, void* user, int* status) { NLPSolver::objectivesCallback(f, user, status); }
static void nlpEqualities(double* g, void* user, int* status) { NLPSolver::equalitiesCallback(g, user, status); }
static void nlpInequalities(double* h, void* user, int* status) {
  NLPSolver::inequalitiesCallback(h, user, status);
}
static void nlpObjectiveJacobian(int* nnz, int* rows, int* cols, double* values, void* user) {
  NLPSolver::objectiveJacobianCallback(nnz, rows, cols, values, user);
}
static void nlpEqualityJacobian(int* nnz, int* rows, int* cols, double* values, void* user) {
  NLPSolver::equalityJacobianCallback(nnz, rows, cols, values, user);
}
static void nlpInequalityJacobian(int* nnz, int* rows, int* cols, double* values, void* user) {
  NLPSolver::inequalityJacobianCallback(nnz, rows, cols, values, user);
}
}

// Both tables are indexed by the Kind value, so their entries follow the order objectives,
// equalities, inequalities.
const char* const kCallbackNames[] = {"objectivesCallback", "equalitiesCallback", "inequalitiesCallback"};
const char* const kJacobianCallbackNames[] = {"objectiveJacobianCallback", "equalityJacobianCallback",
                                              "inequalityJacobianCallback"};

}  // namespace

// This is the NLP variant: the counters start at zero, there is no integer vector, and setUp reads
// the problem and creates the instance.
NLPSolver::NLPSolver(NLPSolverDriver* driver, NLP* problem, bool sparse, Model* options, Comm& out,
                     RunnableThread* task)
    : name_("NLPSolver"),
      handle_(0),
      objectiveEvaluations_(0),
      equalityEvaluations_(0),
      inequalityEvaluations_(0),
      objectiveJacobianEvaluations_(0),
      equalityJacobianEvaluations_(0),
      inequalityJacobianEvaluations_(0),
      problem_(problem),
      n_(0),
      nObj_(0),
      nEq_(0),
      nIneq_(0),
      out_(&out),
      task_(task),
      nlpDriver_(driver),
      minlpDriver_(nullptr),
      mixedInteger_(false),
      created_(false),
      jacobianFailed_(false),
      stopped_(false) {
  setUp(sparse, options);
}

// This is the MINLP variant. contvector_ must be filled before setUp, because create hands its
// data to the plug-in.
NLPSolver::NLPSolver(MINLPSolverDriver* driver, NLP* problem, bool sparse, Model* options, Comm& out,
                     RunnableThread* task)
    : name_("NLPSolver"),
      handle_(0),
      objectiveEvaluations_(0),
      equalityEvaluations_(0),
      inequalityEvaluations_(0),
      objectiveJacobianEvaluations_(0),
      equalityJacobianEvaluations_(0),
      inequalityJacobianEvaluations_(0),
      problem_(problem),
      n_(0),
      nObj_(0),
      nEq_(0),
      nIneq_(0),
      out_(&out),
      task_(task),
      nlpDriver_(nullptr),
      minlpDriver_(driver),
      mixedInteger_(true),
      created_(false),
      jacobianFailed_(false),
      stopped_(false) {
  // Integer unknowns are 0, continuous ones 1. A problem without an objective set brings its
  // own unknowns, all continuous.
  const size_t n = static_cast<size_t>(problem_->numberOfVariables());
  // Every unknown is continuous unless marked otherwise. The loop stops at n, so a set with more
  // variables than numberOfVariables() cannot write past the vector. For example, unknowns x
  // (integer) and y give {0, 1}.
  contvector_.assign(n, 1);
  if (NLA* objectives = problem_->getObjectives()) {
    size_t j = 0;
    for (EqNode** v = objectives->variablesBegin(); v != objectives->variablesEnd() && j < n; ++v, ++j)
      contvector_[j] = static_cast<VarNode*>(*v)->isInteger() ? 0 : 1;
  }
  for (size_t j = 0; j < n; ++j) std::cout << "contvector[" << j << "]:" << contvector_[j] << "\n";
  std::cout.flush();
  setUp(sparse, options);
}

// x_, lower_ and upper_ are filled from the problem's current values and bounds. Their data is
// then handed to create as the start and the bounds.
void NLPSolver::setUp(bool sparse, Model* options) {
  n_ = problem_->numberOfVariables();
  const size_t n = static_cast<size_t>(n_);
  x_.assign(n, 0.0);
  lower_.assign(n, 0.0);
  upper_.assign(n, 0.0);
  problem_->getVariables(x_.data());
  problem_->getBounds(lower_.data(), upper_.data());
  // The same pattern gets a SparseMatrixDirect when sparse is set, and a DenseMatrix otherwise.
  auto matrix = [sparse](SparsityPattern* pattern) -> SmartPtr<Matrix> {
    if (sparse) return new SparseMatrixDirect(pattern);
    return new DenseMatrix(pattern);
  };
  if (problem_->getObjectives()) {
    nObj_ = problem_->numberOfObjectives();
    nEq_ = problem_->numberOfEqualities();
    nIneq_ = problem_->numberOfInequalities();
    objectiveJacobian_ = matrix(problem_->objectivePattern());
    equalityJacobian_ = matrix(problem_->equalityPattern());
    inequalityJacobian_ = matrix(problem_->inequalityPattern());
  } else {
    // A problem that brings its own unknowns has one objective and no constraints. Only its
    // objective Jacobian is made, always dense. The equality and inequality Jacobians stay null,
    // so jacobian() reports zero nonzeros for them.
    nObj_ = 1;
    nEq_ = 0;
    nIneq_ = 0;
    objectiveJacobian_ = new DenseMatrix(problem_->objectivePattern());
  }

  SolverDriver* driver;
  if (mixedInteger_) {
    minlpDriver_->create(&handle_, &n_, contvector_.data(), &nObj_, &nEq_, &nIneq_, nlpVariables, nlpObjectives,
                         nlpEqualities, nlpInequalities, nlpObjectiveJacobian, nlpEqualityJacobian,
                         nlpInequalityJacobian, x_.data(), lower_.data(), upper_.data(), this);
    driver = minlpDriver_;
  } else {
    nlpDriver_->create(&handle_, &n_, &nObj_, &nEq_, &nIneq_, nlpVariables, nlpObjectives, nlpEqualities,
                       nlpInequalities, nlpObjectiveJacobian, nlpEqualityJacobian, nlpInequalityJacobian, x_.data(),
                       lower_.data(), upper_.data(), this);
    driver = nlpDriver_;
  }
  // After a create error, created_ stays false, so the destructor does not destroy an instance
  // that does not exist. The driver keeps the status and message for the caller.
  if (driver->isError()) return;
  created_ = true;
  if (options) {
    try {
      for (Model* const* o = options->attributesBegin(); o != options->attributesEnd(); ++o) {
        // "File" is not passed to the plug-in.
        if ((*o)->getName() == "File") continue;
        set_parameter((*o)->getName(), (*o)->getValue());
        // The first set-parameter error ends the loop. The instance stays created and the driver
        // keeps the error.
        if (driver->isError()) return;
      }
    } catch (...) {
      // The caller gets the exception, not this object: the instance goes now.
      driver->destroy(&handle_);
      // created_ is cleared so the destructor does not destroy the handle a second time.
      created_ = false;
      throw;
    }
  }
  // This is printed only above verbosity 2.
  if (out_->level > 2) *out_ << "New " << name_ << " local version created.\n";
}

NLPSolver::~NLPSolver() {
  if (!created_) return;
  if (mixedInteger_)
    minlpDriver_->destroy(&handle_);
  else
    nlpDriver_->destroy(&handle_);
}

void NLPSolver::set_parameter(const std::string& name, const boost::any& value) {
  SolverParameter parameter = pluginParameter(value);
  if (mixedInteger_)
    minlpDriver_->set_parameter(&handle_, name.c_str(), &parameter.type, &parameter.number,
                                parameter.text.c_str());
  else
    nlpDriver_->set_parameter(&handle_, name.c_str(), &parameter.type, &parameter.number,
                              parameter.text.c_str());
}

int NLPSolver::solve() {
  // The counters and the failure state are reset on each solve, so printStatistics and the failure
  // text describe the last solve only.
  objectiveEvaluations_ = equalityEvaluations_ = inequalityEvaluations_ = 0;
  objectiveJacobianEvaluations_ = equalityJacobianEvaluations_ = inequalityJacobianEvaluations_ = 0;
  jacobianFailed_ = false;
  jacobianFailure_.clear();
  stopped_ = false;
  // What the problem tells the solver of itself; a plug-in that does not take a parameter solves
  // without it.
  for (const std::pair<std::string, std::string>& parameter : problem_->solverParameters())
    set_parameter(parameter.first, boost::any(parameter.second));
  SolverDriver* driver;
  if (mixedInteger_) {
    minlpDriver_->solve(&handle_);
    driver = minlpDriver_;
  } else {
    nlpDriver_->solve(&handle_);
    driver = nlpDriver_;
  }
  // A solve that a stop request ended is no failure of the plug-in's: the caller says that it
  // stopped, and what the plug-in made of the refused evaluations is not told.
  if (stopped_ || (task_ && task_->checkPoint())) return 1;
  if (driver->isWarning()) *out_ << "Warning: " << driver->getMessage() << "\n";
  failure_.clear();
  if (driver->isError()) failure_ = driver->getMessage();
  // A failed Jacobian left the plug-in without its values: an error whatever it says.
  if (jacobianFailed_) failure_ += (failure_.empty() ? "" : "\nError: ") + jacobianFailure_;
  // With holdFailure_ set, the text is only kept in failure_; the return value is the same.
  if (!holdFailure_ && (driver->isError() || jacobianFailed_)) *out_ << "Error: " << failure_ << "\n";
  if (driver->isError() || jacobianFailed_) return 1;
  if (out_->level > 0) *out_ << (mixedInteger_ ? "MINLP solver converged." : "NLP solver converged.") << "\n";
  return 0;
}

// The problem's current values are copied into x_, the array create was given as the start.
void NLPSolver::startFromProblem() { problem_->getVariables(x_.data()); }

void NLPSolver::printStatistics() {
  *out_ << "Objective function:     " << objectiveEvaluations_ << "\n";
  *out_ << "Equality constraints:   " << equalityEvaluations_ << "\n";
  *out_ << "Inequality constraints: " << inequalityEvaluations_ << "\n";
  *out_ << "Objective function Jacobian:     " << objectiveJacobianEvaluations_ << "\n";
  *out_ << "Equality constraints Jacobian:   " << equalityJacobianEvaluations_ << "\n";
  *out_ << "Inequality constraints Jacobian: " << inequalityJacobianEvaluations_ << "\n";
}

void NLPSolver::variablesCallback(double* x, void* user, int* status) {
  static_cast<NLPSolver*>(user)->variables(x, status);
}

void NLPSolver::objectivesCallback(double* f, void* user, int* status) {
  static_cast<NLPSolver*>(user)->values(OBJECTIVES, f, status);
}

void NLPSolver::equalitiesCallback(double* g, void* user, int* status) {
  static_cast<NLPSolver*>(user)->values(EQUALITIES, g, status);
}

void NLPSolver::inequalitiesCallback(double* h, void* user, int* status) {
  static_cast<NLPSolver*>(user)->values(INEQUALITIES, h, status);
}

void NLPSolver::objectiveJacobianCallback(int* nnz, int* rows, int* cols, double* values, void* user) {
  static_cast<NLPSolver*>(user)->jacobian(OBJECTIVES, nnz, rows, cols, values);
}

void NLPSolver::equalityJacobianCallback(int* nnz, int* rows, int* cols, double* values, void* user) {
  static_cast<NLPSolver*>(user)->jacobian(EQUALITIES, nnz, rows, cols, values);
}

void NLPSolver::inequalityJacobianCallback(int* nnz, int* rows, int* cols, double* values, void* user) {
  static_cast<NLPSolver*>(user)->jacobian(INEQUALITIES, nnz, rows, cols, values);
}

// Once a stop is seen it is latched: later calls return true without asking the task again.
bool NLPSolver::stopSeen() {
  if (!stopped_ && task_ && task_->checkPoint()) stopped_ = true;
  return stopped_;
}

std::string NLPSolver::failureText(const char* callback) {
  return callbackFailureText(problem_->getOwner(), "NLPSolver", callback);
}

// The status is set before the stop check, so the plug-in is told of the failure even when no
// message is printed.
void NLPSolver::reportFailure(const char* callback, int* status) {
  *status = KUTA_STATUS_ERROR;
  // An evaluation that failed because the task is stopping is not told.
  if (stopSeen()) return;
  try {
    const std::string text = failureText(callback);
    *out_ << text << "\n";
  } catch (...) {
    // Writing the text failed as well; the status still tells the plug-in.
  }
  *status = KUTA_STATUS_ERROR;
}

// The plug-in hands each new point here. problem_->setVariables evaluates every set, so the values
// callbacks that follow only read those results.
void NLPSolver::variables(double* x, int* status) {
  try {
    if (stopSeen()) {
      *status = KUTA_STATUS_ERROR;
      return;
    }
    if (out_->level > 1) {
      *out_ << "Variables update: ";
      for (int i = 0; i < n_; ++i) *out_ << x[i] << " ";
      *out_ << "\n";
    }
    problem_->setVariables(x);
  } catch (...) {
    reportFailure("variablesCallback", status);
  }
}

// The results of the last setVariables are copied into out. count sizes the trace only; the
// problem writes as many values as its set has rows.
void NLPSolver::values(Kind kind, double* out, int* status) {
  try {
    if (stopSeen()) {
      *status = KUTA_STATUS_ERROR;
      return;
    }
    int count;
    const char* label;
    const char* separator;
    switch (kind) {
      case OBJECTIVES:
        ++objectiveEvaluations_;
        problem_->evalObjectives(out);
        count = nObj_;
        label = "Objectives: ";
        separator = " ";
        break;
      case EQUALITIES:
        ++equalityEvaluations_;
        problem_->evalEqualities(out);
        count = nEq_;
        label = "Equality constraints: ";
        separator = "\t";
        break;
      default:
        ++inequalityEvaluations_;
        problem_->evalInequalities(out);
        count = nIneq_;
        label = "Inequality constraints: ";
        separator = "\t";
        break;
    }
    if (out_->level > 1) {
      *out_ << label;
      // Values that are no number are the problem's refusal of the point (a model it could not
      // solve there), which it tells itself: the trace says so rather than print them.
      if (std::all_of(out, out + count, [](double v) { return std::isfinite(v); }))
        for (int i = 0; i < count; ++i) *out_ << out[i] << separator;
      else
        *out_ << "none at this point";
      *out_ << "\n";
    }
  } catch (...) {
    reportFailure(kCallbackNames[kind], status);
  }
}

// With no matrix for the set (a problem without an objective set has no constraint Jacobians),
// only a count of zero is given.
void NLPSolver::jacobian(Kind kind, int* nnz, int* rows, int* cols, double* values) {
  Matrix* matrix = kind == OBJECTIVES    ? objectiveJacobian_.get()
                   : kind == EQUALITIES ? equalityJacobian_.get()
                                        : inequalityJacobian_.get();
  if (!matrix) {
    if (nnz) *nnz = 0;
    return;
  }
  try {
    SparsityPattern* pattern = matrix->getPattern();
    // Each output is optional. Null values return after the structure, so the plug-in can ask for
    // the pattern alone. Null rows or cols skip the coordinates.
    if (nnz) *nnz = pattern->nonZeros();
    if (rows && cols) pattern->getCoordinates(rows, cols);
    if (!values) return;
    switch (kind) {
      case OBJECTIVES:
        ++objectiveJacobianEvaluations_;
        problem_->objectiveJacobian(matrix);
        break;
      case EQUALITIES:
        ++equalityJacobianEvaluations_;
        problem_->equalityJacobian(matrix);
        break;
      default:
        ++inequalityJacobianEvaluations_;
        problem_->inequalityJacobian(matrix);
        break;
    }
    const std::vector<double*>& elements = matrix->getElements();
    // The values are written in the order of getElements(), one for each element of the matrix.
    for (size_t k = 0; k < elements.size(); ++k) values[k] = *elements[k];
  } catch (...) {
    // No status to tell the plug-in: values it cannot take for numbers, and solve reports.
    if (values) {
      // The whole values array is filled with NaN, the only way to tell the plug-in of the
      // failure, since this callback has no status.
      const size_t count = matrix->getElements().size();
      for (size_t k = 0; k < count; ++k) values[k] = std::numeric_limits<double>::quiet_NaN();
    }
    // Only the first failure of a solve is kept, and a failure seen after a stop request is not
    // kept.
    if (jacobianFailed_ || stopSeen()) return;
    jacobianFailed_ = true;
    try {
      jacobianFailure_ = failureText(kJacobianCallbackNames[kind]);
    } catch (...) {
      // If building the failure text throws, the failure is still kept with a fixed text.
      jacobianFailure_ = std::string("NLPSolver::") + kJacobianCallbackNames[kind] + " unhandled exception catched";
    }
  }
}

// Both drivers make the same class. The constructor overload chosen by the driver's type decides
// whether the instance is NLP or MINLP.
NLPSolver* NLPSolverDriver::createSolver(NLP* problem, bool sparse, Model* options, Comm& out, RunnableThread* task) {
  return new NLPSolver(this, problem, sparse, options, out, task);
}

NLPSolver* MINLPSolverDriver::createSolver(NLP* problem, bool sparse, Model* options, Comm& out,
                                           RunnableThread* task) {
  return new NLPSolver(this, problem, sparse, options, out, task);
}

}  // namespace KUTA
