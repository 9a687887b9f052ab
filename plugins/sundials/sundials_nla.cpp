// The NLA solver plug-in on SUNDIALS KINSOL: a full Newton iteration with line search whose
// linear algebra stays the engine's. KINSOL's Jacobian function asks the engine to evaluate and
// keep its Jacobian, the matrix KINSOL holds is an empty shell, and the linear solver KINSOL
// calls hands every solve to the engine's solve callback, which factorises the kept matrix.
//
// Options: "AbsoluteAccuracy" is the largest residual a solution may keep, in the units of each
// equation; "RelativeAccuracy" KINSOL's tolerance on the relative size of a Newton step,
// |dx_i| / (|x_i| + 1); "MaxIterations" the limit on the Newton iterations over the whole
// system, all the iterations it is taken up again for counted together, and on those of each
// block where the system is solved block by block (below).
//
// Scaling: the residuals KINSOL measures are each divided by the size of its equation's terms
// at the point the iteration starts from, the sum over the row of |J_ij| max(|x_j|, 1), so that
// the line search weighs an equation in W and one in 1/s alike; KINSOL's tolerance on the
// largest scaled residual is the absolute accuracy times the smallest of those scales, so that
// every residual it accepts is within the absolute accuracy in its own units.
//
// A point is solved when every residual is within the absolute accuracy, or within what
// floating-point rounding leaves of its equation: a small multiple of the unit roundoff times
// the size of the equation's terms (the sum of |J_ij x_j| over its row and the part of the
// residual that no variable carries), or when the full Newton step there is within rounding of
// every variable. KINSOL also ends on a step below the relative accuracy or on a line search
// that finds no better point, near a root and at a stall away from one alike. Where it ends so
// at a point not yet solved, the iteration is taken up again from there, scaled anew, with a
// tighter step tolerance, a few times, for as long as each run ends nearer a solution (its
// largest residual against its limits smaller) than the one before; the point it ends at is
// then judged: solved within the absolute accuracy is a plain success, solved within rounding
// only a success with a warning (the absolute accuracy asks for more than rounding allows),
// anything else a failure naming the residual that is furthest above its limits; a solve that
// runs out of iterations says so.
//
// Bounds: KINSOL knows sign constraints only; an unknown whose lower bound is not negative is
// kept non-negative (positive for a positive bound), one whose upper bound is not positive is
// kept non-positive, each only when the start point meets that sign. A solve that fails with
// those signs kept, or whose solution lies outside the bounds, is tried once more from its start
// without them; where that fails too, from its start by projected Newton on the signs kept
// (projectedNewton). A solution is taken only within every variable's Lower and Upper, up to the
// relative accuracy; a root found outside them is a failure naming the variable, its value and
// the bound it crosses, whichever of the tries below found it and however the others failed. A
// point outside them that rounding alone lets pass is a root only where the full Newton step
// there is within the relative accuracy (reachedRoot).
//
// Blocks: where the whole system fails from its start both ways, it is solved from the start
// block by block in its block-triangular order (block_order.h), each block by KINSOL on its own
// unknowns (with full Newton steps from where its line search stalls, and from the block's own
// start where that fails too; a block that still fails, or whose root lies outside the bounds,
// once more from its unknowns' Defaults where the engine gave them, ks_nla_defaults_, and they
// differ from its start), and then as a whole from the point the blocks reach, with
// iterations of its own; where that fails, the blocks are solved again from there to steps
// within rounding (a long chain amplifies what a block solved to the relative accuracy leaves),
// and the whole system once more; the first failure stands where that fails too, after the
// block (its first equation and unknown) of which KINSOL found no root where the blocks stopped
// at one. A block of up to 100 equations has a dense Jacobian, a
// larger one is factorised sparse by UMFPACK with partial pivoting (its unsymmetric strategy);
// a block of any size is solved so. The tries over
// the whole system before the blocks are held to a budget of Jacobian entries (a million,
// which leaves a system of a few thousand entries every iteration MaxIterations allows): their
// first damped step after it is spent hands over to the blocks, so that a large system reaches
// them after a few iterations over all of it, and so does, whatever is left of the budget, a
// run whose line search finds no lower point in its first iteration, which is not taken up
// again; where the blocks then stop at a block they cannot
// solve, the whole system is tried from the point they left while its steps are full Newton
// steps, and the run fails naming that block (a system without a root costs what the first try,
// the blocks and that try cost); where they fail otherwise without naming a block, the tries are
// made again from the start without the budget and stand as they would have alone. A block's
// equations, residuals and Jacobian rows are
// evaluated alone through the engine's callbacks over parts of the system (ks_nla_rows_), so
// that each iteration of a block costs what its own equations cost; an engine without them has
// the whole system evaluated at each point of a block. A stop request of the engine ends the
// solve with a text that says so, whatever failed before it.
//
// What a failure names besides: where the blocks were all solved and the whole system failed
// from there, a block that holds on neither branch of its conditions (solved again from the
// first block that held no longer there), else the block it stopped in (afterBlocksText); where
// the first try ran out of iterations and no block is named, the residual furthest above its
// limits where it stopped and its block; where the first try stopped at a singular Jacobian and
// no block is named, the block whose own Jacobian is singular there; and a start outside the
// bounds, with the first such variable's start.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <kinsol/kinsol.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <suitesparse/umfpack.h>

#include "platform/plugin_api.h"
#include "plugins/common/sundials_common.h"
#include "plugins/sundials/block_order.h"

namespace {

// The vectors KINInit clones from its template (five, as counted in SUNDIALS 6.4); they are
// checked to fit before KINInit, which uses a clone that failed.
constexpr int kinsolVectors = 5;

using sundials_plugin::report;

// What was read at the start point of a run of KINSOL, for its first call of the residual
// function there: nothing yet, the residuals, a failed evaluation, a stop request.
enum class Start { none, read, evaluationFailed, stopped };

// Why the residual function last refused a point.
enum class Refusal { none, evaluation, notFinite };

struct Solver {
  int n = 0;
  ks_nla_evaluate_t evaluate = nullptr;
  ks_nla_residuals_t residuals = nullptr;
  ks_nla_jacobian_t jacobian = nullptr;
  ks_nla_solve_cb_t solve = nullptr;
  ks_nla_product_t product = nullptr;
  // The callbacks over parts of the system (ks_nla_rows_), when the engine gave them.
  ks_nla_evaluate_rows_t evaluateRows = nullptr;
  ks_nla_residuals_rows_t residualsRows = nullptr;
  ks_nla_jacobian_rows_t jacobianRows = nullptr;
  double* x = nullptr;
  // The Defaults of the unknowns, when the engine gave them (ks_nla_defaults_), else empty.
  std::vector<double> defaults;
  double* lower = nullptr;
  double* upper = nullptr;
  void* user = nullptr;

  SUNContext context = nullptr;
  N_Vector u = nullptr;            // wraps the engine's x
  N_Vector unitScale = nullptr;    // all ones: the scale of the unknowns
  N_Vector residualScale = nullptr;  // the scale of each residual
  N_Vector constraints = nullptr;  // signs kept by KINSOL
  N_Vector unconstrained = nullptr;  // all zeros: no sign kept
  SUNMatrix shell = nullptr;
  SUNLinearSolver linearSolver = nullptr;
  void* kinsol = nullptr;

  std::vector<double> lastPoint;  // where the engine last evaluated
  bool evaluated = false;
  std::vector<double> jacobianPoint;  // where the engine's kept Jacobian was evaluated
  bool jacobianKept = false;
  // The structure of the Jacobian, read once.
  std::vector<int> rows, cols;
  bool structureRead = false;
  std::string lastError;  // KINSOL's text of its last error
  // The last point the residual function refused, and why: the evaluation failed, or the
  // residual of equation refusedRow (1-based) is refusedValue, not finite.
  Refusal refusal = Refusal::none;
  int refusedRow = 0;
  double refusedValue = 0.0;
  bool refusedAtStart = false;  // at the first evaluation of a KINSOL solve
  bool firstCall = false;
  Start startRead = Start::none;
  std::vector<double> startPoint, startResiduals;
  bool singular = false;  // the engine's solve found the Jacobian singular
  // The budget of the tries over the whole system before the blocks (see wholeSystemBudget):
  // whether they are held to it, the Jacobians it has left, and whether it ran out; the iterate
  // of the last Jacobian of the running try and the length of the Newton step from there (0
  // before its solve), to tell a full step from a damped one.
  bool budgeted = false;
  long budgetLeft = 0;
  bool overBudget = false;
  // The try handed over at a run that took no step (solveOnce), not for the budget spent.
  bool noStep = false;
  std::vector<double> lastIterate;
  double newtonStep = 0.0;
  // The block-triangular order of the structure, once read: known, and its blocks.
  bool orderKnown = false;
  sundials_plugin::BlockOrder order;
  bool stopRequested = false;  // the engine refused to give residuals: a stop request
  // Each block is solved to steps within rounding of its unknowns rather than to the relative
  // accuracy (solveBlock).
  bool tightBlocks = false;
  // The full Newton step, by KINSOL's measure of a step, at the point the last solveOnce judged
  // after a stop (Nearness::step); infinite where it judged none.
  double stopStep = std::numeric_limits<double>::infinity();
  // The largest residual a solution may keep: "AbsoluteAccuracy", else the cube root of the
  // unit roundoff, KINSOL's default.
  double functionTolerance = std::cbrt(std::numeric_limits<double>::epsilon());
  // KINSOL's tolerance on the relative size of a step: "RelativeAccuracy", else KINSOL's
  // default, the unit roundoff to the power 2/3.
  double stepTolerance = std::pow(std::numeric_limits<double>::epsilon(), 2.0 / 3.0);
  // "MaxIterations", else KINSOL's default; and what is left of them in the running solve.
  long maxIterations = 200;
  long iterationsLeft = 0;
  // The iterations KINSOL counted in its last run (runKinsol).
  long runIterations = 0;

  ~Solver() {
    if (kinsol) KINFree(&kinsol);
    if (linearSolver) SUNLinSolFree(linearSolver);
    if (shell) SUNMatDestroy(shell);
    if (u) N_VDestroy(u);
    if (unitScale) N_VDestroy(unitScale);
    if (residualScale) N_VDestroy(residualScale);
    if (constraints) N_VDestroy(constraints);
    if (unconstrained) N_VDestroy(unconstrained);
    if (context) SUNContext_Free(&context);
  }

  bool samePoint(const double* p, const std::vector<double>& q) const {
    return q.size() == static_cast<size_t>(n) && std::memcmp(p, q.data(), sizeof(double) * q.size()) == 0;
  }

  // Sets the engine's unknowns to p and evaluates; false when the engine failed.
  bool evaluateAt(double* p) {
    int status = KUTA_STATUS_OK;
    evaluate(p, user, &status);
    evaluated = status != KUTA_STATUS_ERROR;
    if (evaluated) lastPoint.assign(p, p + n);
    return evaluated;
  }

  bool isLastPoint(const double* p) const { return evaluated && samePoint(p, lastPoint); }

  // Has the engine evaluate and keep its Jacobian at p, unless it keeps the one there already;
  // false when it failed.
  bool jacobianAt(double* p) {
    if (jacobianKept && samePoint(p, jacobianPoint)) return true;
    if (!isLastPoint(p) && !evaluateAt(p)) return false;
    jacobianKept = false;
    int status = KUTA_STATUS_OK;
    jacobian(nullptr, nullptr, nullptr, nullptr, user, &status);
    if (status == KUTA_STATUS_ERROR) return false;
    jacobianPoint.assign(p, p + n);
    jacobianKept = true;
    return true;
  }

  // Reads the structure of the Jacobian into rows and cols, once; false when it could not be
  // had.
  bool readStructure() {
    if (structureRead) return true;
    int status = KUTA_STATUS_OK;
    int nnz = 0;
    jacobian(&nnz, nullptr, nullptr, nullptr, user, &status);
    if (status == KUTA_STATUS_ERROR || nnz < 0) return false;
    const size_t entries = static_cast<size_t>(nnz);
    rows.assign(entries + 1, 0);
    cols.assign(entries + 1, 0);
    jacobian(nullptr, rows.data(), cols.data(), nullptr, user, &status);
    if (status == KUTA_STATUS_ERROR) return false;
    rows.pop_back();
    cols.pop_back();
    for (size_t k = 0; k < rows.size(); ++k)
      if (rows[k] < 0 || rows[k] >= n || cols[k] < 0 || cols[k] >= n) return false;
    structureRead = true;
    return true;
  }

  // The block-triangular order of the structure, found once; false when the structure could
  // not be read or is structurally singular.
  bool blockOrder() {
    if (!orderKnown && readStructure()) orderKnown = sundials_plugin::blockOrder(n, rows, cols, order);
    return orderKnown;
  }

