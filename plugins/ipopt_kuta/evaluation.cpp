// The engine's side of the plug-in: points handed to the engine, its values and first
// derivatives read for Ipopt, and the Hessian of the Lagrangian by differences of its gradient.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "solver.h"
#include "symmetric_eigen.h"

namespace ipopt_kuta {

void report(int* status, char* message, int value, const char* text) {
  *status = value;
  std::snprintf(message, KUTA_PLUGIN_MESSAGE_SIZE, "%s", text);
}

Solver::~Solver() {
  if (ipopt) FreeIpoptProblem(ipopt);
}

namespace {

// Whether p (n values) is the point a holds.
bool samePoint(const std::vector<double>& a, const double* p, int n) {
  return static_cast<int>(a.size()) == n && std::memcmp(a.data(), p, sizeof(double) * static_cast<size_t>(n)) == 0;
}

}  // namespace

bool Solver::atTheStart(const double* p) const { return startKnown && samePoint(startPoint, p, n); }

bool Solver::isRefused(const double* p) const {
  for (size_t k = 0; k < refusedPoints.size(); ++k) {
    bool within = true;
    for (int i = 0; i < n && within; ++i)
      within = std::fabs(p[i] - refusedPoints[k][i]) <= refusedReach[k][i];
    if (within) return true;
  }
  return false;
}

double room(const Solver& s, int i, double value) {
  double room = HUGE_VAL;
  if (std::fabs(s.lower[i]) < noBound) room = value - s.lower[i];
  if (std::fabs(s.upper[i]) < noBound) room = std::min(room, s.upper[i] - value);
  return room == HUGE_VAL ? std::fabs(value) : std::max(0.0, room);
}

namespace {

// An unknown's room at value, no less than a thousandth of its typical size at the start of the
// solve: its size where nothing else shows one (see ownSizes).
double roomSize(const Solver& s, int i, double value) { return std::max(room(s, i, value), 1e-3 * s.typical[i]); }

}  // namespace

void noteCurvatures(Solver& s, const std::vector<double>& hessian, double objective, bool lowers) {
  const int n = s.n;
  s.curvature.assign(static_cast<size_t>(n), 0.0);
  s.profileCurvature.assign(static_cast<size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    double c = std::fabs(hessian[static_cast<size_t>(i) * n + i]);
    s.curvature[i] = std::isfinite(c) ? c : 0.0;
  }
  s.curvatureObjective = objective;
  if (lowers) s.lowestCurvatureObjective = std::min(s.lowestCurvatureObjective, std::fabs(objective));
  // The matrix equilibrated to a unit diagonal over the unknowns that have a curvature, with its
  // eigenvalues by their magnitudes (Greenstadt's modification, as the descent's model takes it).
  // A direction it hardly bends along (a valley of optima, or parameters the data determine only
  // together) leaves the unknowns along it free: their sizes are then as large as the bounds
  // allow (see ownSizes).
  std::vector<int> seen;
  for (int i = 0; i < n; ++i)
    if (s.curvature[i] > 0.0) seen.push_back(i);
  const int k = static_cast<int>(seen.size());
  if (k == 0) return;
  std::vector<double> E(static_cast<size_t>(k) * k);
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) {
      double h = hessian[static_cast<size_t>(seen[a]) * n + seen[b]];
      E[static_cast<size_t>(a) * k + b] =
          std::isfinite(h) ? h / std::sqrt(s.curvature[seen[a]] * s.curvature[seen[b]]) : 0.0;
    }
  std::vector<double> values, V;
  symmetricEigen(E, k, values, V);
  for (int a = 0; a < k; ++a) {
    double inverse = 0.0;  // (|E|^-1)_aa
    for (int e = 0; e < k; ++e) {
      double v = V[static_cast<size_t>(a) * k + e];
      if (values[e] != 0.0) inverse += v * v / std::fabs(values[e]);
    }
    if (inverse > 0.0 && std::isfinite(inverse)) s.profileCurvature[seen[a]] = s.curvature[seen[a]] / inverse;
  }
}

double shownObjective(const Solver& s) {
  if (s.profileCurvature.size() != static_cast<size_t>(s.n)) return 0.0;
  return std::max(std::fabs(s.curvatureObjective), 1e-6 * s.lowestCurvatureObjective);
}

