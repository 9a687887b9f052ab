// The NLP solver plug-in on Ipopt's C interface: an interior-point method whose function values
// and first derivatives are the engine's, with the Hessian of the Lagrangian by differences of
// its gradient (Ipopt's limited-memory approximation where that Hessian would be too large).
//
// The program handed to Ipopt: minimise the sum of the engine's objectives over the n unknowns
// within their bounds, subject to the equalities g(x) = 0 and the inequalities h(x) >= 0 (the
// engine gives every inequality as the difference that is non-negative when it holds). Ipopt's
// constraint vector is the equalities followed by the inequalities; its objective gradient is
// the column sums of the engine's objective Jacobian. The sparsity of the three Jacobians is
// read once, at create, from the engine's entry counts and coordinates.
//
// Every evaluation first hands a new point to the engine (the variables callback), then reads
// the values or a Jacobian there. A failed callback, or a value that is not finite, is a failed
// evaluation for Ipopt. After a solve the engine is evaluated once more at Ipopt's final point,
// which is also copied into the engine's x.
//
// The plug-in in its parts, each with one concern:
// - the start (pushWithinBounds, scaleAtTheStart): an unknown not strictly within its bounds is
//   moved into them, one within them stays; the problem is scaled by the units it has at its
//   start, the objective by its curvature there, so that neither the steps nor the test of
//   convergence depend on the units the model is written in;
// - convergence (convergedInItsOwnUnits, onIteration): a solve is converged when it is in the
//   units of the point it ends at, and stops where the evaluations no longer tell a better
//   point from its iterate;
// - the verdict (worseThanTheStart, reportResult): a final point worse than a feasible start,
//   beyond what closing the start's constraint gaps costs, is no optimum; a stop short of the
//   tolerance says how far from optimal the point is, and why.
//
// The final point the engine is evaluated at lies within the bounds of the unknowns as the
// engine gives them, and an unknown at its bound agrees with the unknowns the equalities compute
// from it (see finishWithinBounds).
//
// Options: "RelativeAccuracy" sets Ipopt's convergence tolerance "tol" on the scaled problem
// (see ipoptTolerance), "AbsoluteAccuracy" its absolute tolerance on the constraint violation
// "constr_viol_tol", "MaxIterations" its "max_iter". Any other option is handed to Ipopt under
// its own name with its own kind (so "print_level" and "sb" turn Ipopt's printing and banner on,
// both off by default, and "hessian_approximation" or "nlp_scaling_method" replace the plug-in's
// choices); an option Ipopt does not take is a warning.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <coin/IpStdCInterface.h>

#include "platform/plugin_api.h"

namespace {

// No bound: far beyond Ipopt's infinity (nlp_upper_bound_inf, 1e19 unless an option raises it).
const double infinity = 1e300;

void report(int* status, char* message, int value, const char* text) {
  *status = value;
  std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "%s", text);
}

struct Solver {
  int n = 0, nObj = 0, nEq = 0, nIneq = 0;
  ks_nlp_values_t variables = nullptr;
  ks_nlp_values_t objectives = nullptr;
  ks_nlp_values_t equalities = nullptr;
  ks_nlp_values_t inequalities = nullptr;
  ks_nlp_jacobian_t objectiveJacobian = nullptr;
  ks_nlp_jacobian_t equalityJacobian = nullptr;
  ks_nlp_jacobian_t inequalityJacobian = nullptr;
  double* x = nullptr;  // the engine's unknowns: start point in, solution out
  void* user = nullptr;

  // Structure: the columns of the objective Jacobian's entries, and the coordinates of Ipopt's
  // constraint Jacobian (the equality entries, then the inequality entries with their rows
  // shifted by nEq). A constraint Jacobian without entries gets one zero entry, since Ipopt
  // takes none for a problem with constraints.
  int nnzObjective = 0, nnzEquality = 0, nnzInequality = 0;
  std::vector<int> objectiveColumns;
  std::vector<int> constraintRows, constraintColumns;

  std::vector<double> lower, upper;  // the bounds given to Ipopt, a missing array unbounded
  std::vector<double> multipliers;   // of the constraints at Ipopt's final point

  // The objective and its gradient at the start of the solve, as scaleAtTheStart read them:
  // Ipopt's first evaluations there take them rather than solve the model again.
  bool startKnown = false;
  std::vector<double> startPoint, startGradient;
  double startObjective = 0.0;
  bool atTheStart(const double* p) const {
    return startKnown && std::memcmp(p, startPoint.data(), sizeof(double) * static_cast<size_t>(n)) == 0;
  }
  double constraintTolerance = 1e-4;
  double tolerance = 1e-8;            // Ipopt's "tol", RelativeAccuracy
  double relativeAccuracy = 0.0;      // RelativeAccuracy as given, 0 when not
  double lastDualError = -1.0;        // Ipopt's scaled dual infeasibility at its last iterate
  bool stalled = false;               // the solve stopped where the evaluations limit it (onIteration)
  bool boundRelaxationGiven = false;  // the option "bound_relax_factor" came from the model

  // The Hessian of the Lagrangian by forward differences of its gradient (see evalH): its
  // lower-triangle coordinates, the groups of columns that one difference recovers together
  // and the group of each column, and each column's neighbours (the columns that share a row
  // of a Jacobian with it, itself included). Empty when Ipopt's limited-memory approximation
  // is used instead.
  std::vector<int> hessianRows, hessianColumns;
  std::vector<std::vector<int>> groups, neighbours;
  std::vector<int> groupOf;
  bool exactHessian = false;

  // The units of the unknowns at the start of a solve (typical magnitudes, see typicalSizes)
  // and the scale factors handed to Ipopt.
  std::vector<double> typical, xScaling, gScaling;
  double objectiveScaling = 1.0;

  IpoptProblem ipopt = nullptr;

  // Scratch arrays and the point the engine holds.
  std::vector<double> objectiveValues, objectiveEntries, point, lastPoint;
  std::vector<double> constraintEntries, baseGradient, stepGradient;
  std::vector<std::vector<double>> columnValues;
  bool evaluated = false;

  ~Solver() {
    if (ipopt) FreeIpoptProblem(ipopt);
  }

  int constraintCount() const { return nEq + nIneq; }

  // Hands p to the engine unless the engine holds it already; false when the engine failed.
  bool moveTo(const double* p, bool newPoint) {
    size_t size = sizeof(double) * static_cast<size_t>(n);
    if (!newPoint && evaluated && std::memcmp(p, lastPoint.data(), size) == 0) return true;
    lastPoint.assign(p, p + n);
    int status = KUTA_STATUS_OK;
    variables(lastPoint.data(), user, &status);
    evaluated = status != KUTA_STATUS_ERROR;
    return evaluated;
  }
};