  // Has the engine evaluate and keep its Jacobian at p and copy its values, in the order of
  // rows and cols; false when they could not be had.
  bool jacobianValuesAt(double* p, std::vector<double>& values) {
    if (!isLastPoint(p) && !evaluateAt(p)) return false;
    if (!readStructure()) return false;
    int status = KUTA_STATUS_OK;
    jacobianKept = false;
    values.assign(rows.size() + 1, 0.0);
    jacobian(nullptr, nullptr, nullptr, values.data(), user, &status);
    values.pop_back();
    if (status == KUTA_STATUS_ERROR) return false;
    jacobianPoint.assign(p, p + n);
    jacobianKept = true;
    return true;
  }
};

// True when every p[i] is finite and so is half the sum of their squares, the measure KINSOL's
// line search compares.
bool finiteMeasure(const double* p, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += 0.5 * p[i] * p[i];
  return std::isfinite(sum);
}

// Residuals for KINSOL: a failed evaluation may be retried at another point, a failed read of
// the residuals (a stop request) ends the solve. A point or residuals that are not finite count
// as a failed evaluation too: KINSOL's line search, given an infinite residual norm, computes a
// NaN step fraction and would then backtrack over NaN points without end. Each refusal is noted
// for the message of a solve that ends on it.
int kinsolResiduals(N_Vector u, N_Vector f, void* data) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    const bool first = s.firstCall;
    s.firstCall = false;
    double* p = N_VGetArrayPointer(u);
    auto refuse = [&](Refusal why, int row, double value) {
      s.refusal = why;
      s.refusedRow = row;
      s.refusedValue = value;
      s.refusedAtStart = first;
      return 1;
    };
    if (!finiteMeasure(p, s.n)) return refuse(Refusal::evaluation, 0, 0.0);
    double* r = N_VGetArrayPointer(f);
    // At the start point the residuals were read already, to scale them.
    const Start start = first && s.samePoint(p, s.startPoint) ? s.startRead : Start::none;
    s.startRead = Start::none;
    if (start == Start::evaluationFailed) return refuse(Refusal::evaluation, 0, 0.0);
    // A stop request ends the solve; no refusal before it is the reason.
    if (start == Start::stopped) {
      s.refusal = Refusal::none;
      s.stopRequested = true;
      return -1;
    }
    if (start == Start::read && s.isLastPoint(p)) {
      std::copy(s.startResiduals.begin(), s.startResiduals.end(), r);
    } else {
      if (!s.isLastPoint(p) && !s.evaluateAt(p)) return refuse(Refusal::evaluation, 0, 0.0);
      int status = KUTA_STATUS_OK;
      s.residuals(r, s.user, &status);
      if (status == KUTA_STATUS_ERROR) {
        s.refusal = Refusal::none;
        s.stopRequested = true;
        return -1;
      }
    }
    if (finiteMeasure(r, s.n)) return 0;
    // The equation whose residual is not finite, else the largest, whose square overflows.
    int row = 0;
    for (int i = 0; i < s.n; ++i) {
      if (!std::isfinite(r[i])) return refuse(Refusal::notFinite, i + 1, r[i]);
      if (row == 0 || std::fabs(r[i]) > std::fabs(r[row - 1])) row = i + 1;
    }
    return refuse(Refusal::notFinite, row, r[row - 1]);
  } catch (...) {
    return -1;
  }
}

// Whether the step KINSOL took to p from the iterate of its last Jacobian was damped: shorter
// than the Newton step from there (a line search's cut, or the sign constraints'). The first
// iterate of a run follows no step. Each iterate is kept for the next.
bool dampedStep(Solver& s, const double* p) {
  bool damped = false;
  if (s.newtonStep > 0.0 && s.lastIterate.size() == static_cast<size_t>(s.n)) {
    double taken = 0.0;
    for (int i = 0; i < s.n; ++i) {
      const double d = p[i] - s.lastIterate[static_cast<size_t>(i)];
      taken += d * d;
    }
    damped = std::sqrt(taken) < (1.0 - 64.0 * std::numeric_limits<double>::epsilon()) * s.newtonStep;
  }
  s.lastIterate.assign(p, p + s.n);
  s.newtonStep = 0.0;
  return damped;
}

// KINSOL's residuals multiply the engine's by the residual scale in its norms only; the
// engine keeps its Jacobian at KINSOL's point and the shell matrix stays empty. A try held to a
// budget ends here, at the iterate it reached and before its Jacobian, at the first damped step
// after the budget ran out: until then each step was a full Newton step.
int kinsolJacobian(N_Vector u, N_Vector, SUNMatrix, void* data, N_Vector, N_Vector) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    if (s.budgeted) {
      const bool damped = dampedStep(s, N_VGetArrayPointer(u));
      if (s.budgetLeft-- <= 0 && damped) {
        s.overBudget = true;
        return -1;
      }
    }
    return s.jacobianAt(N_VGetArrayPointer(u)) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

// Each linear solve KINSOL asks for is the engine's, on the Jacobian it keeps.
bool engineSolve(void* owner, double* x, double* b) {
  Solver& s = *static_cast<Solver*>(owner);
  int status = KUTA_STATUS_OK;
  s.solve(x, b, s.user, &status);
  if (status == KUTA_STATUS_ERROR) s.singular = true;
  if (s.budgeted && status != KUTA_STATUS_ERROR) {
    double step = 0.0;
    for (int i = 0; i < s.n; ++i) step += x[i] * x[i];
    s.newtonStep = std::sqrt(step);
  }
  return status != KUTA_STATUS_ERROR;
}

// Builds KINSOL over the engine's arrays; false with the message when a step fails.
bool setUp(Solver& s, char* message) {
  const char* failed = nullptr;
  if (SUNContext_Create(nullptr, &s.context) != 0) failed = "SUNContext_Create";
  if (!failed && !(s.u = N_VMake_Serial(s.n, s.x, s.context))) failed = "N_VMake_Serial";
  if (!failed && !(s.unitScale = N_VNew_Serial(s.n, s.context))) failed = "N_VNew_Serial";
  if (!failed && !(s.residualScale = N_VNew_Serial(s.n, s.context))) failed = "N_VNew_Serial";
  if (!failed && !(s.constraints = N_VNew_Serial(s.n, s.context))) failed = "N_VNew_Serial";
  if (!failed && !(s.unconstrained = N_VNew_Serial(s.n, s.context))) failed = "N_VNew_Serial";
  if (!failed) N_VConst(1.0, s.unitScale);
  if (!failed) N_VConst(1.0, s.residualScale);
  if (!failed) N_VConst(0.0, s.unconstrained);
  // The matrix KINSOL holds has no storage, since the engine keeps the Jacobian.
  if (!failed && !(s.shell = sundials_plugin::newShellMatrix(s.context))) failed = "SUNMatNewEmpty";
  if (!failed && !(s.linearSolver = sundials_plugin::newEngineSolver(s.context, engineSolve, &s)))
    failed = "SUNLinSolNewEmpty";
  if (!failed && !(s.kinsol = KINCreate(s.context))) failed = "KINCreate";
  if (!failed && KINSetErrHandlerFn(s.kinsol, sundials_plugin::keepLastError, &s.lastError) != KIN_SUCCESS) failed = "KINSetErrHandlerFn";
  if (!failed && !sundials_plugin::vectorsFit(s.n, kinsolVectors)) failed = "the memory check of KINSOL's vectors";
  if (!failed && KINInit(s.kinsol, kinsolResiduals, s.u) != KIN_SUCCESS) failed = "KINInit";
  if (!failed && KINSetUserData(s.kinsol, &s) != KIN_SUCCESS) failed = "KINSetUserData";
  if (!failed && KINSetLinearSolver(s.kinsol, s.linearSolver, s.shell) != KINLS_SUCCESS) failed = "KINSetLinearSolver";
  if (!failed && KINSetJacFn(s.kinsol, kinsolJacobian) != KINLS_SUCCESS) failed = "KINSetJacFn";
  // A new Jacobian at every iteration: full Newton.
  if (!failed && KINSetMaxSetupCalls(s.kinsol, 1) != KIN_SUCCESS) failed = "KINSetMaxSetupCalls";
  // No bound on the length of a Newton step: the line search alone shortens a step that does
  // not reduce the residuals. KINSOL's default bound, 1000 times the start point's norm, cuts
  // every step of a system whose root lies far from a start near zero to a sliver of itself,
  // and five such cut steps in a row end the solve with KIN_MXNEWT_5X_EXCEEDED; no bound
  // scaled from the start point is safe from that.
  if (!failed && KINSetMaxNewtonStep(s.kinsol, std::numeric_limits<double>::max()) != KIN_SUCCESS)
    failed = "KINSetMaxNewtonStep";
  if (!failed) return true;
  std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "cannot set up KINSOL: %s failed%s%s", failed,
                s.lastError.empty() ? "" : ": ", s.lastError.c_str());
  return false;
}

// Sign constraints from the bounds, where the start point meets them; false when there are none.
bool setConstraints(Solver& s) {
  double* c = N_VGetArrayPointer(s.constraints);
  bool any = false;
  for (int i = 0; i < s.n; ++i) {
    double start = s.x[i];
    c[i] = 0.0;
    if (s.lower && s.lower[i] > 0.0 && start > 0.0)
      c[i] = 2.0;
    else if (s.lower && s.lower[i] >= 0.0 && start >= 0.0)
      c[i] = 1.0;
    else if (s.upper && s.upper[i] < 0.0 && start < 0.0)
      c[i] = -2.0;
    else if (s.upper && s.upper[i] <= 0.0 && start <= 0.0)
      c[i] = -1.0;
    any = any || c[i] != 0.0;
  }
  return any;
}

// The engine's variables hold the point it evaluated last: make that the solution. False when
// it could not be evaluated.
bool settle(Solver& s) { return s.isLastPoint(s.x) || s.evaluateAt(s.x); }

// The size of a term J_ij x_j of an equation: |J_ij| max(|x_j|, 1).
double termSize(double value, double x) { return std::fabs(value) * std::max(std::fabs(x), 1.0); }

// The size of each equation's terms at the engine's current point, from the Jacobian's values
// there: the sum over its row of termSize.
void addTermSizes(const Solver& s, const std::vector<double>& values, std::vector<double>& size) {
  for (size_t k = 0; k < values.size(); ++k)
    size[static_cast<size_t>(s.rows[k])] += termSize(values[k], s.x[s.cols[k]]);
}

// The scale of a residual whose terms have the size t: one over it, or one where t is zero or
// not finite.
double residualScaleOf(double t) { return t > 0.0 && std::isfinite(t) && std::isfinite(1.0 / t) && 1.0 / t > 0.0 ? 1.0 / t : 1.0; }

// The scale of each residual at the engine's current point: one over the size of its
// equation's terms there, the sum over its row of |J_ij| max(|x_j|, 1); and KINSOL's tolerance
// on the largest scaled residual, the absolute accuracy times the smallest scale, which keeps
// every residual within the absolute accuracy in its own units. Where the Jacobian cannot be
// had, or a row's size is zero or not finite, the scale is one.
void scaleResiduals(Solver& s) {
  double* d = N_VGetArrayPointer(s.residualScale);
  std::fill(d, d + s.n, 1.0);
  // Residuals that cannot be measured there end KINSOL's solve at its first call: no
  // Jacobian for them.
  std::vector<double>& r = s.startResiduals;
  r.assign(static_cast<size_t>(s.n), 0.0);
  std::vector<double> values;
  int status = KUTA_STATUS_OK;
  s.startRead = Start::evaluationFailed;
  if (settle(s)) {
    s.residuals(r.data(), s.user, &status);
    s.startRead = status == KUTA_STATUS_ERROR ? Start::stopped : Start::read;
  }
  s.startPoint.assign(s.x, s.x + s.n);
  const bool measurable = s.startRead == Start::read && finiteMeasure(r.data(), s.n);
  if (measurable && s.jacobianValuesAt(s.x, values)) {
    std::vector<double> size(static_cast<size_t>(s.n), 0.0);
    addTermSizes(s, values, size);
    for (int i = 0; i < s.n; ++i) d[i] = residualScaleOf(size[static_cast<size_t>(i)]);
  }
  double smallest = d[0];
  for (int i = 1; i < s.n; ++i) smallest = std::min(smallest, d[i]);
  KINSetFuncNormTol(s.kinsol, s.functionTolerance * smallest);
}

// The flags that version 6.4's KINGetReturnFlagName calls "NONE".
const char* newerFlagName(long flag) {
  switch (flag) {
    case KIN_SYSFUNC_FAIL: return "KIN_SYSFUNC_FAIL";
    case KIN_FIRST_SYSFUNC_ERR: return "KIN_FIRST_SYSFUNC_ERR";
    case KIN_REPTD_SYSFUNC_ERR: return "KIN_REPTD_SYSFUNC_ERR";
    case KIN_VECTOROP_ERR: return "KIN_VECTOROP_ERR";
    case KIN_CONTEXT_ERR: return "KIN_CONTEXT_ERR";
    default: return nullptr;
  }
}

std::string flagName(int flag) {
  return sundials_plugin::flagName(KINGetReturnFlagName(flag), flag, newerFlagName, "KINSOL");
}

// What floating-point rounding leaves of an equation at its root, as a multiple of the unit
// roundoff times the size of the equation's terms: each variable is itself rounded to half a
// unit, and the evaluation of a residual rounds its terms and the constants among them a few
// times over. The same multiple bounds a Newton step that rounding alone makes.
constexpr double roundingMultiple = 64.0;

// How near a root the point the engine evaluated last is. KINSOL ends on a small step or a line
// search that finds no better point both near a root, where rounding leaves no better point to
// find (equations in W or Pa whose residuals cannot reach an absolute accuracy meant for other
// units), and at a stall away from one (a system without a root, or with none on the side of
// zero that a bound keeps).
struct Nearness {
  bool residualsRead = false;
  double residual = 0.0;  // the largest |F_i|, in the units of its equation
  bool measured = false;  // the Jacobian there was had and its terms summed
  // The largest |F_i| / max(AbsoluteAccuracy, rounding limit of row i), at most 1 when every
  // residual is within one of its two limits; with that row (1-based), its residual, the size
  // of its terms and its rounding limit. The terms of a row are the sum of |J_ij x_j| and the
  // part of the residual that the variables do not carry, |F_i - sum J_ij x_j|: its constants.
  double rowExcess = std::numeric_limits<double>::infinity();
  int row = 0;
  double rowResidual = 0.0, rowTerms = 0.0, rowRounding = 0.0;
  // The full, undamped Newton step -J^-1 F relative to the variables, by KINSOL's own measure
  // of a step: the largest |dx_i| / (|x_i| + 1); infinite where J is singular.
  double step = std::numeric_limits<double>::infinity();
  // The same step in units of rounding of each variable: the largest |dx_i| / |x_i|.
  double roundingStep = std::numeric_limits<double>::infinity();

