// The projected Newton try on the signs KINSOL keeps (projectedNewton, called by sundials_nla.cpp).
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
#include "plugins/sundials/projected_newton.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace sundials_plugin {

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

}  // namespace sundials_plugin