bool allFinite(const double* v, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Reads count values through a value callback; false on a failed callback or a value that is
// not finite.
bool readValues(ks_nlp_values_t callback, double* values, int count, void* user) {
  if (count == 0) return true;
  int status = KUTA_STATUS_OK;
  callback(values, user, &status);
  return status != KUTA_STATUS_ERROR && allFinite(values, count);
}

// Reads nnz Jacobian values. The Jacobian callbacks have no status: an entry the engine leaves
// unwritten stays NaN and fails the evaluation.
bool readEntries(ks_nlp_jacobian_t callback, double* values, int nnz, void* user) {
  if (nnz == 0) return true;
  std::fill(values, values + nnz, std::numeric_limits<double>::quiet_NaN());
  callback(nullptr, nullptr, nullptr, values, user);
  return allFinite(values, nnz);
}

Bool evalF(Index, Number* x, Bool newX, Number* objective, UserDataPtr data) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    if (s.atTheStart(x)) {
      *objective = s.startObjective;
      return TRUE;
    }
    if (!s.moveTo(x, newX)) return FALSE;
    if (!readValues(s.objectives, s.objectiveValues.data(), s.nObj, s.user)) return FALSE;
    double sum = 0.0;
    for (double f : s.objectiveValues) sum += f;
    *objective = sum;
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

Bool evalGradF(Index, Number* x, Bool newX, Number* gradient, UserDataPtr data) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    if (s.atTheStart(x)) {
      std::copy(s.startGradient.begin(), s.startGradient.end(), gradient);
      return TRUE;
    }
    if (!s.moveTo(x, newX)) return FALSE;
    if (!readEntries(s.objectiveJacobian, s.objectiveEntries.data(), s.nnzObjective, s.user)) return FALSE;
    std::fill(gradient, gradient + s.n, 0.0);
    for (int k = 0; k < s.nnzObjective; ++k) gradient[s.objectiveColumns[k]] += s.objectiveEntries[k];
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

Bool evalG(Index, Number* x, Bool newX, Index, Number* g, UserDataPtr data) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    if (!s.moveTo(x, newX)) return FALSE;
    if (!readValues(s.equalities, g, s.nEq, s.user)) return FALSE;
    return readValues(s.inequalities, g + s.nEq, s.nIneq, s.user) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

Bool evalJacG(Index, Number* x, Bool newX, Index, Index nnz, Index* rows, Index* columns, Number* values,
              UserDataPtr data) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    if (!values) {
      std::copy(s.constraintRows.begin(), s.constraintRows.end(), rows);
      std::copy(s.constraintColumns.begin(), s.constraintColumns.end(), columns);
      return TRUE;
    }
    if (!s.moveTo(x, newX)) return FALSE;
    std::fill(values, values + nnz, 0.0);
    if (!readEntries(s.equalityJacobian, values, s.nnzEquality, s.user)) return FALSE;
    return readEntries(s.inequalityJacobian, values + s.nnzEquality, s.nnzInequality, s.user) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

// The gradient of the Lagrangian sigma f + lambda' c at p (c the equalities, then the
// inequalities) into gradient; false when the engine failed there.
bool lagrangianGradient(Solver& s, const double* p, double sigma, const double* lambda, std::vector<double>& gradient,
                        bool newPoint) {
  if (!s.moveTo(p, newPoint)) return false;
  std::fill(gradient.begin(), gradient.end(), 0.0);
  if (sigma != 0.0) {
    if (!readEntries(s.objectiveJacobian, s.objectiveEntries.data(), s.nnzObjective, s.user)) return false;
    for (int k = 0; k < s.nnzObjective; ++k) gradient[s.objectiveColumns[k]] += sigma * s.objectiveEntries[k];
  }
  if (s.constraintCount() == 0) return true;
  double* entries = s.constraintEntries.data();
  std::fill(s.constraintEntries.begin(), s.constraintEntries.end(), 0.0);
  if (!readEntries(s.equalityJacobian, entries, s.nnzEquality, s.user) ||
      !readEntries(s.inequalityJacobian, entries + s.nnzEquality, s.nnzInequality, s.user))
    return false;
  for (int k = 0; k < s.nnzEquality + s.nnzInequality; ++k)
    gradient[s.constraintColumns[k]] += lambda[s.constraintRows[k]] * entries[k];
  return true;
}

// The Hessian of the Lagrangian by forward differences of its gradient, which the engine gives
// exactly (or, for a problem that differences its own objective, smoothly): the columns of one
// group share no row of the Hessian, so that one step of all of them at once gives each of
// their columns. A column's step is 1e-6 of its typical size, taken towards the side its bounds
// leave room for, or the other side where the model cannot be evaluated there. Each entry is
// the mean of its two differences, so that the matrix is symmetric. A group whose stepped point
// cannot be evaluated on either side leaves its columns zero: Ipopt's regularisation copes with
// that, where a failed Hessian would end the solve.
Bool evalH(Index n, Number* x, Bool, Number sigma, Index, Number* lambda, Bool, Index nnz, Index* rows,
           Index* columns, Number* values, UserDataPtr data) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    if (!values) {
      std::copy(s.hessianRows.begin(), s.hessianRows.end(), rows);
      std::copy(s.hessianColumns.begin(), s.hessianColumns.end(), columns);
      return TRUE;
    }
    std::vector<double>& base = s.baseGradient;
    std::vector<double>& stepped = s.stepGradient;
    if (!lagrangianGradient(s, x, sigma, lambda, base, false)) return FALSE;
    // columnValues[j][k]: entry (neighbours[j][k], j) of the Hessian as column j's difference
    // gives it.
    std::vector<std::vector<double>>& columnValues = s.columnValues;
    columnValues.resize(static_cast<size_t>(n));
    std::vector<double> p(x, x + n);
    for (const std::vector<int>& group : s.groups) {
      bool done = false;
      for (int side = 1; side >= -1 && !done; side -= 2) {
        std::copy(x, x + n, p.begin());
        for (int j : group) {
          double size = 1e-6 * s.typical[j];
          bool up = x[j] + size <= s.upper[j] || x[j] - size < s.lower[j];
          p[j] = x[j] + (up ? size : -size) * side;
        }
        done = lagrangianGradient(s, p.data(), sigma, lambda, stepped, true);
      }
      for (int j : group) {
        const std::vector<int>& rowsOfColumn = s.neighbours[j];
        columnValues[j].assign(rowsOfColumn.size(), 0.0);
        double step = p[j] - x[j];
        if (!done || step == 0.0) continue;
        for (size_t k = 0; k < rowsOfColumn.size(); ++k)
          columnValues[j][k] = (stepped[rowsOfColumn[k]] - base[rowsOfColumn[k]]) / step;
      }
    }
    auto entry = [&](int i, int j) {
      const std::vector<int>& rowsOfColumn = s.neighbours[j];
      auto at = std::lower_bound(rowsOfColumn.begin(), rowsOfColumn.end(), i);
      return columnValues[j][static_cast<size_t>(at - rowsOfColumn.begin())];
    };
    for (Index k = 0; k < nnz; ++k) {
      int i = s.hessianRows[k], j = s.hessianColumns[k];
      values[k] = i == j ? entry(i, j) : 0.5 * (entry(i, j) + entry(j, i));
      if (!std::isfinite(values[k])) values[k] = 0.0;
    }
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

// The structure of the Hessian of the Lagrangian: two unknowns are neighbours where a row of a
// Jacobian has entries in both columns. The columns are grouped greedily so that no two of a
// group have a common neighbour or are neighbours: a step of a group's columns then changes
// each entry of the gradient through one of them alone. False, with nothing built, when the
// lower triangle would hold more than limit entries; Ipopt's limited-memory approximation is
// used then.
bool buildHessianStructure(Solver& s, const std::vector<int>& objectiveRows, size_t limit) {
  std::vector<std::vector<int>> rowColumns(static_cast<size_t>(s.nObj + s.constraintCount()));
  for (int k = 0; k < s.nnzObjective; ++k) rowColumns[objectiveRows[k]].push_back(s.objectiveColumns[k]);
  for (int k = 0; k < s.nnzEquality + s.nnzInequality; ++k)
    rowColumns[s.nObj + s.constraintRows[k]].push_back(s.constraintColumns[k]);
  std::vector<std::vector<int>> adjacent(static_cast<size_t>(s.n));
  size_t pairs = 0;
  for (std::vector<int>& columns : rowColumns) {
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    pairs += columns.size() * (columns.size() + 1) / 2;
    if (pairs > 4 * limit) return false;
    for (int a : columns)
      for (int b : columns) adjacent[a].push_back(b);
  }
  size_t count = 0;
  for (std::vector<int>& list : adjacent) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    count += list.size();
  }
  if ((count + static_cast<size_t>(s.n)) / 2 > limit) return false;
  s.neighbours = adjacent;
  s.hessianRows.clear();
  s.hessianColumns.clear();
  for (int j = 0; j < s.n; ++j)
    for (int i : adjacent[j])
      if (i >= j) {
        s.hessianRows.push_back(i);
        s.hessianColumns.push_back(j);
      }
  s.groupOf.assign(static_cast<size_t>(s.n), -1);
  s.groups.clear();
  std::vector<int> usedBy;  // the last column that found each group taken
  for (int j = 0; j < s.n; ++j) {
    for (int a : adjacent[j])
      for (int b : adjacent[a]) {
        int g = s.groupOf[b];
        if (g >= 0) usedBy[g] = j;
      }
    int g = 0;
    while (g < static_cast<int>(s.groups.size()) && usedBy[g] == j) ++g;
    if (g == static_cast<int>(s.groups.size())) {
      s.groups.emplace_back();
      usedBy.push_back(-1);
    }
    s.groups[g].push_back(j);
    s.groupOf[j] = g;
  }
  return true;
}