  bool withinAbsolute(const Solver& s) const { return residualsRead && residual <= s.functionTolerance; }
  // A full Newton step within rounding of every variable leaves no nearer point to find.
  bool stepWithinRounding() const {
    return roundingStep <= roundingMultiple * std::numeric_limits<double>::epsilon();
  }
  bool solved(const Solver& s) const {
    return withinAbsolute(s) || (measured && (rowExcess <= 1.0 || stepWithinRounding()));
  }
};

// The residuals at the engine's current point, then, unless they meet the absolute accuracy,
// the Jacobian there (kept by the engine), each row's limits and the Newton step through the
// engine's solve.
// The row whose residual r_i stands furthest above its limits, max(AbsoluteAccuracy, rounding
// limit of its terms), by more than floor (row -1 where none does), from the Jacobian's values
// at s.x. The terms of a row are the sum of |J_ij x_j| and the part of the residual that the
// variables do not carry, |r_i - sum J_ij x_j|: its constants.
struct RowExcess {
  int row = -1;  // 0-based
  double excess = 0.0, terms = 0.0, rounding = 0.0;
};

// The size of each row's terms at s.x (see RowExcess), from the residuals r and the Jacobian's
// values there.
std::vector<double> rowTerms(const Solver& s, const std::vector<double>& r, const std::vector<double>& values) {
  const size_t n = r.size();
  std::vector<double> terms(n, 0.0), linear(n, 0.0);
  for (size_t k = 0; k < values.size(); ++k) {
    const size_t i = static_cast<size_t>(s.rows[k]);
    const double term = values[k] * s.x[s.cols[k]];
    terms[i] += std::fabs(term);
    linear[i] += term;
  }
  for (size_t i = 0; i < n; ++i) terms[i] += std::fabs(r[i] - linear[i]);
  return terms;
}

RowExcess furthestRow(const Solver& s, const std::vector<double>& r, const std::vector<double>& values,
                      double floor) {
  const size_t n = r.size();
  const std::vector<double> terms = rowTerms(s, r, values);
  RowExcess worst;
  worst.excess = floor;
  for (size_t i = 0; i < n; ++i) {
    const double rounding = roundingMultiple * std::numeric_limits<double>::epsilon() * terms[i];
    const double excess = std::fabs(r[i]) / std::max(s.functionTolerance, rounding);
    if (!(excess <= worst.excess)) {
      worst.excess = excess;
      worst.row = static_cast<int>(i);
      worst.terms = terms[i];
      worst.rounding = rounding;
    }
  }
  return worst;
}

Nearness measureNearness(Solver& s) {
  Nearness m;
  const size_t n = static_cast<size_t>(s.n);
  std::vector<double> r(n, 0.0);
  int status = KUTA_STATUS_OK;
  s.residuals(r.data(), s.user, &status);
  if (status == KUTA_STATUS_ERROR) return m;
  for (double value : r) {
    if (!std::isfinite(value)) return m;
    m.residual = std::max(m.residual, std::fabs(value));
  }
  m.residualsRead = true;
  if (m.residual <= s.functionTolerance) return m;

  std::vector<double> values;
  if (!s.jacobianValuesAt(s.x, values)) return m;
  const RowExcess worst = furthestRow(s, r, values, 0.0);
  m.rowExcess = worst.excess;
  if (worst.row >= 0) {
    m.row = worst.row + 1;
    m.rowResidual = r[static_cast<size_t>(worst.row)];
    m.rowTerms = worst.terms;
    m.rowRounding = worst.rounding;
  }
  m.measured = std::isfinite(m.rowExcess);

  std::vector<double> step(n, 0.0);
  if (!m.measured || !engineSolve(&s, step.data(), r.data())) return m;
  double largest = 0.0, rounding = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double dx = std::fabs(step[i]);
    const double relative = dx / (std::fabs(s.x[i]) + 1.0);
    if (!(relative <= largest)) largest = relative;
    const double ulps = dx == 0.0 ? 0.0 : dx / std::fabs(s.x[i]);
    if (!(ulps <= rounding)) rounding = ulps;
  }
  m.step = largest;
  m.roundingStep = rounding;
  return m;
}

// Judges the point the engine evaluated last after KINSOL stopped on a small step or on a line
// search without progress: solved within the absolute accuracy is a plain success; solved within
// what rounding leaves of each equation, or with a full Newton step within rounding of every
// variable, a success with a warning that says so; otherwise an error naming the residual
// furthest above its limits and the full Newton step there.
void decideStop(Solver& s, const Nearness& m, int flag, int* status, char* message) {
  const std::string name = flagName(flag);
  if (!m.residualsRead)
    return report(status, message, KUTA_STATUS_ERROR,
                  ("KINSOL stopped with " + name + " where the residuals could not be read or are not finite").c_str());
  if (m.withinAbsolute(s)) return report(status, message, KUTA_STATUS_OK, "");
  if (!m.measured) {
    std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE,
                  "KINSOL stopped with %s away from a solution: the largest residual is %g, above the absolute "
                  "accuracy %g, and the Jacobian there could not be evaluated",
                  name.c_str(), m.residual, s.functionTolerance);
    *status = KUTA_STATUS_ERROR;
    return;
  }
  const double share =
      m.rowTerms > 0.0 ? std::fabs(m.rowResidual) / m.rowTerms : std::numeric_limits<double>::infinity();
  if (m.solved(s)) {
    if (m.rowExcess <= 1.0)
      std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE,
                    "KINSOL stopped with %s at a solution whose residuals rounding keeps above the absolute accuracy "
                    "%g: the largest is %g, and every residual is within the absolute accuracy or within %g units of "
                    "rounding of its equation's terms (the sum of |dF/dx| |x| and its constants); nearest its limit "
                    "is equation %d's, %g, which is %g of its terms (%g)",
                    name.c_str(), s.functionTolerance, m.residual, roundingMultiple, m.row, m.rowResidual, share,
                    m.rowTerms);
    else
      std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE,
                    "KINSOL stopped with %s at a solution whose residuals rounding keeps above the absolute accuracy "
                    "%g: the largest is %g, and the full Newton step there is within %g units of rounding of every "
                    "variable; furthest above its limits is equation %d's, %g, which is %g of its terms (%g)",
                    name.c_str(), s.functionTolerance, m.residual, roundingMultiple, m.row, m.rowResidual, share,
                    m.rowTerms);
    *status = KUTA_STATUS_WARNING;
    return;
  }
  // A line search without progress keeps KINSOL's failure and its text.
  std::string head = "KINSOL stopped with " + name + " away from a solution";
  if (flag == KIN_LINESEARCH_NONCONV)
    head = "KINSOL failed with " + name + (s.lastError.empty() ? "" : ": " + s.lastError) +
           " The last point is away from a solution";
  std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE,
                "%s: of the residuals against their limits the largest is equation %d's, %g, which is %g of its "
                "terms (%g), above both the absolute accuracy %g and the %g that rounding allows; the full Newton "
                "step there is %g of the variables",
                head.c_str(), m.row, m.rowResidual, share, m.rowTerms, s.functionTolerance, m.rowRounding, m.step);
  *status = KUTA_STATUS_ERROR;
}

// How often, and by how much tighter a step tolerance, the iteration is taken up again from a
// stop at a point not yet solved: scaled anew there, the line search measures the residuals
// against the sizes of their terms at that point, not at the start, and may go on where it had
// found no better point.
constexpr int restarts = 3;
constexpr double restartTightening = 1e-3;

bool isStop(int flag) { return flag == KIN_STEP_LT_STPTOL || flag == KIN_LINESEARCH_NONCONV; }

// One run of KINSOL from the engine's current point, scaled there, within what is left of the
// iterations of the solve.
int runKinsol(Solver& s) {
  if (s.iterationsLeft <= 0) return KIN_MAXITER_REACHED;
  scaleResiduals(s);
  KINSetNumMaxIters(s.kinsol, s.iterationsLeft);
  s.lastIterate.clear();
  s.newtonStep = 0.0;
  s.firstCall = true;
  s.refusal = Refusal::none;
  s.singular = false;
  const int flag = KINSol(s.kinsol, s.u, KIN_LINESEARCH, s.unitScale, s.residualScale);
  long done = 0;
  if (KINGetNumNonlinSolvIters(s.kinsol, &done) == KIN_SUCCESS) s.iterationsLeft -= std::max(done, 1L);
  else s.iterationsLeft = 0;
  s.runIterations = done;
  return flag;
}

// The text of a failure KINSOL ends with at a point it could not evaluate or where the
// Jacobian is singular, or with its own text.
std::string failureText(const Solver& s, int flag) {
  std::string text = "KINSOL failed with " + flagName(flag);
  const bool refused = flag == KIN_FIRST_SYSFUNC_ERR || flag == KIN_SYSFUNC_FAIL || flag == KIN_REPTD_SYSFUNC_ERR ||
                       flag == KIN_LINESEARCH_NONCONV;
  if (refused && s.refusal != Refusal::none) {
    const std::string where = s.refusedAtStart ? "at the start point" : "at a point the iteration tried";
    char line[KUTA_PLUGIN_MESSAGE_SIZE];
    if (s.refusal == Refusal::evaluation)
      std::snprintf(line, sizeof line, ": the equations could not be evaluated %s", where.c_str());
    else if (std::isfinite(s.refusedValue))
      std::snprintf(line, sizeof line, ": the residual of equation %d is %g %s, too large to be measured",
                    s.refusedRow, s.refusedValue, where.c_str());
    else
      std::snprintf(line, sizeof line, ": the residual of equation %d is not finite (%g) %s", s.refusedRow,
                    s.refusedValue, where.c_str());
    return text + line;
  }
  if (flag == KIN_LSOLVE_FAIL || flag == KIN_LSETUP_FAIL || (flag == KIN_LINESEARCH_NONCONV && s.singular))
    return text + ": the Jacobian is singular at the point reached";
  if (flag == KIN_MAXITER_REACHED)
    return text + ": the " + std::to_string(s.maxIterations) +
           " Newton iterations that MaxIterations allows ran out before a solution was reached";
  if (!s.lastError.empty()) text += ": " + s.lastError;
  return text;
}

// One solve by KINSOL from the engine's current point, with or without the sign constraints,
// judged as above; returns KINSOL's last flag.
int solveOnce(Solver& s, bool constrained, int* status, char* message) {
  s.stopStep = std::numeric_limits<double>::infinity();
  s.evaluated = false;
  s.jacobianKept = false;
  s.lastError.clear();
  // Constraints of zeros keep no sign. (KINSOL given none after it had some read freed memory in
  // its next solve.)
  // KINSetConstraints clones the vector at its first call, and goes on with a clone that
  // could not be made.
  if (!sundials_plugin::vectorsFit(s.n, 1)) {
    report(status, message, KUTA_STATUS_ERROR, "too little memory for KINSOL's sign constraints");
    return KIN_MEM_FAIL;
  }
  int set = KINSetConstraints(s.kinsol, constrained ? s.constraints : s.unconstrained);
  if (set != KIN_SUCCESS) {
    report(status, message, KUTA_STATUS_ERROR, "KINSOL refused the sign constraints");
    return set;
  }
  int flag = runKinsol(s);
  // The last stop, where it was and what was measured there, and KINSOL's text of it.
  Nearness m;
  int stopFlag = flag;
  std::vector<double> stopPoint;
  std::string stopError;
  double tolerance = s.stepTolerance;
  // Each run taken up again must end nearer a solution than the one before it.
  double before = std::numeric_limits<double>::infinity();
  for (int attempt = 0; isStop(flag); ++attempt) {
    if (!settle(s)) {
      report(status, message, KUTA_STATUS_ERROR, "the solution could not be evaluated");
      return flag;
    }
    m = measureNearness(s);
    stopFlag = flag;
    stopPoint.assign(s.x, s.x + s.n);
    stopError = s.lastError;
    if (attempt == restarts || m.solved(s) || !m.measured || !(m.rowExcess < before)) break;
    // A try held to the budget hands over to the blocks at a run that took no step: the line
    // search of its first iteration found no point lower than where the run began (the stop of
    // Dennis and Schnabel's Algorithm A7.2.3 whose last global step failed). Taken up again
    // there with a tighter step tolerance, the line search only backtracks further towards the
    // same point, each run at the cost of more evaluations of the whole system than a full
    // Newton iteration, all of which the budget did not count.
    if (s.budgeted && flag == KIN_LINESEARCH_NONCONV && s.runIterations == 1) {
      s.overBudget = true;
      s.noStep = true;
      break;
    }
    before = m.rowExcess;
    tolerance *= restartTightening;
    s.lastError.clear();
    if (KINSetScaledStepTol(s.kinsol, tolerance) != KIN_SUCCESS) break;
    flag = runKinsol(s);
  }
  if (tolerance != s.stepTolerance) KINSetScaledStepTol(s.kinsol, s.stepTolerance);
  if (flag == KIN_SUCCESS || flag == KIN_INITIAL_GUESS_OK) {
    if (!settle(s))
      report(status, message, KUTA_STATUS_ERROR, "the solution could not be evaluated");
    else
      report(status, message, KUTA_STATUS_OK, "");
    return flag;
  }
  if (!isStop(flag) && flag != KIN_MAXITER_REACHED && !stopPoint.empty()) {
    // An iteration taken up again from a stop that failed otherwise (at a point where the
    // Jacobian is singular, say) leaves the judgement to the stop it started from; one that ran
    // out of iterations says so.
    std::copy(stopPoint.begin(), stopPoint.end(), s.x);
    if (!s.evaluateAt(s.x)) {
      report(status, message, KUTA_STATUS_ERROR, "the solution could not be evaluated");
      return flag;
    }
    s.lastError = stopError;
    flag = stopFlag;
  }
  if (isStop(flag) && m.residualsRead) {
    decideStop(s, m, flag, status, message);
    s.stopStep = m.step;
    return flag;
  }
  report(status, message, KUTA_STATUS_ERROR, failureText(s, flag).c_str());
  return flag;
}

