// The verdict on the point a solve reached: the Newton step of the second derivatives there,
// over the unknowns and constraints not held by an active bound or inequality, measured in
// each unknown's own size; the steps taken from there while they lead on; and what the
// distance left is, where it is more than RelativeAccuracy.
#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "absolute_value.h"

namespace ipopt_kuta {

namespace {

// The values and derivatives the Newton step takes at a point: the objective, its gradient,
// the constraints and their Jacobian (dense, m by n) and the Hessian of the Lagrangian with the
// multipliers given (dense, n by n), by central differences for the verdict, whose distance
// rests on it. With keepHessian, model.hessian stays as the last call left it.
struct LocalModel {
  double objective = 0.0;
  std::vector<double> gradient, constraints, jacobian, hessian;
};

bool localModel(Solver& s, const std::vector<double>& p, const std::vector<double>& lambda, LocalModel& model,
                bool central, bool keepHessian = false) {
  const int n = s.n, m = s.constraintCount();
  model.constraints.assign(static_cast<size_t>(m), 0.0);
  // The start of a problem held by its bounds alone: its objective, gradient and forward
  // differenced Hessian as the scaling read them there.
  if (m == 0 && s.atTheStart(p.data())) {
    model.objective = s.startObjective;
    model.gradient = s.startGradient;
    s.baseGradient = s.startGradient;
  } else {
    if (!objectiveAt(s, p.data(), model.objective, model.constraints.data())) return false;
    if (!lagrangianGradient(s, p.data(), 1.0, lambda.data(), s.baseGradient, false)) return false;
    model.gradient.assign(static_cast<size_t>(n), 0.0);
    objectiveGradient(s, model.gradient.data());
  }
  model.jacobian.assign(static_cast<size_t>(m) * n, 0.0);
  for (int k = 0; k < s.nnzEquality + s.nnzInequality; ++k)
    model.jacobian[static_cast<size_t>(s.constraintRows[k]) * n + s.constraintColumns[k]] += s.constraintEntries[k];
  if (!keepHessian) {
    if (!(s.startHessian && !central && s.atTheStart(p.data())))
      differencedHessian(s, p.data(), 1.0, lambda.data(), central);
    model.hessian.assign(static_cast<size_t>(n) * n, 0.0);
    for (int j = 0; j < n; ++j)
      for (int i : s.neighbours[j]) model.hessian[static_cast<size_t>(i) * n + j] = hessianEntry(s, i, j);
  }
  return allFinite(model.gradient.data(), n) && allFinite(model.jacobian.data(), static_cast<int>(model.jacobian.size()));
}

// Solves K y = b (K of size by size, row-major, destroyed) by Gaussian elimination with
// complete pivoting, 2/3 size^3 flops. Pivots below 1e-13 of the first, the directions the
// matrix does not determine, give those parts of y zero.
std::vector<double> solveDetermined(std::vector<double>& K, std::vector<double> b, int size) {
  std::vector<int> column(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) column[i] = i;
  auto at = [&](int i, int j) -> double& { return K[static_cast<size_t>(i) * size + j]; };
  int rank = 0;
  double first = 0.0;
  for (int k = 0; k < size; ++k) {
    int pr = k, pc = k;
    double largest = 0.0;
    for (int i = k; i < size; ++i)
      for (int j = k; j < size; ++j)
        if (std::fabs(at(i, j)) > largest) largest = std::fabs(at(i, j)), pr = i, pc = j;
    if (k == 0) first = largest;
    if (!(largest > 1e-13 * first) || largest == 0.0) break;
    if (pr != k) {
      for (int j = 0; j < size; ++j) std::swap(at(k, j), at(pr, j));
      std::swap(b[k], b[pr]);
    }
    if (pc != k) {
      for (int i = 0; i < size; ++i) std::swap(at(i, k), at(i, pc));
      std::swap(column[k], column[pc]);
    }
    for (int i = k + 1; i < size; ++i) {
      double factor = at(i, k) / at(k, k);
      if (factor == 0.0) continue;
      for (int j = k; j < size; ++j) at(i, j) -= factor * at(k, j);
      b[i] -= factor * b[k];
    }
    rank = k + 1;
  }
  std::vector<double> y(static_cast<size_t>(size), 0.0), solved(static_cast<size_t>(size), 0.0);
  for (int k = rank - 1; k >= 0; --k) {
    double sum = b[k];
    for (int j = k + 1; j < rank; ++j) sum -= at(k, j) * y[j];
    y[k] = sum / at(k, k);
  }
  for (int k = 0; k < size; ++k) solved[column[k]] = y[k];
  return solved;
}

// Whether the rows and columns of H (n by n, row-major) in which form a positive definite
// matrix: Cholesky's factorisation of it, equilibrated by its diagonal, exists.
bool positiveDefinite(const std::vector<double>& H, int n, const std::vector<int>& which) {
  const int k = static_cast<int>(which.size());
  auto h = [&](int a, int c) { return H[static_cast<size_t>(which[a]) * n + which[c]]; };
  std::vector<double> L(static_cast<size_t>(k) * k, 0.0), e(static_cast<size_t>(k), 1.0);
  for (int a = 0; a < k; ++a)
    if (std::fabs(h(a, a)) > 0.0) e[a] = 1.0 / std::sqrt(std::fabs(h(a, a)));
  for (int a = 0; a < k; ++a)
    for (int c = 0; c <= a; ++c) {
      double sum = h(a, c) * e[a] * e[c];
      for (int q = 0; q < c; ++q) sum -= L[static_cast<size_t>(a) * k + q] * L[static_cast<size_t>(c) * k + q];
      if (a == c) {
        if (!(sum > 0.0)) return false;
        L[static_cast<size_t>(a) * k + a] = std::sqrt(sum);
      } else {
        L[static_cast<size_t>(a) * k + c] = sum / L[static_cast<size_t>(c) * k + c];
      }
    }
  return true;
}

// The Newton step at p: dx and the multipliers of the constraints with
//   H dx + A' lambda = -g,  A dx = -c
// over the equalities and the inequalities it holds, with the unknowns it holds on a bound
// moved onto it. The first bound or inequality the step would cross is held, and a bound or
// inequality whose multiplier pulls inside lets go, until the step keeps to them all (at most
// 2 (n + m) + 4 rounds, the last half without letting go). The system is solved in units of the
// unknowns' sizes. With damping, Marquardt's multiple of the diagonal is added to H over the free
// unknowns; with absolute, H over them is first replaced by its absolute value (each eigenvalue
// by its magnitude), whose steps fall along the slope wherever H is indefinite.
struct NewtonStep {
  std::vector<double> dx, multipliers;
  std::vector<int> held;  // -1 on its lower bound, 1 on its upper bound, 0 free
  double distance = 0.0;  // max |dx_i| / size_i (an unknown held on a bound: its way there);
                          // infinite where the gradient has a part the second derivatives do
                          // not determine
  int worst = -1;         // the unknown of that largest ratio
  double slope = 0.0;     // g' dx
  double curvature = 0.0; // dx' H dx
  bool constrained = false; // the step keeps to constraints (its curvature is not the test)
  bool saddle = false;      // an unknown held on a bound is pulled inside on a saddle (worst)
  // The fall of the objective along the step by the Newton model.
  double fall() const { return -(slope + 0.5 * curvature); }
};

NewtonStep newtonStep(const Solver& s, const LocalModel& model, const std::vector<double>& p,
                      const std::vector<double>& size, double damping = 0.0, bool absolute = false) {
  const int n = s.n, m = s.constraintCount();
  const std::vector<double>& H = model.hessian;
  const std::vector<double>& A = model.jacobian;
  NewtonStep step;
  step.held.assign(static_cast<size_t>(n), 0);
  // At the start, what an interior point leaves at a bound or an inequality: an unknown within
  // 1e-6 of its typical size of a bound, an inequality within its tolerance or 1e-6 of its
  // scaled unit of zero.
  for (int i = 0; i < n; ++i) {
    double near = 1e-6 * s.typical[i];
    if (s.lower[i] < s.upper[i] && p[i] - s.lower[i] <= near) step.held[i] = -1;
    else if (s.lower[i] < s.upper[i] && s.upper[i] - p[i] <= near) step.held[i] = 1;
  }
  std::vector<char> active(static_cast<size_t>(m), 1);
  for (int r = s.nEq; r < m; ++r)
    active[r] = model.constraints[r] <= std::max(s.constraintTolerance, 1e-6 / s.gScaling[r]);
  const int rounds = 2 * (n + m) + 4;
  bool unbalanced = false;
  for (int round = 0; round < rounds; ++round) {
    std::vector<int> free, rows;
    for (int i = 0; i < n; ++i)
      if (step.held[i] == 0) free.push_back(i);
    for (int r = 0; r < m; ++r)
      if (active[r]) rows.push_back(r);
    step.dx.assign(static_cast<size_t>(n), 0.0);
    for (int i = 0; i < n; ++i)
      if (step.held[i] != 0) step.dx[i] = (step.held[i] < 0 ? s.lower[i] : s.upper[i]) - p[i];
    const int nf = static_cast<int>(free.size()), nr = static_cast<int>(rows.size()), order = nf + nr;
    std::vector<double> K(static_cast<size_t>(order) * order, 0.0), b(static_cast<size_t>(order), 0.0);
    auto k = [&](int i, int j) -> double& { return K[static_cast<size_t>(i) * order + j]; };
    // Marquardt's damping adds a multiple of each diagonal entry, but no less than a multiple of
    // a 1e-8 part of the largest: a direction the objective does not yet bend still has its
    // step bounded.
    double diagonal = 0.0;
    if (damping > 0.0)
      for (int i : free) diagonal = std::max(diagonal, std::fabs(size[i] * H[static_cast<size_t>(i) * n + i] * size[i]));
    for (int a = 0; a < nf; ++a) {
      int i = free[a];
      double rhs = model.gradient[i];
      for (int j = 0; j < n; ++j)
        if (step.held[j] != 0) rhs += H[static_cast<size_t>(i) * n + j] * step.dx[j];
      b[a] = -size[i] * rhs;
      for (int c = 0; c < nf; ++c) k(a, c) = size[i] * H[static_cast<size_t>(i) * n + free[c]] * size[free[c]];
    }
    if (absolute && nf > 0) {
      std::vector<double> block(static_cast<size_t>(nf) * nf);
      for (int a = 0; a < nf; ++a)
        for (int c = 0; c < nf; ++c) block[static_cast<size_t>(a) * nf + c] = k(a, c);
      absoluteValue(block, nf);
      for (int a = 0; a < nf; ++a)
        for (int c = 0; c < nf; ++c) k(a, c) = block[static_cast<size_t>(a) * nf + c];
    }
    if (damping > 0.0)
      for (int a = 0; a < nf; ++a) k(a, a) += damping * std::max({std::fabs(k(a, a)), 1e-8 * diagonal, 1e-300});
    for (int a = 0; a < nr; ++a) {
      int r = rows[a];
      double rhs = model.constraints[r];
      for (int j = 0; j < n; ++j)
        if (step.held[j] != 0) rhs += A[static_cast<size_t>(r) * n + j] * step.dx[j];
      b[nf + a] = -rhs;
      for (int c = 0; c < nf; ++c) k(nf + a, c) = k(c, nf + a) = A[static_cast<size_t>(r) * n + free[c]] * size[free[c]];
    }
    // Equilibrated symmetrically: each unknown by the square root of its curvature (its largest
    // entry where it has none), each constraint by its largest entry then, so that a pivot
    // small against the first is a direction the matrix does not determine, not a unit.
    std::vector<double> e(static_cast<size_t>(order), 1.0);
    for (int a = 0; a < nf; ++a) {
      double scale = std::fabs(k(a, a));
      if (!(scale > 0.0))
        for (int c = 0; c < nf; ++c) scale = std::max(scale, std::fabs(k(a, c)));
      if (scale > 0.0 && std::isfinite(scale)) e[a] = 1.0 / std::sqrt(scale);
    }
    for (int a = nf; a < order; ++a) {
      double largest = 0.0;
      for (int c = 0; c < nf; ++c) largest = std::max(largest, std::fabs(k(a, c) * e[c]));
      if (largest > 0.0) e[a] = 1.0 / largest;
    }
    std::vector<double> E(K), eb(b);
    for (int i = 0; i < order; ++i) {
      eb[i] *= e[i];
      for (int j = 0; j < order; ++j) E[static_cast<size_t>(i) * order + j] *= e[i] * e[j];
    }
    std::vector<double> y = solveDetermined(E, eb, order);
    for (int i = 0; i < order; ++i) y[i] *= e[i];
    // A slope the matrix does not balance (the objective still falls along a direction it does
    // not bend) leaves no optimum to measure a distance to.
    double residual = 0.0, rhs = 0.0;
    for (int i = 0; i < order; ++i) {
      double sum = -b[i];
      for (int j = 0; j < order; ++j) sum += k(i, j) * y[j];
      residual = std::max(residual, std::fabs(sum * e[i]));
      rhs = std::max(rhs, std::fabs(b[i] * e[i]));
    }
    unbalanced = residual > 1e-12 && residual > 1e-3 * rhs;
    step.constrained = nr > 0;
    for (int a = 0; a < nf; ++a) step.dx[free[a]] = size[free[a]] * y[a];
    step.multipliers.assign(static_cast<size_t>(m), 0.0);
    for (int a = 0; a < nr; ++a) step.multipliers[rows[a]] = y[nf + a];

    // The first bound or inequality the step meets on its way is held.
    bool changed = false;
    double first = 1.0;
    int meets = -1;
    for (int i : free) {
      double end = p[i] + step.dx[i];
      double room = end < s.lower[i] ? s.lower[i] - p[i] : end > s.upper[i] ? s.upper[i] - p[i] : step.dx[i];
      double fraction = step.dx[i] != 0.0 ? room / step.dx[i] : 1.0;
      if (fraction < first) first = fraction, meets = i;
    }
    for (int r = s.nEq; r < m; ++r) {
      if (active[r]) continue;
      double h = model.constraints[r], dh = 0.0;
      for (int j = 0; j < n; ++j) dh += A[static_cast<size_t>(r) * n + j] * step.dx[j];
      if (h + dh >= -s.constraintTolerance || dh >= 0.0) continue;
      double fraction = std::max(0.0, h) / -dh;
      if (fraction < first) first = fraction, meets = n + r;
    }
    if (meets >= 0 && meets < n) {
      step.held[meets] = p[meets] + step.dx[meets] < s.lower[meets] ? -1 : 1;
      changed = true;
    } else if (meets >= n) {
      active[meets - n] = 1;
      changed = true;
    }
    if (changed) continue;
    // Let go what pulls inside: an unknown held on its lower bound whose reduced gradient
    // g + H dx + A' lambda is negative there wants to move up; an inequality h >= 0 with a
    // positive multiplier wants to leave zero.
    if (round < rounds / 2) {
      for (int i = 0; i < n; ++i) {
        if (step.held[i] == 0) continue;
        double z = model.gradient[i];
        for (int j = 0; j < n; ++j) z += H[static_cast<size_t>(i) * n + j] * step.dx[j];
        for (int r = 0; r < m; ++r) z += A[static_cast<size_t>(r) * n + i] * step.multipliers[r];
        if (step.held[i] * z > 0.0) step.held[i] = 0, changed = true;
      }
      for (int r = s.nEq; r < m; ++r)
        if (active[r] && step.multipliers[r] > 0.0 && model.constraints[r] > 0.0) active[r] = 0, changed = true;
    }
    if (!changed) break;
  }
  step.distance = 0.0;
  step.slope = step.curvature = 0.0;
  for (int i = 0; i < n; ++i) {
    step.slope += model.gradient[i] * step.dx[i];
    double hdx = 0.0;
    for (int j = 0; j < n; ++j) hdx += H[static_cast<size_t>(i) * n + j] * step.dx[j];
    step.curvature += step.dx[i] * hdx;
    double ratio = std::fabs(step.dx[i]) / size[i];
    // Without constraints, an unknown the step moves onto a bound goes the whole way there,
    // measured in its own magnitude where that is below its size: one 2e-12 above a bound of
    // zero is all of itself from it, whatever its size at the last scaling or at the start.
    if (m == 0 && step.held[i] != 0 && p[i] != 0.0) ratio = std::max(ratio, std::fabs(step.dx[i]) / std::fabs(p[i]));
    if (ratio > step.distance) step.distance = ratio, step.worst = i;
  }
  if (unbalanced) step.distance = HUGE_VAL;
  return step;
}

// For the verdict on a point of a problem held by its bounds alone: unknowns held on a bound
// whose reduced gradient pulls them inside are held by the bound on a saddle, not at an optimum,
// where the second derivatives over them and the free unknowns do not bend up (the step that
// would free them leaves the bound): no optimum to measure a distance to. The reduced gradient
// is taken both at the point and at the step's end (where the step is no more than the noise of
// the gradient, the two can differ in sign).
void findSaddle(const Solver& s, const LocalModel& model, NewtonStep& step) {
  const int n = s.n;
  const std::vector<double>& H = model.hessian;
  std::vector<int> bending;  // the free unknowns and those held against their pull
  int pulled = -1;           // the first unknown held against its pull
  for (int i = 0; i < n; ++i) {
    if (step.held[i] == 0) {
      bending.push_back(i);
      continue;
    }
    double z = model.gradient[i];
    for (int j = 0; j < n; ++j) z += H[static_cast<size_t>(i) * n + j] * step.dx[j];
    if (step.held[i] * z > 0.0 || step.held[i] * model.gradient[i] > 0.0) {
      bending.push_back(i);
      if (pulled < 0) pulled = i;
    }
  }
  if (pulled < 0 || positiveDefinite(H, n, bending)) return;
  step.saddle = true;
  step.worst = pulled;
  step.distance = HUGE_VAL;
}

double violation(const Solver& s, const std::vector<double>& c) {
  double worst = 0.0;
  for (int r = 0; r < s.constraintCount(); ++r) worst = std::max(worst, r < s.nEq ? std::fabs(c[r]) : -c[r]);
  return worst;
}

// p + t dx within the bounds, an unknown held on a bound exactly on it.
std::vector<double> along(const Solver& s, const std::vector<double>& p, const NewtonStep& step, double t) {
  std::vector<double> q(p);
  for (int i = 0; i < s.n; ++i) {
    if (step.held[i] != 0 && t == 1.0) {
      q[i] = step.held[i] < 0 ? s.lower[i] : s.upper[i];
      continue;
    }
    q[i] = std::min(s.upper[i], std::max(s.lower[i], p[i] + t * step.dx[i]));
  }
  return q;
}

// Why the full step from p, which the Newton step's own model says lowers the objective by
// delta = -(g' dx + dx' H dx / 2), did not lower it (to f1). The objective is evaluated once
// more, at p - t dx (t the longest step back within the bounds up to 1), and the slope and the
// curvature along dx that the three values give are set beside those of the derivatives: where
// the change delta is too small a part of the objective to be told from its rounding (1e-6 of
// it, or of its change over the unknowns' typical sizes at the last scaling where that is
// larger: a fit to exact data ends near an objective of 0), a slope of the values that
// disagrees with the gradient's while their curvature agrees with the Hessian's is the first
// derivatives' doing, any other disagreement the values' rounding. A step that would change the
// objective by more is no matter of rounding.
bool withinRounding(const Solver& s, double f0, double delta) {
  return delta <= 1e-6 * std::max(std::fabs(f0), 1.0 / s.objectiveScaling);
}

Limit limitOf(Solver& s, const std::vector<double>& p, double f0, const NewtonStep& step, double f1) {
  const std::vector<double>& dx = step.dx;
  double slope = step.slope, curvature = step.curvature, delta = step.fall();
  if (!(delta > 0.0) || !withinRounding(s, f0, delta)) return Limit::none;
  // A fall the values confirm (to a quarter of it) is no matter of rounding.
  if (std::fabs((f0 - f1) - delta) <= 0.25 * delta) return Limit::none;
  // A step longer than a thousandth of an unknown's size is first measured where it is that
  // long: values that change there as the derivatives foretell (to a quarter) are smooth far
  // below the step's fall, and what the full step met is the Newton model falling short over
  // its length (a curved valley away from its optimum), no limit. (Taken from a far point, the
  // objective's unit of the last scaling says nothing of its rounding here.)
  if (step.distance > 1e-3) {
    double u = 1e-3 / step.distance, fu = 0.0;
    std::vector<double> c(static_cast<size_t>(s.constraintCount()), 0.0);
    std::vector<double> q = along(s, p, step, u);
    double foretold = u * slope + 0.5 * u * u * curvature;
    if (objectiveAt(s, q.data(), fu, c.data()) && std::fabs((fu - f0) - foretold) <= 0.25 * std::fabs(foretold))
      return Limit::none;
  }
  double t = 1.0;
  for (int i = 0; i < s.n; ++i) {
    if (dx[i] > 0.0 && p[i] - t * dx[i] < s.lower[i]) t = (p[i] - s.lower[i]) / dx[i];
    if (dx[i] < 0.0 && p[i] - t * dx[i] > s.upper[i]) t = (p[i] - s.upper[i]) / dx[i];
  }
  if (!(t >= 0.1)) return Limit::rounding;
  std::vector<double> q(p);
  for (int i = 0; i < s.n; ++i) q[i] = std::min(s.upper[i], std::max(s.lower[i], p[i] - t * dx[i]));
  double f2 = 0.0;
  std::vector<double> c(static_cast<size_t>(s.constraintCount()), 0.0);
  if (!objectiveAt(s, q.data(), f2, c.data())) return Limit::rounding;
  // f(p + u dx) - f0 = u G + u^2 Q / 2 through u = 1 and u = -t.
  double a1 = f1 - f0, a2 = f2 - f0;
  double G = (t * t * a1 - a2) / (t * (t + 1.0)), Q = 2.0 * (a1 - G);
  double off = std::fabs(G - slope), bent = std::fabs(Q - curvature);
  return off > 3.0 * bent && off > delta ? Limit::derivatives : Limit::rounding;
}

}  // namespace

Verdict assess(Solver& s, int steps) {
  Verdict verdict;
  const int n = s.n, m = s.constraintCount();
  if (!s.exactHessian || n + m > verdictLimit) return verdict;
  std::vector<double> p = s.reached.point;
  std::vector<double> lambda = s.reached.multipliers;
  lambda.resize(static_cast<size_t>(m), 0.0);
  LocalModel model;
  double lastDistance = HUGE_VAL;  // of the last round's step
  Reached first;                   // the point judged first, with its objective
  Verdict unconfirmed;             // the limit met by a step taken all the same, and its point
  Reached unconfirmedFrom;
  int unconfirmedRound = -1;
  bool keepHessian = false;        // the next round takes the second derivatives of this one
  for (int round = 0;; ++round) {
    bool atUnconfirmed = unconfirmed.judged && round == unconfirmedRound + 1;
    if (!localModel(s, p, lambda, model, true, keepHessian)) {
      if (atUnconfirmed) s.reached = unconfirmedFrom;
      return atUnconfirmed ? unconfirmed : verdict;
    }
    if (round == 0) first.point = p, first.objective = model.objective;
    verdict.judged = true;
    std::vector<double> size = ownSizes(s, p.data());
    NewtonStep step = newtonStep(s, model, p, size);
    if (m == 0) findSaddle(s, model, step);
    verdict.distance = step.distance;
    verdict.worst = step.worst;
    verdict.saddle = step.saddle;
    verdict.within = step.distance <= s.relativeAccuracy && (step.constrained || step.curvature >= 0.0);
    if (atUnconfirmed && !verdict.within) {
      s.reached = unconfirmedFrom;
      return unconfirmed;
    }
    s.reached.point = p;
    s.reached.multipliers = lambda;
    s.reached.objective = model.objective;
    s.reached.objectiveKnown = true;
    if (step.distance == 0.0 && violation(s, model.constraints) <= s.constraintTolerance) {
      verdict.within = true;
      return verdict;
    }
    if (steps == 0) return verdict;
    // A step whose fall by the Newton model is within the rounding of the objective (along a
    // valley of optima whose second derivatives are no more than the noise of their
    // differences, say) is no step the values can tell: the values at its end say what limits
    // the point.
    std::vector<double> c(static_cast<size_t>(m), 0.0);
    if (!step.constrained && step.distance > 1e-3 && std::isfinite(step.distance) &&
        withinRounding(s, model.objective, step.fall())) {
      std::vector<double> q = along(s, p, step, 1.0);
      double f = 0.0;
      if (objectiveAt(s, q.data(), f, c.data())) {
        verdict.limit = limitOf(s, p, model.objective, step, f);
        if (verdict.limit != Limit::none) return verdict;
      }
    }
    // No optimum the step measures (a slope the second derivatives do not balance, a saddle):
    // Ipopt solves again from here.
    if (!std::isfinite(step.distance)) return verdict;
    // The step, and where it is not within the accuracy a half or a quarter of it, while they
    // lead on: to a lower objective where the constraints hold no worse, or for a problem with
    // constraints to a lower l1 merit of the objective and the violations.
    double before = violation(s, model.constraints);
    double weight = 0.0;
    for (double l : step.multipliers) weight = std::max(weight, 1.5 * std::fabs(l));
    double merit = model.objective + weight * before;
    const std::vector<double> origin = p;
    bool taken = false;
    double tried = 0.0, triedObjective = 0.0, takenAt = 0.0;
    for (double t = 1.0; t >= 0.25 && !taken; t *= 0.5) {
      std::vector<double> q = along(s, p, step, t);
      double f = 0.0;
      if (!objectiveAt(s, q.data(), f, c.data())) continue;
      if (t == 1.0) tried = t, triedObjective = f;
      double after = violation(s, c);
      // A step within the accuracy is small enough for the Newton model to hold: it is taken
      // where it keeps to the constraints, whatever the rounding of the objective says.
      bool lower = m == 0 ? f <= model.objective || verdict.within
                          : (after <= std::max(before, s.constraintTolerance) &&
                             (f + weight * after <= merit || verdict.within));
      if (lower) {
        p = q;
        lambda = step.multipliers;
        taken = true;
        takenAt = t;
        s.reached.point = p;
        s.reached.multipliers = lambda;
        s.reached.objective = f;
      }
      if (verdict.within) break;
    }
    // Within the accuracy: another round while the step taken was more than a hundredth of it.
    // Where the second derivatives are no more accurate than the model's own solves allow (a
    // strongly correlated fit), a step does not end as near as its length says, and the point
    // handed back is judged by the step measured at it. Within a tenth of the accuracy, a step
    // that is not half the last one is the rounding of the evaluations: the rounds no longer
    // close in.
    bool shrinking = step.distance <= 0.5 * lastDistance;
    bool closing = shrinking || step.distance > 0.1 * s.relativeAccuracy;
    // Near an optimum of a problem held by its bounds alone (a whole step taken, within 1e-3 of
    // each unknown's size, and no more than half the one before), the second derivatives change
    // less over the step than their differences err, and the next round keeps them: it costs the
    // objective and its gradient, not a difference of the gradient per unknown. Each round still
    // closes in by the error of the differences (a tenth at each round on a strongly correlated
    // Antoine fit, with differences afresh or not); a round whose step does not halve differences
    // them again.
    keepHessian = m == 0 && takenAt == 1.0 && step.distance <= 1e-3 && shrinking;
    lastDistance = step.distance;
    if (verdict.within && (step.distance <= 0.01 * s.relativeAccuracy || !closing)) return verdict;
    // Out of rounds with steps that no longer shrink while the objective still falls by more
    // than the rounding of its value, the point is not near the optimum the steps measure: the
    // Newton model falls short along a path much longer than its step (a parameter started on
    // its bound a millionth of its optimum, say). The distance is then at least the way the
    // rounds went.
    if (verdict.within && round + 1 >= steps) {
      double fallen = first.objective - s.reached.objective;
      if (round > 0 && !shrinking && fallen > 1e-6 * std::fabs(first.objective)) {
        verdict.within = false;
        std::vector<double> size0 = ownSizes(s, first.point.data());
        for (int i = 0; i < n; ++i)
          verdict.distance = std::max(verdict.distance, std::fabs(s.reached.point[i] - first.point[i]) / size0[i]);
      }
      return verdict;
    }
    if (verdict.within) continue;
    // A full step that does not lead on near an optimum (within 1e-3 of each unknown's size) is
    // what the evaluations allow there; farther away the Newton model does not reach that far,
    // and Ipopt's line search takes over.
    if (tried == 1.0 && takenAt < 1.0 && step.distance <= 1e-3) {
      verdict.limit = limitOf(s, origin, model.objective, step, triedObjective);
      // Where the values disagree with the first derivatives (a dynamic fit, whose objective
      // carries the rounding of its simulations), the step the derivatives measure is taken
      // once and judged at its end: within the accuracy there, it is the optimum they measure;
      // else the point before it stands, with its limit.
      if (m == 0 && verdict.limit == Limit::derivatives && !unconfirmed.judged && round + 1 < steps) {
        unconfirmed = verdict;
        unconfirmedFrom = s.reached;
        unconfirmedRound = round;
        p = along(s, origin, step, 1.0);
        s.reached.point = p;
        s.reached.objective = triedObjective;
        verdict.limit = Limit::none;
        continue;
      }
      return verdict;
    }
    if (!taken || takenAt < 1.0 || round + 1 >= steps) return verdict;
  }
}

namespace {

// The trust region of the descent at its start and at its largest, in each unknown's trust unit
// (see descend): a step that would carry an unknown farther is beyond what the Newton model of a
// far start tells.
const double largestRadius = 0.9;

// The step t times as long.
NewtonStep stretched(NewtonStep step, double t) {
  for (double& d : step.dx) d *= t;
  step.distance *= t;
  step.slope *= t;
  step.curvature *= t * t;
  return step;
}

// The Newton step at p (newton, measured in size, of H's absolute value where absolute is set)
// where it keeps within radius of each unknown's size and its model says the objective falls
// along it; else the step of the least Marquardt damping that does (the damping found to a
// factor of 1.003), or the Newton step cut to the radius (below); an empty step where no damping
// fits.
NewtonStep withinRadius(const Solver& s, const LocalModel& model, const std::vector<double>& p,
                        const std::vector<double>& size, const NewtonStep& newton, double radius, bool absolute) {
  auto fits = [&](const NewtonStep& step) { return step.distance <= radius && step.fall() > 0.0; };
  if (fits(newton)) return newton;
  NewtonStep found;
  double low = 0.0, high = 1e-12;
  for (;; low = high, high *= 10.0) {
    if (high > 1e16) return NewtonStep();
    found = newtonStep(s, model, p, size, high, absolute);
    if (fits(found)) break;
  }
  for (int halving = 0; halving < 10 && low > 0.0; ++halving) {
    double middle = std::sqrt(low * high);
    NewtonStep step = newtonStep(s, model, p, size, middle, absolute);
    if (fits(step)) found = step, high = middle;
    else low = middle;
  }
  // The damping turns the step towards the steepest fall of the most curved unknowns: from a far
  // start of a rate law it sends the rate constant towards zero, along the negative curvature of
  // a sum of squares whose residuals are many times the data, where the activation energy should
  // rise. Where the Newton step bends up, the objective falls along it, it is no more than thirty
  // times the radius (one unknown's long way does not shrink the others' steps to nothing) and,
  // cut to the radius, it foretells at least a quarter of the damped step's fall, the cut step is
  // taken: it keeps to the direction of the model's own optimum.
  if (newton.distance <= 30.0 * radius && newton.curvature > 0.0 && newton.fall() > 0.0) {
    NewtonStep cut = stretched(newton, radius / newton.distance);
    std::fill(cut.held.begin(), cut.held.end(), 0);
    cut.distance = radius;
    if (cut.fall() >= 0.25 * found.fall()) return cut;
  }
  return found;
}

}  // namespace

Verdict descend(Solver& s, int iterations) {
  Verdict verdict;
  const int n = s.n;
  if (!s.exactHessian || s.constraintCount() > 0 || n > verdictLimit) return verdict;
  std::vector<double> p = s.reached.point, none;
  LocalModel model;
  double radius = largestRadius;
  for (int iteration = 0; iteration < iterations; ++iteration) {
    if (!localModel(s, p, none, model, false)) return verdict;
    s.reached.point = p;
    s.reached.objective = model.objective;
    s.reached.objectiveKnown = true;
    std::vector<double> size = ownSizes(s, p.data()), trust(static_cast<size_t>(n));
    NewtonStep newton = newtonStep(s, model, p, size);
    // Each unknown's trust unit: its magnitude or its size at the start, whichever is larger,
    // and, where the objective bends up along the Newton step and along the unknown, no less
    // than the unknown's own Newton step, its slope over its curvature. How far an unknown may
    // go is a matter of how fast the objective changes along it, not of its magnitude alone: an
    // activation energy a thousand times small moves by about RT at each step, a thousand times
    // its magnitude, and would otherwise creep up by factors of two while the rate constant
    // took the objective's fall down into a corner on its lower bound. On a saddle an unknown's
    // own step says nothing of how far the model holds (a Langmuir fit started with K on its
    // lower bound would send qm to its upper bound at the first step).
    for (int i = 0; i < n; ++i) {
      trust[i] = std::max(std::fabs(p[i]), s.typical[i]);
      const double curvature = model.hessian[static_cast<size_t>(i) * n + i];
      if (!(newton.curvature > 0.0 && curvature > 0.0)) continue;
      const double own = std::fabs(model.gradient[i]) / curvature;
      if (std::isfinite(own)) trust[i] = std::max(trust[i], own);
    }
    verdict.judged = true;
    verdict.distance = newton.distance;
    verdict.worst = newton.worst;
    bool bends = newton.curvature >= 0.0;
    // Near an optimum the step is taken where it lowers the objective, and the verdict's own
    // steps, on a finer Hessian, go on from its end: the second derivatives here would
    // otherwise be spent on the distance alone.
    if (newton.distance <= 1e-3 && bends) {
      std::vector<double> q = along(s, p, newton, 1.0);
      double f = 0.0;
      if (objectiveAt(s, q.data(), f, nullptr) && f <= model.objective) {
        s.reached.point = q;
        s.reached.objective = f;
      }
      return verdict;
    }
    // Where the Newton step does not bend up, it heads for a saddle or a maximum of the model (far
    // from its data a fit is concave in a parameter whose predictions all lie near zero), and
    // Marquardt's least damping may leave it climbing the slope. The steps are then those of the
    // second derivatives' absolute values, which fall along the slope: a stirred tank started
    // with E ten times small raises E by about RT at each step, where the damped steps sent A down
    // a thousandfold and crawled back along the valley ln A - E/RT = const.
    const bool absolute = !(newton.curvature > 0.0);
    bool taken = false;
    const NewtonStep full = newtonStep(s, model, p, trust, 0.0, absolute);
    for (int trial = 0; trial < 8 && !taken; ++trial) {
      NewtonStep step = withinRadius(s, model, p, trust, full, radius, absolute);
      if (step.dx.empty()) break;
      // A step along which the model bends down has no minimum short of the trust region's
      // edge, and goes there: the objective of an Antoine fit started with A a thousand times
      // small grows by a factor of e for each unit of A, and the absolute values' step is that
      // one unit, where the trust region allows most of A's magnitude.
      if (step.slope < 0.0 && step.curvature < 0.0 && step.distance > 0.0 && step.distance < radius)
        step = stretched(step, radius / step.distance);
      std::vector<double> q = along(s, p, step, 1.0);
      // On the way, an unknown stops short of a bound it was not on (a hundredth of its way
      // there left): a far start's descent onto a bound would end at an optimum held there.
      for (int i = 0; i < n; ++i)
        if ((q[i] == s.lower[i] && p[i] > s.lower[i]) || (q[i] == s.upper[i] && p[i] < s.upper[i]))
          q[i] = p[i] + 0.99 * (q[i] - p[i]);
      // A trial is taken where the objective falls: one that leaves it as it was is no step the
      // values confirm (on a plateau, where the predictions no longer depend on an unknown, the
      // trust region would shrink at each such step and the descent spin in the rounding).
      double f = 0.0;
      bool lower = objectiveAt(s, q.data(), f, nullptr) && f < model.objective;
      const std::vector<double> origin = p;
      if (lower) {
        taken = true;
        p = q;
        s.reached.point = p;
        s.reached.objective = f;
        // The trust region grows where the model foretold the fall well and the step was
        // held by it, and shrinks where the fall was a small part of the foretold one.
        double ratio = (model.objective - f) / step.fall();
        if (ratio > 0.75 && step.distance > 0.5 * radius) radius = std::min(2.0 * radius, largestRadius);
        else if (ratio < 0.25) radius = 0.5 * step.distance;
        // A fall more than a tenth beyond the model's (an objective that grows faster than a
        // quadratic, as a sum of exponentials does far from its optimum: each Newton step
        // only halves the distance to the valley) is tried twice as long, where that keeps
        // within the trust region and off the bounds, and taken where it falls farther.
        if (ratio > 1.1 && 2.0 * step.distance <= radius) {
          const std::vector<double> farther = along(s, origin, step, 2.0);
          bool inside = true;
          for (int i = 0; i < n; ++i) {
            double end = origin[i] + 2.0 * step.dx[i];
            inside = inside && step.held[i] == 0 && end > s.lower[i] && end < s.upper[i];
          }
          double f2 = 0.0;
          if (inside && objectiveAt(s, farther.data(), f2, nullptr) && f2 < f) {
            p = farther;
            s.reached.point = p;
            s.reached.objective = f2;
          }
        }
      } else {
        radius = 0.25 * std::min(radius, step.distance);
      }
    }
    if (!taken) return verdict;
  }
  return verdict;
}

void reportVerdict(const Solver& s, const Verdict& verdict, int result, int* status, char* message) {
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  if (verdict.within) return report(status, message, KUTA_STATUS_OK, "");
  switch (verdict.limit) {
    case Limit::rounding:
      std::snprintf(text, sizeof text,
                    "Ipopt solver: RelativeAccuracy %g asks for more than the rounding of this problem's evaluations "
                    "allows; the point is within %.1e of an optimum in the size of each unknown",
                    s.relativeAccuracy, verdict.distance);
      return report(status, message, KUTA_STATUS_WARNING, text);
    case Limit::derivatives:
      std::snprintf(text, sizeof text,
                    "Ipopt solver: RelativeAccuracy %g asks for more than the accuracy of this problem's first "
                    "derivatives allows (the step of their differences, where the model takes them by differences); "
                    "the point is within %.1e of an optimum in the size of each unknown",
                    s.relativeAccuracy, verdict.distance);
      return report(status, message, KUTA_STATUS_WARNING, text);
    case Limit::none: break;
  }
  if (verdict.saddle) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is no optimum: unknown %d is held on its bound on a saddle of the "
                  "objective, whose slope pulls it inside (Ipopt ended with %s)",
                  verdict.worst, statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  if (!std::isfinite(verdict.distance)) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is no optimum: the objective's slope there is more than its second "
                  "derivatives balance (Ipopt ended with %s)",
                  statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  std::snprintf(text, sizeof text,
                "Ipopt solver: the point reached is %.1e of the size of unknown %d from an optimum, more than "
                "RelativeAccuracy %g (Ipopt ended with %s)",
                verdict.distance, verdict.worst, s.relativeAccuracy, statusName(result));
  report(status, message, KUTA_STATUS_ERROR, text);
}

}  // namespace ipopt_kuta