// The line-search trials after which the evaluations count as no longer telling a better point
// from the iterate, near an optimum (see onIteration).
const int stallTrials = 6;

// Keeps the scaled dual infeasibility of each iterate of the main phase, and stops the solve
// where the evaluations no longer tell a better point from the iterate: a line search that
// took stallTrials trials, cutting its step to a 32nd or less, along the Newton direction of a
// feasible iterate already within Ipopt's acceptable error of 1e-6 met changes of the objective
// that its rounding, or the accuracy of the model's own solves, hides (near an optimum the full
// Newton step is taken where the model is smooth to the accuracy of its evaluations).
Bool onIteration(Index phase, Index, Number, Number primalError, Number dualError, Number, Number, Number, Number,
                 Number, Index trials, UserDataPtr data) {
  if (phase != 0) return TRUE;
  Solver& s = *static_cast<Solver*>(data);
  s.lastDualError = dualError;
  s.stalled = trials >= stallTrials && dualError <= 1e-6 && primalError <= s.constraintTolerance;
  return s.stalled ? FALSE : TRUE;
}

// Reads the entry count and coordinates of one Jacobian of rowCount rows; false with the
// message when the callback answers something out of range.
bool readStructure(Solver& s, ks_nlp_jacobian_t callback, int rowCount, const char* what, int& nnz,
                   std::vector<int>& rows, std::vector<int>& columns, char* message) {
  nnz = 0;
  rows.clear();
  columns.clear();
  if (rowCount == 0 || s.n == 0) return true;
  callback(&nnz, nullptr, nullptr, nullptr, s.user);
  if (nnz < 0 || static_cast<long long>(nnz) > static_cast<long long>(rowCount) * s.n) {
    std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "Ipopt solver: the %s Jacobian has %d entries", what, nnz);
    return false;
  }
  rows.assign(static_cast<size_t>(nnz), -1);
  columns.assign(static_cast<size_t>(nnz), -1);
  if (nnz > 0) callback(nullptr, rows.data(), columns.data(), nullptr, s.user);
  for (int k = 0; k < nnz; ++k) {
    if (rows[k] < 0 || rows[k] >= rowCount || columns[k] < 0 || columns[k] >= s.n) {
      std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE,
                    "Ipopt solver: entry %d of the %s Jacobian is (%d, %d), outside its %d rows and %d columns", k,
                    what, rows[k], columns[k], rowCount, s.n);
      return false;
    }
  }
  return true;
}

// Ipopt's options; a problem without unknowns has no Ipopt problem, and its options have
// nothing to act on.
bool addNumber(Solver& s, const char* name, double value) {
  return !s.ipopt || AddIpoptNumOption(s.ipopt, const_cast<char*>(name), value) != FALSE;
}
bool addInteger(Solver& s, const char* name, int value) {
  return !s.ipopt || AddIpoptIntOption(s.ipopt, const_cast<char*>(name), value) != FALSE;
}
bool addText(Solver& s, const char* name, const char* value) {
  return !s.ipopt || AddIpoptStrOption(s.ipopt, const_cast<char*>(name), const_cast<char*>(value)) != FALSE;
}