// Where v, a value of variable i, lies against its bounds, beyond what the relative accuracy
// (and rounding) allows: -1 below its lower bound, 1 above its upper bound, 0 within them.
int sideOfBounds(const Solver& s, int i, double v) {
  auto beyond = [&](double bound) {
    const double slack = std::max(s.stepTolerance * (std::fabs(bound) + 1.0),
                                  roundingMultiple * std::numeric_limits<double>::epsilon() * std::fabs(bound));
    return std::fabs(v - bound) > slack;
  };
  if (s.lower && (std::isnan(v) || (v < s.lower[i] && beyond(s.lower[i])))) return -1;
  if (s.upper && v > s.upper[i] && beyond(s.upper[i])) return 1;
  return 0;
}

// "variable <i> is <v>, below its lower bound <b>" (or above its upper bound) for a value on
// the given side of its bounds.
std::string outsideText(const Solver& s, int i, double v, int side) {
  char line[KUTA_PLUGIN_MESSAGE_SIZE];
  std::snprintf(line, sizeof line, "variable %d is %.12g, %s %.12g", i + 1, v,
                side < 0 ? "below its lower bound" : "above its upper bound", side < 0 ? s.lower[i] : s.upper[i]);
  return line;
}

// The first variable outside its bounds by more than the relative accuracy allows (and more
// than rounding), with the text saying so after head; 0 when every variable is within them.
int outsideBounds(const Solver& s, std::string& text, const char* head) {
  for (int i = 0; i < s.n; ++i) {
    const int side = sideOfBounds(s, i, s.x[i]);
    if (side == 0) continue;
    text = head + outsideText(s, i, s.x[i], side);
    return i + 1;
  }
  return 0;
}

// Whether a solve that ended with status reached a root: within the absolute accuracy, or within
// rounding with a full Newton step there within the relative accuracy. A point whose residuals
// rounding alone leaves above the absolute accuracy but whose Newton step is large, or cannot be
// had, is none: where the terms are large, rounding leaves a point of 1e15 as near a root as
// it can tell of a loop whose balance has none (its Jacobian singular), the iteration run off to
// it.
bool reachedRoot(const Solver& s, int status) {
  return status == KUTA_STATUS_OK || (status == KUTA_STATUS_WARNING && s.stopStep <= s.stepTolerance);
}

std::string singularBlockText(Solver& s, bool wholeSingular = true);

// Whether rounding alone makes the engine's point look like a root: the terms of some equation
// there are so large that what rounding leaves of them (roundingMultiple units of the unit
// roundoff) exceeds the absolute accuracy, so that residuals within it tell nothing of a root,
// and the Jacobian there is singular within rounding (singularBlockText, whose text is kept in
// singular). An iteration that runs off along a direction the equations do not determine ends
// so: a balance without a way out, I = I0 + I, evaluated at 1e16 rounds to zero.
bool roundingArtefact(Solver& s, std::string& singular) {
  const size_t n = static_cast<size_t>(s.n);
  std::vector<double> r(n, 0.0), values;
  if (!s.isLastPoint(s.x) && !s.evaluateAt(s.x)) return false;
  int status = KUTA_STATUS_OK;
  s.residuals(r.data(), s.user, &status);
  if (status == KUTA_STATUS_ERROR || !s.jacobianValuesAt(s.x, values)) return false;
  double largest = 0.0;
  for (double terms : rowTerms(s, r, values)) largest = std::max(largest, terms);
  if (!(roundingMultiple * std::numeric_limits<double>::epsilon() * largest > s.functionTolerance)) return false;
  singular = singularBlockText(s, false);
  return !singular.empty();
}

// A solution outside the bounds is no solution: its status becomes an error saying where, a
// root outside the bounds where it reached one (reachedRoot) and rounding alone does not make
// it look like one (roundingArtefact). root, when given, says which.
bool keepsBounds(Solver& s, int* status, char* message, bool* root = nullptr) {
  if (root) *root = false;
  if (*status == KUTA_STATUS_ERROR) return false;
  std::string text;
  const bool reached = reachedRoot(s, *status);
  const char* head = reached
                         ? "the root found lies outside the bounds the model declares: "
                         : "KINSOL stopped outside the bounds the model declares at a point whose residuals are "
                           "above the absolute accuracy, within what rounding leaves only, and whose full Newton step "
                           "is above the relative accuracy: no root to the accuracy asked: ";
  const int outside = outsideBounds(s, text, head);
  if (outside == 0) return true;
  std::string singular;
  if (reached && roundingArtefact(s, singular)) {
    outsideBounds(s, text,
                  "KINSOL found no root: it stopped outside the bounds the model declares at a point whose "
                  "residuals only rounding brings within the absolute accuracy, the terms of its equations too "
                  "large there for rounding to tell a root, and whose Jacobian is singular: ");
    text += singular;
  } else if (root) {
    *root = reached;
  }
  report(status, message, KUTA_STATUS_ERROR, text.c_str());
  return false;
}

// ---- Projected Newton where KINSOL's kept signs fail ----
//
// KINSOL keeps a sign by cutting the whole Newton step short of the first variable it would
// carry across zero: a variable near zero whose step points past it cuts every step to a
// sliver. Where the tries from a start with the signs kept and without them both fail, a third
// is made from it by the projected Newton method (Bertsekas 1982; Kelley 1999, section 5.5):
// from u, the full Newton step d = J^-1 F, the path u(t) = P(u - t d), P setting each variable
// that crosses its kept sign to its bound there (zero, or the Lower or Upper bound that keeps it
// strictly signed), and t halved from 1 until the sum of squares of the scaled residuals
// phi = |D F|^2 / 2 falls by Armijo's rule along the projection arc (Bertsekas 1976),
//   phi(u(t)) <= phi(u) + alpha grad phi(u) . (u(t) - u),  grad phi = J^T D^2 F,
// which asks a descent of the path taken, not of the straight step. D is the residual scale of
// KINSOL's runs (scaleResiduals), at the start. The iteration ends at residuals within the
// absolute accuracy, after a full Newton step below the relative accuracy, or where no step of
// the path descends; the point it reaches is judged as a stop of KINSOL is (measureNearness).

// Armijo's constant and the halvings of t before the path counts as not descending: alpha =
// 1e-4 and 20 halvings, the values of Kelley's line searches (Kelley 2003, nsold).
constexpr double armijoAlpha = 1e-4;
constexpr int armijoHalvings = 20;

// The value that the kept sign of variable i (KINSOL's constraint c) leaves v at: v where it
// keeps the sign, else the bound that keeps it.
double projectOnSign(const Solver& s, int i, double c, double v) {
  if (c == 1.0) return std::max(v, 0.0);
  if (c == -1.0) return std::min(v, 0.0);
  if (c == 2.0) return v > 0.0 ? v : s.lower[i];
  if (c == -2.0) return v < 0.0 ? v : s.upper[i];
  return v;
}

// Half the sum of squares of the scaled residuals at p (evaluated there), in phi; false where
// they could not be had or are not finite, and with a stop request noted.
bool scaledMeasureAt(Solver& s, double* p, const std::vector<double>& d, std::vector<double>& r, double& phi) {
  if (!finiteMeasure(p, s.n) || (!s.isLastPoint(p) && !s.evaluateAt(p))) return false;
  int status = KUTA_STATUS_OK;
  s.residuals(r.data(), s.user, &status);
  if (status == KUTA_STATUS_ERROR) {
    s.stopRequested = true;
    return false;
  }
  phi = 0.0;
  for (size_t i = 0; i < r.size(); ++i) phi += 0.5 * (d[i] * r[i]) * (d[i] * r[i]);
  return std::isfinite(phi);
}

// Projected Newton from the engine's current point on the signs kept (s.constraints), within
// MaxIterations Jacobians (and what is left of a budget the try is held to); true when it
// reached a point measureNearness finds solved, with status and message set as for a stop of
// KINSOL there; false, the engine's point then unspecified, otherwise.
bool projectedNewton(Solver& s, int* status, char* message) {
  long left = s.budgeted ? std::min(s.maxIterations, s.budgetLeft) : s.maxIterations;
  if (left <= 0) return false;
  const size_t n = static_cast<size_t>(s.n);
  const double* c = N_VGetArrayPointer(s.constraints);
  std::vector<double> u(s.x, s.x + s.n), trial(n), r(n), rTrial(n), step(n), gradient(n), rhs, values;
  std::vector<double> d(n, 1.0), size(n, 0.0);
  double phi = 0.0;
  if (!scaledMeasureAt(s, u.data(), d, r, phi) || !s.jacobianValuesAt(u.data(), values)) return false;
  addTermSizes(s, values, size);
  for (size_t i = 0; i < n; ++i) d[i] = residualScaleOf(size[i]);
  scaledMeasureAt(s, u.data(), d, r, phi);
  for (;;) {
    double largest = 0.0;
    for (double value : r) largest = std::max(largest, std::fabs(value));
    if (largest <= s.functionTolerance || left-- <= 0) break;
    if (s.budgeted) --s.budgetLeft;
    rhs = r;
    if (!s.jacobianValuesAt(u.data(), values) || !engineSolve(&s, step.data(), rhs.data())) return false;
    double relative = 0.0;
    for (size_t i = 0; i < n; ++i) relative = std::max(relative, std::fabs(step[i]) / (std::fabs(u[i]) + 1.0));
    std::fill(gradient.begin(), gradient.end(), 0.0);
    for (size_t k = 0; k < values.size(); ++k) {
      const size_t i = static_cast<size_t>(s.rows[k]);
      gradient[static_cast<size_t>(s.cols[k])] += values[k] * d[i] * d[i] * r[i];
    }
    double t = 1.0, phiTrial = 0.0;
    bool descended = false;
    for (int halving = 0; halving <= armijoHalvings && !descended; ++halving, t *= 0.5) {
      double slope = 0.0;
      for (size_t i = 0; i < n; ++i) {
        trial[i] = projectOnSign(s, static_cast<int>(i), c[i], u[i] - t * step[i]);
        slope += gradient[i] * (trial[i] - u[i]);
      }
      if (!(slope < 0.0)) continue;
      if (!scaledMeasureAt(s, trial.data(), d, rTrial, phiTrial)) {
        if (s.stopRequested) return false;
        continue;
      }
      descended = phiTrial <= phi + armijoAlpha * slope;
    }
    if (!descended) break;
    u.swap(trial);
    r.swap(rTrial);
    phi = phiTrial;
    if (!(relative > s.stepTolerance)) break;
  }
  std::copy(u.begin(), u.end(), s.x);
  if (!s.evaluateAt(s.x)) return false;
  const Nearness m = measureNearness(s);
  if (!m.solved(s)) return false;
  decideStop(s, m, KIN_STEP_LT_STPTOL, status, message);
  s.stopStep = m.step;
  const std::string head = "KINSOL stopped with " + flagName(KIN_STEP_LT_STPTOL);
  const std::string text = message;
  if (text.rfind(head, 0) == 0)
    report(status, message, *status, ("projected Newton stopped" + text.substr(head.size())).c_str());
  return true;
}

// ---- Block by block ----
//
// A system whose equations can be solved one block after another (block_order.h) is solved so
// where the iteration over the whole system fails from the start: far from the root of an
// explicit chain, a Newton step over the whole system moves every unknown at once on the
// linearisation of the ones before it, and the line search cuts the steps back towards the
// start. Each block is solved by KINSOL on its own unknowns, the others held, with its own
// dense Jacobian and the same scaling as the whole system; from the point the blocks reach, the
// whole system is solved and judged as from any start.

// The entries of the Jacobian by equation: those of equation i are byRow[starts[i]] to
// byRow[starts[i + 1] - 1], positions in the order of the structure (rows, cols), ascending.
struct EntriesByRow {
  std::vector<int> starts, byRow;
};

void entriesByRow(const Solver& s, EntriesByRow& e) {
  e.starts.assign(static_cast<size_t>(s.n) + 1, 0);
  for (int row : s.rows) ++e.starts[static_cast<size_t>(row) + 1];
  for (int i = 0; i < s.n; ++i) e.starts[static_cast<size_t>(i) + 1] += e.starts[static_cast<size_t>(i)];
  std::vector<int> fill(e.starts.begin(), e.starts.end() - 1);
  e.byRow.assign(s.rows.size(), 0);
  for (size_t k = 0; k < s.rows.size(); ++k)
    e.byRow[static_cast<size_t>(fill[static_cast<size_t>(s.rows[k])]++)] = static_cast<int>(k);
}

struct SparseBlock;
struct BlockKinsol;

