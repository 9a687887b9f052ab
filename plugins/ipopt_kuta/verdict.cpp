// The verdict on the point a solve reached: the Newton step of the second derivatives there,
// over the unknowns and constraints not held by an active bound or inequality, measured in
// each unknown's own size; the steps taken from there while they lead on; and what the
// distance left is, where it is more than RelativeAccuracy.
#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

#include "symmetric_eigen.h"
#include "trust_region.h"

namespace ipopt_kuta {

namespace {

// The spacing of the floating-point numbers at x: the least an unknown there can move.
double spacingAt(double x) { return std::nextafter(std::fabs(x), HUGE_VAL) - std::fabs(x); }

// The values and derivatives the Newton step takes at a point: the objective, its gradient,
// the constraints and their Jacobian (dense, m by n) and the Hessian of the Lagrangian with the
// multipliers given (dense, n by n), by central differences for the verdict, whose distance
// rests on it. With keepHessian, model.hessian stays as the last call left it. Where the caller
// read the objective at p already (known), it is taken rather than read again.
struct LocalModel {
  double objective = 0.0;
  std::vector<double> gradient, constraints, jacobian, hessian;
  std::vector<double> asymmetry;  // of each entry of hessian, its error (see hessianAsymmetry)
};

bool localModel(Solver& s, const std::vector<double>& p, const std::vector<double>& lambda, LocalModel& model,
                bool central, bool keepHessian = false, const double* known = nullptr) {
  const int n = s.n, m = s.constraintCount();
  model.constraints.assign(static_cast<size_t>(m), 0.0);
  // The start of a problem held by its bounds alone: its objective, gradient and forward
  // differenced Hessian as the scaling read them there.
  if (m == 0 && s.atTheStart(p.data())) {
    model.objective = s.startObjective;
    model.gradient = s.startGradient;
    s.baseGradient = s.startGradient;
  } else {
    if (known && m == 0) model.objective = *known;
    else if (!objectiveAt(s, p.data(), model.objective, model.constraints.data())) return false;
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
    model.asymmetry.assign(static_cast<size_t>(n) * n, 0.0);
    for (int j = 0; j < n; ++j)
      for (int i : s.neighbours[j]) {
        model.hessian[static_cast<size_t>(i) * n + j] = hessianEntry(s, i, j);
        model.asymmetry[static_cast<size_t>(i) * n + j] = hessianAsymmetry(s, i, j);
      }
  }
  return allFinite(model.gradient.data(), n) && allFinite(model.jacobian.data(), static_cast<int>(model.jacobian.size()));
}

// Solves K y = b (K of size by size, row-major, destroyed) by Gaussian elimination with
// complete pivoting, 2/3 size^3 flops, stopped where the largest pivot left falls below 1e-13
// of the first: a tolerance chosen for the verdict's equilibrated systems of at most 400
// unknowns and constraints (verdictLimit), about the rounding 400 x 2.2e-16 of the largest of
// them, and held fixed whatever their order. The directions of the pivots below it, which the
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

// The Newton step at p: dx and the multipliers of the constraints with
//   H dx + A' lambda = -g,  A dx = -c
// over the equalities and the inequalities it holds, with the unknowns it holds on a bound
// moved onto it. The first bound or inequality the step would cross is held, and a bound or
// inequality whose multiplier pulls inside lets go, as a primal active-set method adds and drops
// constraints (Nocedal & Wright, Numerical Optimization, Algorithm 16.3), until the step keeps to
// them all: at most 2 (n + m) + 4 rounds, enough for each of the n + m bounds and inequalities to
// be held and let go once, the last half without letting go, so that the rounds end where a
// degenerate one would cycle. The system is solved in units of the unknowns' sizes.
struct NewtonStep {
  std::vector<double> dx, multipliers;
  std::vector<int> held;  // -1 on its lower bound, 1 on its upper bound, 0 free
  double distance = 0.0;  // max |dx_i| / size_i (an unknown held on a bound: its way there), for
                          // a problem held by its bounds alone no less than the step's joint
                          // distance (see jointDistance); infinite where the gradient has a part
                          // the second derivatives do not determine
  int worst = -1;         // the unknown of the largest ratio |dx_i| / size_i
  double own = 0.0;       // that ratio, the unknown's own distance
  double slope = 0.0;     // g' dx
  double curvature = 0.0; // dx' H dx
  bool constrained = false; // the step keeps to constraints (its curvature is not the test)
  // The fall of the objective along the step by the Newton model.
  double fall() const { return -(slope + 0.5 * curvature); }
};

// The second derivatives H over the unknowns of keep scaled by c (one per unknown, positive),
// E = C^-1/2 H C^-1/2 with C = diag c: with c_i = |H_ii| a unit diagonal. Its order.
int scaledMatrix(const Solver& s, const std::vector<double>& H, const std::vector<int>& keep,
                 const std::vector<double>& c, std::vector<double>& E) {
  const int n = s.n, k = static_cast<int>(keep.size());
  E.assign(static_cast<size_t>(k) * k, 0.0);
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b)
      E[static_cast<size_t>(a) * k + b] = H[static_cast<size_t>(keep[a]) * n + keep[b]] / std::sqrt(c[keep[a]] * c[keep[b]]);
  return k;
}

// Each unknown's curvature |H_ii|, or where it has none the largest |H_ij| of its row (with all
// a row's entries nil, 0).
std::vector<double> curvatures(const Solver& s, const std::vector<double>& H, bool orRow) {
  std::vector<double> c(static_cast<size_t>(s.n), 0.0);
  for (int i = 0; i < s.n; ++i) {
    c[i] = std::fabs(H[static_cast<size_t>(i) * s.n + i]);
    if (!(c[i] > 0.0) && orRow)
      for (int j = 0; j < s.n; ++j) c[i] = std::max(c[i], std::fabs(H[static_cast<size_t>(i) * s.n + j]));
    if (!std::isfinite(c[i])) c[i] = 0.0;
  }
  return c;
}

// For a problem held by its bounds alone: the step dx in the metric of the second derivatives
// relative to the objective F the unknowns' sizes are measured by (see ownSizes),
// sqrt(dx' |H| dx / F), |H| the second derivatives scaled to a unit diagonal with each eigenvalue
// by its magnitude, as the sizes take them. For the Newton step dx = -H^-1 g it is the Newton
// decrement g' |H|^-1 g over F (Dennis & Schnabel, Numerical Methods for Unconstrained
// Optimization; Boyd & Vandenberghe, Convex Optimization, Section 9.5.1), twice the fall the
// quadratic model foretells in parts of F, to the power 1/2. It bounds each unknown's distance,
// |dx_i| / sqrt(F (|H|^-1)_ii) <= sqrt(dx' |H| dx / F) (Cauchy-Schwarz), and no correlation of
// the unknowns hides a step from it: with correlations of 0.9999 the unknowns' own sizes are
// wide, and a step small against each of them can still be long along the direction the
// objective is steep in. 0 where no objective or curvature is known.
double jointDistance(const Solver& s, const std::vector<double>& H, const std::vector<double>& dx) {
  const double F = shownObjective(s);
  if (!(F > 0.0) || s.constraintCount() > 0) return 0.0;
  const std::vector<double> c = curvatures(s, H, false);
  std::vector<int> keep;
  for (int i = 0; i < s.n; ++i)
    if (c[i] > 0.0) keep.push_back(i);
  std::vector<double> E, values, V;
  const int k = scaledMatrix(s, H, keep, c, E);
  if (k == 0) return 0.0;
  symmetricEigen(E, k, values, V);
  double q = 0.0;
  for (int e = 0; e < k; ++e) {
    double along = 0.0;  // the step's component along eigenvector e, in the scaled unknowns
    for (int a = 0; a < k; ++a)
      along += V[static_cast<size_t>(a) * k + e] * std::sqrt(c[keep[a]]) * dx[keep[a]];
    q += std::fabs(values[e]) * along * along;
  }
  const double joint = std::sqrt(q / F);
  return std::isfinite(joint) ? joint : HUGE_VAL;
}

NewtonStep newtonStep(const Solver& s, const LocalModel& model, const std::vector<double>& p,
                      const std::vector<double>& size) {
  const int n = s.n, m = s.constraintCount();
  const std::vector<double>& H = model.hessian;
  const std::vector<double>& A = model.jacobian;
  NewtonStep step;
  step.held.assign(static_cast<size_t>(n), 0);
  // At the start, what an interior point leaves at a bound or an inequality: an unknown within
  // 1e-6 of its own size of a bound (a step that short changes the objective by 1e-12 of itself,
  // see ownSizes, a few thousand roundings of it), an inequality within its tolerance or 1e-6 of
  // its scaled unit of zero.
  for (int i = 0; i < n; ++i) {
    const double near = 1e-6 * size[i];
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
    for (int a = 0; a < nf; ++a) {
      int i = free[a];
      double rhs = model.gradient[i];
      for (int j = 0; j < n; ++j)
        if (step.held[j] != 0) rhs += H[static_cast<size_t>(i) * n + j] * step.dx[j];
      b[a] = -size[i] * rhs;
      for (int c = 0; c < nf; ++c) k(a, c) = size[i] * H[static_cast<size_t>(i) * n + free[c]] * size[free[c]];
    }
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
    // not bend) leaves no optimum to measure a distance to: a part of the right-hand side left
    // over of more than 1e-3 of its largest, the accuracy a step near an optimum is measured to
    // (see limitOf), and above the rounding of a unit-scaled system (1e-12).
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

    // Along an unknown its second derivatives do not bend at all (differences that moved
    // nothing the engine resolves, a rate 1e-22 of its room above a bound of 0), the model's
    // slope falls without end: the step goes to the bound it falls towards, which holds it.
    if (unbalanced) {
      bool held = false;
      for (int i : free) {
        const double slope = model.gradient[i];
        if (H[static_cast<size_t>(i) * n + i] != 0.0 || slope == 0.0 || !std::isfinite(slope)) continue;
        const double bound = slope > 0.0 ? s.lower[i] : s.upper[i];
        if (!(std::fabs(bound) < 1e19)) continue;
        step.held[i] = slope > 0.0 ? -1 : 1;
        held = true;
      }
      if (held) continue;
    }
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
    if (ratio > step.distance) step.distance = ratio, step.worst = i;
  }
  step.own = step.distance;
  // An unknown's own size is no more than its room to a bound, so that its distance can exceed
  // the joint one: the larger of the two.
  step.distance = std::max(step.distance, jointDistance(s, H, step.dx));
  if (unbalanced) step.distance = HUGE_VAL;
  return step;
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

// More and Wild's estimate of the noise of values of a function at equally spaced points (see
// noiseAlong): the standard deviation sigma_j^2 = gamma_j mean((Delta^j f)^2), gamma_j = (j!)^2 /
// (2j)!, of the first order j that agrees with the next two within a factor of 4 where the
// differences of order j change sign; -1 where no order passes the test.
double noiseOf(std::vector<double> f) {
  const int points = static_cast<int>(f.size());
  std::vector<double> sigma(points, 0.0);
  std::vector<bool> changes(points, false);
  double gamma = 1.0;
  for (int j = 1; j < points; ++j) {
    for (int i = 0; i + j < points; ++i) f[i] = f[i + 1] - f[i];
    gamma *= 0.5 * j / (2.0 * j - 1.0);  // (j!)^2 / (2j)!
    double sum = 0.0;
    bool up = false, down = false;
    for (int i = 0; i + j < points; ++i) {
      sum += f[i] * f[i];
      up = up || f[i] > 0.0;
      down = down || f[i] < 0.0;
    }
    sigma[j] = std::sqrt(gamma * sum / (points - j));
    changes[j] = up && down;
  }
  for (int j = 1; j + 2 < points; ++j) {
    double low = std::min({sigma[j], sigma[j + 1], sigma[j + 2]});
    double high = std::max({sigma[j], sigma[j + 1], sigma[j + 2]});
    if (high <= 4.0 * low && changes[j]) return sigma[j];
  }
  return -1.0;
}

// The noise of the objective's values along the Newton step from p (f0 there, f1 at its end),
// by More and Wild's ECnoise (Estimating computational noise, SIAM J. Sci. Comput. 33 (2011)
// 1292-1314): the values at seven equally spaced points of the step, and the standard deviation
// of their noise from the differences of each order j of the table, sigma_j^2 = gamma_j
// mean((Delta^j f)^2), gamma_j = (j!)^2 / (2j)!. The estimate is the first sigma_j that agrees
// with the next two within a factor of 4 where the differences of order j change sign (the
// paper's test); -1 where no order passes it or a value cannot be evaluated. Seven equal values
// pass no order (no difference changes sign): the step is too short to measure the noise by, and
// they are measured again over a longer one (below); a fall foretold along the step is not known
// to be the rounding's from equal values alone. Over a step whose fall is within the rounding the
// objective is a quadratic, whose differences of order three and more are its noise alone.
double noiseAlong(Solver& s, const std::vector<double>& p, const NewtonStep& step, double f0, double f1,
                  const std::function<double(const std::vector<double>&)>& penalty = nullptr) {
  const int points = 7;
  std::vector<double> c(static_cast<size_t>(s.constraintCount()), 0.0);
  // The values at p + (i / 6) span dx, the last known where span is 1.
  auto valuesOver = [&](double span, std::vector<double>& f) {
    f.assign(points, f0);
    for (int i = 1; i < points; ++i) {
      if (i == points - 1 && span == 1.0) {
        f[i] = f1;
        continue;
      }
      std::vector<double> q = along(s, p, step, span * i / (points - 1));
      if (!objectiveAt(s, q.data(), f[i], c.data())) return false;
      if (penalty) f[i] += penalty(c);
    }
    return true;
  };
  std::vector<double> f;
  if (!valuesOver(1.0, f)) return -1.0;
  // Seven equal values: the step is too short to show the noise. More and Wild's answer, "h too
  // small", is to measure again over a hundred times the length (their noise estimator's advice);
  // over that the objective's differences of order three and more are still its noise where it
  // is a quadratic, and where it is not (a plateau whose objective falls away) they do not change
  // sign and measure nothing.
  if (std::all_of(f.begin(), f.end(), [&](double v) { return v == f0; }) && !valuesOver(100.0, f)) return -1.0;
  return noiseOf(f);
}

// Whether a fall foretold along a step is one the values cannot tell: within three standard
// deviations of the difference of two values (3 sqrt(2) of their noise, as noiseAlong measures
// it; a noise it could not measure, -1, tells nothing).
bool fallWithinNoise(double fall, double noise) { return noise >= 0.0 && fall <= 3.0 * std::sqrt(2.0) * noise; }

// For a problem held by its bounds alone: how near an optimum the unknowns' representation lets
// a point be (Gill, Murray & Wright, Practical Optimization, Section 8.2.2: the accuracy
// attainable in x is that of its floating-point representation), the distance, in the metric of
// jointDistance, of the step that moves each unknown by the spacing of the floating-point
// numbers at its value, sqrt(sum_i |H_ii| ulp(x_i)^2 / F) over the unknowns the step leaves
// free; 0 where no objective is known. An unknown the engine's units place near 1 - 3e-10 of its
// range, or within bounds a hundred times its value, has a spacing of 1e-5 of its size across a
// correlated fit's valley.
double unknownsRounding(const Solver& s, const LocalModel& model, const std::vector<double>& p, const NewtonStep& step) {
  const double F = std::fabs(model.objective);
  if (s.constraintCount() > 0 || !(F > 0.0)) return 0.0;
  double sum = 0.0;
  for (int i = 0; i < s.n; ++i) {
    if (step.held[i] != 0) continue;  // on its bound, where the step leaves it
    const double spacing = spacingAt(p[i]);
    const double curvature = std::fabs(model.hessian[static_cast<size_t>(i) * s.n + i]);
    if (std::isfinite(curvature)) sum += curvature * spacing * spacing;
  }
  return std::sqrt(sum / F);
}

// Why the full step from p, which the Newton step's own model says lowers the objective by
// delta = -(g' dx + dx' H dx / 2), did not lower it (to f1). The noise of the values along the
// step is measured (noiseAlong): a fall within it is the rounding's doing. The objective is
// evaluated once more, at p - t dx (t the longest step back within the bounds up to 1), and the
// slope and the curvature along dx that the three values give are set beside those of the
// derivatives: a slope of the values that disagrees with the gradient's while their curvature
// agrees with the Hessian's is the first derivatives' doing. Any other disagreement, and a fall
// beyond the noise, is no limit: the point is where the steps left it. Where the bounds leave no
// way back (t = 0) the three values give no slope, and only the rounding is measured.
Limit limitOf(Solver& s, const std::vector<double>& p, double f0, const NewtonStep& step, double f1,
              double unknowns) {
  const std::vector<double>& dx = step.dx;
  double slope = step.slope, curvature = step.curvature, delta = step.fall();
  if (!(delta > 0.0)) return Limit::none;
  // The rounding measured along the step.
  const double noise = noiseAlong(s, p, step, f0, f1);
  const bool rounding = fallWithinNoise(delta, noise);
  // A limit holds the point only near an optimum: within 1e-3 of each unknown's size, where the
  // objective falls by no more than about 1e-6 of itself to the optimum (see ownSizes), or where
  // the values' noise is that part of the objective or more (a fit to exact data, whose
  // objective ends at its rounding). Farther, a step the values cannot tell is a stationary
  // point of the Newton model far from the optimum, not a limit of the evaluations.
  if (step.distance > 1e-3 && !(noise >= 1e-6 * std::fabs(f0))) return Limit::none;
  // A step that moves no unknown by more than the spacing of the floating-point numbers at its
  // value (a parameter the engine's units place near 1, 1 - 3e-10, where its own size is 1e-8)
  // cannot be taken: its end is the point itself or a neighbour of it, the unknowns' own rounding.
  // Nor can the values follow a step no longer than the distance the unknowns' representation
  // leaves (unknowns, see unknownsRounding).
  bool moves = false;
  for (int i = 0; i < s.n && !moves; ++i)
    moves = std::fabs(dx[i]) > spacingAt(p[i]);
  if (!moves || step.distance <= unknowns) return Limit::rounding;
  double t = 1.0;
  for (int i = 0; i < s.n; ++i) {
    if (dx[i] > 0.0 && p[i] - t * dx[i] < s.lower[i]) t = (p[i] - s.lower[i]) / dx[i];
    if (dx[i] < 0.0 && p[i] - t * dx[i] > s.upper[i]) t = (p[i] - s.upper[i]) / dx[i];
  }
  const Limit otherwise = rounding ? Limit::rounding : Limit::none;
  if (!(t > 0.0)) return otherwise;
  std::vector<double> q(p);
  for (int i = 0; i < s.n; ++i) q[i] = std::min(s.upper[i], std::max(s.lower[i], p[i] - t * dx[i]));
  double f2 = 0.0;
  std::vector<double> c(static_cast<size_t>(s.constraintCount()), 0.0);
  if (!objectiveAt(s, q.data(), f2, c.data())) return otherwise;
  // f(p + u dx) - f0 = u G + u^2 Q / 2 through u = 1 and u = -t.
  double a1 = f1 - f0, a2 = f2 - f0;
  double G = (t * t * a1 - a2) / (t * (t + 1.0)), Q = 2.0 * (a1 - G);
  double off = std::fabs(G - slope), bent = std::fabs(Q - curvature);
  // A disagreement within the values' own noise (the three standard deviations of a difference
  // of two of them, as for the fall) is none the values can show; the slope's disagreement is the
  // derivatives' where it is three times the curvature's (the values' curvature agreeing with the
  // second derivatives to within a third of it) and larger than the fall itself.
  const bool valuesDisagree = off > 3.0 * bent && off > delta && !fallWithinNoise(off, noise);
  return valuesDisagree ? Limit::derivatives : otherwise;
}

// The noise of each component of the gradient the engine gives at p (a dynamic fit's,
// differenced from simulations), as More and Wild measure a function's (noiseOf): the
// component's values at seven points along its own unknown, a hundredth of its difference unit
// apart (see differenceUnits: the change that moves the objective by its own value along the
// unknown's curvature), over which the gradient is all but linear and its differences of the
// higher orders are its noise. -1 for a component not measured (its unknown held, no room within
// the bounds, an evaluation failed, or no order passing the test at either spacing).
std::vector<double> gradientNoise(Solver& s, const std::vector<double>& p, const NewtonStep& step,
                                  const std::vector<double>& base) {
  const int n = s.n, points = 7;
  std::vector<double> noise(static_cast<size_t>(n), -1.0), g(static_cast<size_t>(n), 0.0);
  // The objective's own gradient: the Lagrangian's with every multiplier 0.
  const std::vector<double> none(static_cast<size_t>(s.constraintCount()), 0.0);
  const std::vector<double> unit = differenceUnits(s, p.data());
  // The component's values at seven points h apart, centred on p where the bounds leave room,
  // else to the side that has it; false where there is no room or an evaluation failed.
  auto valuesAlong = [&](int j, double h, std::vector<double>& values) {
    double first = -3.0 * h;
    if (p[j] + first < s.lower[j]) first = 0.0;
    if (p[j] + first + (points - 1) * h > s.upper[j]) first = -(points - 1) * h;
    if (p[j] + first < s.lower[j] || !(h > 0.0)) return false;
    values.assign(points, 0.0);
    for (int k = 0; k < points; ++k) {
      std::vector<double> q(p);
      q[j] = p[j] + first + k * h;
      if (q[j] == p[j]) {
        values[k] = base[j];
        continue;
      }
      if (!lagrangianGradient(s, q.data(), 1.0, none.data(), g, true) || !std::isfinite(g[j])) return false;
      values[k] = g[j];
    }
    return true;
  };
  for (int j = 0; j < n; ++j) {
    if (step.held[j] != 0) continue;
    double h = 1e-2 * unit[j];
    std::vector<double> values;
    if (!valuesAlong(j, h, values)) continue;
    noise[j] = noiseOf(values);
    if (noise[j] >= 0.0) continue;
    // No order passed: More and Wild's advice is a hundred times the spacing where most values
    // are equal (the noise is below their spacing's change), else a hundredth of it (the
    // component's own curvature hides the noise).
    int equal = 0;
    for (double v : values) equal += v == values[3];
    h *= 2 * equal > points ? 100.0 : 0.01;
    if (valuesAlong(j, h, values)) noise[j] = noiseOf(values);
  }
  return noise;
}

// The error of the gradient's component i at a point of objective f: the engine's bound (see
// Solver::gradientError), which holds wherever the solve goes and takes each prediction's error
// of integration to flip sign between the simulations a difference sets side by side; or, where
// the component's noise was measured (gradientNoise) and is less, three standard deviations of it
// (as for a fall, fallWithinNoise). Simulations whose errors change smoothly with the parameters
// difference far more accurately than the bound: it leaves a correlated fit at its optimum
// hundreds of sizes from it.
double gradientErrorAt(const Solver& s, int i, double f, const std::vector<double>& noise) {
  const double bound = s.gradientError(i, f);
  return static_cast<int>(noise.size()) > i && noise[i] >= 0.0 ? std::min(bound, 3.0 * noise[i]) : bound;
}

// How far a gradient off by its error e (see gradientErrorAt) can move the end of the
// Newton step, in each unknown's own size: max_i sum_j |(H_ff^+)_ij| e_j / size_i over the free
// unknowns (a problem held by its bounds alone; the estimation's own bound on its estimates is
// the same sum over its information matrix). H_ff^+ inverts the second derivatives, scaled to a
// unit diagonal, along each eigenvector whose eigenvalue's magnitude exceeds flat, their
// measured error (see bendsDown), and leaves out the directions within it: along those the
// objective does not depend on the unknowns at the point (a valley of optima, a reaction whose
// rate has vanished), the point is no nearer an optimum for any accuracy of the gradient, and the
// estimation names them. 0 where the engine gives no accuracy.
double derivativesReach(const Solver& s, const LocalModel& model, const NewtonStep& step,
                        const std::vector<double>& size, double flat, const std::vector<double>& noise) {
  const int n = s.n;
  if (s.constraintCount() > 0 || static_cast<int>(s.gradientAccuracy.size()) != n) return 0.0;
  std::vector<int> free;
  for (int i = 0; i < n; ++i)
    if (step.held[i] == 0 && s.gradientAccuracy[i] >= 0.0) free.push_back(i);
  bool any = false;
  for (int i : free) any = any || s.gradientAccuracy[i] > 0.0;
  if (free.empty() || !any) return 0.0;
  const std::vector<double> c = curvatures(s, model.hessian, true);
  std::vector<int> keep;
  for (int i : free)
    if (c[i] > 0.0) keep.push_back(i);
  std::vector<double> E, values, V;
  const int k = scaledMatrix(s, model.hessian, keep, c, E);
  if (k == 0) return 0.0;
  symmetricEigen(E, k, values, V);
  // Nor a direction below 1e-13 of the largest eigenvalue, where the matrix has no more digits
  // (as in solveDetermined).
  double largest = 0.0;
  for (double v : values) largest = std::max(largest, std::fabs(v));
  flat = std::max(flat, 1e-13 * largest);
  // (H^+)_ab = (E^+)_ab / sqrt(c_a c_b): the step's end moves by sum_b |(H^+)_ab| e_b, in a's own
  // size.
  double reach = 0.0;
  for (int a = 0; a < k; ++a) {
    double sum = 0.0;
    for (int b = 0; b < k; ++b) {
      double inverse = 0.0;
      for (int e = 0; e < k; ++e)
        if (std::fabs(values[e]) > flat)
          inverse += V[static_cast<size_t>(a) * k + e] * V[static_cast<size_t>(b) * k + e] / std::fabs(values[e]);
      sum += std::fabs(inverse) / std::sqrt(c[keep[a]] * c[keep[b]]) * gradientErrorAt(s, keep[b], model.objective, noise);
    }
    reach = std::max(reach, sum / size[keep[a]]);
  }
  return std::isfinite(reach) ? reach : 0.0;
}

// For a problem held by its bounds alone: whether the objective bends down along some direction
// of the unknowns the step leaves free beyond the error of its second derivatives. The matrix
// over them, scaled to a unit diagonal (an unknown without curvature by the largest entry of its
// row, so that f = x y is seen to bend down), has its lowest eigenvalue below
// minus the Frobenius norm of its entries' measured errors (see hessianAsymmetry), which bounds
// how far an error moves any eigenvalue (Weyl's inequality; Golub & Van Loan, Matrix
// Computations, Section 8.1). Such a point is a saddle or a maximum, whatever the accuracy
// asked: the Newton step may bend up and be short while a direction it does not take falls away.
bool bendsDown(const Solver& s, const LocalModel& model, const NewtonStep& step, double& lowest, double& error,
               bool& flat) {
  lowest = error = 0.0;
  flat = false;
  if (s.constraintCount() > 0 || model.asymmetry.size() != model.hessian.size()) return false;
  const std::vector<double> c = curvatures(s, model.hessian, true);
  std::vector<int> keep;
  for (int i = 0; i < s.n; ++i)
    if (step.held[i] == 0 && c[i] > 0.0) keep.push_back(i);
  std::vector<double> E, values, V;
  const int k = scaledMatrix(s, model.hessian, keep, c, E);
  if (k == 0) return false;
  double squares = 0.0;
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) {
      const int i = keep[a], j = keep[b];
      const double e = model.asymmetry[static_cast<size_t>(i) * s.n + j] / std::sqrt(c[i] * c[j]);
      squares += e * e;
    }
  symmetricEigen(E, k, values, V);
  double largest = 0.0;
  lowest = HUGE_VAL;
  for (double v : values) lowest = std::min(lowest, v), largest = std::max(largest, std::fabs(v));
  error = std::sqrt(squares);
  // An error as large as the largest eigenvalue leaves none of them known, not even its sign: the
  // second derivatives show no curvature (a plateau, where every prediction has vanished and the
  // objective may still fall), and the Newton step they give measures nothing.
  flat = !(error < largest);
  // A saddle is an eigenvalue below minus that error and no less than what a central difference
  // of rounded gradients leaves of each entry where the two differences of an entry agree to the
  // last digit (an error measured as exactly zero is no measurement: y = a b x, whose gradient is
  // exact, differences to a symmetric matrix): about eps^(2/3) of it, the balance of truncation
  // and cancellation (Gill, Murray & Wright, Practical Optimization, Section 8.6), k of them over
  // the k rows. A valley of optima, whose eigenvalue is zero, measured as -1.7e-12 is within it,
  // not a saddle.
  const double eps = std::numeric_limits<double>::epsilon();
  return lowest < -(error + k * std::cbrt(eps * eps) * largest) || flat;
}

// For a problem held by its bounds alone whose step leaves every unknown free: the second
// derivatives differenced again along each eigenvector of theirs (scaled to a unit diagonal)
// whose eigenvalue is no larger than their measured error (see bendsDown), where the differences
// at each unknown's own step cannot tell the objective's curvature along it from their error: a
// line whose x runs from 10000 to 10001 (a and c correlated to -1 + 1e-9), or bounds that scale
// the unknowns a hundred thousand times their values, whose rounding then errs the differences
// by 1e-3. Along such a direction v the column H v is the central difference of the gradient
// over a step of a tenth of v's own size, sqrt(F / curvature) (a product of the Hessian with a
// vector by a difference of gradients, Nocedal & Wright, Numerical Optimization, Section 8.1):
// the step is first sized by the eigenvalue plus its error, then by the curvature each difference
// finds, until two in turn agree within a tenth (at most six): the longer the step, the less the
// gradient's error weighs, and along v the objective is all but flat over it. The columns so
// measured replace theirs in the eigenvector basis, which keeps the rest as differenced, and H is
// the matrix they give. False, with H untouched, where no eigenvalue is within the error, a
// difference would leave the bounds or its evaluation fails, or the curvatures found are not
// positive or do not agree: the second derivatives are then taken as differenced.
bool resolveFlatDirections(Solver& s, const LocalModel& model, const std::vector<double>& p, const NewtonStep& step,
                           double error, std::vector<double>& H) {
  const int n = s.n;
  const double F = std::fabs(model.objective);
  if (!(F > 0.0) || !(error > 0.0)) return false;
  for (int i = 0; i < n; ++i)
    if (step.held[i] != 0) return false;
  const std::vector<double> c = curvatures(s, model.hessian, true);
  std::vector<int> keep;
  for (int i = 0; i < n; ++i)
    if (c[i] > 0.0) keep.push_back(i);
  if (static_cast<int>(keep.size()) != n) return false;
  std::vector<double> E, values, V;
  scaledMatrix(s, model.hessian, keep, c, E);
  symmetricEigen(E, n, values, V);
  auto at = [n](std::vector<double>& A, int i, int j) -> double& { return A[static_cast<size_t>(i) * n + j]; };
  // The matrix in the eigenvector basis: the eigenvalues, with the measured columns put in.
  std::vector<double> M(static_cast<size_t>(n) * n, 0.0);
  for (int e = 0; e < n; ++e) at(M, e, e) = values[e];
  std::vector<char> measured(static_cast<size_t>(n), 0);
  std::vector<double> up(static_cast<size_t>(n)), down(static_cast<size_t>(n)), column(static_cast<size_t>(n));
  const std::vector<double> none;  // no constraints: no multipliers
  for (int e = 0; e < n; ++e) {
    if (std::fabs(values[e]) > error) continue;
    double curvature = std::fabs(values[e]) + error, last = NAN;
    bool agreed = false;
    for (int attempt = 0; attempt < 6 && !agreed; ++attempt) {
      // v in the unknowns' own units: its unit-diagonal components over sqrt(c_i).
      const double tau = 0.1 * std::sqrt(F / curvature);
      std::vector<double> ahead(p), behind(p);
      for (int i = 0; i < n; ++i) {
        const double w = tau * V[static_cast<size_t>(i) * n + e] / std::sqrt(c[i]);
        ahead[i] = p[i] + w;
        behind[i] = p[i] - w;
        if (std::max(ahead[i], behind[i]) > s.upper[i] || std::min(ahead[i], behind[i]) < s.lower[i]) return false;
      }
      if (!lagrangianGradient(s, ahead.data(), 1.0, none.data(), up, true) ||
          !lagrangianGradient(s, behind.data(), 1.0, none.data(), down, true) || !allFinite(up.data(), n) ||
          !allFinite(down.data(), n))
        return false;
      // V' C^-1/2 H w / tau: the column of E v in the eigenvector basis.
      for (int f = 0; f < n; ++f) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
          sum += V[static_cast<size_t>(i) * n + f] * (up[i] - down[i]) / (2.0 * tau * std::sqrt(c[i]));
        column[f] = sum;
      }
      if (!(column[e] > 0.0)) return false;
      agreed = std::fabs(column[e] - last) <= 0.1 * column[e];
      last = curvature = column[e];
    }
    if (!agreed) return false;
    // Between two measured directions, the mean of their two differences.
    for (int f = 0; f < n; ++f) at(M, f, e) = at(M, e, f) = measured[f] ? 0.5 * (column[f] + at(M, f, e)) : column[f];
    at(M, e, e) = column[e];
    measured[e] = 1;
  }
  if (std::find(measured.begin(), measured.end(), 1) == measured.end()) return false;
  // H = C^1/2 V M V' C^1/2.
  H.assign(static_cast<size_t>(n) * n, 0.0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      double sum = 0.0;
      for (int e = 0; e < n; ++e)
        for (int f = 0; f < n; ++f) sum += V[static_cast<size_t>(a) * n + e] * at(M, e, f) * V[static_cast<size_t>(b) * n + f];
      H[static_cast<size_t>(a) * n + b] = sum * std::sqrt(c[a] * c[b]);
    }
  return true;
}