// Above this many entries in the lower triangle of the Hessian of the Lagrangian (a dense one
// of 2,000 unknowns) the Hessian is Ipopt's limited-memory approximation.
const size_t hessianLimit = 2001000;

// Reads the structure and builds the Ipopt problem; false with the message on failure.
bool setUp(Solver& s, const double* lower, const double* upper, char* message) {
  std::vector<int> rows;
  if (!readStructure(s, s.objectiveJacobian, s.nObj, "objective", s.nnzObjective, rows, s.objectiveColumns,
                     message))
    return false;
  std::vector<int> eqRows, eqColumns, ineqRows, ineqColumns;
  if (!readStructure(s, s.equalityJacobian, s.nEq, "equality", s.nnzEquality, eqRows, eqColumns, message) ||
      !readStructure(s, s.inequalityJacobian, s.nIneq, "inequality", s.nnzInequality, ineqRows, ineqColumns,
                     message))
    return false;
  s.constraintRows = eqRows;
  s.constraintColumns = eqColumns;
  for (int k = 0; k < s.nnzInequality; ++k) {
    s.constraintRows.push_back(ineqRows[k] + s.nEq);
    s.constraintColumns.push_back(ineqColumns[k]);
  }
  int m = s.constraintCount();
  if (m > 0 && s.constraintRows.empty()) {
    s.constraintRows.push_back(0);
    s.constraintColumns.push_back(0);
  }

  s.lower.assign(static_cast<size_t>(s.n), -infinity);
  s.upper.assign(static_cast<size_t>(s.n), infinity);
  for (int i = 0; i < s.n; ++i) {
    if (lower) s.lower[i] = lower[i];
    if (upper) s.upper[i] = upper[i];
  }
  for (int i = 0; i < s.n; ++i) {
    if (s.lower[i] > s.upper[i]) {
      std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE,
                    "Ipopt solver: the lower bound %g of unknown %d lies above its upper bound %g", s.lower[i], i,
                    s.upper[i]);
      return false;
    }
  }
  s.objectiveValues.assign(static_cast<size_t>(s.nObj), 0.0);
  s.objectiveEntries.assign(static_cast<size_t>(s.nnzObjective), 0.0);
  s.constraintEntries.assign(s.constraintRows.size(), 0.0);
  s.baseGradient.assign(static_cast<size_t>(s.n), 0.0);
  s.multipliers.assign(static_cast<size_t>(m), 0.0);
  s.stepGradient.assign(static_cast<size_t>(s.n), 0.0);
  if (s.n == 0) return true;  // nothing for Ipopt to do
  s.exactHessian = buildHessianStructure(s, rows, hessianLimit);

  std::vector<double> gLower(static_cast<size_t>(m), 0.0), gUpper(static_cast<size_t>(m), 0.0);
  std::fill(gUpper.begin() + s.nEq, gUpper.end(), infinity);
  s.ipopt = CreateIpoptProblem(s.n, s.lower.data(), s.upper.data(), m, gLower.data(), gUpper.data(),
                               static_cast<Index>(s.constraintRows.size()),
                               static_cast<Index>(s.hessianRows.size()), 0, evalF, evalG, evalGradF, evalJacG, evalH);
  if (!s.ipopt) {
    std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "%s", "Ipopt solver: Ipopt refused the problem's sizes");
    return false;
  }
  SetIntermediateCallback(s.ipopt, onIteration);
  // The final point is put back within the bounds as given ("honor_original_bounds", whose
  // default Ipopt 3.14 turned to "no"); see finishWithinBounds for the unknowns computed from it.
  // A problem held by its bounds alone (an estimation) starts its barrier at 1e-6 of the scaled
  // objective's unit, not Ipopt's 0.1: its pull on an interior optimum, about the barrier over
  // the curvature along the least curved direction of the unknowns, would otherwise carry the
  // first iterates far from a start near the optimum of a fit whose parameters are strongly
  // correlated (a rate constant and its activation energy), to come back only as the barrier
  // falls. For the same reason the barrier falls at every iteration (its subproblem counts as
  // solved at an error of 1e6 times the barrier) and ends far below the tolerance, not a tenth
  // of it: the pull of what is left would move the optimum of such a fit by more than the
  // accuracy asked for. Its line search takes the point of its last trial after stallTrials
  // (which onIteration then judges) rather than halve the step twenty times in the noise of the
  // evaluations. Where constraints are to be restored, Ipopt's barrier keeps the iterates off
  // the bounds meanwhile.
  // The problem is scaled by the units of its own start (see scaleAtTheStart), and converged
  // when the scaled problem is: Ipopt's tests of the dual infeasibility and the complementarity
  // in the model's own units are left out, since they depend on those units.
  if (!addText(s, "hessian_approximation", s.exactHessian ? "exact" : "limited-memory") ||
      !addInteger(s, "print_level", 0) || !addText(s, "sb", "yes") || !addText(s, "honor_original_bounds", "yes") ||
      !addText(s, "nlp_scaling_method", "user-scaling") || !addNumber(s, "dual_inf_tol", 1e300) ||
      !addNumber(s, "compl_inf_tol", 1e300) || !addNumber(s, "acceptable_compl_inf_tol", 1e300) ||
      (m == 0 && (!addNumber(s, "mu_init", 1e-6) || !addNumber(s, "mu_min", 1e-16) ||
                  !addNumber(s, "barrier_tol_factor", 1e6) ||
                  !addInteger(s, "accept_after_max_steps", stallTrials)))) {
    std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "%s", "Ipopt solver: Ipopt refused the default options");
    return false;
  }
  return true;
}

// Ipopt's name of a return status.
const char* statusName(int status) {
  switch (status) {
    case Solve_Succeeded: return "Solve_Succeeded";
    case Solved_To_Acceptable_Level: return "Solved_To_Acceptable_Level";
    case Infeasible_Problem_Detected: return "Infeasible_Problem_Detected";
    case Search_Direction_Becomes_Too_Small: return "Search_Direction_Becomes_Too_Small";
    case Diverging_Iterates: return "Diverging_Iterates";
    case User_Requested_Stop: return "User_Requested_Stop";
    case Feasible_Point_Found: return "Feasible_Point_Found";
    case Maximum_Iterations_Exceeded: return "Maximum_Iterations_Exceeded";
    case Restoration_Failed: return "Restoration_Failed";
    case Error_In_Step_Computation: return "Error_In_Step_Computation";
    case Maximum_CpuTime_Exceeded: return "Maximum_CpuTime_Exceeded";
    case Not_Enough_Degrees_Of_Freedom: return "Not_Enough_Degrees_Of_Freedom";
    case Invalid_Problem_Definition: return "Invalid_Problem_Definition";
    case Invalid_Option: return "Invalid_Option";
    case Invalid_Number_Detected: return "Invalid_Number_Detected";
    case Unrecoverable_Exception: return "Unrecoverable_Exception";
    case NonIpopt_Exception_Thrown: return "NonIpopt_Exception_Thrown";
    case Insufficient_Memory: return "Insufficient_Memory";
    case Internal_Error: return "Internal_Error";
    default: return "an unknown status";
  }
}