// One block being solved: its equations and unknowns and where each stands in it. With the
// engine's callbacks over parts of the system, each evaluation, residual and Jacobian of the
// block costs what its own equations cost; without them, what the whole system costs.
struct Block {
  Solver* s = nullptr;
  const int* rows = nullptr;
  const int* cols = nullptr;
  int m = 0;
  std::vector<int>* colAt = nullptr;  // the position of each unknown in the block, else -1
  const EntriesByRow* entries = nullptr;
  std::vector<double> residuals;  // of the block's equations
  std::vector<double> values;     // the Jacobian's entries of the block's equations, row after row
  std::vector<double> lastU;      // where the block's equations were last evaluated
  bool evaluated = false;
  std::vector<double> all, whole;  // the whole system's residuals and Jacobian, without them
  bool stopped = false;            // the engine asked to stop
  // How the last solve of the block ended: whether KINSOL ran, its flag, and the equation
  // (0-based, of the whole system) whose residual stood furthest above its limit at its last
  // iterate, with that residual; -1 where the residuals were not read.
  bool ran = false;
  int flag = KIN_SUCCESS;
  int worstRow = -1;
  double worstResidual = 0.0;
  // The sparse factorisation of a block too large for a dense one, else null.
  SparseBlock* sparse = nullptr;
  // KINSOL's memory with its vectors and dense linear solver for each size of block, kept from
  // one block to the next of the same size (each solve starts KINSOL afresh on it); null where
  // each block sets up its own.
  std::map<int, std::unique_ptr<BlockKinsol>>* kinsols = nullptr;
};

// Visits each entry of the Jacobian in the block's rows, row after row as Block::values holds
// them: visit(i, at, k), i the entry's row in the block, at its place in Block::values and k its
// place in the whole system's entries (Solver::rows, Solver::cols).
template <class Visit>
void forBlockEntries(const Block& b, Visit visit) {
  const EntriesByRow& e = *b.entries;
  size_t at = 0;
  for (int i = 0; i < b.m; ++i) {
    const size_t row = static_cast<size_t>(b.rows[i]);
    for (int t = e.starts[row]; t < e.starts[row + 1]; ++t, ++at)
      visit(i, at, static_cast<size_t>(e.byRow[static_cast<size_t>(t)]));
  }
}

// The position in the block of the unknown of the whole system's entry k, -1 where that unknown
// is not the block's.
int blockColumnOf(const Block& b, size_t k) { return (*b.colAt)[static_cast<size_t>(b.s->cols[k])]; }

// The block's unknowns marked in its column map, each at its position in the block, while this
// lives.
struct ColumnsMarked {
  explicit ColumnsMarked(const Block& block) : b(block) {
    for (int i = 0; i < b.m; ++i) (*b.colAt)[static_cast<size_t>(b.cols[i])] = i;
  }
  ~ColumnsMarked() {
    for (int i = 0; i < b.m; ++i) (*b.colAt)[static_cast<size_t>(b.cols[i])] = -1;
  }
  ColumnsMarked(const ColumnsMarked&) = delete;
  ColumnsMarked& operator=(const ColumnsMarked&) = delete;
  const Block& b;
};

// The block's unknowns from u into the engine's point, and the block's equations evaluated
// there unless they were (without the callbacks over parts, the whole system); false when they
// could not be.
bool placeBlock(Block& b, const double* u) {
  Solver& s = *b.s;
  for (int k = 0; k < b.m; ++k) s.x[b.cols[k]] = u[k];
  if (!finiteMeasure(u, b.m)) return false;
  if (!s.evaluateRows) return s.isLastPoint(s.x) || s.evaluateAt(s.x);
  if (b.evaluated && std::memcmp(u, b.lastU.data(), sizeof(double) * b.lastU.size()) == 0) return true;
  int status = KUTA_STATUS_OK;
  b.lastU.assign(u, u + b.m);
  s.evaluateRows(&b.m, const_cast<int*>(b.cols), b.lastU.data(), &b.m, const_cast<int*>(b.rows), s.user, &status);
  b.evaluated = status != KUTA_STATUS_ERROR;
  return b.evaluated;
}

// The residuals of the block's equations at the engine's point into b.residuals; false where
// the engine refused them, a stop request.
bool readBlock(Block& b) {
  Solver& s = *b.s;
  int status = KUTA_STATUS_OK;
  if (s.residualsRows) {
    s.residualsRows(&b.m, const_cast<int*>(b.rows), b.residuals.data(), s.user, &status);
  } else {
    s.residuals(b.all.data(), s.user, &status);
    for (int k = 0; k < b.m; ++k) b.residuals[static_cast<size_t>(k)] = b.all[static_cast<size_t>(b.rows[k])];
  }
  if (status != KUTA_STATUS_ERROR) return true;
  b.stopped = s.stopRequested = true;
  return false;
}

// The Jacobian's entries of the block's equations at the engine's point into b.values, row
// after row as entriesByRow orders them; false when they could not be had.
bool blockValues(Block& b) {
  Solver& s = *b.s;
  const EntriesByRow& e = *b.entries;
  size_t count = 0;
  for (int k = 0; k < b.m; ++k) {
    const size_t row = static_cast<size_t>(b.rows[k]);
    count += static_cast<size_t>(e.starts[row + 1] - e.starts[row]);
  }
  b.values.assign(count + 1, 0.0);
  if (s.jacobianRows) {
    int status = KUTA_STATUS_OK;
    s.jacobianRows(&b.m, const_cast<int*>(b.rows), b.values.data(), s.user, &status);
    b.values.pop_back();
    return status != KUTA_STATUS_ERROR;
  }
  b.values.pop_back();
  if (!s.jacobianValuesAt(s.x, b.whole)) return false;
  forBlockEntries(b, [&b](int, size_t at, size_t k) { b.values[at] = b.whole[k]; });
  return true;
}

int blockResiduals(N_Vector u, N_Vector f, void* data) {
  try {
    Block& b = *static_cast<Block*>(data);
    if (!placeBlock(b, N_VGetArrayPointer(u))) return 1;
    if (!readBlock(b)) return -1;
    double* r = N_VGetArrayPointer(f);
    std::copy(b.residuals.begin(), b.residuals.end(), r);
    return finiteMeasure(r, b.m) ? 0 : 1;
  } catch (...) {
    return -1;
  }
}

// A block too large for a dense Jacobian is factorised sparse, by UMFPACK as the engine does
// the whole system's: its entries in the block's own rows and columns, compressed by row and
// handed to UMFPACK as compressed columns, so that UMFPACK factors the transpose and solves
// with it transposed; the symbolic analysis once per block, a numeric factorisation at the
// first solve after each Jacobian.
struct SparseBlock {
  std::vector<int> starts, cols;  // the block's entries by row, in its own numbering
  std::vector<int> from;          // where each entry's value stands in Block::values
  std::vector<double> values;
  void* symbolic = nullptr;
  void* numeric = nullptr;
  bool factored = false;  // the numeric factorisation is of the current values
  bool singular = false;  // it failed
  double control[UMFPACK_CONTROL];
  double info[UMFPACK_INFO];
  std::vector<int> workInts;
  std::vector<double> workDoubles;

  SparseBlock() {
    umfpack_di_defaults(control);
    control[UMFPACK_IRSTEP] = 0.0;
    // Partial pivoting, as the dense factorisation of a smaller block: far from the root a
    // block's Jacobian spans many orders of magnitude (an Arrhenius rate's derivatives), and
    // UMFPACK's default threshold of 0.1 then leaves solutions whose residuals exceed the
    // right-hand side's. The threshold is that of UMFPACK's unsymmetric strategy: its default
    // strategy takes the symmetric one for a block whose pattern is nearly symmetric, which
    // prefers the diagonal under a threshold of its own (0.001) and would ignore this one.
    control[UMFPACK_STRATEGY] = UMFPACK_STRATEGY_UNSYMMETRIC;
    control[UMFPACK_PIVOT_TOLERANCE] = 1.0;
  }
  ~SparseBlock() {
    if (numeric) umfpack_di_free_numeric(&numeric);
    if (symbolic) umfpack_di_free_symbolic(&symbolic);
  }
  SparseBlock(const SparseBlock&) = delete;
  SparseBlock& operator=(const SparseBlock&) = delete;

  // The structure of block b and its symbolic analysis; false when UMFPACK refused it.
  bool analyse(const Block& b) {
    // The block's own entries: row, column and place in Block::values. UMFPACK takes the entries
    // of each of its columns (the block's rows) in ascending order.
    std::vector<std::array<int, 3>> entries;
    forBlockEntries(b, [&](int i, size_t at, size_t k) {
      const int j = blockColumnOf(b, k);
      if (j >= 0) entries.push_back({i, j, static_cast<int>(at)});
    });
    std::sort(entries.begin(), entries.end());
    starts.assign(static_cast<size_t>(b.m) + 1, 0);
    cols.clear();
    from.clear();
    for (const std::array<int, 3>& entry : entries) {
      ++starts[static_cast<size_t>(entry[0]) + 1];
      cols.push_back(entry[1]);
      from.push_back(entry[2]);
    }
    for (size_t i = 0; i < static_cast<size_t>(b.m); ++i) starts[i + 1] += starts[i];
    values.assign(cols.size(), 0.0);
    workInts.assign(static_cast<size_t>(b.m), 0);
    workDoubles.assign(static_cast<size_t>(b.m), 0.0);
    const int status = umfpack_di_symbolic(b.m, b.m, starts.data(), cols.data(), nullptr, &symbolic, control, info);
    return status == UMFPACK_OK;
  }

  // The block's entries from its Jacobian's values; the factors are then stale.
  void take(const std::vector<double>& blockValues) {
    for (size_t k = 0; k < from.size(); ++k) values[k] = blockValues[static_cast<size_t>(from[k])];
    factored = false;
  }
};

// The solve KINSOL asks of a sparse block: the factorisation of its current values, made at the
// first solve after they changed; false where the block's Jacobian is singular.
bool sparseBlockSolve(void* owner, double* x, double* rhs) {
  SparseBlock& p = *static_cast<SparseBlock*>(owner);
  if (!p.factored) {
    if (p.numeric) umfpack_di_free_numeric(&p.numeric);
    p.singular = umfpack_di_numeric(p.starts.data(), p.cols.data(), p.values.data(), p.symbolic, &p.numeric,
                                    p.control, p.info) != UMFPACK_OK;
    p.factored = true;
  }
  if (p.singular) return false;
  return umfpack_di_wsolve(UMFPACK_At, p.starts.data(), p.cols.data(), p.values.data(), x, rhs, p.numeric, p.control,
                           p.info, p.workInts.data(), p.workDoubles.data()) == UMFPACK_OK;
}

int blockJacobian(N_Vector u, N_Vector, SUNMatrix J, void* data, N_Vector, N_Vector) {
  try {
    Block& b = *static_cast<Block*>(data);
    if (!placeBlock(b, N_VGetArrayPointer(u)) || !blockValues(b)) return -1;
    if (b.sparse) {
      b.sparse->take(b.values);
      return 0;
    }
    SUNMatZero(J);
    forBlockEntries(b, [&](int i, size_t at, size_t k) {
      const int j = blockColumnOf(b, k);
      if (j >= 0) SM_ELEMENT_D(J, i, j) += b.values[at];
    });
    return 0;
  } catch (...) {
    return -1;
  }
}

// The KINSOL objects of one block, freed with it.
struct BlockKinsol {
  N_Vector u = nullptr, ones = nullptr, scale = nullptr;
  SUNMatrix matrix = nullptr;
  SUNLinearSolver linearSolver = nullptr;
  void* kinsol = nullptr;
  std::string lastError;
  ~BlockKinsol() {
    if (kinsol) KINFree(&kinsol);
    if (linearSolver) SUNLinSolFree(linearSolver);
    if (matrix) SUNMatDestroy(matrix);
    if (u) N_VDestroy(u);
    if (ones) N_VDestroy(ones);
    if (scale) N_VDestroy(scale);
  }
};

// The largest block whose Jacobian is dense (its matrix and factors take m^2 values); a larger
// one is factorised sparse.
constexpr int largestDenseBlock = 100;

// The size of each of the block's equations' terms at the engine's current point, the sum over
// its row of |J_ij| max(|x_j|, 1), and the residual scales of KINSOL, one over each; false when
// the Jacobian cannot be had there.
bool blockScale(Block& b, std::vector<double>& size, double* d, double& smallest) {
  Solver& s = *b.s;
  if (!blockValues(b)) return false;
  size.assign(static_cast<size_t>(b.m), 0.0);
  forBlockEntries(b, [&](int i, size_t at, size_t k) {
    size[static_cast<size_t>(i)] += termSize(b.values[at], s.x[s.cols[k]]);
  });
  for (int i = 0; i < b.m; ++i) {
    d[i] = residualScaleOf(size[static_cast<size_t>(i)]);
    smallest = i == 0 ? d[i] : std::min(smallest, d[i]);
  }
  return true;
}