std::vector<double> differenceUnits(const Solver& s, const double* p) {
  std::vector<double> unit = ownSizes(s, p);
  if (s.constraintCount() > 0) return unit;
  std::vector<double> fallback(static_cast<size_t>(s.n));
  for (int i = 0; i < s.n; ++i) fallback[i] = roomSize(s, i, p[i]);
  // Before any curvature is known (the first differences at the start of a solve): the change
  // that moves the objective by its own value along its slope, F / |df/dxi|. For a sum of squares
  // F = r'r that is at least sqrt(F / (2 J_i'J_i)) / sqrt(2), the Gauss-Newton curvature size
  // up to a factor sqrt(2) (|g_i| = 2 |J_i'r| <= 2 |J_i| sqrt(F), Cauchy-Schwarz), so the steps
  // are no longer than the curvature's own would be by more than that factor.
  if (s.curvature.size() != static_cast<size_t>(s.n)) {
    if (!s.atTheStart(p)) return unit;
    for (int i = 0; i < s.n; ++i) {
      double slope = std::fabs(s.startGradient[i]);
      double shown = slope > 0.0 ? std::fabs(s.startObjective) / slope : HUGE_VAL;
      unit[i] = std::min(fallback[i], shown > 0.0 ? shown : fallback[i]);
    }
    return unit;
  }
  // The change that moves the objective by its own value along the curvature of the unknown
  // alone, sqrt(F / |d2f/dxi2|), no more than its size with the others free and than the room
  // the bounds leave (a difference of a parameter whose curvature is all but nil would otherwise
  // step across the range).
  const double objective = shownObjective(s);
  for (int i = 0; i < s.n; ++i) {
    double alone = std::sqrt(objective / s.curvature[i]);
    if (alone > 0.0 && alone < unit[i]) unit[i] = alone;
    unit[i] = std::min(unit[i], fallback[i]);
  }
  return unit;
}

std::vector<double> ownSizes(const Solver& s, const double* p) {
  std::vector<double> size(static_cast<size_t>(s.n));
  for (int i = 0; i < s.n; ++i)
    size[i] = s.constraintCount() == 0 ? roomSize(s, i, p[i]) : std::max(std::fabs(p[i]), 1e-3 * s.typical[i]);
  if (s.constraintCount() > 0) return size;
  const double objective = shownObjective(s);
  if (!(objective > 0.0)) return size;
  for (int i = 0; i < s.n; ++i) {
    double shown = std::sqrt(objective / s.profileCurvature[i]);
    if (shown > 0.0 && shown < size[i]) size[i] = shown;
  }
  return size;
}

void objectiveGradient(const Solver& s, double* gradient) {
  std::fill(gradient, gradient + s.n, 0.0);
  for (int k = 0; k < s.nnzObjective; ++k) gradient[s.objectiveColumns[k]] += s.objectiveEntries[k];
}

bool Solver::moveTo(const double* p, bool newPoint) {
  if (!newPoint && evaluated && samePoint(lastPoint, p, n)) return true;
  if (!samePoint(lastPoint, p, n)) entriesPoint.clear();
  lastPoint.assign(p, p + n);
  int status = KUTA_STATUS_OK;
  variables(lastPoint.data(), user, &status);
  evaluated = status != KUTA_STATUS_ERROR;
  ++movesSinceIteration;
  if (!evaluated) ++failedSinceIteration;
  if (!evaluated) entriesPoint.clear();
  return evaluated;
}