// Without unknowns there is nothing to optimise: the engine is evaluated once and the
// constraints are checked against the absolute accuracy.
void solveWithoutUnknowns(Solver& s, int* status, char* message) {
  int evaluated = KUTA_STATUS_OK;
  s.variables(s.x, s.user, &evaluated);
  if (evaluated == KUTA_STATUS_ERROR)
    return report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: the problem could not be evaluated");
  std::vector<double> g(static_cast<size_t>(s.constraintCount()), 0.0);
  if (!readValues(s.equalities, g.data(), s.nEq, s.user) ||
      !readValues(s.inequalities, g.data() + s.nEq, s.nIneq, s.user))
    return report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: the constraints could not be evaluated");
  for (int i = 0; i < s.constraintCount(); ++i) {
    double violation = i < s.nEq ? std::fabs(g[i]) : -g[i];
    if (violation > s.constraintTolerance)
      return report(status, message, KUTA_STATUS_ERROR,
                    "Ipopt solver: the problem has no unknowns and its constraints do not hold");
  }
  report(status, message, KUTA_STATUS_OK, "");
}

// True when an unknown of Ipopt's final point sits exactly on a bound of its own that is not
// also its other bound: where Ipopt, which widens every bound by 1e-8 of its size
// ("bound_relax_factor"), ended beyond the bound and the point was put back onto it.
bool atABound(const Solver& s) {
  for (int i = 0; i < s.n; ++i) {
    double v = s.point[i];
    if (s.lower[i] < s.upper[i] && (v == s.lower[i] || v == s.upper[i])) return true;
  }
  return false;
}

// How far above an objective value another may lie and still count as no higher: the part
// margin of the value and of the scaled objective's unit, and at least the solve's tolerance on
// the scaled objective.
double objectiveSlack(const Solver& s, double reference, double margin) {
  return margin * std::fabs(reference) + std::max(s.tolerance, margin) / s.objectiveScaling;
}

// The unknowns that the equalities compute from an unknown put back onto its bound were computed
// at its value beyond the bound. The solve is taken up again from the final point with the bounds
// as given, whose iterates stay within them, so that every unknown agrees with the bound one;
// its result stands when it succeeds at an objective no higher than the first's beyond what
// the narrower bounds cost (1e-6 of it: the bounds move by 1e-8 of their sizes), else the first.
// An unknown that an equality holds on its bound leaves the barrier no interior, and such a
// solve can wander off with multipliers that make any point look optimal. Not done when the
// model sets the widening.
int finishWithinBounds(Solver& s, int first, double firstObjective) {
  if (s.boundRelaxationGiven) return first;
  std::vector<double> firstPoint = s.point;
  double objective = 0.0;
  int result = Internal_Error;
  if (addNumber(s, "bound_relax_factor", 0.0)) {
    result = IpoptSolve(s.ipopt, s.point.data(), nullptr, &objective, s.multipliers.data(), nullptr, nullptr, &s);
    addNumber(s, "bound_relax_factor", 1e-8);
  }
  if ((result == Solve_Succeeded || result == Solved_To_Acceptable_Level) &&
      objective <= firstObjective + objectiveSlack(s, firstObjective, 1e-6))
    return result;
  s.point = firstPoint;
  return first;
}

// The typical size of each unknown at the start p: its magnitude there; for one that starts at
// zero a tenth of the range between its bounds, or 1 where it has no two bounds. Bounds say
// little of an unknown's size (a rate constant of 1e8 between 1e4 and 1e12, a profit of 1e7
// between -1e12 and 1e12): a size taken from them would ask for the accuracy of a larger number.
void typicalSizes(Solver& s, const double* p) {
  s.typical.assign(static_cast<size_t>(s.n), 1.0);
  for (int i = 0; i < s.n; ++i) {
    double size = std::fabs(p[i]);
    double range = s.upper[i] - s.lower[i];
    if (size == 0.0 && std::fabs(s.lower[i]) < 1e19 && std::fabs(s.upper[i]) < 1e19 && std::isfinite(range))
      size = 0.1 * range;
    if (size > 0.0 && std::isfinite(size)) s.typical[i] = size;
  }
}

// Moves an unknown of the start that is not strictly within its bounds (on a bound, or beyond)
// as far into them as Ipopt moves that of an unscaled problem (bound_push and bound_frac 0.01),
// where the model could be evaluated before: Ipopt's own push, made on the scaled unknowns, is
// smaller than that for an unknown whose typical size is larger than 1. An unknown strictly
// within its bounds stays where it starts.
void pushWithinBounds(Solver& s) {
  for (int i = 0; i < s.n; ++i) {
    double l = s.lower[i], u = s.upper[i];
    bool hasLower = l > -1e19, hasUpper = u < 1e19;
    double& v = s.point[i];
    if ((!hasLower || v > l) && (!hasUpper || v < u)) continue;
    if (hasLower && hasUpper) {
      double lowPush = std::min(0.01 * std::max(1.0, std::fabs(l)), 0.01 * (u - l));
      double highPush = std::min(0.01 * std::max(1.0, std::fabs(u)), 0.01 * (u - l));
      if (l + lowPush <= u - highPush) v = std::min(std::max(v, l + lowPush), u - highPush);
    } else if (hasLower) {
      v = std::max(v, l + 0.01 * std::max(1.0, std::fabs(l)));
    } else if (hasUpper) {
      v = std::min(v, u - 0.01 * std::max(1.0, std::fabs(u)));
    }
  }
}

// What the start point of a solve is: its objective and whether it is feasible.
struct Start {
  bool evaluated = false;
  bool feasible = false;
  double objective = 0.0;
  std::vector<double> violations;  // of each constraint (equalities, then inequalities), 0 where it holds
};

double limited(double scale) { return std::min(1e20, std::max(1e-20, scale)); }