// Solves one block from the engine's current point; true when every residual of the block
// ends within the absolute accuracy or within a small share of its equation's terms (the whole
// system's solve that follows takes it the rest of the way). Where the line search stops short
// of that, at a point from which no step along the Newton direction lowers the residuals (the
// balances of a tank started cold, far below its ignition), the iteration is taken up again
// from there, scaled anew, with full Newton steps, which need not lower the residuals at every
// step; within what is left of the block's iterations. Where that fails too, the block is
// solved once more with full Newton steps from its own start, with MaxIterations of its own:
// a block whose equations select among branches by conditions on its unknowns has residuals
// that jump where an iterate crosses a condition, and a line search that compares the residuals
// of one branch with those of another cuts back every step that would cross into the branch its
// root lies on, leaving the iterates where the branch they are on has no root (a cooler
// switched off below its temperature limit, the root above it); a full step crosses, and the
// branches are selected anew at each iterate, as the engine evaluates them.
bool solveBlock(Block& b) {
  Solver& s = *b.s;
  const int m = b.m;
  std::unique_ptr<SparseBlock> sparse(m > largestDenseBlock ? new SparseBlock : nullptr);
  b.sparse = sparse.get();
  struct Unset {
    Block& b;
    ~Unset() { b.sparse = nullptr; }
  } unset{b};
  BlockKinsol own;
  BlockKinsol* kept = &own;
  if (!sparse && b.kinsols) {
    std::unique_ptr<BlockKinsol>& slot = (*b.kinsols)[m];
    if (!slot) slot.reset(new BlockKinsol);
    kept = slot.get();
  }
  BlockKinsol& k = *kept;
  k.lastError.clear();
  if (!k.kinsol) {
    if (!(k.u = N_VNew_Serial(m, s.context)) || !(k.ones = N_VNew_Serial(m, s.context)) ||
        !(k.scale = N_VNew_Serial(m, s.context)) || !(k.kinsol = KINCreate(s.context)))
      return false;
    if (sparse) {
      if (!sparse->analyse(b) || !(k.matrix = sundials_plugin::newShellMatrix(s.context)) ||
          !(k.linearSolver = sundials_plugin::newEngineSolver(s.context, sparseBlockSolve, sparse.get())))
        return false;
    } else if (!(k.matrix = SUNDenseMatrix(m, m, s.context)) ||
               !(k.linearSolver = SUNLinSol_Dense(k.u, k.matrix, s.context))) {
      return false;
    }
    N_VConst(1.0, k.ones);
    if (KINSetErrHandlerFn(k.kinsol, sundials_plugin::keepLastError, &k.lastError) != KIN_SUCCESS ||
        !sundials_plugin::vectorsFit(m, kinsolVectors) || KINInit(k.kinsol, blockResiduals, k.u) != KIN_SUCCESS ||
        KINSetUserData(k.kinsol, &b) != KIN_SUCCESS ||
        KINSetLinearSolver(k.kinsol, k.linearSolver, k.matrix) != KINLS_SUCCESS ||
        KINSetJacFn(k.kinsol, blockJacobian) != KINLS_SUCCESS || KINSetMaxSetupCalls(k.kinsol, 1) != KIN_SUCCESS ||
        KINSetMaxNewtonStep(k.kinsol, std::numeric_limits<double>::max()) != KIN_SUCCESS)
      return false;
  }
  double* u = N_VGetArrayPointer(k.u);
  for (int i = 0; i < m; ++i) u[i] = s.x[b.cols[i]];
  const std::vector<double> start(u, u + m);
  std::vector<double> size;
  double* d = N_VGetArrayPointer(k.scale);
  const double share = std::sqrt(std::numeric_limits<double>::epsilon());
  long left = s.maxIterations;
  b.ran = false;
  b.worstRow = -1;
  // The tries: the line search from the start, full steps from where it stopped, full steps
  // from the start.
  enum class Try { lineSearch, fullStepsOn, fullStepsFromStart };
  for (Try attempt = Try::lineSearch;;) {
    const bool fullSteps = attempt != Try::lineSearch;
    double smallest = 1.0;
    if (!placeBlock(b, u) || !blockScale(b, size, d, smallest) || KINSetNumMaxIters(k.kinsol, left) != KIN_SUCCESS ||
        KINSetScaledStepTol(k.kinsol, s.tightBlocks ? roundingMultiple * std::numeric_limits<double>::epsilon()
                                                    : s.stepTolerance) != KIN_SUCCESS ||
        KINSetFuncNormTol(k.kinsol, s.functionTolerance * smallest) != KIN_SUCCESS)
      return false;
    const int flag = KINSol(k.kinsol, k.u, fullSteps ? KIN_NONE : KIN_LINESEARCH, k.ones, k.scale);
    b.ran = true;
    b.flag = flag;
    long done = 0;
    left = KINGetNumNonlinSolvIters(k.kinsol, &done) == KIN_SUCCESS ? left - std::max(done, 1L) : 0;
    if (b.stopped) return false;
    // The engine's point is the block's last iterate; its residuals there against their limits.
    if (!placeBlock(b, u) || !readBlock(b)) return false;
    double excess = flag == KIN_SUCCESS || flag == KIN_INITIAL_GUESS_OK || isStop(flag)
                        ? 0.0
                        : std::numeric_limits<double>::infinity();
    double worst = -1.0;
    for (int i = 0; i < m; ++i) {
      const double limit = std::max(s.functionTolerance, share * size[static_cast<size_t>(i)]);
      const double over = std::fabs(b.residuals[static_cast<size_t>(i)]) / limit;
      excess = std::max(excess, over);
      if (!(over <= worst)) {
        worst = over;
        b.worstRow = b.rows[i];
        b.worstResidual = b.residuals[static_cast<size_t>(i)];
      }
    }
    if (excess <= 1.0) return true;
    if (attempt == Try::fullStepsFromStart) return false;
    // Any other end of the line search (a beta condition it cannot meet, trial points it
    // cannot evaluate) is a stall too.
    if (attempt == Try::lineSearch && left > 0) {
      attempt = Try::fullStepsOn;
      continue;
    }
    attempt = Try::fullStepsFromStart;
    std::copy(start.begin(), start.end(), u);
    left = s.maxIterations;
  }
}

// The first equation and unknown of a block (1-based), as its failure names it.
int firstRowOf(const Block& b) { return *std::min_element(b.rows, b.rows + b.m) + 1; }
int firstColOf(const Block& b) { return *std::min_element(b.cols, b.cols + b.m) + 1; }

// The text of a block the block by block solve could not solve: which it is, by its first
// equation and first unknown, where it stands, and how its solve ended.
std::string blockFailureText(const Block& b, int index, int count) {
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  int at = std::snprintf(text, sizeof text,
                         "KINSOL found no root of the block of equation %d and variable %d (block %d of %d, %d "
                         "equation%s), solved block by block from the start after the whole system failed from "
                         "there; the block %s%s",
                         firstRowOf(b), firstColOf(b), index + 1, count, b.m, b.m == 1 ? "" : "s",
                         b.ran ? "ended with " : "could not be evaluated at its start point",
                         b.ran ? flagName(b.flag).c_str() : "");
  if (b.worstRow >= 0 && at > 0 && static_cast<size_t>(at) < sizeof text)
    std::snprintf(text + at, sizeof text - static_cast<size_t>(at),
                  ", its residual furthest above its limit equation %d's, %g", b.worstRow + 1, b.worstResidual);
  return text;
}

// Points the block at block index of order.
void placeInOrder(Block& b, const sundials_plugin::BlockOrder& order, int index) {
  const int from = order.starts[static_cast<size_t>(index)];
  b.m = order.starts[static_cast<size_t>(index) + 1] - from;
  b.rows = order.rows.data() + from;
  b.cols = order.cols.data() + from;
}

// What solving the blocks of s one after another works with: the Jacobian's entries by row, the
// map of the unknowns to their place in the block, and the block, which points at both.
struct BlockSolve {
  EntriesByRow entries;
  std::vector<int> colAt;
  std::map<int, std::unique_ptr<BlockKinsol>> kinsols;
  Block b;
  explicit BlockSolve(Solver& s) : colAt(static_cast<size_t>(s.n), -1) {
    entriesByRow(s, entries);
    b.s = &s;
    b.colAt = &colAt;
    b.entries = &entries;
    b.kinsols = &kinsols;
    if (!s.evaluateRows) b.all.assign(static_cast<size_t>(s.n), 0.0);
  }
  BlockSolve(const BlockSolve&) = delete;
  BlockSolve& operator=(const BlockSolve&) = delete;
};

// Solves block index of order from the current values (solveBlock), its columns marked in the
// block's column map while it is solved.
bool solveInOrder(Block& b, const sundials_plugin::BlockOrder& order, int index) {
  placeInOrder(b, order, index);
  b.residuals.assign(static_cast<size_t>(b.m), 0.0);
  b.evaluated = false;
  const ColumnsMarked marked(b);
  return solveBlock(b);
}

// Whether the engine gave the Defaults of the unknowns and those of block index of order
// differ from the engine's current values of them (the block's start).
bool defaultsDiffer(const Solver& s, const sundials_plugin::BlockOrder& order, int index) {
  if (s.defaults.size() != static_cast<size_t>(s.n)) return false;
  for (int k = order.starts[static_cast<size_t>(index)]; k < order.starts[static_cast<size_t>(index) + 1]; ++k) {
    const int j = order.cols[static_cast<size_t>(k)];
    if (s.x[j] != s.defaults[static_cast<size_t>(j)]) return true;
  }
  return false;
}

// The engine's values of block b's unknowns, in the block's order.
std::vector<double> blockValuesOf(const Solver& s, const Block& b) {
  std::vector<double> v(static_cast<size_t>(b.m));
  for (int k = 0; k < b.m; ++k) v[static_cast<size_t>(k)] = s.x[b.cols[k]];
  return v;
}

// Whether one of block b's unknowns lies outside its bounds (sideOfBounds).
bool blockOutside(const Solver& s, const Block& b) {
  for (int k = 0; k < b.m; ++k)
    if (sideOfBounds(s, b.cols[k], s.x[b.cols[k]]) != 0) return true;
  return false;
}

// Places the Defaults of block b's unknowns into the engine's point.
void placeDefaults(Solver& s, const Block& b) {
  for (int k = 0; k < b.m; ++k) s.x[b.cols[k]] = s.defaults[static_cast<size_t>(b.cols[k])];
}

// Solves the blocks of the system one after another from the engine's current point; true
// when every block was solved, false when the system is one block, its pattern structurally
// singular or a block could not be solved. A block that could not be solved
// (not for a stop request) is described in failedBlock.
bool solveByBlocks(Solver& s, std::string& failedBlock) {
  failedBlock.clear();
  std::vector<double> values, r(static_cast<size_t>(s.n), 0.0);
  s.evaluated = false;
  s.jacobianKept = false;
  if (!s.evaluateAt(s.x)) return false;
  int status = KUTA_STATUS_OK;
  s.residuals(r.data(), s.user, &status);
  if (status == KUTA_STATUS_ERROR) s.stopRequested = true;
  if (status == KUTA_STATUS_ERROR || !finiteMeasure(r.data(), s.n) || !s.jacobianValuesAt(s.x, values)) return false;
  if (!s.blockOrder() || s.order.count() < 2) return false;
  const sundials_plugin::BlockOrder& order = s.order;
  BlockSolve blocks(s);
  Block& b = blocks.b;
  for (int blockIndex = 0; blockIndex < order.count(); ++blockIndex) {
    const bool retry = defaultsDiffer(s, order, blockIndex);
    const bool solved = solveInOrder(b, order, blockIndex);
    if (b.stopped) return false;
    if (solved && !(retry && blockOutside(s, b))) continue;
    if (solved) {
      // A root of the block outside the bounds: one from its Defaults is taken where it lies
      // within them, else the first stands.
      const std::vector<double> first = blockValuesOf(s, b);
      placeDefaults(s, b);
      const bool inside = solveInOrder(b, order, blockIndex) && !blockOutside(s, b);
      if (b.stopped) return false;
      if (!inside) {
        // The first root back, in the engine too, whose other unknowns the next blocks read.
        b.evaluated = false;
        if (!placeBlock(b, first.data())) return false;
      }
      continue;
    }
    std::string text = blockFailureText(b, blockIndex, order.count());
    // From the values the blocks before it reached, the block's own start may lie where KINSOL
    // finds no root of it (a far start inside the bounds): it is tried once more from its
    // unknowns' Defaults, where those differ from its start.
    if (retry) {
      placeDefaults(s, b);
      const bool solved = solveInOrder(b, order, blockIndex);
      if (b.stopped) return false;
      if (solved) continue;
      text += "; nor from its unknowns' Defaults, where it ended with " + flagName(b.flag);
    }
    failedBlock = text;
    return false;
  }
  return true;
}

// The work the tries over the whole system may spend before the blocks take over, counted in
// entries of the Jacobian evaluated and factorised: each iteration over the whole system
// evaluates its residuals and its Jacobian and factorises it, at a cost that grows with its
// entries. A system of up to a few thousand entries keeps every iteration MaxIterations allows;
// a larger one gets this many entries' worth of iterations, and at least minimumBudget (a solve
// from a good start converges within them: the Defaults of a pipeline of 10^5 equations in
// seven), before its first damped step hands over.
constexpr double budgetEntries = 1e6;
constexpr long minimumBudget = 8;

// The Jacobians the tries over the whole system may evaluate before the blocks take over.
long wholeSystemBudget(const Solver& s) {
  const double entries = std::max(1.0, static_cast<double>(s.rows.size()));
  return std::max(minimumBudget, static_cast<long>(std::min(budgetEntries / entries, 1e9)));
}

// ---- What a failure names ----
//
// The functions below only describe a failure: each works from a point a try reached, and none
// changes what the solve returns.

// A residual that a block solved to within rounding of its terms does not leave: above the
// absolute accuracy and above this share of the size of its equation's terms. A branch its
// condition selects anew changes a residual by a share of its terms that is no rounding.
constexpr double heldShare = 1e-3;

// The first block of order (its index) that does not hold at the engine's current point, by the
// whole system's residuals there and the sizes of their terms, with its equation (0-based)
// whose residual is furthest above heldShare of its terms and that residual; -1 when every
// block holds, -2 when the point could not be evaluated, its residuals read or its Jacobian had.
int firstBlockAway(Solver& s, const sundials_plugin::BlockOrder& order, int& worstRow, double& worstResidual) {
  const size_t n = static_cast<size_t>(s.n);
  std::vector<double> r(n, 0.0), values, size(n, 0.0);
  s.evaluated = false;
  s.jacobianKept = false;
  if (!s.evaluateAt(s.x)) return -2;
  int status = KUTA_STATUS_OK;
  s.residuals(r.data(), s.user, &status);
  if (status == KUTA_STATUS_ERROR) {
    s.stopRequested = true;
    return -2;
  }
  if (!s.jacobianValuesAt(s.x, values)) return -2;
  addTermSizes(s, values, size);
  for (int index = 0; index < order.count(); ++index) {
    double worst = 1.0;
    worstRow = -1;
    for (int k = order.starts[static_cast<size_t>(index)]; k < order.starts[static_cast<size_t>(index) + 1]; ++k) {
      const size_t i = static_cast<size_t>(order.rows[static_cast<size_t>(k)]);
      const double over = std::fabs(r[i]) / std::max(s.functionTolerance, heldShare * size[i]);
      if (!(over <= worst)) {
        worst = over;
        worstRow = static_cast<int>(i);
        worstResidual = r[i];
      }
    }
    if (worstRow >= 0) return index;
  }
  return -1;
}

