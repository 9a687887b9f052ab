// The problem scaled by the units it is written in, as seen at a point: each unknown by its
// typical size, the objective by its curvature, each constraint by its derivatives.
#include <algorithm>
#include <cmath>

#include "solver.h"

namespace ipopt_kuta {

namespace {

// The typical size of each unknown at p before its curvature is known: its magnitude there (for
// a problem held by its bounds alone its room, see ownSizes); for one that is zero there a
// tenth of the range between its bounds, or 1 where it has no two bounds. Bounds say little of
// an unknown's size (a rate constant of 1e8 between 1e4 and 1e12, a profit of 1e7 between
// -1e12 and 1e12): a size taken from them would ask for the accuracy of a larger number.
void typicalSizes(Solver& s, const double* p) {
  s.typical.assign(static_cast<size_t>(s.n), 1.0);
  for (int i = 0; i < s.n; ++i) {
    double size = s.constraintCount() == 0 ? room(s, i, p[i]) : std::fabs(p[i]);
    double range = s.upper[i] - s.lower[i];
    if (size == 0.0 && std::fabs(s.lower[i]) < noBound && std::fabs(s.upper[i]) < noBound && std::isfinite(range))
      size = 0.1 * range;
    if (size > 0.0 && std::isfinite(size)) s.typical[i] = size;
  }
}

double limited(double scale) { return std::min(1e20, std::max(1e-20, scale)); }

// The largest change of the objective over the typical size of an unknown by its curvature at
// p, max |d2f/dxj2| typical_j^2, from the forward differences of the objective's gradient (given
// at p) that the Hessian takes; 0 where it has none or p's neighbours cannot be evaluated. For a
// problem held by its bounds alone the typical sizes become the sizes the curvature shows (see
// ownSizes), and the curvature is kept for the difference steps and the verdict: where the
// differences' steps were more than ten times the sizes they show (a first step measured by the
// slope far from the optimum), they are taken again in those sizes, at most twice.
double objectiveCurvature(Solver& s, const double* p, const std::vector<double>& gradient, double objective) {
  if (!s.exactHessian) return 0.0;
  const int m = s.constraintCount();
  std::vector<double> zero(static_cast<size_t>(m), 0.0);
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<double> used = m == 0 ? differenceUnits(s, p) : s.typical;
    s.baseGradient = gradient;
    differencedHessian(s, p, 1.0, zero.data(), false);
    s.startHessian = m == 0;
    if (m > 0) break;
    std::vector<double> hessian(static_cast<size_t>(s.n) * s.n, 0.0);
    for (int j = 0; j < s.n; ++j)
      for (int i : s.neighbours[j]) hessian[static_cast<size_t>(i) * s.n + j] = hessianEntry(s, i, j);
    noteCurvatures(s, hessian, objective, true);
    std::vector<double> shown = differenceUnits(s, p);
    bool coarse = false;
    for (int j = 0; j < s.n; ++j) coarse = coarse || shown[j] < 0.1 * used[j];
    if (!coarse) break;
  }
  if (m == 0) {
    std::vector<double> size = differenceUnits(s, p);
    for (int j = 0; j < s.n; ++j)
      if (size[j] > 0.0 && std::isfinite(size[j])) s.typical[j] = size[j];
  }
  double largest = 0.0;
  for (int j = 0; j < s.n; ++j) largest = std::max(largest, std::fabs(hessianEntry(s, j, j)) * s.typical[j] * s.typical[j]);
  return largest;
}

}  // namespace