// The largest change of the objective over the typical size of an unknown by its curvature at
// p, max |d2f/dxj2| typical_j^2, from forward differences of the objective's gradient (given at
// p), a group of columns at a time as evalH takes them; 0 where it has none or p's neighbours
// cannot be evaluated.
double objectiveCurvature(Solver& s, const double* p, const std::vector<double>& gradient) {
  if (!s.exactHessian) return 0.0;
  std::vector<double> zero(static_cast<size_t>(s.constraintCount()), 0.0), stepped(static_cast<size_t>(s.n), 0.0);
  std::vector<double> q(p, p + s.n);
  double largest = 0.0;
  for (const std::vector<int>& group : s.groups) {
    std::copy(p, p + s.n, q.begin());
    for (int j : group) {
      double size = 1e-6 * s.typical[j];
      q[j] = p[j] + (p[j] + size <= s.upper[j] || p[j] - size < s.lower[j] ? size : -size);
    }
    if (!lagrangianGradient(s, q.data(), 1.0, zero.data(), stepped, true)) continue;
    for (int j : group) {
      double step = q[j] - p[j];
      if (step == 0.0) continue;
      double change = std::fabs((stepped[j] - gradient[j]) / step) * s.typical[j] * s.typical[j];
      if (std::isfinite(change)) largest = std::max(largest, change);
    }
  }
  return largest;
}

// Scales the problem by the units it is written in, as seen at the start p: each unknown by
// its typical size, the objective so that its largest change over the typical size of an
// unknown by its curvature is 1 there (by its gradient where it has no curvature, by its value
// where it has neither), and each constraint so that its largest derivative by an unknown's
// typical size is 1. Ipopt's tests of convergence then see a problem whose numbers do not
// depend on the units of the model: the same optimum to the same relative accuracy for an
// objective in W, kW or W * 1e-6 and for a pressure in Pa or bar. The curvature, unlike the
// gradient, does not grow with the distance of the start from the optimum: a scaled gradient
// of r leaves the unknowns about r of their typical sizes from the optimum from a far start as
// from a near one (a fit whose first deviations are 1e4 of their spreads). A start that cannot
// be evaluated keeps the objective and the constraints unscaled.
Start scaleAtTheStart(Solver& s, const double* p) {
  s.startKnown = false;
  typicalSizes(s, p);
  s.xScaling.resize(static_cast<size_t>(s.n));
  for (int i = 0; i < s.n; ++i) s.xScaling[i] = 1.0 / s.typical[i];
  int m = s.constraintCount();
  s.gScaling.assign(static_cast<size_t>(m), 1.0);
  s.objectiveScaling = 1.0;
  Start start;
  std::vector<double> g(static_cast<size_t>(m), 0.0);
  if (s.moveTo(p, true) && readValues(s.objectives, s.objectiveValues.data(), s.nObj, s.user) &&
      readValues(s.equalities, g.data(), s.nEq, s.user) && readValues(s.inequalities, g.data() + s.nEq, s.nIneq, s.user) &&
      readEntries(s.objectiveJacobian, s.objectiveEntries.data(), s.nnzObjective, s.user) &&
      readEntries(s.equalityJacobian, s.constraintEntries.data(), s.nnzEquality, s.user) &&
      readEntries(s.inequalityJacobian, s.constraintEntries.data() + s.nnzEquality, s.nnzInequality, s.user)) {
    start.evaluated = true;
    for (double f : s.objectiveValues) start.objective += f;
    std::vector<double> gradient(static_cast<size_t>(s.n), 0.0);
    for (int k = 0; k < s.nnzObjective; ++k) gradient[s.objectiveColumns[k]] += s.objectiveEntries[k];
    s.startPoint.assign(p, p + s.n);
    s.startGradient = gradient;
    s.startObjective = start.objective;
    s.startKnown = true;
    double largest = 0.0;
    for (int i = 0; i < s.n; ++i) largest = std::max(largest, std::fabs(gradient[i] * s.typical[i]));
    double curvature = objectiveCurvature(s, p, gradient);
    if (curvature > 0.0)
      s.objectiveScaling = limited(1.0 / curvature);
    else if (largest > 0.0)
      s.objectiveScaling = limited(1.0 / largest);
    else if (start.objective != 0.0)
      s.objectiveScaling = limited(1.0 / std::fabs(start.objective));
    std::vector<double> rowLargest(static_cast<size_t>(m), 0.0);
    for (int k = 0; k < s.nnzEquality + s.nnzInequality; ++k) {
      double size = std::fabs(s.constraintEntries[k] * s.typical[s.constraintColumns[k]]);
      rowLargest[s.constraintRows[k]] = std::max(rowLargest[s.constraintRows[k]], size);
    }
    for (int r = 0; r < m; ++r)
      if (rowLargest[r] > 0.0) s.gScaling[r] = limited(1.0 / rowLargest[r]);
    start.feasible = true;
    start.violations.assign(static_cast<size_t>(m), 0.0);
    for (int r = 0; r < m; ++r) {
      start.violations[r] = std::max(0.0, r < s.nEq ? std::fabs(g[r]) : -g[r]);
      if (start.violations[r] > s.constraintTolerance) start.feasible = false;
    }
    for (int i = 0; i < s.n; ++i)
      if (p[i] < s.lower[i] || p[i] > s.upper[i]) start.feasible = false;
  }
  SetIpoptProblemScaling(s.ipopt, s.objectiveScaling, s.xScaling.data(), m > 0 ? s.gScaling.data() : nullptr);
  return start;
}

// True, with the message, when Ipopt ended at a point whose objective is above that of a
// feasible start by more than rounding, the relative accuracy and the start's own constraint
// gaps explain: no optimum, whatever Ipopt's tests said (an interior-point method may end on a
// plateau where the model no longer responds to the unknowns). A start within the constraint
// tolerance may still be better than any point that satisfies its constraints exactly (a start
// from a model solved to its absolute accuracy): what closing its gaps costs, to first order
// each gap times the final multiplier of its constraint, is allowed for.
bool worseThanTheStart(Solver& s, const Start& start, char* text) {
  if (!start.evaluated || !start.feasible) return false;
  if (!s.moveTo(s.point.data(), true) || !readValues(s.objectives, s.objectiveValues.data(), s.nObj, s.user)) return false;
  double final = 0.0;
  for (double f : s.objectiveValues) final += f;
  double gaps = 0.0;
  for (size_t r = 0; r < start.violations.size() && r < s.multipliers.size(); ++r)
    gaps += std::fabs(s.multipliers[r]) * start.violations[r];
  if (!(final > start.objective + objectiveSlack(s, start.objective, 1e-8) + gaps)) return false;
  std::snprintf(text, KUTA_PLUGIN_MESSAGE_SIZE,
                "Ipopt solver: the solve ended at an objective of %.10g, above the %.10g of its start: that point is "
                "no optimum",
                final, start.objective);
  return true;
}

