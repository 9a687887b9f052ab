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

#include "newton_step.h"
#include "symmetric_eigen.h"
#include "trust_region.h"

namespace ipopt_kuta {

namespace {

// How far the representation of a point may be off, in units of the unit roundoff times each
// unknown's magnitude: each unknown is itself rounded to half a unit, and an evaluation rounds
// its terms a few times over (the multiple the steady solver's test of a root's rounding uses).
constexpr double roundingMultiple = 64.0;

// The spacing of the floating-point numbers at x: the least an unknown there can move.
double spacingAt(double x) { return std::nextafter(std::fabs(x), HUGE_VAL) - std::fabs(x); }

}  // namespace

bool localModel(Solver& s, const std::vector<double>& p, const std::vector<double>& lambda, LocalModel& model,
                bool central, bool keepHessian, const double* known) {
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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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
        if (!(std::fabs(bound) < noBound)) continue;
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

namespace {

double violation(const Solver& s, const std::vector<double>& c) {
  double worst = 0.0;
  for (int r = 0; r < s.constraintCount(); ++r) worst = std::max(worst, r < s.nEq ? std::fabs(c[r]) : -c[r]);
  return worst;
}

}  // namespace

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

namespace {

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

// The values of the gradient's component j (of the objective, or of the Lagrangian with the
// multipliers lambda) at seven points along its own unknown, and More and Wild's estimate of
// their noise (noiseOf): a hundredth of the unknown's difference unit apart (see
// differenceUnits: the change that moves the objective by its own value along the unknown's
// curvature), over which the component is all but linear and its differences of the higher
// orders are its noise; centred on p where the bounds leave room, else to the side that has it.
// Where no order passes the test, More and Wild's advice: a hundred times the spacing where most
// values are equal (the noise is below their spacing's change), else a hundredth of it (the
// component's own curvature hides the noise). The noise is -1 where it was not measured (no room
// within the bounds, an evaluation failed, or no order passing at either spacing); slope is the
// component's change along its unknown over the seven points (NaN where not measured).
struct ComponentNoise {
  double noise = -1.0;
  double slope = NAN;
};

ComponentNoise componentNoise(Solver& s, const std::vector<double>& p, int j, double base,
                              const std::vector<double>& lambda) {
  const int points = 7;
  ComponentNoise measured;
  std::vector<double> g(static_cast<size_t>(s.n), 0.0);
  const double unit = differenceUnits(s, p.data())[j];
  auto valuesAlong = [&](double h, std::vector<double>& values) {
    double first = -3.0 * h;
    if (p[j] + first < s.lower[j]) first = 0.0;
    if (p[j] + first + (points - 1) * h > s.upper[j]) first = -(points - 1) * h;
    if (p[j] + first < s.lower[j] || !(h > 0.0)) return false;
    values.assign(points, 0.0);
    for (int k = 0; k < points; ++k) {
      std::vector<double> q(p);
      q[j] = p[j] + first + k * h;
      if (q[j] == p[j]) {
        values[k] = base;
        continue;
      }
      if (!lagrangianGradient(s, q.data(), 1.0, lambda.data(), g, true) || !std::isfinite(g[j])) return false;
      values[k] = g[j];
    }
    return true;
  };
  double h = 1e-2 * unit;
  std::vector<double> values;
  if (!valuesAlong(h, values)) return measured;
  measured.noise = noiseOf(values);
  if (measured.noise < 0.0) {
    int equal = 0;
    for (double v : values) equal += v == values[3];
    h *= 2 * equal > points ? 100.0 : 0.01;
    if (!valuesAlong(h, values)) return measured;
    measured.noise = noiseOf(values);
  }
  measured.slope = (values[points - 1] - values[0]) / ((points - 1) * h);
  return measured;
}

// The noise of each component of the gradient the engine gives at p (a dynamic fit's,
// differenced from simulations), by componentNoise, for the unknowns the step leaves free.
std::vector<double> gradientNoise(Solver& s, const std::vector<double>& p, const NewtonStep& step,
                                  const std::vector<double>& base) {
  std::vector<double> noise(static_cast<size_t>(s.n), -1.0);
  // The objective's own gradient: the Lagrangian's with every multiplier 0.
  const std::vector<double> none(static_cast<size_t>(s.constraintCount()), 0.0);
  for (int j = 0; j < s.n; ++j)
    if (step.held[j] == 0) noise[j] = componentNoise(s, p, j, base[j], none).noise;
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

// With constraints: the columns of the second derivatives differenced again, by steps a hundred
// times longer each time, for the free unknowns whose row and column differenced to exactly
// nothing while the Lagrangian keeps a slope along them beyond its rounding (its row of the
// Newton system left over by more than roundingMultiple units of the unit roundoff of its
// terms). The differences' steps are a part of each unknown's magnitude at the start, which says
// nothing of the scale the model resolves it in: x started at 1 in ((x - 3e12) / 1e12)^2, whose
// arithmetic rounds x - 3e12 to 5e-4, differences to a curvature of exactly 0, and the step that
// slope and curvature give along x reads zero, which is no measurement (More and Wild's "h too
// small", answered by a step a hundred times longer; Estimating computational noise, SIAM J. Sci.
// Comput. 33 (2011) 1292-1314). A column stands where two in turn agree within a tenth (at most
// six, from 1e-2 to 1e8 of the unknown's size), as along the flat directions of a problem held
// by its bounds alone (resolveFlatDirections). False, with H untouched, where no column was
// measured so.
bool resolveUnmeasuredColumns(Solver& s, const LocalModel& model, const std::vector<double>& p,
                              const std::vector<double>& lambda, const NewtonStep& step,
                              const std::vector<double>& size, std::vector<double>& H) {
  const int n = s.n, m = s.constraintCount();
  const double eps = std::numeric_limits<double>::epsilon();
  bool any = false;
  std::vector<double> up(static_cast<size_t>(n)), down(static_cast<size_t>(n)), column(static_cast<size_t>(n)),
      last(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (step.held[i] != 0) continue;
    bool nothing = true;
    for (int j = 0; j < n && nothing; ++j)
      nothing = model.hessian[static_cast<size_t>(i) * n + j] == 0.0 && model.hessian[static_cast<size_t>(j) * n + i] == 0.0;
    if (!nothing) continue;
    double slope = model.gradient[i], terms = std::fabs(model.gradient[i]);
    for (int r = 0; r < m; ++r) {
      const double term = model.jacobian[static_cast<size_t>(r) * n + i] * step.multipliers[r];
      slope += term;
      terms += std::fabs(term);
    }
    if (!(std::fabs(slope) > roundingMultiple * eps * terms)) continue;
    bool agreed = false;
    double h = 1e-4 * size[i];
    for (int attempt = 0; attempt < 6 && !agreed; ++attempt) {
      h *= 100.0;
      std::vector<double> ahead(p), behind(p);
      ahead[i] = p[i] + h;
      behind[i] = p[i] - h;
      if (ahead[i] > s.upper[i] || behind[i] < s.lower[i]) break;
      if (!lagrangianGradient(s, ahead.data(), 1.0, lambda.data(), up, true) ||
          !lagrangianGradient(s, behind.data(), 1.0, lambda.data(), down, true) || !allFinite(up.data(), n) ||
          !allFinite(down.data(), n))
        break;
      const double width = ahead[i] - behind[i];
      for (int j = 0; j < n; ++j) column[j] = (up[j] - down[j]) / width;
      agreed = attempt > 0 && column[i] != 0.0 && std::fabs(column[i] - last[i]) <= 0.1 * std::fabs(column[i]);
      last = column;
    }
    if (!agreed) continue;
    if (!any) H = model.hessian;
    any = true;
    for (int j = 0; j < n; ++j) H[static_cast<size_t>(i) * n + j] = H[static_cast<size_t>(j) * n + i] = column[j];
  }
  return any;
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

Measured measure(Solver& s, const LocalModel& model, const std::vector<double>& p, const std::vector<double>& lambda,
                 Verdict& verdict) {
  const int m = s.constraintCount();
  Measured measured;
  std::vector<double> size = ownSizes(s, p.data());
  NewtonStep& step = measured.step;
  step = newtonStep(s, model, p, size);
  // With constraints, a slope along an unknown whose second derivatives differenced to nothing
  // is measured again at a scale the model resolves (see resolveUnmeasuredColumns).
  if (m > 0) {
    LocalModel remeasured;
    if (resolveUnmeasuredColumns(s, model, p, lambda, step, size, remeasured.hessian)) {
      remeasured.objective = model.objective;
      remeasured.gradient = model.gradient;
      remeasured.constraints = model.constraints;
      remeasured.jacobian = model.jacobian;
      step = newtonStep(s, remeasured, p, size);
    }
  }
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
  verdict.freeWorst = -1;
  verdict.freeOwn = 0.0;
  for (int i = 0; i < s.n && static_cast<int>(s.free.size()) == s.n; ++i) {
    if (!s.free[i]) continue;
    const double ratio = std::fabs(step.dx[i]) / size[i];
    if (verdict.freeWorst < 0 || ratio > verdict.freeOwn) verdict.freeWorst = i, verdict.freeOwn = ratio;
  }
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
  // A point whose constraints do not hold is within no accuracy of an optimum of the program.
  verdict.within =
      step.distance + reach <= s.relativeAccuracy && verdict.bends && verdict.violation <= s.constraintTolerance;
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
// The second-order correction of a trial point q whose constraints' values c (at q) are violated
// beyond the point's own: the least move of the unknowns the step leaves free, in their sizes,
// that brings the equalities and the violated inequalities to zero by the constraints'
// linearisation at the point (its Jacobian A), d = D^2 A' y with (A D)(A D)' y = -c (Nocedal &
// Wright, Numerical Optimization, Section 15.6). A Newton step whose constraints bend over its
// length (a quadratic equality over a step of 3e12) leaves them violated by the second-order
// term at its end, which the l1 merit weighs against the whole fall of the objective (the Maratos
// effect); the correction removes that term without a new Jacobian. q moved, within the bounds;
// false where no row is violated or the system has no solution.
bool secondOrderCorrection(const Solver& s, const LocalModel& model, const NewtonStep& step,
                           const std::vector<double>& size, const std::vector<double>& c, std::vector<double>& q) {
  const int n = s.n, m = s.constraintCount();
  std::vector<int> rows;
  for (int r = 0; r < m; ++r)
    if (r < s.nEq ? c[r] != 0.0 : c[r] < 0.0) rows.push_back(r);
  const int k = static_cast<int>(rows.size());
  if (k == 0) return false;
  std::vector<double> K(static_cast<size_t>(k) * k, 0.0), b(static_cast<size_t>(k), 0.0);
  auto scaled = [&](int r, int j) {
    return step.held[j] != 0 ? 0.0 : model.jacobian[static_cast<size_t>(r) * n + j] * size[j];
  };
  for (int a = 0; a < k; ++a) {
    b[a] = -c[rows[a]];
    for (int e = 0; e < k; ++e)
      for (int j = 0; j < n; ++j) K[static_cast<size_t>(a) * k + e] += scaled(rows[a], j) * scaled(rows[e], j);
  }
  const std::vector<double> y = solveDetermined(K, b, k);
  bool moved = false;
  for (int j = 0; j < n; ++j) {
    double d = 0.0;
    for (int a = 0; a < k; ++a) d += scaled(rows[a], j) * y[a];
    d *= size[j];
    if (!std::isfinite(d)) return false;
    const double to = std::min(s.upper[j], std::max(s.lower[j], q[j] + d));
    moved = moved || to != q[j];
    q[j] = to;
  }
  return moved;
}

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
  const std::vector<double> size = m > 0 ? ownSizes(s, p.data()) : std::vector<double>();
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
    double after = violation(s, c);
    // A trial whose constraints the step's length bent beyond the point's violation is corrected
    // back onto their linearisation before it is judged (see secondOrderCorrection).
    if (m > 0 && !(after <= std::max(before, s.constraintTolerance))) {
      std::vector<double> corrected = q, cc(static_cast<size_t>(m), 0.0);
      double fc = 0.0;
      if (secondOrderCorrection(s, model, step, size, c, corrected) && objectiveAt(s, corrected.data(), fc, cc.data())) {
        q = corrected;
        f = fc;
        c = cc;
        after = violation(s, c);
      }
    }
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

}  // namespace

FirstOrder pullsInside(Solver& s, const std::vector<double>& p, const std::vector<double>& z,
                       const std::vector<double>& lambda, const std::vector<double>& g, const std::vector<double>& c,
                       double objective, bool objectiveKnown, double accuracy) {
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
    // The multiplier pulls inside: below zero on a lower bound, above it on an upper one. The
    // component's values along its unknown give its slope there, the curvature along it.
    const double inside = onLower ? -z[i] : onUpper ? z[i] : 0.0;
    if (!(inside > 0.0)) continue;
    const ComponentNoise measured = componentNoise(s, p, i, z[i], lambda);
    double pull = HUGE_VAL;
    if (m == 0) {
      // Moving the unknown inside lowers the objective by its slope; where the objective bends
      // up along it, the move that lowers it most is the Newton step along it alone, measured
      // in the unknown's own size (sqrt(F / curvature)); where it does not, no step along it
      // ends the fall, whatever the objective, and the point is no optimum.
      const double curvature = !std::isnan(measured.slope) ? measured.slope
                               : static_cast<int>(c.size()) == n ? c[i]
                                                                 : 0.0;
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

namespace {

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
    const Measured measured = measure(s, model, p, lambda, verdict);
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
  return pullsInside(s, p, z, lambda, g, s.curvature, s.reached.objective, s.reached.objectiveKnown, accuracy);
}

double constraintViolation(const Solver& s, const std::vector<double>& c) { return violation(s, c); }

bool constraintsHoldToTheirRounding(Solver& s, const double* p) {
  const int n = s.n, m = s.constraintCount();
  std::vector<double> lambda(static_cast<size_t>(m), 0.0), gradient(static_cast<size_t>(n), 0.0),
      c(static_cast<size_t>(m), 0.0);
  if (!lagrangianGradient(s, p, 0.0, lambda.data(), gradient, false) ||
      !readValues(s.equalities, c.data(), s.nEq, s.user) ||
      !readValues(s.inequalities, c.data() + s.nEq, s.nIneq, s.user))
    return false;
  // The Jacobian with each column in units of its unknown's rounding, A = J diag(u |p_j|).
  const double u = std::numeric_limits<double>::epsilon();
  std::vector<double> A(static_cast<size_t>(m) * n, 0.0);
  for (int k = 0; k < s.nnzEquality + s.nnzInequality; ++k)
    A[static_cast<size_t>(s.constraintRows[k]) * n + s.constraintColumns[k]] +=
        s.constraintEntries[k] * u * std::fabs(p[s.constraintColumns[k]]);
  // The least move dz of the unknowns, in those units, that brings the equalities and the
  // inequalities violated so far to 0 (dz = A_V' y, A_V A_V' y = -c_V), over rows V the
  // equalities and every inequality the linearised move leaves violated, until it leaves none.
  std::vector<char> held(static_cast<size_t>(m), 0);
  for (int r = 0; r < m; ++r) held[r] = r < s.nEq || -c[r] > s.constraintTolerance;
  for (int round = 0; round <= m; ++round) {
    std::vector<int> rows;
    for (int r = 0; r < m; ++r)
      if (held[r]) rows.push_back(r);
    const int k = static_cast<int>(rows.size());
    std::vector<double> K(static_cast<size_t>(k) * k, 0.0), b(static_cast<size_t>(k), 0.0);
    for (int a = 0; a < k; ++a) {
      b[a] = -c[rows[a]];
      for (int e = 0; e < k; ++e)
        for (int j = 0; j < n; ++j)
          K[static_cast<size_t>(a) * k + e] +=
              A[static_cast<size_t>(rows[a]) * n + j] * A[static_cast<size_t>(rows[e]) * n + j];
    }
    const std::vector<double> y = k > 0 ? solveDetermined(K, b, k) : std::vector<double>();
    std::vector<double> dz(static_cast<size_t>(n), 0.0);
    for (int a = 0; a < k; ++a)
      for (int j = 0; j < n; ++j) dz[j] += A[static_cast<size_t>(rows[a]) * n + j] * y[a];
    for (int j = 0; j < n; ++j)
      if (!(std::fabs(dz[j]) <= roundingMultiple)) return false;
    // The constraints after the move, by their linearisation: a move within the unknowns'
    // rounding is a move the constraints' values are linear over to their own rounding.
    bool added = false, holds = true;
    for (int r = 0; r < m; ++r) {
      double after = c[r];
      for (int j = 0; j < n; ++j) after += A[static_cast<size_t>(r) * n + j] * dz[j];
      const bool violated = r < s.nEq ? !(std::fabs(after) <= s.constraintTolerance) : -after > s.constraintTolerance;
      if (!violated) continue;
      holds = false;
      added = added || !held[r];
      held[r] = 1;
    }
    if (holds) return true;
    if (!added) return false;
  }
  return false;
}

}  // namespace ipopt_kuta
