// The final check of a dynamic estimation's point on simulations accurate enough for it: the
// distance of the point from the optimum of tighter simulations (measureReach), the steps of those
// simulations that lead on from it, and the rounds of tighter tolerances that settle it.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/estimation_flowsheet.h"
#include "estimation/ml.h"
#include "flowsheet/var_node.h"
#include "tasks/runnable_thread.h"

namespace KUTA {

ML::Tightened::Tightened(ML& m, double factor) : ml(m), before(m.tightening_) {
  ml.tightening_ = before * factor;
  ml.tightestTried_ = std::min(ml.tightestTried_, ml.tightening_);
  ml.haveDerivatives_ = false;
}

ML::Tightened::~Tightened() {
  ml.tightening_ = before;
  ml.haveDerivatives_ = false;
}

std::vector<double> ML::estimateAccuracy(double tolerance) {
  std::vector<double> reach;
  if (!owner_->isDynamic() || nParameters_ == 0 || nFitted_ == 0) return reach;
  try {
    const NEWMAT::RowVector g = gradientRow();
    const std::vector<double> error = gradientError_;
    derivativesAtCurrentValues();
    // An estimate on its bound whose gradient pulls it out of the bounds is held there: the
    // first-order conditions of the bounds (Nocedal & Wright, Numerical Optimization, Theorem
    // 12.1: the bound's multiplier is the gradient's component, of the sign that holds it) place
    // it, not the differences, and its reach is 0 (the optimiser's verdict judged the point with
    // that bound held). The others' reach is that of the information matrix over them alone.
    const std::vector<int> side = boundSides(tolerance);
    std::vector<int> free;
    for (int i = 0; i < nParameters_; ++i) {
      const double outward = -side[static_cast<size_t>(i)] * g(i + 1);
      if (!(outward > 0.0)) free.push_back(i);
    }
    reach.assign(static_cast<size_t>(nParameters_), 0.0);
    if (free.empty()) return reach;
    const NEWMAT::Matrix whole = informationMatrix();
    const int k = static_cast<int>(free.size());
    NEWMAT::Matrix I(k, k);
    for (int a = 0; a < k; ++a)
      for (int b = 0; b < k; ++b)
        I(a + 1, b + 1) = whole(free[static_cast<size_t>(a)] + 1, free[static_cast<size_t>(b)] + 1);
    if (!undeterminedOfInformation(I).empty()) return std::vector<double>();
    const NEWMAT::Matrix inverse = I.i();
    for (int a = 0; a < k; ++a) {
      double sum = 0.0;
      for (int b = 0; b < k; ++b)
        sum += std::fabs(inverse(a + 1, b + 1)) * error[static_cast<size_t>(free[static_cast<size_t>(b)])];
      reach[static_cast<size_t>(free[static_cast<size_t>(a)])] = sum;
    }
  } catch (...) {
    reach.clear();
  }
  return reach;
}

ML::Reach ML::measureReach() {
  Reach m;
  if (!owner_->isDynamic() || nParameters_ == 0 || nFitted_ == 0) return m;
  const double saved = objective_;
  try {
    // Both gradients extrapolated once more, so that their steps differ by what the tolerances
    // make of them, and the tighter one's own error of the steps measured (see gradientRow).
    std::vector<double> runTruncation, truncation, tightError;
    const NEWMAT::RowVector run = gradientRow(&runTruncation);
    NEWMAT::RowVector tight;
    NEWMAT::Matrix H;
    double F = 0.0;
    const int p = nParameters_;
    // Parameters whose effect the tighter simulations do not resolve either (every derivative of
    // theirs below the noise) have no distance to measure: they are held where they are, and the
    // others' distance is measured over the others alone.
    std::vector<char> idle(static_cast<size_t>(p), 0);
    // A fit whose model meets its data to within the noise of the run's simulations (a sample per
    // parameter), an objective no larger than Σ c·(e(y)/s)², has no objective to measure a size
    // by: no distance in sizes.
    double noiseFloor = 0.0;
    {
      Tightened scope(*this, tighterIntegrator);
      for (const ObjectiveTerm& t : objectiveTerms()) {
        const double e = simulationNoise(t.predicted) / tighterIntegrator;
        noiseFloor += t.weight * e * e / (t.spread * t.spread);
      }
      F = objective_ > noiseFloor ? objective_ : 0.0;
      tight = gradientRow(&truncation);
      tightError = gradientError_;
      H = objectiveHessian();
      const NEWMAT::Matrix I = informationMatrix();
      m.information = I;
      for (int i = 0; i < p; ++i) m.slope.push_back(tight(i + 1));
      std::vector<int> active;
      for (int i = 0; i < p; ++i) {
        if (I(i + 1, i + 1) > 0.0)
          active.push_back(i);
        else
          idle[static_cast<size_t>(i)] = 1;
      }
      const int k = static_cast<int>(active.size());
      NEWMAT::Matrix sub(k, k);
      for (int a = 0; a < k; ++a)
        for (int b = 0; b < k; ++b) sub(a + 1, b + 1) = I(active[a] + 1, active[b] + 1);
      // Parameters the data do not determine have no distance to measure.
      m.determined = k == 0 || undeterminedOfInformation(sub).empty();
      for (int i = 0; i < p; ++i)
        if (idle[static_cast<size_t>(i)]) m.idle.push_back(i);
      if (!m.determined || k == 0) {
        objective_ = saved;
        return m;
      }
    }
    objective_ = saved;
    if (!(F > 0.0)) return m;
    // The Newton step over the parameters its end leaves within their bounds: one whose step
    // would cross a bound is held there (the bound holds the model's optimum in it, and its
    // distance is its distance to the bound), and the others' step is taken anew with it held,
    // until no step crosses a bound. The Hessian's inverse over the free parameters comes through
    // Cholesky's factorisation, which fails where the objective does not bend up along every
    // direction: no Newton step measures a distance there.
    std::vector<double> value(static_cast<size_t>(p)), lower(value), upper(value), toBound(static_cast<size_t>(p), 0.0);
    for (int i = 0; i < p; ++i) {
      const VarNode* node = owner_->getParameters()[static_cast<size_t>(i)].node;
      value[i] = parameterValue(i), lower[i] = node->getLower(), upper[i] = node->getUpper();
    }
    std::vector<char> held(idle);
    // An estimate on its bound (within the step from it that every simulation resolves, see
    // stepOf) whose slope presses it outside by more than the slope's error is held there from
    // the first round: the bound's first-order conditions (Nocedal & Wright, Numerical
    // Optimization, Theorem 12.1) place it, and its row of the Hessian, whose differences step
    // off the bound by a billionth of its room, enters no factorisation (at tight tolerances
    // their noise made it indefinite, and no distance was measured).
    for (int i = 0; i < p; ++i) {
      if (idle[i]) continue;
      const double resolved = stepOf(i, 0.0);
      const double press = std::fabs(tight(i + 1)) - tightError[static_cast<size_t>(i)] - truncation[static_cast<size_t>(i)];
      if (!(press > 0.0)) continue;
      if (value[i] - lower[i] <= resolved && tight(i + 1) > 0.0) held[i] = 1, toBound[i] = lower[i] - value[i];
      if (upper[i] - value[i] <= resolved && tight(i + 1) < 0.0) held[i] = 1, toBound[i] = upper[i] - value[i];
    }
    std::vector<double> size(static_cast<size_t>(p)), stepTight(size), stepRun(size), stepError(size);
    for (int round = 0; round <= p; ++round) {
      std::vector<int> free;
      for (int i = 0; i < p; ++i)
        if (!held[i]) free.push_back(i);
      const int k = static_cast<int>(free.size());
      NEWMAT::Matrix inverse;
      if (k > 0) {
        NEWMAT::SymmetricMatrix S(k);
        for (int r = 0; r < k; ++r)
          for (int q = 0; q <= r; ++q) S(r + 1, q + 1) = 0.5 * (H(free[r] + 1, free[q] + 1) + H(free[q] + 1, free[r] + 1));
        const NEWMAT::LowerTriangularMatrix L = NEWMAT::Cholesky(S);
        inverse = L.t().i() * L.i();
      }
      for (int i = 0; i < p; ++i)
        if (held[i] && !idle[i])
          stepTight[i] = stepRun[i] = toBound[i], stepError[i] = 0.0, size[i] = std::sqrt(F / std::fabs(H(i + 1, i + 1)));
      // g_f + H_fh·d_h: the free parameters' slope at the held ones' bounds.
      std::vector<double> slopeTight(static_cast<size_t>(k)), slopeRun(static_cast<size_t>(k));
      for (int q = 0; q < k; ++q) {
        slopeTight[q] = tight(free[q] + 1), slopeRun[q] = run(free[q] + 1);
        for (int h = 0; h < p; ++h)
          if (held[h]) slopeTight[q] += H(free[q] + 1, h + 1) * toBound[h], slopeRun[q] += H(free[q] + 1, h + 1) * toBound[h];
      }
      bool crossed = false;
      for (int r = 0; r < k; ++r) {
        double tight0 = 0.0, run0 = 0.0, error0 = 0.0;
        for (int q = 0; q < k; ++q) {
          tight0 -= inverse(r + 1, q + 1) * slopeTight[q];
          run0 -= inverse(r + 1, q + 1) * slopeRun[q];
          error0 += std::fabs(inverse(r + 1, q + 1)) * truncation[static_cast<size_t>(free[q])];
        }
        const int i = free[r];
        stepTight[i] = tight0, stepRun[i] = run0, stepError[i] = error0, size[i] = std::sqrt(F * inverse(r + 1, r + 1));
        if (value[i] + tight0 < lower[i]) held[i] = 1, toBound[i] = lower[i] - value[i], crossed = true;
        if (value[i] + tight0 > upper[i]) held[i] = 1, toBound[i] = upper[i] - value[i], crossed = true;
      }
      if (!crossed) break;
    }
    for (int i = 0; i < p; ++i) {
      if (idle[i]) {
        m.distance.push_back(0.0), m.step.push_back(0.0), m.error.push_back(0.0), m.size.push_back(0.0);
        continue;
      }
      // What the tolerances and what the differences' steps leave of the step.
      const double error = (std::fabs(stepTight[i] - stepRun[i]) + stepError[i]) / size[i];
      const double distance = std::fabs(stepTight[i]) / size[i] + error;
      if (!std::isfinite(distance)) {
        m.clearMeasures();
        return m;
      }
      m.distance.push_back(distance);
      m.size.push_back(size[i]);
      m.step.push_back(stepTight[i]);
      m.error.push_back(error);
    }
  } catch (NEWMAT::BaseException&) {
    // Not positive definite: no Newton step measures a distance.
    objective_ = saved;
    m.clearMeasures();
  } catch (...) {
    objective_ = saved;
    m.clearMeasures();
    m.failed = true;
  }
  return m;
}

std::vector<double> ML::integratorReach() { return measureReach().distance; }

bool ML::tighterWithin(double factor) const {
  // Below about 1e-12 of a prediction's size the rounding of a BDF integrator's steps is of the
  // order of its local error test: that is as far as the engine takes the tolerances, for the
  // simulations a hundred times tighter that measure a point too.
  return integratorRelative_ * tightening_ * factor * tighterIntegrator >= 1e-12 * (1.0 - 1e-9);
}

bool ML::stepAtTighter(const std::vector<double>& step) {
  const std::vector<double> start = parameterEstimates();
  Tightened scope(*this, tighterIntegrator);
  bool moved = false;
  try {
    const std::vector<ObjectiveTerm> terms = objectiveTerms();
    const double before = objective_;
    const double noise = objectiveNoise(terms, nullptr);
    for (double fraction = 1.0; fraction >= 0.25 && !moved; fraction *= 0.5) {
      for (int i = 0; i < nParameters_; ++i)
        setParameterWithin(i, start[static_cast<size_t>(i)] + fraction * step[static_cast<size_t>(i)]);
      objectiveTerms();
      moved = objective_ <= before + noise;
    }
  } catch (...) {
    moved = false;
  }
  if (!moved)
    for (int i = 0; i < nParameters_; ++i) setParameter(i, start[static_cast<size_t>(i)]);
  return moved;
}

bool ML::levenbergAtTighter(const Reach& m) {
  const int p = nParameters_;
  if (static_cast<int>(m.slope.size()) != p || m.information.Nrows() != p) return false;
  std::vector<int> free;
  for (int i = 0; i < p; ++i)
    if (m.information(i + 1, i + 1) > 0.0) free.push_back(i);
  const int k = static_cast<int>(free.size());
  if (k == 0) return false;
  const std::vector<double> start = parameterEstimates();
  Tightened scope(*this, tighterIntegrator);
  bool moved = false;
  try {
    objectiveTerms();
    const double before = objective_;
    for (double lambda = 1e-3; lambda <= 1e6 && !moved; lambda *= 10.0) {
      NEWMAT::SymmetricMatrix A(k);
      NEWMAT::ColumnVector g(k);
      for (int r = 0; r < k; ++r) {
        g(r + 1) = m.slope[static_cast<size_t>(free[r])];
        for (int q = 0; q <= r; ++q) A(r + 1, q + 1) = m.information(free[r] + 1, free[q] + 1);
        A(r + 1, r + 1) *= 1.0 + lambda;
      }
      const NEWMAT::LowerTriangularMatrix L = NEWMAT::Cholesky(A);
      const NEWMAT::ColumnVector d = -(L.t().i() * (L.i() * g));
      for (int r = 0; r < k; ++r) setParameterWithin(free[r], start[static_cast<size_t>(free[r])] + d(r + 1));
      objectiveTerms();
      moved = objective_ < before;
    }
  } catch (...) {
    moved = false;
  }
  if (!moved)
    for (int i = 0; i < nParameters_; ++i) setParameter(i, start[static_cast<size_t>(i)]);
  return moved;
}

ML::Settled ML::settle(double accuracy) {
  Settled s;
  if (!owner_->isDynamic() || nParameters_ == 0 || nFitted_ == 0) return s;
  // Each round measures the point at the current tolerances against a hundredth of them
  // (measureReach). Within the accuracy it stands. Otherwise the Newton step of the tighter
  // simulations is taken where it lowers their objective (whole, a half or a quarter), else a
  // Levenberg-Marquardt step; and where the tolerances themselves account for more than half the
  // accuracy, or leave a parameter's effect or a combination unresolved, the rounds go on a
  // hundred times tighter, as far as the integrator goes (tighterWithin). A simulation that fails
  // at tighter tolerances ends the rounds at the last tolerances that held. A point that no step
  // leads on from, farther than the accuracy from an optimum of simulations accurate enough to
  // say so, is off.
  // The point is judged on simulations whose absolute tolerance is below its predictions' size.
  try {
    scaleAbsoluteTolerance(objectiveTerms());
  } catch (...) {
  }
  const int rounds = 50;
  int round = 0;
  double lastError = 0.0;
  const std::vector<double> start = parameterEstimates();
  std::vector<double> size;
  for (; round < rounds; ++round) {
    if (task_ && task_->checkPoint()) break;
    const Reach m = measureReach();
    // Simulations that fail at the tighter tolerances tell nothing more: the point is judged by
    // the last round that measured it.
    if (m.failed) break;
    s.idle = m.idle;
    if (round == 0) s.runReach = m.distance;
    s.reach = m.distance;
    s.slope = m.slope;
    if (!m.size.empty()) size = m.size;
    const bool tighter = tighterWithin(tighterIntegrator);
    const bool measured = !m.distance.empty();
    double farthest = 0.0, error = 0.0;
    for (size_t i = 0; i < m.distance.size(); ++i) {
      farthest = std::max(farthest, m.distance[i]);
      error = std::max(error, m.error[i]);
    }
    s.off = false;
    lastError = error;
    if (measured && farthest <= accuracy && (m.idle.empty() || !tighter)) break;
    if (!m.determined) {
      // Undetermined at these tolerances: a hundred times tighter simulations may resolve it.
      if (!tighter) break;
      tightening_ *= tighterIntegrator;
      haveDerivatives_ = false;
      continue;
    }
    bool moved = measured && farthest > accuracy && stepAtTighter(m.step);
    if (!moved && (!measured || farthest > accuracy)) moved = levenbergAtTighter(m);
    haveDerivatives_ = false;
    if (moved) s.moved = true;
    // A parameter whose effect the tighter simulations do not resolve is without effect only
    // where no tolerance the integrator reaches shows one.
    if ((!measured || error > 0.5 * accuracy || !m.idle.empty()) && tighter) {
      tightening_ *= tighterIntegrator;
      haveDerivatives_ = false;
    } else if (!moved) {
      s.off = measured && farthest > accuracy && error <= 0.5 * accuracy;
      break;
    } else if (measured && farthest - error <= error) {
      // At the tightest tolerances, a step no longer than what the simulations and the
      // differences' steps leave of it leads nowhere they can tell.
      break;
    }
  }
  // Rounds spent while the steps still led on leave the point where the last one left it.
  if (round == rounds && !s.reach.empty()) {
    double farthest = 0.0;
    for (double d : s.reach) farthest = std::max(farthest, d);
    s.off = farthest > accuracy && lastError <= 0.5 * accuracy;
  }
  // How far the steps of tighter simulations moved the estimates, in their sizes there: by how
  // much the run's own tolerances limited them.
  const std::vector<double> end = parameterEstimates();
  if (s.moved && size.size() == end.size()) {
    s.runReach.clear();
    for (size_t i = 0; i < end.size(); ++i)
      s.runReach.push_back(size[i] > 0.0 ? std::fabs(end[i] - start[i]) / size[i] : 0.0);
  }
  // The simulations the point is judged on: the statistics and the report's evaluation are
  // theirs too.
  s.tightening = tightening_;
  try {
    objectiveTerms();
  } catch (...) {
  }
  return s;
}

std::string ML::integratorOption(double factor) const {
  std::ostringstream text;
  text << "DAESolver(RelativeAccuracy = " << integratorRelative_ * factor
       << ", AbsoluteAccuracy = " << integratorAbsolute_ * absoluteScale_ * factor;
  // Tighter simulations take more steps towards each sample than the run's limit allows.
  const long steps = stepLimit(factor);
  if (steps > std::fabs(owner_->groupReal("DAESolver", "MaxIterations", 100.0))) text << ", MaxIterations = " << steps;
  text << ")";
  return text.str();
}

// A BDF method of order q takes steps of about (tolerance)^(1/(q+1)) of the time scale (its local
// error grows as the step to the power q + 1), so that the steps towards a sample grow as
// (1/factor)^(1/(q+1)) when the tolerances shrink by factor: as sqrt(1/factor) at order 1, the
// most of any order.
long ML::stepLimit(double factor) const {
  const double steps = std::fabs(owner_->groupReal("DAESolver", "MaxIterations", 100.0));
  const double shrink = factor * std::min(1.0, absoluteScale_);
  const double limit = shrink > 0.0 && shrink < 1.0 ? steps * std::sqrt(1.0 / shrink) : steps;
  return static_cast<long>(std::min(std::ceil(limit), 1e9));
}

std::string ML::unresolvedClause() const {
  std::ostringstream text;
  // An effect below the noise of the tightest simulations tried needs tolerances tighter still.
  text << " beyond the noise of simulations at the integrator's tolerances or at tighter ones down to "
       << integratorOption(tightestTried_) << "; an effect below that noise needs tighter ones";
  return text.str();
}

}  // namespace KUTA