// The verdict on Ipopt's result. The solve asks Ipopt for a hundredth of RelativeAccuracy
// squared (see ipoptTolerance). Where onIteration stopped it because the evaluations no longer
// tell a better point from its iterate, a scaled error within RelativeAccuracy leaves the
// unknowns within RelativeAccuracy of their typical sizes from the optimum, which is what was
// asked; above it, the rounding line says how far from optimal the point is. Where Ipopt
// stopped short of its tolerance of its own accord (its acceptable level, a step too small to
// change the unknowns), a line says so with the error reached, whatever that error: the
// evaluations did not show that they limit the result.
void reportResult(const Solver& s, int result, int* status, char* message) {
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  double asked = s.relativeAccuracy > 0.0 ? s.relativeAccuracy : 1e-3;
  bool stopped = result == User_Requested_Stop && s.stalled;
  switch (result) {
    case Solve_Succeeded: return report(status, message, KUTA_STATUS_OK, "");
    case User_Requested_Stop:
    case Solved_To_Acceptable_Level:
    case Search_Direction_Becomes_Too_Small:
      if (result == User_Requested_Stop && !stopped) break;
      if (stopped && s.lastDualError >= 0.0 && s.lastDualError <= asked)
        return report(status, message, KUTA_STATUS_OK, "");
      if (stopped) {
        std::snprintf(text, sizeof text,
                      "Ipopt solver: RelativeAccuracy %g asks for more than the rounding of this problem's "
                      "evaluations allows; the point is optimal to %.1e",
                      asked, s.lastDualError);
      } else {
        std::snprintf(text, sizeof text,
                      "Ipopt stopped with %s (%d) short of RelativeAccuracy %g: the point is optimal to %.1e",
                      statusName(result), result, asked, s.lastDualError);
      }
      return report(status, message, KUTA_STATUS_WARNING, text);
    case Feasible_Point_Found:
      std::snprintf(text, sizeof text, "Ipopt stopped with %s (%d): the point may not be optimal",
                    statusName(result), result);
      return report(status, message, KUTA_STATUS_WARNING, text);
    default: break;
  }
  std::snprintf(text, sizeof text, "Ipopt failed with %s (%d)", statusName(result), result);
  report(status, message, KUTA_STATUS_ERROR, text);
}

// A solve is converged when it is converged in the units of the point it ends at. The scaling
// of the start may be far from that of the optimum (the curvature of a fit whose first
// deviations are 1e4 of their spreads is many times that at its optimum), so that Ipopt's test
// passes where the unknowns are still well away from it: the final point is scaled anew, and
// where Ipopt's last error in those units is above its tolerance the solve goes on from there,
// up to three times. A new solve stands when it succeeds at an objective no higher, else the
// one before it.
int convergedInItsOwnUnits(Solver& s, int result, double& objective) {
  for (int again = 0; again < 3 && result == Solve_Succeeded; ++again) {
    std::vector<double> before = s.point, beforeMultipliers = s.multipliers;
    double beforeDual = s.lastDualError, beforeScaling = s.objectiveScaling;
    scaleAtTheStart(s, s.point.data());
    if (!(s.lastDualError * s.objectiveScaling / beforeScaling > s.tolerance)) break;
    double next = 0.0;
    s.stalled = false;
    int nextResult = IpoptSolve(s.ipopt, s.point.data(), nullptr, &next, s.multipliers.data(), nullptr, nullptr, &s);
    if (nextResult != Solve_Succeeded || !(next <= objective)) {
      s.point = before;
      s.multipliers = beforeMultipliers;
      s.lastDualError = beforeDual;
      break;
    }
    objective = next;
  }
  return result;
}

// Ipopt 3.11 with MUMPS is not safe for concurrent solves.
std::mutex ipoptMutex;

void solveWith(Solver& s, int* status, char* message) {
  std::lock_guard<std::mutex> lock(ipoptMutex);
  s.evaluated = false;
  if (s.n == 0) return solveWithoutUnknowns(s, status, message);
  s.point.assign(s.x, s.x + s.n);
  s.lastDualError = -1.0;
  pushWithinBounds(s);
  std::vector<double> startPoint = s.point;
  Start start = scaleAtTheStart(s, s.point.data());
  double objective = 0.0;
  s.stalled = false;
  int result = IpoptSolve(s.ipopt, s.point.data(), nullptr, &objective, s.multipliers.data(), nullptr, nullptr, &s);
  result = convergedInItsOwnUnits(s, result, objective);
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  if (atABound(s) && (result == Solve_Succeeded || result == Solved_To_Acceptable_Level ||
                      (result == User_Requested_Stop && s.stalled)))
    result = finishWithinBounds(s, result, objective);
  // Below this Ipopt stopped before iterating and its point means nothing.
  bool iterated = result > Not_Enough_Degrees_Of_Freedom;
  if (iterated) {
    std::copy(s.point.begin(), s.point.end(), s.x);
    bool solved = result == Solve_Succeeded || result == Solved_To_Acceptable_Level ||
                  result == Search_Direction_Becomes_Too_Small || result == Feasible_Point_Found ||
                  (result == User_Requested_Stop && s.stalled);
    if (solved && worseThanTheStart(s, start, text)) {
      // The start, the better of the two, is handed back.
      std::copy(startPoint.begin(), startPoint.end(), s.x);
      s.moveTo(s.x, true);
      return report(status, message, KUTA_STATUS_ERROR, text);
    }
    if (!s.moveTo(s.point.data(), true) && solved)
      return report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: the solution could not be evaluated");
  }
  return reportResult(s, result, status, message);
}

// The instances of this library, by handle.
std::mutex instancesMutex;
std::map<int, std::unique_ptr<Solver>> instances;
int lastHandle = 0;

Solver* find(const int* handle) {
  std::lock_guard<std::mutex> lock(instancesMutex);
  if (!handle) return nullptr;
  auto it = instances.find(*handle);
  return it == instances.end() ? nullptr : it->second.get();
}

void unknownHandle(const int* handle, int* status, char* message) {
  char text[64];
  std::snprintf(text, sizeof text, "Ipopt solver: unknown solver handle %d", handle ? *handle : 0);
  report(status, message, KUTA_STATUS_ERROR, text);
}

// Ipopt's tolerance for a RelativeAccuracy r. Ipopt's test is on the first-order optimality of
// the scaled problem, whose objective changes by about 1 over a typical size of the unknowns at
// the start: a gradient of r there leaves the unknowns about r of their typical sizes from the
// optimum. The test also takes in the complementarity of the bounds, which the barrier keeps
// near its last parameter, a tenth of the tolerance, and whose pull moves an interior optimum
// by about that parameter over the scaled distance to the bound: so the test asks for a
// hundredth of r^2, which the Newton steps of the exact Hessian reach in an iteration or two
// more, but not for less than 1e-14 (nor less than r), near what the rounding of a gradient
// allows.
double ipoptTolerance(double relative) {
  return std::max(0.01 * relative * relative, std::min(relative, 1e-14));
}

