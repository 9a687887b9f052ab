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
// start where that fails too, then by every try of the whole system on the block alone,
// solveAsSystem; a block that still fails, or whose root lies outside the bounds,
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
//
// A start on a bound where a derivative is infinite (its residuals had, its Jacobian not) is
// moved inside by the least step that makes the Jacobian finite once the tries from it fail
// (startOffBounds), and the solve is made from there; where no step does, the failure names
// the equation, the variable and its value.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <kinsol/kinsol.h>
#include <nvector/nvector_serial.h>

#include "platform/plugin_api.h"
#include "plugins/common/sundials_common.h"
#include "plugins/sundials/block_path.h"
#include "plugins/sundials/failure_texts.h"
#include "plugins/sundials/kinsol_solver.h"
#include "plugins/sundials/projected_newton.h"

namespace sundials_plugin {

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
    if (s.jacobianAt(N_VGetArrayPointer(u))) return 0;
    s.jacobianRefused = true;
    return -1;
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

// The size of each equation's terms at the engine's current point, from the Jacobian's values
// there: the sum over its row of termSize.
void addTermSizes(const Solver& s, const std::vector<double>& values, std::vector<double>& size) {
  for (size_t k = 0; k < values.size(); ++k)
    size[static_cast<size_t>(s.rows[k])] += termSize(values[k], s.x[s.cols[k]]);
}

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
  } else if (measurable && s.samePoint(s.x, s.solveStart)) {
    s.startJacobianRefused = true;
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

// The row whose residual r_i stands furthest above its limits, max(AbsoluteAccuracy, rounding
// limit of its terms), by more than floor (row -1 where none does), from the Jacobian's values
// at s.x. The terms of a row are the sum of |J_ij x_j| and the part of the residual that the
// variables do not carry, |r_i - sum J_ij x_j|: its constants.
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

// The residuals at the engine's current point, then, unless they meet the absolute accuracy,
// the Jacobian there (kept by the engine), each row's limits and the Newton step through the
// engine's solve.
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
  s.jacobianRefused = false;
  const int flag = KINSol(s.kinsol, s.u, KIN_LINESEARCH, s.unitScale, s.residualScale);
  long done = 0;
  if (KINGetNumNonlinSolvIters(s.kinsol, &done) == KIN_SUCCESS) s.iterationsLeft -= std::max(done, 1L);
  else s.iterationsLeft = 0;
  s.runIterations = done;
  return flag;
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

// ---- A start on a bound where a derivative is infinite ----
//
// A start written as engineers write it, atmospheric pressure as both the lower bound and the
// Default of a vented vessel's pressure, may put an unknown where the derivative of one of its
// equations is infinite (sqrt(P - 1e5) at P = 1e5): the residuals are had there but not the
// Jacobian, and no Newton step can be taken. Such an unknown is moved inside its bounds by the
// least step that makes the derivatives finite: a unit of rounding of |bound| + 1 (and at least
// one step to the next number), then sixteen times as much each time, up to a hundredth of |bound| + 1 and half the distance to its other
// bound. The unknowns moved are those on a bound in the equations whose Jacobian rows cannot be
// had at the start (found one row at a time through the engine's callbacks over parts of the
// system; without them every unknown on a bound).

// The step from a bound, in units of rounding of it, multiplied by this at each trial, and the
// largest step, as a share of |bound| + 1.
constexpr double offBoundGrowth = 16.0;
constexpr double offBoundLargest = 1e-2;

// Whether the engine's Jacobian can be had at p, with finite residuals there.
bool jacobianFiniteAt(Solver& s, double* p) {
  std::vector<double> r(static_cast<size_t>(s.n), 0.0), values;
  s.evaluated = false;
  s.jacobianKept = false;
  if (!s.evaluateAt(p)) return false;
  int status = KUTA_STATUS_OK;
  s.residuals(r.data(), s.user, &status);
  if (status == KUTA_STATUS_ERROR) {
    s.stopRequested = true;
    return false;
  }
  if (!finiteMeasure(r.data(), s.n)) return false;
  if (!s.jacobianValuesAt(p, values)) return false;
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// Moves the unknowns of start that lie on a bound in equations whose derivatives cannot be had
// there inside, by the least step above that makes the Jacobian finite; true when it did,
// start then moved. text says what was done or, where no step made the derivatives finite or
// no unknown of those equations lies on a bound, which equation and unknown stand in the way.
bool startOffBounds(Solver& s, std::vector<double>& start, std::string& text) {
  text.clear();
  if (!s.readStructure()) return false;
  const size_t n = static_cast<size_t>(s.n);
  auto onLower = [&](int j) { return s.lower && start[static_cast<size_t>(j)] == s.lower[j]; };
  auto onUpper = [&](int j) { return s.upper && start[static_cast<size_t>(j)] == s.upper[j]; };
  std::copy(start.begin(), start.end(), s.x);
  s.evaluated = false;
  s.jacobianKept = false;
  if (!s.evaluateAt(s.x)) return false;
  // The equations holding an unknown on a bound whose rows cannot be had, tested one by one
  // where the engine can.
  std::vector<char> candidateRow(n, 0);
  for (size_t k = 0; k < s.rows.size(); ++k)
    if (onLower(s.cols[k]) || onUpper(s.cols[k])) candidateRow[static_cast<size_t>(s.rows[k])] = 1;
  std::vector<int> failing;
  if (s.jacobianRows) {
    EntriesByRow e;
    entriesByRow(s, e);
    std::vector<double> values;
    int one = 1;
    for (int i = 0; i < s.n; ++i) {
      if (!candidateRow[static_cast<size_t>(i)]) continue;
      values.assign(static_cast<size_t>(e.starts[static_cast<size_t>(i) + 1] - e.starts[static_cast<size_t>(i)]) + 1,
                    0.0);
      int status = KUTA_STATUS_OK;
      int row = i;
      s.jacobianRows(&one, &row, values.data(), s.user, &status);
      if (status == KUTA_STATUS_ERROR) failing.push_back(i);
    }
  }
  std::vector<char> failingRow(n, s.jacobianRows ? 0 : 1);
  for (int i : failing) failingRow[static_cast<size_t>(i)] = 1;
  std::vector<int> movers;
  std::vector<char> moving(n, 0);
  for (size_t k = 0; k < s.rows.size(); ++k) {
    const int j = s.cols[k];
    if (!failingRow[static_cast<size_t>(s.rows[k])] || moving[static_cast<size_t>(j)] || !(onLower(j) || onUpper(j)))
      continue;
    if (s.lower && s.upper && !(s.lower[j] < s.upper[j])) continue;
    moving[static_cast<size_t>(j)] = 1;
    movers.push_back(j);
  }
  std::sort(movers.begin(), movers.end());
  char line[KUTA_PLUGIN_MESSAGE_SIZE];
  if (movers.empty()) return false;
  std::vector<double> trial(start);
  double growth = 1.0;
  for (;; growth *= offBoundGrowth) {
    bool room = true;
    for (int j : movers) {
      const double b = start[static_cast<size_t>(j)];
      const double inward = onLower(j) ? 1.0 : -1.0;
      const double unit =
          std::max(std::fabs(std::nextafter(b, inward * std::numeric_limits<double>::infinity()) - b),
                   std::numeric_limits<double>::epsilon() * (std::fabs(b) + 1.0));
      const double step = unit * growth;
      const double gap = s.lower && s.upper ? s.upper[j] - s.lower[j] : std::numeric_limits<double>::infinity();
      if (!(step <= offBoundLargest * (std::fabs(b) + 1.0)) || !(step <= 0.5 * gap)) room = false;
      trial[static_cast<size_t>(j)] = b + inward * step;
    }
    if (!room) break;
    if (jacobianFiniteAt(s, trial.data())) {
      const int j = movers.front();
      std::snprintf(line, sizeof line,
                    "; the start had variable %d on its %s bound %.12g, where the derivatives of its equations are "
                    "infinite, and was moved inside by %.3g to make them finite",
                    j + 1, onLower(j) ? "lower" : "upper", start[static_cast<size_t>(j)],
                    std::fabs(trial[static_cast<size_t>(j)] - start[static_cast<size_t>(j)]));
      text = line;
      if (movers.size() > 1)
        text += ", with " + std::to_string(movers.size() - 1) + " more variable" + (movers.size() > 2 ? "s" : "");
      start = trial;
      return true;
    }
    if (s.stopRequested) return false;
  }
  const int j = movers.front();
  const int row = failing.empty() ? 0 : failing.front() + 1;
  int at = 0;
  if (row > 0)
    at = std::snprintf(line, sizeof line, "; the derivatives of equation %d cannot be evaluated at the start, ", row);
  else
    at = std::snprintf(line, sizeof line, "; the derivatives cannot be evaluated at the start, ");
  if (at > 0 && static_cast<size_t>(at) < sizeof line)
    std::snprintf(line + at, sizeof line - static_cast<size_t>(at),
                  "where variable %d is %.12g, on its %s bound, nor at any point up to %.3g inside it",
                  j + 1, start[static_cast<size_t>(j)], onLower(j) ? "lower" : "upper",
                  std::min(offBoundLargest * (std::fabs(start[static_cast<size_t>(j)]) + 1.0),
                           s.lower && s.upper ? 0.5 * (s.upper[j] - s.lower[j])
                                              : std::numeric_limits<double>::infinity()));
  text = line;
  return false;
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
  std::vector<double> start(s.x, s.x + s.n);
  s.solveStart = start;
  s.startJacobianRefused = false;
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
  // The tries over the whole system from the start, held to the budget where the system falls
  // into blocks; whether they handed over to the blocks for it.
  bool handedOver = false;
  auto budgetedWholeSystem = [&]() {
    s.budgeted = s.blockOrder() && s.order.count() >= 2;
    s.budgetLeft = wholeSystemBudget(s);
    s.overBudget = false;
    s.noStep = false;
    const bool ended = wholeSystem();
    handedOver = s.overBudget;
    s.budgeted = false;
    s.overBudget = false;
    s.noStep = false;
    return ended;
  };
  if (budgetedWholeSystem()) return;
  // A start where the Jacobian cannot be had, an unknown on a bound where a derivative is
  // infinite: the unknown moved inside (startOffBounds) is the start of every try from here.
  std::string startMove;
  if (s.startJacobianRefused && !s.stopRequested && outside.empty()) {
    std::vector<double> moved(start);
    const bool off = startOffBounds(s, moved, startMove);
    if (s.stopRequested) return report(status, message, KUTA_STATUS_ERROR, stopText);
    if (off) {
      start = moved;
      if (budgetedWholeSystem()) return;
    }
  }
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
         (failedBlock + failure + singularBlock + furthestBlock + startMove + startOutsideText(s, start)).c_str());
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

}  // namespace sundials_plugin

using sundials_plugin::find;
using sundials_plugin::instances;
using sundials_plugin::report;
using sundials_plugin::Solver;
using sundials_plugin::solveWith;
using sundials_plugin::unknownHandle;
using sundials_plugin::setParameter;
using sundials_plugin::setUp;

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
