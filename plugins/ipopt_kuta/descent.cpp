// The descent before Ipopt of a problem held by its bounds alone (see descend in verdict.h).
#include <algorithm>
#include <cmath>
#include <vector>

#include "newton_step.h"
#include "symmetric_eigen.h"
#include "trust_region.h"
#include "verdict.h"

namespace ipopt_kuta {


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

bool finiteBound(double b) { return std::fabs(b) < noBound; }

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
  // Each step taken spends an iteration of the solve's budget, whichever way the descent ends;
  // the trials it rejected on the way are its search, as the trials of a line search are one
  // iteration's (Ipopt counts its iterations so). The budget still ends the search of each
  // step: no more trials in a row than it holds, where the trust region shrinking in the
  // objective's rounding, or a trial met before and answered from the last values read, would
  // not end it otherwise.
  int iteration = 0;
  // The objective at x where a step took it there: a longer trial beyond the step may have read
  // another point's since.
  double reachedObjective = 0.0;
  bool objectiveKnown = false;
  while (s.iterationsLeft > 0) {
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
        pullsInside(s, x, model.gradient, none, model.gradient, curvatures(s, model.hessian, false), model.objective,
                    true, 1e-3)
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
    for (int rejected = 0; !taken && rejected < s.iterationsLeft; ++iteration, ++rejected) {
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
          --s.iterationsLeft;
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
      // No step the model can still take (scipy's xtol, 1e-8, in each unknown's own size): the
      // verdict or Ipopt go on from here.
      if (!taken && !(moved >= 1e-8)) return verdict;
    }
    if (!taken) return verdict;
  }
  return verdict;
}

}  // namespace ipopt_kuta