// The fall of the objective to the values at q, in parts of the objective at the round's point
// (see Verdict::fell); nothing for a problem with constraints, whose steps the merit judges.
void noteFall(const Solver& s, const LocalModel& model, double f, Verdict& verdict) {
  const double F = std::fabs(model.objective);
  if (s.constraintCount() == 0 && F > 0.0) verdict.fell = (model.objective - f) / F;
}

// The first stages of a round at p (see verdict.h): the Newton step and its distance, the
// saddle and the plateau, what the error of the gradient can move the step's end by, and whether
// the point is within the accuracy. Sets the verdict's fields of them.
struct Measured {
  NewtonStep step;
  double reach = 0.0;             // how far the gradient's error can move the step's end
  bool derivativesLimit = false;  // the step is no longer than that (or than the accuracy)
};

Measured measure(Solver& s, const LocalModel& model, const std::vector<double>& p, Verdict& verdict) {
  const int m = s.constraintCount();
  Measured measured;
  std::vector<double> size = ownSizes(s, p.data());
  NewtonStep& step = measured.step;
  step = newtonStep(s, model, p, size);
  // Without constraints the test is the noise-aware one of every direction (see bendsDown),
  // which the Newton step's own curvature, dx' H dx >= eigenvalue |dx|^2 in those units, cannot
  // fail where it holds beyond the noise; a step's curvature within the noise of the second
  // derivatives (a strongly correlated fit's step at its optimum) is no sign of a saddle.
  verdict.saddle = m == 0 && bendsDown(s, model, step, verdict.lowest, verdict.lowestError, verdict.flat);
  verdict.bends = m == 0 ? !verdict.saddle : step.constrained || step.curvature >= 0.0;
  // A direction along which the second derivatives cannot tell the objective's curvature from
  // their error leaves the step along it unknown, and with it the distance: they are differenced
  // again along it (see resolveFlatDirections), the unknowns' sizes are taken afresh from them,
  // and the step is theirs.
  LocalModel resolved;
  if (m == 0 && verdict.bends && std::isfinite(step.distance) &&
      resolveFlatDirections(s, model, p, step, verdict.lowestError, resolved.hessian)) {
    resolved.objective = model.objective;
    resolved.gradient = model.gradient;
    resolved.constraints = model.constraints;
    resolved.jacobian = model.jacobian;
    noteCurvatures(s, resolved.hessian, model.objective, false);
    size = ownSizes(s, p.data());
    step = newtonStep(s, resolved, p, size);
  }
  verdict.distance = step.distance;
  verdict.worst = step.worst;
  verdict.own = step.own;
  verdict.violation = violation(s, model.constraints);
  // The fall the step's model foretells, in parts of the objective; the values' fall at its end
  // is noted where the step is evaluated (see noteFall).
  const double F = std::fabs(model.objective);
  verdict.foretold = m == 0 && F > 0.0 ? step.fall() / F : 0.0;
  verdict.fell = NAN;
  // Where the engine says how far its gradient may be off, the point is within the accuracy
  // only where its step and what that error can move the step's end are together: by the
  // engine's bound on the gradient's error; where that would place the point more than a size
  // of an unknown from an optimum, by the noise of the gradient measured at the point where it
  // is less (see gradientErrorAt). The noise is measured only where that reach is known (a
  // problem held by its bounds alone whose engine gives its gradient's error): elsewhere there
  // is nothing it could lessen.
  double& reach = measured.reach;
  reach = derivativesReach(s, model, step, size, verdict.lowestError, {});
  if (reach > 0.0 && step.distance + reach > 1.0)
    reach = derivativesReach(s, model, step, size, verdict.lowestError, gradientNoise(s, p, step, model.gradient));
  verdict.within = step.distance + reach <= s.relativeAccuracy && verdict.bends;
  // A step's end within what that error can make is where the derivatives leave the point.
  measured.derivativesLimit =
      !verdict.within && verdict.bends && reach > 0.0 && step.distance <= std::max(reach, s.relativeAccuracy);
  return measured;
}