void setParameter(Solver& s, const std::string& key, int type, double value, const char* text, int* status,
                  char* message) {
  char out[KUTA_PLUGIN_MESSAGE_SIZE];
  bool number = type == KUTA_PARAMETER_REAL || type == KUTA_PARAMETER_INTEGER;
  if (!number && type != KUTA_PARAMETER_TEXT) {
    std::snprintf(out, sizeof out, "Ipopt solver: parameter '%s' has a value of unknown kind %d", key.c_str(), type);
    return report(status, message, KUTA_STATUS_ERROR, out);
  }
  bool integral = number && std::isfinite(value) && value == std::floor(value) && value >= INT_MIN && value <= INT_MAX;

  const char* ipoptName = nullptr;
  if (key == "RelativeAccuracy")
    ipoptName = "tol";
  else if (key == "AbsoluteAccuracy")
    ipoptName = "constr_viol_tol";
  else if (key == "MaxIterations")
    ipoptName = "max_iter";
  if (ipoptName) {
    if (!number) {
      std::snprintf(out, sizeof out, "Ipopt solver: parameter '%s' takes a number, not the text '%s'", key.c_str(),
                    text);
      return report(status, message, KUTA_STATUS_ERROR, out);
    }
    bool accepted = false;
    if (key == "MaxIterations")
      accepted = integral && value >= 0.0 && addInteger(s, ipoptName, static_cast<int>(value));
    else if (key == "RelativeAccuracy")
      accepted = std::isfinite(value) && value > 0.0 && addNumber(s, ipoptName, ipoptTolerance(value));
    else
      accepted = std::isfinite(value) && value > 0.0 && addNumber(s, ipoptName, value);
    if (!accepted) {
      std::snprintf(out, sizeof out, "Ipopt solver: parameter '%s' cannot be %g", key.c_str(), value);
      return report(status, message, KUTA_STATUS_ERROR, out);
    }
    if (key == "AbsoluteAccuracy") s.constraintTolerance = value;
    if (key == "RelativeAccuracy") {
      s.tolerance = ipoptTolerance(value);
      s.relativeAccuracy = value;
    }
    return report(status, message, KUTA_STATUS_OK, "");
  }

  // Ipopt's own options, by the kind of the value; an integer may also be a real option.
  if (key == "bound_relax_factor") s.boundRelaxationGiven = true;
  bool accepted = false;
  if (type == KUTA_PARAMETER_TEXT)
    accepted = addText(s, key.c_str(), text);
  else if (type == KUTA_PARAMETER_INTEGER && integral)
    accepted = addInteger(s, key.c_str(), static_cast<int>(value)) || addNumber(s, key.c_str(), value);
  else
    accepted = addNumber(s, key.c_str(), value);
  if (accepted) return report(status, message, KUTA_STATUS_OK, "");
  std::snprintf(out, sizeof out, "Ipopt solver: parameter '%s' is not an Ipopt option that takes the value given",
                key.c_str());
  report(status, message, KUTA_STATUS_WARNING, out);
}

}  // namespace

KUTA_PLUGIN_ENTRY void ks_nlp_create_(int* handle, int* n, int* nObj, int* nEq, int* nIneq, ks_nlp_values_t variables,
                                      ks_nlp_values_t objectives, ks_nlp_values_t equalities,
                                      ks_nlp_values_t inequalities, ks_nlp_jacobian_t objectiveJacobian,
                                      ks_nlp_jacobian_t equalityJacobian, ks_nlp_jacobian_t inequalityJacobian,
                                      double* x, double* lower, double* upper, void* user, int* status,
                                      char* message) {
  try {
    bool sizes = handle && n && nObj && nEq && nIneq && *n >= 0 && *nObj >= 0 && *nEq >= 0 && *nIneq >= 0;
    bool callbacks = sizes && variables && objectives && objectiveJacobian && (*nEq == 0 || equalities) &&
                     (*nEq == 0 || equalityJacobian) && (*nIneq == 0 || inequalities) &&
                     (*nIneq == 0 || inequalityJacobian);
    if (!callbacks || (*n > 0 && !x) || *nEq > INT_MAX - *nIneq)
      return report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: invalid arguments to create");
    auto s = std::make_unique<Solver>();
    s->n = *n;
    s->nObj = *nObj;
    s->nEq = *nEq;
    s->nIneq = *nIneq;
    s->variables = variables;
    s->objectives = objectives;
    s->equalities = equalities;
    s->inequalities = inequalities;
    s->objectiveJacobian = objectiveJacobian;
    s->equalityJacobian = equalityJacobian;
    s->inequalityJacobian = inequalityJacobian;
    s->x = x;
    s->user = user;
    if (!setUp(*s, lower, upper, message)) {
      *status = KUTA_STATUS_ERROR;
      return;
    }
    std::lock_guard<std::mutex> lock(instancesMutex);
    *handle = ++lastHandle;
    instances[*handle] = std::move(s);
    report(status, message, KUTA_STATUS_OK, "");
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: create failed");
  }
}

KUTA_PLUGIN_ENTRY void ks_nlp_solve_(int* handle, int* status, char* message) {
  try {
    Solver* s = find(handle);
    if (!s) return unknownHandle(handle, status, message);
    solveWith(*s, status, message);
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: solve failed");
  }
}

KUTA_PLUGIN_ENTRY void ks_nlp_set_parameter_(int* handle, const char* name, int* type, double* value,
                                             const char* text, int* status, char* message) {
  try {
    Solver* s = find(handle);
    if (!s) return unknownHandle(handle, status, message);
    if (!name || !type || !value) return report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: invalid parameter");
    setParameter(*s, name, *type, *value, text ? text : "", status, message);
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: set parameter failed");
  }
}

KUTA_PLUGIN_ENTRY void ks_nlp_destroy_(int* handle, int* status, char* message) {
  try {
    std::unique_ptr<Solver> s;
    {
      std::lock_guard<std::mutex> lock(instancesMutex);
      auto it = handle ? instances.find(*handle) : instances.end();
      if (it != instances.end()) {
        s = std::move(it->second);
        instances.erase(it);
      }
    }
    report(status, message, KUTA_STATUS_OK, "");
  } catch (...) {
    report(status, message, KUTA_STATUS_ERROR, "Ipopt solver: destroy failed");
  }
}