// How often the blocks are solved again from the first that no longer holds.
constexpr int blockPasses = 3;

// Where the whole system fails from the point the blocks reached, solved one after another, the
// equations of a block may select among branches by conditions on unknowns of
// blocks solved after it (the only way a later unknown reaches an earlier block), and those
// unknowns, once solved, may select another branch than the one it was solved on. From the
// first block that so no longer holds, the blocks are solved again, up to blockPasses times;
// a block that is the first to no longer hold twice in a row was solved on one branch and then
// on the other, and the blocks after it moved each time to where its conditions select the one
// it was not solved on: neither branch holds at the point reached. The text names that block,
// else the last that no longer held (a block solved only roughly from a far start may be the
// first), else a block that could not be solved again; empty when every block holds, or the
// point cannot be had. The engine is left anywhere.
std::string inconsistentBlockText(Solver& s, const std::vector<double>& reached) {
  std::copy(reached.begin(), reached.end(), s.x);
  if (!s.blockOrder() || s.order.count() < 2) return "";
  const sundials_plugin::BlockOrder& order = s.order;
  BlockSolve blocks(s);
  Block& b = blocks.b;
  int worstRow = -1;
  double worstResidual = 0.0;
  int away = firstBlockAway(s, order, worstRow, worstResidual);
  if (away < 0) return "";
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  for (int pass = 1; pass <= blockPasses; ++pass) {
    const int from = away;
    for (int index = from; index < order.count(); ++index) {
      const bool solved = solveInOrder(b, order, index);
      if (b.stopped) return "";
      if (solved) continue;
      placeInOrder(b, order, from);
      std::snprintf(text, sizeof text, "; solved again from the block of equation %d and variable %d, which no "
                    "longer held at the point the blocks reached", firstRowOf(b), firstColOf(b));
      placeInOrder(b, order, index);
      return blockFailureText(b, index, order.count()) + text;
    }
    away = firstBlockAway(s, order, worstRow, worstResidual);
    if (away < 0) return "";
    if (away != from) continue;
    placeInOrder(b, order, away);
    std::snprintf(text, sizeof text,
                  "KINSOL found no consistent branch of the block of equation %d and variable %d (block %d of %d, %d "
                  "equation%s), solved block by block from the start after the whole system failed from there: "
                  "neither branch of its conditions holds at the point reached, the root of each lying where its "
                  "condition selects the other; its residual furthest above its limit equation %d's, %g",
                  firstRowOf(b), firstColOf(b), away + 1, order.count(), b.m, b.m == 1 ? "" : "s", worstRow + 1,
                  worstResidual);
    return text;
  }
  placeInOrder(b, order, away);
  std::snprintf(text, sizeof text,
                "KINSOL found the block of equation %d and variable %d (block %d of %d, %d equation%s), solved block "
                "by block from the start after the whole system failed from there, held no longer where the blocks "
                "after it were solved, its conditions selecting another branch there; its residual furthest above its "
                "limit equation %d's, %g",
                firstRowOf(b), firstColOf(b), away + 1, order.count(), b.m, b.m == 1 ? "" : "s", worstRow + 1,
                worstResidual);
  return text;
}

// Whether the LU factorisation with partial pivoting of the dense m by m matrix a (row after
// row) meets a pivot within rounding of nothing: at most m times the unit roundoff times the
// largest entry.
bool denseSingular(std::vector<double>& a, int m) {
  double largest = 0.0;
  for (double v : a) largest = std::max(largest, std::fabs(v));
  const double tiny = m * std::numeric_limits<double>::epsilon() * largest;
  const size_t w = static_cast<size_t>(m);
  for (size_t k = 0; k < w; ++k) {
    size_t pivot = k;
    for (size_t i = k + 1; i < w; ++i)
      if (std::fabs(a[i * w + k]) > std::fabs(a[pivot * w + k])) pivot = i;
    if (!(std::fabs(a[pivot * w + k]) > tiny)) return true;
    if (pivot != k)
      for (size_t j = 0; j < w; ++j) std::swap(a[k * w + j], a[pivot * w + j]);
    for (size_t i = k + 1; i < w; ++i) {
      const double f = a[i * w + k] / a[k * w + k];
      if (f == 0.0) continue;
      for (size_t j = k; j < w; ++j) a[i * w + j] -= f * a[k * w + j];
    }
  }
  return false;
}

// Largest block whose Jacobian singularBlockText factorises: m^2 values, m^3 / 3 operations.
constexpr int largestSingularTest = 1000;

// Where the Jacobian is singular at the engine's current point, the first block (in the
// block-triangular order) whose own Jacobian is: "; singular there is the block of ..."; the
// Jacobian of the whole is singular where one of its diagonal blocks is: where none of the
// blocks of up to largestSingularTest equations is, the one larger block, if there is one and
// the whole is known to be singular (wholeSingular). Empty otherwise, or when the Jacobian
// cannot be had. The point is evaluated again only when the engine holds another.
std::string singularBlockText(Solver& s, bool wholeSingular) {
  std::vector<double> values;
  if (!s.jacobianValuesAt(s.x, values) || !s.blockOrder()) return "";
  const sundials_plugin::BlockOrder& order = s.order;
  BlockSolve blocks(s);
  Block& b = blocks.b;
  std::vector<double> a;
  int untested = -1, untestedCount = 0;
  auto named = [&](int index) {
    placeInOrder(b, order, index);
    char text[KUTA_PLUGIN_MESSAGE_SIZE];
    std::snprintf(text, sizeof text,
                  "; singular there is the block of equation %d and variable %d (block %d of %d, %d equation%s)",
                  firstRowOf(b), firstColOf(b), index + 1, order.count(), b.m, b.m == 1 ? "" : "s");
    return std::string(text);
  };
  for (int index = 0; index < order.count(); ++index) {
    placeInOrder(b, order, index);
    if (b.m > largestSingularTest) {
      untested = index;
      ++untestedCount;
      continue;
    }
    const size_t m = static_cast<size_t>(b.m);
    a.assign(m * m, 0.0);
    {
      const ColumnsMarked marked(b);
      forBlockEntries(b, [&](int i, size_t, size_t k) {
        const int j = blockColumnOf(b, k);
        if (j >= 0) a[static_cast<size_t>(i) * m + static_cast<size_t>(j)] += values[k];
      });
    }
    if (denseSingular(a, b.m)) return named(index);
  }
  // The whole is singular: where every other block is not, the one block too large to be tested
  // is.
  return wholeSingular && untestedCount == 1 ? named(untested) : "";
}

// At the engine's current point, evaluated again, the equation whose residual is furthest above
// its limits (furthestRow, beyond 1) and the block that holds it: "; furthest above its limits there is equation E's
// residual, r, in the block of ..."; empty where every residual is within its limits or the
// point cannot be had.
std::string furthestBlockText(Solver& s) {
  if (!s.blockOrder()) return "";
  const size_t n = static_cast<size_t>(s.n);
  std::vector<double> r(n, 0.0), values;
  s.evaluated = false;
  s.jacobianKept = false;
  if (!s.evaluateAt(s.x)) return "";
  int status = KUTA_STATUS_OK;
  s.residuals(r.data(), s.user, &status);
  if (status == KUTA_STATUS_ERROR) {
    s.stopRequested = true;
    return "";
  }
  if (!s.jacobianValuesAt(s.x, values)) return "";
  const int row = furthestRow(s, r, values, 1.0).row;
  if (row < 0) return "";
  const sundials_plugin::BlockOrder& order = s.order;
  int index = 0;
  for (int k = 0; k < s.n; ++k) {
    if (order.rows[static_cast<size_t>(k)] != row) continue;
    while (order.starts[static_cast<size_t>(index) + 1] <= k) ++index;
    break;
  }
  Block b;
  placeInOrder(b, order, index);
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  std::snprintf(text, sizeof text,
                "; furthest above its limits there is equation %d's residual, %g, in the block of equation %d and "
                "variable %d (block %d of %d, %d equation%s)",
                row + 1, r[static_cast<size_t>(row)], firstRowOf(b), firstColOf(b), index + 1, order.count(), b.m,
                b.m == 1 ? "" : "s");
  return text;
}

// Where every block was solved and the whole system failed from the point they reached, with
// failure, at point: the failure, after where the blocks were solved, and the block it stopped
// in: the block whose own Jacobian is singular there where the failure is a singular Jacobian,
// else the block of the residual furthest above its limits. Empty where no block can be named.
// The engine is left at point.
std::string afterBlocksText(Solver& s, const std::vector<double>& point, const std::string& failure, bool singular) {
  std::copy(point.begin(), point.end(), s.x);
  s.evaluated = false;
  s.jacobianKept = false;
  if (!s.evaluateAt(s.x)) return "";
  std::string where = singular ? singularBlockText(s) : "";
  if (where.empty() && !s.stopRequested) where = furthestBlockText(s);
  if (where.empty()) return "";
  return "KINSOL solved every block, block by block from the start after the whole system failed from there, but "
         "not the whole system from the point they reached: " +
         failure + where;
}

// Where the start lies outside the bounds the model declares: "; the start lies outside ...",
// with the first variable outside them, its start and the bound, and how many more are; empty
// when the start is within them.
std::string startOutsideText(const Solver& s, const std::vector<double>& start) {
  int first = -1, more = 0;
  const char* side = nullptr;
  double bound = 0.0;
  for (int i = 0; i < s.n; ++i) {
    const double v = start[static_cast<size_t>(i)];
    const bool below = s.lower && (std::isnan(v) || v < s.lower[i]);
    const bool above = s.upper && v > s.upper[i];
    if (!below && !above) continue;
    if (first >= 0) {
      ++more;
      continue;
    }
    first = i;
    side = below ? "below its lower bound" : "above its upper bound";
    bound = below ? s.lower[i] : s.upper[i];
  }
  if (first < 0) return "";
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  int at = std::snprintf(text, sizeof text,
                         "; the start lies outside the bounds the model declares: variable %d starts at %.12g, %s %.12g",
                         first + 1, start[static_cast<size_t>(first)], side, bound);
  if (more > 0 && at > 0 && static_cast<size_t>(at) < sizeof text)
    std::snprintf(text + at, sizeof text - static_cast<size_t>(at), ", and %d more variable%s start%s outside theirs",
                  more, more == 1 ? "" : "s", more == 1 ? "s" : "");
  return text;
}

// The first failure of a try over the whole system that spent its budget and handed over to
// the blocks: the iterations it took from the start.
std::string handedOverText(const Solver& s) {
  return "KINSOL reached no solution of the whole system from the start in the iterations it takes before the "
         "blocks (" + std::to_string(wholeSystemBudget(s)) + " Jacobians, then on to its first damped step)";
}

// The failure of a solve that a stop request of the engine ended after its first try.
const char* const stopText = "KINSOL solver: stopped at the engine's request";

// projectedNewton from start, where the tries of KINSOL from there with the signs kept and
// without them failed; true when it reached a root that kept (the solve's test of a root within
// the bounds) accepts, with status and message set to its, or when the engine asked to stop.
template <class Kept>
bool projectedNewtonFrom(Solver& s, const std::vector<double>& start, int* status, char* message, Kept& kept) {
  std::copy(start.begin(), start.end(), s.x);
  int reached = KUTA_STATUS_OK;
  char text[KUTA_PLUGIN_MESSAGE_SIZE] = "";
  if (projectedNewton(s, &reached, text) && kept(&reached, text, false)) {
    report(status, message, reached, text);
    return true;
  }
  if (s.stopRequested) report(status, message, KUTA_STATUS_ERROR, stopText);
  return s.stopRequested;
}