// The l1 penalty of the constraints' values c: each row's violation weighed by its own
// multiplier in the step (by 1.5 of it: the merit is exact for weights above the multipliers,
// Nocedal & Wright, Theorem 17.3), not by the largest: the rows are in units of their own (a
// blend's purity inequality has a multiplier of 2e6 in its profit, the profit's own equation 1),
// and the second-order residual of a quadratic profit, 5e-9 after the step onto the purity,
// weighed by the purity's multiplier outweighed the step's whole gain.
double penaltyOf(const Solver& s, const NewtonStep& step, const std::vector<double>& c) {
  double sum = 0.0;
  for (int r = 0; r < s.constraintCount(); ++r)
    sum += 1.5 * std::fabs(step.multipliers[r]) * (r < s.nEq ? std::fabs(c[r]) : std::max(0.0, -c[r]));
  return sum;
}

// The step from p, and where it is not within the accuracy a half or a quarter of it
// (backtracking by halves, Nocedal & Wright, Algorithm 3.1 with rho = 1/2, twice: a Newton step
// near an optimum that a quarter of it does not improve is no longer the objective's), while
// they lead on: to a lower objective, or for a problem with constraints to a lower l1 merit of
// the objective and the violations (see penaltyOf) where the constraints hold no worse. A step
// within the accuracy is small enough for the Newton model to hold: it is taken where it keeps to
// the constraints, whatever the rounding of the objective says. A step taken moves p (and
// s.reached) to its end and spends an iteration.
struct Trial {
  bool taken = false;
  double takenAt = 0.0;  // the part of the step taken
  bool triedWhole = false;  // the whole step was evaluated, to these values:
  double triedObjective = 0.0, triedMerit = 0.0;
};