bool allFinite(const double* v, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

bool readValues(ks_nlp_values_t callback, double* values, int count, void* user) {
  if (count == 0) return true;
  int status = KUTA_STATUS_OK;
  callback(values, user, &status);
  return status != KUTA_STATUS_ERROR && allFinite(values, count);
}

// The Jacobian callbacks have no status: an entry the engine leaves unwritten stays NaN.
bool readEntries(ks_nlp_jacobian_t callback, double* values, int nnz, void* user) {
  if (nnz == 0) return true;
  std::fill(values, values + nnz, std::numeric_limits<double>::quiet_NaN());
  callback(nullptr, nullptr, nullptr, values, user);
  return allFinite(values, nnz);
}

namespace {

// Keeps p as the best point of a problem held by its bounds alone where its objective is the
// lowest met so far.
void keepIfBest(Solver& s, const double* p, double objective) {
  if (s.constraintCount() > 0 || !std::isfinite(objective)) return;
  if (s.best.objectiveKnown && !(objective < s.best.objective)) return;
  s.best.point.assign(p, p + s.n);
  s.best.objective = objective;
  s.best.objectiveKnown = true;
}

bool sumOfObjectives(Solver& s, const double* p, bool newPoint, double& objective) {
  if (samePoint(s.objectivePoint, p, s.n)) {
    objective = s.lastObjective;
    return true;
  }
  if (s.isRefused(p)) return false;
  s.objectivePoint.clear();
  if (!s.moveTo(p, newPoint)) return false;
  if (!readValues(s.objectives, s.objectiveValues.data(), s.nObj, s.user)) return false;
  double sum = 0.0;
  for (double f : s.objectiveValues) sum += f;
  objective = sum;
  s.objectivePoint.assign(p, p + s.n);
  s.lastObjective = sum;
  keepIfBest(s, p, sum);
  return true;
}

}  // namespace

bool objectiveAt(Solver& s, const double* p, double& objective, double* g) {
  if (!sumOfObjectives(s, p, true, objective)) return false;
  if (!g || s.constraintCount() == 0) return true;
  if (!s.moveTo(p, false)) return false;
  return readValues(s.equalities, g, s.nEq, s.user) && readValues(s.inequalities, g + s.nEq, s.nIneq, s.user);
}

Bool evalF(Index, Number* x, Bool newX, Number* objective, UserDataPtr data) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    if (s.atTheStart(x)) {
      *objective = s.startObjective;
      return TRUE;
    }
    return sumOfObjectives(s, x, newX, *objective) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

Bool evalGradF(Index, Number* x, Bool newX, Number* gradient, UserDataPtr data) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    s.iterate.assign(x, x + s.n);
    if (s.atTheStart(x)) {
      std::copy(s.startGradient.begin(), s.startGradient.end(), gradient);
      return TRUE;
    }
    if (samePoint(s.gradientPoint, x, s.n)) {
      std::copy(s.lastGradient.begin(), s.lastGradient.end(), gradient);
      return TRUE;
    }
    s.entriesPoint.clear();
    if (!s.moveTo(x, newX) || !readEntries(s.objectiveJacobian, s.objectiveEntries.data(), s.nnzObjective, s.user)) {
      s.underivedPoint.assign(x, x + s.n);
      return FALSE;
    }
    s.entriesPoint.assign(x, x + s.n);
    objectiveGradient(s, gradient);
    s.gradientPoint.assign(x, x + s.n);
    s.lastGradient.assign(gradient, gradient + s.n);
    s.derivedPoint.assign(x, x + s.n);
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

bool lagrangianGradient(Solver& s, const double* p, double sigma, const double* lambda, std::vector<double>& gradient,
                        bool newPoint) {
  // The entries read at p with the engine there since are read again only at a new point.
  const bool read = newPoint || !samePoint(s.entriesPoint, p, s.n);
  if (!s.moveTo(p, newPoint)) return false;
  std::fill(gradient.begin(), gradient.end(), 0.0);
  if (sigma != 0.0) {
    if (read) {
      s.entriesPoint.clear();
      if (!readEntries(s.objectiveJacobian, s.objectiveEntries.data(), s.nnzObjective, s.user)) return false;
      s.entriesPoint.assign(p, p + s.n);
      // The gradient at a point the solve stands at (not a difference step beside it).
      if (!newPoint) s.derivedPoint.assign(p, p + s.n);
    }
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

// Forward differences: the engine gives the gradient exactly (or, for a problem that differences
// its own objective, smoothly): the columns of one group share no row of the Hessian, so that one step of all of
// them at once gives each of their columns. A column's step is 1e-6 of its unit (below), taken
// towards the side its bounds leave room for, or the other side where the model cannot be
// evaluated there. A group whose stepped point cannot be evaluated on either side leaves its
// columns zero.
void differencedHessian(Solver& s, const double* x, double sigma, const double* lambda, bool central) {
  const int n = s.n;
  s.startHessian = false;
  std::vector<double>& base = s.baseGradient;
  std::vector<double>& stepped = s.stepGradient;
  std::vector<double> back(static_cast<size_t>(n), 0.0);
  // columnValues[j][k]: entry (neighbours[j][k], j) as column j's difference gives it.
  s.columnValues.resize(static_cast<size_t>(n));
  std::vector<double> p(x, x + n);
  // A problem held by its bounds alone steps each column by its unit at x (see differenceUnits):
  // its descent from a far start goes on without being scaled again, and a step of the start's
  // size would be a tenth of an optimum a thousand times smaller.
  // With constraints, the verdict's central differences step by each unknown's own size at x
  // (its magnitude, see ownSizes), which its Newton steps may have carried far from the start's
  // (x from 3e13 to 3e25, where a step of 1e-4 of the start's size is below x's rounding).
  const std::vector<double> unit = s.constraintCount() == 0 ? differenceUnits(s, x) : central ? ownSizes(s, x) : s.typical;
  // A step of a fraction of the unit, but no less than sqrt(eps |x_j| unit_j), where the error
  // the unknown's own rounding (eps |x_j| over the step) and the error of the difference over the
  // unit (the step over it) balance (Gill, Murray & Wright, Practical Optimization, Section
  // 8.6.1): an unknown far smaller than the range its bounds scale it by (a D of 3e-17 between
  // -1e-8 and 1e-8 sits at 0.5 with a size of 5e-13) cannot be stepped by less than its rounding.
  auto step = [&](int j, double fraction) {
    return std::max(fraction * unit[j], std::sqrt(std::numeric_limits<double>::epsilon() * std::fabs(x[j]) * unit[j]));
  };
  for (const std::vector<int>& group : s.groups) {
    // Central: a step of 1e-4 of each column's unit to both sides, where the bounds
    // leave room for it and the model can be evaluated there.
    bool both = central;
    for (int j : group) {
      double size = step(j, 1e-4);
      if (x[j] + size > s.upper[j] || x[j] - size < s.lower[j]) both = false;
    }
    if (both) {
      std::copy(x, x + n, p.begin());
      for (int j : group) p[j] = x[j] - step(j, 1e-4);
      bool done = lagrangianGradient(s, p.data(), sigma, lambda, back, true);
      std::copy(x, x + n, p.begin());
      for (int j : group) p[j] = x[j] + step(j, 1e-4);
      done = done && lagrangianGradient(s, p.data(), sigma, lambda, stepped, true);
      if (done) {
        for (int j : group) {
          const std::vector<int>& rowsOfColumn = s.neighbours[j];
          s.columnValues[j].assign(rowsOfColumn.size(), 0.0);
          double width = (x[j] + step(j, 1e-4)) - (x[j] - step(j, 1e-4));
          for (size_t k = 0; k < rowsOfColumn.size(); ++k)
            s.columnValues[j][k] = (stepped[rowsOfColumn[k]] - back[rowsOfColumn[k]]) / width;
        }
        continue;
      }
    }
    bool done = false;
    for (int side = 1; side >= -1 && !done; side -= 2) {
      std::copy(x, x + n, p.begin());
      for (int j : group) {
        double size = step(j, 1e-6);
        bool up = x[j] + size <= s.upper[j] || x[j] - size < s.lower[j];
        p[j] = x[j] + (up ? size : -size) * side;
      }
      done = lagrangianGradient(s, p.data(), sigma, lambda, stepped, true);
    }
    for (int j : group) {
      const std::vector<int>& rowsOfColumn = s.neighbours[j];
      s.columnValues[j].assign(rowsOfColumn.size(), 0.0);
      double step = p[j] - x[j];
      if (!done || step == 0.0) continue;
      for (size_t k = 0; k < rowsOfColumn.size(); ++k)
        s.columnValues[j][k] = (stepped[rowsOfColumn[k]] - base[rowsOfColumn[k]]) / step;
    }
  }
}

namespace {

// Entry (row, column) as column's difference gives it; 0 where it gives none.
double oneDifference(const Solver& s, int row, int column) {
  const std::vector<int>& rowsOfColumn = s.neighbours[column];
  auto at = std::lower_bound(rowsOfColumn.begin(), rowsOfColumn.end(), row);
  if (at == rowsOfColumn.end() || *at != row) return 0.0;
  return s.columnValues[column][static_cast<size_t>(at - rowsOfColumn.begin())];
}

}  // namespace

// Each entry is the mean of its two differences, so that the matrix is symmetric.
double hessianEntry(const Solver& s, int i, int j) {
  double value = i == j ? oneDifference(s, i, j) : 0.5 * (oneDifference(s, i, j) + oneDifference(s, j, i));
  return std::isfinite(value) ? value : 0.0;
}

double hessianAsymmetry(const Solver& s, int i, int j) {
  if (i == j) return 0.0;
  double value = 0.5 * std::fabs(oneDifference(s, i, j) - oneDifference(s, j, i));
  return std::isfinite(value) ? value : 0.0;
}

// A failed Hessian would end the solve: a group that cannot be evaluated leaves its columns
// zero, which Ipopt's regularisation copes with.
Bool evalH(Index, Number* x, Bool, Number sigma, Index, Number* lambda, Bool, Index nnz, Index* rows,
           Index* columns, Number* values, UserDataPtr data) {
  try {
    Solver& s = *static_cast<Solver*>(data);
    if (!values) {
      std::copy(s.hessianRows.begin(), s.hessianRows.end(), rows);
      std::copy(s.hessianColumns.begin(), s.hessianColumns.end(), columns);
      return TRUE;
    }
    // The Hessian the scaling took at the start, times the objective's factor: without
    // constraints it is the Lagrangian's.
    if (s.startHessian && s.atTheStart(x)) {
      for (Index k = 0; k < nnz; ++k) values[k] = sigma * hessianEntry(s, s.hessianRows[k], s.hessianColumns[k]);
      return TRUE;
    }
    if (!lagrangianGradient(s, x, sigma, lambda, s.baseGradient, false)) return FALSE;
    differencedHessian(s, x, sigma, lambda, false);
    for (Index k = 0; k < nnz; ++k) values[k] = hessianEntry(s, s.hessianRows[k], s.hessianColumns[k]);
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

// Two unknowns are neighbours where a row of a Jacobian has entries in both columns. The
// columns are grouped greedily so that no two of a group have a common neighbour or are
// neighbours: a step of a group's columns then changes each entry of the gradient through one
// of them alone.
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

}  // namespace ipopt_kuta