// The objective is scaled so that its largest change over the typical size of an unknown by
// its curvature is 1 at p (for a problem held by its bounds alone, whose typical sizes are then
// those its curvature shows, about 1 / F; by its gradient where it has no curvature, by its
// value where it has neither), each constraint so that its largest derivative by an unknown's typical size is 1
// (by its value, where it has no derivatives at p and its value is more than 1).
// Ipopt's tests then see a problem whose numbers do not depend on the units of the model: the
// same optimum for an objective in W, kW or W * 1e-6 and for a pressure in Pa or bar. The
// curvature, unlike the gradient, does not grow with the distance of p from the optimum.
bool scaleAt(Solver& s, const double* p) {
  s.startKnown = false;
  typicalSizes(s, p);
  int m = s.constraintCount();
  s.gScaling.assign(static_cast<size_t>(m), 1.0);
  s.objectiveScaling = 1.0;
  std::vector<double> g(static_cast<size_t>(m), 0.0);
  double objective = 0.0;
  s.entriesPoint.clear();
  // The objective may come from an earlier reading at p, with the engine moved elsewhere since:
  // the derivatives are read with the engine at p.
  bool evaluated = objectiveAt(s, p, objective, g.data()) && s.moveTo(p, false) &&
                   readEntries(s.objectiveJacobian, s.objectiveEntries.data(), s.nnzObjective, s.user) &&
                   readEntries(s.equalityJacobian, s.constraintEntries.data(), s.nnzEquality, s.user) &&
                   readEntries(s.inequalityJacobian, s.constraintEntries.data() + s.nnzEquality, s.nnzInequality,
                               s.user);
  if (evaluated) {
    std::vector<double> gradient(static_cast<size_t>(s.n), 0.0);
    objectiveGradient(s, gradient.data());
    s.startPoint.assign(p, p + s.n);
    s.startGradient = gradient;
    s.startObjective = objective;
    s.startKnown = true;
    std::vector<double> rowLargest(static_cast<size_t>(m), 0.0);
    for (int k = 0; k < s.nnzEquality + s.nnzInequality; ++k) {
      double size = std::fabs(s.constraintEntries[k] * s.typical[s.constraintColumns[k]]);
      rowLargest[s.constraintRows[k]] = std::max(rowLargest[s.constraintRows[k]], size);
    }
    // A constraint whose derivatives vanish at p (x^2 + y^2 <= 4e10 at (0, 0)) is scaled down by
    // its value there where that is more than 1 (never up, which would magnify a degenerate one
    // such as (x - 1)^2 <= 1e-12 at x = 1): left unscaled, the disc's derivatives a step later
    // were 1e8 in the scaled units, and Ipopt's steps were cut to 1e-5 of their length for
    // hundreds of iterations.
    for (int r = 0; r < m; ++r)
      if (rowLargest[r] > 0.0)
        s.gScaling[r] = limited(1.0 / rowLargest[r]);
      else if (std::fabs(g[r]) > 1.0)
        s.gScaling[r] = limited(1.0 / std::fabs(g[r]));
    // The typical sizes are those the curvature showed, where it took them.
    double curvature = objectiveCurvature(s, p, gradient, objective), largest = 0.0;
    for (int i = 0; i < s.n; ++i) largest = std::max(largest, std::fabs(gradient[i] * s.typical[i]));
    if (curvature > 0.0)
      s.objectiveScaling = limited(1.0 / curvature);
    else if (largest > 0.0)
      s.objectiveScaling = limited(1.0 / largest);
    else if (objective != 0.0)
      s.objectiveScaling = limited(1.0 / std::fabs(objective));
  }
  // Ipopt moves its start at least min(k1 max(1, |bound|), k2 range) off each bound, in scaled
  // units (k1 = k2 = 1e-2, "bound_push" and "bound_frac", Wachter & Biegler, Math. Program. 106
  // (2006) 25-57, Section 3.6): in the engine's units, min(k1 max(typical, |bound|), k2 range).
  // For an estimation, whose parameters the engine hands over in [0, 1], that is a hundredth of
  // the range whatever an unknown's typical size, and a parameter that starts 3.5e-4 of its range
  // from a bound would be pushed thirty times its room away. k1 and k2 are lowered so that the
  // push is no more than a hundredth of any unknown's room (or the user's, where lower): no start
  // moves, whatever the bounds.
  if (m == 0) {
    double push = 1e-2;
    for (int i = 0; i < s.n; ++i) {
      double range = s.upper[i] - s.lower[i], at = room(s, i, p[i]);
      if (at > 0.0 && std::isfinite(range) && range < noBound) push = std::min(push, 1e-2 * at / range);
    }
    push = std::max(push, 1e-300);
    AddIpoptNumOption(s.ipopt, const_cast<char*>("bound_push"), std::min(push, s.boundPush));
    AddIpoptNumOption(s.ipopt, const_cast<char*>("bound_frac"), std::min(push, s.boundFrac));
  }
  s.xScaling.resize(static_cast<size_t>(s.n));
  for (int i = 0; i < s.n; ++i) s.xScaling[i] = 1.0 / s.typical[i];
  SetIpoptProblemScaling(s.ipopt, s.objectiveScaling, s.xScaling.data(), m > 0 ? s.gScaling.data() : nullptr);
  return evaluated;
}

}  // namespace ipopt_kuta