Trial backtrack(Solver& s, std::vector<double>& p, std::vector<double>& lambda, const LocalModel& model,
                const NewtonStep& step, Verdict& verdict) {
  const int m = s.constraintCount();
  std::vector<double> c(static_cast<size_t>(m), 0.0);
  const double before = violation(s, model.constraints);
  const double merit = model.objective + penaltyOf(s, step, model.constraints);
  Trial trial;
  for (double t = 1.0; t >= 0.25 && !trial.taken; t *= 0.5) {
    std::vector<double> q = along(s, p, step, t);
    double f = 0.0;
    if (!objectiveAt(s, q.data(), f, c.data())) continue;
    if (t == 1.0) {
      trial.triedWhole = true;
      trial.triedObjective = f;
      trial.triedMerit = f + penaltyOf(s, step, c);
      noteFall(s, model, f, verdict);
    }
    const double after = violation(s, c);
    const bool lower = m == 0 ? f <= model.objective || verdict.within
                              : (after <= std::max(before, s.constraintTolerance) &&
                                 (f + penaltyOf(s, step, c) <= merit || verdict.within));
    if (lower) {
      p = q;
      lambda = step.multipliers;
      trial.taken = true;
      trial.takenAt = t;
      --s.iterationsLeft;
      s.reached.point = p;
      s.reached.multipliers = lambda;
      s.reached.objective = f;
    }
    if (verdict.within) break;
  }
  return trial;
}