// KINSOL keeps the signs by shortening every step that would cross zero in one of them to a
// share of its length; where a Newton step from a rough start overshoots (a duty or flow that is
// a product of unknowns, compositions that all start at 1), the steps shrink to nothing at a
// point far from the root. A solve that fails so, or ends outside the bounds, is tried once
// more from the same start without the constraints, and its solution taken when it keeps every
// bound. Where every try fails, the failure reported is a root some try reached outside the
// bounds, the engine left there; otherwise the first failure, where it stopped, after the block
// the block by block solve found no root of, where it did. A stop request of the engine after
// the first try ends the solve with stopText: the failure of that try is not why it ended.
//
// Where the system falls into blocks, the tries over the whole system are held to a budget
// (wholeSystemBudget): once they have spent it, the first step that KINSOL takes shorter than
// the Newton step hands over to the blocks, so that the work spent before the blocks is bounded
// whatever the size of the system, not MaxIterations iterations over all of it. Full Newton
// steps go on: a line search that tries the full step first takes it near a root, where
// Newton's method converges fast (Dennis and Schnabel, "Numerical Methods for Unconstrained
// Optimization and Nonlinear Equations", 1983, sections 6.3 and 6.5), and a solve from a good
// start takes mostly those. A run whose line search finds no lower point in its first
// iteration hands over at once (solveOnce): it took no step, and the budget counts none of the
// evaluations a line search taken up again would spend. Where the blocks stop at a block they
// cannot solve, the whole system is tried from the point they left while its steps are full
// Newton steps; where they
// fail without naming a block, the tries are run again from the start without the budget, as
// they would have run without the blocks, and their outcome stands as it would have.
void solveWith(Solver& s, int* status, char* message) {
  if (s.n == 0) {
    if (!s.evaluateAt(s.x)) return report(status, message, KUTA_STATUS_ERROR, "the system could not be evaluated");
    return report(status, message, KUTA_STATUS_OK, "");
  }
  s.stopRequested = false;
  const bool constrained = setConstraints(s);
  const std::vector<double> start(s.x, s.x + s.n);
  // The first root the tries over the whole system reached outside the bounds, and the first
  // the solve after the blocks reached: the text saying so, and the root.
  std::string outside, blocksOutside;
  std::vector<double> outsidePoint, blocksOutsidePoint;
  // True when the try that ended with st and msg reached a root within the bounds; a root
  // outside them is kept as the first such.
  auto kept = [&](int* st, char* msg, bool afterBlocks) {
    bool root = false;
    if (keepsBounds(s, st, msg, &root)) return true;
    std::string& text = afterBlocks ? blocksOutside : outside;
    if (root && text.empty()) {
      text = msg;
      (afterBlocks ? blocksOutsidePoint : outsidePoint).assign(s.x, s.x + s.n);
    }
    return false;
  };
  // The first failure over the whole system: where it stopped, its text and KINSOL's, and
  // whether it ended where the Jacobian is singular, as its failure says.
  std::vector<double> stopped;
  std::string failure, lastError;
  bool firstSingular = false, firstRanOut = false;
  // The tries over the whole system from the start, with the signs kept, then without; true
  // when they end the solve (a solution, a stop request) with status and message set, false
  // when they failed, or spent their budget where held to one.
  auto wholeSystem = [&]() {
    std::copy(start.begin(), start.end(), s.x);
    s.iterationsLeft = s.maxIterations;
    const int firstFlag = solveOnce(s, constrained, status, message);
    if (kept(status, message, false)) return true;
    if (s.overBudget && !s.noStep) {
      // Where it stood when it handed over, as the first failure should the blocks fail too.
      stopped.assign(s.x, s.x + s.n);
      failure = handedOverText(s);
      lastError.clear();
      return false;
    }
    // A failed read of the residuals is a stop request of the engine: no second try.
    if (s.stopRequested) return true;
    stopped.assign(s.x, s.x + s.n);
    failure = message;
    lastError = s.lastError;
    firstSingular = firstFlag == KIN_LSOLVE_FAIL || firstFlag == KIN_LSETUP_FAIL ||
                    (firstFlag == KIN_LINESEARCH_NONCONV && s.singular);
    firstRanOut = firstFlag == KIN_MAXITER_REACHED;
    // Handed over at a run that took no step: its stop, judged, is the first failure.
    if (s.overBudget) return false;
    if (constrained && s.iterationsLeft > 0) {
      int again = KUTA_STATUS_OK;
      char text[KUTA_PLUGIN_MESSAGE_SIZE] = "";
      std::copy(start.begin(), start.end(), s.x);
      solveOnce(s, false, &again, text);
      if (kept(&again, text, false)) {
        report(status, message, again, text);
        return true;
      }
      if (s.overBudget) return false;
      if (s.stopRequested) {
        report(status, message, KUTA_STATUS_ERROR, stopText);
        return true;
      }
    }
    return constrained && projectedNewtonFrom(s, start, status, message, kept);
  };
  // Block by block from the start, then the whole system from there with iterations of its
  // own; true when that solved it (status and message set). Where every block solved but the
  // whole system did not from there, the block whose conditions hold on neither branch is named.
  std::string failedBlock;
  std::vector<double> blocksLeft;  // where the blocks stopped at a block they could not solve
  auto byBlocks = [&]() {
    std::copy(start.begin(), start.end(), s.x);
    if (!solveByBlocks(s, failedBlock)) {
      if (!failedBlock.empty()) blocksLeft.assign(s.x, s.x + s.n);
      return false;
    }
    const std::vector<double> reached(s.x, s.x + s.n);
    s.iterationsLeft = s.maxIterations;
    int again = KUTA_STATUS_OK;
    char text[KUTA_PLUGIN_MESSAGE_SIZE] = "";
    const int flag = solveOnce(s, false, &again, text);
    if (kept(&again, text, true)) {
      report(status, message, again, text);
      return true;
    }
    if (!s.stopRequested && outside.empty() && blocksOutside.empty()) {
      const std::vector<double> stoppedAfter(s.x, s.x + s.n);
      const bool singular =
          flag == KIN_LSOLVE_FAIL || flag == KIN_LSETUP_FAIL || (flag == KIN_LINESEARCH_NONCONV && s.singular);
      // The blocks again from the point they reached, each to steps within rounding.
      std::copy(reached.begin(), reached.end(), s.x);
      std::string unused;
      s.tightBlocks = true;
      const bool tight = solveByBlocks(s, unused);
      s.tightBlocks = false;
      if (tight) {
        s.iterationsLeft = s.maxIterations;
        int third = KUTA_STATUS_OK;
        char after[KUTA_PLUGIN_MESSAGE_SIZE] = "";
        solveOnce(s, false, &third, after);
        if (kept(&third, after, true)) {
          report(status, message, third, after);
          return true;
        }
      }
      if (s.stopRequested || !outside.empty() || !blocksOutside.empty()) return false;
      failedBlock = inconsistentBlockText(s, reached);
      if (failedBlock.empty() && !s.stopRequested) failedBlock = afterBlocksText(s, stoppedAfter, text, singular);
    }
    return false;
  };
  // The whole system from where the blocks left it, for as long as KINSOL takes full Newton
  // steps: near a root it converges so, and where a block has no root it stops at its first
  // damped step.
  auto fromBlocks = [&]() {
    std::copy(blocksLeft.begin(), blocksLeft.end(), s.x);
    s.iterationsLeft = s.maxIterations;
    s.budgeted = true;
    s.budgetLeft = 0;
    s.overBudget = false;
    int again = KUTA_STATUS_OK;
    char text[KUTA_PLUGIN_MESSAGE_SIZE] = "";
    solveOnce(s, false, &again, text);
    s.budgeted = false;
    s.overBudget = false;
    s.noStep = false;
    if (!kept(&again, text, true)) return false;
    report(status, message, again, text);
    return true;
  };
  s.budgeted = s.blockOrder() && s.order.count() >= 2;
  s.budgetLeft = wholeSystemBudget(s);
  s.overBudget = false;
  s.noStep = false;
  const bool ended = wholeSystem();
  const bool handedOver = s.overBudget;
  s.budgeted = false;
  s.overBudget = false;
  s.noStep = false;
  if (ended) return;
  if (byBlocks()) return;
  if (s.stopRequested) return report(status, message, KUTA_STATUS_ERROR, stopText);
  // Where the blocks stopped at a block they could not solve, the whole system from the point
  // they left, for as long as its steps are full Newton steps; the tries over the whole system
  // from the start are not made again without the budget, nor where a block is named after the
  // blocks all solved (the whole system was tried from the point they reached already): a
  // system without a root costs what the first try and the blocks cost.
  if (!blocksLeft.empty()) {
    if (fromBlocks()) return;
    if (s.stopRequested) return report(status, message, KUTA_STATUS_ERROR, stopText);
  } else if (handedOver && failedBlock.empty() && wholeSystem()) {
    return;
  }
  if (!outside.empty() || !blocksOutside.empty()) {
    const bool whole = !outside.empty();
    const std::vector<double>& point = whole ? outsidePoint : blocksOutsidePoint;
    std::copy(point.begin(), point.end(), s.x);
    s.evaluateAt(s.x);
    return report(status, message, KUTA_STATUS_ERROR, (whole ? outside : blocksOutside).c_str());
  }
  std::copy(stopped.begin(), stopped.end(), s.x);
  s.evaluateAt(s.x);
  // Which block is singular where the first try stopped, when no block is named; where it ran
  // out of iterations, the residual furthest above its limits there and its block.
  const std::string singularBlock = firstSingular && failedBlock.empty() ? singularBlockText(s) : "";
  const std::string furthestBlock = firstRanOut && failedBlock.empty() ? furthestBlockText(s) : "";
  s.lastError = lastError;
  if (!failedBlock.empty()) failedBlock += "; from the start: ";
  report(status, message, KUTA_STATUS_ERROR,
         (failedBlock + failure + singularBlock + furthestBlock + startOutsideText(s, start)).c_str());
}

// The instances of this library, by handle.
sundials_plugin::Instances<Solver> instances;

Solver* find(const int* handle) { return instances.find(handle); }

using sundials_plugin::unknownHandle;

void setParameter(Solver& s, const char* name, int* type, double* value, const char* text, int* status,
                  char* message) {
  std::string key = name ? name : "";
  char out[KUTA_PLUGIN_MESSAGE_SIZE];
  bool known = key == "RelativeAccuracy" || key == "AbsoluteAccuracy" || key == "MaxIterations";
  if (!known) return sundials_plugin::unusedParameter(key.c_str(), "KINSOL", status, message);
  if (!sundials_plugin::numberParameter(key.c_str(), type, text, status, message)) return;
  double v = *value;
  int flag = KIN_ILL_INPUT;
  if (key == "MaxIterations") {
    if (std::isfinite(v) && v >= 1.0 && v <= 1e9 && v == std::floor(v))
      flag = KIN_SUCCESS;
  } else if (std::isfinite(v) && v > 0.0) {
    if (!s.kinsol)
      flag = KIN_SUCCESS;
    else if (key == "RelativeAccuracy")
      flag = KINSetScaledStepTol(s.kinsol, v);
    else
      flag = KINSetFuncNormTol(s.kinsol, v);
  }
  if (flag == KIN_SUCCESS && key == "AbsoluteAccuracy") s.functionTolerance = v;
  if (flag == KIN_SUCCESS && key == "RelativeAccuracy") s.stepTolerance = v;
  if (flag == KIN_SUCCESS && key == "MaxIterations") s.maxIterations = static_cast<long>(v);
  if (flag == KIN_SUCCESS) return report(status, message, KUTA_STATUS_OK, "");
  std::snprintf(out, sizeof out, "parameter '%s' cannot be %g", key.c_str(), v);
  report(status, message, KUTA_STATUS_ERROR, out);
}

}  // namespace

KUTA_PLUGIN_ENTRY void ks_nla_create_(int* handle, int* n, ks_nla_evaluate_t evaluate, ks_nla_residuals_t residuals,
                                      ks_nla_jacobian_t jacobian, ks_nla_solve_cb_t solve, ks_nla_product_t product,
                                      double* x, double* lower, double* upper, void* user, int* status,
                                      char* message) {
  try {
    if (!handle || !n || *n < 0 || (*n > 0 && !x) || !evaluate || !residuals || !jacobian || !solve)
      return report(status, message, KUTA_STATUS_ERROR, "KINSOL solver: invalid arguments to create");
    auto s = std::make_unique<Solver>();
    s->n = *n;
    s->evaluate = evaluate;
    s->residuals = residuals;
    s->jacobian = jacobian;
    s->solve = solve;
    s->product = product;
    s->x = x;
    s->lower = lower;
    s->upper = upper;
    s->user = user;
    if (s->n > 0 && !setUp(*s, message)) {
      *status = KUTA_STATUS_ERROR;
      return;
    }
    *handle = instances.add(std::move(s));
    report(status, message, KUTA_STATUS_OK, "");
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "KINSOL solver: create failed");
  }
}

KUTA_PLUGIN_ENTRY void ks_nla_rows_(int* handle, ks_nla_evaluate_rows_t evaluate, ks_nla_residuals_rows_t residuals,
                                    ks_nla_jacobian_rows_t jacobian, int* status, char* message) {
  try {
    Solver* s = find(handle);
    if (!s) return unknownHandle(handle, status, message);
    if (!evaluate || !residuals || !jacobian)
      return report(status, message, KUTA_STATUS_ERROR, "KINSOL solver: invalid arguments to rows");
    s->evaluateRows = evaluate;
    s->residualsRows = residuals;
    s->jacobianRows = jacobian;
    report(status, message, KUTA_STATUS_OK, "");
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "KINSOL solver: rows failed");
  }
}

KUTA_PLUGIN_ENTRY void ks_nla_defaults_(int* handle, double* defaults, int* status, char* message) {
  try {
    Solver* s = find(handle);
    if (!s) return unknownHandle(handle, status, message);
    if (!defaults && s->n > 0)
      return report(status, message, KUTA_STATUS_ERROR, "KINSOL solver: invalid arguments to defaults");
    s->defaults.assign(defaults, defaults + s->n);
    report(status, message, KUTA_STATUS_OK, "");
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "KINSOL solver: defaults failed");
  }
}

KUTA_PLUGIN_ENTRY void ks_nla_solve_(int* handle, int* status, char* message) {
  try {
    Solver* s = find(handle);
    if (!s) return unknownHandle(handle, status, message);
    solveWith(*s, status, message);
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "KINSOL solver: solve failed");
  }
}

KUTA_PLUGIN_ENTRY void ks_nla_set_parameter_(int* handle, const char* name, int* type, double* value,
                                             const char* text, int* status, char* message) {
  try {
    Solver* s = find(handle);
    if (!s) return unknownHandle(handle, status, message);
    if (!type || !value) return report(status, message, KUTA_STATUS_ERROR, "KINSOL solver: invalid parameter");
    setParameter(*s, name, type, value, text, status, message);
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "KINSOL solver: set parameter failed");
  }
}

KUTA_PLUGIN_ENTRY void ks_nla_destroy_(int* handle, int* status, char* message) {
  try {
    instances.remove(handle);
    report(status, message, KUTA_STATUS_OK, "");
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "KINSOL solver: destroy failed");
  }
}
