// The state of one KINSOL solve over the engine's system and the pieces of the scaled Newton
// iteration that the block path (block_path.h), the projected Newton try (projected_newton.h)
// and the failure texts (failure_texts.h) share with the whole-system solve in sundials_nla.cpp:
// the residual scales, the judgement of a point KINSOL stops at and the bounds.
#ifndef PLUGINS_SUNDIALS_KINSOL_SOLVER_H
#define PLUGINS_SUNDIALS_KINSOL_SOLVER_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <kinsol/kinsol.h>
#include <nvector/nvector_serial.h>

#include "platform/plugin_api.h"
#include "plugins/common/sundials_common.h"
#include "plugins/sundials/block_order.h"

namespace sundials_plugin {

// The vectors KINInit clones from its template (five, as counted in SUNDIALS 6.4); they are
// checked to fit before KINInit, which uses a clone that failed.
constexpr int kinsolVectors = 5;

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
  bool jacobianRefused = false;  // the engine could not evaluate the Jacobian KINSOL asked for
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
  BlockOrder order;
  bool stopRequested = false;  // the engine refused to give residuals: a stop request
  // The start of the solve, and whether its Jacobian could not be had there though its
  // residuals were (a derivative infinite on a bound: a square root of zero).
  std::vector<double> solveStart;
  bool startJacobianRefused = false;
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
inline bool finiteMeasure(const double* p, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += 0.5 * p[i] * p[i];
  return std::isfinite(sum);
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

// The size of a term J_ij x_j of an equation: |J_ij| max(|x_j|, 1).
inline double termSize(double value, double x) { return std::fabs(value) * std::max(std::fabs(x), 1.0); }

// The scale of a residual whose terms have the size t: one over it, or one where t is zero or
// not finite.
inline double residualScaleOf(double t) {
  return t > 0.0 && std::isfinite(t) && std::isfinite(1.0 / t) && 1.0 / t > 0.0 ? 1.0 / t : 1.0;
}

// Whether KINSOL's flag is a stop on a small step or on a line search that found no better point.
inline bool isStop(int flag) { return flag == KIN_STEP_LT_STPTOL || flag == KIN_LINESEARCH_NONCONV; }

// The row whose residual r_i stands furthest above its limits (see furthestRow).
struct RowExcess {
  int row = -1;  // 0-based
  double excess = 0.0, terms = 0.0, rounding = 0.0;
};

// The engine's solve of its kept Jacobian for KINSOL (and for the tries of its own).
bool engineSolve(void* owner, double* x, double* b);
// The size of each equation's terms at the engine's current point, added into size.
void addTermSizes(const Solver& s, const std::vector<double>& values, std::vector<double>& size);
// KINSOL's name of a flag.
std::string flagName(int flag);
// The size of each row's terms at s.x, from the residuals r and the Jacobian's values there.
std::vector<double> rowTerms(const Solver& s, const std::vector<double>& r, const std::vector<double>& values);
// The row furthest above its limits by more than floor.
RowExcess furthestRow(const Solver& s, const std::vector<double>& r, const std::vector<double>& values,
                      double floor);
// How near a root the point the engine evaluated last is.
Nearness measureNearness(Solver& s);
// The judgement of a point KINSOL stopped at.
void decideStop(Solver& s, const Nearness& m, int flag, int* status, char* message);
// Where v, a value of variable i, lies against its bounds: -1 below, 1 above, 0 within.
int sideOfBounds(const Solver& s, int i, double v);
// Builds KINSOL over the solver's arrays; false with the message when a step fails.
bool setUp(Solver& s, char* message);
// Solves the solver's system by every try: over the whole, then block by block (sundials_nla.cpp).
void solveWith(Solver& s, int* status, char* message);

}  // namespace sundials_plugin

#endif