// The unknowns on a bound whose multiplier z_i (the gradient of the Lagrangian; of the objective
// alone without constraints) pulls them inside, measured as firstOrderCheck says (g the
// objective's gradient, c each unknown's curvature |d2f/dxi2|): the one pulled farthest where
// that is more than accuracy.
FirstOrder pullsInside(const Solver& s, const std::vector<double>& p, const std::vector<double>& z,
                       const std::vector<double>& g, const std::vector<double>& c, double objective, bool objectiveKnown,
                       double accuracy) {
  FirstOrder check;
  check.checked = true;
  const int n = s.n, m = s.constraintCount();
  const std::vector<double> size = ownSizes(s, p.data());
  double F = shownObjective(s);
  if (!(F > 0.0) && objectiveKnown) F = std::fabs(objective);
  // With constraints, the scale of the objective's change over the unknowns' sizes.
  double scale = 0.0;
  for (int j = 0; j < n; ++j) scale = std::max(scale, std::fabs(g[j]) * size[j]);
  for (int i = 0; i < n; ++i) {
    if (!(s.lower[i] < s.upper[i])) continue;  // fixed: no direction to move in
    const double near = 1e-6 * size[i];
    const bool onLower = p[i] - s.lower[i] <= near, onUpper = s.upper[i] - p[i] <= near;
    // The multiplier pulls inside: below zero on a lower bound, above it on an upper one.
    double inside = onLower ? -z[i] : onUpper ? z[i] : 0.0;
    if (static_cast<int>(s.gradientAccuracy.size()) == n && objectiveKnown && inside > 0.0)
      inside -= s.gradientError(i, objective);
    if (!(inside > 0.0)) continue;
    double pull = HUGE_VAL;
    if (m == 0) {
      const double curvature = static_cast<int>(c.size()) == n ? c[i] : 0.0;
      if (curvature > 0.0 && F > 0.0) pull = inside / std::sqrt(F * curvature);
    } else {
      if (!(scale > 0.0)) continue;  // an objective without slope measures no pull
      pull = inside * size[i] / scale;
    }
    if (!(pull <= accuracy) && !(pull <= check.pull)) {
      check.holds = false;
      check.worst = i;
      check.pull = pull;
      check.slope = z[i];
      check.upper = !onLower;
    }
  }
  return check;
}

// What the rounds of assess carry from one to the next: the last step's distance, whether the
// next round keeps the second derivatives of this one, and the verdicts saved while a round
// after confirms them (stage 6): a limit met by a step taken all the same, and its point; a
// limit met on kept second derivatives, and its point, while the round after differences them
// afresh.
struct Rounds {
  double lastDistance = HUGE_VAL;
  bool keepHessian = false;
  Verdict unconfirmed;
  Reached unconfirmedFrom;
  int unconfirmedRound = -1;
  Verdict kept;
  Reached keptFrom;
  int confirmingRound = -1;

  // The verdict round ends with: the round that differences the second derivatives afresh after
  // a limit met on kept ones ends with its own verdict, or where it shows no limit and no
  // optimum, with the kept one (and its point).
  Verdict settle(Solver& s, int round, const Verdict& v) const {
    if (round != confirmingRound || v.within || v.limit != Limit::none) return v;
    s.reached = keptFrom;
    return kept;
  }
};

// Stage 6, confirmation, after a round's step outside the accuracy (stage 5 took it, or part of
// it, from origin to p): whole steps taken that no longer halve, and a whole step that does not
// lead on, are what the evaluations allow there where the values measure their rounding or the
// first derivatives' error along it (see limitOf); else the rounds go on, or Ipopt's line search
// takes over. A limit met on second derivatives kept from a round before is theirs as much as
// the evaluations': the next round differences them afresh (and ends with this limit where it
// shows none). Where the values disagree with the first derivatives, the step is taken once and
// judged at its end. True where another round follows (p where it starts), false where the
// verdict ends with this round.
bool confirmation(Solver& s, Rounds& rounds, int round, int steps, bool keptHessian, std::vector<double>& p,
                  const std::vector<double>& origin, const LocalModel& model, const Measured& measured,
                  const Trial& trial, double unknowns, bool shrinking, Verdict& verdict) {
  const int m = s.constraintCount();
  const NewtonStep& step = measured.step;
  // A limit met on kept second derivatives is confirmed by the next round's fresh ones.
  auto confirm = [&]() {
    if (!keptHessian || round + 1 >= steps) return false;
    if (verdict.limit != Limit::none)
      rounds.kept = verdict, rounds.keptFrom = s.reached, rounds.confirmingRound = round + 1;
    verdict.limit = Limit::none;
    rounds.keepHessian = false;
    return true;
  };
  // A limit of the rounding says the point is within what the unknowns' representation leaves,
  // at the least: the gradient is that of a point their rounding moves by as much.
  auto limitFound = [&](Limit limit) {
    verdict.limit = limit;
    if (limit == Limit::rounding) verdict.distance = std::max(verdict.distance, unknowns);
  };
  if (trial.taken && trial.takenAt == 1.0 && !shrinking) {
    limitFound(limitOf(s, origin, model.objective, step, trial.triedObjective, unknowns));
    if (verdict.limit != Limit::none) return confirm();
  }
  // With constraints a step leads on by the l1 merit, whose fall the Newton model foretells as
  // the objective's fall and the weighed violations the linearised constraints clear. Near an
  // optimum (within 1e-3 of each unknown's size, as limitOf asks) a fall the merit's values,
  // measured along the step as limitOf measures the objective's, cannot tell is the rounding's.
  if (m > 0 && trial.triedWhole && trial.takenAt < 1.0) {
    const double violated = penaltyOf(s, step, model.constraints);
    const double merit = model.objective + violated;
    const auto penalty = [&](const std::vector<double>& c) { return penaltyOf(s, step, c); };
    if (step.distance <= 1e-3 &&
        fallWithinNoise(step.fall() + violated, noiseAlong(s, origin, step, merit, trial.triedMerit, penalty)))
      verdict.limit = Limit::rounding;
    return false;
  }
  if (trial.triedWhole && trial.takenAt < 1.0) {
    limitFound(limitOf(s, origin, model.objective, step, trial.triedObjective, unknowns));
    // Where the values disagree with the first derivatives (a dynamic fit, whose objective
    // carries the rounding of its simulations), the step the derivatives measure is taken once
    // and judged at its end: within the accuracy there, it is the optimum they measure; else the
    // point before it stands, with its limit. So too where the values' rounding hides a step
    // longer than the error of a gradient whose accuracy the engine gives: the derivatives then
    // measure more than the values tell.
    const bool hidden = verdict.limit == Limit::rounding && measured.reach > 0.0 && measured.reach < step.distance;
    if (m == 0 && (verdict.limit == Limit::derivatives || hidden) && !rounds.unconfirmed.judged &&
        round + 1 < steps) {
      rounds.unconfirmed = verdict;
      rounds.unconfirmedFrom = s.reached;
      rounds.unconfirmedRound = round;
      p = along(s, origin, step, 1.0);
      --s.iterationsLeft;
      s.reached.point = p;
      s.reached.objective = trial.triedObjective;
      verdict.limit = Limit::none;
      return true;
    }
    // A step on kept second derivatives that does not lead on may be theirs (see confirm).
    return confirm();
  }
  return trial.taken && trial.takenAt == 1.0 && round + 1 < steps;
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
  Rounds rounds;
  for (int round = 0;; ++round) {
    const bool keptHessian = rounds.keepHessian;
    const bool atUnconfirmed = rounds.unconfirmed.judged && round == rounds.unconfirmedRound + 1;
    if (!localModel(s, p, lambda, model, true, keptHessian)) {
      if (atUnconfirmed) s.reached = rounds.unconfirmedFrom;
      return atUnconfirmed ? rounds.unconfirmed : rounds.settle(s, round, verdict);
    }
    verdict.judged = true;
    if (m == 0 && !keptHessian) noteCurvatures(s, model.hessian, model.objective, round == 0);

    // Stages 1 to 4: the step, its distance, the saddle and the plateau, the gradient's reach.
    const Measured measured = measure(s, model, p, verdict);
    const NewtonStep& step = measured.step;
    if (atUnconfirmed && !verdict.within && !measured.derivativesLimit) {
      s.reached = rounds.unconfirmedFrom;
      return rounds.unconfirmed;
    }
    s.reached.point = p;
    s.reached.multipliers = lambda;
    s.reached.objective = model.objective;
    s.reached.objectiveKnown = true;
    // A step no longer than the gradient's error can make, or than the accuracy, tells the point
    // no nearer: the first derivatives are its limit, with the distance they leave.
    if (measured.derivativesLimit) {
      verdict.limit = Limit::derivatives;
      verdict.distance = step.distance + measured.reach;
      verdict.far = verdict.distance > 1.0;
      return verdict;
    }
    // The distance the unknowns' own representation leaves (see unknownsRounding), which a limit
    // of the rounding quotes at the least.
    const double unknowns = unknownsRounding(s, model, p, step);
    // Judged where it stands (the solve's iterations spent): the step's end is evaluated once
    // where the point is no optimum, so that the failure says whether the step's model holds
    // there (see Verdict::modelHolds): one evaluation, on a run that fails.
    if (steps == 0) {
      double f = 0.0;
      if (!verdict.within && verdict.bends && m == 0 && std::isfinite(step.distance) &&
          objectiveAt(s, along(s, p, step, 1.0).data(), f, nullptr))
        noteFall(s, model, f, verdict);
      return rounds.settle(s, round, verdict);
    }
    // No optimum the step measures (a slope the second derivatives do not balance): Ipopt solves
    // again from here.
    if (!std::isfinite(step.distance)) return rounds.settle(s, round, verdict);

    // Stage 5: the step taken, or part of it.
    const std::vector<double> origin = p;
    const Trial trial = backtrack(s, p, lambda, model, step, verdict);
    // Within the accuracy: another round while the step taken was more than a hundredth of it,
    // a chosen margin, so that the unknowns end closer than asked. Where the second derivatives
    // are no more accurate than the model's own solves allow (a strongly correlated fit), a step
    // does not end as near as its length says, and the point handed back is judged by the step
    // measured at it. A step that is not half the last one shows rounds that no longer close in,
    // a chosen test: near an optimum Newton's steps converge quadratically (Dennis & Schnabel,
    // Numerical Methods for Unconstrained Optimization, Theorem 5.2.1), far faster than halving,
    // so that steps that do not halve are held by the rounding of the evaluations.
    const bool shrinking = step.distance <= 0.5 * rounds.lastDistance;
    // Near an optimum of a problem held by its bounds alone (a whole step taken, within 1e-3 of
    // each unknown's size, and no more than half the one before), the second derivatives change
    // less over the step than their differences err, and the next round keeps them: it costs the
    // objective and its gradient, not a difference of the gradient per unknown. Each round still
    // closes in by the error of the differences (a tenth at each round on a strongly correlated
    // Antoine fit, with differences afresh or not); a round whose step does not halve differences
    // them again.
    rounds.keepHessian = m == 0 && trial.takenAt == 1.0 && step.distance <= 1e-3 && shrinking;
    rounds.lastDistance = step.distance;
    if (verdict.within && (step.distance <= 0.01 * s.relativeAccuracy || !shrinking || round + 1 >= steps))
      return rounds.settle(s, round, verdict);
    if (verdict.within) continue;

    // Stage 6: confirmation.
    if (!confirmation(s, rounds, round, steps, keptHessian, p, origin, model, measured, trial, unknowns, shrinking,
                      verdict))
      return rounds.settle(s, round, verdict);
  }
}

namespace {

// The descent of a problem held by its bounds alone is the trust-region reflective method of
// Coleman and Li (An interior trust region approach for nonlinear minimization subject to
// bounds, SIAM J. Optim. 6 (1996) 418-445), as Branch, Coleman and Li's STIR (SIAM J. Sci.
// Comput. 21 (1999) 1-23) and scipy's least_squares (method 'trf') take it, on the objective's
// own second derivatives: each unknown is measured by what the objective shows of it (the square
// root of its curvature, as least-squares codes measure a parameter by its Jacobian column's
// norm, "x_scale = 'jac'", the largest seen so far) and by its room, its distance to the bound
// the slope pulls it towards (Coleman and Li's v); the trust-region subproblem is solved in
// those units, and a step that would leave the bounds is taken the best of three ways (cut
// short of the bound, reflected off it, or along the scaled slope).

bool finiteBound(double b) { return std::fabs(b) < 1e19; }  // Ipopt's nlp_lower_bound_inf

// The quadratic model in the scaled unknowns: q(t) = g'(s0 + t r) + (s0 + t r)'B(s0 + t r)/2 =
// a t^2 + b t + c.
struct Quadratic1D {
  double a = 0.0, b = 0.0, c = 0.0;
};

double modelValue(const std::vector<double>& B, const std::vector<double>& g, const std::vector<double>& s) {
  const size_t n = g.size();
  double value = 0.0;
  for (size_t i = 0; i < n; ++i) {
    double bs = 0.0;
    for (size_t j = 0; j < n; ++j) bs += B[i * n + j] * s[j];
    value += g[i] * s[i] + 0.5 * s[i] * bs;
  }
  return value;
}

Quadratic1D along1D(const std::vector<double>& B, const std::vector<double>& g, const std::vector<double>& r,
                    const std::vector<double>* s0) {
  const size_t n = g.size();
  Quadratic1D q;
  for (size_t i = 0; i < n; ++i) {
    double br = 0.0;
    for (size_t j = 0; j < n; ++j) br += B[i * n + j] * r[j];
    q.a += 0.5 * r[i] * br;
    q.b += g[i] * r[i];
    if (s0) q.b += (*s0)[i] * br;
  }
  if (s0) q.c = modelValue(B, g, *s0);
  return q;
}

// The least of a t^2 + b t + c over [low, high]: at an end or at the stationary point inside.
void minimise1D(const Quadratic1D& q, double low, double high, double& t, double& value) {
  auto at = [&](double u) { return (q.a * u + q.b) * u + q.c; };
  t = low, value = at(low);
  if (at(high) < value) t = high, value = at(high);
  if (q.a != 0.0) {
    double middle = -0.5 * q.b / q.a;
    if (middle > low && middle < high && at(middle) < value) t = middle, value = at(middle);
  }
}

// The longest t >= 0 with x + t dx within the bounds, and the unknowns that meet a bound there.
double toBound(const Solver& s, const std::vector<double>& x, const std::vector<double>& dx, std::vector<char>& hits) {
  double t = HUGE_VAL;
  hits.assign(x.size(), 0);
  for (int i = 0; i < s.n; ++i) {
    if (dx[i] > 0.0 && finiteBound(s.upper[i])) t = std::min(t, (s.upper[i] - x[i]) / dx[i]);
    if (dx[i] < 0.0 && finiteBound(s.lower[i])) t = std::min(t, (s.lower[i] - x[i]) / dx[i]);
  }
  for (int i = 0; i < s.n; ++i) {
    double ti = dx[i] > 0.0 && finiteBound(s.upper[i])   ? (s.upper[i] - x[i]) / dx[i]
                : dx[i] < 0.0 && finiteBound(s.lower[i]) ? (s.lower[i] - x[i]) / dx[i]
                                                         : HUGE_VAL;
    hits[i] = ti == t;
  }
  return t;
}

double norm2(const std::vector<double>& v) {
  double sum = 0.0;
  for (double e : v) sum += e * e;
  return std::sqrt(sum);
}

struct Selected {
  std::vector<double> step, scaled;
  double predicted = 0.0;  // the fall the model foretells
};

// scipy's select_step (least_squares/trf.py) after Coleman and Li, Section 3: the trust-region
// step p (p_h scaled) where x + p is within the bounds; else the best by the model of p cut to
// the bound and then to theta of the way, p reflected off the bound it meets (between (1 -
// theta) of the cut and theta of the way to the next bound or the region's edge), and the scaled
// slope's step (theta of the way to a bound, or the region's edge).
Selected selectStep(const Solver& s, const std::vector<double>& x, const std::vector<double>& B,
                    const std::vector<double>& gh, std::vector<double> p, std::vector<double> ph,
                    const std::vector<double>& d, double radius, double theta) {
  const int n = s.n;
  bool inside = true;
  for (int i = 0; i < n; ++i) inside = inside && x[i] + p[i] >= s.lower[i] && x[i] + p[i] <= s.upper[i];
  if (inside) return {p, ph, -modelValue(B, gh, ph)};
  std::vector<char> hits;
  const double stride = toBound(s, x, p, hits);
  std::vector<double> rh(ph), r(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (hits[i]) rh[i] = -rh[i];
    r[i] = d[i] * rh[i];
    p[i] *= stride;
    ph[i] *= stride;
  }
  std::vector<double> onBound(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) onBound[i] = x[i] + p[i];
  // How far along the reflected direction the region's edge lies: ||ph + t rh|| = radius.
  double aa = 0.0, bb = 0.0, cc = -radius * radius;
  for (int i = 0; i < n; ++i) aa += rh[i] * rh[i], bb += 2.0 * ph[i] * rh[i], cc += ph[i] * ph[i];
  double toEdge = aa > 0.0 ? (-bb + std::sqrt(std::max(0.0, bb * bb - 4.0 * aa * cc))) / (2.0 * aa) : HUGE_VAL;
  std::vector<char> ignored;
  double reflectedToBound = toBound(s, onBound, r, ignored);
  double rStride = std::min(reflectedToBound, toEdge), low = 0.0, high = -1.0;
  if (rStride > 0.0) {
    low = (1.0 - theta) * stride / rStride;
    high = rStride == reflectedToBound ? theta * reflectedToBound : toEdge;
  }
  double rValue = HUGE_VAL;
  std::vector<double> reflected, reflectedScaled;
  if (low <= high && std::isfinite(high)) {
    double t = 0.0;
    minimise1D(along1D(B, gh, rh, &ph), low, high, t, rValue);
    reflectedScaled.resize(static_cast<size_t>(n));
    reflected.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) reflectedScaled[i] = ph[i] + t * rh[i], reflected[i] = d[i] * reflectedScaled[i];
  }
  for (int i = 0; i < n; ++i) p[i] *= theta, ph[i] *= theta;
  double pValue = modelValue(B, gh, ph);
  std::vector<double> agh(static_cast<size_t>(n)), ag(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) agh[i] = -gh[i], ag[i] = d[i] * agh[i];
  double agNorm = norm2(agh), toTr = agNorm > 0.0 ? radius / agNorm : 0.0;
  double agToBound = toBound(s, x, ag, ignored);
  double agStride = agToBound < toTr ? theta * agToBound : toTr, t = 0.0, agValue = 0.0;
  minimise1D(along1D(B, gh, agh, nullptr), 0.0, agStride, t, agValue);
  for (int i = 0; i < n; ++i) agh[i] *= t, ag[i] *= t;
  if (pValue < rValue && pValue < agValue) return {p, ph, -pValue};
  if (rValue < pValue && rValue < agValue) return {reflected, reflectedScaled, -rValue};
  return {ag, agh, -agValue};
}

}  // namespace

Verdict descend(Solver& s) {
  Verdict verdict;
  const int n = s.n;
  if (!s.exactHessian || s.constraintCount() > 0 || n > verdictLimit) return verdict;
  std::vector<double> x = s.reached.point, none;
  LocalModel model;
  // Each unknown's scale: the square root of its curvature, the largest seen so far (scipy's
  // compute_jac_scale), 1 where it has none at the start.
  std::vector<double> scaleInverse(static_cast<size_t>(n), 0.0);
  double radius = 0.0;
  // Each trial spends an iteration of the solve's budget, a step taken and a trial rejected
  // alike, whichever way the descent ends: a trial that the objective's values cannot tell from
  // the point (the trust region shrinking in their rounding, a trial met before and answered
  // from the last values read) is no less a pass of the loop, and the budget is what ends it.
  const int iterations = s.iterationsLeft;
  int iteration = 0, steps = 0, rejected = 0;
  struct Spent {
    Solver& s;
    const int& steps;
    const int& rejected;
    ~Spent() { s.iterationsLeft -= steps + rejected; }
  } spent{s, steps, rejected};
  // The objective at x where a step took it there: a longer trial beyond the step may have read
  // another point's since.
  double reachedObjective = 0.0;
  bool objectiveKnown = false;
  while (steps + rejected < iterations) {
    if (!localModel(s, x, none, model, false, false, objectiveKnown ? &reachedObjective : nullptr)) return verdict;
    s.reached.point = x;
    s.reached.objective = model.objective;
    s.reached.objectiveKnown = true;
    noteCurvatures(s, model.hessian, model.objective, true);
    std::vector<double> size = ownSizes(s, x.data());
    NewtonStep newton = newtonStep(s, model, x, size);
    verdict.judged = true;
    verdict.distance = newton.distance;
    verdict.worst = newton.worst;
    // Near an optimum (the Newton step within 1e-3 of each unknown's own size, where the model
    // bends up along it) the step is taken where it lowers the objective, and the verdict's
    // own steps, on a finer Hessian, go on from its end.
    // An unknown the step holds on a bound that its slope pulls away from (the Newton step of
    // second derivatives that bend down there heads out through the bound, and holds it) is no
    // optimum's: the descent goes on from there.
    if (newton.distance <= 1e-3 && newton.curvature >= 0.0 &&
        pullsInside(s, x, model.gradient, model.gradient, curvatures(s, model.hessian, false), model.objective, true,
                    1e-3)
            .holds) {
      std::vector<double> q = along(s, x, newton, 1.0);
      double f = 0.0;
      if (objectiveAt(s, q.data(), f, nullptr) && f <= model.objective) {
        s.reached.point = q;
        s.reached.objective = f;
      }
      return verdict;
    }
    for (int i = 0; i < n; ++i) {
      double c = std::sqrt(std::fabs(model.hessian[static_cast<size_t>(i) * n + i]));
      scaleInverse[i] = iteration == 0 && !(c > 0.0) ? 1.0 : std::max(scaleInverse[i], c);
      if (!(scaleInverse[i] > 0.0) || !std::isfinite(scaleInverse[i])) scaleInverse[i] = 1.0;
    }
    // Coleman and Li's scaling vector: v the distance to the bound the slope pulls towards (1
    // where there is none), dv its derivative.
    std::vector<double> v(static_cast<size_t>(n), 1.0), dv(static_cast<size_t>(n), 0.0);
    double gNorm = 0.0;
    for (int i = 0; i < n; ++i) {
      const double g = model.gradient[i];
      if (g < 0.0 && finiteBound(s.upper[i])) v[i] = s.upper[i] - x[i], dv[i] = -1.0;
      else if (g > 0.0 && finiteBound(s.lower[i])) v[i] = x[i] - s.lower[i], dv[i] = 1.0;
      gNorm = std::max(gNorm, std::fabs(g * v[i]));
      if (dv[i] != 0.0) v[i] *= scaleInverse[i];
    }
    if (iteration == 0) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) sum += x[i] * scaleInverse[i] * x[i] * scaleInverse[i] / v[i];
      radius = std::sqrt(sum);
      if (!(radius > 0.0) || !std::isfinite(radius)) radius = 1.0;
    }
    // The scaled problem: d = v^(1/2) / scaleInverse, g_h = d g, B_h = |D H D| + diag(g dv /
    // scaleInverse) (the derivative of the scaling, Coleman and Li's C, never negative). The
    // model's second derivatives are those of the objective with each eigenvalue by its
    // magnitude (Greenstadt's modification, Math. Comp. 21 (1967) 360-367; Nocedal & Wright,
    // Section 3.4): positive semidefinite, as the Gauss-Newton matrix J'J of a least-squares
    // code is, which the plug-in cannot form (it sees the sum of squares alone). On the full
    // second derivatives, a fit started where a reaction is dead (a decay constant a hundred
    // times high, every prediction but the first near zero) bends down along its constant, and
    // the trust-region step runs along that curvature to the far bound, onto a plateau.
    std::vector<double> d(static_cast<size_t>(n)), gh(static_cast<size_t>(n)), B(static_cast<size_t>(n) * n);
    bool turned = false;  // an eigenvalue of the model's second derivatives was negative
    for (int i = 0; i < n; ++i) d[i] = std::sqrt(v[i]) / scaleInverse[i], gh[i] = d[i] * model.gradient[i];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) B[static_cast<size_t>(i) * n + j] = d[i] * model.hessian[static_cast<size_t>(i) * n + j] * d[j];
    {
      std::vector<double> values, V;
      symmetricEigen(B, n, values, V);  // B = V diag(values) V', made V |diag(values)| V'
      for (double e : values) turned = turned || e < 0.0;

      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          double sum = 0.0;
          for (int e = 0; e < n; ++e) sum += V[static_cast<size_t>(i) * n + e] * std::fabs(values[e]) * V[static_cast<size_t>(j) * n + e];
          B[static_cast<size_t>(i) * n + j] = sum;
        }
    }
    for (int i = 0; i < n; ++i) B[static_cast<size_t>(i) * n + i] += model.gradient[i] * dv[i] / scaleInverse[i];
    // scipy's theta: how near a bound a step may end.
    const double theta = std::max(0.995, 1.0 - gNorm);
    bool taken = false;
    for (; !taken && steps + rejected < iterations; ++iteration) {
      if (!(radius > 0.0) || !std::isfinite(radius)) return verdict;
      TrustRegionStep tr = trustRegionStep(B, gh, n, radius);
      std::vector<double> p(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) p[i] = d[i] * tr.p[i];
      Selected step = selectStep(s, x, B, gh, p, tr.p, d, radius, theta);
      // Strictly inside the bounds (scipy's make_strictly_feasible with rstep 0).
      std::vector<double> q(x);
      double moved = 0.0;
      for (int i = 0; i < n; ++i) {
        q[i] = x[i] + step.step[i];
        if (q[i] <= s.lower[i]) q[i] = std::nextafter(s.lower[i], s.upper[i]);
        if (q[i] >= s.upper[i]) q[i] = std::nextafter(s.upper[i], s.lower[i]);
        moved = std::max(moved, std::fabs(q[i] - x[i]) / size[i]);
      }
      const double stepNorm = norm2(step.scaled);
      double f = 0.0;
      if (!objectiveAt(s, q.data(), f, nullptr)) {
        // An evaluation that fails: a quarter of the step's length (scipy).
        radius = 0.25 * stepNorm;
      } else {
        // Nocedal & Wright, Alg. 4.1 with scipy's update_tr_radius: below a quarter of the
        // foretold fall the region shrinks to a quarter of the step, above three quarters with
        // the step at its edge it doubles; a step is taken where the objective falls.
        const double actual = model.objective - f;
        double ratio = step.predicted > 0.0 ? actual / step.predicted
                                            : step.predicted == 0.0 && actual == 0.0 ? 1.0 : 0.0;
        if (ratio < 0.25) radius = 0.25 * stepNorm;
        else if (ratio > 0.75 && stepNorm > 0.95 * radius) radius *= 2.0;
        if (actual > 0.0) {
          const std::vector<double> from = x;
          x = q;
          s.reached.point = x;
          s.reached.objective = f;
          taken = true;
          ++steps;
          // Where the model's second derivatives bent down along a direction that its
          // eigenvalue's magnitude bends up (large residuals far from the optimum), the model
          // foretells less fall along the step than the objective gives: where the objective
          // fell by more than the model foretold (ratio above 1), the step is lengthened,
          // doubling, while the objective keeps falling and the bounds are not met, the
          // bracketing phase of a line search (Nocedal & Wright, Alg. 3.5, with alpha_{i+1} =
          // 2 alpha_i), which ends at the first value that does not fall. Each trial costs a
          // value, where another iteration would cost the objective's gradient and a difference
          // of it per unknown; the trust region grows to the step taken. Where the model is the
          // objective's own (no eigenvalue turned), a ratio above 1 is no sign of that: near the
          // optimum of a fit to exact data it is the rounding of an objective of 1e-22.
          if (ratio > 1.0 && turned) {
            for (double times = 2.0;; times *= 2.0) {
              std::vector<double> r(from);
              bool inside = true;
              for (int i = 0; i < n; ++i) {
                r[i] = from[i] + times * step.step[i];
                inside = inside && r[i] > s.lower[i] && r[i] < s.upper[i];
              }
              double fr = 0.0;
              if (!inside || !objectiveAt(s, r.data(), fr, nullptr) || !(fr < f)) break;
              x = r;
              f = fr;
              s.reached.point = x;
              s.reached.objective = f;
              radius = std::max(radius, times * stepNorm);
            }
          }
          reachedObjective = f;
          objectiveKnown = true;
        }
      }
      if (!taken) ++rejected;
      // No step the model can still take (scipy's xtol, 1e-8, in each unknown's own size): the
      // verdict or Ipopt go on from here.
      if (!taken && !(moved >= 1e-8)) return verdict;
    }
    if (!taken) return verdict;
  }
  return verdict;
}

FirstOrder firstOrderCheck(Solver& s, double accuracy) {
  const int n = s.n, m = s.constraintCount();
  const std::vector<double>& p = s.reached.point;
  if (static_cast<int>(p.size()) != n || n == 0) return FirstOrder();
  std::vector<double> lambda = s.reached.multipliers, z(static_cast<size_t>(n), 0.0), g(static_cast<size_t>(n), 0.0);
  lambda.resize(static_cast<size_t>(m), 0.0);
  // A model that failed once at the point (a simulation that did not converge) is asked again.
  const auto read = [&](bool again) {
    return lagrangianGradient(s, p.data(), 1.0, lambda.data(), z, again) && allFinite(z.data(), n);
  };
  if (!read(false) && !read(true)) return FirstOrder();
  objectiveGradient(s, g.data());
  return pullsInside(s, p, z, g, s.curvature, s.reached.objective, s.reached.objectiveKnown, accuracy);
}

namespace {

// A distance printed as a bound ("within %.1e") raised to the two significant digits printed:
// printed to the nearest, 1.44e-08 would read "within 1.4e-08", less than the distance it bounds.
double printedAbove(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1e", x);
  const double shown = std::strtod(text, nullptr);
  return shown >= x || !std::isfinite(x) ? shown : shown + std::pow(10.0, std::floor(std::log10(shown)) - 1.0);
}

}  // namespace

double constraintViolation(const Solver& s, const std::vector<double>& c) { return violation(s, c); }

void reportInfeasible(const Solver& s, double worst, int result, int* status, char* message) {
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  const bool ranOut = result == Maximum_Iterations_Exceeded || result == Maximum_CpuTime_Exceeded;
  std::snprintf(text, sizeof text,
                "Ipopt solver: the point reached is infeasible: its constraints are violated by up to %.1e, more "
                "than AbsoluteAccuracy %g; the solve found no feasible point %s (Ipopt ended with %s)",
                worst, s.constraintTolerance, ranOut ? "within its iterations" : "from this start",
                statusName(result));
  report(status, message, KUTA_STATUS_ERROR, text);
}

void reportVerdict(const Solver& s, const Verdict& verdict, int result, int* status, char* message) {
  char text[KUTA_PLUGIN_MESSAGE_SIZE];
  // The final first-order check decides before any stage: a point it fails is no optimum, and
  // one it cannot be made at is vouched for by nothing.
  if (verdict.unchecked) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached cannot be checked: the objective's first derivatives could not be "
                  "evaluated there (Ipopt ended with %s)",
                  statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  if (verdict.pulled >= 0) {
    const std::string name = unknownName(s, verdict.pulled);
    char far[96] = "";
    if (std::isfinite(verdict.pull) && s.constraintCount() == 0)
      std::snprintf(far, sizeof far, ", its Newton step along it alone %.1e of its own unit", verdict.pull);
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is no optimum: %s sits on its %s bound, where the %s's slope, "
                  "%.2e, pulls it inside%s (Ipopt ended with %s)",
                  name.c_str(), verdict.upperBound ? "upper" : "lower",
                  s.constraintCount() > 0 ? "Lagrangian" : "objective", verdict.pullSlope, far, statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  if (verdict.within) return report(status, message, KUTA_STATUS_OK, "");
  // Where the engine measures the point's distance from the optimum of its model itself (a
  // dynamic estimation, by simulations at tighter tolerances at the point), it says it: the limit
  // these evaluations meet is that of the simulations' noise along the path the solve took.
  if (verdict.stands() && s.engineMeasuresDistance) return report(status, message, KUTA_STATUS_OK, "");
  if (verdict.stands()) switch (verdict.limit) {
    case Limit::rounding:
      std::snprintf(text, sizeof text,
                    "Ipopt solver: RelativeAccuracy %g asks for more than the rounding of this problem's evaluations "
                    "allows; the point is within %.1e of an optimum in the size of each unknown",
                    s.relativeAccuracy, printedAbove(verdict.distance));
      return report(status, message, KUTA_STATUS_WARNING, text);
    case Limit::derivatives:
      std::snprintf(text, sizeof text,
                    "Ipopt solver: RelativeAccuracy %g asks for more than the accuracy of this problem's first "
                    "derivatives allows (the step of their differences, where the model takes them by differences); "
                    "the point is within %.1e of an optimum in the size of each unknown",
                    s.relativeAccuracy, printedAbove(verdict.distance));
      return report(status, message, KUTA_STATUS_WARNING, text);
    case Limit::none: break;
  }
  // A point whose constraints do not hold is no optimum of the program whatever its step, and
  // its distance is not what it is known by.
  if (s.constraintCount() > 0 && verdict.violation > s.constraintTolerance)
    return reportInfeasible(s, verdict.violation, result, status, message);
  if (verdict.far && verdict.bends) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the accuracy of this problem's first derivatives (the step of their differences, "
                  "where the model takes them by differences) places the point reached only within %.1e of an "
                  "optimum in the size of each unknown, more than one size: it is no estimate (Ipopt ended with %s)",
                  printedAbove(verdict.distance), statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  if (!std::isfinite(verdict.distance)) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is no optimum: the objective's slope there is more than its second "
                  "derivatives balance (Ipopt ended with %s)",
                  statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  if (verdict.flat) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is no optimum: the objective's second derivatives there, "
                  "scaled to a unit diagonal, are no larger than their error, %.1e: a plateau, along which it may "
                  "still fall (Ipopt ended with %s)",
                  verdict.lowestError, statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  if (verdict.saddle) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is no optimum: the objective bends down along a direction there "
                  "(its second derivatives, scaled to a unit diagonal, have an eigenvalue of %.1e, beyond their "
                  "error %.1e), a saddle or a maximum (Ipopt ended with %s)",
                  verdict.lowest, verdict.lowestError, statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  const std::string worst = unknownName(s, verdict.worst);
  if (!verdict.bends) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is no optimum: the objective bends down along the Newton step "
                  "there, which moves %s by %.1e of its size and heads for a saddle or a maximum (Ipopt ended "
                  "with %s)",
                  worst.c_str(), verdict.own, statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  // Where the step's quadratic model does not hold, its length measures nothing: how much the
  // objective still falls is what the point is known by.
  if (!verdict.modelHolds()) {
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is no optimum, and the Newton step there does not measure how far "
                  "one is: the objective %s by %.1e of its value at the step's end, where the step's quadratic "
                  "model foretells a fall of %.1e (Ipopt ended with %s)",
                  verdict.fell >= 0.0 ? "falls" : "rises", std::fabs(verdict.fell), verdict.foretold,
                  statusName(result));
    return report(status, message, KUTA_STATUS_ERROR, text);
  }
  if (verdict.distance > verdict.own)
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is %.1e from an optimum in the unknowns' sizes jointly (the "
                  "Newton step's decrement; %s, the farthest alone, is %.1e of its size from it), more than "
                  "RelativeAccuracy %g (Ipopt ended with %s)",
                  verdict.distance, worst.c_str(), verdict.own, s.relativeAccuracy, statusName(result));
  else
    std::snprintf(text, sizeof text,
                  "Ipopt solver: the point reached is %.1e of the size of %s from an optimum, more than "
                  "RelativeAccuracy %g (Ipopt ended with %s)",
                  verdict.own, worst.c_str(), s.relativeAccuracy, statusName(result));
  report(status, message, KUTA_STATUS_ERROR, text);
}

}  // namespace ipopt_kuta
